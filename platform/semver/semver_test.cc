/*
 * Tests the semver parsers, version ordering and constraint checks with table-driven gtest cases.
 * The helper V parses leniently and, on refusal, records a failure but still returns a default
 * version, so later expectations keep running instead of crashing on an empty result. The ordering
 * test compares every pair of a sorted list in both directions. The parse tests check both the
 * normalized String() and the untouched Original(). The refusal tests pin the exact error texts:
 * "Invalid Semantic Version" for versions, and "improper constraint: " followed by the input for
 * constraints.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

namespace {

using semver::Constraints;
using semver::Version;

// A refused input gives 0.0.0 after the failed expectation, so the comparison that uses it fails
// visibly instead of reading an error result.
Version V(std::string_view s) {
  auto v = Version::Parse(s);
  EXPECT_TRUE(v.ok()) << s;
  return v.ok() ? *v : Version();
}

TEST(Semver, Ordering) {
  // Each version is below every one after it.
  const char* ordered[] = {
      "0.0.1",         "0.1.0",        "1.0.0-0",      "1.0.0-2",     "1.0.0-10",
      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",        "1.0.1",       "1.2.0",
      "1.10.0",        "2.0.0",        "18446744073709551615.0.0",
  };
  // The table is strictly ascending, so the expected sign follows from positions alone. "1.0.0-2"
  // (index 3) against "1.0.0-10" (index 4) must give -1, which shows numeric identifiers compare
  // as numbers, not text. "1.0.0-10" before "1.0.0-alpha" shows numeric identifiers rank below
  // alphanumeric ones. The last entry puts the largest uint64 value in the major field.
  const std::size_t n = std::size(ordered);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(V(ordered[i]).Compare(V(ordered[j])), want) << ordered[i] << " vs " << ordered[j];
    }
  }
  // Build metadata plays no part; a leading "v" neither.
  EXPECT_EQ(V("1.2.3+build.5").Compare(V("v1.2.3+other")), 0);
  // With equal leading identifiers, the pre-release with fewer identifiers orders first.
  EXPECT_TRUE(V("1.0.0-alpha") < V("1.0.0-alpha.1"));
  // Long numeric pre-release parts compare as numbers, without overflow.
  EXPECT_TRUE(V("1.0.0-99999999999999999999999") > V("1.0.0-9"));
}

// Each case pairs an input with its normalized text. Missing numbers become 0 and a leading "v" is
// dropped from String(), while Original() keeps the input byte for byte. "01.02.03" is accepted
// here although the strict parser refuses leading zeros.
TEST(Semver, LenientParse) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2", "1.2.0"},
      {"24", "24.0.0"},
      {"24.2.0-121.15", "24.2.0-121.15"},
      {"1.0-rc.1+build-7", "1.0.0-rc.1+build-7"},
      {"01.02.03", "1.2.3"},
      {"1.2.3-x-y--z", "1.2.3-x-y--z"},
  };
  for (const auto& c : cases) {
    auto v = Version::Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->String(), c.text) << c.in;
    EXPECT_EQ(v->Original(), c.in);
  }
  EXPECT_EQ(V("1.2.3-beta.4+b5").Prerelease(), "beta.4");
  EXPECT_EQ(V("1.2.3-beta.4+b5").Metadata(), "b5");
}

TEST(Semver, InvalidVersionsRefused) {
  // Blanks at either end, a fourth number, empty identifiers, non-ASCII bytes and a major number
  // beyond the uint64 range are all refused rather than trimmed, truncated or wrapped.
  const char* bad[] = {"",        "v",         "1.2.3.4",  "1..2",     "1.2.",       ".1",
                       "a.b.c",   "1.2.3-",    "1.2.3+",   "1.2.3-a..b", "1.2.3-a_b", " 1.2.3",
                       "1.2.3 ",  "1.2.3\"",  "x1.2.3",   "1.2.3-ä",  "99999999999999999999.0.0",
                       "-1.2.3",  "1.-2.3"};
  for (const char* s : bad) {
    auto v = Version::Parse(s);
    ASSERT_FALSE(v.ok()) << "accepted: " << s;
    EXPECT_EQ(v.error().message(), "Invalid Semantic Version");
  }
  // Strict: three numbers, no "v", no leading zeros.
  const char* badStrict[] = {"1.2", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-01", "1"};
  // Each of these is accepted by the lenient parser, so these cases isolate what the strict one
  // adds.
  for (const char* s : badStrict) {
    auto v = Version::ParseStrict(s);
    ASSERT_FALSE(v.ok()) << "accepted: " << s;
    EXPECT_EQ(v.error().message(), "Invalid Semantic Version");
  }
  // Leading zeros are refused only in purely numeric pre-release identifiers such as "01". The
  // alphanumeric "0a" and the build metadata "001" pass.
  const char* goodStrict[] = {"0.0.0", "1.2.3-0.a1.0a+001", "10.20.30-rc.1"};
  for (const char* s : goodStrict) EXPECT_TRUE(Version::ParseStrict(s).ok()) << s;
}

// A partial version stands for its whole range, so ">1.2" must lie above every 1.2.x: 1.2.9 fails
// and 1.3.0 passes. Carets keep the leftmost nonzero part fixed: "^0.0.3" admits only 0.0.3, while
// "^0.0" stops below 0.1.0.
TEST(Semver, Constraints) {
  struct Case {
    const char* constraint;
    const char* version;
    bool want;
  } cases[] = {
      {">=1.2.3", "1.2.3", true},
      {">=1.2.3", "1.2.2", false},
      {"> 1.2.3", "1.2.3", false},
      {">1.2", "1.2.9", false},  // above every 1.2.x
      {">1.2", "1.3.0", true},
      {"<2", "1.99.99", true},
      {"<2", "2.0.0", false},
      {"<=1.2", "1.2.99", true},
      {"<=1.2", "1.3.0", false},
      {"=1.2.3", "1.2.3+meta", true},
      {"1.2.3", "1.2.4", false},
      {"!=1.2.3", "1.2.4", true},
      {"!=1.2.3", "1.2.3", false},
      {"1.2.x", "1.2.7", true},
      {"1.2.x", "1.3.0", false},
      {"1.*", "1.9.0", true},
      {"*", "0.0.1", true},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1.2.3", "1.2.2", false},
      {"~1", "1.9.0", true},
      {"~>1.2", "1.2.5", true},
      {"^1.2.3", "1.9.9", true},
      {"^1.2.3", "2.0.0", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},
      {">= 1.2, < 2.0", "1.5.0", true},
      {">= 1.2, < 2.0", "2.0.0", false},
      {">=1.2 <2.0", "1.9.9", true},
      {"<1.0 || >=3.0", "0.9.0", true},
      {"<1.0 || >=3.0", "2.0.0", false},
      {"<1.0 || >=3.0", "3.1.0", true},
      {"1.2 - 1.4.5", "1.4.5", true},
      {"1.2 - 1.4.5", "1.4.6", false},
      {"1.2 - 1.4", "1.4.9", true},
      {"1.2 - 1.4", "1.1.9", false},
      // Pre-releases only match comparisons that ask for one.
      {">=1.0", "2.0.0-beta", false},
      {">=1.0.0-alpha", "1.0.0-beta", true},
      {">=1.0.0-beta", "1.0.0-alpha", false},
      {"<1.0.0-rc.1", "1.0.0-beta", true},
      {"*", "1.0.0-beta", false},
      {"v1.2.3", "1.2.3", true},
  };
  for (const auto& c : cases) {
    auto cs = Constraints::Parse(c.constraint);
    ASSERT_TRUE(cs.ok()) << c.constraint << ": " << cs.error().message();
    EXPECT_EQ(cs->Check(V(c.version)), c.want) << c.constraint << " with " << c.version;
  }
}

TEST(Semver, ImproperConstraints) {
  // Each refused text must be quoted verbatim after the prefix. This includes the empty string, a
  // dangling "||" and a hyphen range with no upper end.
  const char* bad[] = {"", "||", ">=", "1.2.3.4", "==1.2", ">=x.1", "1.x-beta", "abc", ">= 1.0 ||", "1.2 -"};
  for (const char* s : bad) {
    auto cs = Constraints::Parse(s);
    ASSERT_FALSE(cs.ok()) << "accepted: " << s;
    EXPECT_EQ(cs.error().message(), std::string("improper constraint: ") + s);
  }
}

}  // namespace
