#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "yaml/sorter.h"

namespace {

using yaml::keyList;
using yaml::Value;

std::vector<Value> Sorted(std::vector<Value> keys) {
  keyList kl;
  for (const auto& k : keys) kl.keys.push_back(&k);
  kl.Sort();
  std::vector<Value> out;
  for (const auto* k : kl.keys) out.push_back(*k);
  return out;
}

TEST(KeyOrder, Examples) {
  struct Case {
    const char* name;
    std::vector<Value> in;
    std::vector<Value> want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"natural text order", {"b", "a10", "a2", "A"}, {"A", "a2", "a10", "b"}},
      {"booleans and numbers before texts", {2, "x", 1, true}, {true, 1, 2, "x"}},
      {"numbers by value across kinds", {2.5, Value::Unsigned(3), -1, false, 1.0, 1},
       {-1, false, 1, 1.0, 2.5, Value::Unsigned(3)}},
      {"null after numbers, tags after texts",
       {yaml::CustomTag{"!v", "a"}, "z", Value(), 7}, {7, Value(), "z", yaml::CustomTag{"!v", "a"}}},
      {"digits and other characters before letters", {"a", "1", "-", "B"}, {"-", "1", "B", "a"}},
      {"leading zeros: shorter run first", {"a01", "a1", "a001"}, {"a1", "a01", "a001"}},
      {"runs longer than any integer", {"v100000000000000000000000", "v99999999999999999999999"},
       {"v99999999999999999999999", "v100000000000000000000000"}},
      {"large integers that meet as floats", {Value(int64_t{9007199254740993}), Value(int64_t{9007199254740992})},
       {Value(int64_t{9007199254740992}), Value(int64_t{9007199254740993})}},
      {"not-a-number after every other number", {nan, 1.0, -std::numeric_limits<double>::infinity(), "t"},
       {-std::numeric_limits<double>::infinity(), 1.0, nan, "t"}},
      {"prefix first", {"ab", "a"}, {"a", "ab"}},
      {"whole digit runs decide", {"12", "1x", "2"}, {"1x", "2", "12"}},
      {"unicode letters and digits", {"\xC3\xA9", "e", "\xD9\xA2", "1"}, {"1", "\xD9\xA2", "e", "\xC3\xA9"}},
      {"equal values: code points decide", {"x\xD9\xA1", "x1"}, {"x1", "x\xD9\xA1"}},
      {"leading zeros of other scripts", {"x0\xD9\xA1", "x01", "x1"}, {"x1", "x01", "x0\xD9\xA1"}},
      {"runs of zeros only", {"x\xD9\xA0\xD9\xA0", "x0", "x00"}, {"x0", "x00", "x\xD9\xA0\xD9\xA0"}},
      {"equal runs: the rest decides", {"x10z", "x10y"}, {"x10y", "x10z"}},
      {"digit values across scripts", {"x\xD9\xA2", "x10"}, {"x\xD9\xA2", "x10"}},
      {"run value before what follows", {"a007b", "a7c", "a07a"}, {"a7c", "a07a", "a007b"}},
  };
  for (const auto& c : cases) {
    auto got = Sorted(c.in);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bool both_nan = got[i].IsFloat() && c.want[i].IsFloat() && std::isnan(got[i].AsFloat()) &&
                            std::isnan(c.want[i].AsFloat());
      EXPECT_TRUE(both_nan || got[i] == c.want[i]) << c.name << " at " << i;
    }
  }
}

TEST(KeyOrder, StableForKeysItCannotTellApart) {
  const std::vector<Value> in = {Value(Value::List{Value(2)}), Value(Value::List{Value(1)}), "a",
                                 Value(Value::List{})};
  auto got = Sorted(in);
  EXPECT_EQ(got[0], Value("a"));
  EXPECT_EQ(got[1], in[0]);
  EXPECT_EQ(got[2], in[1]);
  EXPECT_EQ(got[3], in[3]);
}

// The comparator must be a strict weak ordering, or sorting is undefined.
TEST(KeyOrder, StrictWeakOrderingProperty) {
  std::mt19937 rng(7);
  const std::string alphabet[] = {"0", "1", "2", "9", "a", "b", "A", "x", "!", " ", "-", "\xC3\xA9", "\xD9\xA1"};
  std::vector<Value> keys;
  for (int i = 0; i < 120; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 5);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % std::size(alphabet)];
    keys.emplace_back(s);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Value v : {Value(true), Value(false), Value(0), Value(1), Value(1.0), Value(-0.0), Value(nan), Value(),
                  Value::Unsigned(1), Value(yaml::CustomTag{"!a", "b"}), Value(Value::List{})}) {
    keys.push_back(v);
  }
  const std::size_t n = keys.size();
  std::vector<std::vector<bool>> lt(n, std::vector<bool>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) lt[i][j] = keyList::KeyLess(keys[i], keys[j]);
  auto eq = [&](std::size_t i, std::size_t j) { return !lt[i][j] && !lt[j][i]; };
  for (std::size_t a = 0; a < n; ++a) {
    ASSERT_FALSE(lt[a][a]);
    for (std::size_t b = 0; b < n; ++b) {
      if (lt[a][b]) {
        ASSERT_FALSE(lt[b][a]);
      }
      for (std::size_t c = 0; c < n; ++c) {
        if (lt[a][b] && lt[b][c]) {
          ASSERT_TRUE(lt[a][c]) << a << " " << b << " " << c;
        }
        if (eq(a, b) && eq(b, c)) {
          ASSERT_TRUE(eq(a, c));
        }
      }
    }
  }
}

}  // namespace
