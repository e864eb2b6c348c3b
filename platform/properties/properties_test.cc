/*
 * Exercises the properties reader, writer and loader through their public functions. It covers one
 * text with each syntax form, the written layout and escapes, a seeded random round trip through
 * Write and Parse, the reference-check errors with their redacted messages, and files read from a
 * temporary folder. The refused paths include a device link, a folder and a missing file. ParseMap
 * and ToMap reduce results to sorted maps, so most cases compare contents; order is checked on
 * Entries directly.
 */
#include "platform/properties/properties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/support/temp_dir.h"

namespace {

using Map = std::map<std::string, std::string>;

// Entry order is dropped, so a comparison with a std::map checks contents only.
Map ToMap(const properties::Properties& p) {
  Map m;
  for (const auto& [k, v] : p.Entries()) m[k] = v;
  return m;
}

// Records the failure and returns an empty map so the caller's comparison fails as well.
Map ParseMap(std::string_view text) {
  auto p = properties::Parse(text);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? ToMap(*p) : Map{};
}

TEST(Properties, ReadsEverySyntax) {
  // "! another comment \\" shows a comment line is never continued; "even" ends in an escaped
  // backslash and does not continue; "cr" ends with a lone CR; "last" continues past the end of
  // the text.
  const char* text =
      "# a comment\n"
      "   ! another comment \\\n"
      "plain=1\n"
      "colon:2\n"
      "blank 3\n"
      "  spaced   =   4  \n"
      "tabbed\t:\tfive\n"
      "empty=\n"
      "novalue\n"
      "esc\\ aped\\:key\\=x = a\\tb\\nc\\fd\\re\\\\f\\g\n"
      "unicode = \\u00e9\\u20AC \\uD83D\\uDE00\n"
      "multi = one, \\\n"
      "        two, \\\n"
      "\t\tthree\n"
      "even = ends in a backslash\\\\\n"
      "next = line\r\n"
      "cr = old mac\r"
      "twice = first\n"
      "\n"
      "   \n"
      "twice = second\n"
      "= empty key\n"
      "sep=:=value\n"
      "\\#notcomment = yes\n"
      "last = continues into nothing\\";
  // "spaced" keeps its trailing blanks, "\g" reads as g, and the surrogate pair becomes one emoji.
  Map want = {
      {"plain", "1"},
      {"colon", "2"},
      {"blank", "3"},
      {"spaced", "4  "},
      {"tabbed", "five"},
      {"empty", ""},
      {"novalue", ""},
      {"esc aped:key=x", "a\tb\nc\fd\re\\fg"},
      {"unicode", "é€ 😀"},
      {"multi", "one, two, three"},
      {"even", "ends in a backslash\\"},
      {"next", "line"},
      {"cr", "old mac"},
      {"twice", "second"},
      {"", "empty key"},
      {"sep", ":=value"},
      {"#notcomment", "yes"},
      {"last", "continues into nothing"},
  };
  EXPECT_EQ(ParseMap(text), want);
  // A key given twice keeps its first place.
  auto p = properties::Parse("b=1\na=2\nb=3\n");
  ASSERT_TRUE(p.ok());
  // b keeps the first place but holds its later value 3.
  EXPECT_EQ(p->Entries(), (std::vector<properties::Properties::Entry>{{"b", "3"}, {"a", "2"}}));

  auto bad = properties::Parse("a = 1\nb = \\u12G4\n");
  ASSERT_FALSE(bad.ok());
  // The text after the escape may be part of a password: the message leaves it out.
  EXPECT_EQ(bad.error().message(), "line 2: invalid unicode escape");
}

TEST(Properties, WritesTheValueFileLayout) {
  yaml::Map m;
  m.Set("x", 1);
  m.Set("a b", "c:d");
  m.Set("lead", " two  blanks");
  m.Set("flag", true);
  m.Set("", "left out");
  m.Set("ctl", "t\tn\nf\fr\r\\");
  // Lines come in key byte order "a b" < "ctl" < "flag" < "lead" < "x"; the empty key is dropped
  // and lead's leading blank is escaped.
  auto text = properties::Write("# generated", m);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            "# generated\n"
            "a\\ b = c:d\n"
            "ctl = t\\tn\\nf\\fr\\r\\\\\n"
            "flag = true\n"
            "lead = \\ two  blanks\n"
            "x = 1\n");
  EXPECT_EQ(*properties::Write("# nothing", Map{}), "# nothing\n");
  // Keys that the short escape list would break.
  EXPECT_EQ(properties::EscapeKey("a=b"), "a\\=b");
  EXPECT_EQ(properties::EscapeKey("#x!#"), "\\#x!#");
  EXPECT_EQ(properties::EscapeKey("!x"), "\\!x");
  EXPECT_EQ(properties::EscapeKey("\tk:"), "\\tk\\:");
}

