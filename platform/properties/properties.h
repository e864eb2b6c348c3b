// Properties files (the ".zpvals" value files): "key = value" lines with comments, escapes and
// continuation lines. Values may refer to other keys as "${name}"; such references are never
// replaced, but a file or a set whose references are malformed, circular or nested too deeply is
// refused.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace properties {

// Keys in the order they were first set, each with its latest value.
class Properties {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Sets (or replaces in place) a key after checking the references of its value against the
  // keys set so far; a name that is no key here is an environment variable and never fails.
  // Failures: "malformed expression", "circular reference in:\n" with one "key=REDACTED" line
  // per key of the chain (never a value), "expansion too deep" (more than 64 nested references).
  // On failure the set is unchanged.
  zp::Status Set(std::string key, std::string value);

  const std::string* Get(std::string_view key) const;
  const std::vector<Entry>& Entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  zp::Status Check(std::string_view value, std::vector<std::string_view>& chain) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Reads properties text: lines whose first non-blank character is "#" or "!" are comments; the
// key ends at the first unescaped "=", ":" or blank, one such separator with blanks around it
// follows; a line ending in an odd number of backslashes continues on the next line (whose
// leading blanks are dropped); \t \n \f \r \uXXXX and backslash-anything escapes. A key given
// twice keeps its first place and its last value.
zp::Result<Properties> Parse(std::string_view text);
// Reads the files in order into one set, a later file's key replacing an earlier one's.
zp::Result<Properties> LoadFiles(const std::vector<std::string>& paths);
// The same, adding to an existing set.
zp::Status ParseInto(Properties& into, std::string_view text);

// The text of a properties file: the comment line as given and a line feed, then one
// "key = value" line per entry in ascending byte order of the keys; an entry with an empty key is
// left out. The references are checked first (in that order); a failure gives no text.
zp::Result<std::string> Write(std::string_view comment, const std::map<std::string, std::string>& entries);
// The same for untyped values, written in their default text form (true, 1, ...).
zp::Result<std::string> Write(std::string_view comment, const yaml::Map& entries);

// Escapes so that the text reads back unchanged as a key (blanks, ":", "=", a leading "#" or "!",
// control characters and backslashes) or as a value (control characters, backslashes and a
// leading blank).
std::string EscapeKey(std::string_view key);
std::string EscapeValue(std::string_view value);

}  // namespace properties
