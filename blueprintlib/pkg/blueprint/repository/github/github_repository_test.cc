/*
 * Runs GitHubBlueprintRepository against fake GitHub servers and checks the exact request targets
 * and headers each operation produces. The tests cover config checks and defaults, listing and
 * reading the example tree, the too-large fallback through the folder listing and download link,
 * where the token is sent, path and ref escaping, rate-limit and queued answers, and content
 * encodings. FakeGitHub serves a FakeGitRepo; FakeHttpServer answers chosen targets with fixed
 * responses.
 */
#include "blueprintlib/pkg/blueprint/repository/github/github_repository.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/fake_githosts.h"

namespace repository::github {
namespace {

using zptest::FakeGitHub;
using zptest::FakeGitRepo;
using zptest::FakeHttpServer;
using zptest::GitFile;

// emplace leaves keys already in conf untouched, so a caller's settings override these defaults.
// On failure the test is marked failed and nullptr is returned.
std::unique_ptr<GitHubBlueprintRepository> Make(const std::string& apiUrl, models::ConfMap conf = {}) {
  conf.emplace("name", "gh");
  conf.emplace("repo-name", "repo");
  conf.emplace("owner", "owner");
  auto r = NewGitHubBlueprintRepository(conf, apiUrl);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return nullptr;
  EXPECT_TRUE((*r)->Initialize().ok());
  return std::move(*r);
}

// The example tree: a root definition, a root file, folders ("tree"), a submodule ("commit").
FakeGitRepo ExampleRepo() {
  // Entries with a third field set their tree type ("tree" for folders, "commit" for a submodule);
  // the rest are files with that content.
  return FakeGitRepo{.entries = {
                         {"blueprint.yaml", "root"},
                         {"README.md", "readme"},
                         {"a", "", "tree"},
                         {"a/blueprint.yaml", "apiVersion: zp/v2\nkind: Blueprint\n"},
                         {"a/file.txt.tmpl", std::string(150, 'x') + "\nline two\n"},
                         {"a/sub", "", "commit"},
                         {"b", "", "tree"},
                         {"b/readme.md", "b"},
                     }};
}

// An empty value counts as missing, and "repo-name" is reported before "owner" even when both are
// absent.
TEST(GitHubRepository, SettingsAreCheckedInOrder) {
  struct Case {
    models::ConfMap conf;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{{"name", "n"}}, "'repo-name' config field must be set for GitHub repository type"},
           {{{"name", "n"}, {"repo-name", ""}, {"owner", "o"}},
            "'repo-name' config field must be set for GitHub repository type"},
           {{{"name", "n"}, {"repo-name", "r"}}, "'owner' config field must be set for GitHub repository type"},
           {{{"name", "n"}, {"repo-name", "r"}, {"owner", ""}},
            "'owner' config field must be set for GitHub repository type"},
       }) {
    auto r = NewGitHubBlueprintRepository(c.conf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.err);
  }
  // An empty branch yields "master", and the unknown "url" key is accepted and ignored.
  auto r = NewGitHubBlueprintRepository({{"name", "n"}, {"repo-name", "r"}, {"owner", "o"}, {"branch", ""},
                                         {"url", "http://ignored"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->Branch, "master");
  EXPECT_EQ((*r)->Token, "");
  EXPECT_EQ((*r)->ApiUrl, zp::build::kGithubApiUrl);
  EXPECT_EQ((*r)->GetProvider(), "github");
  EXPECT_EQ((*r)->GetName(), "n");
  EXPECT_EQ((*r)->GetInfo(), "Provider: github\n  Name: n\n  Repository name: r\n  Owner: o\n  Branch: master");
}

TEST(GitHubRepository, ListsTheExampleTreeAndReadsFiles) {
  FakeGitHub gh(ExampleRepo());
  auto repo = Make(gh.url());
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  // Only folders holding a blueprint.yaml become blueprints: the root (".") and "a", not "b".
  EXPECT_EQ(l->Paths, (std::vector<std::string>{".", "a"}));
  ASSERT_EQ(l->Blueprints.size(), 2u);
  EXPECT_EQ(l->Blueprints.at(".").DefinitionFile.Path, "blueprint.yaml");
  EXPECT_TRUE(l->Blueprints.at(".").Files.empty());
  const auto& a = l->Blueprints.at("a");
  EXPECT_EQ(a.DefinitionFile.Path, "a/blueprint.yaml");
  EXPECT_EQ(a.DefinitionFile.Url, gh.url() + "/repos/owner/repo/git/blobs/sha3");
  std::vector<std::string> files;
  for (const auto& f : a.Files) files.push_back(f.Path);
  // The submodule counts as a file; the folder b does not, its file does.
  EXPECT_EQ(files, (std::vector<std::string>{"a/file.txt.tmpl", "a/sub", "b/readme.md"}));
  // A listing costs exactly two requests, the branch and then the recursive tree of its commit.
  EXPECT_EQ(gh.server().Targets(), (std::vector<std::string>{"/repos/owner/repo/branches/master",
                                                             "/repos/owner/repo/git/trees/c0ffee?recursive=1"}));

  gh.server().ClearRequests();
  auto text = repo->GetFileContents("a/file.txt.tmpl");
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, std::string(150, 'x') + "\nline two\n");  // Base64 over several lines
  EXPECT_EQ(gh.server().Targets(), std::vector<std::string>{"/repos/owner/repo/contents/a/file.txt.tmpl?ref=master"});

  auto folder = repo->GetFileContents("a");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "'a' is a folder, not a file");
  auto missing = repo->GetFileContents("a/nope.txt");
  ASSERT_FALSE(missing.ok());
  // A missing file surfaces CheckResponse's generic text, so the status appears after the address.
  EXPECT_NE(missing.error().message().find(": 404 Not Found"), std::string::npos) << missing.error().message();
}

