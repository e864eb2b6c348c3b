/*
 * Tests the digests and the canonical text: filtering cases over one map, the exact text for each
 * kind of value, and errors for nested maps and for floats with no JSON form. Most expected
 * digests come from Md5HashFromMap itself on the map the filter should leave, so these cases check
 * the filtering rather than MD5.
 */
#include "blueprintlib/pkg/util/hash.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Md5HashTest, EmptyMapIsTheDigestOfBraces) {
  auto h = util::Md5HashFromMap({});
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, "99914b932bd37a50b983c5e7c90ae93b");
}

TEST(Md5HashTest, FilteredMaps) {
  // "C" and "c" differ only in case, which shows that key matching is exact.
  yaml::Map m{{"b", "2"}, {"a", 1}, {"C", true}, {"c", nullptr}};
  auto digest = [](const yaml::Map& x) { return *util::Md5HashFromMap(x); };
  const std::string whole = digest(m);
  // {"a":1,"b":"2"}
  const std::string ab = "0f35591f3115bc19322112b37a873847";

  struct Case {
    const char* name;
    std::vector<yaml::Value> keys;
    bool exclude;
    std::string want;
  } cases[] = {
      {"empty list, exclude on: whole map", {}, true, whole},
      {"empty list, exclude off: whole map", {}, false, whole},
      {"restricted to two keys", {"a", "b"}, false, ab},
      {"excluding the others", {"C", "c"}, true, ab},
      {"letter case matters", {"A", "b"}, false, digest({{"b", "2"}})},
      {"a key that is not a text matches nothing", {1, "a"}, false, digest({{"a", 1}})},
      {"nothing left", {"zz"}, false, digest({})},
  };
  // Each case reports its name through SCOPED_TRACE when it fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = util::Md5HashFromFilteredMap(m, c.keys, c.exclude);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(*h, c.want);
  }
  // The keys are given out of order and come out sorted.
  EXPECT_EQ(*util::CanonicalJSON(yaml::Map{{"b", "2"}, {"a", 1}}), "{\"a\":1,\"b\":\"2\"}");
  EXPECT_EQ(digest({{"b", "2"}, {"a", 1}}), ab);
}

TEST(CanonicalJsonTest, Texts) {
  struct Case {
    yaml::Value in;
    std::string want;
  } cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {-42, "-42"},
      {yaml::Value::Unsigned(18446744073709551615ull), "18446744073709551615"},
      {3.0, "3"},
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {-0.0, "-0"},
      {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
      {"q\"\\\n\t\x01", "\"q\\\"\\\\\\n\\t\\u0001\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"bad\xff!", "\"bad\\ufffd!\""},
      {"é€😀", "\"é€😀\""},
      {yaml::Value::List{1, "x", yaml::Value::List{}}, "[1,\"x\",[]]"},
      {yaml::Map{{"z", yaml::Value::List{2}}, {"b", 1}, {"Z", 0}}, "{\"Z\":0,\"b\":1,\"z\":[2]}"},
      {yaml::CustomTag{"!value", "x"}, "{\"Tag\":\"!value\",\"Value\":\"x\"}"},
  };
  // Every case must convert without error and match the exact text.
  for (const auto& c : cases) {
    auto j = util::CanonicalJSON(c.in);
    ASSERT_TRUE(j.ok()) << c.want;
    EXPECT_EQ(*j, c.want);
  }
}

TEST(CanonicalJsonTest, ValuesJsonCannotHoldAreErrors) {
  // Maps inside the digested map have untyped keys, even when all of them are texts.
  for (const yaml::Map& m : {yaml::Map{{"m", yaml::Map{{"a", 1}}}}, yaml::Map{{"m", yaml::Map{{1, "x"}}}},
                             yaml::Map{{"l", yaml::Value::List{yaml::Map{}}}}}) {
    auto h = util::Md5HashFromMap(m);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message(), "json: unsupported type: map[interface {}]interface {}");
    // An empty key list falls back to the whole map and so fails the same way.
    EXPECT_FALSE(util::Md5HashFromFilteredMap(m, {}, false).ok());
  }
  // Left out by the filter, the nested map does not matter.
  EXPECT_TRUE(util::Md5HashFromFilteredMap({{"a", 1}, {"m", yaml::Map{{"a", 1}}}}, {"m"}, true).ok());
  // NaN and infinity both make the digest fail.
  EXPECT_FALSE(util::Md5HashFromMap({{"f", std::nan("")}}).ok());
  EXPECT_FALSE(util::Md5HashFromMap({{"f", HUGE_VAL}}).ok());
}

}  // namespace
