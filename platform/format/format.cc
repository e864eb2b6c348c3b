/*
 * Implements a printf-style formatter over yaml::Value, error and record arguments. SprintfArgs
 * walks the format string and parses each directive into a Spec (flags, width, precision, verb and
 * optional [n] indexes). It hands the chosen argument to FormatArg, which dispatches by argument
 * kind to FormatValue and from there to the integer, float and string formatters. Every formatter
 * builds the bare text first and applies width last through Pad, and composites clear the width
 * for their elements so it pads only the whole. Unsupported verb and kind pairs come out as
 * "%!verb(type=value)" text rather than failing.
 */
#include "platform/format/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/utf8.h"

namespace format {

namespace {

using yaml::Kind;
using yaml::Value;

// One parsed directive. width and prec are -1 when absent, and the default verb 'v' makes a
// default-constructed Spec produce the plain %v form used by BadVerb, Default and the EXTRA
// listing.
struct Spec {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9 and
// counts once, so widths line up for non-ASCII text.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// '-' pads on the right. '0' pads with zeros only when the caller marks the text numeric, and
// inserts them after a leading sign: "-42" at width 5 becomes "-0042". Text already at or past the
// width is returned unchanged.
std::string Pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  std::size_t n = RuneCount(s);
  if (n >= static_cast<std::size_t>(sp.width)) return s;
  std::size_t fill = static_cast<std::size_t>(sp.width) - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    std::size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    return s.substr(0, signLen) + std::string(fill, '0') + s.substr(signLen);
  }
  return std::string(fill, ' ') + s;
}

// Type names shown inside "%!verb(type=value)" and EXTRA complaints, e.g. "%!s(int=5)".
const char* TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint64";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::CustomTag: return "yaml.CustomTag";
    case Kind::List: return "[]interface {}";
    case Kind::Map: return "map[interface {}]interface {}";
    case Kind::MapSlice: return "yaml.MapSlice";
  }
  return "?";
}

std::string FormatValue(const Value& v, const Spec& sp);

// Re-renders the offending value with a default Spec. Every kind accepts 'v', so this call never
// comes back to BadVerb.
std::string BadVerb(const Value& v, const Spec& sp) {
  if (v.IsNull()) return std::string("%!") + sp.verb + "(<nil>)";
  Spec dv;
  return std::string("%!") + sp.verb + "(" + TypeName(v) + "=" + FormatValue(v, dv) + ")";
}

// Builds sign, base prefix and digits from an already split magnitude. The verb picks the base,
// and verbs without one (d, v) stay decimal. Precision is a minimum digit count: 42 with precision
// 5 gives "00042". A negative value takes "-" over '+' and ' '.
std::string IntText(std::uint64_t mag, bool neg, const Spec& sp) {
  int base = 10;
  bool upper = false;
  switch (sp.verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': case 'O': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  // Large enough for the 64 binary digits of the largest magnitude.
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper) std::transform(digits.begin(), digits.end(), digits.begin(), ::toupper);
  if (sp.prec >= 0 && digits.size() < static_cast<std::size_t>(sp.prec))
    digits = std::string(static_cast<std::size_t>(sp.prec) - digits.size(), '0') + digits;
  std::string prefix;
  if (sp.sharp) {
    if (base == 16) prefix = upper ? "0X" : "0x";
    if (base == 8) prefix = "0";
    if (base == 2) prefix = "0b";
  }
  if (sp.verb == 'O') prefix = "0o";
  std::string sign = neg ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
  return sign + prefix + digits;
}

