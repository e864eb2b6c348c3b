/*
 * Tests the HTTP repository against fake file servers that record request targets. The cases cover
 * the index, definition-file probing, base queries, credentials across hosts, the version
 * placeholder and construction errors.
 */
#include "blueprintlib/pkg/blueprint/repository/http/http_repository.h"

#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"

namespace repository::http {
namespace {

using zptest::FakeHttpServer;

// Builds and initializes a repository, and returns null after a failed expectation.
std::unique_ptr<HttpBlueprintRepository> Make(const models::ConfMap& conf, const std::string& version = "") {
  auto r = NewHttpBlueprintRepository(conf, version);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return nullptr;
  EXPECT_TRUE((*r)->Initialize().ok());
  return std::move(*r);
}

TEST(HttpRepository, MissingIndex) {
  FakeHttpServer srv;
  auto repo = Make({{"name", "h"}, {"url", srv.url() + "/repo"}});
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  // The fake answers 404 for anything it does not serve, and a missing index fails the listing
  // before any folder is probed.
  EXPECT_EQ(l.error().message(), "404 unable to read remote http file [index.json]");
}

TEST(HttpRepository, EmptyAndInvalidIndex) {
  FakeHttpServer srv;
  srv.ServeFile("/empty/index.json", "[]");
  srv.ServeFile("/bad/index.json", R"({"a": 1})");
  srv.ServeFile("/nums/index.json", "[1]");
  // An empty array gives an empty listing. An object, and an array holding a number, are both
  // refused.
  auto l = Make({{"url", srv.url() + "/empty"}})->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->Blueprints.empty());
  EXPECT_TRUE(l->Paths.empty());
  EXPECT_FALSE(Make({{"url", srv.url() + "/bad"}})->ListBlueprintsFromRepo().ok());
  EXPECT_FALSE(Make({{"url", srv.url() + "/nums"}})->ListBlueprintsFromRepo().ok());
}

TEST(HttpRepository, ListsIndexFoldersAndProbesDefinitionFiles) {
  FakeHttpServer srv;
  srv.ServeFile("/repo/index.json", R"(["web", "java/app", "web"])");
  srv.ServeFile("/repo/web/blueprint.yaml", "def");
  srv.ServeFile("/repo/java/app/blueprint.yml", "def");
  srv.ServeFile("/repo/web/files/a.txt", "content");
  // Bases with and without a trailing slash must lead to exactly the same request targets.
  for (const std::string base : {"/repo", "/repo/"}) {
    SCOPED_TRACE(base);
    srv.ClearRequests();
    auto repo = Make({{"url", srv.url() + base}});
    auto l = repo->ListBlueprintsFromRepo();
    ASSERT_TRUE(l.ok()) << l.error().message();
    // "web" appears twice in Paths but once in Blueprints, and its second mention costs a second
    // probe.
    EXPECT_EQ(l->Paths, (std::vector<std::string>{"web", "java/app", "web"}));
    ASSERT_EQ(l->Blueprints.size(), 2u);
    EXPECT_EQ(l->Blueprints.at("java/app").DefinitionFile.Path, "java/app/blueprint.yml");
    EXPECT_EQ(l->Blueprints.at("web").DefinitionFile.Filename, "blueprint.yaml");
    EXPECT_TRUE(l->Blueprints.at("web").Files.empty());
    // The ".yml"-only folder costs two requests, the first answered 404.
    EXPECT_EQ(srv.Targets(), (std::vector<std::string>{"/repo/index.json", "/repo/web/blueprint.yaml",
                                                       "/repo/java/app/blueprint.yaml", "/repo/java/app/blueprint.yml",
                                                       "/repo/web/blueprint.yaml"}));
    EXPECT_EQ(*repo->GetFileContents("web/files/a.txt"), "content");
    auto missing = repo->GetFileContents("web/nope.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "404 unable to read remote http file [web/nope.txt]");
  }
}

TEST(HttpRepository, FolderWithoutDefinitionFailsTheListing) {
  FakeHttpServer srv;
  srv.ServeFile("/r/index.json", R"(["ok", "empty"])");
  // An empty definition file still counts as found, since only the status is checked.
  srv.ServeFile("/r/ok/blueprint.yaml", "");
  auto l = Make({{"url", srv.url() + "/r"}})->ListBlueprintsFromRepo();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "no valid blueprint YAML file found for empty");
}

TEST(HttpRepository, RedirectToAnAnswerCountsAsFound) {
  FakeHttpServer srv;
  srv.ServeFile("/r/index.json", R"(["moved"])");
  srv.Redirect("/r/moved/blueprint.yaml", "/elsewhere/blueprint.yaml");
  srv.ServeFile("/elsewhere/blueprint.yaml", "def");
  // The redirect is followed to a 200 answer, so ".yaml" counts as found and ".yml" is never
  // requested.
  auto l = Make({{"url", srv.url() + "/r"}})->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Blueprints.at("moved").DefinitionFile.Filename, "blueprint.yaml");
  EXPECT_EQ(srv.Count("/r/moved/blueprint.yml"), 0);
}

