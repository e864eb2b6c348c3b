/*
 * Exercises the zip repository end to end: resolving a "${CLIVersion}" location by probing
 * candidates, unpacking local and downloaded archives into "ziprepo", refusing entries and planted
 * links that would write outside it, removing what an interrupted unpacking wrote, and the errors
 * construction returns. Each test first opens a zptest::TempDir and then works with paths relative
 * to the current folder. Death tests that switch death_test_style put the old style back at their
 * end.
 */
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/console/console.h"
#include "platform/interrupt/interrupt.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"

namespace repository::zip {
namespace {

namespace fs = std::filesystem;
using zptest::ZipEntry;

TEST(CLIVersionLocation, CandidateOrder) {
  std::vector<std::string> probed;
  auto none = [&](const std::string& c) {
    probed.push_back(c);
    return false;
  };
  // No candidate exists, so the placeholder stays in the result.
  EXPECT_EQ(getCLIVersionLocation("v${CLIVersion}", "22.3.1-beta", none), "v${CLIVersion}");
  // The full version comes first; then, for each minor from 3 down to 0, the patches 1 and 0 and
  // the bare M.n. Only the first candidate keeps the suffix.
  EXPECT_EQ(probed, (std::vector<std::string>{"v22.3.1-beta", "v22.3.1", "v22.3.0", "v22.3", "v22.2.1", "v22.2.0",
                                              "v22.2", "v22.1.1", "v22.1.0", "v22.1", "v22.0.1", "v22.0.0",
                                              "v22.0"}));
  probed.clear();
  // An empty version replaces every placeholder with nothing and yields exactly one candidate,
  // "a//b-".
  EXPECT_EQ(getCLIVersionLocation("a/${CLIVersion}/b-${CLIVersion}", "", none), "a/${CLIVersion}/b-${CLIVersion}");
  EXPECT_EQ(probed, std::vector<std::string>{"a//b-"});
  probed.clear();
  EXPECT_EQ(getCLIVersionLocation("no placeholder", "1.0.0", none), "no placeholder");
  EXPECT_TRUE(probed.empty());
  // Any one character separates the numbers; the first number keeps its zeros.
  auto only = [](const std::string& want) { return [want](const std::string& c) { return c == want; }; };
  // "07x2x1" reads as 07, 2 and 1: after the full text, 07.2.1, 07.2.0 and 07.2, the sweep reaches
  // minor 1 and stops at 07.1.
  EXPECT_EQ(getCLIVersionLocation("${CLIVersion}", "07x2x1", only("07.1")), "07.1");
  // An existing exact version is taken before any lower one.
  EXPECT_EQ(getCLIVersionLocation("${CLIVersion}", "1.2.3", only("1.2.3")), "1.2.3");
}

TEST(CLIVersionLocation, LocalPathResolvedByFileProbes) {
  zptest::TempDir tmp;
  zptest::WriteZip("bp-1.1.zip", {{"p/blueprint.yaml", "x"}});
  // Version 1.2.0 probes bp-1.2.0.zip, bp-1.2.zip and bp-1.1.0.zip before bp-1.1.zip, the one
  // WriteZip made.
  auto r = NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", "bp-${CLIVersion}.zip"}}, "1.2.0");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(fs::exists("ziprepo/p/blueprint.yaml"));
  auto none = NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", "nb-${CLIVersion}.zip"}}, "1.2.0");
  ASSERT_FALSE(none.ok());
  // With no candidate present the placeholder stays, and the unzip error names that unresolved
  // path.
  EXPECT_EQ(none.error().message().rfind("cannot unzip file nb-${CLIVersion}.zip: ", 0), 0u) << none.error().message();
}

TEST(ZipRepository, DownloadsTheFirstCandidateThatAnswers) {
  zptest::TempDir tmp;
  zptest::FakeHttpServer srv;
  srv.ServeFile("/dl/bp-1.2.zip", zptest::MakeZip({{"top/web/blueprint.yaml", "def"}, {"top/web/a.txt", "a"}}));
  auto r = NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", srv.url() + "/dl/bp-${CLIVersion}.zip"}}, "1.2.3");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // 1.2.3 is asked for twice, once as the full version and once as the first step of the numbered
  // sweep. 1.2 answers after 1.2.2 to 1.2.0, and the last request for it is the download.
  EXPECT_EQ(srv.Targets(), (std::vector<std::string>{"/dl/bp-1.2.3.zip", "/dl/bp-1.2.3.zip", "/dl/bp-1.2.2.zip",
                                                     "/dl/bp-1.2.1.zip", "/dl/bp-1.2.0.zip", "/dl/bp-1.2.zip",
                                                     "/dl/bp-1.2.zip"}));
  // The download is saved inside "ziprepo" under its server name.
  EXPECT_TRUE(fs::is_regular_file("ziprepo/bp-1.2.zip"));
  auto& repo = **r;
  ASSERT_TRUE(repo.Initialize().ok());
  auto l = repo.ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Paths, std::vector<std::string>{"top/web"});  // the archive itself lies in the root
  EXPECT_EQ(*repo.GetFileContents("top/web/a.txt"), "a");
}

TEST(ZipRepository, DownloadIsSavedUnderTheFinalName) {
  zptest::TempDir tmp;
  zptest::FakeHttpServer srv;
  // The requested path is only a redirect; the saved name comes from the final target, with "%20"
  // decoded to a space.
  srv.Redirect("/latest.zip", "/files/v%201.zip");
  srv.ServeFile("/files/v%201.zip", zptest::MakeZip({{"a/blueprint.yaml", ""}}));
  auto r = NewCustomZipBlueprintRepository({{"name", "z"}, {"path", srv.url() + "/latest.zip"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(fs::is_regular_file("ziprepo/v 1.zip"));
  EXPECT_FALSE(fs::exists("ziprepo/latest.zip"));
}

TEST(ZipRepositoryDeathTest, DownloadFailuresEndTheProcess) {
  // The threadsafe style starts the child afresh, which is why the child needs its own server.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zptest::TempDir tmp;
  zptest::FakeHttpServer srv;
  srv.Status("/missing.zip", 404);
  srv.Redirect("/dir.zip", "/folder/");
  srv.Status("/folder/", 200);
  srv.Redirect("/up.zip", "/x/%2E%2E");
  srv.Status("/x/%2E%2E", 200);
  // The child process runs its own server, on another port.
  EXPECT_EXIT(NewCustomZipBlueprintRepository({{"path", srv.url() + "/missing.zip"}}).ok(), testing::ExitedWithCode(1),
              "Cannot download kube blueprints zip file \\[http://127.0.0.1:[0-9]+/missing.zip\\]: "
              "status response 404 Not Found");
  // A failed connection is fatal too; only the prefix is fixed because the rest comes from the
  // connection error.
  EXPECT_EXIT(NewCustomZipBlueprintRepository({{"path", "http://127.0.0.1:9/x.zip"}}).ok(),
              testing::ExitedWithCode(1), "Cannot download kube blueprints zip file \\[http://127.0.0.1:9/x.zip\\]: ");
  // A name taken from the server must be a plain file name.
  EXPECT_EXIT(NewCustomZipBlueprintRepository({{"path", srv.url() + "/dir.zip"}}).ok(), testing::ExitedWithCode(1),
              "Cannot create kube blueprints zip file \\[ziprepo/\\] on filesystem");
  // "%2E%2E" decodes to "..", refused like the empty name after "/folder/".
  EXPECT_EXIT(NewCustomZipBlueprintRepository({{"path", srv.url() + "/up.zip"}}).ok(), testing::ExitedWithCode(1),
              "Cannot create kube blueprints zip file \\[ziprepo/\\.\\.\\] on filesystem");
}

TEST(Unzip, RefusesEntriesThatLeaveTheFolderOrAreLinks) {
  zptest::TempDir tmp;
  fs::create_directories("out");
  fs::create_directory_symlink(tmp.path() / "out", "ziprepo-link-target-guard");
  // Each message names the cleaned target. "../x" and "a/../../x" clean to "x", outside the
  // destination. "a/../b" cleans to "ziprepo/b" but is refused for its "..". "./" names the
  // destination itself, and a symlink entry is refused wherever it points.
  const std::pair<ZipEntry, const char*> cases[] = {
      {{"../x", "evil"}, "x: illegal file path"},
      {{"/abs/f", "evil"}, "ziprepo/abs/f: illegal file path"},
      {{"a/../../x", "evil"}, "x: illegal file path"},
      {{"a/../b", "evil"}, "ziprepo/b: illegal file path"},
      {{"./", "", ZipEntry::Type::Folder}, "ziprepo: illegal file path"},
      {{"link", "/etc/passwd", ZipEntry::Type::Symlink}, "ziprepo/link: illegal file path"},
  };
  for (const auto& [entry, want] : cases) {
    SCOPED_TRACE(entry.name);
    // Every archive starts with a legal entry, so the loop also shows that a refused entry does
    // not undo earlier writes.
    zptest::WriteZip("bad.zip", {{"first/ok.txt", "kept"}, entry});
    fs::create_directories("ziprepo");
    auto st = unzip("bad.zip", "ziprepo");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), want);
    EXPECT_TRUE(fs::exists("ziprepo/first/ok.txt"));  // entries before the failure stay
  }
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("/abs/f"));
  EXPECT_FALSE(fs::exists("ziprepo/link"));

  // A link already inside the folder is not written through.
  fs::create_directory_symlink(tmp.path() / "out", "ziprepo/escape");
  zptest::WriteZip("through.zip", {{"escape/f.txt", "evil"}});
  // "escape/f.txt" would land below the planted link, so it is refused and nothing reaches "out".
  auto st = unzip("through.zip", "ziprepo");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "ziprepo/escape/f.txt: illegal file path");
  EXPECT_FALSE(fs::exists("out/f.txt"));
}

