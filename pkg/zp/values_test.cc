/*
 * Tests of value merging and value-file listing. ScopedEnv sets one environment variable and puts
 * back its previous state; the fixture supplies a temporary folder and turns verbose mode off
 * after each test. The tests pin the precedence of layers, name errors, the names-only verbose
 * listing, the fatal exits on bad files and the order and filtering of listed files.
 */
#include "pkg/zp/values.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace zp {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps any earlier value so the destructor restores it instead of removing a variable that
  // existed before the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ValuesTest : public ::testing::Test {
 protected:
  void TearDown() override { util::IsVerbose = false; }
  zptest::TempDir dir_;
};

// Home file first, project file second: the later file wins for "x", a file value beats the
// built-in ZP_DEPLOY_URL, and the built-in ZP_DEPLOY_PASSWORD survives because no layer sets it.
TEST_F(ValuesTest, LayersFromLowestToHighest) {
  const std::string home = dir_.Write("home/.kelvanor/a.zpvals", "x=home\nh=home\nZP_DEPLOY_URL=file\n").string();
  const std::string project = dir_.Write("project/b.zpvals", "x=project\np=project\n").string();
  const Values builtins{{"ZP_DEPLOY_URL", "http://builtin"}, {"ZP_DEPLOY_PASSWORD", "secret"}};

  auto merged = mergeValues("ZP_VALUE_", nullptr, {home, project}, builtins);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->at("x"), "project");
  EXPECT_EQ(merged->at("h"), "home");
  EXPECT_EQ(merged->at("ZP_DEPLOY_URL"), "file");
  EXPECT_EQ(merged->at("ZP_DEPLOY_PASSWORD"), "secret");

  // The environment beats both files, and an "=" inside the text is kept, since only the first "="
  // of the entry splits.
  ScopedEnv env("ZP_VALUE_x", "env=with equals");
  merged = mergeValues("ZP_VALUE_", nullptr, {home, project}, builtins);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->at("x"), "env=with equals");

  // The command line is the top layer and can replace a built-in too.
  const Values cmd{{"x", "cmd"}, {"ZP_DEPLOY_PASSWORD", "from command line"}};
  merged = mergeValues("ZP_VALUE_", &cmd, {home, project}, builtins);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->at("x"), "cmd");
  EXPECT_EQ(merged->at("ZP_DEPLOY_PASSWORD"), "from command line");
  EXPECT_EQ(merged->at("p"), "project");
}

TEST_F(ValuesTest, InvalidNamesFail) {
  const std::string msg =
      "the name of the value %s is invalid. It must start with an alphabetical character or an underscore and be "
      "followed by zero or more alphanumerical characters or underscores";
  // A name from a file that starts with a digit is refused.
  const std::string file = dir_.Write("bad.zpvals", "1abc=x\n").string();
  auto merged = mergeValues("ZP_VALUE_", nullptr, {file}, {});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message(), format::Sprintf(msg, "1abc"));

  const Values cmd{{"has-dash", "x"}};
  merged = mergeValues("ZP_VALUE_", &cmd, {}, {});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message(), format::Sprintf(msg, "has-dash"));

  // A variable named exactly the prefix yields an empty name, refused with an empty name in the
  // message.
  ScopedEnv env("ZP_VALUE_", "empty name");
  merged = mergeValues("ZP_VALUE_", nullptr, {}, {});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message(), format::Sprintf(msg, ""));
}

TEST_F(ValuesTest, NameRule) {
  for (const char* good : {"a", "_", "_a1", "A_b_9", "ZP_DEPLOY_PAT"}) EXPECT_TRUE(IsValidValueName(good)) << good;
  for (const char* bad : {"", "1a", "a-b", "a.b", "a b", "é"}) EXPECT_FALSE(IsValidValueName(bad)) << bad;
}

// Built-ins are not listed: with only a built-in the listing reads EMPTY.
TEST_F(ValuesTest, VerboseListingShowsNamesOnly) {
  util::IsVerbose = true;
  {
    console::ScopedCapture capture;
    ASSERT_TRUE(mergeValues("ZP_VALUE_", nullptr, {}, {{"ZP_DEPLOY_PASSWORD", "s3cret"}}).ok());
    EXPECT_EQ(capture.out(), "    Values:\n        EMPTY\n\n");
  }
  // File keys and command-line names are listed in name order, never with their texts.
  const std::string file = dir_.Write("v.zpvals", "b=hidden-b\na=hidden-a\n").string();
  const Values cmd{{"token", "tok-123"}};
  console::ScopedCapture capture;
  ASSERT_TRUE(mergeValues("ZP_VALUE_", &cmd, {file}, {{"ZP_DEPLOY_PASSWORD", "s3cret"}}).ok());
  EXPECT_EQ(capture.out(),
            "Using value file " + file + "\n    Values:\n        a\n        b\n        token\n\n");
}

TEST_F(ValuesTest, MalformedValueFileEndsTheProcess) {
  // The whole message is pinned: it names the keys of the circle and none of their values.
  const std::string file = dir_.Write("bad.zpvals", "a=pw-one${b}\nb=pw-two${a}\n").string();
  // Matched as a regular expression because the fatal log line starts with a date and time.
  EXPECT_EXIT((void)mergeValues("ZP_VALUE_", nullptr, {file}, {}), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} [^\n]*/bad.zpvals: "
              "circular reference in:\nb=REDACTED\na=REDACTED\n$");
  // A file that cannot be opened also ends the process.
  EXPECT_EXIT((void)mergeValues("ZP_VALUE_", nullptr, {"/nonexistent/x.zpvals"}, {}), ::testing::ExitedWithCode(1),
              "open /nonexistent/x.zpvals");
}

TEST_F(ValuesTest, ValueFileListings) {
  // Before anything is written the listing is empty, the case of an absent folder.
  auto none = ListHomeZpValsFiles();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  dir_.Write("home/.kelvanor/b.zpvals", "");
  dir_.Write("home/.kelvanor/a.zpvals", "");
  dir_.Write("home/.kelvanor/.zpvals", "");
  dir_.Write("home/.kelvanor/c.zpvals.bak", "");
  dir_.Write("home/.kelvanor/config.yaml", "");
  std::filesystem::create_directories(dir_.home() / ".kelvanor/dir.zpvals");
  auto home = ListHomeZpValsFiles();
  ASSERT_TRUE(home.ok());
  const std::string h = (dir_.home() / ".kelvanor").string();
  // Only names ending in ".zpvals" are kept, ".zpvals" itself included; ".bak", ".yaml" and the
  // folder named "dir.zpvals" are left out, and the result is sorted.
  EXPECT_EQ(*home, (std::vector<std::string>{h + "/.zpvals", h + "/a.zpvals", h + "/b.zpvals"}));

  // Unlike the home listing, a missing folder here is an error.
  EXPECT_FALSE(ListRelativeZpValsFiles((dir_.path() / "missing").string()).ok());
}

TEST_F(ValuesTest, KelvanorThatIsAFileFails) {
  // A file in place of the folder exists, so the listing is attempted and fails.
  dir_.Write("home/.kelvanor", "not a folder");
  EXPECT_FALSE(ListHomeZpValsFiles().ok());
}

}  // namespace
}  // namespace zp
