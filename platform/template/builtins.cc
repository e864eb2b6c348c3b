/*
 * Implements the template language's built-in functions and the argument helpers that library
 * functions share. Arguments arrive as a span of tmpl::Value, which holds yaml data, a time or an
 * object. The checking helpers return an ArgError, which the executor reports without its "error
 * calling" prefix. The lenient converters turn anything into text or a number, with 0 for
 * unreadable input. MakeBuiltins builds the name-to-function map once and Builtins() keeps it in a
 * function-local static; the executor looks names up there after the template's own functions. The
 * comparison builtins all rest on Eq and Lt, which sort operands into basic kinds first.
 */
#include "platform/template/builtins.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/format/format.h"

namespace tmpl {

// ---- Argument helpers ----

zp::Status WantArgs(std::string_view name, std::span<const Value> args, std::size_t n) {
  // An exact count. For example, "not" given two arguments yields "wrong number of args for not:
  // want 1 got 2".
  if (args.size() != n)
    return ArgError(format::Sprintf("wrong number of args for %s: want %d got %d", std::string(name), static_cast<int>(n),
                                    static_cast<int>(args.size())));
  return {};
}

zp::Status WantArgsAtLeast(std::string_view name, std::span<const Value> args, std::size_t n) {
  if (args.size() < n)
    return ArgError(format::Sprintf("wrong number of args for %s: want at least %d got %d", std::string(name),
                                    static_cast<int>(n), static_cast<int>(args.size())));
  return {};
}

namespace {
// Tells "no value at all" apart from "a value of the wrong kind", so the message says which of the
// two happened.
zp::Error WrongType(const Value& v, const char* want) {
  if (!v.IsValid()) return ArgError(format::Sprintf("invalid value; expected %s", want));
  return ArgError(format::Sprintf("wrong type for value; expected %s; got %s", want, TypeName(v)));
}
}  // namespace

zp::Result<std::string> ArgString(const Value& v) {
  if (v.IsString()) return v.data().AsString();
  return WrongType(v, "string");
}

zp::Result<std::int64_t> ArgInt(const Value& v) {
  if (v.IsData()) {
    const yaml::Value& d = v.data();
    if (d.IsInt()) return d.AsInt();
    // Unsigned values above INT64_MAX are refused rather than converted into negative numbers.
    if (d.IsUint() && d.AsUint() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(d.AsUint());
    // Only whole, finite floats whose magnitude is below 9.2e18 (just under INT64_MAX, about
    // 9.22e18) are accepted, which keeps the cast in range. For example, 3.0 gives 3, while 3.5
    // and infinity are refused.
    if (d.IsFloat() && std::isfinite(d.AsFloat()) && d.AsFloat() == std::floor(d.AsFloat()) &&
        std::fabs(d.AsFloat()) < 9.2e18)
      return static_cast<std::int64_t>(d.AsFloat());
  }
  return WrongType(v, "int");
}

zp::Result<bool> ArgBool(const Value& v) {
  if (v.IsData() && v.data().IsBool()) return v.data().AsBool();
  return WrongType(v, "bool");
}

// A nil value prints as "<nil>". Strings come out unquoted, and every other value goes through
// ToText.
std::string StrVal(const Value& v) {
  if (v.IsNil()) return "<nil>";
  if (v.IsString()) return v.data().AsString();
  return ToText(v);
}

// Never fails. Bools become 1 or 0, and floats are truncated toward zero, with out-of-range or
// non-finite floats giving 0. Strings are read first as integers with strtoll base 0, then as
// floats. For example, "0x1F" gives 31, "010" gives 8 (octal), "2.9" gives 2, and "12abc" or ""
// give 0.
std::int64_t ToInt64(const Value& v) {
  if (!v.IsData()) return 0;
  const yaml::Value& d = v.data();
  switch (d.kind()) {
    case yaml::Kind::Bool: return d.AsBool() ? 1 : 0;
    case yaml::Kind::Int: return d.AsInt();
    case yaml::Kind::Uint: return static_cast<std::int64_t>(d.AsUint());
    case yaml::Kind::Float: {
      double f = d.AsFloat();
      if (!std::isfinite(f) || std::fabs(f) >= 9.2e18) return 0;
      return static_cast<std::int64_t>(f);
    }
    case yaml::Kind::String: {
      const std::string& s = d.AsString();
      if (s.empty()) return 0;
      // strtoll reports overflow only through errno, so errno is cleared first. Together with the
      // full-consumption check, this sends "99999999999999999999" on to the float fallback.
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(s.c_str(), &end, 0);
      if (errno == 0 && end && *end == '\0') return n;
      double f = std::strtod(s.c_str(), &end);
      if (end && *end == '\0' && std::isfinite(f) && std::fabs(f) < 9.2e18) return static_cast<std::int64_t>(f);
      return 0;
    }
    default: return 0;
  }
}

// Strings count only when strtod consumes them entirely: "1e3" gives 1000, while "1e3x" and ""
// give 0. Non-data values and other kinds give 0.
double ToFloat64(const Value& v) {
  if (!v.IsData()) return 0;
  const yaml::Value& d = v.data();
  switch (d.kind()) {
    case yaml::Kind::Bool: return d.AsBool() ? 1 : 0;
    case yaml::Kind::Int: return static_cast<double>(d.AsInt());
    case yaml::Kind::Uint: return static_cast<double>(d.AsUint());
    case yaml::Kind::Float: return d.AsFloat();
    case yaml::Kind::String: {
      char* end = nullptr;
      const std::string& s = d.AsString();
      double f = std::strtod(s.c_str(), &end);
      return (!s.empty() && end && *end == '\0') ? f : 0;
    }
    default: return 0;
  }
}

// `fn` only names the calling function in the error text. Nil becomes an empty list, so list
// functions accept missing values.
zp::Result<yaml::Value::List> ToList(std::string_view fn, const Value& v) {
  if (v.IsNil()) return yaml::Value::List{};
  if (v.IsList()) return v.data().AsList();
  return zp::Error(format::Sprintf("Cannot find %s on type %s", std::string(fn), TypeName(v)));
}

bool DeepEqual(const yaml::Value& a, const yaml::Value& b) { return a == b; }

// Times and objects have no yaml form, so they become strings (the time's text and the object's
// Text()). Everything else is returned as its data.
yaml::Value ToData(const Value& v) {
  if (v.IsTime()) return yaml::Value(TimeString(v.time()));
  if (v.IsObject()) return yaml::Value(v.object().Text());
  return v.data();
}

// A blank goes between two neighbours only when neither is a string. For example, the arguments 1,
// 2, "a", 3 give "1 2a3". Invalid values print as "<nil>".
std::string Sprint(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool isStr = args[i].IsString();
    if (i > 0 && !isStr && !args[i - 1].IsString()) out += ' ';
    if (isStr) out += args[i].data().AsString();
    else if (!args[i].IsValid()) out += "<nil>";
    else out += ToText(args[i]);
  }
  return out;
}

namespace {

using Args = std::span<const Value>;
using R = zp::Result<Value>;

// Times and objects become Record arguments. Their text is computed now and captured by value, so
// the formatter's callback keeps no reference to `v`; its bool parameter is ignored. Times report
// the type name "time.Time" to the formatter.
format::Arg FmtArg(const Value& v) {
  format::Arg a;
  if (v.IsTime()) {
    a.kind = format::Arg::Kind::Record;
    a.typeName = "time.Time";
    std::string s = TimeString(v.time());
    a.record = [s](bool) { return s; };
    return a;
  }
  if (v.IsObject()) {
    a.kind = format::Arg::Kind::Record;
    a.typeName = v.object().TypeName();
    std::string s = v.object().Text();
    a.record = [s](bool) { return s; };
    return a;
  }
  a.value = v.data();
  return a;
}

// Basic kinds for comparisons.
enum class BK { Invalid, Bool, Int, Uint, Float, String, Other };

// Null data counts as Invalid, the same as no value, so eq treats an explicit nil and a missing
// key alike. Times, objects, lists and maps all fall into Other.
BK BasicKind(const Value& v) {
  if (!v.IsValid()) return BK::Invalid;
  if (v.IsTime() || v.IsObject()) return BK::Other;
  switch (v.data().kind()) {
    case yaml::Kind::Null: return BK::Invalid;
    case yaml::Kind::Bool: return BK::Bool;
    case yaml::Kind::Int: return BK::Int;
    case yaml::Kind::Uint: return BK::Uint;
    case yaml::Kind::Float: return BK::Float;
    case yaml::Kind::String: return BK::String;
    default: return BK::Other;
  }
}

const char* kBadComparison = "incompatible types for comparison";
const char* kBadComparisonType = "invalid type for comparison";

// True when the first argument equals any of the later ones, checked left to right with an early
// return. For example, eq 2 1 2 is true. Mixed Int/Uint pairs compare by value, and a negative int
// never equals an unsigned. Invalid against any other kind is simply unequal rather than an error.
// Two invalid values are equal.
zp::Result<bool> Eq(Args args) {
  if (args.empty()) return ArgError("wrong number of args for eq: want at least 1 got 0");
  if (args.size() < 2) return zp::Error("missing argument for comparison");
  const Value& a = args[0];
  BK k1 = BasicKind(a);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& b = args[i];
    BK k2 = BasicKind(b);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BK::Int && k2 == BK::Uint) truth = a.data().AsInt() >= 0 && static_cast<std::uint64_t>(a.data().AsInt()) == b.data().AsUint();
      else if (k1 == BK::Uint && k2 == BK::Int) truth = b.data().AsInt() >= 0 && static_cast<std::uint64_t>(b.data().AsInt()) == a.data().AsUint();
      else if (k1 != BK::Invalid && k2 != BK::Invalid) return zp::Error(kBadComparison);
    } else {
      switch (k1) {
        case BK::Invalid: truth = true; break;
        case BK::Other:
          if (a.IsTime() && b.IsTime()) {
            truth = a.time().Unix == b.time().Unix && a.time().Nanos == b.time().Nanos;
            break;
          }
          // Objects compare by identity: two values are equal only when both refer to the same
          // object, never by content.
          if (a.IsObject() || b.IsObject()) {  // references: the same object or not
            truth = a.IsObject() && b.IsObject() && &a.object() == &b.object();
            break;
          }
          // Same-kind Other data that is not scalar, such as lists or maps, cannot be compared.
          // The message names whichever operand is the non-scalar one.
          if (!a.data().IsScalar() || !b.data().IsScalar())
            return zp::Error(format::Sprintf("non-comparable type %s: %v", ToText(a.data().IsScalar() ? b : a),
                                             TypeName(a.data().IsScalar() ? b : a)));
          truth = a.data() == b.data();
          break;
        default: truth = a.data() == b.data(); break;
      }
    }
    if (truth) return true;
  }
  return false;
}

