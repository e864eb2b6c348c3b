/*
 * Tests the Bitbucket Server repository against fake hosts: settings validation and the info text,
 * the order and shape of the REST requests a listing or file read makes, how empty bodies,
 * malformed answers and error statuses surface, when Basic credentials are sent, and how names and
 * paths are escaped into the request path. Each repository is built through Make, which fills the
 * required settings and runs Initialize before any listing or read.
 */
#include "blueprintlib/pkg/blueprint/repository/bitbucketserver/bitbucketserver_repository.h"

#include <gtest/gtest.h>

#include "tests/support/fake_githosts.h"

namespace repository::bitbucketserver {
namespace {

using zptest::FakeBitbucketServer;
using zptest::FakeGitRepo;
using zptest::FakeHttpServer;

// emplace leaves untouched any key the caller already put in conf, so entries passed in (another
// project key, a branch, credentials) override these defaults; on a failed construction the
// failure is recorded and nullptr is returned.
std::unique_ptr<BitbucketServerBlueprintRepository> Make(const std::string& url, models::ConfMap conf = {}) {
  conf.emplace("name", "bbs");
  conf.emplace("repo-name", "repo");
  conf.emplace("project-key", "owner");
  conf.emplace("url", url);
  auto r = NewBitbucketServerBlueprintRepository(conf);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return nullptr;
  EXPECT_TRUE((*r)->Initialize().ok());
  return std::move(*r);
}

// The REST path prefix for project key "owner" and repository "repo" as Make configures them;
// every request target these tests compare starts with it.
const std::string kRepo = "/rest/api/1.0/projects/owner/repos/repo/";

// Settings are checked in a fixed order (repo-name, url, project-key, then the user/token
// pairing); an empty value counts as unset, and a key spelled "username" does not stand in for
// "user".
TEST(BitbucketServerRepository, SettingsAndCredentialPairs) {
  const std::string suffix = " for Bitbucket server repository type";
  struct Case {
    models::ConfMap conf;
    std::string err;
  };
  const models::ConfMap base{{"repo-name", "r"}, {"url", "http://h"}, {"project-key", "P"}};
  auto with = [&](models::ConfMap extra) {
    models::ConfMap m = base;
    for (auto& [k, v] : extra) m[k] = v;
    return m;
  };
  for (const auto& c : std::vector<Case>{
           {{{"name", "n"}}, "'repo-name' config field must be set" + suffix},
           {{{"repo-name", "r"}}, "'url' config field must be set" + suffix},
           {{{"repo-name", "r"}, {"url", "http://h"}, {"project-key", ""}}, "'project-key' config field must be set" + suffix},
           {with({{"token", "t"}}), "'user' config field must be set if the 'token' field is set" + suffix},
           {with({{"username", "u"}, {"token", "t"}}), "'user' config field must be set if the 'token' field is set" + suffix},
           {with({{"user", "u"}}), "'token' config field must be set if the 'user' field is set" + suffix},
           {with({{"user", "u"}, {"token", ""}}), "'token' config field must be set if the 'user' field is set" + suffix},
       }) {
    auto r = NewBitbucketServerBlueprintRepository(c.conf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.err);
  }
  auto r = NewBitbucketServerBlueprintRepository(with({{"name", "n"}}));
  ASSERT_TRUE(r.ok());
  // With no branch setting the info text shows master.
  EXPECT_EQ((*r)->GetInfo(), "Provider: bitbucketserver\n  Name: n\n  Repository name: r\n  ProjectKey: P\n  Branch: master");
  EXPECT_EQ((*r)->GetProvider(), "bitbucketserver");
}

TEST(BitbucketServerRepository, OneListingRequestWithLimit1000) {
  FakeGitRepo r{.entries = {{"svc/blueprint.yaml", "def"}}};
  for (int i = 0; i < 1499; ++i) r.entries.push_back({"svc/f" + std::to_string(i), "x"});
  r.entries.push_back({"late/blueprint.yaml", "def"});
  FakeBitbucketServer bbs(r);
  auto repo = Make(bbs.url());
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  // Only the first 1000 paths are walked: "late" is beyond them.
  EXPECT_EQ(l->Paths, std::vector<std::string>{"svc"});
  // Of the 1000 paths walked, the first is svc/blueprint.yaml and the other 999 are svc/f0 to
  // svc/f998, all joining svc.
  EXPECT_EQ(l->Blueprints.at("svc").Files.size(), 999u);
  EXPECT_EQ(l->Blueprints.at("svc").DefinitionFile.Url, "svc/blueprint.yaml");
  // A listing costs exactly two requests: the branch's commit, then one files request with
  // limit=1000 pinned to that commit by at=; no further page is asked for.
  EXPECT_EQ(bbs.server().Targets(),
            (std::vector<std::string>{kRepo + "commits/master", kRepo + "files?limit=1000&at=c0ffee"}));

  bbs.server().ClearRequests();
  EXPECT_EQ(*repo->GetFileContents("svc/blueprint.yaml"), "def");
  // A file read repeats the commit lookup, then fetches raw/<path> at that commit.
  EXPECT_EQ(bbs.server().Targets(),
            (std::vector<std::string>{kRepo + "commits/master", kRepo + "raw/svc/blueprint.yaml?at=c0ffee"}));
}

TEST(BitbucketServerRepository, EmptyBodiesAndStatusErrors) {
  FakeBitbucketServer bbs(FakeGitRepo{.entries = {{"a/blueprint.yaml", "def"}, {"a/empty", ""}}});
  auto repo = Make(bbs.url());
  auto empty = repo->GetFileContents("a/empty");
  ASSERT_FALSE(empty.ok());
  // A 200 answer with an empty body is an error, not an empty file.
  EXPECT_EQ(empty.error().message(), "received an empty response from the server");

  // Make keeps this caller-given key, so requests go under project NOPE, a path the fake host does
  // not serve.
  auto wrong = Make(bbs.url(), {{"project-key", "NOPE"}});
  auto l = wrong->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  // The failing status becomes the message as code:reason.
  EXPECT_EQ(l.error().message(), "404:Not Found");

  FakeHttpServer srv;
  srv.Respond(kRepo + "commits/master", {.status = 200, .body = ""});
  l = Make(srv.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "received an empty response from the server");
  // An answer without an "id" text fails, even when a displayId is present.
  srv.Respond(kRepo + "commits/master", {.status = 200, .body = R"({"displayId":"x"})"});
  l = Make(srv.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "commit answer has no \"id\" text");
  srv.Respond(kRepo + "commits/master", {.status = 200, .body = R"({"id":"c1"})"});
  // Listed paths go through URL-reference parsing, so a bare "%" in one file name fails the whole
  // listing with the parser's message.
  srv.Respond(kRepo + "files", {.status = 200, .body = R"({"values":["a/blueprint.yaml","a/50%"]})"});
  l = Make(srv.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), R"(parse "a/50%": invalid URL escape "%")");
  // A non-text entry in values also fails the listing.
  srv.Respond(kRepo + "files", {.status = 200, .body = R"({"values":[1]})"});
  l = Make(srv.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  // The commit lookup's 401 stops the listing before any files request.
  srv.Status(kRepo + "commits/master", 401);
  l = Make(srv.url())->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "401:Unauthorized");
}

TEST(BitbucketServerRepository, BasicAuthOnlyWithBothAndNeverToAnotherHost) {
  {
    FakeBitbucketServer bbs(FakeGitRepo{.entries = {{"a/blueprint.yaml", "def"}}});
    auto repo = Make(bbs.url());
    ASSERT_TRUE(repo->ListBlueprintsFromRepo().ok());
    // Without both user and token no request carries an Authorization header.
    for (const auto& req : bbs.Requests()) EXPECT_FALSE(req.HasHeader("Authorization"));
  }
  FakeBitbucketServer bbs(FakeGitRepo{.user = "u", .token = "t", .entries = {{"a/blueprint.yaml", "def"}}});
  auto repo = Make(bbs.url(), {{"user", "u"}, {"token", "t"}});
  ASSERT_TRUE(repo->ListBlueprintsFromRepo().ok());
  EXPECT_EQ(*repo->GetFileContents("a/blueprint.yaml"), "def");
  // Two requests for the listing and two for the file read, each carrying the same Basic header
  // built from the configured pair.
  ASSERT_EQ(bbs.Requests().size(), 4u);
  for (const auto& req : bbs.Requests()) EXPECT_EQ(req.Header("Authorization"), "Basic dTp0");

  // A redirect to another host is followed without the credentials.
  FakeHttpServer other;
  other.Respond("/c", {.status = 200, .body = R"({"id":"c1"})"});
  FakeHttpServer srv;
  srv.Redirect(kRepo + "commits/master", other.url() + "/c");
  srv.Respond(kRepo + "files", {.status = 200, .body = R"({"values":[]})"});
  ASSERT_TRUE(Make(srv.url(), {{"user", "u"}, {"token", "t"}})->ListBlueprintsFromRepo().ok());
  // The first hop, to the configured host, still carries the credentials.
  EXPECT_EQ(srv.Requests()[0].Header("Authorization"), "Basic dTp0");
  ASSERT_EQ(other.Count("/c"), 1);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
}

TEST(BitbucketServerRepository, NamesAreEscapedAndTheUrlIsAPrefix) {
  FakeBitbucketServer bbs(FakeGitRepo{.owner = "P K", .name = "r", .branch = "rel/2", .entries = {{"d x/blueprint.yaml", "def"}}});
  const models::ConfMap conf{{"project-key", "P K"}, {"repo-name", "r"}, {"branch", "rel/2"}};
  auto repo = Make(bbs.url(), conf);
  EXPECT_EQ(*repo->GetFileContents("d x/blueprint.yaml"), "def");
  (void)repo->GetFileContents("d x/../blueprint.yaml");
  const std::string prefix = "/rest/api/1.0/projects/P%20K/repos/r/";
  // The blank in the project key and in the folder is written %20, the "/" inside the branch name
  // as %2F so the branch stays one segment, while the "/" between path segments is kept; the ".."
  // segment is written %2E%2E and so cannot climb a level.
  EXPECT_EQ(bbs.server().Targets(),
            (std::vector<std::string>{prefix + "commits/rel%2F2", prefix + "raw/d%20x/blueprint.yaml?at=c0ffee",
                                      prefix + "commits/rel%2F2", prefix + "raw/d%20x/%2E%2E/blueprint.yaml?at=c0ffee"}));
  // A "url" ending in "/" is used unchanged: a double slash before "rest".
  bbs.server().ClearRequests();
  EXPECT_EQ(Make(bbs.url() + "/", conf)->ListBlueprintsFromRepo().error().message(), "404:Not Found");
  EXPECT_EQ(bbs.server().Targets(), std::vector<std::string>{"/" + prefix + "commits/rel%2F2"});
}

}  // namespace
}  // namespace repository::bitbucketserver
