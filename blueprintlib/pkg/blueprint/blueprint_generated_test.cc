/*
 * Tests the run record against a real temporary folder. The cases cover the order in which entries
 * are recorded, the refusal of a folder that is a file and of symbolic links at the output path,
 * and which files and folders Cleanup removes. They also cover the modes set with and without
 * Private, and the fatal-hook clean-up, which runs in a forked child so that its exit does not end
 * the test process.
 */
#include "blueprintlib/pkg/blueprint/blueprint_generated.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/interrupt/interrupt.h"
#include "tests/support/temp_dir.h"

namespace blueprint {
namespace {

namespace fs = std::filesystem;

// Opens the path through the record and writes one byte; the OutputFile closes when it leaves
// scope.
zp::Status Touch(GeneratedBlueprint& g, const std::string& path) {
  auto f = g.GetOutputFile(path);
  if (!f.ok()) return f.error();
  return f->WriteAll("x");
}

TEST(GeneratedBlueprint, RecordsFoldersAndFilesInOrder) {
  zptest::TempDir dir;
  GeneratedBlueprint g;
  ASSERT_TRUE(Touch(g, "a/b/c.txt").ok());
  // Parents come before the file, outermost first.
  EXPECT_EQ(g.GeneratedFiles, (std::vector<std::string>{"a", "a/b", "a/b/c.txt"}));
  ASSERT_TRUE(Touch(g, "a/b/d.txt").ok());
  // The folders now exist, so the second file adds only itself.
  EXPECT_EQ(g.GeneratedFiles.back(), "a/b/d.txt");
  EXPECT_EQ(g.GeneratedFiles.size(), 4u);
}

TEST(GeneratedBlueprint, FolderThatIsAFile) {
  zptest::TempDir dir;
  dir.Write("plain", "p");
  GeneratedBlueprint g;
  auto st = Touch(g, "plain/x.txt");
  ASSERT_FALSE(st.ok());
  // stat finds "plain" but not as a folder, so the parent check fails before anything is made.
  EXPECT_EQ(st.error().message(), "plain exists but is not a directory");
  // Further up: making the folders below fails with the system's error.
  auto deeper = Touch(g, "plain/sub/x.txt");
  ASSERT_FALSE(deeper.ok());
  // Here stat of "plain/sub" fails, the ignored recursion on "plain" fails as well, and mkdir of
  // "plain/sub" gives the system error naming that path.
  EXPECT_NE(deeper.error().message().find("plain/sub"), std::string::npos) << deeper.error().message();
  // Nothing was made, so nothing is recorded.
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
  // "existing" was already there, so it is not recorded, and the rewritten file is left out as
  // well.
  EXPECT_EQ(g.GeneratedFiles,
            (std::vector<std::string>{"existing/new.txt", "made", "made/deep", "made/deep/file.txt"}));
  ASSERT_TRUE(g.Cleanup({}).ok());
  EXPECT_TRUE(fs::exists("existing/keep.txt"));
  EXPECT_TRUE(fs::exists("existing/overwritten.txt"));
  EXPECT_FALSE(fs::exists("existing/new.txt"));
  // Once its file is gone, "made/deep" is removed and then "made", both found empty.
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
  // The files pass finishes before the folder pass, so out.txt and the secrets file are gone even
  // though the call fails.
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
  // Even without Private, the requested 0600 is applied to the existing 0644 file, and its
  // contents are truncated.
  ASSERT_TRUE(g.GetOutputFile("s.txt", 0600).ok());
  struct stat st;
  ASSERT_EQ(::stat("s.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zptest::ReadFile("s.txt"), "");
}

// 07777 keeps the special bits too, so a stray extra bit would show up; 0 means stat failed.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(GeneratedBlueprint, ModesOrdinaryAndPrivate) {
  zptest::TempDir dir;
  // With umask 022, a folder requested at 0777 ends at 0755 and a file requested at 0666 ends at
  // 0644.
  const mode_t old = ::umask(022);
  GeneratedBlueprint plain;
  ASSERT_TRUE(Touch(plain, "p/sub/f.txt").ok());
  ASSERT_TRUE(plain.GetOutputFile("p/secret.txt", 0600).ok());
  EXPECT_EQ(ModeOf("p"), 0755u);
  EXPECT_EQ(ModeOf("p/sub"), 0755u);
  EXPECT_EQ(ModeOf("p/sub/f.txt"), 0644u);
  EXPECT_EQ(ModeOf("p/secret.txt"), 0600u);

  // The switch decides, not the path: everything is kept from other users, also a file that
  // was there before.
  dir.Write("q/old.txt", "old");
  ::chmod("q/old.txt", 0644);
  GeneratedBlueprint priv;
  // Private masks folders to 0700 and files to 0600, whatever mode each call asks for.
  priv.Private = true;
  ASSERT_TRUE(Touch(priv, "q/a/b/f.txt").ok());
  // "q" already exists from the write above, so only "q/c" is made.
  ASSERT_TRUE(priv.createDirectoryIfNeeded("q/c").ok());
  ASSERT_TRUE(Touch(priv, "q/old.txt").ok());
  ::umask(old);
  EXPECT_EQ(ModeOf("q/a"), 0700u);
  EXPECT_EQ(ModeOf("q/a/b"), 0700u);
  EXPECT_EQ(ModeOf("q/c"), 0700u);
  EXPECT_EQ(ModeOf("q/a/b/f.txt"), 0600u);
  EXPECT_EQ(ModeOf("q/old.txt"), 0600u);
}

TEST(GeneratedBlueprint, PlantedLinkAtTheOutputPathIsRefused) {
  zptest::TempDir dir;
  dir.Write("victim.txt", "keep");
  fs::create_directories("kelvanor");
  // One link points at an existing file and the other at a path that does not exist. Both must be
  // refused without touching or creating the target.
  fs::create_symlink(dir.path() / "victim.txt", "kelvanor/secrets.zpvals");
  fs::create_symlink(dir.path() / "created-elsewhere.txt", "dangling.yaml");
  for (bool priv : {false, true}) {
    GeneratedBlueprint g;
    g.Private = priv;
    for (const std::string path : {"kelvanor/secrets.zpvals", "dangling.yaml"}) {
      auto st = Touch(g, path);
      ASSERT_FALSE(st.ok()) << path;
      EXPECT_EQ(st.error().message(), "open " + path + ": refusing to write through a symbolic link");
    }
    // A refused open records nothing, in either mode.
    EXPECT_TRUE(g.GeneratedFiles.empty());
  }
  EXPECT_EQ(zptest::ReadFile("victim.txt"), "keep");
  EXPECT_FALSE(fs::exists("created-elsewhere.txt"));
  EXPECT_TRUE(fs::is_symlink("kelvanor/secrets.zpvals"));
}

// A run ended by an interrupt (or any fatal end) takes back what it created and nothing else.
TEST(GeneratedBlueprint, InterruptedRunLeavesNothingItCreated) {
  zptest::TempDir dir;
  dir.Write("existing/mine.txt", "mine");
  // The clean-up ends the process, so it runs in a child and the parent checks the folder
  // afterwards.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Aggregate order sets OutputDir to "kelvanor" and leaves the record empty; Private stays
    // false.
    GeneratedBlueprint g{"kelvanor", {}};
    CleanupOnFatal cleanup(g);
    // Exit code 3 marks a set-up failure, so it cannot be mistaken for the clean-up path.
    if (!Touch(g, "kelvanor/secrets.zpvals").ok() || !Touch(g, "out/deep/file.yaml").ok() ||
        !Touch(g, "existing/new.txt").ok() || !Touch(g, "existing/mine.txt").ok()) {
      ::_exit(3);
    }
    // The recorded SIGTERM makes ExitIfPending end the child with the 143 asserted below; exit
    // code 4 would mean the call returned.
    interrupt::Record(SIGTERM);
    interrupt::ExitIfPending();
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_FALSE(fs::exists("kelvanor"));
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_FALSE(fs::exists("existing/new.txt"));
  // The user's file was rewritten but never recorded, so it survives; "existing" also stays
  // because it was never recorded.
  EXPECT_TRUE(fs::exists("existing/mine.txt"));
}

TEST(GeneratedBlueprint, CleanupOnFatalEndsWithItsScope) {
  zptest::TempDir dir;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    GeneratedBlueprint g;
    {
      CleanupOnFatal cleanup(g);
      if (!Touch(g, "done/out.txt").ok()) ::_exit(3);
    }
    // A run that finished keeps its output, also when the process ends badly later.
    interrupt::Record(SIGINT);
    interrupt::Exit();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit after the scope ends gives 130, and the file is still on disk.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(fs::exists("done/out.txt"));
}

}  // namespace
}  // namespace blueprint
