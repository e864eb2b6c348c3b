// Regular expressions. `Regexp` is the linear-time engine (RE2 syntax: no look-around, no
// back-references), safe on any input; the program uses it everywhere. `Backtracking` is the
// PCRE2 engine for patterns written by blueprint authors, which may use lookahead and
// lookbehind; its matches are bounded by a time-out so that a catastrophic pattern cannot hang
// the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"

namespace re2 {
class RE2;
}

namespace regex {

// Positions of a match and its groups, as byte offsets into the text: [start, end) pairs,
// group 0 first; an unmatched group has start -1.
struct Span {
  std::ptrdiff_t start = -1, end = -1;
  bool matched() const { return start >= 0; }
};
using Submatches = std::vector<Span>;

class Regexp {
 public:
  // The error text is "error parsing regexp: " and the engine's message.
  static zp::Result<Regexp> Compile(std::string_view pattern);

  const std::string& String() const { return pattern_; }
  // The number of parenthesised groups.
  int NumSubexp() const;
  // The group names by number (index 0 is the whole match, unnamed groups are empty).
  std::vector<std::string> SubexpNames() const;

  // Whether the pattern matches anywhere in the text.
  bool Match(std::string_view text) const;
  // The leftmost match, or nothing.
  std::optional<std::string> Find(std::string_view text) const;
  std::optional<Submatches> FindSubmatchIndex(std::string_view text) const;
  // The leftmost match and its groups as texts (an unmatched group is empty), or nothing.
  std::optional<std::vector<std::string>> FindSubmatch(std::string_view text) const;
  // Successive non-overlapping matches; n < 0 means all. An empty match right after the
  // previous match is skipped.
  std::vector<Submatches> FindAllSubmatchIndex(std::string_view text, int n = -1) const;
  std::vector<std::string> FindAll(std::string_view text, int n = -1) const;
  std::vector<std::vector<std::string>> FindAllSubmatch(std::string_view text, int n = -1) const;

  // Replaces every match; in `replacement`, $1, ${1}, $name and ${name} stand for groups and
  // $$ for a dollar sign. A group that does not exist gives the empty text.
  std::string ReplaceAll(std::string_view text, std::string_view replacement) const;
  // Replaces every match with `replacement` taken literally.
  std::string ReplaceAllLiteral(std::string_view text, std::string_view replacement) const;
  // The texts between matches; n < 0 means all pieces, n > 0 at most n pieces (the last holds
  // the rest), n == 0 none.
  std::vector<std::string> Split(std::string_view text, int n = -1) const;

  // Expands a replacement template for one match (see ReplaceAll).
  std::string Expand(std::string_view replacement, std::string_view text, const Submatches& m) const;

 private:
  std::string Replace(std::string_view text,
                      const std::function<void(std::string&, const Submatches&)>& append) const;

  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
};

// Compiles and matches once (anywhere in the text).
zp::Result<bool> MatchString(std::string_view pattern, std::string_view text);

// Bounds for one backtracking match.
struct Limits {
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(5);
  // Backstop on the engine's own step count, for stretches where the clock is not looked at.
  std::uint32_t matchLimit = 4'000'000'000u;
};

// PCRE2 with Unicode classes (\w, \s, \d and \b follow Unicode), lookahead and lookbehind.
// Invalid UTF-8 in the text is tolerated (it matches nothing but itself).
class Backtracking {
 public:
  // The error text is the engine's message with the offset: "... at offset %d".
  static zp::Result<Backtracking> Compile(std::string_view pattern, Limits limits = {});

  const std::string& String() const { return pattern_; }
  // Whether the pattern matches somewhere in the text. A match that runs past the time-out or
  // the step limit gives an error ("match timed out after 5s").
  zp::Result<bool> Match(std::string_view text) const;

 private:
  struct Code;
  std::string pattern_;
  Limits limits_;
  std::shared_ptr<const Code> code_;
};

}  // namespace regex
