/*
 * Parses command-line text into typed flag values and formats those values and the flags' help
 * lines. FlagSet::Define gives each Flag a pointer to the caller's variable or to its own storage,
 * writes the default there and records the default's text form. Flag::Set later parses
 * command-line text with the helpers here and writes through that same pointer, and Value and
 * ValueString read it back. Text turns any stored value into the form that help shows.
 * IsZeroDefault compares that form against the kind's zero value to decide whether FlagUsages
 * prints a default.
 */
#include "platform/cli/flag.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <limits>

#include "platform/format/format.h"

namespace cli {

namespace {

// Merges several lambdas into one visitor, so std::visit picks the overload by the held type; the
// deduction guide lets Overloaded{...} be written without template arguments.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Both errors quote the text: "abc" as a number is invalid syntax, while "99999999999" for an
// int32 is out of range.
zp::Error Syntax(std::string_view text) { return format::Errorf("parsing %q: invalid syntax", text); }
zp::Error Range(std::string_view text) { return format::Errorf("parsing %q: value out of range", text); }

zp::Result<bool> ParseBool(std::string_view s) {
  // Only these exact spellings are accepted; "yes" or "TrUe" fail with a syntax error.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Syntax(s);
}

// Decimal with an optional sign; the whole text must be the number.
template <class T>
zp::Result<T> ParseInteger(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    // Unsigned kinds refuse any sign, "+5" included, and report it as syntax rather than range.
    if constexpr (std::is_unsigned_v<T>) return Syntax(s);
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Checking every character first leaves overflow as the only way from_chars can fail; an empty
  // text or a lone sign is a syntax error.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Syntax(s);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // A magnitude beyond 64 bits, such as twenty nines, is reported as out of range.
  if (ec == std::errc::result_out_of_range || end != digits.data() + digits.size()) return Range(s);
  if constexpr (std::is_unsigned_v<T>) {
    if (magnitude > std::numeric_limits<T>::max()) return Range(s);
    return static_cast<T>(magnitude);
  } else {
    const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
      // The negative side reaches one further: for int32 the max is 2147483647, and "-2147483648"
      // (magnitude max + 1) is accepted.
      if (magnitude > max + 1) return Range(s);
      // Negating magnitude - 1 and then subtracting 1 keeps the arithmetic inside int64, even for
      // magnitude 9223372036854775808, which cannot itself be negated as an int64.
      return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
    }
    if (magnitude > max) return Range(s);
    return static_cast<T>(magnitude);
  }
}

// Comma-separated fields; a field may be double-quoted, with "" standing for one quote.
std::vector<std::string> SplitCsv(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // a,"b,c",d splits into a, b,c and d; a doubled quote inside quotes yields one quote character.
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          // The closing quote ends the quoted part; any text after it up to the next comma is
          // appended, so "a"b gives ab.
          ++i;
          break;
        }
        field += s[i++];
      }
      while (i < s.size() && s[i] != ',') field += s[i++];
    } else {
      while (i < s.size() && s[i] != ',') field += s[i++];
    }
    // Each field is pushed before the end check, so an empty text yields one empty field and "a,"
    // yields "a" and an empty field.
    out.push_back(std::move(field));
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return out;
}

