// The library's assembly, defaults and flow, types, and the environment.
#include <cstdlib>
#include <mutex>

#include "platform/format/format.h"
#include "platform/template/funcs.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace tmpl {

namespace lib {

// Returns a wrapper that checks the argument count before running body; a negative max means no
// upper limit. The error text has three forms: exact count when min equals max, "at least" when
// max is negative, and a range otherwise. For example, Fn("x", 1, -1, ...) called with no
// arguments reports "want at least 1 got 0". A FnError thrown inside body becomes the returned
// error instead of leaving the wrapper.
Func Fn(std::string name, int min, int max, std::function<Value(Args)> body) {
  return [name = std::move(name), min, max, body = std::move(body)](Args a) -> zp::Result<Value> {
    auto n = static_cast<int>(a.size());
    if (n < min || (max >= 0 && n > max)) {
      if (min == max) return ArgError(format::Sprintf("wrong number of args for %s: want %d got %d", name, min, n));
      if (max < 0) return ArgError(format::Sprintf("wrong number of args for %s: want at least %d got %d", name, min, n));
      return ArgError(format::Sprintf("wrong number of args for %s: want %d to %d got %d", name, min, max, n));
    }
    try {
      return body(a);
    } catch (const FnError& e) {
      return e.err;
    }
  };
}

// Time and object values are never empty and nil always is. Custom-tagged data also counts as
// non-empty. Any other value is empty exactly when IsTrue rejects it.
bool IsEmpty(const Value& v) {
  if (v.IsTime() || v.IsObject()) return false;
  if (v.IsNil()) return true;
  const yaml::Value& d = v.data();
  if (d.IsCustomTag()) return false;
  return !IsTrue(v);
}

void AddFlowAndTypes(FuncMap& m, const LibraryOptions& opts) {
  m["default"] = Fn("default", 1, -1, [](Args a) {
    // The default comes first and the tested value second. If only the default is given, or the
    // tested value is empty, the default wins. Arguments after the second are accepted but
    // ignored.
    if (a.size() == 1 || IsEmpty(a[1])) return a[0];
    return a[1];
  });
  m["empty"] = Fn("empty", 1, 1, [](Args a) { return Value(IsEmpty(a[0])); });
  // Gives back the first non-empty argument. With no arguments, or when every argument is empty,
  // the result is a nil Value.
  m["coalesce"] = Fn("coalesce", 0, -1, [](Args a) {
    for (const auto& v : a)
      if (!IsEmpty(v)) return v;
    return Value();
  });
  // The condition is the last argument: a[0] is returned when it holds and a[1] when it does not.
  m["ternary"] = Fn("ternary", 3, 3, [](Args a) { return B(a[2]) ? a[0] : a[1]; });
  m["fail"] = Fn("fail", 1, 1, [](Args a) -> Value { Fail(S(a[0])); });
  m["required"] = Fn("required", 2, 2, [](Args a) {
    std::string warn = S(a[0]);
    // Only nil and the empty string trigger the failure, with a[0] as its message. Other empty
    // values such as 0, false or an empty list pass through unchanged.
    if (a[1].IsNil() || (a[1].IsString() && a[1].data().AsString().empty())) Fail(warn);
    return a[1];
  });
  m["typeOf"] = Fn("typeOf", 1, 1, [](Args a) { return Value(TypeName(a[0])); });
  m["kindOf"] = Fn("kindOf", 1, 1, [](Args a) { return Value(KindName(a[0])); });
  m["kindIs"] = Fn("kindIs", 2, 2, [](Args a) { return Value(S(a[0]) == KindName(a[1])); });
  m["typeIs"] = Fn("typeIs", 2, 2, [](Args a) { return Value(S(a[0]) == TypeName(a[1])); });
  m["deepEqual"] = Fn("deepEqual", 2, 2, [](Args a) {
    // A time equals only another time with the same time(). A time compared with any non-time
    // value is false, even before DeepEqual is consulted.
    if (a[0].IsTime() || a[1].IsTime()) return Value(a[0].IsTime() && a[1].IsTime() && a[0].time() == a[1].time());
    return Value(DeepEqual(a[0].data(), a[1].data()));
  });
  // The lookup can be replaced through the options; by default it reads the process environment. A
  // variable that is unset and one set to "" both produce "" in env and expandenv.
  auto getenv = opts.getenv ? opts.getenv : [](const std::string& k) -> std::optional<std::string> {
    const char* v = std::getenv(k.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  m["env"] = Fn("env", 1, 1, [getenv](Args a) { return Value(getenv(S(a[0])).value_or("")); });
  // "$NAME" takes the longest run of letters, digits and "_", while "${...}" takes everything up
  // to the first "}". A trailing "$", a "$" followed by a non-name character, and a "${" with no
  // closing brace are all copied literally. For example, "a$HOME/b" reads the name HOME, leaves i
  // on its last character, and copying resumes at "/".
  m["expandenv"] = Fn("expandenv", 1, 1, [getenv](Args a) {
    std::string s = S(a[0]), out;
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '$' || i + 1 >= s.size()) {
        out += s[i];
        continue;
      }
      std::size_t j = i + 1;
      std::string name;
      if (s[j] == '{') {
        std::size_t close = s.find('}', j);
        if (close == std::string::npos) {
          out += s[i];
          continue;
        }
        name = s.substr(j + 1, close - j - 1);
        // Leaving i on the brace lets the loop's ++i step past it, so the "}" is not copied.
        i = close;
      } else {
        while (j < s.size() && isName(s[j])) ++j;
        if (j == i + 1) {
          out += s[i];
          continue;
        }
        name = s.substr(i + 1, j - i - 1);
        i = j - 1;
      }
      out += getenv(name).value_or("");
    }
    return Value(out);
  });
}

}  // namespace lib

