/*
 * Turns the text of scalars into typed values and tags, with numbers, booleans, null, infinities
 * and NaN, merge keys and timestamps, plus Base64 encoding and decoding. A lazily built table maps
 * each first byte to a hint and holds the fixed words, so most texts are classed by one lookup.
 * ResolvePlain is the quick path for untagged plain text; it returns false when it cannot decide,
 * leaving the text for Resolve. Resolve tries the words, then floats starting with a dot,
 * timestamps, signed and unsigned integers and floats, in that order. Check then squares the
 * result with an explicit tag, failing on a mismatch except for an integer asked for as a float.
 */
#include "yaml/resolve.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <vector>

#include "platform/calendar/civil.h"
#include "yaml/yamlerror.h"

namespace yaml {

namespace {

constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";

struct Tables {
  // First-byte class: 'S' sign, 'D' digit, 'M' starts a word, '.' dot; 0 means the text can only
  // be a string.
  std::array<char, 256> hint{};
  struct Item {
    std::string_view tag;
    Value value;
  };
  // The words by their first character (the empty word apart): a few short compares find one
  // faster than hashing the text.
  struct Word {
    std::string_view text;
    Item item;
  };
  std::array<std::vector<Word>, 256> words;
  Item emptyWord;

  // Texts longer than kLongestResolvedWord are rejected before any compare, and the empty text
  // maps to null.
  const Item* Find(std::string_view text) const {
    if (text.empty()) return &emptyWord;
    if (text.size() > kLongestResolvedWord) return nullptr;
    for (const Word& w : words[static_cast<unsigned char>(text[0])])
      if (w.text == text) return &w.item;
    return nullptr;
  }