std::string CsvField(const std::string& f) {
  // Quotes a field that holds a comma, a quote or a line break, or that starts with a blank. Each
  // inner quote is doubled, so a"b becomes "a""b", which SplitCsv reads back as a"b.
  bool quote = f.find_first_of(",\"\r\n") != std::string::npos ||
               (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
  if (!quote) return f;
  std::string out = "\"";
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JoinCsv(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += CsvField(fields[i]);
  }
  return out;
}

zp::Result<StringMap> ParsePairs(std::string_view text) {
  std::vector<std::string> pairs;
  // The count of '=' decides the reading: none is an error, one means a single pair whose value
  // keeps its commas ("k=a,b" gives k -> "a,b"), and more means comma-separated pairs ("a=1,b=2").
  auto equals = std::count(text.begin(), text.end(), '=');
  if (equals == 0) return format::Errorf("%s must be formatted as key=value", text);
  if (equals == 1) {
    // One pair: its value may hold commas.
    std::string_view t = text;
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    // Quotes are stripped only at the ends of the single pair; none inside it are touched.
    pairs.emplace_back(t);
  } else {
    pairs = SplitCsv(text);
  }
  StringMap out;
  for (const auto& pair : pairs) {
    auto eq = pair.find('=');
    if (eq == std::string::npos) return format::Errorf("%s must be formatted as key=value", pair);
    // A repeated key keeps the value of its last pair.
    out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

std::string Text(const Flag::Storage& v) {
  // Lists and maps are CSV-joined inside brackets, so {"a","b"} gives "[a,b]". Map entries appear
  // in key order because StringMap is a std::map.
  return std::visit(Overloaded{
                        [](bool b) -> std::string { return b ? "true" : "false"; },
                        [](const std::string& s) { return s; },
                        [](const std::vector<std::string>& l) { return "[" + JoinCsv(l) + "]"; },
                        [](const StringMap& m) {
                          std::vector<std::string> records;
                          for (const auto& [k, val] : m) records.push_back(k + "=" + val);
                          return "[" + JoinCsv(records) + "]";
                        },
                        [](std::int64_t n) { return std::to_string(n); },
                        [](std::int32_t n) { return std::to_string(n); },
                        [](std::uint64_t n) { return std::to_string(n); },
                    },
                    v);
}

// Compares the default's text from Text with the text of the kind's zero value, so an empty list
// default "[]" counts as zero and help omits it.
bool IsZeroDefault(const Flag& f) {
  switch (f.Kind()) {
    case FlagKind::Bool: return f.DefValue() == "false";
    case FlagKind::String: return f.DefValue().empty();
    case FlagKind::StringArray:
    case FlagKind::StringToString: return f.DefValue() == "[]";
    case FlagKind::Int:
    case FlagKind::Int32:
    case FlagKind::Uint: return f.DefValue() == "0";
  }
  // Reached only for a kind value outside the listed enumerators.
  return false;
}

// Length in characters of a UTF-8 text, for column alignment.
std::size_t Width(std::string_view s) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
  // one.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

const char* Flag::TypeName() const {
  switch (kind_) {
    case FlagKind::Bool: return "bool";
    case FlagKind::String: return "string";
    case FlagKind::StringArray: return "stringArray";
    case FlagKind::StringToString: return "stringToString";
    case FlagKind::Int: return "int";
    case FlagKind::Int32: return "int32";
    case FlagKind::Uint: return "uint";
  }
  return "";
}

zp::Status Flag::Set(std::string_view text) {
  zp::Status st = std::visit(
      Overloaded{
          [&](bool* p) -> zp::Status {
            auto b = ParseBool(text);
            if (!b) return b.error();
            *p = *b;
            return {};
          },
          [&](std::string* p) -> zp::Status {
            *p = std::string(text);
            return {};
          },
          [&](std::vector<std::string>* p) -> zp::Status {
            // changed_ is still false on the first successful Set, so the default is dropped: a
            // default {"x"} followed by "a" and "b" gives {"a","b"}.
            if (!changed_) p->clear();
            p->emplace_back(text);
            return {};
          },
          [&](StringMap* p) -> zp::Status {
            auto m = ParsePairs(text);
            if (!m) return m.error();
            // The map is parsed completely before anything changes, so a malformed value leaves
            // the current map untouched.
            if (!changed_) p->clear();
            for (auto& [k, v] : *m) (*p)[k] = v;
            return {};
          },
          [&](std::int64_t* p) -> zp::Status {
            auto n = ParseInteger<std::int64_t>(text);
            if (!n) return n.error();
            *p = *n;
            return {};
          },
          [&](std::int32_t* p) -> zp::Status {
            auto n = ParseInteger<std::int32_t>(text);
            if (!n) return n.error();
            *p = *n;
            return {};
          },
          [&](std::uint64_t* p) -> zp::Status {
            auto n = ParseInteger<std::uint64_t>(text);
            if (!n) return n.error();
            *p = *n;
            return {};
          },
      },
      target_);
  // Only a successful parse marks the flag as given, so after a failed one the next value still
  // replaces a list or map default.
  if (st.ok()) changed_ = true;
  return st;
}

yaml::Value Flag::Value() const {
  return std::visit(Overloaded{
                        [](bool* p) { return yaml::Value(*p); },
                        [](std::string* p) { return yaml::Value(*p); },
                        [](std::vector<std::string>* p) {
                          yaml::Value::List l;
                          for (const auto& s : *p) l.emplace_back(s);
                          return yaml::Value(std::move(l));
                        },
                        [](StringMap* p) {
                          yaml::Map m;
                          for (const auto& [k, v] : *p) m.Set(k, v);
                          return yaml::Value(std::move(m));
                        },
                        [](std::int64_t* p) { return yaml::Value(*p); },
                        [](std::int32_t* p) { return yaml::Value(*p); },
                        [](std::uint64_t* p) { return yaml::Value::Unsigned(*p); },
                    },
                    target_);
}

std::string Flag::ValueString() const {
  // Copies the pointed-to value into a Storage so that it is formatted exactly as the default was.
  return std::visit([](auto* p) { return Text(Storage(*p)); }, target_);
}

Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  // Both checks run only while assert is enabled, and names are checked only against flags already
  // in this set.
  assert(Lookup(f->Name()) == nullptr && "flag defined twice");
  assert(f->Shorthand().size() <= 1);
  flags_.push_back(std::move(f));
  // The returned reference stays valid as flags_ grows, because each Flag lives in its own heap
  // allocation.
  return *flags_.back();
}

template <class T>
Flag& FlagSet::Define(FlagKind kind, std::string name, std::string shorthand, T* p, T def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name_ = std::move(name);
  f->shorthand_ = std::move(shorthand);
  f->usage_ = std::move(usage);
  f->kind_ = kind;
  f->own_ = T{};
  // With no variable given, the flag points into its own own_ member. That pointer stays valid
  // because the Flag is heap-allocated and own_ is not assigned again.
  if (p == nullptr) p = &std::get<T>(f->own_);
  // The default's text is taken before def is moved into the variable below, so a moved-from value
  // is never formatted.
  f->defValue_ = Text(Flag::Storage(def));
  *p = std::move(def);
  f->target_ = p;
  return Add(std::move(f));
}

Flag& FlagSet::Bool(std::string name, std::string shorthand, bool* p, bool def, std::string usage) {
  return Define(FlagKind::Bool, std::move(name), std::move(shorthand), p, def, std::move(usage));
}
Flag& FlagSet::String(std::string name, std::string shorthand, std::string* p, std::string def, std::string usage) {
  return Define(FlagKind::String, std::move(name), std::move(shorthand), p, std::move(def), std::move(usage));
}
Flag& FlagSet::StringArray(std::string name, std::string shorthand, std::vector<std::string>* p,
                           std::vector<std::string> def, std::string usage) {
  return Define(FlagKind::StringArray, std::move(name), std::move(shorthand), p, std::move(def), std::move(usage));
}
Flag& FlagSet::StringToString(std::string name, std::string shorthand, StringMap* p, StringMap def,
                              std::string usage) {
  return Define(FlagKind::StringToString, std::move(name), std::move(shorthand), p, std::move(def),
                std::move(usage));
}
Flag& FlagSet::Int(std::string name, std::string shorthand, std::int64_t* p, std::int64_t def, std::string usage) {
  return Define(FlagKind::Int, std::move(name), std::move(shorthand), p, def, std::move(usage));
}
Flag& FlagSet::Int32(std::string name, std::string shorthand, std::int32_t* p, std::int32_t def, std::string usage) {
  return Define(FlagKind::Int32, std::move(name), std::move(shorthand), p, def, std::move(usage));
}
Flag& FlagSet::Uint(std::string name, std::string shorthand, std::uint64_t* p, std::uint64_t def,
                    std::string usage) {
  return Define(FlagKind::Uint, std::move(name), std::move(shorthand), p, def, std::move(usage));
}

// A linear scan in definition order.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  // An empty query matches nothing, so flags without a shorthand, which store "", are never found
  // this way.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->Changed();
}

zp::Status FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return format::Errorf("no such flag -%s", name);
  f->hidden_ = true;
  return {};
}

