// Computed attributes of blueprints: "!expr"/"!expression" expressions over the parameter values
// with the built-in functions, "!fn" references to the cluster module, and conditions.
//
// Byte contents (a file read by "ifFileReadBytes") travel through expressions as a list of
// whole numbers 0..255.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blueprintlib/pkg/blueprint/var_field.h"
#include "platform/errors/result.h"
#include "platform/expr/expr.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace blueprint {

// The caller's extra functions, made from the converted parameter values; may be unset.
using FnProvider = std::function<expr::Functions(const yaml::Map& params)>;

// A copy in which texts that read as numbers became numbers, then boolean words booleans.
yaml::Map FixValueTypes(const yaml::Map& params);

// The built-in functions, then every extra one (replacing a built-in of the same name).
expr::Functions getExpressionFunctions(const yaml::Map& params, const expr::Functions* extra);

zp::Result<yaml::Value> ProcessCustomExpression(const std::string& expression, const yaml::Map& params,
                                                const FnProvider& fnProvider);

// The attribute with an expression tag evaluated; any other attribute unchanged. On failure the
// caller keeps the attribute as it was. `secret` hides the result in the verbose line.
zp::Result<VarField> GetProcessedExpressionValue(const VarField& field, const yaml::Map& params,
                                                 const FnProvider& fnProvider, bool secret = false);

// One VarField attribute of a record, by its field name.
struct ExpressionAttribute {
  std::string Name;
  VarField* Field;
};

// Evaluates the attributes in order, skipping the names in `skip`; stops at the first failure.
zp::Status ProcessExpressionField(const std::vector<ExpressionAttribute>& attributes,
                                  const std::vector<std::string>& skip, const yaml::Map& params,
                                  const std::string& owner, const FnProvider& fnProvider, bool secret);

// Secret parameter types, whose values are never shown.
bool IsSecretType(std::string_view type);

// The same over a described record (a parameter or a file entry): its VarField fields in
// declaration order. A VarField field named "Type" holding a secret type hides the results.
template <yaml::DescribedRecord R>
zp::Status ProcessExpressionField(R& record, const std::vector<std::string>& skip, const yaml::Map& params,
                                  const std::string& owner, const FnProvider& fnProvider) {
  std::vector<ExpressionAttribute> attributes;
  bool secret = false;
  for (const auto& f : yaml::TypeOf<R>()->record()->fields) {
    if (f.type() != yaml::TypeOf<VarField>()) continue;
    auto* field = static_cast<VarField*>(f.get(&record));
    if (std::string_view(f.name) == "Type") secret = IsSecretType(field->Value);
    attributes.push_back({f.name, field});
  }
  return ProcessExpressionField(attributes, skip, params, owner, fnProvider, secret);
}

// A "!fn" reference such as k8s.config(ctx).ClusterServer, answered as a list of texts.
zp::Result<std::vector<std::string>> ProcessCustomFunction(const std::string& reference);

// The parameter's value; an error when it is missing, null or the empty text.
zp::Result<yaml::Value> findVariableByName(const yaml::Map& params, const std::string& name);

// Whether a condition (promptIf, writeIf, includeIf, dependsOnTrue/False) holds.
zp::Result<bool> ParseDependsOnValue(const VarField& condition, const yaml::Map& params);

// Whether the pattern (backtracking dialect, 5 s time-out) matches somewhere in the text.
zp::Result<bool> regexMatch(std::string_view pattern, std::string_view text);

}  // namespace blueprint
