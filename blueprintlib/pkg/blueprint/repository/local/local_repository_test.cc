/*
 * Checks the local repository against folder trees written into a temporary directory. Make builds
 * a repository through the factory, and List also initializes and lists it; each records a test
 * failure when a step reports an error. The cases cover which folders become blueprints, how walk
 * order decides nesting, ignore lists, special characters in names, symbolic links, info text,
 * file reads and factory errors.
 */
#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace repository::local {
namespace {

namespace fs = std::filesystem;

// Returns nullptr when the factory fails, after recording its message as a failed expectation.
std::unique_ptr<LocalBlueprintRepository> Make(const models::ConfMap& conf) {
  auto r = NewLocalBlueprintRepository(conf);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? std::move(*r) : nullptr;
}

Listing List(const models::ConfMap& conf) {
  auto repo = Make(conf);
  EXPECT_TRUE(repo->Initialize().ok());
  auto l = repo->ListBlueprintsFromRepo();
  EXPECT_TRUE(l.ok()) << l.error().message();
  return l.ok() ? *l : Listing{};
}

std::vector<std::string> FilePaths(const models::BlueprintRemote& bp) {
  std::vector<std::string> out;
  for (const auto& f : bp.Files) out.push_back(f.Path);
  return out;
}

// The root's own blueprint.yaml and README.md are top-level files and are skipped. "stray" has no
// definition, so notes.txt matches no blueprint folder and is dropped. x/y shows that definitions
// count at any depth and that the .yml spelling is recognised.
TEST(LocalRepository, RootFilesIgnoredAndNestedFoldersListed) {
  zptest::TempDir tmp;
  tmp.Write("repo/blueprint.yaml", "root");
  tmp.Write("repo/README.md", "x");
  tmp.Write("repo/w/blueprint.yaml", "w");
  tmp.Write("repo/x/y/blueprint.yml", "xy");
  tmp.Write("repo/x/y/files/a.tmpl", "a");
  tmp.Write("repo/stray/notes.txt", "n");
  auto l = List({{"name", "n"}, {"path", "repo"}});
  // Paths follow walk order, and "w" sorts before "x".
  EXPECT_EQ(l.Paths, (std::vector<std::string>{"w", "x/y"}));
  EXPECT_EQ(l.Blueprints.at("w").DefinitionFile.Path, "w/blueprint.yaml");
  ASSERT_EQ(l.Blueprints.count("x/y"), 1u);
  EXPECT_EQ(l.Blueprints.at("x/y").DefinitionFile.Path, "x/y/blueprint.yml");
  EXPECT_EQ(l.Blueprints.at("x/y").DefinitionFile.Filename, "blueprint.yml");
  EXPECT_EQ(FilePaths(l.Blueprints.at("x/y")), std::vector<std::string>{"x/y/files/a.tmpl"});
  EXPECT_EQ(l.Blueprints.count("stray"), 0u);
  EXPECT_EQ(l.Blueprints.count("."), 0u);
}

// Both halves depend on byte order in the walk: "b" sorts before "blueprint.yaml", which sorts
// before "z".
TEST(LocalRepository, NestingFollowsWalkOrder) {
  zptest::TempDir tmp;
  // a/b is walked before a/blueprint.yaml: both listed, files of a/b stay there.
  tmp.Write("one/a/b/blueprint.yaml", "");
  tmp.Write("one/a/b/f.txt", "");
  tmp.Write("one/a/blueprint.yaml", "");
  auto first = List({{"path", "one"}});
  EXPECT_EQ(first.Paths, (std::vector<std::string>{"a/b", "a"}));
  EXPECT_EQ(FilePaths(first.Blueprints.at("a/b")), std::vector<std::string>{"a/b/f.txt"});

  // a/blueprint.yaml comes before a/z: a/z's definition is recorded for a, twice listed.
  tmp.Write("two/a/blueprint.yaml", "");
  tmp.Write("two/a/z/blueprint.yaml", "");
  tmp.Write("two/a/z/g.txt", "");
  auto second = List({{"path", "two"}});
  EXPECT_EQ(second.Paths, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(second.Blueprints.count("a/z"), 0u);
  EXPECT_EQ(second.Blueprints.at("a").DefinitionFile.Path, "a/blueprint.yaml");
  EXPECT_EQ(FilePaths(second.Blueprints.at("a")), std::vector<std::string>{"a/z/g.txt"});
}

// "blueprint.yaml" sorts before "blueprint.yml". Both files append "p" to Paths, and the later
// .yml definition replaces the first.
TEST(LocalRepository, BothExtensionsListTwiceAndKeepTheLast) {
  zptest::TempDir tmp;
  tmp.Write("r/p/blueprint.yaml", "");
  tmp.Write("r/p/blueprint.yml", "");
  auto l = List({{"path", "r"}});
  EXPECT_EQ(l.Paths, (std::vector<std::string>{"p", "p"}));
  EXPECT_EQ(l.Blueprints.at("p").DefinitionFile.Filename, "blueprint.yml");
}

// Ignore entries are trimmed, so " node_modules" matches. "docs/old" holds a slash and never
// equals a base name, so that folder is still listed. README.md is skipped while readme.md is
// kept. Verbose output is captured to check the skip messages.
TEST(LocalRepository, IgnoreListsCompareBaseNames) {
  zptest::TempDir tmp;
  tmp.Write("r/.git/x/blueprint.yaml", "");
  tmp.Write("r/p/node_modules/q/blueprint.yaml", "");
  tmp.Write("r/docs/old/blueprint.yaml", "");
  tmp.Write("r/p/blueprint.yaml", "");
  tmp.Write("r/p/README.md", "");
  tmp.Write("r/p/readme.md", "");
  console::ScopedCapture capture;
  util::IsVerbose = true;
  auto l = List({{"path", "r"}, {"ignored-dirs", ".git, node_modules,docs/old"}, {"ignored-files", "README.md"}});
  util::IsVerbose = false;
  EXPECT_NE(capture.out().find("[local] Ignoring local directory [r/.git] because it's in ignore list\n"),
            std::string::npos);
  EXPECT_NE(capture.out().find("[local] Ignoring local file [r/p/README.md] because it's in ignore list\n"),
            std::string::npos);
  EXPECT_EQ(l.Paths, (std::vector<std::string>{"docs/old", "p"}));
  EXPECT_EQ(FilePaths(l.Blueprints.at("p")), std::vector<std::string>{"p/readme.md"});

  // The repository folder itself carries an ignored name: nothing is listed.
  auto self = List({{"path", "r"}, {"ignored-dirs", "r"}});
  // The root's own base name is checked against IgnoredDirs, so the walk stops at the start.
  EXPECT_TRUE(self.Paths.empty());
  EXPECT_TRUE(self.Blueprints.empty());
}

// Plus signs, parentheses and brackets in the root and blueprint folder names must behave as plain
// characters. "c+" is listed first because it is a prefix of "c++ (v1) [x]".
TEST(LocalRepository, RegexCharactersAreLiteral) {
  zptest::TempDir tmp;
  tmp.Write("r+(x)[y]/c++ (v1) [x]/blueprint.yaml", "");
  tmp.Write("r+(x)[y]/c++ (v1) [x]/a.txt", "");
  tmp.Write("r+(x)[y]/c+/blueprint.yaml", "");
  auto l = List({{"path", "r+(x)[y]"}});
  EXPECT_EQ(l.Paths, (std::vector<std::string>{"c+", "c++ (v1) [x]"}));
  EXPECT_EQ(FilePaths(l.Blueprints.at("c++ (v1) [x]")), std::vector<std::string>{"c++ (v1) [x]/a.txt"});
}

// A folder link below the root is lstat'ed as a non-folder, so it is recorded as a file of p and
// the blueprint behind it is not listed.
TEST(LocalRepository, LinksAreNotFollowed) {
  zptest::TempDir tmp;
  tmp.Write("outside/bp/blueprint.yaml", "");
  tmp.Write("r/p/blueprint.yaml", "");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "r/p/linked");
  auto l = List({{"path", "r"}});
  EXPECT_EQ(l.Paths, std::vector<std::string>{"p"});
  EXPECT_EQ(FilePaths(l.Blueprints.at("p")), std::vector<std::string>{"p/linked"});

  // A repository path that is itself a link to a folder is listed through the link.
  fs::create_directory_symlink(tmp.path() / "r", tmp.path() / "r-link");
  auto viaLink = List({{"path", "r-link"}});
  EXPECT_EQ(viaLink.Paths, std::vector<std::string>{"p"});
}

// The empty middle item of "a,,b" is kept and shown as a double space, while " x " is trimmed.
// File reads take paths relative to the repository path and fail for a missing file.
TEST(LocalRepository, GetInfoAndFileContents) {
  zptest::TempDir tmp;
  tmp.Write("r/p/blueprint.yaml", "def");
  auto repo = Make({{"name", "mine"}, {"path", "r"}});
  EXPECT_EQ(repo->GetInfo(),
            "Provider: local\n  Repository name: mine\n  Local path: r\n  Ignored directories: []\n  Ignored files: []");
  auto lists = Make({{"path", "r"}, {"ignored-dirs", "a,,b"}, {"ignored-files", " x "}});
  EXPECT_EQ(lists->IgnoredDirs, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_NE(lists->GetInfo().find("Ignored directories: [a  b]\n  Ignored files: [x]"), std::string::npos);
  EXPECT_EQ(*repo->GetFileContents("p/blueprint.yaml"), "def");
  EXPECT_FALSE(repo->GetFileContents("p/missing").ok());
}

// An empty path counts as unset, and a missing folder gets the not-found prefix followed by the
// stat text. A regular file is refused, "~/" expands to the test home folder, and a "~user" form
// is expected to fail.
TEST(LocalRepository, ConstructionErrors) {
  zptest::TempDir tmp;
  tmp.Write("file.txt", "");
  fs::create_directories(tmp.home() / "blueprints");
  auto noPath = NewLocalBlueprintRepository({{"name", "n"}, {"path", ""}});
  ASSERT_FALSE(noPath.ok());
  EXPECT_EQ(noPath.error().message(), "'path' config field must be set for Local repository type");
  auto missing = NewLocalBlueprintRepository({{"path", "nope"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("local repository dir [nope] not found: ", 0), 0u)
      << missing.error().message();
  auto file = NewLocalBlueprintRepository({{"path", "file.txt"}});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "got file path [file.txt] instead of a local directory path");
  auto home = NewLocalBlueprintRepository({{"path", "~/blueprints"}});
  ASSERT_TRUE(home.ok()) << home.error().message();
  EXPECT_EQ(fs::path((*home)->Path), tmp.home() / "blueprints");
  EXPECT_FALSE(NewLocalBlueprintRepository({{"path", "~user/x"}}).ok());
}

}  // namespace
}  // namespace repository::local
