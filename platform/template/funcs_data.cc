// Encodings, dates and arithmetic.
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/template/funcs.h"
#include "platform/template/gotime.h"

namespace tmpl::lib {

namespace {

// Lists longer than this are refused (until, untilStep, seq).
constexpr std::int64_t kMaxItems = 1'000'000;

// Index i holds the character for the 6-bit value i, and B64Decode maps a character back to its
// value by its position in this string.
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes each whole 3-byte group as 4 characters, then pads a trailing 1 or 2 bytes with "==" or
// "=". Output length is 4 * ceil(size / 3), and an empty input gives an empty string.
std::string B64Encode(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  // Example: "Man" packs to 0x4D616E, whose four 6-bit slices are 19, 22, 5 and 46, giving "TWFu".
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                      static_cast<unsigned char>(in[i + 2]);
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  // A single leftover byte fills two characters, because its 8 bits span 12, and then gets "==".
  if (i + 1 == in.size()) {
    std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    std::uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Accepts only padded input whose length is a multiple of 4. Each 4-character group becomes up to
// 3 bytes, and fewer when the final group ends in padding.
std::string B64Decode(const std::string& in) {
  // The reported offset is the start of the incomplete trailing group, for example 4 for a
  // 7-character input.
  if (in.size() % 4 != 0) Fail(format::Sprintf("illegal base64 data at input byte %d", static_cast<int>(in.size() / 4 * 4)));
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    std::uint32_t n = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = in[i + k];
      // The null check keeps strchr from matching the string's own terminator, so an embedded '\0'
      // is rejected.
      const char* p = c ? std::strchr(kB64, c) : nullptr;
      // '=' is accepted only in the last group, at positions 2 or 3. Shifting in zero bits keeps
      // the real data bits where a full group would put them.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      // A digit after '=' is rejected, so "ab=c" fails at the 'c', and the offset reported is the
      // bad character's index.
      if (!p || pad) Fail(format::Sprintf("illegal base64 data at input byte %d", static_cast<int>(i + k)));
      n = (n << 6) | static_cast<std::uint32_t>(p - kB64);
    }
    // One '=' keeps two bytes and two '=' keep one, so "TQ==" decodes to the single byte 'M'.
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

void JsonString(const std::string& s, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) out += format::Sprintf("\\u%04x", static_cast<int>(c));
        else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // The UTF-8 sequences E2 80 A8 and E2 80 A9 (U+2028 and U+2029) are escaped, and all
          // three bytes are consumed. Every other byte, including the rest of multi-byte UTF-8, is
          // copied unchanged.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else out += static_cast<char>(c);
    }
  }
  out += '"';
}

// NaN and infinities fail. Nonzero magnitudes below 1e-6, or at least 1e21, use exponent form, and
// everything else uses plain decimal form.
std::string JsonFloat(double f) {
  if (!std::isfinite(f)) Fail(format::Sprintf("json: unsupported value: %s", format::FormatFloatShortest(f)));
  double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = format::FormatFloat(f, 'e', -1);
    // "1e-07" -> "1e-7"
    std::size_t e = s.find("e-0");
    // Drops the zero after "e-" only when another digit follows it, turning "1e-07" into "1e-7",
    // while "1e-10" has no "e-0" and is left as is.
    if (e != std::string::npos && e + 3 < s.size()) s.erase(e + 2, 1);
    return s;
  }
  return format::FormatFloat(f, 'f', -1);
}

