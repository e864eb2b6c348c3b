// Looking for a text in the scalars of a decoded YAML document.
#pragma once

#include <string>

#include "yaml/value.h"

namespace zptest {

// Whether a scalar (key or value) anywhere in the tree holds `part`.
inline bool HoldsScalarWith(const yaml::Value& v, const std::string& part) {
  if (v.IsString()) return v.AsString().find(part) != std::string::npos;
  if (v.IsList()) {
    for (const auto& item : v.AsList()) {
      if (HoldsScalarWith(item, part)) return true;
    }
  }
  if (v.IsMap()) {
    for (const auto& [key, value] : v.AsMap()) {
      if (HoldsScalarWith(key, part) || HoldsScalarWith(value, part)) return true;
    }
  }
  return false;
}

}  // namespace zptest