// Bools, invalid values and Other kinds are refused, except that two times are ordered by Unix
// seconds and then nanoseconds. In a mixed Int/Uint pair, a negative int is always the smaller
// side. Strings compare by bytes.
zp::Result<bool> Lt(const Value& a, const Value& b) {
  BK k1 = BasicKind(a), k2 = BasicKind(b);
  if (k1 == BK::Invalid || k1 == BK::Other || k1 == BK::Bool || k2 == BK::Invalid || k2 == BK::Other || k2 == BK::Bool) {
    if (a.IsTime() && b.IsTime())
      return a.time().Unix < b.time().Unix || (a.time().Unix == b.time().Unix && a.time().Nanos < b.time().Nanos);
    return zp::Error(kBadComparisonType);
  }
  if (k1 != k2) {
    if (k1 == BK::Int && k2 == BK::Uint) return a.data().AsInt() < 0 || static_cast<std::uint64_t>(a.data().AsInt()) < b.data().AsUint();
    if (k1 == BK::Uint && k2 == BK::Int) return b.data().AsInt() >= 0 && a.data().AsUint() < static_cast<std::uint64_t>(b.data().AsInt());
    return zp::Error(kBadComparison);
  }
  switch (k1) {
    case BK::Int: return a.data().AsInt() < b.data().AsInt();
    case BK::Uint: return a.data().AsUint() < b.data().AsUint();
    case BK::Float: return a.data().AsFloat() < b.data().AsFloat();
    case BK::String: return a.data().AsString() < b.data().AsString();
    default: return zp::Error(kBadComparisonType);
  }
}

