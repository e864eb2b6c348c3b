/*
 * Checks both engines with GoogleTest: the RE2-based Regexp for matching, finding, empty-match
 * stepping, replacement templates, splitting and error text, and Backtracking for lookaround,
 * Unicode classes, broken UTF-8 in the text, real path patterns and the time and step limits. Must
 * and MustB record a failed compile as a test failure.
 */
#include "platform/regex/regex.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using regex::Backtracking;
using regex::Regexp;
using Strings = std::vector<std::string>;

Regexp Must(std::string_view pattern) {
  auto re = Regexp::Compile(pattern);
  EXPECT_TRUE(re.ok()) << pattern << ": " << (re.ok() ? "" : re.error().message());
  return *re;
}

TEST(Regexp, MatchAndFind) {
  auto re = Must(R"(([a-z]+)-(\d+))");
  EXPECT_TRUE(re.Match("x abc-12 y"));
  EXPECT_FALSE(re.Match("ABC-12"));
  EXPECT_EQ(re.Find("x abc-12 def-3"), "abc-12");
  EXPECT_EQ(re.Find("none"), std::nullopt);
  EXPECT_EQ(re.FindSubmatch("x abc-12"), (Strings{"abc-12", "abc", "12"}));
  EXPECT_EQ(re.FindAll("abc-12 def-3 g-45", -1), (Strings{"abc-12", "def-3", "g-45"}));
  EXPECT_EQ(re.FindAll("abc-12 def-3 g-45", 2), (Strings{"abc-12", "def-3"}));
  // Empty matches: not right after a previous match, and the text end counts.
  EXPECT_EQ(Must("a*").FindAll("baaab"), (Strings{"", "aaa", ""}));
  // The empty pattern matches at 0, then pos jumps past the two bytes of "ä" to 2, then 3 at the
  // end: three matches in a three-byte text, none inside the character.
  EXPECT_EQ(Must("").FindAll("äb"), (Strings{"", "", ""}));
  // Anchors see the whole text, also for later matches.
  EXPECT_EQ(Must(R"(^\w)").FindAll("ab cd"), (Strings{"a"}));
  EXPECT_TRUE(Must("^$").Match(""));
  // Linear-time engine: \w is ASCII only.
  EXPECT_FALSE(Must(R"(^\w$)").Match("é"));
}

TEST(Regexp, ReplaceAndSplit) {
  auto re = Must("a(x*)b");
  struct Case {
    std::string got, want;
  } cases[] = {
      {re.ReplaceAll("-ab-axxb-", "T"), "-T-T-"},
      {re.ReplaceAll("-ab-axxb-", "$1"), "--xx-"},
      {re.ReplaceAll("-ab-axxb-", "$1W"), "---"},  // the group "1W" does not exist
      {re.ReplaceAll("-ab-axxb-", "${1}W"), "-W-xxW-"},
      {re.ReplaceAll("-ab-axxb-", "$$1"), "-$1-$1-"},
      {re.ReplaceAll("-ab-axxb-", "$"), "-$-$-"},
      {re.ReplaceAllLiteral("-ab-axxb-", "${1}"), "-${1}-${1}-"},
      {Must("(?P<key>\\w+)=(?P<val>\\w+)").ReplaceAll("a=1,b=2", "${val}:$key"), "1:a,2:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // The matches at 0, 2 and 5 and the empty one at 7 give "", "b", "b" and "c"; the fifth match is
  // not used and "cadaaae" is what remains.
  EXPECT_EQ(Must("a*").Split("abaabaccadaaae", 5), (Strings{"", "b", "b", "c", "cadaaae"}));
  EXPECT_EQ(Must("a").Split("banana", -1), (Strings{"b", "n", "n", ""}));
  EXPECT_EQ(Must("a").Split("banana", 0), Strings{});
  // With n = 1 the loop stops before using any match, so the whole text is the one piece.
  EXPECT_EQ(Must("a").Split("banana", 1), (Strings{"banana"}));
  EXPECT_EQ(Must("a").Split("banana", 2), (Strings{"b", "nana"}));
  EXPECT_EQ(Must("z+").Split("pizza", -1), (Strings{"pi", "a"}));
  EXPECT_EQ(Must(",").Split("", -1), (Strings{""}));
}

TEST(Regexp, CompileError) {
  auto re = Regexp::Compile("a(b");
  ASSERT_FALSE(re.ok());
  EXPECT_EQ(re.error().message(), "error parsing regexp: missing ): a(b");
  // RE2 has no lookbehind, so the pattern fails to compile and the error passes through
  // MatchString.
  EXPECT_FALSE(regex::MatchString("(?<=a)b", "ab").ok());  // no look-around here
  EXPECT_TRUE(*regex::MatchString("b+", "abb"));
}

Backtracking MustB(std::string_view pattern, regex::Limits limits = {}) {
  auto re = Backtracking::Compile(pattern, limits);
  EXPECT_TRUE(re.ok()) << pattern << ": " << (re.ok() ? "" : re.error().message());
  return *re;
}

bool Matches(std::string_view pattern, std::string_view text) {
  auto m = MustB(pattern).Match(text);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return m.ok() && *m;
}

TEST(Backtracking, Dialect) {
  EXPECT_TRUE(Matches(R"(^(?=.*\d)(?=.*[a-z]).{6,}$)", "abc123"));
  EXPECT_FALSE(Matches(R"(^(?=.*\d)(?=.*[a-z]).{6,}$)", "abcdef"));
  EXPECT_TRUE(Matches(R"((?<!x)y)", "ay"));
  EXPECT_FALSE(Matches(R"((?<!x)y)", "xy"));
  // Unicode classes.
  EXPECT_TRUE(Matches(R"(^\w+$)", "Grüße"));
  EXPECT_TRUE(Matches(R"(^a\sb$)", "a\u00a0b"));
  EXPECT_TRUE(Matches("b", "a\xff" "b"));  // broken UTF-8 in the text is tolerated
  EXPECT_TRUE(Matches(R"((a)\1)", "xaay"));
  auto bad = Backtracking::Compile("a(b");
  ASSERT_FALSE(bad.ok());
  // The offset is 3, the end of the pattern, where the missing parenthesis is noticed.
  EXPECT_EQ(bad.error().message(), "missing closing parenthesis at offset 3");
}

// The absolute-path check of blueprint expressions.
std::string PathPattern(bool strict) {
  // The two variants differ only in what a Windows segment character may be (\S when strict, any
  // character when lenient) and in whether a space may appear in a Unix segment.
  const char* windows = strict ? R"([a-zA-Z]:\\(((?![<>:"/\\|?*])[\S])+((?<![ .])\\)?)*)"
                               : R"([a-zA-Z]:\\(((?![<>:"/\\|?*]).)+((?<![ .])\\)?)*)";
  const char* unix = strict ? R"((.?\/[\w^-]+)*\/?([\w-])+[.]?[^.\s]*)" : R"((.?\/[\w^ -]+)*\/?([\w-])+[.]?[^.\s]*)";
  return std::string("^(") + windows + "|" + unix + ")$";
}

