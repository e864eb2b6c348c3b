#include "blueprintlib/pkg/blueprint/blueprint_generated.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace blueprint {
namespace {

namespace fs = std::filesystem;

zp::Status Touch(GeneratedBlueprint& g, const std::string& path) {
  auto f = g.GetOutputFile(path);
  if (!f.ok()) return f.error();
  return f->WriteAll("x");
}

TEST(GeneratedBlueprint, RecordsFoldersAndFilesInOrder) {
  zptest::TempDir dir;
  GeneratedBlueprint g;
  ASSERT_TRUE(Touch(g, "a/b/c.txt").ok());
  EXPECT_EQ(g.GeneratedFiles, (std::vector<std::string>{"a", "a/b", "a/b/c.txt"}));
  ASSERT_TRUE(Touch(g, "a/b/d.txt").ok());
  EXPECT_EQ(g.GeneratedFiles.back(), "a/b/d.txt");
  EXPECT_EQ(g.GeneratedFiles.size(), 4u);
}

TEST(GeneratedBlueprint, FolderThatIsAFile) {
  zptest::TempDir dir;
  dir.Write("plain", "p");
  GeneratedBlueprint g;
  auto st = Touch(g, "plain/x.txt");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "plain exists but is not a directory");
  // Further up: making the folders below fails with the system's error.
  auto deeper = Touch(g, "plain/sub/x.txt");
  ASSERT_FALSE(deeper.ok());
  EXPECT_NE(deeper.error().message().find("plain/sub"), std::string::npos) << deeper.error().message();
  EXPECT_TRUE(g.GeneratedFiles.empty());
}

TEST(GeneratedBlueprint, CleanupRemovesOnlyWhatThisRunCreated) {
  zptest::TempDir dir;
  dir.Write("existing/keep.txt", "mine");
  dir.Write("existing/overwritten.txt", "mine");
  GeneratedBlueprint g;
  ASSERT_TRUE(Touch(g, "existing/new.txt").ok());
  ASSERT_TRUE(Touch(g, "existing/overwritten.txt").ok());  // the user's file: rewritten, not recorded
  ASSERT_TRUE(Touch(g, "made/deep/file.txt").ok());
  EXPECT_EQ(g.GeneratedFiles,
            (std::vector<std::string>{"existing/new.txt", "made", "made/deep", "made/deep/file.txt"}));
  ASSERT_TRUE(g.Cleanup({}).ok());
  EXPECT_TRUE(fs::exists("existing/keep.txt"));
  EXPECT_TRUE(fs::exists("existing/overwritten.txt"));
  EXPECT_FALSE(fs::exists("existing/new.txt"));
  EXPECT_FALSE(fs::exists("made"));
}

TEST(GeneratedBlueprint, CleanupKeepListAndKelvanor) {
  zptest::TempDir dir;
  GeneratedBlueprint g;
  ASSERT_TRUE(Touch(g, "kelvanor/values.zpvals").ok());
  ASSERT_TRUE(Touch(g, "kelvanor/secrets.zpvals").ok());
  ASSERT_TRUE(Touch(g, "out.txt").ok());
  // The kept file keeps "kelvanor" non-empty; the plain removal of "kelvanor" then fails.
  auto st = g.Cleanup({"kelvanor/values.zpvals"});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("kelvanor"), std::string::npos);
  EXPECT_TRUE(fs::exists("kelvanor/values.zpvals"));
  EXPECT_FALSE(fs::exists("kelvanor/secrets.zpvals"));
  EXPECT_FALSE(fs::exists("out.txt"));
}

TEST(GeneratedBlueprint, PrivateModeTightensAnExistingFile) {
  zptest::TempDir dir;
  dir.Write("s.txt", "old");
  ::chmod("s.txt", 0644);
  GeneratedBlueprint g;
  ASSERT_TRUE(g.GetOutputFile("s.txt", 0600).ok());
  struct stat st;
  ASSERT_EQ(::stat("s.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zptest::ReadFile("s.txt"), "");
}

}  // namespace
}  // namespace blueprint