// A single string argument passes through untouched; anything else is joined with Sprint's spacing
// rules.
std::string EvalArgs(Args args) {
  if (args.size() == 1 && args[0].IsString()) return args[0].data().AsString();
  return Sprint(args);
}

// Works byte by byte, so multi-byte UTF-8 passes through unchanged. A NUL byte becomes the UTF-8
// encoding of U+FFFD.
std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '=': out += "\\u003D"; break;
      default:
        if (c < ' ') out += format::Sprintf("\\u%04X", static_cast<int>(c));
        else out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Keeps ASCII letters, digits and "-_.~", turns a blank into "+", and writes every other byte as
// uppercase %XX. For example, "a/b c" gives "a%2Fb+c". The unsigned char loop variable keeps
// isalnum's argument in range for bytes from 0x80 upward.
std::string QueryEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += format::Sprintf("%%%02X", static_cast<int>(c));
  }
  return out;
}

namespace {

// Accepts only integer data. The upper check allows x == cap, which Slice needs for an end index
// equal to the length; Index adds its own stricter x < size check.
zp::Result<std::int64_t> IndexArg(const Value& v, std::size_t cap) {
  if (!v.IsData() || !v.data().IsInteger()) {
    if (!v.IsValid() || v.data().IsNull()) return zp::Error("cannot index slice/array with nil");
    return zp::Error(format::Sprintf("cannot index slice/array with type %s", TypeName(v)));
  }
  std::int64_t x = v.data().IsInt() ? v.data().AsInt() : static_cast<std::int64_t>(v.data().AsUint());
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) return zp::Error(format::Sprintf("index out of range: %d", x));
  return x;
}