TEST(HttpRepository, BaseQueryIsSentWithEveryRequest) {
  FakeHttpServer srv;
  srv.ServeFile("/r/index.json", R"(["a"])");
  srv.ServeFile("/r/a/blueprint.yaml", "def");
  // The query on the base URL must be kept on the index request, the probe and the file fetch.
  auto repo = Make({{"url", srv.url() + "/r/?token=abc&x=1"}});
  ASSERT_TRUE(repo->ListBlueprintsFromRepo().ok());
  ASSERT_TRUE(repo->GetFileContents("a/blueprint.yaml").ok());
  EXPECT_EQ(srv.Targets(), (std::vector<std::string>{"/r/index.json?token=abc&x=1", "/r/a/blueprint.yaml?token=abc&x=1",
                                                     "/r/a/blueprint.yaml?token=abc&x=1"}));
}

TEST(HttpRepository, BasicAuthStaysOnTheRepositoryHost) {
  FakeHttpServer srv, other;
  srv.ServeFile("/r/index.json", R"(["a"])");
  srv.Redirect("/r/a/blueprint.yaml", other.url() + "/a/blueprint.yaml");
  other.ServeFile("/a/blueprint.yaml", "def");
  // A username without a password sends "bob:" encoded. The redirect to the other host must arrive
  // without an Authorization header.
  auto repo = Make({{"url", srv.url() + "/r"}, {"username", "bob"}});
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  for (const auto& r : srv.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "Basic " + ::http::Base64Encode("bob:")) << r.target;
  }
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
}

TEST(HttpRepository, VersionPlaceholderResolvedByProbes) {
  FakeHttpServer srv;
  srv.Status("/ops/1.0", 200);
  // With version "1.0.1" the placeholder resolves to "1.0", the first candidate that the fake
  // answers with 200, after the probes asserted below.
  auto resolved = Make({{"url", srv.url() + "/ops/${CLIVersion}"}}, "1.0.1");
  EXPECT_EQ(resolved->RepoUrl, srv.url() + "/ops/1.0");
  EXPECT_EQ(srv.Targets(), (std::vector<std::string>{"/ops/1.0.1", "/ops/1.0.1", "/ops/1.0.0", "/ops/1.0"}));

  srv.ClearRequests();
  // With no version, one probe of "/ops/" is sent and the placeholder is kept. It is escaped to
  // "$%7BCLIVersion%7D" in RepoUrl and in later requests, and GetInfo shows no password.
  auto kept = Make({{"name", "ops"}, {"url", srv.url() + "/ops/${CLIVersion}"}, {"password", "secret"}});
  EXPECT_EQ(srv.Targets(), std::vector<std::string>{"/ops/"});
  EXPECT_FALSE(kept->ListBlueprintsFromRepo().ok());
  EXPECT_EQ(srv.Targets().back(), "/ops/$%7BCLIVersion%7D/index.json");
  EXPECT_EQ(kept->GetInfo(),
            "Provider: http\n  Name: ops\n  Repository URL: " + srv.url() + "/ops/$%7BCLIVersion%7D\n  Username: ");
}

TEST(HttpRepository, ConstructionErrors) {
  auto noUrl = NewHttpBlueprintRepository({{"name", "h"}}, "");
  ASSERT_FALSE(noUrl.ok());
  EXPECT_EQ(noUrl.error().message(), "'url' config field must be set for HTTP repository type");
  // Each input breaks a different rule. The first has no scheme or host, the second has a
  // fragment, and the third is neither a bare path nor a URL with a host.
  for (const char* bad : {"relative/path", "http://127.0.0.1:9/x#frag", "::"}) {
    auto r = NewHttpBlueprintRepository({{"url", bad}}, "");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message().rfind("HTTP repository URL cannot be parsed: ", 0), 0u) << r.error().message();
  }
}

}  // namespace
}  // namespace repository::http
