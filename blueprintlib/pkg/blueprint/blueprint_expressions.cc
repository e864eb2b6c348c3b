/*
 * Supplies the built-in functions that blueprint expressions can call and the helpers that
 * evaluate expressions, conditions and k8s function references. Parameter texts are first
 * converted to numbers or booleans. Expressions are parsed with the built-ins merged with provider
 * functions, then evaluated against the converted parameters. Results are written back into
 * `VarField` text, and `DependsOn` conditions read those results, call k8s functions, or look
 * parameters up by name. Functions that touch files, the OS or a cluster go through `util`,
 * `osHelper` and `k8s` helpers.
 */
#include "blueprintlib/pkg/blueprint/blueprint_expressions.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>

#include "blueprintlib/pkg/cloud/k8s/k8s_helper.h"
#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/password_generator.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/regex/regex.h"
#include "yaml/resolve.h"

namespace blueprint {

namespace {

using Args = std::vector<yaml::Value>;

// Strips ASCII whitespace at both ends, and an all-blank text gives "".
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A decimal number with optional sign, fraction and exponent, or Inf/Infinity/NaN.
std::optional<double> parseFloat(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  std::string rest = lower(s.substr(i));
  // The inf and nan words are matched in any letter case after an optional sign.
  if (rest == "inf" || rest == "infinity") return s[0] == '-' ? -INFINITY : INFINITY;
  if (rest == "nan") return NAN;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++, digits++;
  }
  // At least one digit is needed in the integer or fraction part.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    std::size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++, exp++;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double d = std::strtod(s.c_str(), nullptr);
  // A value too large for a double, such as "1e400", is refused instead of becoming infinity.
  if (std::isinf(d)) return std::nullopt;  // out of range
  return d;
}

// Only these exact spellings count. For example, "yes" and "tRue" are neither true nor false.
std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// A list counts as bytes when every element is an integer from 0 to 255, so an empty list
// qualifies.
bool isBytes(const yaml::Value& v) {
  if (!v.IsList()) return false;
  return std::all_of(v.AsList().begin(), v.AsList().end(),
                     [](const yaml::Value& b) { return b.IsInt() && b.AsInt() >= 0 && b.AsInt() <= 255; });
}

// Each byte becomes an integer list element. `bytesText` below reverses this.
yaml::Value bytesValue(std::string_view bytes) {
  yaml::Value::List list;
  list.reserve(bytes.size());
  for (unsigned char c : bytes) list.emplace_back(static_cast<std::int64_t>(c));
  return yaml::Value(std::move(list));
}

std::string bytesText(const yaml::Value& v) {
  std::string s;
  for (const auto& b : v.AsList()) s += static_cast<char>(b.AsInt());
  return s;
}

std::string text(const yaml::Value& v) { return format::Default(v); }

// Argument checks with messages that name the function.
zp::Status need(const std::string& fn, const Args& args, std::size_t n) {
  if (args.size() < n) return format::Errorf("function %s expects at least %d argument(s), got %d", fn, n, args.size());
  return zp::Status::Ok();
}

// `i` is zero-based, while the message counts from 1.
zp::Result<std::string> textArg(const std::string& fn, const Args& args, std::size_t i) {
  if (auto st = need(fn, args, i + 1); !st.ok()) return st.error();
  if (!args[i].IsString()) return format::Errorf("function %s expects a text as argument %d", fn, i + 1);
  return args[i].AsString();
}

zp::Result<double> numberArg(const std::string& fn, const Args& args, std::size_t i) {
  if (auto st = need(fn, args, i + 1); !st.ok()) return st.error();
  if (!args[i].IsNumber()) return format::Errorf("function %s expects a number as argument %d", fn, i + 1);
  return args[i].ToDouble();
}

// Wraps a one-number function so that a missing or non-number first argument gives a named error.
expr::Function unary(const std::string& fn, double (*op)(double)) {
  return [fn, op](const Args& args) -> zp::Result<yaml::Value> {
    auto x = numberArg(fn, args, 0);
    if (!x.ok()) return x.error();
    return yaml::Value(op(*x));
  };
}

// The result is copied into a Value before the lambda returns, so the reference that `std::max`
// and `std::min` return never outlives `a` and `b`.
expr::Function binary(const std::string& fn, const double& (*op)(const double&, const double&)) {
  return [fn, op](const Args& args) -> zp::Result<yaml::Value> {
    auto a = numberArg(fn, args, 0);
    if (!a.ok()) return a.error();
    auto b = numberArg(fn, args, 1);
    if (!b.ok()) return b.error();
    return yaml::Value(op(*a, *b));
  };
}

// Looks the user up first, as every file probe does, and expands "~".
zp::Result<std::string> probePath(const std::string& fn, const Args& args, bool trimmed) {
  auto user = util::CurrentUser();
  if (!user.ok()) return format::Errorf("cannot get current user: %s", user.error());
  auto path = textArg(fn, args, 0);
  if (!path.ok()) return path.error();
  return util::ExpandHomeDirIfNeeded(trimmed ? trim(*path) : *path, *user);
}

// The strict patterns differ by refusing blanks inside path segments.
constexpr const char* kWindowsPath = R"([a-zA-Z]:\\(((?![<>:"/\\|?*]).)+((?<![ .])\\)?)*)";
constexpr const char* kUnixPath = R"((.?\/[\w^ -]+)*\/?([\w-])+[.]?[^.\s]*)";
constexpr const char* kStrictWindowsPath = R"([a-zA-Z]:\\(((?![<>:"/\\|?*])[\S])+((?<![ .])\\)?)*)";
constexpr const char* kStrictUnixPath = R"((.?\/[\w^-]+)*\/?([\w-])+[.]?[^.\s]*)";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether a text reads as an HTTP request target: an absolute URI, a path from "/", or "*".
bool isRequestTarget(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
  }
  if (s == "*" || s[0] == '/') return true;
  // scheme ":" ...
  std::size_t i = 0;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.')) i++;
  if (i == s.size() || s[i] != ':') return false;
  std::string rest = s.substr(i + 1);
  auto q = rest.find('?');
  if (q != std::string::npos) rest = rest.substr(0, q);
  // Without "//" there is no authority to check, so the rest is accepted.
  if (rest.rfind("//", 0) != 0) return true;  // opaque or path only
  // The authority runs from after "//" to the next "/", with any query already cut off.
  std::string authority = rest.substr(2, rest.find('/', 2) == std::string::npos ? std::string::npos : rest.find('/', 2) - 2);
  auto at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  std::string port;
  // A bracketed host is checked only for its closing bracket and an optional ":port" after it.
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    std::string after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    auto colon = host.rfind(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    for (unsigned char c : host) {
      if (std::isalnum(c) || c >= 0x80 || std::string_view("-._~!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos) continue;
      return false;
    }
  }
  return std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Arguments are namespace, type and optionally name. The name is used only when it is non-empty
// text, and callers pass `withName` only when a third argument exists.
zp::Result<k8s::Resource> resourceFor(const std::string& fn, const Args& args, bool withName) {
  auto ns = textArg(fn, args, 0);
  if (!ns.ok()) return ns.error();
  auto type = textArg(fn, args, 1);
  if (!type.ok()) return type.error();
  yaml::Value name;
  if (withName && args[2].IsString() && !args[2].AsString().empty()) name = args[2];
  return k8s::CreateResource(*ns, *type, name);
}

const std::vector<std::string>& k8sConfigAttributes() {
  static const std::vector<std::string> list = {
      "ClusterServer",  "ClusterInsecureSkipTLSVerify", "ContextCluster", "ContextNamespace",
      "ContextUser",    "UserClientCertificateData",    "UserClientKeyData", "IsAvailable",
      "IsConfigAvailable", "UserToken",                 "IsUserTokenAvailable"};
  return list;
}

// "IsConfigAvailable" depends only on whether a kube config file is present. Without one,
// "IsAvailable" is false and the other attributes give "". The optional second argument selects a
// context, and a missing context makes "IsAvailable" false instead of an error.
zp::Result<yaml::Value> k8sConfig(const Args& args) {
  if (args.size() < 1 || args.size() > 2) {
    return format::Errorf("invalid number of arguments for expression function 'k8sConfig', expecting between 1 and 2 got %d",
                          args.size());
  }
  const std::string attr = text(args[0]);
  if (!util::IsStringInSlice(attr, k8sConfigAttributes())) {
    return format::Errorf("attribute '%s' is not valid for expression function 'k8sConfig'", attr);
  }
  if (attr == "IsConfigAvailable") return yaml::Value(k8s::IsKubeConfigFilePresent());
  if (!k8s::IsKubeConfigFilePresent()) {
    if (attr == "IsAvailable") return yaml::Value(false);
    return yaml::Value("");
  }
  auto cfg = k8s::GetK8SConfigFromSystem(args.size() > 1 ? text(args[1]) : std::string());
  if (!cfg.ok()) {
    if (attr == "IsAvailable" &&
        cfg.error().message().find("Specified context was not found in the Kubernetes config file") != std::string::npos) {
      return yaml::Value(false);
    }
    return format::Errorf("error when executing expression function 'k8sConfig', %s", cfg.error());
  }
  if (attr == "IsAvailable") return yaml::Value(!cfg->Cluster.Server.empty());
  if (attr == "IsUserTokenAvailable") return yaml::Value(!cfg->User.Token.empty());
  return yaml::Value(cfg->GetConfigField(attr, true));
}

expr::Functions builtins() {
  expr::Functions f;
  f["strlen"] = [](const Args& args) -> zp::Result<yaml::Value> {
    auto s = textArg("strlen", args, 0);
    if (!s.ok()) return s.error();
    // Returns the number of bytes in the text as a double.
    return yaml::Value(static_cast<double>(s->size()));
  };
  f["max"] = binary("max", &std::max<double>);
  f["min"] = binary("min", &std::min<double>);
  f["ceil"] = unary("ceil", [](double x) { return std::ceil(x); });
  f["floor"] = unary("floor", [](double x) { return std::floor(x); });
  f["round"] = unary("round", [](double x) { return std::round(x); });
  // Calls `util::GeneratePassword` with 16 and ignores any arguments.
  f["randPassword"] = [](const Args&) -> zp::Result<yaml::Value> { return yaml::Value(util::GeneratePassword(16)); };
  f["string"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (auto st = need("string", args, 1); !st.ok()) return st.error();
    return yaml::Value(text(args[0]));
  };
  // Returns the element count as text, for example ["a","b"] gives "2", and every element must be
  // text.
  f["length"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (auto st = need("length", args, 1); !st.ok()) return st.error();
    const auto& v = args[0];
    bool texts = v.IsList() && std::all_of(v.AsList().begin(), v.AsList().end(),
                                           [](const yaml::Value& x) { return x.IsString(); });
    if (!texts) return zp::Error("function length expects a list of texts as argument 1");
    std::string joined;
    for (std::size_t i = 0; i < v.AsList().size(); i++) joined += (i ? "," : "") + v.AsList()[i].AsString();
    util::Verbose("Calculate length of %s: %d\n", joined, v.AsList().size());
    return yaml::Value(std::to_string(v.AsList().size()));
  };
  f["regex"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (args.size() != 2) {
      return format::Errorf("invalid number of arguments for regex expression, expecting 2 got %d", args.size());
    }
    auto pattern = textArg("regex", args, 0);
    if (!pattern.ok()) return pattern.error();
    // The pattern is anchored at both ends, so "a+" matches "aa" but not "baa". The second
    // argument may be any kind and is matched as its text.
    auto m = regexMatch(format::Sprintf("^%s$", *pattern), text(args[1]));
    if (!m.ok()) return m.error();
    return yaml::Value(*m);
  };
  f["isValidAbsPath"] = [](const Args& args) -> zp::Result<yaml::Value> {
    auto path = textArg("isValidAbsPath", args, 0);
    if (!path.ok()) return path.error();
    // Strict matching is used only when there are exactly two arguments and the second reads as
    // "true".
    bool strict = args.size() == 2 && text(args[1]) == "true";
    auto m = regexMatch(format::Sprintf("^(%s|%s)$", strict ? kStrictWindowsPath : kWindowsPath,
                                        strict ? kStrictUnixPath : kUnixPath),
                        *path);
    if (!m.ok()) return m.error();
    return yaml::Value(*m);
  };
  f["isFile"] = [](const Args& args) -> zp::Result<yaml::Value> {
    auto path = probePath("isFile", args, false);
    if (!path.ok()) return path.error();
    return yaml::Value(util::PathExists(*path, false));
  };
  // When the trimmed path names no file, the trimmed input text is returned instead of bytes.
  // Otherwise the result is the file content as a byte list.
  f["ifFileReadBytes"] = [](const Args& args) -> zp::Result<yaml::Value> {
    auto path = probePath("ifFileReadBytes", args, true);
    if (!path.ok()) return path.error();
    // `probePath` has already checked that `args[0]` is text.
    const std::string trimmed = trim(args[0].AsString());
    if (!util::PathExists(*path, false)) return yaml::Value(trimmed);
    auto content = util::FileRead(*path);
    if (!content.ok()) return format::Errorf("cannot read file %s: %s", *path, content.error());
    return bytesValue(*content);
  };
  f["ifBase64"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (auto st = need("ifBase64", args, 1); !st.ok()) return st.error();
    std::string content;
    if (args[0].IsString()) {
      content = args[0].AsString();
    } else if (isBytes(args[0])) {
      content = bytesText(args[0]);
    } else {
      return format::Errorf("cannot base 64 encode input content with unknown type: %s",
                            yaml::KindName(args[0].kind()));
    }
    // Empty text or text that already decodes as base64 is returned as is. For example, a byte
    // list from `ifFileReadBytes` is turned back into text and then encoded.
    if (content.empty() || yaml::DecodeBase64(content).has_value()) return yaml::Value(content);
    return yaml::Value(http::Base64Encode(content));
  };
  f["isDir"] = [](const Args& args) -> zp::Result<yaml::Value> {
    auto path = probePath("isDir", args, false);
    if (!path.ok()) return path.error();
    return yaml::Value(util::PathExists(*path, true));
  };
  f["isValidUrl"] = [](const Args& args) -> zp::Result<yaml::Value> {
    auto s = textArg("isValidUrl", args, 0);
    if (!s.ok()) return s.error();
    return yaml::Value(isRequestTarget(*s));
  };
  f["k8sResources"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (args.size() < 2 || args.size() > 4) {
      return format::Errorf(
          "invalid number of arguments for expression function 'k8sResources', expecting between 2 and 4 got %d",
          args.size());
    }
    // A third argument is a resource name, and a fourth is a filter applied to the listed names.
    auto r = resourceFor("k8sResources", args, args.size() >= 3);
    if (!r.ok()) return r.error();
    zp::Result<std::vector<std::string>> names = std::vector<std::string>();
    if (args.size() == 4) {
      auto filter = textArg("k8sResources", args, 3);
      if (!filter.ok()) return filter.error();
      names = r->GetFilteredResources({*filter}, true);
    } else {
      names = r->GetResources();
    }
    if (!names.ok()) return names.error();
    yaml::Value::List list(names->begin(), names->end());
    return yaml::Value(std::move(list));
  };
  f["k8sResource"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (args.size() < 3 || args.size() > 4) {
      return format::Errorf("invalid number of arguments for expression function 'k8sResource', expecting 3 or 4 got %d",
                            args.size());
    }
    // With three arguments the last is the filter and no name is given. With four, the third is
    // the name.
    auto r = resourceFor("k8sResource", args, args.size() == 4);
    if (!r.ok()) return r.error();
    auto filter = textArg("k8sResource", args, args.size() - 1);
    if (!filter.ok()) return filter.error();
    auto name = r->GetFilteredResource({*filter}, true);
    if (!name.ok()) return name.error();
    return yaml::Value(*name);
  };
  f["k8sConfig"] = k8sConfig;
  f["os"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (args.size() != 1) {
      return format::Errorf("invalid number of arguments for expression function 'os', expecting 1 (module name) got %d",
                            args.size());
    }
    const std::string attr = text(args[0]);
    // Only these module attribute names are passed through to `osHelper`.
    if (!util::IsStringInSlice(attr, {"_defaultapiserverurl", "_operatingsystem", "_datetime", "getcertfilelocation",
                                      "getkeyfilelocation"})) {
      return format::Errorf("attribute '%s' is not valid for expression function 'os'", attr);
    }
    return osHelper::GetPropertyByName(attr);
  };
  f["normalizePath"] = [](const Args& args) -> zp::Result<yaml::Value> {
    if (args.size() != 1) {
      return format::Errorf(
          "invalid number of arguments for  expression function 'normalizePath', expecting 1 (module name) got %d",
          args.size());
    }
    std::string path = text(args[0]);
    // A drive prefix is rewritten before backslashes are swapped, so "C:\a\b" becomes "/C/a\b" and
    // then "/C/a/b".
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\') {
      path = "/" + path.substr(0, 1) + "/" + path.substr(3);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return yaml::Value(path);
  };
  return f;
}

// Adds ".0" when the shortest form has no dot, so a shortest form of "3" gives "3.0".
std::string numberText(double d) {
  std::string s = format::FormatFloatShortest(d);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// The path patterns above use lookahead and lookbehind groups and reach the matcher through this
// function. Compile and match failures are both wrapped with context.
zp::Result<bool> regexMatch(std::string_view pattern, std::string_view text) {
  auto re = regex::Backtracking::Compile(pattern);
  if (!re.ok()) return format::Errorf("invalid pattern in regex expression, %s", re.error());
  auto m = re->Match(text);
  if (!m.ok()) return format::Errorf("error while matching regex expression %s, %s", pattern, m.error());
  return *m;
}

// Numbers are tried before booleans, so "1" becomes 1.0, "t" becomes true, and "inf" becomes
// infinity. Non-text values are left alone.
yaml::Map FixValueTypes(const yaml::Map& params) {
  yaml::Map out = params;
  for (auto& [k, v] : out) {
    if (!v.IsString()) continue;
    if (auto d = parseFloat(v.AsString())) {
      v = yaml::Value(*d);
    } else if (auto b = parseBool(v.AsString())) {
      v = yaml::Value(*b);
    }
  }
  return out;
}

// Functions in `extra` replace built-ins of the same name, and the params map is not used.
expr::Functions getExpressionFunctions(const yaml::Map&, const expr::Functions* extra) {
  expr::Functions table = builtins();
  if (extra) {
    for (const auto& [name, fn] : *extra) table[name] = fn;
  }
  return table;
}

zp::Result<yaml::Value> ProcessCustomExpression(const std::string& expression, const yaml::Map& params,
                                                const FnProvider& fnProvider) {
  util::Verbose("[expression] Evaluating expression [%s]\n", expression);
  yaml::Map fixed = FixValueTypes(params);
  expr::Functions extra;
  // The provider sees the converted map, and its functions are merged over the built-ins.
  if (fnProvider) extra = fnProvider(fixed);
  auto parsed = expr::Expression::Parse(expression, getExpressionFunctions(fixed, &extra));
  if (!parsed.ok()) return parsed.error();
  return parsed->Evaluate(fixed);
}

// Only bool, float, string and null results rewrite Value. Bool also sets the field's Bool, which
// later conditions read. Secret fields log "*****" instead of the result.
zp::Result<VarField> GetProcessedExpressionValue(const VarField& field, const yaml::Map& params,
                                                 const FnProvider& fnProvider, bool secret) {
  if (field.Tag != "!expr" && field.Tag != "!expression") return field;
  auto result = ProcessCustomExpression(field.Value, params, fnProvider);
  if (!result.ok()) return result.error();
  if (secret) {
    util::Verbose("[expression] Processed value of expression [%s] is: %s\n", field.Value, "*****");
  } else {
    util::Verbose("[expression] Processed value of expression [%s] is: %s\n", field.Value, *result);
  }
  VarField out = field;
  const yaml::Value& v = *result;
  if (v.IsBool()) {
    out.Value = v.AsBool() ? "true" : "false";
    out.Bool = v.AsBool();
  } else if (v.IsFloat()) {
    out.Value = numberText(v.AsFloat());
  } else if (v.IsString()) {
    out.Value = v.AsString();
  } else if (v.IsNull()) {
    out.Value = "";
  }
  return out;
}

bool IsSecretType(std::string_view type) {
  return type == "SecretInput" || type == "SecretEditor" || type == "SecretFile";
}

// Attributes named in `skip` are left untouched. Each of the others is rewritten in place, and the
// loop stops at the first failure, leaving earlier ones already changed.
zp::Status ProcessExpressionField(const std::vector<ExpressionAttribute>& attributes,
                                  const std::vector<std::string>& skip, const yaml::Map& params,
                                  const std::string& owner, const FnProvider& fnProvider, bool secret) {
  for (const auto& a : attributes) {
    if (util::IsStringInSlice(a.Name, skip)) continue;
    auto r = GetProcessedExpressionValue(*a.Field, params, fnProvider, secret);
    if (!r.ok()) {
      return format::Errorf("error while processing !expr [%s] for [%s] of [%s]. %s", a.Field->Value, a.Name, owner,
                            r.error());
    }
    *a.Field = std::move(*r);
  }
  return zp::Status::Ok();
}

// Parses "module.function(args)" with an optional ".Attr" or "[n]" suffix. For example,
// "k8s.config().IsAvailable" gives module "k8s", function "config", params [""], attribute
// "IsAvailable" and index -1. Only the "k8s" module is dispatched.
zp::Result<std::vector<std::string>> ProcessCustomFunction(const std::string& reference) {
  util::Verbose("[fn] Calling fn [%s] for getting template variable value\n", reference);
  static const auto pattern =
      regex::Regexp::Compile(R"(([\w\d]+).([\w\d]+)\(([,/\-:\s\w\d]*)\)(?:\.([\w\d]*)|\[([\d]+)\])*)");
  auto groups = pattern->FindSubmatch(reference);
  if (!groups) return format::Errorf("invalid syntax in function reference: %s", reference);
  const std::string& module = (*groups)[1];
  const std::string& function = (*groups)[2];
  std::vector<std::string> params;
  const std::string& list = (*groups)[3];
  std::size_t start = 0;
  // Splits on commas and trims each piece. An empty argument list still yields one empty
  // parameter.
  while (true) {
    auto comma = list.find(',', start);
    params.push_back(trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const std::string& attr = (*groups)[4];
  int index = -1;
  if (const std::string& idx = (*groups)[5]; !idx.empty()) {
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(idx.c_str(), &end, 10);
    // Indexes beyond `int` range are refused before the cast.
    if (errno == ERANGE || n > std::numeric_limits<int>::max()) {
      return format::Errorf("strconv.Atoi: parsing %q: value out of range", idx);
    }
    index = static_cast<int>(n);
  }
  if (module != "k8s") return format::Errorf("unknown function type: %s", module);
  auto result = k8s::CallK8SFuncByName(function, params);
  if (!result.ok()) return result.error();
  return (*result)->GetResult(function, attr, index);
}

// A missing key, a null value and empty text all count as not found.
zp::Result<yaml::Value> findVariableByName(const yaml::Map& params, const std::string& name) {
  const yaml::Value* v = params.Get(name);
  if (!v || v->IsNull() || (v->IsString() && v->AsString().empty())) {
    return format::Errorf("no variable found in list by name [%s]", name);
  }
  return *v;
}

// A "!fn" result must spell a boolean as `parseBool` accepts it. An expression condition relies on
// Bool set earlier by `GetProcessedExpressionValue`. Any other condition names a parameter that
// must hold a boolean. InvertBool flips the outcome, so false with InvertBool gives true.
zp::Result<bool> ParseDependsOnValue(const VarField& condition, const yaml::Map& params) {
  bool value = false;
  if (condition.Tag == "!fn") {
    auto results = ProcessCustomFunction(condition.Value);
    if (!results.ok()) return results.error();
    if (results->empty()) return format::Errorf("function [%s] results is empty", condition.Value);
    util::Verbose("[fn] Processed value of function [%s] is: %s\n", condition.Value, (*results)[0]);
    auto b = parseBool((*results)[0]);
    if (!b) return format::Errorf("strconv.ParseBool: parsing %q: invalid syntax", (*results)[0]);
    value = *b;
  } else if (condition.Tag == "!expr" || condition.Tag == "!expression") {
    value = condition.Bool;
  } else {
    auto v = findVariableByName(params, condition.Value);
    if (!v.ok()) return v.error();
    if (!v->IsBool()) return format::Errorf("the value of parameter [%s] is not a boolean", condition.Value);
    value = v->AsBool();
  }
  return value != condition.InvertBool;
}

}  // namespace blueprint
