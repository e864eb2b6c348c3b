// Test data written as JSON for the template tests: integers stay integers, key order is kept.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "yaml/value.h"

namespace tmpl::testdata {

// Integer and unsigned JSON numbers both become int64, and floats stay double. Objects keep their
// key order because ordered_json keeps it and Set is called in that order. null and any other type
// become a default yaml::Value.
inline yaml::Value FromJson(const nlohmann::ordered_json& j) {
  using T = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case T::boolean: return yaml::Value(j.get<bool>());
    case T::number_integer:
    case T::number_unsigned: return yaml::Value(j.get<std::int64_t>());
    case T::number_float: return yaml::Value(j.get<double>());
    case T::string: return yaml::Value(j.get<std::string>());
    case T::array: {
      yaml::Value::List l;
      for (const auto& e : j) l.push_back(FromJson(e));
      return yaml::Value(std::move(l));
    }
    case T::object: {
      yaml::Map m;
      for (const auto& [k, e] : j.items()) m.Set(k, FromJson(e));
      return yaml::Value(std::move(m));
    }
    default: return yaml::Value();
  }
}

// A malformed JSON text makes parse throw, which fails the calling test.
inline yaml::Value Data(std::string_view json) { return FromJson(nlohmann::ordered_json::parse(json)); }

}  // namespace tmpl::testdata