std::string FormatInt(const Value& v, const Spec& sp) {
  bool neg = false;
  std::uint64_t mag;
  if (v.IsInt()) {
    std::int64_t n = v.AsInt();
    neg = n < 0;
    // Negates through unsigned arithmetic, so the most negative int64 still yields its magnitude
    // 9223372036854775808, which no int64 can hold.
    mag = neg ? (~static_cast<std::uint64_t>(n) + 1) : static_cast<std::uint64_t>(n);
  } else {
    mag = v.AsUint();
  }
  switch (sp.verb) {
    case 'v': case 'd': case 'x': case 'X': case 'o': case 'O': case 'b':
      // Zero padding is off when '-' or a precision is present, so "%08.3d" pads 42 with spaces to
      // "     042".
      return Pad(IntText(mag, neg, sp), sp, !sp.minus && sp.prec < 0);
    case 'c': {
      std::string s;
      // Negative values print U+FFFD, and values past the last code point are clamped to U+10FFFF
      // before encoding.
      text::AppendUtf8(s, neg ? 0xFFFD : static_cast<std::uint32_t>(std::min<std::uint64_t>(mag, 0x10FFFF)));
      return Pad(s, sp, false);
    }
    case 'U': {
      // "U+" and at least four upper-case hex digits of the value as an unsigned number.
      char hex[20];
      // A negative int is shown through its two's-complement bits, so -1 prints as
      // U+FFFFFFFFFFFFFFFF.
      std::uint64_t u = neg ? static_cast<std::uint64_t>(v.AsInt()) : mag;
      std::snprintf(hex, sizeof hex, "%04llX", static_cast<unsigned long long>(u));
      std::string s = std::string("U+") + hex;
      // '#' appends the character in single quotes, only for non-negative values within the code
      // point range: 0x41 gives "U+0041 'A'".
      if (sp.sharp && !neg && mag <= 0x10FFFF) {
        std::string ch;
        text::AppendUtf8(ch, static_cast<std::uint32_t>(mag));
        s += " '" + ch + "'";
      }
      return Pad(s, sp, false);
    }
    case 'q': {
      std::string s;
      text::AppendUtf8(s, neg ? 0xFFFD : static_cast<std::uint32_t>(std::min<std::uint64_t>(mag, 0x10FFFF)));
      // Reuses string quoting and swaps the outer double quotes for single ones, so 'A' yields
      // "'A'".
      std::string q = Quote(s);
      q.front() = '\'';
      q.back() = '\'';
      return Pad(q, sp, false);
    }
    default: return BadVerb(v, sp);
  }
}

std::string FormatFloatValue(double d, const Spec& sp) {
  // 'v' is treated as 'g', and 'g' or 'G' without a precision passes -1 through to get the
  // shortest round-trip digits.
  char verb = sp.verb == 'v' ? 'g' : sp.verb;
  std::string s;
  // NaN and the infinities skip the sign flags; "+Inf" already carries its sign.
  if (std::isnan(d)) {
    s = "NaN";
  } else if (std::isinf(d)) {
    s = d > 0 ? "+Inf" : "-Inf";
  } else {
    int prec = sp.prec;
    if (prec < 0 && verb != 'g' && verb != 'G') prec = 6;  // %e and %f default to six digits
    s = FormatFloat(d, verb, prec);
    // '+' and ' ' only prefix text that does not already start with '-'.
    if (sp.plus && s[0] != '-') s = "+" + s;
    else if (sp.space && s[0] != '-') s = " " + s;
  }
  // Zero padding applies only to finite numbers, so NaN and Inf are padded with spaces.
  return Pad(s, sp, !std::isnan(d) && !std::isinf(d));
}

std::string FormatString(const std::string& str, const Spec& sp) {
  std::string s = str;
  if (sp.prec >= 0) {
    // Precision cuts to that many characters.
    std::size_t runes = 0, i = 0;
    // Stops on the lead byte of the character past the limit, so a multi-byte character is never
    // split: "abcdef" with .3 stops at i=3.
    for (; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        if (runes == static_cast<std::size_t>(sp.prec)) break;
        ++runes;
      }
    }
    s = s.substr(0, i);
  }
  switch (sp.verb) {
    case 'v': case 's': return Pad(s, sp, false);
    case 'q': return Pad(Quote(s), sp, false);
    // Hex of each byte of the possibly truncated text. ' ' separates the bytes, so "% x" of "hi"
    // is "68 69".
    case 'x': case 'X': {
      static const char* lo = "0123456789abcdef";
      static const char* up = "0123456789ABCDEF";
      const char* digits = sp.verb == 'x' ? lo : up;
      std::string out;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (sp.space && i > 0) out += ' ';
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
      }
      return Pad(out, sp, false);
    }
    // The complaint shows the untruncated original text.
    default: return BadVerb(Value(str), sp);
  }
}

// Map keys of different kinds order by the declaration order of yaml::Kind.
int KindRank(Kind k) { return static_cast<int>(k); }

