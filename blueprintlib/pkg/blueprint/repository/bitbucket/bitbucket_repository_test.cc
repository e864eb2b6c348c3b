#include "blueprintlib/pkg/blueprint/repository/bitbucket/bitbucket_repository.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/fake_githosts.h"

namespace repository::bitbucket {
namespace {

using zptest::FakeBitbucketCloud;
using zptest::FakeGitRepo;
using zptest::FakeHttpServer;

// BITBUCKET_API_BASE_URL for the life of the object.
class ScopedApiUrl {
 public:
  explicit ScopedApiUrl(const std::string& url) {
    if (const char* old = std::getenv(kVar)) old_ = old;
    setenv(kVar, url.c_str(), 1);
  }
  ~ScopedApiUrl() {
    if (old_) {
      setenv(kVar, old_->c_str(), 1);
    } else {
      unsetenv(kVar);
    }
  }

 private:
  static constexpr const char* kVar = "BITBUCKET_API_BASE_URL";
  std::optional<std::string> old_;
};

std::unique_ptr<BitbucketBlueprintRepository> Make(models::ConfMap conf = {}) {
  conf.emplace("name", "bb");
  conf.emplace("repo-name", "repo");
  conf.emplace("owner", "owner");
  auto r = NewBitbucketBlueprintRepository(conf);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return nullptr;
  EXPECT_TRUE((*r)->Initialize().ok());
  return std::move(*r);
}

TEST(BitbucketRepository, MissingSettings) {
  struct Case {
    models::ConfMap conf;
    std::string key;
  };
  for (const auto& c : std::vector<Case>{{{{"name", "n"}}, "repo-name"},
                                         {{{"owner", "o"}}, "repo-name"},
                                         {{{"repo-name", "r"}}, "owner"},
                                         {{{"repo-name", "r"}, {"owner", ""}}, "owner"}}) {
    auto r = NewBitbucketBlueprintRepository(c.conf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'" + c.key + "' config field must be set for Bitbucket repository type");
  }
  auto r = Make();
  EXPECT_EQ(r->GetInfo(), "Provider: bitbucket\n  Name: bb\n  Repository name: repo\n  Owner: owner\n  Branch: master");
  EXPECT_EQ(r->GetProvider(), "bitbucket");
}

TEST(BitbucketRepository, PagingFollowsNextAndFoldersJoinLikeFiles) {
  FakeGitRepo r{.entries = {{"web", "", "tree"}, {"web/blueprint.yml", "def"}, {"web/img", "", "tree"}}};
  for (int i = 0; i < 247; ++i) r.entries.push_back({"web/img/p" + std::to_string(i) + ".png", "x"});
  FakeBitbucketCloud bb(r);
  ScopedApiUrl api(bb.url());
  auto repo = Make();
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Paths, std::vector<std::string>{"web"});
  const auto& web = l->Blueprints.at("web");
  ASSERT_EQ(web.Files.size(), 248u);
  EXPECT_EQ(web.Files[0].Path, "web/img");  // a folder entry after the definition joins
  EXPECT_EQ(web.DefinitionFile.Url, bb.url() + "/repositories/owner/repo/src/c0ffee/web/blueprint.yml");
  const std::string list = "/2.0/repositories/owner/repo/src/c0ffee/?max_depth=10&pagelen=100";
  EXPECT_EQ(bb.server().Targets(), (std::vector<std::string>{"/2.0/repositories/owner/repo/commit/master", list,
                                                             list + "&page=2", list + "&page=3"}));

  bb.server().ClearRequests();
  EXPECT_EQ(*repo->GetFileContents("web/blueprint.yml"), "def");
  // The branch name, not the listed commit.
  EXPECT_EQ(bb.server().Targets(), std::vector<std::string>{"/2.0/repositories/owner/repo/src/master/web/blueprint.yml"});
  auto missing = repo->GetFileContents("web/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "GET " + bb.url() +
                                           "/repositories/owner/repo/src/master/web/nope: 404 Not Found: No such file "
                                           "or directory: web/nope");
}

TEST(BitbucketRepository, DepthLimitHidesDeepDefinitions) {
  std::string deep = "l1/l2/l3/l4/l5/l6/l7/l8/l9/l10";
  FakeBitbucketCloud bb(FakeGitRepo{.entries = {{"ok/l2/blueprint.yaml", "d"}, {deep + "/blueprint.yaml", "d"}}});
  ScopedApiUrl api(bb.url());
  auto l = Make()->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Paths, std::vector<std::string>{"ok/l2"});
}

TEST(BitbucketRepository, MissingHashOrSelfLinkIsAnError) {
  FakeBitbucketCloud bb(FakeGitRepo{.entries = {{"a/blueprint.yaml", "d"}}});
  ScopedApiUrl api(bb.url());
  bb.omitHash = true;
  auto l = Make()->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "commit answer has no \"hash\" text");
  bb.omitHash = false;
  bb.omitSelfLink = true;
  l = Make()->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "file entry has no \"links\" object");

  FakeHttpServer srv;
  ScopedApiUrl api2(srv.url());
  srv.Respond("/repositories/owner/repo/commit/master", {.status = 200, .body = R"({"hash":"h"})"});
  srv.Respond("/repositories/owner/repo/src/h/",
              {.status = 200, .body = R"({"values":[{"path":"a/blueprint.yaml","links":{"self":{}}}]})"});
  l = Make()->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "file entry has no \"links.self.href\" text");
}

