/*
 * Tests the mapping key order of sorter.h and the merge sort beneath it. Sorted runs keyList::Sort
 * on pointers to the given values and copies the result out. Examples fixes the order of mixed
 * scalar kinds and of texts under the natural order. Further tests check that KeyLess never
 * answers true both ways, that texts forming cycles still sort repeatably without losing keys,
 * that TextLess agrees with TextLessExact on random digit runs, and that MergeSort keeps every
 * element under a random comparison. The random tests use fixed seeds, so a failure repeats on
 * every run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "yaml/sorter.h"

namespace {

using yaml::keyList;
using yaml::Value;

// keyList holds pointers into the by-value parameter keys, which lives until the copies into out
// are made.
std::vector<Value> Sorted(std::vector<Value> keys) {
  keyList kl;
  for (const auto& k : keys) kl.keys.push_back(&k);
  kl.Sort();
  std::vector<Value> out;
  for (const auto* k : kl.keys) out.push_back(*k);
  return out;
}

// In "a letter against anything else decides at once", "a12" comes before "a1x" because x is a
// letter against the digit 2, even though 1 is less than 12. The two large integers differ by one
// and are equal as doubles, yet they are still ordered by their integer values.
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
      {"a letter against anything else decides at once", {"v1beta", "b", "a1x", "v10", "B", "a12"},
       {"B", "a12", "a1x", "b", "v10", "v1beta"}},
      {"runs by value", {"a10", "a2"}, {"a2", "a10"}},
      {"a zero after a digit other than zero: both runs count from 1", {"x101", "x15"}, {"x15", "x101"}},
      {"a zero after zeros only: both runs count from 0", {"x05", "x001"}, {"x001", "x05"}},
      {"unicode letters and digits", {"\xC3\xA9", "e", "\xD9\xA2", "1"}, {"1", "\xD9\xA2", "e", "\xC3\xA9"}},
      {"digits of other scripts count from the code point of 0", {"x\xD9\xA1", "x1"}, {"x1", "x\xD9\xA1"}},
      {"leading zeros of other scripts", {"x0\xD9\xA1", "x01", "x1"}, {"x1", "x01", "x0\xD9\xA1"}},
      {"runs of zeros only", {"x\xD9\xA0\xD9\xA0", "x0", "x00"}, {"x0", "x00", "x\xD9\xA0\xD9\xA0"}},
      {"equal runs: the rest decides", {"x10z", "x10y"}, {"x10y", "x10z"}},
      {"digit values across scripts", {"x\xD9\xA2", "x10"}, {"x10", "x\xD9\xA2"}},
      {"run value before what follows", {"a007b", "a7c", "a07a"}, {"a7c", "a07a", "a007b"}},
  };
  // NaN never equals itself, so two NaNs at the same position count as a match.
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

// The lists are told apart neither from each other nor from the empty list, so they keep their
// input order after the text "a": in[0], in[1], in[3].
TEST(KeyOrder, StableForKeysItCannotTellApart) {
  const std::vector<Value> in = {Value(Value::List{Value(2)}), Value(Value::List{Value(1)}), "a",
                                 Value(Value::List{})};
  auto got = Sorted(in);
  EXPECT_EQ(got[0], Value("a"));
  EXPECT_EQ(got[1], in[0]);
  EXPECT_EQ(got[2], in[1]);
  EXPECT_EQ(got[3], in[3]);
}

// Distinct keys are always told apart one way round, never both.
TEST(KeyOrder, Asymmetric) {
  // The 120 random texts of up to four characters may repeat, so only distinct texts are required
  // to be ordered one way round. The fixed non-text values, among them NaN, -0.0 and an empty
  // list, are checked only for asymmetry and irreflexivity.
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
  for (const Value& a : keys) {
    ASSERT_FALSE(keyList::KeyLess(a, a));
    for (const Value& b : keys) {
      const bool ab = keyList::KeyLess(a, b);
      const bool ba = keyList::KeyLess(b, a);
      ASSERT_FALSE(ab && ba);
      if (a.IsString() && b.IsString() && a != b) {
        ASSERT_TRUE(ab || ba) << a.AsString() << " " << b.AsString();
      }
    }
  }
}

// Texts can form cycles ("a1x" < "a2" < "a12" < "a1x"): any order of them will do, but the sort
// stays within its keys, keeps every key and gives the same order for the same input.
TEST(KeyOrder, CyclesSortWithinBoundsAndRepeatably) {
  // The cycle is asserted first, because the rounds below draw from the same characters and are
  // meant to contain such cycles.
  ASSERT_TRUE(keyList::KeyLess(Value("a1x"), Value("a2")));
  ASSERT_TRUE(keyList::KeyLess(Value("a2"), Value("a12")));
  ASSERT_TRUE(keyList::KeyLess(Value("a12"), Value("a1x")));

  std::mt19937 rng(11);
  const std::string alphabet[] = {"0", "1", "2", "x", "a", "-"};
  // Each round sorts 1 to 70 keys, each "a" followed by up to three characters. Sorting the same
  // input twice must give the same order.
  for (int round = 0; round < 3000; ++round) {
    std::vector<Value> keys;
    const std::size_t n = 1 + rng() % 70;
    for (std::size_t i = 0; i < n; ++i) {
      std::string s = "a";
      const int len = static_cast<int>(rng() % 4);
      for (int k = 0; k < len; ++k) s += alphabet[rng() % std::size(alphabet)];
      keys.emplace_back(s);
    }
    const auto first = Sorted(keys);
    ASSERT_EQ(Sorted(keys), first);
    // std::sort on the raw strings is a strict weak order, so comparing both sorted lists checks
    // that the key sort kept exactly the input's keys, duplicates included.
    auto text = [](const std::vector<Value>& v) {
      std::vector<std::string> out;
      for (const auto& k : v) out.push_back(k.AsString());
      std::sort(out.begin(), out.end());
      return out;
    };
    ASSERT_EQ(text(first), text(keys));
  }
}

// The quick order of ASCII digit runs answers as the numbers of the runs do, built exactly: runs
// of up to 40 digits with leading zeros, counted from 0 and from 1 (a "0" against a shared digit
// other than "0" just before), equal values of different lengths, and runs that go on with a
// digit of another script.
TEST(KeyOrder, DigitRunsWithoutTheirNumbersAnswerAsTheNumbers) {
  // The runs have up to 40 digits, counting any leading zeros. The tails include letters, digits
  // and non-ASCII characters, so a run may go on past the shared prefix.
  std::mt19937 rng(5);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string prefixChars[] = {"x", "-", "0", "0", "1", "5", "9"};
  const std::string tails[] = {"", "", "a", "Z", "-", "0", "7", "Ã©", "Ù£"};
  auto run = [&](std::size_t zeros, const std::string& digits) { return std::string(zeros, '0') + digits; };
  auto digits = [&](std::size_t n) {
    std::string d;
    for (std::size_t k = 0; k < n; ++k) d += static_cast<char>('0' + pick(10));
    return d;
  };
  int fromOne = 0, fromZero = 0, sameValueOtherLength = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string prefix;
    for (std::size_t k = pick(4); k > 0; --k) prefix += prefixChars[pick(std::size(prefixChars))];
    const std::string da = digits(pick(41));
    std::string db;
    // db is either an independent run, the same digits, the same length with one digit redrawn, or
    // a prefix of da.
    switch (pick(4)) {
      case 0: db = digits(pick(41)); break;
      case 1: db = da; break;  // the same value, maybe with other zeros in front
      case 2:                   // the same length, one digit changed
        db = da;
        if (!db.empty()) db[pick(db.size())] = static_cast<char>('0' + pick(10));
        break;
      default: db = da.substr(0, pick(da.size() + 1)); break;
    }
    // About one run in three gets up to five leading zeros, which makes runs of equal value but
    // different length.
    const std::size_t za = pick(3) == 0 ? pick(6) : 0;
    const std::size_t zb = pick(3) == 0 ? pick(6) : 0;
    const std::string ra = run(za, da).substr(0, 40);
    const std::string rb = run(zb, db).substr(0, 40);
    const std::string a = prefix + ra + tails[pick(std::size(tails))];
    const std::string b = prefix + rb + tails[pick(std::size(tails))];

    // Both argument orders are compared, so an asymmetric mistake in either function shows.
    ASSERT_EQ(yaml::TextLess(a, b), yaml::TextLessExact(a, b)) << a << " " << b;
    ASSERT_EQ(yaml::TextLess(b, a), yaml::TextLessExact(b, a)) << b << " " << a;

    // Which start the first difference takes, when it is between two ASCII digits or a digit
    // and what ends the other run.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Only rounds whose first difference involves an ASCII digit count toward the coverage tallies
    // below.
    if (i == a.size() || i == b.size() || (!std::isdigit(static_cast<unsigned char>(a[i])) &&
                                           !std::isdigit(static_cast<unsigned char>(b[i])))) {
      continue;
    }
    // A '0' facing another digit after shared digits that are not all zeros is the "counted from
    // 1" case. For example, x101 against x15 differ at '0' against '5' after the shared '1'.
    bool nonZeroBefore = false;
    for (std::size_t k = i; k > 0 && std::isdigit(static_cast<unsigned char>(a[k - 1])); --k) {
      nonZeroBefore = nonZeroBefore || a[k - 1] != '0';
    }
    if (nonZeroBefore && (a[i] == '0' || b[i] == '0')) {
      ++fromOne;
    } else {
      ++fromZero;
    }
    // Stripping leading zeros gives each run's value text. A run of zeros only leaves an empty
    // string, because npos is clamped to the size.
    const std::string va = ra.substr(std::min(ra.find_first_not_of('0'), ra.size()));
    const std::string vb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size()));
    if (va == vb && ra.size() != rb.size()) ++sameValueOtherLength;
  }
  // Each case must occur over 1000 times in the 50000 rounds, so the agreement check above really
  // covers all three kinds.
  EXPECT_GT(fromOne, 1000);
  EXPECT_GT(fromZero, 1000);
  EXPECT_GT(sameValueOtherLength, 1000);
}

// Whatever the comparison answers, even at random, the sort ends with every element in place.
TEST(KeyOrder, MergeSortNeedsNothingOfTheComparison) {
  std::mt19937 rng(3);
  // The sizes cover empty and single inputs, one below, at and above kInsertionRun, and sizes that
  // leave a short last run or several merge passes.
  for (std::size_t n : {0, 1, 15, 16, 17, 33, 100, 257}) {
    std::vector<int> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
    // The comparison answers at random on every call, not even consistently, so the sort can only
    // be checked for keeping a permutation of 0 to n-1.
    yaml::MergeSort(v.data(), n, [&](int, int) { return rng() % 2 == 0; });
    std::sort(v.begin(), v.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<int>(i)) << n;
  }
}

}  // namespace