// Strict ordering used to sort map keys for printing. Int and Uint keys compare by numeric value;
// other mixed kinds order by KindRank.
bool KeyLess(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) {
    // Numbers compare by value across integer kinds.
    if (a.IsInteger() && b.IsInteger()) {
      // The kinds differ here, so one side is Uint and a negative Int is below it. Otherwise both
      // values fit uint64.
      if (a.IsInt() && a.AsInt() < 0) return true;
      if (b.IsInt() && b.AsInt() < 0) return false;
      std::uint64_t x = a.IsInt() ? static_cast<std::uint64_t>(a.AsInt()) : a.AsUint();
      std::uint64_t y = b.IsInt() ? static_cast<std::uint64_t>(b.AsInt()) : b.AsUint();
      return x < y;
    }
    return KindRank(a.kind()) < KindRank(b.kind());
  }
  switch (a.kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return !a.AsBool() && b.AsBool();
    case Kind::Int: return a.AsInt() < b.AsInt();
    case Kind::Uint: return a.AsUint() < b.AsUint();
    case Kind::Float: {
      double x = a.AsFloat(), y = b.AsFloat();
      // NaN keys sort before every other float and tie with each other, which keeps the ordering
      // strict.
      if (std::isnan(x)) return !std::isnan(y);
      if (std::isnan(y)) return false;
      return x < y;
    }
    case Kind::String: return a.AsString() < b.AsString();
    case Kind::CustomTag:
      return std::tie(a.AsCustomTag().Tag, a.AsCustomTag().Value) < std::tie(b.AsCustomTag().Tag, b.AsCustomTag().Value);
    // Lists, maps and map slices compare by their default text.
    default: return Default(a) < Default(b);
  }
}

// Rejects verbs a kind does not take through BadVerb. Composites format each element with the same
// flags and verb but no width, so "%q" of a list quotes every element.
std::string FormatValue(const Value& v, const Spec& sp) {
  switch (v.kind()) {
    case Kind::Null:
      if (sp.verb == 'v') return Pad("<nil>", sp, false);
      return BadVerb(v, sp);
    case Kind::Bool:
      if (sp.verb == 'v' || sp.verb == 't') return Pad(v.AsBool() ? "true" : "false", sp, false);
      return BadVerb(v, sp);
    case Kind::Int:
    case Kind::Uint:
      // %#v on an integer prints plain decimal.
      if (sp.verb == 'v' && sp.sharp) {
        Spec d = sp;
        d.verb = 'd';
        d.sharp = false;
        return FormatInt(v, d);
      }
      return FormatInt(v, sp);
    case Kind::Float:
      switch (sp.verb) {
        case 'v': case 'g': case 'G': case 'e': case 'E': case 'f': case 'F':
          return FormatFloatValue(v.AsFloat(), sp);
        default: return BadVerb(v, sp);
      }
    case Kind::String:
      // %#v on a string gives the quoted form.
      if (sp.verb == 'v' && sp.sharp) return Pad(Quote(v.AsString()), sp, false);
      return FormatString(v.AsString(), sp);
    case Kind::CustomTag: {
      Spec inner = sp;
      inner.width = -1;
      const auto& t = v.AsCustomTag();
      // %+v names the fields: {Tag:!value Value:x}.
      std::string s = sp.plus && sp.verb == 'v'
                          ? "{Tag:" + FormatString(t.Tag, inner) + " Value:" + FormatString(t.Value, inner) + "}"
                          : "{" + FormatString(t.Tag, inner) + " " + FormatString(t.Value, inner) + "}";
      return Pad(s, sp, false);
    }
    case Kind::List: {
      Spec inner = sp;
      inner.width = -1;
      std::string s = "[";
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) s += ' ';
        first = false;
        s += FormatValue(e, inner);
      }
      return Pad(s + "]", sp, false);
    }
    case Kind::Map: {
      Spec inner = sp;
      inner.width = -1;
      // Sorts pointers to the entries and leaves the map unchanged. stable_sort keeps insertion
      // order among keys that KeyLess treats as equal: keys b, a, 3 print as "map[3:x a:1 b:2]".
      std::vector<const yaml::Map::Entry*> entries;
      for (const auto& e : v.AsMap()) entries.push_back(&e);
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto* a, const auto* b) { return KeyLess(a->first, b->first); });
      std::string s = "map[";
      bool first = true;
      for (const auto* e : entries) {
        if (!first) s += ' ';
        first = false;
        s += FormatValue(e->first, inner) + ":" + FormatValue(e->second, inner);
      }
      return Pad(s + "]", sp, false);
    }
    case Kind::MapSlice: {
      Spec inner = sp;
      inner.width = -1;
      std::string s = "[";
      bool first = true;
      // Map slices print in their own order, with no sorting.
      for (const auto& it : v.AsMapSlice()) {
        if (!first) s += ' ';
        first = false;
        if (sp.plus && sp.verb == 'v')
          s += "{Key:" + FormatValue(it.Key, inner) + " Value:" + FormatValue(it.Value, inner) + "}";
        else
          s += "{" + FormatValue(it.Key, inner) + " " + FormatValue(it.Value, inner) + "}";
      }
      return Pad(s + "]", sp, false);
    }
  }
  return "";
}

