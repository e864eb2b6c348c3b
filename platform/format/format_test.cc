/*
 * Checks the formatter end to end through Sprintf, Errorf and VisibleControls. It also checks the
 * yaml::Value equality, map order and integer kinds that the formatting depends on. Each table
 * pairs produced text with expected text and covers both normal output and the "%!" complaint
 * forms.
 */
#include "platform/format/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using format::Sprintf;
using yaml::Value;

// Because Rec has FormatV, MakeArg wraps it as a Record argument, and plus selects the field-named
// %+v text.
struct Rec {
  std::string Name;
  int Port;
  std::string FormatV(bool plus) const {
    return plus ? Sprintf("{Name:%s Port:%d}", Name, Port) : Sprintf("{%s %d}", Name, Port);
  }
};

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  Value::List list{Value("a"), Value("b")};
  yaml::Map m;
  // Keys go in as b, a and then the integer 3, out of order. The expected "map[3:x a:1 b:2]"
  // therefore shows the keys sorted, with the integer key before the strings.
  m.Set("b", 2);
  m.Set("a", 1);
  m.Set(Value(3), "x");
  // Each Sprintf runs while the array is built, so every case holds a finished string that is
  // compared afterwards.
  Case cases[] = {
      {Sprintf("%s-%d", "x", 42), "x-42"},
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%t", true), "true"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%q", "é\x01"), "\"é\\x01\""},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("%x", 255), "ff"},
      {Sprintf("%X", 255), "FF"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%*s|%-*s|", 4, "ab", 4, "ab"), "  ab|ab  |"},
      // Widths and precisions past a million (and past int) are no numbers: the format ends there.
      {Sprintf("a%99999999999999999999dz", 1), "a%!(NOVERB)%!(EXTRA int=1)"},
      {Sprintf("a%.99999999999999999999fz", 1.5), "a%!(NOVERB)%!(EXTRA float64=1.5)"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%f", 1.5), "1.500000"},
      {Sprintf("%g", 1e6), "1e+06"},
      {Sprintf("%v", 1000000.0), "1e+06"},
      {Sprintf("%v", 123456.0), "123456"},
      {Sprintf("%v", 0.000001), "1e-06"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 1.0), "1"},
      {Sprintf("%v", 2.5), "2.5"},
      {Sprintf("%v", -0.1), "-0.1"},
      {Sprintf("%v", 1234567.8), "1.2345678e+06"},
      {Sprintf("%e", 1234.5), "1.234500e+03"},
      {Sprintf("%v", std::numeric_limits<double>::infinity()), "+Inf"},
      {Sprintf("%v", std::nan("")), "NaN"},
      {Sprintf("%v", Value(list)), "[a b]"},
      {Sprintf("%q", Value(list)), "[\"a\" \"b\"]"},
      {Sprintf("%v", Value(m)), "map[3:x a:1 b:2]"},
      {Sprintf("%v", Value(yaml::CustomTag{"!value", "x"})), "{!value x}"},
      {Sprintf("%+v", Value(yaml::CustomTag{"!value", "x"})), "{Tag:!value Value:x}"},
      {Sprintf("%v", Value(yaml::MapSlice{{Value("k"), Value(1)}})), "[{k 1}]"},
      {Sprintf("%v|%+v", Rec{"n", 8}, Rec{"n", 8}), "{n 8}|{Name:n Port:8}"},
      {Sprintf("%v", zp::Error("boom")), "boom"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("x", 5), "x%!(EXTRA int=5)"},
      {Sprintf("%.3s", "abcdef"), "abc"},
      {Sprintf("%c", 'A'), "A"},
      {Sprintf("%v", static_cast<std::uint64_t>(18446744073709551615ULL)), "18446744073709551615"},
      {Sprintf("%+d", 5), "+5"},
      {Sprintf("%s", std::string("with\0nul", 8)), std::string("with\0nul", 8)},
      {Sprintf("%U", 0x1F600), "U+1F600"},
      {Sprintf("%U|%#U", 0x41, 0x41), "U+0041|U+0041 'A'"},
      {Sprintf("%c %U", 65, 0x1F600), "A U+1F600"},
      {Sprintf("%U", "x"), "%!U(string=x)"},
      // Explicit argument indexes.
      {Sprintf("%[2]s %[1]s", "a", "b"), "b a"},
      {Sprintf("%[1]d %[1]x %d", 10, 11), "10 a 11"},
      {Sprintf("%[2]*[1]d|", 7, 4), "   7|"},
      {Sprintf("%[3]s", "a", "b"), "%!s(BADINDEX)"},
      {Sprintf("%[0]s", "a"), "%!s(BADINDEX)"},
      {Sprintf("%[x]s", "a"), "%!s(BADINDEX)"},
      {Sprintf("%[1s", "a"), "%!s(BADINDEX)"},
      {Sprintf("%[2]s", "a", "b"), "b"},  // a reordered format reports no extra arguments
      {Sprintf("%[1]s %s %s", "a", "b"), "a b %!s(MISSING)"},
  };
  // EXPECT_EQ keeps going after a mismatch, so every failing case is reported.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, Errorf) {
  // Errorf formats with Sprintf and makes the result the error message.
  zp::Error e = format::Errorf("unknown apiVersion: %s", "zp-release/v1");
  EXPECT_EQ(e.message(), "unknown apiVersion: zp-release/v1");
}

