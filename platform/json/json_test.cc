/*
 * Checks that both parse entry points accept nesting exactly at the depth limit and refuse one
 * level more with the same message. They must also report empty and non-JSON input in fixed
 * wording, and only the ordered variant keeps member order.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// n opening brackets followed by n closing ones give n levels of nested arrays; for example,
// Arrays(2) is '[[]]'.
std::string Arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

// n nested objects, each with the key a and 1 at the innermost; Objects(1) is '{"a":1}'.
std::string Objects(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "{\"a\":";
  s += "1";
  return s + std::string(n, '}');
}

// Depth counts every opening, whatever its kind, so the mixed case (one object wrapping 1000
// arrays, 1001 levels in all) is refused.
TEST(JsonRead, NestingIsBoundedForObjectsAndArrays) {
  const std::string tooDeep = "exceeded max depth of 1000";
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"arrays at the limit", Arrays(1000), ""},
      {"objects at the limit", Objects(1000), ""},
      {"arrays past it", Arrays(1001), tooDeep},
      {"objects past it", Objects(1001), tooDeep},
      {"mixed past it", "{\"x\":" + Arrays(1000) + "}", tooDeep},
      {"kubectl-sized nesting", Arrays(60000), tooDeep},
      {"unclosed nesting", std::string(200000, '['), tooDeep},
      // Brackets inside texts are no nesting.
      {"brackets in a text", "[\"" + std::string(5000, '[') + "\"]", ""},
      {"empty", " \n", "unexpected end of JSON input"},
      {"not JSON", "<html>", "invalid character '<' looking for beginning of value"},
      {"number out of range", "[1e400]", "number overflow parsing '1e400'"},
  };
  // Each case runs through both Parse and ParseOrdered, which must agree on success and on the
  // exact error text.
  for (const auto& c : cases) {
    auto j = jsonread::Parse(c.text);
    auto o = jsonread::ParseOrdered(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(j.ok()) << c.name << ": " << j.error().message();
      EXPECT_TRUE(o.ok()) << c.name;
    } else {
      ASSERT_FALSE(j.ok()) << c.name;
      EXPECT_EQ(j.error().message(), c.error) << c.name;
      ASSERT_FALSE(o.ok()) << c.name;
      EXPECT_EQ(o.error().message(), c.error) << c.name;
    }
  }
}

TEST(JsonRead, OrderedKeepsMemberOrder) {
  auto o = jsonread::ParseOrdered(R"({"b":1,"a":2})");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->begin().key(), "b");
  auto j = jsonread::Parse(R"({"b":1,"a":2})");
  ASSERT_TRUE(j.ok());
  // Parse still finds members by key, while ParseOrdered's first member is 'b', as written in the
  // text.
  EXPECT_EQ((*j)["a"], 2);
}

}  // namespace