// Serialises v recursively. An empty indent gives compact output; otherwise each element goes on
// its own line, indented depth+1 times, and empty lists and maps stay "[]" and "{}".
void ToJson(const yaml::Value& v, std::string& out, const std::string& indent, int depth) {
  // Nesting beyond 10000 levels fails here rather than recursing further.
  if (depth > 10000) Fail("json: nesting too deep");
  auto nl = [&](int d) {
    if (indent.empty()) return;
    out += '\n';
    for (int k = 0; k < d; ++k) out += indent;
  };
  switch (v.kind()) {
    case yaml::Kind::Null: out += "null"; return;
    case yaml::Kind::Bool: out += v.AsBool() ? "true" : "false"; return;
    case yaml::Kind::Int: out += std::to_string(v.AsInt()); return;
    case yaml::Kind::Uint: out += std::to_string(v.AsUint()); return;
    case yaml::Kind::Float: out += JsonFloat(v.AsFloat()); return;
    case yaml::Kind::String: JsonString(v.AsString(), out); return;
    // A custom-tagged value becomes a string of its tag, a space, then its value.
    case yaml::Kind::CustomTag: JsonString(v.AsCustomTag().Tag + " " + v.AsCustomTag().Value, out); return;
    case yaml::Kind::List: {
      const auto& l = v.AsList();
      if (l.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out += ',';
        nl(depth + 1);
        ToJson(l[i], out, indent, depth + 1);
      }
      nl(depth);
      out += ']';
      return;
    }
    case yaml::Kind::Map:
    case yaml::Kind::MapSlice: {
      std::vector<std::pair<std::string, const yaml::Value*>> items;
      if (v.IsMap())
        for (const auto& [k, e] : v.AsMap()) items.emplace_back(StrVal(Value(k)), &e);
      else
        for (const auto& it : v.AsMapSlice()) items.emplace_back(StrVal(Value(it.Key)), &it.Value);
      // Keys are compared as strings after conversion, so output order does not depend on the
      // map's own order. stable_sort keeps keys that convert to equal strings in their original
      // relative order.
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      if (items.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        nl(depth + 1);
        JsonString(items[i].first, out);
        // Pretty output puts a space after the colon, and compact output does not.
        out += indent.empty() ? ":" : ": ";
        ToJson(*items[i].second, out, indent, depth + 1);
      }
      nl(depth);
      out += '}';
      return;
    }
  }
}

yaml::Value FromJson(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: return yaml::Value();
    case nlohmann::ordered_json::value_t::boolean: return yaml::Value(j.get<bool>());
    // Numbers read as float64, as authors of this library expect.
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float: return yaml::Value(j.get<double>());
    case nlohmann::ordered_json::value_t::string: return yaml::Value(j.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      yaml::Value::List l;
      for (const auto& e : j) l.push_back(FromJson(e));
      return yaml::Value(std::move(l));
    }
    case nlohmann::ordered_json::value_t::object: {
      yaml::Map m;
      for (const auto& [k, e] : j.items()) m.Set(k, FromJson(e));
      return yaml::Value(std::move(m));
    }
    // Any other JSON type, such as binary or discarded, becomes null.
    default: return yaml::Value();
  }
}

std::string Json(const Value& v, const std::string& indent) {
  std::string out;
  // A time is written as a quoted RFC 3339 string with up to nine fractional-second digits,
  // instead of going through ToJson.
  if (v.IsTime()) {
    JsonString(FormatTime(v.time(), "2006-01-02T15:04:05.999999999Z07:00"), out);
    return out;
  }
  ToJson(v.data(), out, indent, 0);
  return out;
}

// A time argument: a time, or whole seconds since 1970.
Time TimeArg(const Value& v, const LibraryOptions& opts) {
  if (v.IsTime()) return v.time();
  // Integer data of either signedness is read as seconds and turned into a local time with zero
  // nanoseconds. Floats, strings and other values fail.
  if (v.IsData() && v.data().IsInteger()) {
    std::int64_t s = v.data().IsInt() ? v.data().AsInt() : static_cast<std::int64_t>(v.data().AsUint());
    (void)opts;
    return LocalTime(s, 0);
  }
  Fail(format::Sprintf("expected a date or seconds since 1970, got %s", TypeName(v)));
}

Time Now(const LibraryOptions& opts) {
  // A set opts.now replaces the system clock. Otherwise the clock's nanosecond count is split into
  // whole seconds and the remaining nanoseconds.
  if (opts.now) return opts.now();
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return LocalTime(ns / 1000000000, static_cast<std::int32_t>(ns % 1000000000));
}