TEST(BitbucketRepository, BasicAuthOnlyWithATokenAndOnlyToTheApiHost) {
  FakeGitRepo r{.entries = {{"a/blueprint.yaml", "d"}}};
  for (int i = 0; i < 150; ++i) r.entries.push_back({"a/f" + std::to_string(i), "x"});
  {
    FakeBitbucketCloud bb(r);
    ScopedApiUrl api(bb.url());
    ASSERT_TRUE(Make()->ListBlueprintsFromRepo().ok());
    for (const auto& req : bb.Requests()) EXPECT_FALSE(req.HasHeader("Authorization")) << req.target;
  }
  // The second page lives on another host: fetched without the credentials.
  r.token = "app-pass";
  FakeBitbucketCloud bb(r);
  FakeGitRepo open = r;
  open.token.clear();
  FakeBitbucketCloud other(open);
  bb.nextBase = other.url();
  ScopedApiUrl api(bb.url());
  auto repo = Make({{"token", "app-pass"}});
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Blueprints.at("a").Files.size(), 150u);
  EXPECT_EQ(*repo->GetFileContents("a/f1"), "x");
  ASSERT_EQ(bb.Requests().size(), 3u);
  for (const auto& req : bb.Requests()) EXPECT_EQ(req.Header("Authorization"), "Basic b3duZXI6YXBwLXBhc3M=");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
}

TEST(BitbucketRepository, EscapesNamesIntoTheAddress) {
  FakeBitbucketCloud bb(FakeGitRepo{.owner = "my team", .branch = "feat/x", .entries = {{"a b/blueprint.yaml", "d"}}});
  ScopedApiUrl api(bb.url() + "/");
  auto repo = Make({{"owner", "my team"}, {"branch", "feat/x"}});
  ASSERT_TRUE(repo->ListBlueprintsFromRepo().ok());
  EXPECT_EQ(*repo->GetFileContents("a b/blueprint.yaml"), "d");
  EXPECT_EQ(bb.server().Targets(),
            (std::vector<std::string>{"/2.0/repositories/my%20team/repo/commit/feat%2Fx",
                                      "/2.0/repositories/my%20team/repo/src/c0ffee/?max_depth=10&pagelen=100",
                                      "/2.0/repositories/my%20team/repo/src/feat%2Fx/a%20b/blueprint.yaml"}));
}

TEST(BitbucketRepositoryDeathTest, InvalidApiUrlEndsTheProcess) {
  ScopedApiUrl api("http://bad host:port/");
  auto r = NewBitbucketBlueprintRepository({{"repo-name", "r"}, {"owner", "o"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EXIT((void)(*r)->Initialize(), testing::ExitedWithCode(1), "invalid bitbucket url\n");
}

}  // namespace
}  // namespace repository::bitbucket