TEST(GitHubRepository, LargeFileGoesThroughTheFolderListingAndTheDownload) {
  FakeGitRepo r{.entries = {{"a/blueprint.yaml", "x"}, {"a/big.bin", std::string(300, 'b')}, {"big.bin", "root"}}};
  FakeGitHub gh(r);
  // With a 100-byte limit the 300-byte file is refused as too large, which forces the fallback
  // path.
  gh.sizeLimit = 100;
  auto repo = Make(gh.url());
  util::IsVerbose = true;
  console::ScopedCapture cap;
  auto bytes = repo->GetFileContents("a/big.bin");
  util::IsVerbose = false;
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, std::string(300, 'b'));
  // There are three requests: the refused contents call, the parent folder "a" listing, then the
  // download link.
  EXPECT_EQ(gh.server().Targets(),
            (std::vector<std::string>{"/repos/owner/repo/contents/a/big.bin?ref=master",
                                      "/repos/owner/repo/contents/a?ref=master", "/raw/owner/repo/master/a/big.bin"}));
  EXPECT_EQ(cap.out(),
            "[github] File 'a/big.bin' is larger than 1MB, retrying with blob API\n"
            "[github] Read '300' bytes of file 'a/big.bin'\n");

  // Not verbose: silent. A small file: one request.
  gh.sizeLimit = 3;
  gh.server().ClearRequests();
  auto root = repo->GetFileContents("big.bin");
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(*root, "root");
  // "root" is 4 bytes, over the limit of 3, so the fallback runs for a root file and lists the
  // root folder with an empty path.
  EXPECT_EQ(gh.server().Targets(), (std::vector<std::string>{"/repos/owner/repo/contents/big.bin?ref=master",
                                                             "/repos/owner/repo/contents/?ref=master",
                                                             "/raw/owner/repo/master/big.bin"}));
  // With verbose mode off again, nothing naming this file reaches the captured output.
  EXPECT_EQ(cap.out().find("root"), std::string::npos);
}

TEST(GitHubRepository, BearerTokenOnlyWhenGivenAndOnlyToTheApiHost) {
  // Each iteration runs once without a token and once with one.
  for (const std::string token : {"", "s3cret"}) {
    SCOPED_TRACE(token);
    FakeHttpServer downloads;  // another host (port) serving the download links
    downloads.ServeFile("/raw/owner/repo/master/a/big.bin", "big content");
    FakeGitRepo r = ExampleRepo();
    r.token = token;
    r.entries.push_back({"a/big.bin", "big content"});
    FakeGitHub gh(r);
    // With a 5-byte limit the 11-byte file must be downloaded from the separate server.
    gh.sizeLimit = 5;
    gh.downloadBase = downloads.url();
    auto repo = Make(gh.url(), {{"token", token}});
    ASSERT_TRUE(repo->ListBlueprintsFromRepo().ok());
    auto bytes = repo->GetFileContents("a/big.bin");
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    EXPECT_EQ(*bytes, "big content");
    // The API host gets four requests: branch, tree, refused contents and the folder listing.
    ASSERT_EQ(gh.Requests().size(), 4u);
    for (const auto& req : gh.Requests()) {
      if (token.empty()) {
        EXPECT_FALSE(req.HasHeader("Authorization")) << req.target;
      } else {
        EXPECT_EQ(req.Header("Authorization"), "Bearer s3cret") << req.target;
      }
    }
    ASSERT_EQ(downloads.Count("/raw/owner/repo/master/a/big.bin"), 1);
    // The download host, on another port, never gets the Authorization header, even when a token
    // is set.
    EXPECT_FALSE(downloads.Requests()[0].HasHeader("Authorization"));
  }
}