// Applies each index argument one level deeper into the item. Lists are indexed by position.
// Strings yield the byte at that position as an int, so index "AB" 1 gives 66. Maps are looked up
// by key, and a missing key gives null data rather than an error. List and map elements are
// wrapped with Value::Ref together with the container value.
R Index(Args args) {
  if (auto st = WantArgsAtLeast("index", args, 1); !st) return st.error();
  Value item = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A nil reached partway through the chain stops the walk with an error, unlike a missing map
    // key, which only yields null.
    if (item.IsNil()) return zp::Error("index of untyped nil");
    const yaml::Value& d = item.data();
    if (d.IsList()) {
      auto x = IndexArg(args[i], d.AsList().size());
      if (!x.ok()) return x.error();
      if (static_cast<std::size_t>(*x) >= d.AsList().size()) return zp::Error(format::Sprintf("index out of range: %d", *x));
      item = Value::Ref(item, &d.AsList()[static_cast<std::size_t>(*x)]);
    } else if (d.IsString()) {
      auto x = IndexArg(args[i], d.AsString().size());
      if (!x.ok()) return x.error();
      if (static_cast<std::size_t>(*x) >= d.AsString().size()) return zp::Error(format::Sprintf("index out of range: %d", *x));
      item = Value(static_cast<std::int64_t>(static_cast<unsigned char>(d.AsString()[static_cast<std::size_t>(*x)])));
    } else if (d.IsMap()) {
      const yaml::Value* v = d.AsMap().Get(args[i].data());
      item = v ? Value::Ref(item, v) : Value(yaml::Value());
    } else {
      return zp::Error(format::Sprintf("can't index item of type %s", TypeName(item)));
    }
  }
  return item;
}

// Takes up to three indexes after the item; missing ones default to 0, length and length. For
// example, slice "hello" 1 3 gives "el". Strings refuse the three-index form.
R Slice(Args args) {
  if (auto st = WantArgsAtLeast("slice", args, 1); !st) return st.error();
  const Value& item = args[0];
  if (item.IsNil()) return zp::Error("slice of untyped nil");
  if (args.size() > 4) return zp::Error(format::Sprintf("too many slice indexes: %d", static_cast<int>(args.size() - 1)));
  const yaml::Value& d = item.data();
  std::size_t cap;
  if (d.IsString()) {
    if (args.size() == 4) return zp::Error("cannot 3-index slice a string");
    cap = d.AsString().size();
  } else if (d.IsList()) {
    cap = d.AsList().size();
  } else {
    return zp::Error(format::Sprintf("can't slice item of type %s", TypeName(item)));
  }
  std::int64_t idx[3] = {0, static_cast<std::int64_t>(cap), static_cast<std::int64_t>(cap)};
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto x = IndexArg(args[i], cap);
    if (!x.ok()) return x.error();
    idx[i - 1] = *x;
  }
  // Both checks run after every index has passed IndexArg, so all values already lie within
  // 0..length.
  if (idx[0] > idx[1]) return zp::Error(format::Sprintf("invalid slice index: %d > %d", idx[0], idx[1]));
  if (args.size() == 4 && idx[1] > idx[2]) return zp::Error(format::Sprintf("invalid slice index: %d > %d", idx[1], idx[2]));
  auto b = static_cast<std::size_t>(idx[0]), e = static_cast<std::size_t>(idx[1]);
  if (d.IsString()) return Value(d.AsString().substr(b, e - b));
  return Value(yaml::Value(yaml::Value::List(d.AsList().begin() + static_cast<std::ptrdiff_t>(b),
                                             d.AsList().begin() + static_cast<std::ptrdiff_t>(e))));
}

