// One attribute of a blueprint parameter, file entry or include, as written in the definition.
#pragma once

#include <string>

#include "yaml/types.h"

namespace blueprint {

struct VarField {
  std::string Label;       // display label (options with a label, a parameter's label)
  std::string Value;       // the written value as text; for a tagged value the expression or reference
  bool Bool = false;       // the value when written as a YAML boolean (or an evaluated boolean result)
  std::string Tag;         // "!expr", "!expression", "!fn" (options: any tag) or empty
  bool InvertBool = false; // a dependsOnFalse condition: its result is negated

  // All fields empty or false: the attribute was not given.
  bool IsZero() const { return Label.empty() && Value.empty() && !Bool && Tag.empty() && !InvertBool; }

  bool operator==(const VarField&) const = default;

  // Described so that records holding VarField attributes can be walked field by field.
  static yaml::RecordDesc YamlRecord() {
    return {"blueprint.VarField",
            {
                yaml::Field<&VarField::Label>("Label"),
                yaml::Field<&VarField::Value>("Value"),
                yaml::Field<&VarField::Bool>("Bool"),
                yaml::Field<&VarField::Tag>("Tag"),
                yaml::Field<&VarField::InvertBool>("InvertBool"),
            }};
  }
};

}  // namespace blueprint
