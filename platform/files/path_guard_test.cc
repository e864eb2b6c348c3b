#include "platform/files/path_guard.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/interrupt/interrupt.h"
#include "platform/process/process.h"
#include "tests/support/temp_dir.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using Kind = PathGuard::Kind;

// A folder that the death test's child (which runs the test body again) finds too.
class SharedDir {
 public:
  SharedDir() {
    if (const char* d = std::getenv("ZP_GUARDTEST_DIR")) {
      path_ = d;
    } else {
      path_ = tmp_.path().string();
      setenv("ZP_GUARDTEST_DIR", path_.c_str(), 1);
      owner_ = true;
    }
  }
  ~SharedDir() {
    if (owner_) unsetenv("ZP_GUARDTEST_DIR");
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  zptest::TempDir tmp_;
  std::string path_;
  bool owner_ = false;
};

// A file, or a folder holding a file and a sub-folder with a file.
void Make(const fs::path& p, Kind kind) {
  if (kind == Kind::File) {
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    return;
  }
  fs::create_directories(p / "sub");
  for (const fs::path& f : {p / "a", p / "sub" / "b"}) {
    std::FILE* h = std::fopen(f.c_str(), "w");
    ASSERT_NE(h, nullptr);
    std::fclose(h);
  }
}

struct KindCase {
  const char* name;
  Kind kind;
};
const KindCase kKinds[] = {{"file", Kind::File}, {"folder", Kind::Folder}};

TEST(PathGuard, RemovesItsPathWhenItGoesOrIsToldUnlessKept) {
  zptest::TempDir dir;
  for (const auto& tc : kKinds) {
    SCOPED_TRACE(tc.name);
    const fs::path gone = dir.path() / (std::string(tc.name) + "-gone");
    const fs::path removed = dir.path() / (std::string(tc.name) + "-removed");
    const fs::path kept = dir.path() / (std::string(tc.name) + "-kept");
    for (const auto& p : {gone, removed, kept}) Make(p, tc.kind);
    {
      PathGuard g1(gone.string(), tc.kind);
      PathGuard g2(removed.string(), tc.kind);
      PathGuard g3(kept.string(), tc.kind);
      EXPECT_EQ(g2.path(), removed.string());
      g2.Remove();
      EXPECT_FALSE(fs::exists(removed));
      EXPECT_FALSE(g2.armed());
      EXPECT_EQ(g2.path(), "");
      g3.Keep();
      EXPECT_FALSE(g3.armed());
      EXPECT_TRUE(fs::exists(gone));
    }
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept));
  }
  // A missing path, or one made only after the guard, is no failure.
  const fs::path later = dir.path() / "later";
  {
    PathGuard missing((dir.path() / "never").string());
    PathGuard g(later.string());
    Make(later, Kind::File);
  }
  EXPECT_FALSE(fs::exists(later));
}

TEST(PathGuard, AFileGuardLeavesAFolderWithContentInPlace) {
  zptest::TempDir dir;
  const fs::path folder = dir.path() / "full";
  Make(folder, Kind::Folder);
  { PathGuard g(folder.string()); }
  EXPECT_TRUE(fs::exists(folder / "sub" / "b"));
}

TEST(PathGuard, TheGuardTravelsWithAMoveAndTheOneMovedFromDoesNothing) {
  zptest::TempDir dir;
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  Make(a, Kind::File);
  Make(b, Kind::File);
  PathGuard outer;
  {
    PathGuard from(a.string());
    PathGuard to(std::move(from));
    EXPECT_FALSE(from.armed());
    EXPECT_EQ(from.path(), "");
    from.Remove();  // nothing
    EXPECT_TRUE(fs::exists(a));
    outer = std::move(to);
  }
  EXPECT_TRUE(fs::exists(a));  // neither the moved-from guard nor the scope removed it
  PathGuard other(b.string());
  outer = std::move(other);  // the guard replaced removes its path
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  outer.Remove();
  EXPECT_FALSE(fs::exists(b));
}

// On a fatal end the armed paths go, the kept one stays, and a guard that was moved ends with
// its path still removed.
TEST(PathGuardDeathTest, AFatalEndRemovesTheArmedPathsOnly) {
  SharedDir dir;
  const std::string file = dir.File("file");
  const std::string folder = dir.File("folder");
  const std::string kept = dir.File("kept");
  const std::string moved = dir.File("moved");
  EXPECT_EXIT(
      {
        Make(file, Kind::File);
        Make(folder, Kind::Folder);
        Make(kept, Kind::File);
        Make(moved, Kind::File);
        PathGuard a(file);
        PathGuard b(folder, Kind::Folder);
        PathGuard c(kept);
        c.Keep();
        PathGuard d(moved);
        PathGuard e(std::move(d));
        console::FatalExit("stop\n");
      },
      ::testing::ExitedWithCode(1), "^stop\n$");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(moved));
}

// The run of the test below: a tool ran before, a slow hook, the guard, then a child that
// makes the path again and again until it is killed; `end` ends the run.
void GuardWhileAChildWrites(const std::string& path, const std::function<void(proc::Child&)>& end) {
  interrupt::Install();
  proc::Command earlier;
  earlier.Name = "true";
  if (!proc::SpawnRunner().Run(earlier).ok()) _exit(5);
  console::AddFatalHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  PathGuard guard(path);
  proc::Command c;
  c.Name = "sh";
  c.Args = {"-c", "while :; do : > \"$1\"; done", "sh", path};
  auto child = proc::SpawnRunner().Start(c);
  if (!child.ok()) _exit(5);
  while (!fs::exists(path)) std::this_thread::yield();
  end(**child);
  _exit(6);
}

// As a run that ran a tool before: the kill of the children is registered before the guard is
// made, and a child started after it writes the path again and again. Whatever ends the run,
// the path is removed only once that child is gone. A slow hook of the run's own stands between
// the kill and the guard.
TEST(PathGuardDeathTest, ThePathIsRemovedAfterAChildStartedLaterIsKilled) {
  struct Case {
    const char* name;
    int status;
    std::function<void(proc::Child&)> end;
  };
  const Case cases[] = {
      {"fatal", 1, [](proc::Child&) { console::FatalExit("stop\n"); }},
      {"signal", 143,
       [](proc::Child& child) {
         kill(getpid(), SIGTERM);
         child.Wait();
       }},
      {"a hook ends the run again", 1,
       [](proc::Child&) {
         console::AddFatalHook([] { console::FatalExit("again\n"); });
         console::FatalExit("stop\n");
       }},
  };
  SharedDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = dir.File(std::string("written-") + tc.name);
    EXPECT_EXIT(GuardWhileAChildWrites(path, tc.end), ::testing::ExitedWithCode(tc.status), "");
    // A child still running would make the file again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(path));
  }
}

}  // namespace
}  // namespace files