TEST(Properties, RoundTrip) {
  // Any map of texts written and read back is the same map.
  const std::string alphabet = std::string("ab =:#!\\\t\n\r\f{}$u") + "é€\x01" + std::string(1, '\0');
  std::mt19937 rng(7);
  auto randomText = [&](std::size_t maxLen) {
    std::string s;
    std::size_t n = rng() % (maxLen + 1);
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    // "${" starts a reference, which the checks own; keep them out of the random texts.
    for (std::size_t p; (p = s.find("${")) != std::string::npos;) s.erase(p, 1);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Map m;
    int entries = static_cast<int>(rng() % 8);
    for (int i = 0; i < entries; ++i) {
      std::string k = randomText(6);
      // Empty keys are kept out because Write omits them and the read-back map would differ.
      if (!k.empty()) m[k] = randomText(10);
    }
    auto text = properties::Write("# round trip", m);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(ParseMap(*text), m) << *text;
  }
  // HOME is no key here and "$ {not}" is no reference, so all three values pass the checks and
  // come back verbatim.
  Map refs = {{"a", "${b} and ${HOME}"}, {"b", "plain"}, {"c", "$ {not} ${a}"}};
  EXPECT_EQ(ParseMap(*properties::Write("#", refs)), refs);
}

TEST(Properties, ReferenceChecks) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      // The chain names its keys, never their values (which may be passwords).
      {"a = ${b}\nb = ${a}\nc = ${a}\n", "circular reference in:\nb=REDACTED\na=REDACTED\n"},
      {"a = x${a}y\n", "circular reference in:\na=REDACTED\n"},
      {"pw = s3cret-${db}\ndb = hunter2-${user}\nuser = me-${pw}\n",
       "circular reference in:\nuser=REDACTED\npw=REDACTED\ndb=REDACTED\n"},
      {"a = ${b\n", "malformed expression"},
      {"a = }${\n", "malformed expression"},
      {"a = ${NO_SUCH_VARIABLE_HERE} ${}\n", ""},
      {"a = ${b}\nb = 1\n", ""},  // b is not known yet when a is set
      {"b = 1\na = ${b}${b}\n", ""},
  };
  // In the first case a is set while b is unknown, then b=${a} walks b → a → b, naming b then a; c
  // is never reached. The pw case walks user → pw → db.
  for (const auto& c : cases) {
    auto p = properties::Parse(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(p.ok()) << c.text << ": " << p.error().message();
    } else {
      ASSERT_FALSE(p.ok()) << c.text;
      EXPECT_EQ(p.error().message(), c.error) << c.text;
    }
  }
  // The writer checks in key order and gives no text on failure.
  auto w = properties::Write("#", Map{{"a", "${b}"}, {"b", "${a}"}, {"c", "${a}"}});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "circular reference in:\nb=REDACTED\na=REDACTED\n");
  EXPECT_EQ(properties::Write("#", Map{{"k", "${"}}).error().message(), "malformed expression");

  // 64 nested references are fine, 65 are too many.
  auto chain = [](int refs) {
    // Builds k000 = end and k001 = ${k000} up to the last key; setting that key puts refs + 1 keys
    // on the chain, which passes for 64 and fails for 65.
    std::string text = "k000 = end\n";
    for (int i = 1; i <= refs; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "k%03d = ${k%03d}\n", i, i - 1);
      text += line;
    }
    return text;
  };
  EXPECT_TRUE(properties::Parse(chain(64)).ok());
  auto deep = properties::Parse(chain(65));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "expansion too deep");

  // A refused value leaves the set as it was.
  properties::Properties p;
  ASSERT_TRUE(p.Set("a", "1").ok());
  // The refused replacement restores "1", and the refused new key b on the next line is removed
  // again.
  ASSERT_FALSE(p.Set("a", "${a}").ok());
  ASSERT_FALSE(p.Set("b", "${").ok());
  EXPECT_EQ(ToMap(p), (Map{{"a", "1"}}));
}

TEST(Properties, LoadFiles) {
  zptest::TempDir dir;
  dir.Write("home.zpvals", "x = home\ny = home\n");
  dir.Write("project.zpvals", "x = project\n");
  dir.Write("bad.zpvals", "z = ${\n");
  auto p = properties::LoadFiles({"home.zpvals", "project.zpvals"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  // x comes from the later file; y appears only in the first.
  EXPECT_EQ(ToMap(*p), (Map{{"x", "project"}, {"y", "home"}}));

  auto missing = properties::LoadFiles({"home.zpvals", "missing.zpvals"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open missing.zpvals: No such file or directory");
  auto bad = properties::LoadFiles({"bad.zpvals"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "bad.zpvals: malformed expression");
  // A value file that is a device or a folder is refused, not read without end.
  std::filesystem::create_symlink("/dev/zero", "zero.zpvals");
  auto device = properties::LoadFiles({"zero.zpvals"});
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message(), "read zero.zpvals: not a regular file");
  // A folder fails through the default branch with the errno text.
  auto folder = properties::LoadFiles({"."});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read .: Is a directory");
}

}  // namespace
