// Reading JSON from outside input (server answers, kubectl and helm output, Git-host answers,
// image indexes, template data): the one parser every caller goes through, so nesting is bounded
// and every recursive walk over a parsed value stays shallow.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "platform/errors/result.h"

namespace jsonread {

// Deeper input is refused: far above any real answer, far below what a walk of the stack holds.
inline constexpr int kMaxDepth = 1000;

// The whole text as JSON. Errors read like the usual JSON reader's: "unexpected end of JSON
// input" for an empty text, "invalid character 'x' looking for beginning of value", and
// "exceeded max depth of 1000" for nesting past kMaxDepth.
zp::Result<nlohmann::json> Parse(std::string_view text);
// The same, keeping the members of objects in their order.
zp::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text);

}  // namespace jsonread