TEST(Format, VisibleControls) {
  struct Case {
    std::string in, keep, out;
  };
  // Each case gives the input, the C0 characters to keep and the expected output. Keeping "\n\t"
  // still leaves "\r" escaped.
  const std::vector<Case> cases = {
      {"plain-name.1:ok", "", "plain-name.1:ok"},
      {"a\x1b[2Jb", "", "a\\x1b[2Jb"},
      {"fake\nline\r\t", "", "fake\\x0aline\\x0d\\x09"},
      {"kept\nline\r\t", "\n\t", "kept\nline\\x0d\t"},
      {std::string("nul\0del\x7f", 8), "", "nul\\x00del\\x7f"},
      {"csi\xc2\x9b" "2J", "", "csi\\u009b2J"},
      {"caf\xc3\xa9 \xc2\xa0", "", "caf\xc3\xa9 \xc2\xa0"},  // text beyond the controls stays
  };
  // Streaming the input into the failure message shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(format::VisibleControls(c.in, c.keep), c.out) << c.in;
}

TEST(Value, EqualityFollowsTypeAndValue) {
  // An int and a float with the same number are unequal, since equality also checks the kind.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value("a"), Value(std::string("a")));
  yaml::Map a, b;
  a.Set("x", 1);
  a.Set("y", 2);
  b.Set("y", 2);
  b.Set("x", 1);
  // Map equality ignores insertion order.
  EXPECT_EQ(Value(a), Value(b));
  // MapSlice equality follows entry order, so the same pairs reversed are unequal.
  yaml::MapSlice s1{{Value("x"), Value(1)}, {Value("y"), Value(2)}};
  yaml::MapSlice s2{{Value("y"), Value(2)}, {Value("x"), Value(1)}};
  EXPECT_NE(Value(s1), Value(s2));
}

TEST(Value, MapKeepsOrderAndIndexesLargeMaps) {
  yaml::Map m;
  for (int i = 0; i < 100; ++i) m.Set(Value(std::to_string(i)), i);
  // Setting an existing key replaces its value in place, so the size stays 100 and the entry keeps
  // position 5.
  m.Set("5", "replaced");
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(m.entries()[5].second, Value("replaced"));
  // Erasing the first entry moves the later ones forward.
  EXPECT_TRUE(m.Erase(Value("0")));
  EXPECT_EQ(m.entries()[0].first, Value("1"));
  ASSERT_NE(m.Get("99"), nullptr);
  EXPECT_EQ(*m.Get("99"), Value(99));
  EXPECT_EQ(m.Get("0"), nullptr);
  // The key "99" is a string, so the integer 99 is not found.
  EXPECT_FALSE(m.Contains(Value(99)));  // keys keep their type
}

TEST(Value, UnsignedOnlyAboveSignedRange) {
  // A uint64 within the int64 range is stored as Int, so unsigned '*' arguments of that size still
  // pass ArgAsInt.
  EXPECT_TRUE(Value(static_cast<std::uint64_t>(5)).IsInt());
  EXPECT_TRUE(Value(static_cast<std::uint64_t>(9223372036854775808ULL)).IsUint());
}

}  // namespace
