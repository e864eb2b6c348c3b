/*
 * Tests the shared repository helpers: the definition-file name rule, provider lookup, recording a
 * definition file in a blueprint map, the lexical path helpers, and the fixed content the mock
 * repository serves.
 */
#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/blueprint/repository/mock/mock_repository.h"

namespace repository {
namespace {

TEST(CheckIfBlueprintDefinitionFile, Table) {
  // Case does not matter in stem or extension, but the name must be exactly blueprint with an
  // accepted extension; a folder prefix, a trailing .tmpl, a .json extension or a bare dot all
  // fail.
  const std::pair<const char*, bool> cases[] = {
      {"blueprint.yaml", true},       {"Blueprint.YML", true},      {"BLUEPRINT.yml", true},
      {"BLUEPRINT.YAML", true},       {"blueprint", false},         {"blueprint.yaml.tmpl", false},
      {"my-blueprint.yaml", false},   {"blueprint.json", false},    {"dir/blueprint.yaml", false},
      {".yaml", false},               {"blueprint.", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(CheckIfBlueprintDefinitionFile(name), want) << name;
}

TEST(GetRepoProvider, AcceptsAnyCaseAndRefusesTheRest) {
  EXPECT_EQ(*GetRepoProvider("BitBucketServer"), "bitbucketserver");
  EXPECT_EQ(*GetRepoProvider("GitHub"), "github");
  EXPECT_EQ(*GetRepoProvider("GITLAB"), "gitlab");
  EXPECT_EQ(*GetRepoProvider("zip"), "zip");
  auto svn = GetRepoProvider("svn");
  ASSERT_FALSE(svn.ok());
  EXPECT_EQ(svn.error().message(), "svn is not supported as repository provider");
  // Leading blanks are not trimmed, and the error echoes the text as given.
  auto blank = GetRepoProvider(" Local");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), " Local is not supported as repository provider");
}

TEST(GenerateBlueprintFileDefinition, MakesTheEntryAndReplacesTheFile) {
  models::BlueprintMap m;
  GenerateBlueprintFileDefinition(m, "a/b", "blueprint.yaml", "a/b/blueprint.yaml", std::nullopt);
  m["a/b"].AddFile({"x.txt", "a/b/x.txt", std::nullopt});
  // The second call replaces only the definition file: the x.txt added in between survives and the
  // map still holds one entry.
  GenerateBlueprintFileDefinition(m, "a/b", "blueprint.yml", "a/b/blueprint.yml", std::string("http://h/f"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["a/b"].Name, "a/b");
  EXPECT_EQ(m["a/b"].Path, "a/b");
  EXPECT_EQ(m["a/b"].DefinitionFile.Path, "a/b/blueprint.yml");
  EXPECT_EQ(m["a/b"].DefinitionFile.Url, std::optional<std::string>("http://h/f"));
  EXPECT_EQ(m["a/b"].Files.size(), 1u);
}

TEST(PathHelpers, CleanJoinRel) {
  const std::pair<const char*, const char*> clean[] = {
      {"", "."}, {"a/../b", "b"}, {"a//b/", "a/b"}, {"./a/./b", "a/b"}, {"../a", "../a"},
      {"/../a", "/a"}, {"a/x/../y.tmpl", "a/y.tmpl"}, {"/", "/"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  // The joined text "ziprepo//../x" cleans to "x": the empty segment is skipped and ".." removes
  // ziprepo.
  EXPECT_EQ(JoinPath("ziprepo/", "../x"), "x");
  // "ziprepo///abs" cleans to "ziprepo/abs"; the leading slash of b does not make the result
  // absolute.
  EXPECT_EQ(JoinPath("ziprepo/", "/abs"), "ziprepo/abs");
  // "./repo/" is cleaned to "repo" before the prefix test, leaving "a/b".
  EXPECT_EQ(*RelPath("./repo/", "repo/a/b"), "a/b");
  EXPECT_EQ(*RelPath("repo", "repo"), ".");
  EXPECT_EQ(*RelPath(".", "a"), "a");
  // A sibling folder would need a ".." step, which RelPath never produces.
  EXPECT_FALSE(RelPath("repo", "other").ok());
}

TEST(MockRepository, FixedListingAndFiles) {
  auto repo = mock::NewMockBlueprintRepository({{"name", "test"}});
  // With no owner or branch set, the info text shows an empty owner and the master branch.
  EXPECT_EQ(repo->GetInfo(), "Provider: mock\n  Repository name: test\n  Owner: \n  Branch: master");
  EXPECT_EQ(mock::NewMockBlueprintRepository({{"branch", "dev"}})->Branch, "dev");
  ASSERT_TRUE(repo->Initialize().ok());
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->Paths, std::vector<std::string>{"zp/test"});
  ASSERT_EQ(l->Blueprints.size(), 1u);
  const auto& bp = l->Blueprints.at("zp/test");
  EXPECT_EQ(bp.DefinitionFile.Path, "zp/test/blueprint.yaml");
  ASSERT_EQ(bp.Files.size(), 2u);
  EXPECT_EQ(bp.Files[0].Path, "zp/test/test.yaml.tmpl");
  EXPECT_EQ(bp.Files[1].Filename, "readme.md");
  EXPECT_EQ(*repo->GetFileContents("zp/test/test.yaml.tmpl"), "template");
  EXPECT_EQ(*repo->GetFileContents("zp/test/readme.md"), "readme");
  EXPECT_NE(repo->GetFileContents("zp/test/blueprint.yaml")->find("name: Test Project"), std::string::npos);
  auto missing = repo->GetFileContents("zp/test/other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "file zp/test/other not found in mock repo");
}

}  // namespace
}  // namespace repository