TEST(GitHubRepository, BranchAndPathAreEscapedIntoTheAddress) {
  // A branch name containing a slash and a space exercises both escaping styles.
  FakeGitHub gh(FakeGitRepo{.branch = "feature/x y", .entries = {{"d/blueprint.yaml", "def"}}});
  auto repo = Make(gh.url(), {{"branch", "feature/x y"}});
  auto l = repo->ListBlueprintsFromRepo();
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Paths, std::vector<std::string>{"d"});
  EXPECT_EQ(*repo->GetFileContents("d/blueprint.yaml"), "def");
  (void)repo->GetFileContents("d/../../../user?x#y");
  EXPECT_EQ(gh.server().Targets(),
            (std::vector<std::string>{"/repos/owner/repo/branches/feature%2Fx%20y",
                                      "/repos/owner/repo/git/trees/c0ffee?recursive=1",
                                      "/repos/owner/repo/contents/d/blueprint.yaml?ref=feature%2Fx+y",
                                      "/repos/owner/repo/contents/d/%2E%2E/%2E%2E/%2E%2E/user%3Fx%23y?ref=feature%2Fx+y"}));
}

TEST(GitHubRepository, RateLimitAndScheduledAnswers) {
  {
    FakeGitHub gh(ExampleRepo());
    gh.rateLimitTree = true;
    auto l = Make(gh.url())->ListBlueprintsFromRepo();
    ASSERT_FALSE(l.ok());
    // The test checks only the prefix, because the reset time in the suffix depends on the clock.
    EXPECT_EQ(l.error().message().rfind("GitHub rate limit error: GET " + gh.url() +
                                            "/repos/owner/repo/git/trees/c0ffee?recursive=1: 403 API rate limit "
                                            "exceeded for 127.0.0.1. [rate reset in ",
                                        0),
              0u)
        << l.error().message();
  }
  {
    // The branch request's refusal keeps the client's own text.
    FakeGitHub gh(ExampleRepo());
    gh.rateLimitBranch = true;
    auto l = Make(gh.url())->ListBlueprintsFromRepo();
    ASSERT_FALSE(l.ok());
    // A branch request that hits the rate limit keeps the client's text without the "GitHub rate
    // limit error" prefix.
    EXPECT_EQ(l.error().message().rfind("GET " + gh.url() + "/repos/owner/repo/branches/master: 403 API rate limit", 0),
              0u)
        << l.error().message();
  }
  {
    FakeGitHub gh(ExampleRepo());
    gh.acceptTree = true;
    auto l = Make(gh.url())->ListBlueprintsFromRepo();
    ASSERT_FALSE(l.ok());
    // A 202 on the tree request becomes the accepted-kind error with the listing's prefix added.
    EXPECT_EQ(l.error().message(),
              "GitHub API error (scheduled on GitHub side): job scheduled on GitHub side; try again later");
  }
}

TEST(GitHubRepository, ContentEncodings) {
  // A bare server answers only the listed contents targets with fixed JSON, so each encoding case
  // is isolated.
  FakeHttpServer srv;
  auto answer = [&](const std::string& path, const std::string& body) {
    srv.Respond("/repos/owner/repo/contents/" + path, {.status = 200, .body = body, .contentType = "application/json"});
  };
  // The first two cases are no encoding, returned as-is, and "none", which is unsupported. The
  // last two are invalid Base64 and Base64 with no content, and both fail.
  answer("plain", R"({"type":"file","content":"as is"})");
  answer("none", R"({"type":"file","encoding":"none","content":""})");
  answer("bad", R"({"type":"file","encoding":"base64","content":"@@@"})");
  answer("null", R"({"type":"file","encoding":"base64"})");
  auto repo = Make(srv.url());
  EXPECT_EQ(*repo->GetFileContents("plain"), "as is");
  EXPECT_EQ(repo->GetFileContents("none").error().message(), "unsupported content encoding: none");
  EXPECT_FALSE(repo->GetFileContents("bad").ok());
  EXPECT_FALSE(repo->GetFileContents("null").ok());
}

TEST(GitHubRepository, LargeFileWithoutListingEntryOrLink) {
  FakeHttpServer srv;
  // A 403 carrying the "too_large" code triggers the fallback while keeping the generic error
  // kind.
  const std::string tooLarge = R"({"message":"too large","errors":[{"resource":"Blob","field":"data","code":"too_large"}]})";
  for (const std::string name : {"gone", "nolink"}) {
    srv.Respond("/repos/owner/repo/contents/d/" + name, {.status = 403, .body = tooLarge, .contentType = "application/json"});
  }
  // The listing of "d" holds only "nolink", and its download_url is null; "gone" does not appear
  // in it at all.
  srv.Respond("/repos/owner/repo/contents/d",
              {.status = 200, .body = R"([{"name":"nolink","path":"d/nolink","type":"file","download_url":null}])",
               .contentType = "application/json"});
  auto repo = Make(srv.url());
  // A file absent from the listing gives the "No file named" error, and an entry without a link
  // gives "No download link found".
  EXPECT_EQ(repo->GetFileContents("d/gone").error().message(), "No file named gone found in d");
  EXPECT_EQ(repo->GetFileContents("d/nolink").error().message(), "No download link found for d/nolink");
}

}  // namespace
}  // namespace repository::github
