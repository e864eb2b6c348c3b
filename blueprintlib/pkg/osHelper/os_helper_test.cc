/*
 * Tests the os helpers against a fake stty that is placed first on PATH from ZP_TEST_FAKES_DIR.
 * The fake is steered by environment variables: ZP_FAKE_STTY_SIZE sets its output,
 * ZP_FAKE_STTY_EXIT its exit code, and ZP_FAKE_STTY_LOG a file that records its arguments. With no
 * size set it reports 80 columns, as the first test shows. The fixture saves those variables and
 * PATH and restores them after each test. The unfixtured tests check the os properties, the fatal
 * exit of GetLocation, and the runner's error text.
 */
#include "blueprintlib/pkg/osHelper/os_helper.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/temp_dir.h"

namespace {

// Puts the fake tools first on PATH and clears the stty scenario.
class FakeSttyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH comes first in the list, so saved_[0] is PATH, which SetUp uses below.
    for (const char* name : {"PATH", "ZP_FAKE_STTY_SIZE", "ZP_FAKE_STTY_EXIT", "ZP_FAKE_STTY_LOG"}) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      // The scenario variables are cleared so that each test starts from the fake's defaults.
      if (std::string(name) != "PATH") unsetenv(name);
    }
    // Prepends the fakes folder to the saved PATH, so `stty` resolves to the fake.
    setenv("PATH", (std::string(ZP_TEST_FAKES_DIR) + ":" + *saved_[0].second).c_str(), 1);
  }
  // Restores each variable as it was, unsetting the ones that were absent before the test.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Size(const char* size) { setenv("ZP_FAKE_STTY_SIZE", size, 1); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FakeSttyTest, SprintfCutsLongTextsToTheWidth) {
  zptest::TempDir tmp;
  setenv("ZP_FAKE_STTY_LOG", (tmp.path() / "stty.log").c_str(), 1);
  auto width = osHelper::ConsoleWidth();
  ASSERT_TRUE(width.ok()) << width.error().message();
  EXPECT_EQ(*width, 80);
  // The log shows that stty was called with the single argument "size".
  EXPECT_EQ(tmp.Read("stty.log"), "size\n");

  const std::string longName(100, 'n');
  // The filled format is "Waiting for " (12) + 100 n + " to be Ready... " (16) = 128 bytes, at
  // least 74, so it is cut to 12 + 62 bytes plus "... ".
  std::string cut = osHelper::Sprintf("Waiting for %s to be %s", longName, "Ready");
  EXPECT_EQ(cut, "Waiting for " + longName.substr(0, 62) + "... ");
  EXPECT_EQ(cut.size(), 78u);
  // 69 bytes and the suffix: 73, one short of the cut.
  EXPECT_EQ(osHelper::Sprintf("%s", std::string(69, 's')), std::string(69, 's') + "... ");
  // With 80 columns, 74 bytes is the smallest length that gets cut; 73 bytes passes unchanged.
  EXPECT_EQ(osHelper::LimitStringToConsoleWidth(std::string(74, 'x')), std::string(74, 'x') + "... ");
  EXPECT_EQ(osHelper::LimitStringToConsoleWidth(std::string(73, 'x')), std::string(73, 'x'));
}

TEST_F(FakeSttyTest, NarrowTerminals) {
  // 20 columns is the limit below which nothing is cut, however long the text.
  Size("24 20");
  EXPECT_EQ(osHelper::LimitStringToConsoleWidth(std::string(40, 'x')), std::string(40, 'x'));
  // At 21 columns keep is 15, so a 15-byte text gets the suffix and a 14-byte one does not.
  Size("24 21");
  EXPECT_EQ(osHelper::LimitStringToConsoleWidth(std::string(15, 'x')), std::string(15, 'x') + "... ");
  EXPECT_EQ(osHelper::LimitStringToConsoleWidth(std::string(14, 'x')), std::string(14, 'x'));
}

