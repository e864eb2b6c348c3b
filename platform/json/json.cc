/*
 * Parses JSON with a nesting bound that a parser callback enforces by throwing when an object or
 * array opens at depth kMaxDepth. Library errors are rewritten into short messages: one for empty
 * input, one for a bad first character, or otherwise the library text without its bracketed
 * prefix.
 */
#include "platform/json/json.h"

#include <cctype>
#include <string>

#include "platform/format/format.h"

namespace jsonread {
namespace {

struct TooDeep {};

template <class Json>
zp::Result<Json> parse(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return zp::Error("unexpected end of JSON input");
  // The callback sees the depth of each object or array as it opens (0 for the outermost).
  auto bound = [](int depth, typename Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      // Throwing stops the parse at the first opening that is too deep, even in input that never
      // closes.
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), bound);
  } catch (const TooDeep&) {
    return format::Errorf("exceeded max depth of %d", kMaxDepth);
  } catch (const typename Json::exception& e) {  // syntax errors, and numbers out of range
    // A first character that cannot start any JSON value gets its own message; for example,
    // '<html>' gives invalid character '<'.
    const char c = text[first];
    if (!(c == '{' || c == '[' || c == '"' || c == '-' || std::isdigit(static_cast<unsigned char>(c)) || c == 't' ||
          c == 'f' || c == 'n')) {
      return format::Errorf("invalid character '%s' looking for beginning of value", std::string(1, c));
    }
    std::string what = e.what();
    // Cuts everything up to the first '] ', so the overflow case reads "number overflow parsing
    // '1e400'".
    if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    return zp::Error(what);
  }
}

}  // namespace

zp::Result<nlohmann::json> Parse(std::string_view text) { return parse<nlohmann::json>(text); }

zp::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text) { return parse<nlohmann::ordered_json>(text); }

}  // namespace jsonread
