/*
 * Tests the writers of files.h on real files in a temporary folder: modes of new and existing
 * files, the created flag, refusal of a link or a dangling link at the final path with its target
 * untouched, links in parent folders followed, and the message for a missing folder.
 */
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  // Permission and special bits only, or 0 when stat fails, so a missing file matches no expected
  // mode.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WriteFileTest, NewAndExistingFilesAndTheirModes) {
  zptest::TempDir tmp;
  const fs::path open = tmp.path() / "open.txt";
  ASSERT_TRUE(files::WriteFile(open.string(), "one", 0644).ok());
  EXPECT_EQ(tmp.Read("open.txt"), "one");
  EXPECT_EQ(modeOf(open), 0644u);
  // An existing file is emptied and keeps its mode unless the new one is private.
  ::chmod(open.c_str(), 0664);
  ASSERT_TRUE(files::WriteFile(open.string(), "two", 0644).ok());
  EXPECT_EQ(tmp.Read("open.txt"), "two");
  // 0664 survives because 0644 has group bits; 0600 below is private and replaces it.
  EXPECT_EQ(modeOf(open), 0664u);
  ASSERT_TRUE(files::WriteFile(open.string(), "3", 0600).ok());
  EXPECT_EQ(tmp.Read("open.txt"), "3");
  EXPECT_EQ(modeOf(open), 0600u);

  auto opened = files::OpenForWrite((tmp.path() / "new").string(), 0600);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->created);
  ::close(opened->fd);
  // The second open finds the file and empties it, so created is false.
  opened = files::OpenForWrite((tmp.path() / "new").string(), 0600);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->created);
  ::close(opened->fd);
}

TEST(WriteFileTest, LinkAtTheFinalPathIsRefusedLinkedFoldersAreFollowed) {
  zptest::TempDir tmp;
  const fs::path target = tmp.Write("target.txt", "keep");
  ::chmod(target.c_str(), 0644);
  const fs::path link = tmp.path() / "link.txt";
  fs::create_symlink(target, link);
  const fs::path dangling = tmp.path() / "dangling.txt";
  fs::create_symlink(tmp.path() / "nowhere.txt", dangling);
  for (const fs::path& p : {link, dangling}) {
    zp::Status st = files::WriteFile(p.string(), "evil", 0600);
    ASSERT_FALSE(st.ok()) << p;
    EXPECT_EQ(st.error().message(), "open " + p.string() + ": refusing to write through a symbolic link");
    EXPECT_EQ(files::RefuseLinkAt(p.string()).error().message(),
              "rename " + p.string() + ": refusing to write through a symbolic link");
  }
  EXPECT_EQ(tmp.Read("target.txt"), "keep");
  EXPECT_EQ(modeOf(target), 0644u);
  // The refused write must not create the dangling link's target.
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere.txt"));

  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "via");
  // The link is a parent folder, so the write goes through to real/f.txt.
  ASSERT_TRUE(files::WriteFile((tmp.path() / "via" / "f.txt").string(), "ok", 0600).ok());
  EXPECT_EQ(tmp.Read("real/f.txt"), "ok");
  EXPECT_TRUE(files::RefuseLinkAt((tmp.path() / "real" / "f.txt").string()).ok());
  EXPECT_TRUE(files::RefuseLinkAt((tmp.path() / "none").string()).ok());

  zp::Status missing = files::WriteFile((tmp.path() / "no" / "f").string(), "x", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + (tmp.path() / "no" / "f").string() + ": no such file or directory");
}

}  // namespace