TEST_F(FakeSttyTest, NoTerminalNoCut) {
  const std::string text(200, 'x');
  // A failing stty leaves the text uncut, though Sprintf still appends its own "... ".
  setenv("ZP_FAKE_STTY_EXIT", "1", 1);
  EXPECT_FALSE(osHelper::ConsoleWidth().ok());
  EXPECT_EQ(osHelper::Sprintf("%s", text), text + "... ");

  // No stty at all.
  unsetenv("ZP_FAKE_STTY_EXIT");
  zptest::TempDir tmp;
  // PATH now names only an empty folder, so no stty can be found.
  setenv("PATH", tmp.path().c_str(), 1);
  EXPECT_FALSE(osHelper::ConsoleWidth().ok());
  EXPECT_EQ(osHelper::Sprintf("%s", text), text + "... ");
}

TEST_F(FakeSttyTest, UnreadableSizes) {
  // Each one fails: no blank in "" or "80", letters in "eighty", letters in the rows field of
  // "rows 80", and an empty column field between the two blanks of "24  80".
  for (const char* size : {"", "80", "24 eighty", "rows 80", "24  80"}) {
    Size(size);
    EXPECT_FALSE(osHelper::ConsoleWidth().ok()) << '"' << size << '"';
    EXPECT_EQ(osHelper::LimitStringToConsoleWidth(std::string(100, 'x')), std::string(100, 'x'));
  }
  Size(" 24 132 ");
  EXPECT_FALSE(osHelper::ConsoleWidth().ok());  // the first part is empty
  // Fields after the second blank are ignored.
  Size("24 132 extra");
  EXPECT_EQ(*osHelper::ConsoleWidth(), 132);
}

// Lets DefaultApiServerUrl be checked for platform names other than the one running the test.
struct FakeOs : osHelper::IOperatingSystem {
  explicit FakeOs(std::string n) : name(std::move(n)) {}
  std::string getOs() const override { return name; }
  std::string name;
};

TEST(OsPropertiesTest, Properties) {
  // The location expectations below take this temporary folder as the current folder.
  zptest::TempDir tmp;
  const std::regex stamp("^[0-9]{8}-[0-9]{6}$");
  EXPECT_TRUE(std::regex_match(osHelper::GetDateTime(), stamp));
  auto dt = osHelper::GetPropertyByName("_DateTime");
  ASSERT_TRUE(dt.ok());
  EXPECT_TRUE(std::regex_match(dt->AsString(), stamp));
  EXPECT_EQ(*osHelper::GetPropertyByName("_operatingSystem"), yaml::Value("linux"));
  EXPECT_EQ(*osHelper::GetPropertyByName("GetKeyFileLocation"), yaml::Value(tmp.path().string() + "/cert.key"));
  EXPECT_EQ(*osHelper::GetPropertyByName("getcertfilelocation"), yaml::Value(tmp.path().string() + "/cert.crt"));
  EXPECT_EQ(*osHelper::GetPropertyByName("_defaultApiServerUrl"), yaml::Value(""));
  auto bad = osHelper::GetPropertyByName("NoSuchThing");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "NoSuchThing is not a valid OS module");

  EXPECT_EQ(osHelper::DefaultApiServerUrl(FakeOs("linux")), "");
  EXPECT_EQ(osHelper::DefaultApiServerUrl(FakeOs("darwin")), "https://host.docker.internal:6443");
  EXPECT_EQ(osHelper::DefaultApiServerUrl(FakeOs("windows")), "https://host.docker.internal:6443");
}

TEST(OsPropertiesDeathTest, GetLocationWithoutACurrentFolderEndsTheProcess) {
  // The child makes a folder, enters it and removes it, so getcwd fails; the expected output is
  // the logger's date-time prefix followed by the message, with exit code 1.
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/zp-gone-XXXXXX";
        if (mkdtemp(dir) && chdir(dir) == 0 && rmdir(dir) == 0) osHelper::GetLocation("cert.key");
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} getwd: no such file or directory\n$");
}

TEST(ProcessCmdResultWithoutLogTest, ThePlatformErrorUnchanged) {
  proc::Command c;
  c.Name = "sh";
  // Both streams are written and the shell exits with 2; the output holds both lines in order, and
  // the status is the platform's "exit status 2".
  c.Args = {"-c", "echo out; echo err >&2; exit 2"};
  auto r = osHelper::ProcessCmdResultWithoutLog(c);
  EXPECT_EQ(r.output, "out\nerr\n");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message(), "exit status 2");
}

}  // namespace
