/*
 * Helpers that read members of parsed JSON and turn JSON into YAML values. A member lookup tries
 * the exact name first, then falls back to a case-insensitive match. Absent or null members yield
 * empty or false rather than errors. A member of the wrong type gives the message built by
 * TypeMismatch.
 */
#include "pkg/zp/http_json.h"

#include <cctype>

#include "platform/format/format.h"

namespace zp::wire {
namespace {

// Compares byte by byte after std::tolower. The unsigned char cast keeps bytes above 127 from
// reaching tolower as negative values. Strings of different lengths never match.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Every numeric type, and any kind not listed, is named "number".
std::string kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

}  // namespace

const Json* Field(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  // Scans in the object's key order. Given keys "KIND" and "Kind", a lookup of "kind" finds
  // "KIND", which sorts first.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFold(it.key(), name)) return &it.value();
  }
  return nullptr;
}

Error TypeMismatch(const Json& value, std::string_view target) {
  return format::Errorf("json: cannot unmarshal %s into %s", kindName(value), target);
}

Result<std::optional<std::string>> Text(const Json& object, std::string_view name) {
  const Json* v = Field(object, name);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return TypeMismatch(*v, format::Sprintf("field %s of type string", name));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Bool(const Json& object, std::string_view name) {
  const Json* v = Field(object, name);
  // A missing or null member reads as false, not as an error.
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_boolean()) return TypeMismatch(*v, format::Sprintf("field %s of type bool", name));
  return v->get<bool>();
}

yaml::Value ToValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      yaml::Map m;
      for (auto it = value.begin(); it != value.end(); ++it) m.Set(it.key(), ToValue(it.value()));
      return m;
    }
    case Json::value_t::array: {
      yaml::Value::List l;
      for (const auto& item : value) l.push_back(ToValue(item));
      return l;
    }
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    // Every number becomes a double, so integers beyond 2^53 lose precision. Null and any other
    // kind give an empty Value.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.get<double>();
    default: return yaml::Value();
  }
}

}  // namespace zp::wire