Value IntList(std::int64_t start, std::int64_t stop, std::int64_t step) {
  yaml::Value::List l;
  // Yields start, start+step, and so on, stopping before stop. A zero step, or one pointing away
  // from stop, gives an empty list.
  if ((stop < start && step >= 0) || (stop >= start && step <= 0)) return Value(yaml::Value(std::move(l)));
  // Counted first, so that a huge range fails at once.
  long double n = (static_cast<long double>(stop) - start) / step;
  if (n > kMaxItems) Fail("too many items");
  for (std::int64_t i = start; stop < start ? i > stop : i < stop; i += step) {
    l.emplace_back(i);
    // Ends the loop before i += step would overflow, so a range running up to the int64 limits
    // ends at its last representable element.
    if ((step > 0 && i > INT64_MAX - step) || (step < 0 && i < INT64_MIN - step)) break;
  }
  return Value(yaml::Value(std::move(l)));
}

// Division by zero fails. INT64_MIN / -1 gives INT64_MIN with remainder 0. Everything else uses
// C++ truncating division, so mod takes the sign of a: -7 mod 3 is -1.
std::int64_t CheckedDiv(std::int64_t a, std::int64_t b, bool mod) {
  if (b == 0) Fail("runtime error: integer divide by zero");
  if (a == INT64_MIN && b == -1) return mod ? 0 : INT64_MIN;
  return mod ? a % b : a / b;
}

// Works in unsigned 64 bits, so overflow wraps modulo 2^64, and INT64_MAX + 1 gives INT64_MIN.
std::int64_t Wrapping(std::int64_t a, std::int64_t b, char op) {
  auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  std::uint64_t r = op == '+' ? ua + ub : op == '-' ? ua - ub : ua * ub;
  return static_cast<std::int64_t>(r);
}

}  // namespace

void AddEncodings(FuncMap& m) {
  m["b64enc"] = Fn("b64enc", 1, 1, [](Args a) { return Value(B64Encode(S(a[0]))); });
  m["b64dec"] = Fn("b64dec", 1, 1, [](Args a) { return Value(B64Decode(S(a[0]))); });
  m["toJson"] = Fn("toJson", 1, 1, [](Args a) { return Value(Json(a[0], "")); });
  m["toPrettyJson"] = Fn("toPrettyJson", 1, 1, [](Args a) { return Value(Json(a[0], "  ")); });
  m["fromJson"] = Fn("fromJson", 1, 1, [](Args a) {
    auto j = jsonread::ParseOrdered(S(a[0]));
    // The parser's own error detail is dropped in favour of one fixed message.
    if (!j.ok()) Fail("invalid JSON");
    return Value(FromJson(*j));
  });
  m["toYaml"] = Fn("toYaml", 1, 1, [](Args a) {
    YamlCodec c = CurrentYamlCodec();
    // The codec is read at call time, and the function fails when the current codec has no marshal
    // function.
    if (!c.marshal) Fail("YAML support is not available");
    auto r = c.marshal(ToData(a[0]));
    if (!r.ok()) Fail(r.error().message());
    std::string s = *r;
    // Only one trailing newline from the marshaller is removed.
    if (s.ends_with("\n")) s.pop_back();
    return Value(s);
  });
  m["fromYaml"] = Fn("fromYaml", 1, 1, [](Args a) {
    YamlCodec c = CurrentYamlCodec();
    if (!c.unmarshal) Fail("YAML support is not available");
    auto r = c.unmarshal(S(a[0]));
    if (!r.ok()) Fail(r.error().message());
    return Value(std::move(r).value());
  });
}

