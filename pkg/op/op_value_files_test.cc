/*
 * Tests the value-file checks against the answers. A table of single-answer cases drives
 * alteredValuesIn and compares each result's key and read-back with the expectation. Further cases
 * cover line order and a file the reader refuses. A temporary tree checks which files
 * findAlteredValues picks and in what order. runValueFilesFolder and alteredValueMessage are
 * checked against folders and paths built from the current directory.
 */
#include "pkg/op/op_value_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace op {
namespace {

using Flags = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Reduces each result to its key and read-back so the table can state both together; File is
// checked on its own in the loop below.
Flags keysOf(const std::vector<AlteredValue>& found) {
  Flags out;
  for (const auto& f : found) out.emplace_back(f.Key, f.ReadBack);
  return out;
}

// One table row: the AdminPassword answer, the file text, and the expected (key, read-back) pairs
// in line order. An empty list means nothing may be flagged.
struct Case {
  const char* name;
  std::string answer;  // of AdminPassword
  std::string text;    // the value file as the template wrote it
  Flags flagged;
};

// The file holds the answer written as it is, as the operator blueprint's template writes it.
TEST(AlteredValuesIn, FlagsWhatTheReaderWouldChange) {
  // Traced, "trailing backslash joins the next line": the odd backslash makes the reader join
  // "Other=x" onto the value, giving "tail12Other=x", and Other, answered "x" and written as
  // given, is no longer read at all. "line feed" is flagged because only the answer's first line,
  // "first", is compared with the written text. "escaped by the writer" is not flagged: the
  // written text holds two backslashes, so it does not match the answer and is never a candidate.
  const std::vector<Case> cases = {
      {"backslash", R"(ab\cd12)", "AdminPassword=ab\\cd12\nOther=x\n", {{"AdminPassword", "abcd12"}}},
      {"leading blank", " lead12", "AdminPassword= lead12\n", {{"AdminPassword", "lead12"}}},
      {"trailing backslash, last line", "tail12\\", "Other=x\nAdminPassword=tail12\\", {{"AdminPassword", "tail12"}}},
      {"trailing backslash joins the next line",
       "tail12\\",
       "AdminPassword=tail12\\\nOther=x\n",
       {{"AdminPassword", "tail12Other=x"}, {"Other", std::nullopt}}},
      {"separators inside the value", "ab=cd:12#!", "AdminPassword=ab=cd:12#!\n", {}},
      {"multi-byte letters", "p\xc3\xa4ssw\xc3\xb6rd", "AdminPassword=p\xc3\xa4ssw\xc3\xb6rd\n", {}},
      {"line feed", "first\nsecond", "AdminPassword=first\nsecond\n", {{"AdminPassword", "first"}}},
      {"changed on purpose by the template", R"(ab\cd12)", "AdminPassword=YWJcY2QxMg==\n", {}},
      {"escaped by the writer", R"(ab\cd12)", "AdminPassword=ab\\\\cd12\n", {}},
      {"comment lines are no keys", R"(ab\cd12)", "# AdminPassword=ab\\cd12\n  ! AdminPassword ab\\cd12\n", {}},
      {"blank separator and leading blanks", R"(ab\cd12)", "\t AdminPassword : ab\\cd12\n", {{"AdminPassword", "abcd12"}}},
      {"empty answer", "", "AdminPassword=\n", {}},
      {"not an answer", "x", "Unknown=ab\\cd12\n", {}},
      // The reader refuses a bad escape; its message is not kept, only the key.
      {"reader refuses the file", R"(ab\u12)", "AdminPassword=ab\\u12\n", {{"AdminPassword", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Other is answered "x" so that a line swallowed by a joined line still has a candidate key to
    // lose.
    const Answers answers{{"AdminPassword", c.answer}, {"Other", "x"}};
    const auto found = alteredValuesIn(answers, c.text, "f.zpvals");
    EXPECT_EQ(keysOf(found), c.flagged);
    for (const auto& f : found) EXPECT_EQ(f.File, "f.zpvals");
  }
}

// Results follow the file's line order, not the answers' order. In the second call Other's "${x"
// matches as given, so there are three candidates, but the reader refuses the file, and only the
// first candidate comes back, with no read-back.
TEST(AlteredValuesIn, KeysInLineOrderAndOneWhenTheFileIsRefused) {
  const Answers answers{{"AdminPassword", R"(ab\cd12)"}, {"KeystorePassphrase", " lead"}, {"Other", "${x"}};
  EXPECT_EQ(keysOf(alteredValuesIn(answers, "KeystorePassphrase= lead\nAdminPassword=ab\\cd12\n", "f")),
            (Flags{{"KeystorePassphrase", "lead"}, {"AdminPassword", "abcd12"}}));
  // A malformed reference makes the reader refuse the whole file.
  EXPECT_EQ(keysOf(alteredValuesIn(answers, "KeystorePassphrase= lead\nAdminPassword=ab\\cd12\nOther=${x\n", "f")),
            (Flags{{"KeystorePassphrase", std::nullopt}}));
  // A key the joined line swallowed is lost, and so flagged too.
  EXPECT_EQ(keysOf(alteredValuesIn({{"A", "a\\"}, {"B", "b"}}, "A=a\\\nB=b\n", "f")),
            (Flags{{"A", "aB=b"}, {"B", std::nullopt}}));
}

// The .bak and .yaml files fail the suffix test, and the folder named like a value file fails the
// regular-file test. fine.zpvals escapes its backslash, so the reader gives the answer back and
// nothing is flagged. deep.zpvals comes first because "a" sorts before "template". A missing
// folder gives an empty result.
TEST(FindAlteredValues, WalksEveryValueFileBelowTheFolderInNameOrder) {
  zptest::TempDir tmp;
  const Answers answers{{"AdminPassword", R"(ab\cd12)"}};
  tmp.Write("k/template/secrets.zpvals", "AdminPassword=ab\\cd12\n");
  tmp.Write("k/a/b/deep.zpvals", "AdminPassword=ab\\cd12\n");
  tmp.Write("k/a/fine.zpvals", "AdminPassword=ab\\\\cd12\n");
  tmp.Write("k/template/secrets.zpvals.bak", "AdminPassword=ab\\cd12\n");
  tmp.Write("k/template/secrets.yaml", "AdminPassword=ab\\cd12\n");
  std::filesystem::create_directories(tmp.path() / "k/folder.zpvals");
  const std::string k = (tmp.path() / "k").string();
  const auto found = findAlteredValues(answers, k);
  std::vector<std::string> where;
  for (const auto& f : found) where.push_back(f.File);
  EXPECT_EQ(where, (std::vector<std::string>{k + "/a/b/deep.zpvals", k + "/template/secrets.zpvals"}));
  EXPECT_TRUE(findAlteredValues(answers, (tmp.path() / "missing").string()).empty());
}

// The expected folder lies under the current directory. A namespace of parent steps would place it
// outside that root, so nothing is returned, just as with an empty stamp or an unknown server
// type.
TEST(RunValueFilesFolder, NoneWithoutAStampAKnownServerTypeOrOutsideTheWorkingFolder) {
  zptest::TempDir tmp;
  const std::string root = (std::filesystem::current_path() / "cendrix").string();
  EXPECT_EQ(runValueFilesFolder("cnx-deploy", "ns", "20240101-000000"),
            root + "/cnx-deploy/ns/20240101-000000/kubernetes");
  EXPECT_EQ(runValueFilesFolder("cnx-deploy", "ns", ""), "");
  EXPECT_EQ(runValueFilesFolder("cnx-other", "ns", "20240101-000000"), "");
  EXPECT_EQ(runValueFilesFolder("cnx-deploy", "../../..", "x"), "");
}

// The leading space in the searched text shows the file is named by its path relative to the
// current directory, and the read-back value must not appear anywhere.
TEST(AlteredValueMessage, NamesKeyAndRelativeFileButNoValue) {
  zptest::TempDir tmp;
  const std::string file = (std::filesystem::current_path() / "cendrix/k/template/secrets.zpvals").string();
  const std::string msg = alteredValueMessage({"AdminPassword", file, "abcd12"});
  EXPECT_NE(msg.find("AdminPassword"), std::string::npos) << msg;
  EXPECT_NE(msg.find(" cendrix/k/template/secrets.zpvals"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("abcd12"), std::string::npos) << msg;
}

}  // namespace
}  // namespace op