zp::Status FlagSet::MarkRequired(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return format::Errorf("no such flag -%s", name);
  f->required_ = true;
  return {};
}

zp::Status FlagSet::MarkDeprecated(std::string_view name, std::string notice) {
  Flag* f = Lookup(name);
  if (f == nullptr) return format::Errorf("flag %q does not exist", name);
  if (notice.empty()) return format::Errorf("deprecated message for flag %q must be set", name);
  f->deprecated_ = std::move(notice);
  // A deprecated flag is also hidden, which drops it from help lines and completion choices.
  f->hidden_ = true;
  return {};
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

std::string FlagUsages(const std::vector<Flag*>& flags) {
  std::vector<Flag*> shown;
  for (Flag* f : flags) {
    if (!f->Hidden()) shown.push_back(f);
  }
  // stable_sort keeps definition order among flags of equal name.
  std::stable_sort(shown.begin(), shown.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });

  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (Flag* f : shown) {
    Line l;
    // Both head forms put "--" at the same column, as in "  -p, --port int" and "      --name
    // string"; a switch shows no type name.
    l.head = f->Shorthand().empty() ? "      --" + f->Name() : "  -" + f->Shorthand() + ", --" + f->Name();
    if (!f->IsSwitch()) l.head += std::string(" ") + f->TypeName();
    // width is the longest head in characters, so heads with multi-byte names still align.
    width = std::max(width, Width(l.head));
    l.usage = f->Usage();
    // A string default "x" shows as (default "x") through %q, while an int 8080 shows as (default
    // 8080).
    if (!IsZeroDefault(*f)) {
      l.usage += f->Kind() == FlagKind::String ? format::Sprintf(" (default %q)", f->DefValue())
                                               : format::Sprintf(" (default %s)", f->DefValue());
    }
    lines.push_back(std::move(l));
  }
  std::string out;
  const std::string indent(width + 3, ' ');
  for (const auto& l : lines) {
    out += l.head;
    // Each usage starts three columns after the longest head: a head of 12 characters, when the
    // widest is 18, gets 9 spaces.
    out.append(width - Width(l.head) + 3, ' ');
    // A usage text of several lines keeps its column.
    for (char c : l.usage) {
      out += c;
      // Continuation lines of a usage are indented to the same column as its first line.
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  return out;
}

std::string TrimRightSpace(std::string_view s) {
  // Removes one character per pass, so a mixed run of ASCII and multi-byte blanks is cleared
  // completely.
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    // ASCII space plus tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_suffix(1);
      continue;
    }
    // Multi-byte blanks: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
    // U+3000.
    auto ends = [&](std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; };
    std::size_t cut = 0;
    if (ends("\xC2\x85") || ends("\xC2\xA0")) {
      cut = 2;
    } else if (ends("\xE1\x9A\x80") || ends("\xE2\x80\xA8") || ends("\xE2\x80\xA9") || ends("\xE2\x80\xAF") ||
               ends("\xE2\x81\x9F") || ends("\xE3\x80\x80")) {
      cut = 3;
    } else if (s.size() >= 3 && s[s.size() - 3] == '\xE2' && s[s.size() - 2] == '\x80' &&
               static_cast<unsigned char>(s.back()) >= 0x80 && static_cast<unsigned char>(s.back()) <= 0x8A) {
      cut = 3;
    }
    // Stops at the first trailing character that is not one of the listed blanks.
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return std::string(s);
}

}  // namespace cli
