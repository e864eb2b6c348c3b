/*
 * Checks the scalar resolver from outside. A table maps each untagged or tagged text to its
 * resolved tag and value, and a second test holds ResolvePlain to whatever Resolve gives for the
 * texts it takes. Error messages for texts that cannot carry an explicit tag are compared as
 * strings through ResolveErr. The remaining tests cover timestamp parsing and its 64-bit
 * nanosecond range, ShortTag, the Base64 line layout and decoding, and the base-60 float pattern.
 */
#include "yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "yaml/yamlerror.h"

namespace {

using yaml::CustomTag;
using yaml::Resolve;
using yaml::Value;

// Short names for the full tag strings, so each table row fits on one line.
constexpr std::string_view kStr = yaml::kStrTag;
constexpr std::string_view kInt = yaml::kIntTag;
constexpr std::string_view kFloat = yaml::kFloatTag;
constexpr std::string_view kBool = yaml::kBoolTag;
constexpr std::string_view kNull = yaml::kNullTag;

// Returns the message of the YamlError that Resolve throws, or an empty string when Resolve
// returns normally; no other exception type is caught here.
std::string ResolveErr(std::string_view tag, std::string_view text) {
  try {
    Resolve(tag, text);
  } catch (const yaml::YamlError& e) {
    return e.err.message();
  }
  return "";
}

// Each row gives the input tag (empty for an untagged plain text), the text, the expected resolved
// tag and the expected value.
TEST(Resolve, Table) {
  struct Case {
    std::string_view tag, text, wantTag;
    Value want;
  } cases[] = {
      // Words, with every spelling and nothing else.
      {"", "yes", kBool, Value(true)},
      {"", "On", kBool, Value(true)},
      {"", "n", kBool, Value(false)},
      {"", "FALSE", kBool, Value(false)},
      {"", "YeS", kStr, Value("YeS")},
      {"", "oN", kStr, Value("oN")},
      {"", "~", kNull, Value()},
      {"", "Null", kNull, Value()},
      {"", "", kNull, Value()},
      {"", "nULL", kStr, Value("nULL")},
      {"", "<<", kStr, Value("<<")},  // the first byte gives no hint
      // Integers in every base.
      {"", "0o17", kInt, Value(15)},
      {"", "017", kInt, Value(15)},
      {"", "0x_1F", kInt, Value(31)},
      {"", "0b101", kInt, Value(5)},
      {"", "-0x10", kInt, Value(-16)},
      {"", "+12", kInt, Value(12)},
      {"", "1_000", kInt, Value(1000)},
      {"", "9223372036854775807", kInt, Value(std::int64_t{9223372036854775807})},
      {"", "9223372036854775808", kInt, Value::Unsigned(9223372036854775808ULL)},
      {"", "18446744073709551616", kFloat, Value(18446744073709551616.0)},
      {"", "-9223372036854775809", kFloat, Value(-9223372036854775809.0)},
      {"", "0x", kStr, Value("0x")},
      // Floats.
      {"", "09", kFloat, Value(9.0)},
      {"", "1_000.5", kFloat, Value(1000.5)},
      {"", "1.5e+3", kFloat, Value(1500.0)},
      {"", "1e5", kStr, Value("1e5")},
      {"", "1.5e3", kStr, Value("1.5e3")},
      {"", "1.", kStr, Value("1.")},
      {"", "+.5", kFloat, Value(0.5)},
      {"", "-.5", kFloat, Value(-0.5)},
      {"", ".5e3", kFloat, Value(500.0)},
      {"", ".5_5", kFloat, Value(0.55)},
      {"", "1e+400", kStr, Value("1e+400")},
      {"", "1e-400", kFloat, Value(0.0)},
      {"", ".inf", kFloat, Value(std::numeric_limits<double>::infinity())},
      {"", "-.Inf", kFloat, Value(-std::numeric_limits<double>::infinity())},
      {"", "-.nan", kStr, Value("-.nan")},
      {"", "+inf", kStr, Value("+inf")},
      {"", "Infinity", kStr, Value("Infinity")},
      // Timestamps stay as written in the value; invalid dates are texts.
      {"", "2001-12-14", yaml::kTimestampTag, Value("2001-12-14")},
      {"", "2001-02-30", kStr, Value("2001-02-30")},
      {yaml::kTimestampTag, "2001-12-14", yaml::kTimestampTag, Value("2001-12-14")},
      {kInt, "2001-12-14", kStr, Value()},  // fails, see the error table
      // Explicit tags.
      {kStr, "123", kStr, Value("123")},
      {kBool, "yes", kBool, Value(true)},
      {kNull, "~", kNull, Value()},
      {kNull, "", kNull, Value()},
      {kInt, "0x1F", kInt, Value(31)},
      {kFloat, "7", kFloat, Value(7.0)},
      {kFloat, "1", kFloat, Value(1.0)},
      // Tags that are not interpreted.
      {"!", "", "!", Value("")},
      {"!foo", "", kStr, Value(CustomTag{"!foo", ""})},
      {"!value", "db.password", kStr, Value(CustomTag{"!value", "db.password"})},
      {"tag:zz,2000:x", "12", kStr, Value(CustomTag{"tag:zz,2000:x", "12"})},
      {"tag:yaml.org,2002:set", "x", "tag:yaml.org,2002:set", Value("x")},
  };
  // The row with an int tag on a date text throws, so it is skipped here and its message is
  // checked in TagMismatch instead.
  for (const auto& c : cases) {
    if (c.tag == kInt && c.text == "2001-12-14") continue;
    SCOPED_TRACE(std::string(c.tag) + " " + std::string(c.text));
    yaml::Resolved r;
    // ASSERT_NO_THROW returns from the test, so an unexpected throw stops the loop at that case.
    ASSERT_NO_THROW(r = Resolve(c.tag, c.text));
    EXPECT_EQ(r.tag, c.wantTag);
    EXPECT_EQ(r.value, c.want);
  }
  // NaN compares unequal to itself.
  auto nan = Resolve("", ".NaN");
  // NaN cannot sit in the table because EXPECT_EQ on two NaN values always fails, so it is checked
  // with isnan instead.
  EXPECT_EQ(nan.tag, kFloat);
  EXPECT_TRUE(std::isnan(nan.value.AsFloat()));
}

// The shortcut for untagged plain texts gives what Resolve gives, as the untyped decode stores it
// (null for null, the text for a timestamp), or leaves the text to Resolve.
TEST(Resolve, PlainShortcutAgreesWithResolve) {
  const std::string_view texts[] = {
      "", "~", "y", "Yes", "yES", "true", "TRUE", "on", "off", "Off", "null", "Null", "nULL", "no", "nope",
      "frontend", "naïve", "o", "0", "7", "-0", "+0", "-7", "+12", "123456789012345678", "1234567890123456789",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "012", "08", "0x1F", "0o17", "0b101",
      "1_000", "-", "+", "-x", "+.inf", "-.inf", ".inf", ".nan", ".5", "-.5", "2.5", "+2.5", "1.", "1.5.6",
      "1.5e+3", "1.5e3", "1e+3", "1.2e-5", "1_0.5", "1e400", "1.0e+400", "2001-12-14", "2001-12-14 21:59:43.10 -5",
      "12:30", "190:20:30.15", "<<", "alpha value 12", "東京", "5 apples", "3.14 pies",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    yaml::Resolved r = Resolve("", text);
    // Builds the expected value the way the untyped decode stores it: a null result becomes a
    // default Value, and a result with r.time set becomes the text itself. For example,
    // "2001-12-14" is expected as the string, not as an instant.
    Value want = r.value.IsNull() ? Value() : r.time ? Value(text) : r.value;
    std::string taken(text);
    // got starts as "unset", so a shortcut that returned true without writing its output would
    // fail the comparison.
    Value got = Value("unset");
    // Texts the shortcut declines are left to Resolve and are not checked. Only the ones it
    // accepts must agree.
    if (!yaml::ResolvePlain(taken, &got)) continue;
    EXPECT_EQ(got.kind(), want.kind());
    // NaN is checked with isnan because it never compares equal, even to itself.
    if (want.IsFloat() && std::isnan(want.AsFloat())) {
      EXPECT_TRUE(std::isnan(got.AsFloat()));
    } else {
      EXPECT_EQ(got, want);
    }
  }
  // The common texts take the shortcut.
  for (std::string_view text : {"", "true", "naïve", "frontend", "12", "-7", "2.5", "plain words"}) {
    std::string taken(text);
    Value got;
    EXPECT_TRUE(yaml::ResolvePlain(taken, &got)) << text;
  }
}

TEST(Resolve, TagMismatch) {
  struct Case {
    std::string_view tag, text, want;
  } cases[] = {
      {kInt, "1.5", "yaml: cannot decode !!float `1.5` as a !!int"},
      {kInt, "abc", "yaml: cannot decode !!str `abc` as a !!int"},
      {kBool, "1", "yaml: cannot decode !!int `1` as a !!bool"},
      {kNull, "x", "yaml: cannot decode !!str `x` as a !!null"},
      {kFloat, "18446744073709551615", "yaml: cannot decode !!int `18446744073709551615` as a !!float"},
      {kInt, "2001-12-14", "yaml: cannot decode !!str `2001-12-14` as a !!int"},
  };
  // Each message names the short tag the text would resolve to when untagged, the text in
  // backquotes and the requested short tag. For "1.5" under int, that is !!float, `1.5` and !!int.
  for (const auto& c : cases) EXPECT_EQ(ResolveErr(c.tag, c.text), c.want) << c.text;
  // A custom tag never fails.
  EXPECT_EQ(ResolveErr("!x", "anything: at all"), "");
}

// The expected instant is wantSeconds * 1e9 + wantNanos. For "2001-12-14t21:59:43.10-05:00":
// midnight is 1008288000, 21:59:43 adds 79183 giving 1008367183, and the -05:00 zone adds 18000
// giving 1008385183. The ".10" fraction is 100000000 ns, and ten fraction digits are cut to nine.
TEST(Resolve, Timestamps) {
  struct Case {
    std::string_view text;
    std::int64_t wantSeconds;
    std::int64_t wantNanos;
  } cases[] = {
      {"2001-12-14", 1008288000, 0},
      {"2001-12-14t21:59:43.10-05:00", 1008385183, 100000000},
      {"2001-12-14T21:59:43Z", 1008367183, 0},
      {"2001-12-14 21:59:43.1234567891", 1008367183, 123456789},
      {"2001-1-2 3:4:5", 978404645, 0},
      {"2000-02-29", 951782400, 0},
  };
  for (const auto& c : cases) {
    auto ts = yaml::ParseTimestamp(c.text);
    ASSERT_TRUE(ts.has_value()) << c.text;
    EXPECT_EQ(ts->unixNanos, c.wantSeconds * 1000000000 + c.wantNanos) << c.text;
  }
  // Each of these must be rejected: a trailing space, month 13, Feb 29 of 1999, hour 25, a
  // two-digit year, two spaces before the time, and a 'T' time with no zone.
  for (std::string_view bad : {"2001-12-14 ", "2001-13-01", "1999-02-29", "2001-12-14T25:00:00Z", "01-12-14",
                               "2001-12-14  21:59:43", "2001-12-14T21:59:43"})
    EXPECT_FALSE(yaml::ParseTimestamp(bad).has_value()) << bad;
}

// Years past what 64-bit nanoseconds hold keep the timestamp look but have no instant: an untyped
// read gives the text, as for any date, and a time target gets an error instead of a wrapped value.
TEST(Resolve, TimestampsOutsideNanosecondRange) {
  // 64-bit nanoseconds reach from 1677-09-21T00:12:43Z to 2262-04-11T23:47:16Z, so midnight of
  // 1677-09-21 falls just outside the range. Resolve still tags these texts as timestamps but
  // leaves r.time empty.
  for (std::string_view text : {"3002-1-4", "1111-6-6", "9999-12-31T23:59:59.999999999Z", "1677-09-21"}) {
    EXPECT_FALSE(yaml::ParseTimestamp(text).has_value()) << text;
    yaml::Resolved r = yaml::Resolve("", text);
    EXPECT_EQ(r.tag, yaml::kTimestampTag) << text;
    EXPECT_EQ(r.value, Value(text)) << text;
    EXPECT_FALSE(r.time.has_value()) << text;
  }
  // The edges that still fit.
  EXPECT_TRUE(yaml::ParseTimestamp("2262-04-11T23:47:16Z").has_value());
  EXPECT_TRUE(yaml::ParseTimestamp("1677-09-22").has_value());
}

TEST(Resolve, ShortTag) {
  EXPECT_EQ(yaml::ShortTag("tag:yaml.org,2002:int"), "!!int");
  EXPECT_EQ(yaml::ShortTag("!value"), "!value");
}

TEST(Resolve, Base64) {
  // 51 bytes are 17 groups of 3, giving 68 characters: below 70, so one line with no newline. 52
  // bytes need 18 groups, giving 72 characters. That is split into 70 characters, "\n", then "=="
  // and a final "\n", 74 in all.
  EXPECT_EQ(yaml::EncodeBase64(std::string(51, 'a')).size(), 68u);
  std::string long52 = yaml::EncodeBase64(std::string(52, 'a'));
  ASSERT_EQ(long52.size(), 74u);
  EXPECT_EQ(long52[70], '\n');
  EXPECT_EQ(long52.substr(71), "==\n");
  // 105 bytes encode to exactly 140 characters, two full lines, and the output must still end with
  // "\n".
  EXPECT_EQ(yaml::EncodeBase64(std::string(140 * 3 / 4, 'b')).back(), '\n');
  EXPECT_EQ(*yaml::DecodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(*yaml::DecodeBase64("aGVs\nbG8="), "hello");
  EXPECT_EQ(*yaml::DecodeBase64(yaml::EncodeBase64(std::string(52, 'a'))), std::string(52, 'a'));
  EXPECT_FALSE(yaml::DecodeBase64("not base64!").has_value());
  // Seven characters without padding do not form whole groups of four, and the decoder rejects
  // them.
  EXPECT_FALSE(yaml::DecodeBase64("aGVsbG8").has_value());
}

TEST(Resolve, Base60Pattern) {
  // "1:60" fails because a segment after a colon must stay below 60. "12" fails because it has no
  // colon.
  EXPECT_TRUE(yaml::IsBase60Float("190:20:30"));
  EXPECT_TRUE(yaml::IsBase60Float("1:20.5"));
  EXPECT_FALSE(yaml::IsBase60Float("1:60"));
  EXPECT_FALSE(yaml::IsBase60Float("12"));
}

}  // namespace
