// Command-line flags: one `Flag` per option, grouped in a `FlagSet`. A flag writes straight into
// a variable of the caller (or into storage of its own when none is given); defining a flag sets
// that variable to the default at once, so two flags may share one variable and the one given
// last wins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace cli {

enum class FlagKind { Bool, String, StringArray, StringToString, Int, Int32, Uint };

using StringMap = std::map<std::string, std::string>;

class Flag {
 public:
  // The value kinds a flag holds.
  using Storage = std::variant<bool, std::string, std::vector<std::string>, StringMap, std::int64_t,
                               std::int32_t, std::uint64_t>;
  using Target = std::variant<bool*, std::string*, std::vector<std::string>*, StringMap*, std::int64_t*,
                              std::int32_t*, std::uint64_t*>;

  const std::string& Name() const { return name_; }
  // One letter, or empty.
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  // The default in its text form, as the help shows it.
  const std::string& DefValue() const { return defValue_; }
  // The kind's name in help lines and messages ("string", "bool", "stringArray", ...).
  const char* TypeName() const;

  // Given on the command line during this run.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }
  const std::string& Deprecated() const { return deprecated_; }
  // A switch needs no value on the command line.
  bool IsSwitch() const { return kind_ == FlagKind::Bool; }

  // Sets the value from command-line text and marks the flag as given. A text list appends and a
  // map merges, except that the first time they replace the default.
  zp::Status Set(std::string_view text);
  // The current value: bool, int, uint, text, list of texts or map of texts.
  yaml::Value Value() const;
  // The current value in the text form of the help ("[a,b]" for lists, "[k=v]" for maps).
  std::string ValueString() const;

 private:
  friend class FlagSet;

  std::string name_;
  std::string shorthand_;
  std::string usage_;
  FlagKind kind_ = FlagKind::String;
  std::string defValue_;
  bool changed_ = false;
  bool hidden_ = false;
  bool required_ = false;
  std::string deprecated_;
  Storage own_;
  Target target_;
};

// The flags of one command: its local flags, or the persistent ones that its subcommands inherit.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each definition takes the long name, a one-letter short form (or ""), the variable (or
  // nullptr for storage of the flag's own), the default and the help text. Defining a name twice
  // is a programming error.
  Flag& Bool(std::string name, std::string shorthand, bool* p, bool def, std::string usage);
  Flag& String(std::string name, std::string shorthand, std::string* p, std::string def, std::string usage);
  // One value per occurrence; commas are not split.
  Flag& StringArray(std::string name, std::string shorthand, std::vector<std::string>* p,
                    std::vector<std::string> def, std::string usage);
  // "k=v" pairs separated by commas; repeatable, later pairs merged in.
  Flag& StringToString(std::string name, std::string shorthand, StringMap* p, StringMap def, std::string usage);
  Flag& Int(std::string name, std::string shorthand, std::int64_t* p, std::int64_t def, std::string usage);
  Flag& Int32(std::string name, std::string shorthand, std::int32_t* p, std::int32_t def, std::string usage);
  // Negative values are refused.
  Flag& Uint(std::string name, std::string shorthand, std::uint64_t* p, std::uint64_t def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  // Whether the named flag was given on this run (false for unknown names).
  bool Changed(std::string_view name) const;

  // Errors name the flag when it does not exist: "no such flag -%s".
  zp::Status MarkHidden(std::string_view name);
  zp::Status MarkRequired(std::string_view name);
  // Hidden from help; using it prints "Flag --%s has been deprecated, %s".
  zp::Status MarkDeprecated(std::string_view name, std::string notice);

  // In definition order.
  std::vector<Flag*> All() const;
  bool empty() const { return flags_.empty(); }

 private:
  template <class T>
  Flag& Define(FlagKind kind, std::string name, std::string shorthand, T* p, T def, std::string usage);
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Help lines of the given flags, sorted by name, hidden and deprecated ones left out:
// "  -x, --name type   usage (default ...)" with the usage column aligned.
std::string FlagUsages(const std::vector<Flag*>& flags);

// Trailing white space removed, Unicode blanks such as U+00A0 included.
std::string TrimRightSpace(std::string_view s);

}  // namespace cli
