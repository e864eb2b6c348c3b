/*
 * Tests the GitLab repository against fake servers that record each request target. The cases
 * cover setting checks, tree paging, segment escaping, the token across redirects and error texts.
 */
#include "blueprintlib/pkg/blueprint/repository/gitlab/gitlab_repository.h"

#include <gtest/gtest.h>

#include "tests/support/fake_githosts.h"

namespace repository::gitlab {
namespace {

using zptest::FakeGitLab;
using zptest::FakeGitRepo;
using zptest::FakeHttpServer;

// emplace leaves keys already present in conf untouched, so a caller can override the defaults or
// add branch and token. Returns null after a failed expectation.
std::unique_ptr<GitLabBlueprintRepository> Make(const std::string& url, models::ConfMap conf = {}) {
  conf.emplace("name", "gl");
  conf.emplace("repo-name", "repo");
  conf.emplace("owner", "owner");
  conf.emplace("url", url);
  auto r = NewGitLabBlueprintRepository(conf);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return nullptr;
  auto st = (*r)->Initialize();
  EXPECT_TRUE(st.ok()) << st.error().message();
  return std::move(*r);
}

// The request prefix for project "owner/repo", whose slash is escaped so that the project stays
// one path segment.
const std::string kProject = "/api/v4/projects/owner%2Frepo/repository/";

TEST(GitLabRepository, MissingSettingsInOrder) {
  struct Case {
    models::ConfMap conf;
    std::string key;
  };
  // Each case pairs a config with the key its error must name. That key is the first of repo-name,
  // owner and url that is missing or empty, whatever else is absent later.
  for (const auto& c : std::vector<Case>{
           {{{"name", "n"}}, "repo-name"},
           {{{"repo-name", ""}, {"owner", "o"}, {"url", "u"}}, "repo-name"},
           {{{"repo-name", "r"}}, "owner"},
           {{{"repo-name", "r"}, {"url", "u"}}, "owner"},
           {{{"repo-name", "r"}, {"owner", "o"}}, "url"},
           {{{"repo-name", "r"}, {"owner", "o"}, {"url", ""}}, "url"},
       }) {
    auto r = NewGitLabBlueprintRepository(c.conf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'" + c.key + "' config field must be set for GitLab repository type");
  }
  // With every required key present, GetInfo shows the default branch "master".
  auto r = NewGitLabBlueprintRepository({{"name", "n"}, {"repo-name", "r"}, {"owner", "o"}, {"url", "http://h"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->GetInfo(), "Provider: gitlab\n  Name: n\n  Repository name: r\n  Owner: o\n  Branch: master");
  EXPECT_EQ((*r)->GetProvider(), "gitlab");
}

TEST(GitLabRepository, TwoHundredFiftyEntriesComeInThreePages) {
  // 250 entries in all: the folder, its definition file and 248 other files. At 100 a page this
  // takes three tree requests after the branch lookup, all at the fake's head commit "c0ffee".
  FakeGitRepo r{.entries = {{"bp", "", "tree"}, {"bp/blueprint.yaml", "def"}}};
  for (int i = 0; i < 248; ++i) r.entries.push_back({"bp/f" + std::to_string(i) + ".txt", "x"});
  FakeGitLab gl(r);
  auto repo = Make(gl.url());
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Paths, std::vector<std::string>{"bp"});
  const auto& bp = l->Blueprints.at("bp");
  ASSERT_EQ(bp.Files.size(), 248u);
  EXPECT_EQ(bp.Files.back().Path, "bp/f247.txt");
  EXPECT_EQ(bp.Files.back().Url, "bp/f247.txt");  // the path as a relative reference
  EXPECT_EQ(bp.DefinitionFile.Url, "bp/blueprint.yaml");
  EXPECT_EQ(gl.server().Targets(),
            (std::vector<std::string>{kProject + "branches/master",
                                      kProject + "tree?page=1&per_page=100&recursive=true&ref=c0ffee",
                                      kProject + "tree?page=2&per_page=100&recursive=true&ref=c0ffee",
                                      kProject + "tree?page=3&per_page=100&recursive=true&ref=c0ffee"}));

  // Without a total page count the listing ends after its first page.
  gl.omitTotalPages = true;
  gl.server().ClearRequests();
  l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok());
  // Only one page is read: 100 entries minus the folder and its definition file leaves 98 files,
  // from one branch request and one tree request.
  EXPECT_EQ(l->Blueprints.at("bp").Files.size(), 98u);
  EXPECT_EQ(gl.server().Targets().size(), 2u);
}

TEST(GitLabRepository, ProjectAndFilePathAreEachOneSegment) {
  // A branch name with a slash and a space shows that branch names, like file paths, are sent as
  // single escaped segments.
  FakeGitLab gl(FakeGitRepo{.branch = "rel/1 0", .entries = {{"my app/blueprint.yaml", "def"}}});
  auto repo = Make(gl.url(), {{"branch", "rel/1 0"}});
  auto text = repo->GetFileContents("my app/blueprint.yaml");
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "def");
  // Every file fetch reads the branch head again.
  EXPECT_EQ(gl.server().Targets(),
            (std::vector<std::string>{kProject + "branches/rel%2F1%200",
                                      kProject + "files/my%20app%2Fblueprint.yaml/raw?ref=c0ffee"}));
  auto missing = repo->GetFileContents("nope");
  ASSERT_FALSE(missing.ok());
  // The error names the full URL, followed by the fake's JSON message as formatted by
  // ErrorMessage.
  EXPECT_EQ(missing.error().message(),
            "GET " + gl.url() + kProject + "files/nope/raw?ref=c0ffee: 404 {message: 404 File Not Found}");
}

TEST(GitLabRepository, UrlEndingInApiV4) {
  FakeGitLab gl(FakeGitRepo{.entries = {{"a/blueprint.yaml", "def"}}});
  // The client always adds "/api/v4", so a URL that already ends in it doubles the prefix. The
  // fake's plain-text 404 body then ends up in the error.
  auto l = Make(gl.url() + "/api/v4")->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(gl.server().Targets(), std::vector<std::string>{"/api/v4/api/v4/projects/owner%2Frepo/repository/branches/master"});
  EXPECT_EQ(l.error().message(),
            "GET " + gl.url() + "/api/v4/api/v4/projects/owner%2Frepo/repository/branches/master: 404 404 page not found");
}

TEST(GitLabRepository, TokenHeaderAndCredentialsAcrossHosts) {
  // Runs once without a token and once with one, and checks that every request to the fake carries
  // the configured value.
  for (const std::string token : {"", "glpat-1"}) {
    SCOPED_TRACE(token);
    FakeGitLab gl(FakeGitRepo{.token = token, .entries = {{"a/blueprint.yaml", "def"}, {"a/x", "x"}}});
    auto repo = Make(gl.url(), {{"token", token}});
    ASSERT_TRUE(repo->ListBlueprintsFromRepo().ok());
    EXPECT_EQ(*repo->GetFileContents("a/x"), "x");
    for (const auto& req : gl.Requests()) {
      // Sent empty without a token (the fake server drops headers without a value).
      EXPECT_EQ(req.Header("PRIVATE-TOKEN"), token) << req.target;
    }
  }
  // A redirect to another host loses the token.
  FakeHttpServer other;
  // The branch answer comes from the second host with commit id "1", which then becomes the tree
  // ref.
  other.Respond("/elsewhere", {.status = 200, .body = R"({"name":"master","commit":{"id":"1"}})"});
  FakeHttpServer gl;
  gl.Respond(kProject + "tree", {.status = 200, .body = "[]"});
  gl.Redirect(kProject + "branches/master", other.url() + "/elsewhere");
  auto l = Make(gl.url(), {{"token", "glpat-1"}})->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  // The first host sees the branch lookup and the tree page. The redirected lookup reaches the
  // second host without the token.
  ASSERT_EQ(gl.Requests().size(), 2u);
  EXPECT_EQ(gl.Requests()[0].Header("PRIVATE-TOKEN"), "glpat-1");
  EXPECT_EQ(gl.Requests()[1].target, kProject + "tree?page=1&per_page=100&recursive=true&ref=1");
  ASSERT_EQ(other.Count("/elsewhere"), 1);
  EXPECT_FALSE(other.RequestsTo("/elsewhere")[0].HasHeader("PRIVATE-TOKEN"));
}

TEST(GitLabRepository, BadAnswersAndAddresses) {
  FakeHttpServer srv;
  srv.Respond(kProject + "branches/master", {.status = 200, .body = R"({"name":"master"})"});
  auto l = Make(srv.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "branch master has no commit");

  // The entry "a/100%zz" holds an invalid escape, and that error from the tree walk fails the
  // whole listing.
  FakeGitLab gl(FakeGitRepo{.entries = {{"a/blueprint.yaml", "def"}, {"a/100%zz", "x"}}});
  l = Make(gl.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), R"(parse "a/100%zz": invalid URL escape "%zz")");

  // A malformed port passes construction, which sends nothing, and only fails when Initialize
  // parses the base address.
  auto bad = NewGitLabBlueprintRepository({{"repo-name", "r"}, {"owner", "o"}, {"url", "http://h:port"}});
  ASSERT_TRUE(bad.ok());
  auto st = (*bad)->Initialize();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), R"(parse "http://h:port/api/v4/": invalid port ":port" after host)");
}

}  // namespace
}  // namespace repository::gitlab