TEST(ZipRepository, IllegalEntryFailsTheConstruction) {
  zptest::TempDir tmp;
  zptest::WriteZip("bad.zip", {{"../x", "evil"}});
  auto r = NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", "bad.zip"}}, "1.0.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot unzip file bad.zip: x: illegal file path");
  EXPECT_FALSE(fs::exists("x"));
}

TEST(ZipRepository, LocalArchiveUnpackedAtEveryConstruction) {
  zptest::TempDir tmp;
  // The first archive has a root blueprint.yaml, a 0755 folder entry, and an old.txt the second
  // archive lacks.
  zptest::WriteZip("bp.zip", {{"top.yaml", ""}, {"blueprint.yaml", "top"}, {"d/", "", ZipEntry::Type::Folder, 0755},
                              {"d/p/blueprint.yaml", "v1"}, {"d/p/old.txt", "old"}});
  auto first = NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", "bp.zip"}}, "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The same "ziprepo" is unpacked into again without clearing, this time through the other
  // constructor and with "ignored-files" set.
  zptest::WriteZip("bp.zip", {{"d/p/blueprint.yaml", "v2"}, {"d/q/blueprint.yml", "q"}});
  auto second = NewCustomZipBlueprintRepository({{"name", "z"}, {"path", "bp.zip"}, {"ignored-files", "old.txt"}});
  ASSERT_TRUE(second.ok()) << second.error().message();
  auto& repo = **second;
  EXPECT_EQ(repo.GetInfo(),
            "Provider: zip\n  Repository name: z\n Path: bp.zip\n Local path: ziprepo\n  Ignored directories: []\n"
            "  Ignored files: [old.txt]");
  ASSERT_TRUE(repo.Initialize().ok());
  EXPECT_EQ(repo.delegate()->Name, "Delegate - z");
  auto l = repo.ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok());
  // Only d/p and d/q are listed: the root blueprint.yaml does not make the root a blueprint, and
  // "blueprint.yml" counts as a definition too.
  EXPECT_EQ(l->Paths, (std::vector<std::string>{"d/p", "d/q"}));
  EXPECT_EQ(*repo.GetFileContents("d/p/blueprint.yaml"), "v2");
  EXPECT_EQ(*repo.GetFileContents("d/p/old.txt"), "old");  // kept from the first archive
  EXPECT_TRUE(l->Blueprints.at("d/p").Files.empty());       // but ignored by the listing
}