namespace {
// Serialises every read and write of the shared codec, because SetYamlCodec replaces it in place.
std::mutex codecMu;
YamlCodec DefaultCodec() {
  YamlCodec c;
  c.marshal = [](const yaml::Value& v) { return yaml::Marshal(v); };
  c.unmarshal = [](std::string_view text) -> zp::Result<yaml::Value> {
    yaml::Value v;
    if (auto st = yaml::Unmarshal(text, &v); !st) return st.error();
    return v;
  };
  return c;
}
YamlCodec& Codec() {
  // This function-local static is built with the default codec on first use. It is shared by all
  // callers.
  static YamlCodec c = DefaultCodec();
  return c;
}
}  // namespace

void SetYamlCodec(YamlCodec codec) {
  std::lock_guard<std::mutex> lock(codecMu);
  // A codec with neither function set restores the default. A codec with only one of the two
  // functions set is stored as given.
  Codec() = codec.marshal || codec.unmarshal ? std::move(codec) : DefaultCodec();
}

namespace lib {
YamlCodec CurrentYamlCodec() {
  std::lock_guard<std::mutex> lock(codecMu);
  // Returns a copy taken under the lock, so a caller keeps its snapshot even if SetYamlCodec runs
  // later.
  return Codec();
}
}  // namespace lib

// Each call builds a fresh map. Groups are added in this order, and because assignment by key
// replaces, a later group would overwrite an earlier group's entry of the same name.
FuncMap Library(const LibraryOptions& opts) {
  FuncMap m;
  lib::AddStrings(m);
  lib::AddLists(m);
  lib::AddDicts(m);
  lib::AddFlowAndTypes(m, opts);
  lib::AddEncodings(m);
  lib::AddDates(m, opts);
  lib::AddMath(m);
  lib::AddRegexAndVersions(m);
  lib::AddPathsAndUrls(m);
  lib::AddDigests(m, opts);
  return m;
}

}  // namespace tmpl