FuncMap MakeBuiltins() {
  FuncMap m;
  // and/or are evaluated lazily by the executor; these entries make the names known.
  m["and"] = [](Args a) -> R { return a.empty() ? Value() : a.back(); };
  m["or"] = [](Args a) -> R { return a.empty() ? Value() : a.back(); };
  m["not"] = [](Args a) -> R {
    if (auto st = WantArgs("not", a, 1); !st) return st.error();
    return Value(!IsTrue(a[0]));
  };
  // Strings count bytes. Maps and ordered maps count entries. Nil and times are refused with their
  // own messages.
  m["len"] = [](Args a) -> R {
    if (auto st = WantArgs("len", a, 1); !st) return st.error();
    if (a[0].IsNil()) return zp::Error("len of nil pointer");
    if (a[0].IsTime()) return zp::Error("len of type time.Time");
    const yaml::Value& d = a[0].data();
    if (d.IsString()) return Value(static_cast<std::int64_t>(d.AsString().size()));
    if (d.IsList()) return Value(static_cast<std::int64_t>(d.AsList().size()));
    if (d.IsMap()) return Value(static_cast<std::int64_t>(d.AsMap().size()));
    if (d.IsMapSlice()) return Value(static_cast<std::int64_t>(d.AsMapSlice().size()));
    return zp::Error(format::Sprintf("len of type %s", TypeName(a[0])));
  };
  m["index"] = Index;
  m["slice"] = Slice;
  m["print"] = [](Args a) -> R { return Value(Sprint(a)); };
  // Unlike print, puts a blank between every pair of arguments, strings included, and adds a
  // trailing newline.
  m["println"] = [](Args a) -> R {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out += ' ';
      out += a[i].IsValid() ? (a[i].IsString() ? a[i].data().AsString() : ToText(a[i])) : "<nil>";
    }
    return Value(out + "\n");
  };
  // The first argument must be a string format; each remaining argument is converted with FmtArg,
  // so times and objects print as their text.
  m["printf"] = [](Args a) -> R {
    if (auto st = WantArgsAtLeast("printf", a, 1); !st) return st.error();
    auto f = ArgString(a[0]);
    if (!f.ok()) return f.error();
    std::vector<format::Arg> fa;
    for (std::size_t i = 1; i < a.size(); ++i) fa.push_back(FmtArg(a[i]));
    return Value(format::SprintfArgs(*f, fa));
  };
  m["eq"] = [](Args a) -> R {
    auto r = Eq(a);
    if (!r.ok()) return r.error();
    return Value(*r);
  };
  // Takes exactly two arguments, whereas eq accepts several.
  m["ne"] = [](Args a) -> R {
    if (auto st = WantArgs("ne", a, 2); !st) return st.error();
    auto r = Eq(a);
    if (!r.ok()) return r.error();
    return Value(!*r);
  };
  // All four orderings come from Lt alone: le a b is !(b < a), gt a b is b < a, and ge a b is !(a
  // < b). For example, le 2 2 evaluates Lt(2, 2) = false and returns true.
  auto cmp = [](const char* name, int mode) {
    return [name, mode](Args a) -> R {
      if (auto st = WantArgs(name, a, 2); !st) return st.error();
      // mode: 0 lt, 1 le, 2 gt, 3 ge
      if (mode == 0 || mode == 3) {
        auto r = Lt(a[0], a[1]);
        if (!r.ok()) return r.error();
        return Value(mode == 0 ? *r : !*r);
      }
      auto r = Lt(a[1], a[0]);
      if (!r.ok()) return r.error();
      return Value(mode == 2 ? *r : !*r);
    };
  };
  m["lt"] = cmp("lt", 0);
  m["le"] = cmp("le", 1);
  m["gt"] = cmp("gt", 2);
  m["ge"] = cmp("ge", 3);
  m["html"] = [](Args a) -> R { return Value(HtmlEscape(EvalArgs(a))); };
  m["js"] = [](Args a) -> R { return Value(JsEscape(EvalArgs(a))); };
  m["urlquery"] = [](Args a) -> R { return Value(QueryEscape(EvalArgs(a))); };
  // No value here holds a function, so call always fails: "call of nil" for nil, otherwise a
  // non-function error naming the type.
  m["call"] = [](Args a) -> R {
    if (auto st = WantArgsAtLeast("call", a, 1); !st) return st.error();
    if (a[0].IsNil()) return zp::Error("call of nil");
    return zp::Error(format::Sprintf("non-function of type %s", TypeName(a[0])));
  };
  return m;
}

}  // namespace

const FuncMap& Builtins() {
  // Built once on first use. Function-local static initialization is thread-safe in C++11 and
  // later.
  static const FuncMap m = MakeBuiltins();
  return m;
}

}  // namespace tmpl