// Errors print their message for v, s and w and quote it for q. Other verbs go through string
// formatting, so "%x" gives the message in hex and "%d" reports it as a string. Records render
// themselves only for v and s; any other verb becomes a complaint that carries the record's %v
// form.
std::string FormatArg(const Arg& a, const Spec& sp) {
  switch (a.kind) {
    case Arg::Kind::Value: return FormatValue(a.value, sp);
    case Arg::Kind::Error:
      switch (sp.verb) {
        case 'v': case 's': case 'w': return Pad(a.text, sp, false);
        case 'q': return Pad(Quote(a.text), sp, false);
        default: return FormatString(a.text, sp);
      }
    case Arg::Kind::Record:
      if (sp.verb == 'v' || sp.verb == 's') return Pad(a.record(sp.plus), sp, false);
      return std::string("%!") + sp.verb + "(" + a.typeName + "=" + a.record(false) + ")";
  }
  return "";
}

// Type name for the EXTRA listing. Values name their kind, and errors and records use the name
// MakeArg stored.
std::string ArgTypeName(const Arg& a) {
  if (a.kind == Arg::Kind::Value) return TypeName(a.value);
  return a.typeName;
}

// Used for '*' widths and precisions. Only an Int within ±1,000,000 is accepted; Uint and every
// other kind return false, which the caller turns into BADWIDTH or BADPREC.
bool ArgAsInt(const Arg& a, int& out) {
  if (a.kind != Arg::Kind::Value) return false;
  if (a.value.IsInt()) {
    std::int64_t n = a.value.AsInt();
    if (n > 1000000 || n < -1000000) return false;
    out = static_cast<int>(n);
    return true;
  }
  if (a.value.IsUint()) return false;
  return false;
}

}  // namespace

std::string VisibleControls(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // keep only spares bytes below 0x20; DEL is always escaped.
    if ((c < 0x20 && keep.find(static_cast<char>(c)) == std::string_view::npos) || c == 0x7f) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F in UTF-8: some terminals take U+009B as the start of a sequence.
      auto r = static_cast<unsigned char>(text[++i]);
      out += {'\\', 'u', '0', '0', kHex[r >> 4], kHex[r & 15]};
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Produces a double-quoted literal. ASCII gets named escapes, or \xNN for other controls; valid
// printable UTF-8 is copied, and invalid or non-printable sequences are escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; invalid bytes are shown as \x escapes.
    int len = (c >= 0xF0 && c < 0xF8) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c < 0xE0) ? 2 : 0;
    std::uint32_t r = 0;
    // A sequence cut off by the end of the text is invalid as a whole.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    if (ok) {
      r = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        r = (r << 6) | (cc & 0x3F);
      }
      // Rejects overlong three- and four-byte forms, code points past U+10FFFF and UTF-16
      // surrogates.
      if (ok && ((len == 3 && r < 0x800) || (len == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
                 (r >= 0xD800 && r <= 0xDFFF)))
        ok = false;
    }
    // Only the lead byte is escaped, and the scan moves on by one byte, so the next bytes are
    // judged on their own: E9 41 becomes \xe9A.
    if (!ok) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    // Non-printable code points (C1 controls, line and paragraph separators, BOM) are escaped.
    bool printable = !(r < 0xA0 || r == 0x2028 || r == 0x2029 || r == 0xFEFF || (r >= 0x200B && r <= 0x200F) ||
                       (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xAD);
    // r < 0xA0 here covers the C1 controls, because two-byte sequences start at U+0080.
    if (printable) {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
    } else if (r < 0x10000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", r);
      out += buf;
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\U%08x", r);
      out += buf;
    }
    i += static_cast<std::size_t>(len);
  }
  out += '"';
  return out;
}