// Neither the unpacked files nor a downloaded archive are written through a link planted in
// "ziprepo".
TEST(ZipRepository, PlantedLinkInZiprepoLeavesItsTargetUnchanged) {
  zptest::TempDir tmp;
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the planted link
  const fs::path victim = tmp.Write("victim.txt", "keep");
  // Fixed bits let the end of the test show that neither failure changed the mode.
  fs::permissions(victim, fs::perms(0644));
  fs::create_directories("ziprepo/p");
  fs::create_symlink(victim, "ziprepo/p/blueprint.yaml");
  zptest::WriteZip("bp.zip", {{"p/blueprint.yaml", "evil"}});
  auto unpacked = NewCustomZipBlueprintRepository({{"name", "z"}, {"path", "bp.zip"}});
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error().message(),
            "cannot unzip file bp.zip: open ziprepo/p/blueprint.yaml: refusing to write through a symbolic link");

  zptest::FakeHttpServer srv;
  srv.ServeFile("/dl/bp.zip", zptest::MakeZip({{"a/blueprint.yaml", ""}}));
  // The second link sits where the downloaded archive would be saved; failures there end the
  // process, hence EXPECT_EXIT.
  fs::create_symlink(victim, "ziprepo/bp.zip");
  EXPECT_EXIT((void)NewCustomZipBlueprintRepository({{"name", "z"}, {"path", srv.url() + "/dl/bp.zip"}}),
              ::testing::ExitedWithCode(1),
              "Cannot create kube blueprints zip file \\[ziprepo/bp.zip\\] on filesystem: open ziprepo/bp.zip: "
              "refusing to write through a symbolic link");
  EXPECT_EQ(tmp.Read("victim.txt"), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  GTEST_FLAG_SET(death_test_style, style);
}

