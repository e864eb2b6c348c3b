/*
 * Checks the console helpers against captured output: which of Info and Verbose print for each
 * setting of the verbose and quiet switches, that Error and Fatal colour the format before it is
 * filled, how colour wrappers join their arguments, the indent and file-name helpers, and the
 * exact layout of DataMapTable. The fixture saves both process-wide switches in SetUp and puts
 * them back in TearDown, so a test that calls Switches leaves no state for the next one. The death
 * tests need no fixture because their body runs in a child process that exits.
 */
#include "blueprintlib/pkg/util/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Saves and restores the two switches around a test.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    verbose_ = util::IsVerbose;
    quiet_ = util::IsQuiet;
  }
  void TearDown() override {
    util::IsVerbose = verbose_;
    util::IsQuiet = quiet_;
  }
  void Switches(bool verbose, bool quiet) {
    util::IsVerbose = verbose;
    util::IsQuiet = quiet;
  }

 private:
  bool verbose_ = false, quiet_ = false;
};

// Each row gives the switches and whether each line is expected; quiet alone silences Info, and
// Verbose prints only when verbose is on.
TEST_F(StatusTest, InfoAndVerboseFollowTheSwitches) {
  struct Case {
    bool verbose, quiet;
    bool info, verboseLine;
  } cases[] = {
      {false, false, true, false},
      {false, true, false, false},
      {true, false, true, true},
      {true, true, true, true},  // verbose wins over quiet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "verbose=" << c.verbose << " quiet=" << c.quiet);
    Switches(c.verbose, c.quiet);
    console::ScopedCapture cap;
    util::Info("info %d\n", 1);
    util::Verbose("verbose %s\n", "x");
    // The expected text is the two optional lines joined in call order, so the row {false, true}
    // expects nothing at all.
    std::string want = std::string(c.info ? "info 1\n" : "") + (c.verboseLine ? "verbose x\n" : "");
    EXPECT_EQ(cap.out(), want);
    EXPECT_EQ(cap.err(), "");
  }
}

TEST_F(StatusTest, ErrorPrintsInQuietModeWithColourAroundTheLineEnd) {
  Switches(false, true);
  console::ScopedCapture cap;
  util::Error("bad %s\n", "thing");
  // Quiet is on here, so the line shows that Error ignores it; the yellow sequence ends after the
  // "\n" because the whole format, line end included, was wrapped.
  EXPECT_EQ(cap.err(), "\x1b[1;33mbad thing\n\x1b[0m");
  EXPECT_EQ(cap.out(), "");
}

TEST_F(StatusTest, ErrorWrapsTheFormatBeforeFilling) {
  // A percent sign inside an argument is not read as a verb.
  console::ScopedCapture cap;
  // The argument "100%d" comes out unchanged, because only the format "%s" passed through the
  // colour wrapper and Sprintf never reads argument text as a format.
  util::Error("%s", "100%d");
  EXPECT_EQ(cap.err(), "\x1b[1;33m100%d\x1b[0m");
}

// Writes a marker file from a destructor: it must not exist after Fatal.
struct DestructorProbe {
  // Writes to standard error rather than a file, so a run of this destructor would appear in the
  // output the death test matches.
  ~DestructorProbe() { std::fputs("destructor ran", stderr); }
};

// The regex is anchored with ^ and $, so any extra text from the local or static probe's
// destructor or the atexit handler would fail the match. Yellow comes first and red second because
// Fatal wraps the format in the fatal colour and then in the error colour; the brackets are
// escaped for the regex.
TEST(StatusDeathTest, FatalWritesBothColoursAndExitsWithoutDestructors) {
  EXPECT_EXIT(
      {
        DestructorProbe probe;
        static DestructorProbe staticProbe;
        std::atexit([] { std::fputs("deferred work ran", stderr); });
        util::Fatal("x\n");
      },
      ::testing::ExitedWithCode(1), "^\x1b\\[1;33m\x1b\\[1;31mx\n\x1b\\[0m\x1b\\[0m$");
}

// A hook added with AddFatalHook writes before the coloured message, and the "%s %d" verbs are
// filled after both colours were added.
TEST(StatusDeathTest, FatalFillsArgumentsAndRunsHooksFirst) {
  EXPECT_EXIT(
      {
        console::AddFatalHook([] { std::fputs("hook;", stderr); });
        util::Fatal("failed: %s %d", "a", 2);
      },
      ::testing::ExitedWithCode(1), "^hook;\x1b\\[1;33m\x1b\\[1;31mfailed: a 2\x1b\\[0m\x1b\\[0m$");
}

