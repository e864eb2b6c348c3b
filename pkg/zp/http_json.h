// Reading the JSON answers of the servers: keys match field names whatever their letter case,
// unknown keys are ignored and a missing or null key leaves the field empty.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "platform/json/json.h"
#include "yaml/value.h"

namespace zp::wire {

using Json = nlohmann::json;

// The whole body as JSON, nesting bounded (platform/json).
using jsonread::Parse;

// The member named `name`: an exact match first, else the first whose name differs only in case.
const Json* Field(const Json& object, std::string_view name);

// A text member; absent or null gives nothing, another type an error.
Result<std::optional<std::string>> Text(const Json& object, std::string_view name);
Result<bool> Bool(const Json& object, std::string_view name);

// "json: cannot unmarshal <kind> into <target>".
Error TypeMismatch(const Json& value, std::string_view target);

// Objects become text-keyed maps, arrays lists, numbers floating-point numbers.
yaml::Value ToValue(const Json& value);

}  // namespace zp::wire