  Tables() {
    hint['+'] = 'S';
    hint['-'] = 'S';
    for (char c : std::string_view("0123456789")) hint[static_cast<unsigned char>(c)] = 'D';
    for (char c : std::string_view("yYnNtTfFoO~")) hint[static_cast<unsigned char>(c)] = 'M';
    hint['.'] = '.';

    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
      std::string_view tag;
      Value value;
      std::initializer_list<std::string_view> texts;
    };
    const Row rows[] = {
        {kBoolTag, Value(true), {"y", "Y", "yes", "Yes", "YES"}},
        {kBoolTag, Value(true), {"true", "True", "TRUE"}},
        {kBoolTag, Value(true), {"on", "On", "ON"}},
        {kBoolTag, Value(false), {"n", "N", "no", "No", "NO"}},
        {kBoolTag, Value(false), {"false", "False", "FALSE"}},
        {kBoolTag, Value(false), {"off", "Off", "OFF"}},
        {kNullTag, Value(), {"", "~", "null", "Null", "NULL"}},
        {kFloatTag, Value(std::numeric_limits<double>::quiet_NaN()), {".nan", ".NaN", ".NAN"}},
        {kFloatTag, Value(inf), {".inf", ".Inf", ".INF"}},
        {kFloatTag, Value(inf), {"+.inf", "+.Inf", "+.INF"}},
        {kFloatTag, Value(-inf), {"-.inf", "-.Inf", "-.INF"}},
        {kMergeTag, Value("<<"), {"<<"}},
    };
    for (const Row& r : rows)
      for (std::string_view t : r.texts) {
        // Aborts at start-up if a word is longer than the limit Find uses, since such a word could
        // never be found.
        if (t.size() > kLongestResolvedWord) std::abort();  // Find and the writer would miss it
        if (t.empty()) {
          emptyWord = Item{r.tag, r.value};
        } else {
          words[static_cast<unsigned char>(t[0])].push_back(Word{t, Item{r.tag, r.value}});
        }
      }
  }
};

const Tables& GetTables() {
  // Built on the first call and never destroyed, so the references handed out stay valid until the
  // process ends.
  static const Tables* t = new Tables();
  return *t;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtod in the "C" locale, whatever the process locale is.
double StrToD(const std::string& s, bool* overflow) {
  // The "C" locale object is made once. Reading through it keeps '.' as the decimal point even
  // when the process locale uses a comma.
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  errno = 0;
  double d = strtod_l(s.c_str(), nullptr, c);
  *overflow = std::isinf(d);
  return d;
}

// "." digits, optional exponent with optional sign; "_" only between two digits.
std::optional<double> ParseDotFloat(std::string_view s) {
  std::string clean;
  std::size_t i = 0;
  // Tracks the previous kind so an underscore is accepted only right after a digit.
  char prev = '^';  // '0' digit, '_' underscore, '!' other
  auto take = [&](bool digitsOnly) {
    std::size_t n = 0;
    for (; i < s.size(); ++i) {
      if (IsDigit(s[i])) {
        clean += s[i];
        prev = '0';
        ++n;
      } else if (s[i] == '_' && !digitsOnly) {
        // A misplaced underscore reports zero digits, which makes the caller fail; ".1_5" gives
        // ".15", but "._5" and ".5_" fail.
        if (prev != '0' || i + 1 >= s.size() || !IsDigit(s[i + 1])) return std::size_t(0);
        prev = '_';
      } else {
        break;
      }
    }
    return n;
  };
  if (i >= s.size() || s[i] != '.') return std::nullopt;
  clean += '.';
  ++i;
  prev = '!';
  // At least one digit must follow the dot. The exponent's sign is optional here, so ".5e3" and
  // ".5e-3" both read.
  if (take(false) == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean += 'e';
    ++i;
    prev = '!';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    if (take(false) == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  bool overflow = false;
  double d = StrToD(clean, &overflow);
  if (overflow) return std::nullopt;
  return d;
}

// A signed or unsigned integer with an optional base prefix, as in "0x1F", "0o17", "017", "0b101".
// Fails when the text is not an integer or the value does not fit.
bool ParseUnsignedBody(std::string_view s, std::uint64_t* out) {
  int base = 10;
  // A leading '0' followed by anything other than x, o or b also means octal, with only the '0'
  // dropped: "017" reads as 15, and "09" fails because 9 is not below 8.
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    // Hex letters are taken in every base and then refused by the d >= base check, so "1a" fails
    // in base 10.
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Checked before multiplying, so v * base + d never wraps; for base 10 any value above
    // 1844674407370955161 fails once another digit follows.
    if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
      return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  *out = v;
  return true;
}

bool ParseSigned(std::string_view s, std::int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t u;
  if (!ParseUnsignedBody(s, &u)) return false;
  constexpr std::uint64_t lim = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (neg) {
    // The magnitude may reach lim + 1 only when negative, giving INT64_MIN directly, since
    // negating it as int64 would overflow.
    if (u > lim + 1) return false;
    *out = u == lim + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
  } else {
    if (u > lim) return false;
    *out = static_cast<std::int64_t>(u);
  }
  return true;
}

// Accepts [+-]? digits (. digits+)?, or a dot followed by digits. An exponent must have an
// explicit sign: "1e+5" matches, while "1e5" and "1." do not.
bool MatchFloatPattern(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t a = 0;
  while (i < n && IsDigit(s[i])) ++i, ++a;
  if (i < n && s[i] == '.') {
    ++i;
    std::size_t b = 0;
    while (i < n && IsDigit(s[i])) ++i, ++b;
    if (b == 0) return false;
  } else if (a == 0) {
    return false;
  }
  if (i == n) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i >= n || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  std::size_t e = 0;
  while (i < n && IsDigit(s[i])) ++i, ++e;
  return e > 0 && i == n;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int m, int y) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}

using calendar::DaysFromCivil;

// One or two digits.
bool Num12(std::string_view& s, int* out) {
  // Greedy: takes two digits whenever two are there, so "123" leaves "3" behind.
  if (s.empty() || !IsDigit(s[0])) return false;
  if (s.size() >= 2 && IsDigit(s[1])) {
    *out = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
  } else {
    *out = s[0] - '0';
    s.remove_prefix(1);
  }
  return true;
}

bool Lit(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// Layouts: 0 "date T time zone", 1 "date t time zone", 2 "date time", 3 "date". Returns whether
// the text has the layout; *nanos stays empty when the instant does not fit in 64-bit nanoseconds.
bool ParseLayout(std::string_view s, int layout, std::optional<std::int64_t>* nanos) {
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    // The year must be exactly four digits, since the next step expects a '-'.
    if (s.size() <= static_cast<std::size_t>(i) || !IsDigit(s[static_cast<std::size_t>(i)])) return false;
    year = year * 10 + (s[static_cast<std::size_t>(i)] - '0');
  }
  s.remove_prefix(4);
  int month, day;
  if (!Lit(s, '-') || !Num12(s, &month) || !Lit(s, '-') || !Num12(s, &day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year)) return false;
  int hour = 0, minute = 0, second = 0;
  std::int64_t frac = 0, offset = 0;
  if (layout != 3) {
    char sep = layout == 0 ? 'T' : layout == 1 ? 't' : ' ';
    if (!Lit(s, sep) || !Num12(s, &hour) || !Lit(s, ':') || !Num12(s, &minute) || !Lit(s, ':') ||
        !Num12(s, &second))
      return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    // The fraction needs a digit after '.' or ','. Digits past nine are dropped and shorter ones
    // are scaled, so ".5" gives 500000000 nanoseconds.
    if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigit(s[1])) {
      s.remove_prefix(1);
      int digits = 0;
      while (!s.empty() && IsDigit(s[0])) {
        if (digits < 9) {
          frac = frac * 10 + (s[0] - '0');
          ++digits;
        }
        s.remove_prefix(1);
      }
      for (; digits < 9; ++digits) frac *= 10;
    }
    if (layout <= 1) {
      if (Lit(s, 'Z')) {
        offset = 0;
      } else {
        // The zone must be exactly ±hh:mm; for example "+05:30" gives 19800 seconds, which are
        // subtracted to reach UTC.
        if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
        for (int i : {1, 2, 4, 5})
          if (!IsDigit(s[static_cast<std::size_t>(i)])) return false;
        int hh = (s[1] - '0') * 10 + (s[2] - '0');
        int mm = (s[4] - '0') * 10 + (s[5] - '0');
        if (hh > 24 || mm > 60) return false;
        offset = (hh * 3600 + mm * 60) * (s[0] == '-' ? -1 : 1);
        s.remove_prefix(6);
      }
    }
  }
  if (!s.empty()) return false;
  // Four-digit years keep the seconds far inside 64 bits; only the nanoseconds can overflow.
  std::int64_t secs = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second - offset;
  std::int64_t n;
  // Nanoseconds in int64 span about 292 years either side of the zero point, so a year such as
  // 2500 matches the layout but gets no instant.
  if (__builtin_mul_overflow(secs, std::int64_t{1000000000}, &n) || __builtin_add_overflow(n, frac, &n)) {
    nanos->reset();
  } else {
    *nanos = n;
  }
  return true;
}

[[noreturn]] void Mismatch(std::string_view rtag, std::string_view text, std::string_view tag) {
  // Fail does not return; the message shows both tags in short form, such as "!!int".
  Fail("cannot decode " + ShortTag(rtag) + " `" + std::string(text) + "` as a " + ShortTag(tag));
}

Resolved Check(std::string_view tag, std::string_view text, Resolved r) {
  // No explicit tag, the same tag, or !!str accepts any result; in the last case the caller has
  // already kept the text as a string.
  if (tag.empty() || tag == r.tag || tag == kStrTag) return r;
  // An integer asked for as a float becomes a double: tag !!float with "3" gives 3.0.
  if (tag == kFloatTag && r.tag == kIntTag && r.value.IsInt()) {
    r.tag = std::string(kFloatTag);
    r.value = Value(static_cast<double>(r.value.AsInt()));
    return r;
  }
  Mismatch(r.tag, text, tag);
}

}  // namespace

bool PlainIsString(std::string_view text) {
  // True only when the first byte has no hint, so the text can never resolve to anything but a
  // string: "abc" is true, "yes" is false.
  return !text.empty() && GetTables().hint[static_cast<unsigned char>(text[0])] == 0;
}

bool ResolvePlain(std::string& text, Value* out) {
  const Tables& t = GetTables();
  // Empty plain text is null.
  if (text.empty()) {
    out->storage().emplace<std::monostate>();
    return true;
  }
  const char hint = t.hint[static_cast<unsigned char>(text[0])];
  if (hint == 0) {
    out->storage().emplace<std::string>(std::move(text));
    return true;
  }
  if (hint == 'M') {
    // A word or a string: no number or date begins with these.
    if (const Tables::Item* w = t.Find(text)) {
      *out = w->value;
      return true;
    }
    out->storage().emplace<std::string>(std::move(text));
    return true;
  }
  // Texts starting with '.' are left to Resolve.
  if (hint != 'D' && hint != 'S') return false;
  const std::size_t sign = hint == 'S' ? 1 : 0;
  const std::size_t n = text.size() - sign;
  bool dot = false;
  // A decimal integer without a leading zero (those are octal) that surely fits.
  if (n >= 1 && n <= 18 && (n == 1 || text[sign] != '0')) {
    std::int64_t v = 0;
    std::size_t i = sign;
    for (; i < text.size() && IsDigit(text[i]); ++i) v = v * 10 + (text[i] - '0');
    if (i == text.size()) {
      out->storage().emplace<std::int64_t>(text[0] == '-' ? -v : v);
      return true;
    }
  }
  for (char c : text) {
    // Underscores are left to Resolve, which strips them before reading numbers.
    if (c == '_') return false;
    dot = dot || c == '.';
  }
  // With a dot and no underscore, neither a date nor an integer: a float or a string.
  if (dot) {
    // Needs a digit before or after the dot and a signed exponent, per MatchFloatPattern; "+.inf"
    // fails here and is left to Resolve.
    if (auto f = ParseYamlFloat(text)) {
      out->storage().emplace<double>(*f);
      return true;
    }
  }
  // On false the text has not been moved from, so the caller can still resolve it.
  return false;
}

std::string ShortTag(std::string_view tag) {
  // Only the standard prefix is shortened, so "tag:yaml.org,2002:int" becomes "!!int"; any other
  // tag is returned unchanged.
  if (tag.substr(0, kLongTagPrefix.size()) == kLongTagPrefix) return "!!" + std::string(tag.substr(kLongTagPrefix.size()));
  return std::string(tag);
}

std::optional<double> ParseYamlFloat(std::string_view text) {
  if (!MatchFloatPattern(text)) return std::nullopt;
  bool overflow = false;
  double d = StrToD(std::string(text), &overflow);
  if (overflow) return std::nullopt;
  return d;
}

// Sexagesimal form: every group after ':' is one digit or two with the first at most '5'. For
// example, "190:20:30.15" is true, while "1:60" takes only '6' and then fails on the leftover '0'.
bool IsBase60Float(std::string_view s) {
  // [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n || !IsDigit(s[i])) return false;
  ++i;
  while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    // [0-5]?[0-9]: one digit, or two with the first in 0-5.
    if (i < n && IsDigit(s[i])) {
      if (i + 1 < n && IsDigit(s[i + 1]) && s[i] <= '5') {
        i += 2;
      } else {
        ++i;
      }
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

namespace {

// Whether the text has a timestamp layout; *time is set when its instant is representable.
bool MatchTimestamp(std::string_view text, std::optional<Timestamp>* time) {
  std::size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) ++i;
  // Anything that is not exactly four digits and a '-' is turned away before any layout is tried.
  if (i != 4 || i == text.size() || text[i] != '-') return false;
  // Layouts are tried in order, and the first that matches decides; its instant may still be
  // missing.
  for (int layout = 0; layout < 4; ++layout) {
    std::optional<std::int64_t> nanos;
    if (ParseLayout(text, layout, &nanos)) {
      if (nanos) *time = Timestamp{*nanos};
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  std::optional<Timestamp> time;
  MatchTimestamp(text, &time);
  return time;
}

Resolved Resolve(std::string_view tag, std::string_view text) {
  bool resolvable = tag.empty() || tag == kStrTag || tag == kIntTag || tag == kBoolTag || tag == kNullTag ||
                    tag == kFloatTag || tag == kTimestampTag;
  if (!resolvable) {
    // A "tag:" URI outside the standard prefix, or any '!' tag other than the bare "!", is kept as
    // a CustomTag under !!str with its text. Other tags, such as the bare "!" or the long
    // !!binary, keep their tag with the text as value.
    bool custom = (tag.substr(0, 4) == "tag:" && tag.substr(0, kLongTagPrefix.size()) != kLongTagPrefix) ||
                  (tag.substr(0, 1) == "!" && tag != "!");
    if (custom) return Resolved{std::string(kStrTag), Value(CustomTag{std::string(tag), std::string(text)}), {}};
    return Resolved{std::string(tag), Value(text), {}};
  }

  const Tables& t = GetTables();
  // Empty text gets a non-zero hint so that Find reaches the empty word and yields null.
  char hint = text.empty() ? 'N' : t.hint[static_cast<unsigned char>(text[0])];
  if (hint != 0 && tag != kStrTag) {
    if (const Tables::Item* w = t.Find(text)) return Check(tag, text, Resolved{std::string(w->tag), w->value, {}});
    if (hint == '.') {
      if (auto f = ParseDotFloat(text)) return Check(tag, text, Resolved{std::string(kFloatTag), Value(*f), {}});
    } else if (hint == 'D' || hint == 'S') {
      // A timestamp is reported as such with its text even when the instant cannot be computed;
      // this path skips Check.
      if (tag.empty() || tag == kTimestampTag) {
        // A date outside the nanosecond range still reads as a timestamp-looking text, without an instant.
        std::optional<Timestamp> ts;
        if (MatchTimestamp(text, &ts)) return Resolved{std::string(kTimestampTag), Value(text), ts};
      }
      std::string plain;
      plain.reserve(text.size());
      // Underscores are removed before any integer or float reading, so "1_000" reads as 1000.
      for (char c : text)
        if (c != '_') plain += c;
      std::int64_t iv;
      if (ParseSigned(plain, &iv)) return Check(tag, text, Resolved{std::string(kIntTag), Value(iv), {}});
      std::uint64_t uv;
      // Reached only when a plain unsigned body is too large for int64, such as
      // "18446744073709551615", which becomes an unsigned value.
      if (ParseUnsignedBody(plain, &uv))
        return Check(tag, text, Resolved{std::string(kIntTag), Value::Unsigned(uv), {}});
      if (auto f = ParseYamlFloat(plain)) return Check(tag, text, Resolved{std::string(kFloatTag), Value(*f), {}});
    }
  }
  // Every text not resolved above falls back to a string, which Check refuses under any explicit
  // tag other than !!str.
  return Check(tag, text, Resolved{std::string(kStrTag), Value(text), {}});
}

std::string EncodeBase64(std::string_view data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  enc.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each three input bytes give four characters, one per six bits from the top.
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                      static_cast<unsigned char>(data[i + 2]);
    enc += abc[(v >> 18) & 63];
    enc += abc[(v >> 12) & 63];
    enc += abc[(v >> 6) & 63];
    enc += abc[v & 63];
  }
  // One leftover byte gives two characters and "=="; two give three characters and "=".
  if (i < data.size()) {
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    enc += abc[(v >> 18) & 63];
    enc += abc[(v >> 12) & 63];
    enc += i + 1 < data.size() ? abc[(v >> 6) & 63] : '=';
    enc += '=';
  }
  constexpr std::size_t kLine = 70;
  // Encodings shorter than 70 characters stay on one line. Longer ones are cut into 70-character
  // lines, each ending in '\n', so 60 bytes give 80 characters and then 70 + '\n' + 10 + '\n'.
  if (enc.size() < kLine) return enc;
  std::string out;
  out.reserve(enc.size() + enc.size() / kLine + 1);
  for (std::size_t p = 0; p < enc.size(); p += kLine) {
    out.append(enc, p, kLine);
    out += '\n';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  // The line breaks from the encoder are dropped before the length check.
  for (char c : text)
    if (c != '\r' && c != '\n') chars += c;
  if (chars.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    bool last = i + 4 == chars.size();
    int pad = 0;
    // Padding is read only in the last group; two '=' yield one byte, and one '=' yields two.
    if (last && chars[i + 3] == '=') pad = chars[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = chars[i + static_cast<std::size_t>(k)];
      int d;
      if (k >= 4 - pad) {
        d = 0;
      } else {
        d = val(c);
        // Any character outside the alphabet, including '=' outside the padded tail, makes
        // decoding fail.
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>((v >> 16) & 255);
    if (pad < 2) out += static_cast<char>((v >> 8) & 255);
    if (pad < 1) out += static_cast<char>(v & 255);
  }
  return out;
}

}  // namespace yaml