void AddDates(FuncMap& m, const LibraryOptions& opts) {
  // opts is copied into each closure, so every date function keeps the options given when the
  // library was built.
  m["now"] = Fn("now", 0, 0, [opts](Args) { return Value(Now(opts)); });
  m["date"] = Fn("date", 2, 2, [opts](Args a) {
    std::string layout = S(a[0]);
    Time t = TimeArg(a[1], opts);
    // The time is shown in the local zone, or in its own zone when InZone gives nothing.
    return Value(FormatTime(InZone(t, "Local").value_or(t), layout));
  });
  m["dateInZone"] = Fn("dateInZone", 3, 3, [opts](Args a) {
    std::string layout = S(a[0]);
    Time t = TimeArg(a[1], opts);
    std::string zone = S(a[2]);
    // An unknown zone shows the time in UTC; a name that cannot be a zone is an error.
    auto z = LookUpZone(t, zone);
    if (!z.ok()) Fail(z.error().message());
    return Value(FormatTime(z->value_or(UtcTime(t.Unix, t.Nanos)), layout));
  });
  m["toDate"] = Fn("toDate", 2, 2, [](Args a) {
    auto r = ParseTime(S(a[0]), S(a[1]), "Local");
    if (!r.ok()) Fail(r.error().message());
    return Value(*r);
  });
  // unixEpoch returns the whole seconds as a string, not a number.
  m["unixEpoch"] = Fn("unixEpoch", 1, 1, [opts](Args a) { return Value(std::to_string(TimeArg(a[0], opts).Unix)); });
  m["dateModify"] = Fn("dateModify", 2, 2, [opts](Args a) {
    auto d = ParseDuration(S(a[0]));
    if (!d.ok()) Fail(d.error().message());
    Time t = TimeArg(a[1], opts);
    // Adds the duration's sub-second part to the nanoseconds, carries at most one second either
    // way, then normalises to 0..999999999. For example, Nanos 800000000 plus 1.5s gives a total
    // of 1300000000: one carried second plus the duration's 1, and Nanos 300000000.
    std::int64_t total = t.Nanos + *d % 1000000000;
    std::int64_t secs = t.Unix + *d / 1000000000 + (total >= 1000000000 ? 1 : total < 0 ? -1 : 0);
    total = (total % 1000000000 + 1000000000) % 1000000000;
    Time r = t;
    r.Unix = secs;
    r.Nanos = static_cast<std::int32_t>(total);
    // The result takes the local (or UTC) zone only when that zone keeps the original offset.
    // Otherwise it keeps the input's zone fields.
    if (auto z = InZone(r, t.Zone == "UTC" ? "UTC" : "Local"); z && z->Offset == t.Offset) r = *z;
    return Value(r);
  });
  m["duration"] = Fn("duration", 1, 1, [](Args a) {
    std::int64_t n = 0;
    // A string that is not entirely a base-10 integer counts as 0 seconds, and so does any
    // non-integer value.
    if (a[0].IsString()) {
      char* end = nullptr;
      n = std::strtoll(a[0].data().AsString().c_str(), &end, 10);
      if (!end || *end != '\0') n = 0;
    } else if (a[0].IsData() && a[0].data().IsInteger()) {
      n = ToInt64(a[0]);
    }
    // Seconds are multiplied into nanoseconds, so this check keeps n * 1000000000 within int64,
    // roughly ±292 years.
    if (n > INT64_MAX / 1000000000 || n < INT64_MIN / 1000000000) Fail("duration out of range");
    return Value(FormatDuration(n * 1000000000));
  });
  m["ago"] = Fn("ago", 1, 1, [opts](Args a) {
    Time t = TimeArg(a[0], opts);
    Time now = Now(opts);
    std::int64_t secs = now.Unix - t.Unix;
    std::int64_t ns = now.Nanos - t.Nanos;
    // The nanosecond difference rounds the second count to the nearest second, so 1.6s becomes 2s.
    if (ns >= 500000000) ++secs;
    else if (ns < -500000000) --secs;
    return Value(FormatDuration(secs * 1000000000));
  });
}