// Joining follows Sprint: "a" and "b" touch because both are text, 1 and 2 get a blank, and in
// ("a", 1, 2, "b") only the two numbers are separated. No arguments give the bare sequences, and
// Color("<%s>") opens with "<" and closes with ">".
TEST(ColorTest, JoinsLikeTheDefaultPrinter) {
  EXPECT_EQ(util::Cyan("a", "b"), "\x1b[1;36mab\x1b[0m");
  EXPECT_EQ(util::Cyan(1, 2), "\x1b[1;36m1 2\x1b[0m");
  EXPECT_EQ(util::Cyan("a", 1, 2, "b"), "\x1b[1;36ma1 2b\x1b[0m");
  EXPECT_EQ(util::Cyan(), "\x1b[1;36m\x1b[0m");
  EXPECT_EQ(util::Green(yaml::Value::List{"x", 1}), "\x1b[1;32m[x 1]\x1b[0m");
  EXPECT_EQ(util::InfoColor("name"), util::Cyan("name"));
  EXPECT_EQ(util::Black("k"), "\x1b[1;30mk\x1b[0m");
  EXPECT_EQ(util::White("k"), "\x1b[1;37mk\x1b[0m");
  EXPECT_EQ(util::Color("<%s>")("a", "b"), "<ab>");
}

// IndentByChunks(3) gives 12 blanks, four per chunk, and "a/b/" yields "b" because the trailing
// slash is ignored.
TEST_F(StatusTest, IndentsAndFileNames) {
  Switches(false, false);
  EXPECT_EQ(util::IndentFlexible(), "    ");
  EXPECT_EQ(util::IndentByChunks(3), std::string(12, ' '));
  EXPECT_EQ(util::PrintableFileName("a/b/c.yaml"), "c.yaml");
  EXPECT_EQ(util::PrintableFileName("a/b/"), "b");
  Switches(true, false);
  EXPECT_EQ(util::IndentFlexible(), "        ");
  EXPECT_EQ(util::PrintableFileName("a/b/c.yaml"), "a/b/c.yaml");
}

// Key column: 3 + 2 × margin 1 = 5 dashes; value column: 8 + 2 = 10; the leading tab is the
// prefix.
const char kSep[] = "\t ----- ----------\n";  // key width 3, value width 8, margin 1
std::string Row(const std::string& k, const std::string& v) {
  char buf[128];
  // %-3s pads but never cuts, so Row("LABEL", "VALUE") reproduces the header, whose labels are
  // wider than the key column.
  std::snprintf(buf, sizeof buf, "\t| %-3s | %-8s |\n", k.c_str(), v.c_str());
  return buf;
}

// Keys come out in byte order, so "B" (0x42) precedes "a" and "b". A key over width 3 keeps width
// − 2 characters plus "..", giving "a.."; a 9-character value in width 8 keeps 6 plus "..". With
// skipEmpty, all-blank and empty values are dropped while a null stays as "<nil>". Nine blanks are
// cut to "      .." first, which is no longer blank, so that row stays.
TEST(DataMapTableTest, Cases) {
  const std::string head = std::string(kSep) + Row("LABEL", "VALUE") + kSep;
  struct Case {
    const char* name;
    yaml::Map data;
    bool skipEmpty;
    std::string rows;
  } cases[] = {
      {"empty map", {}, false, ""},
      {"byte order of keys", {{"b", "2"}, {"B", "1"}, {"a", 3}}, false, Row("B", "1") + Row("a", "3") + Row("b", "2")},
      {"key of exactly the width stays", {{"abc", "v"}}, false, Row("abc", "v")},
      {"longer key is cut", {{"abcd", "v"}}, false, Row("a..", "v")},
      {"long value is cut", {{"k", "123456789"}}, false, Row("k", "123456..")},
      {"line break shown escaped", {{"k", "a\nb\r\t"}}, false, Row("k", "a\\nb\\r\\t")},
      {"skip blank values, not absent ones", {{"a", "   "}, {"b", nullptr}, {"c", ""}}, true, Row("b", "<nil>")},
      {"no skipping without the switch", {{"a", "   "}, {"c", ""}}, false, Row("a", "   ") + Row("c", "")},
      {"cut value is never empty", {{"a", "         "}}, true, Row("a", "      ..")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::DataMapTable(c.data, "left", 3, 8, "\t", 1, c.skipEmpty), head + c.rows + kSep);
  }
}

// With margin 2 the columns take 5 + 4 = 9 and 6 + 4 = 10 dashes. "right" pads on the left, an
// empty prefix starts lines at the frame, and the bool renders as "true".
TEST(DataMapTableTest, RightAlignmentAndWideMargins) {
  yaml::Map data{{"k", true}};
  EXPECT_EQ(util::DataMapTable(data, "right", 5, 6, "", 2, false),
            " --------- ----------\n"
            "|  LABEL  |   VALUE  |\n"
            " --------- ----------\n"
            "|      k  |    true  |\n"
            " --------- ----------\n");
}

}  // namespace
