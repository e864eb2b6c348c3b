/*
 * Evaluates "!expr" attributes, `DependsOn` conditions and "!fn" references for the blueprint
 * engine. Parameter texts are first converted to numbers or booleans by `FixValueTypes`.
 * Expressions are then parsed with any functions the provider adds and evaluated against that
 * converted map. `GetProcessedExpressionValue` turns a result back into field text, and
 * `ProcessExpressionField` applies it to several fields in place. `ProcessCustomFunction` answers
 * every reference with an error: invalid syntax when the pattern does not match, otherwise an
 * unknown function type.
 */
#include "blueprintlib/pkg/blueprint/blueprint_expr_bridge.h"

#include <cmath>
#include <cstdlib>

#include "blueprintlib/pkg/util/status.h"
#include "platform/format/format.h"
#include "platform/regex/regex.h"

namespace blueprint::bridge {
namespace {

// Accepts only text that `strtod` consumes completely with no leading blank. For example, "3"
// gives 3.0, while " 3", "3a" and "0x10" are refused. Words `strtod` reads, such as "inf", are
// accepted.
bool ReadsAsFloat(const std::string& s, double* out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())) != 0) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  // strtod also reads hexadecimal numbers, which are no decimal notation.
  if (s.find_first_of("xX") != std::string::npos) return false;
  *out = d;
  return true;
}

}  // namespace

// The number check runs before the boolean one, so "1" becomes 1.0, not true. Non-text values are
// copied unchanged.
yaml::Map FixValueTypes(const yaml::Map& params) {
  yaml::Map out;
  for (const auto& [k, v] : params) {
    if (v.IsString()) {
      double d = 0;
      if (ReadsAsFloat(v.AsString(), &d)) {
        out.Set(k, d);
        continue;
      }
      if (auto b = ParseBool(v.AsString()); b.ok()) {
        out.Set(k, *b);
        continue;
      }
    }
    out.Set(k, v);
  }
  return out;
}

// The provider receives the converted map, and its functions form the whole table the parser sees.
zp::Result<yaml::Value> ProcessCustomExpression(const std::string& expression, const yaml::Map& params,
                                                const FnProvider& fnProvider) {
  util::Verbose("[expression] Evaluating expression [%s]\n", expression);
  yaml::Map fixed = FixValueTypes(params);
  expr::Functions fns;
  if (fnProvider) {
    for (auto& [name, fn] : fnProvider(fixed)) fns[name] = fn;
  }
  auto parsed = expr::Expression::Parse(expression, fns);
  if (!parsed.ok()) return parsed.error();
  return parsed->Evaluate(fixed);
}

// Untagged fields come back unchanged. Booleans set both the text and Bool. Numbers print with %g
// plus ".0" when there is no dot, so 3 becomes "3.0" and 2.5 stays "2.5". Null becomes empty text,
// and other kinds keep the original Value text.
zp::Result<VarField> GetProcessedExpressionValue(const VarField& field, const yaml::Map& params,
                                                 const FnProvider& fnProvider, bool secret) {
  if (field.Tag != TagExpr && field.Tag != TagExpression) return field;
  auto result = ProcessCustomExpression(field.Value, params, fnProvider);
  if (!result.ok()) return result.error();
  util::Verbose("[expression] Processed value of expression [%s] is: %s\n", field.Value,
                secret ? yaml::Value(SecretMask) : *result);
  VarField out = field;
  const yaml::Value& r = *result;
  if (r.IsBool()) {
    out.Value = r.AsBool() ? "true" : "false";
    out.Bool = r.AsBool();
  } else if (r.IsNumber()) {
    std::string text = format::Sprintf("%g", r.ToDouble());
    if (text.find('.') == std::string::npos) text += ".0";
    out.Value = text;
  } else if (r.IsString()) {
    out.Value = r.AsString();
  } else if (r.IsNull()) {
    out.Value = "";
  }
  return out;
}

// Fields are replaced through their pointers one by one. On the first failure the earlier fields
// are already rewritten and the later ones untouched.
zp::Status ProcessExpressionField(const std::vector<NamedField>& fields, const yaml::Map& params,
                                  const std::string& owner, const FnProvider& fnProvider, bool secret) {
  for (const auto& f : fields) {
    auto r = GetProcessedExpressionValue(*f.field, params, fnProvider, secret);
    if (!r.ok()) {
      return format::Errorf("error while processing !expr [%s] for [%s] of [%s]. %s", f.field->Value, f.name, owner,
                            r.error().message());
    }
    *f.field = std::move(*r);
  }
  return {};
}

zp::Result<std::vector<std::string>> ProcessCustomFunction(const std::string& reference) {
  util::Verbose("[fn] Calling fn [%s] for getting template variable value\n", reference);
  // Compiled once on first use and kept for the life of the process.
  static const auto* pattern = new regex::Regexp(
      *regex::Regexp::Compile(R"(([\w\d]+).([\w\d]+)\(([,/\-:\s\w\d]*)\)(?:\.([\w\d]*)|\[([\d]+)\])*)"));
  auto m = pattern->FindSubmatch(reference);
  if (!m) return format::Errorf("invalid syntax in function reference: %s", reference);
  return format::Errorf("unknown function type: %s", (*m)[1]);
}

// A "!fn" condition takes the first function result as a boolean. An expression condition uses the
// Bool already set by evaluating it. Otherwise the value names a parameter, which must exist, must
// not be null or empty text, and must hold a boolean. The result is flipped when InvertBool is
// set: a true value with InvertBool gives false.
zp::Result<bool> ParseDependsOnValue(const VarField& condition, const yaml::Map& params) {
  bool value = false;
  if (condition.Tag == TagFn) {
    auto r = ProcessCustomFunction(condition.Value);
    if (!r.ok()) return r.error();
    if (r->empty()) return format::Errorf("function [%s] results is empty", condition.Value);
    auto b = ParseBool(r->front());
    if (!b.ok()) return b.error();
    value = *b;
  } else if (condition.Tag == TagExpr || condition.Tag == TagExpression) {
    value = condition.Bool;
  } else {
    const yaml::Value* v = params.Get(condition.Value);
    if (v == nullptr || v->IsNull() || (v->IsString() && v->AsString().empty())) {
      return format::Errorf("no variable found in list by name [%s]", condition.Value);
    }
    if (!v->IsBool()) return format::Errorf("variable [%s] does not hold a boolean value", condition.Value);
    value = v->AsBool();
  }
  return value != condition.InvertBool;
}

}  // namespace blueprint::bridge