void AddMath(FuncMap& m) {
  // Every argument goes through ToInt64 and the sum wraps on overflow. With no arguments the
  // result is 0.
  m["add"] = Fn("add", 0, -1, [](Args a) {
    std::int64_t s = 0;
    for (const auto& v : a) s = Wrapping(s, ToInt64(v), '+');
    return Value(s);
  });
  m["add1"] = Fn("add1", 1, 1, [](Args a) { return Value(Wrapping(ToInt64(a[0]), 1, '+')); });
  m["sub"] = Fn("sub", 2, 2, [](Args a) { return Value(Wrapping(ToInt64(a[0]), ToInt64(a[1]), '-')); });
  m["mul"] = Fn("mul", 1, -1, [](Args a) {
    std::int64_t p = ToInt64(a[0]);
    for (std::size_t i = 1; i < a.size(); ++i) p = Wrapping(p, ToInt64(a[i]), '*');
    return Value(p);
  });
  m["div"] = Fn("div", 2, 2, [](Args a) { return Value(CheckedDiv(ToInt64(a[0]), ToInt64(a[1]), false)); });
  m["mod"] = Fn("mod", 2, 2, [](Args a) { return Value(CheckedDiv(ToInt64(a[0]), ToInt64(a[1]), true)); });
  m["max"] = Fn("max", 1, -1, [](Args a) {
    std::int64_t r = ToInt64(a[0]);
    // The loop compares every argument, including the first again, which leaves the result
    // unchanged.
    for (const auto& v : a) r = std::max(r, ToInt64(v));
    return Value(r);
  });
  m["min"] = Fn("min", 1, -1, [](Args a) {
    std::int64_t r = ToInt64(a[0]);
    for (const auto& v : a) r = std::min(r, ToInt64(v));
    return Value(r);
  });
  m["floor"] = Fn("floor", 1, 1, [](Args a) { return Value(std::floor(ToFloat64(a[0]))); });
  m["ceil"] = Fn("ceil", 1, 1, [](Args a) { return Value(std::ceil(ToFloat64(a[0]))); });
  // Scales by 10^places, rounds up when the fractional part reaches roundOn (default 0.5), then
  // scales back. For example, round 3.14159 2 gives 314.159, whose fraction 0.159 is below 0.5, so
  // it floors to 314 and returns 3.14.
  m["round"] = Fn("round", 2, 3, [](Args a) {
    double roundOn = a.size() > 2 ? ToFloat64(a[2]) : 0.5;
    double val = ToFloat64(a[0]);
    double pow = std::pow(10.0, static_cast<double>(I(a[1])));
    double digit = pow * val;
    double ip;
    double frac = std::modf(digit, &ip);
    return Value((frac >= roundOn ? std::ceil(digit) : std::floor(digit)) / pow);
  });
  m["int"] = Fn("int", 1, 1, [](Args a) { return Value(ToInt64(a[0])); });
  m["int64"] = Fn("int64", 1, 1, [](Args a) { return Value(ToInt64(a[0])); });
  m["float64"] = Fn("float64", 1, 1, [](Args a) { return Value(ToFloat64(a[0])); });
  m["atoi"] = Fn("atoi", 1, 1, [](Args a) {
    std::string s = S(a[0]);
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // Empty, partly numeric or out-of-range strings all give 0 rather than an error.
    if (s.empty() || !end || *end != '\0' || errno != 0) n = 0;
    return Value(static_cast<std::int64_t>(n));
  });
  m["until"] = Fn("until", 1, 1, [](Args a) {
    std::int64_t n = I(a[0]);
    // Counts from 0 toward n, excluding n, and steps down for negative n, so until -3 gives 0, -1,
    // -2.
    return IntList(0, n, n < 0 ? -1 : 1);
  });
  m["untilStep"] = Fn("untilStep", 3, 3, [](Args a) { return IntList(I(a[0]), I(a[1]), I(a[2])); });
  // seq returns a space-separated string with its last bound included. Any argument count other
  // than 1 to 3 gives "".
  m["seq"] = Fn("seq", 0, -1, [](Args a) {
    std::vector<std::int64_t> p;
    for (const auto& v : a) p.push_back(I(v));
    Value list;
    switch (p.size()) {
      // A single argument counts from 1 to it inclusive, by moving stop one step further: seq 3
      // gives "1 2 3" and seq 0 gives "1 0".
      case 1: list = IntList(1, p[0] + (p[0] < 1 ? -1 : 1), p[0] < 1 ? -1 : 1); break;
      case 2: {
        std::int64_t step = p[1] < p[0] ? -1 : 1;
        // Two arguments are first and last, inclusive, in either direction, so seq 5 3 gives "5 4
        // 3".
        list = IntList(p[0], p[1] + step, step);
        break;
      }
      case 3: {
        std::int64_t inc = 1;
        // Three arguments are first, step and last. A descending range with a positive step gives
        // "", and the step is passed on unchanged, so seq 1 2 6 gives "1 3 5".
        if (p[2] < p[0]) {
          inc = -1;
          if (p[1] > 0) return Value("");
        }
        list = IntList(p[0], p[2] + inc, p[1]);
        break;
      }
      default: return Value("");
    }
    std::string out;
    // Elements are read with AsInt, since IntList stores only int64 values.
    for (const auto& e : list.data().AsList()) out += (out.empty() ? "" : " ") + std::to_string(e.AsInt());
    return Value(out);
  });
}

}  // namespace tmpl::lib