// With a precision the C library formats the number through a "%.*f"-style format, with 'F' mapped
// to 'f'. Without one, the shortest round-trip digits from std::to_chars are laid out by hand.
std::string FormatFloat(double d, char verb, int prec) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (prec >= 0) {
    char fmtbuf[8] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
    // The first call only measures the length.
    int n = std::snprintf(nullptr, 0, fmtbuf, prec, d);
    std::string out(static_cast<std::size_t>(n), '\0');
    // size()+1 lets snprintf write its terminator into the string's own trailing null slot.
    std::snprintf(out.data(), out.size() + 1, fmtbuf, prec, d);
    return out;
  }
  // Shortest digits that read back to the same double.
  char buf[64];
  // Scientific to_chars gives the shortest digits that read back the same: 1234567.8 gives
  // "1.2345678e+06", which is split below into digits "12345678" and exp 6.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero, including -0.0 whose sign is already recorded in neg, becomes digits "0" with exponent
  // 0.
  if (d == 0) {
    digits = "0";
    exp = 0;
  }
  auto expText = [](int e) {
    char b[16];
    // The exponent has at least two digits, so 6 prints as e+06.
    std::snprintf(b, sizeof b, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    return std::string(b);
  };
  auto eform = [&](bool upper) {
    std::string s = digits.substr(0, 1);
    if (digits.size() > 1) s.append(".").append(digits, 1);
    std::string e = expText(exp);
    if (upper) e[0] = 'E';
    return s + e;
  };
  // Puts the decimal point dp = exp+1 digits in. 0.0001 has digits "1" and exp -4, so dp is -3 and
  // the result is "0.0001". For 123456, dp 6 equals the digit count, giving "123456".
  auto fform = [&]() {
    std::string s;
    int nd = static_cast<int>(digits.size());
    int dp = exp + 1;  // digits before the decimal point
    if (dp <= 0) {
      s = "0." + std::string(static_cast<std::size_t>(-dp), '0') + digits;
    } else if (dp >= nd) {
      s = digits + std::string(static_cast<std::size_t>(dp - nd), '0');
    } else {
      s = digits.substr(0, static_cast<std::size_t>(dp)) + "." + digits.substr(static_cast<std::size_t>(dp));
    }
    return s;
  };
  std::string out;
  switch (verb) {
    case 'e': out = eform(false); break;
    case 'E': out = eform(true); break;
    case 'f': case 'F': out = fform(); break;
    case 'G':
    case 'g':
    default: {
      // The shortest form switches to an exponent outside 1e-4 .. 1e+06.
      if (exp < -4 || exp >= 6)
        out = eform(verb == 'G');
      else
        out = fform();
    }
  }
  // The sign stripped earlier is restored in front of either form.
  return neg ? "-" + out : out;
}

// The same text FormatFloatValue produces for %v.
std::string FormatFloatShortest(double d) { return FormatFloat(d, 'g', -1); }

std::string Default(const yaml::Value& v) {
  // A default Spec means verb 'v' with no width, flags or precision.
  Spec sp;
  return FormatValue(v, sp);
}

