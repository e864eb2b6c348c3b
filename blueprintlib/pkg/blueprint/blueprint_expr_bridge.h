// The expression layer the engine calls: attribute evaluation, conditions and function
// references. A small stand-in until the full layer with its built-in functions is merged; the
// engine reaches it only through these names.
#pragma once

#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

namespace blueprint::bridge {

// Texts that read as numbers become numbers, boolean words booleans; the rest is kept.
yaml::Map FixValueTypes(const yaml::Map& params);
zp::Result<yaml::Value> ProcessCustomExpression(const std::string& expression, const yaml::Map& params,
                                                const FnProvider& fnProvider);
// An "!expr"/"!expression" attribute evaluated; others unchanged.
zp::Result<VarField> GetProcessedExpressionValue(const VarField& field, const yaml::Map& params,
                                                 const FnProvider& fnProvider, bool secret);
// Evaluates the named attributes in order; stops at the first failure.
struct NamedField {
  const char* name;
  VarField* field;
};
zp::Status ProcessExpressionField(const std::vector<NamedField>& fields, const yaml::Map& params,
                                  const std::string& owner, const FnProvider& fnProvider, bool secret);
zp::Result<std::vector<std::string>> ProcessCustomFunction(const std::string& reference);
zp::Result<bool> ParseDependsOnValue(const VarField& condition, const yaml::Map& params);

}  // namespace blueprint::bridge