// Sorted paths below root, relative to it; empty when root is missing, so a removed folder
// compares equal to an empty list.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& e : fs::recursive_directory_iterator(root)) found.push_back(fs::relative(e.path(), root).string());
  std::sort(found.begin(), found.end());
  return found;
}

// A signal ends an unpacking within about a MiB of being recorded, and takes back what it wrote:
// folders that were there before stay, with what they held. An unpacking that finished is the
// caller's: a later fatal error leaves it.
TEST(UnpackingDeathTest, InterruptRemovesWhatItWroteAndAFinishedOneStays) {
  zptest::TempDir tmp;
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");  // the parent looks at what the child left
  zptest::WriteZip("big.zip", {{"top/a.txt", "a"}, {"top/deep/zeros", std::string(32 << 20, '\0')}, {"top/z.txt", "z"}});
  tmp.Write("keep/old.txt", "old");
  struct Row {
    const char* dest;
    std::uint64_t signalAt;  // bytes written when the test build raises SIGTERM
  } rows[] = {{"fresh", 0}, {"fresh", 4 << 20}, {"keep", 4 << 20}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.dest) + " " + std::to_string(r.signalAt));
    // 143 is 128 plus SIGTERM's 15, the exit expected once the interrupt is seen.
    EXPECT_EXIT(
        {
          interrupt::Install();
          setenv("ZP_TEST_UNPACK_SIGNAL", ("15:" + std::to_string(r.signalAt)).c_str(), 1);
          // A file growing well past the signal ends the child with SIGXFSZ instead.
          struct rlimit lim {};
          getrlimit(RLIMIT_FSIZE, &lim);
          lim.rlim_cur = r.signalAt + (2 << 20);
          setrlimit(RLIMIT_FSIZE, &lim);
          (void)unzip("big.zip", r.dest);
        },
        ::testing::ExitedWithCode(143), "");
    // The folder the unpacking made is gone along with its contents.
    EXPECT_FALSE(fs::exists("fresh"));
    EXPECT_EQ(Tree("keep"), std::vector<std::string>{"old.txt"});
  }
  // The unzip finishes before the fatal exit, so its files must survive.
  EXPECT_EXIT(
      {
        if (unzip("big.zip", "done").ok()) console::FatalExit("later failure\n");
      },
      ::testing::ExitedWithCode(1), "later failure");
  EXPECT_EQ(Tree("done"), (std::vector<std::string>{"top", "top/a.txt", "top/deep", "top/deep/zeros", "top/z.txt"}));
  EXPECT_EQ(fs::file_size("done/top/deep/zeros"), 32u << 20);
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(ZipRepository, ConstructionErrors) {
  zptest::TempDir tmp;
  auto noPath = NewCustomZipBlueprintRepository({{"name", "z"}});
  ASSERT_FALSE(noPath.ok());
  EXPECT_EQ(noPath.error().message(), "'path' config field must be set for Zip repository type");
  tmp.Write("notzip.zip", "plain text");
  auto notZip = NewCustomZipBlueprintRepository({{"path", "notzip.zip"}});
  ASSERT_FALSE(notZip.ok());
  EXPECT_EQ(notZip.error().message().rfind("cannot unzip file notzip.zip: ", 0), 0u);
  // Earlier constructions made "ziprepo"; a plain file now takes its place.
  fs::remove_all("ziprepo");
  tmp.Write("ziprepo", "a file in the way");
  auto blocked = NewCustomZipBlueprintRepository({{"path", "notzip.zip"}});
  ASSERT_FALSE(blocked.ok());
  // The same unreadable archive now fails on the folder instead, so "ziprepo" is made before the
  // archive is read.
  EXPECT_EQ(blocked.error().message().rfind("cannot make local direactory ziprepo: ", 0), 0u)
      << blocked.error().message();
}

}  // namespace
}  // namespace repository::zip
