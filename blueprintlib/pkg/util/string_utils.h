// Text case conversions.
#pragma once

#include <string>
#include <string_view>

namespace util {

// "FirstName" -> "first-name", "JSONParser" -> "json-parser", "GO_PATH" -> "go-path",
// "json2yaml" -> "json-2yaml", "Bld4Floor3rd" -> "bld4-floor-3rd".
std::string ToKebabCase(std::string_view s);

}  // namespace util