namespace {

// An explicit argument index "[n]" at f[i]: moves `argi` to n-1 when it is in range. Returns
// whether an index was written there; `good` turns false for a malformed or out-of-range one.
bool ArgIndex(std::string_view f, std::size_t& i, std::size_t& argi, std::size_t nargs, bool& good,
              bool& reordered) {
  if (i >= f.size() || f[i] != '[') return false;
  // Any '[', even a malformed one, marks the format as reordered, which turns off the EXTRA
  // report.
  reordered = true;
  std::size_t close = f.find(']', i + 1);
  if (close == std::string_view::npos) {
    good = false;
    // Without ']' only the '[' is consumed, so "%[1s" ends in BADINDEX.
    i += 1;
    return false;
  }
  std::string_view digits = f.substr(i + 1, close - i - 1);
  i = close + 1;
  std::size_t n = 0;
  // At most nine digits keeps n from overflowing.
  bool ok = !digits.empty() && digits.size() < 10;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    else n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!ok) {
    good = false;
    return false;
  }
  // An out-of-range number still counts as a written index.
  if (n < 1 || n > nargs) {
    good = false;
    return true;
  }
  // Indexes are 1-based: "%[2]s" selects args[1].
  argi = n - 1;
  return true;
}

}  // namespace

// argi moves forward after every consumed argument, and an explicit index resets it, so later
// plain directives continue from there. "%[1]d %[1]x %d" with 10 and 11 prints "10 a 11".
std::string SprintfArgs(std::string_view f, std::span<const Arg> args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  std::size_t argi = 0;
  bool reordered = false;
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    // A '%' at the very end has no verb.
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    bool good = true;
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = !sp.minus;
      else break;
    }
    bool afterIndex = ArgIndex(f, i, argi, args.size(), good, reordered);
    if (i < f.size() && f[i] == '*') {
      ++i;
      int w = 0;
      // '*' takes the width from the current argument and consumes it even when it is unusable. A
      // negative width means left-justify, so -4 becomes '-' with width 4.
      if (argi < args.size() && ArgAsInt(args[argi], w)) {
        if (w < 0) {
          sp.minus = true;
          w = -w;
        }
        sp.width = w;
      } else {
        out += "%!(BADWIDTH)";
      }
      ++argi;
      // '*' used the index, so another one may stand before the verb.
      afterIndex = false;
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        // Width starts at -1, so the first digit replaces it instead of adding to it.
        sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (f[i] - '0');
        ++i;
        // Past a million the number is no width and the rest of the format is used up.
        if (sp.width > 1000000) {
          sp.width = -1;
          i = f.size();
        }
      }
      if (afterIndex && sp.width >= 0) good = false;  // "%[1]2d": an index must come right before its verb
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // An index followed by '.' is reported as BADINDEX.
      if (afterIndex) good = false;
      afterIndex = ArgIndex(f, i, argi, args.size(), good, reordered);
      // A '.' with no digits means precision 0.
      sp.prec = 0;
      if (i < f.size() && f[i] == '*') {
        ++i;
        int p = 0;
        // A negative or unusable '*' precision leaves the precision at 0 and reports BADPREC; the
        // argument is consumed either way.
        if (argi < args.size() && ArgAsInt(args[argi], p) && p >= 0) sp.prec = p;
        else out += "%!(BADPREC)";
        ++argi;
        afterIndex = false;
      } else {
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
          sp.prec = sp.prec * 10 + (f[i] - '0');
          ++i;
          if (sp.prec > 1000000) {
            sp.prec = -1;
            i = f.size();
          }
        }
      }
    }
    // An index may also stand right before the verb, unless one was just parsed. "%[2]*[1]d" takes
    // the width from argument 2 and the value from argument 1.
    if (!afterIndex) ArgIndex(f, i, argi, args.size(), good, reordered);
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Verbs are single ASCII letters here.
    sp.verb = f[i++];
    // "%%" consumes no argument.
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    // 'w' is formatted as 'v', and complaints show it as 'v' too.
    if (sp.verb == 'w') sp.verb = 'v';
    // A bad index prints a complaint without consuming an argument.
    if (!good) {
      out += std::string("%!") + sp.verb + "(BADINDEX)";
      continue;
    }
    if (argi >= args.size()) {
      out += std::string("%!") + sp.verb + "(MISSING)";
      continue;
    }
    out += FormatArg(args[argi++], sp);
  }
  // Unused arguments are listed only when no '[' appeared, each as type=%v text: "x" with 5 gives
  // "x%!(EXTRA int=5)".
  if (!reordered && argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      Spec dv;
      out += ArgTypeName(args[k]) + "=" + FormatArg(args[k], dv);
    }
    out += ")";
  }
  return out;
}

}  // namespace format