TEST(Backtracking, PathPatterns) {
  struct Case {
    const char* path;
    bool lenient, strict;
  } cases[] = {
      {"/opt/app", true, true},
      {R"(C:\Program Files\x)", true, false},
      {R"(C:\x\y)", true, true},
      {"abc", true, true},
      {"a/b", true, true},
      {"/opt/my app/x", true, false},
      {"/opt/app/file.txt", true, true},
      {"", false, false},
      {"a.b.c", false, false},
      {R"(C:\a<b)", true, true},  // refused as a Windows path, taken by the Unix one
      {R"(C:\a \b)", false, false},  // a blank before a backslash
  };
  auto lenient = MustB(PathPattern(false)), strict = MustB(PathPattern(true));
  for (const auto& c : cases) {
    auto l = lenient.Match(c.path), s = strict.Match(c.path);
    ASSERT_TRUE(l.ok() && s.ok()) << c.path;
    EXPECT_EQ(*l, c.lenient) << "lenient: " << c.path;
    EXPECT_EQ(*s, c.strict) << "strict: " << c.path;
  }
}

TEST(Backtracking, TimeOut) {
  using namespace std::chrono;
  // The nested repetition with an optional space can split each word many ways, and the trailing
  // "!" makes every split fail, so the work runs past the 100 ms limit.
  auto re = MustB(R"(^(\w+\s?)*$)", {.timeout = milliseconds(100)});
  std::string text(5000, 'a');
  // Spaces at offsets 7, 15, 23 and so on give 625 words of seven letters.
  for (std::size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  text += "!";
  auto start = steady_clock::now();
  auto m = re.Match(text);
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "match timed out after 100ms");
  EXPECT_GE(took, milliseconds(100));
  // The upper bound leaves room for the clock being read only every 1024 callouts.
  EXPECT_LT(took, seconds(4));
  // The same pattern on a fitting text is quick and fine.
  EXPECT_TRUE(*re.Match("ab cd ef"));

  // The step limit stops a match too.
  auto limited = MustB(R"(^(a+)+$)", {.matchLimit = 10000});
  // Forty a's before "!" use up 10000 steps long before five seconds, and since the time-out flag
  // stays unset the engine's own message comes back.
  auto l = limited.Match(std::string(40, 'a') + "!");
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "match limit exceeded");
}

}  // namespace
