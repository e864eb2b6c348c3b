/*
 * Drives HttpManagement against a fake deployment or release server and checks the requests it
 * sends (method, path, query, body, multipart parts, headers) together with the text it prints and
 * the errors it returns. Each test builds a manager through the fixture, captures console output,
 * calls one or more public methods and then inspects the fake's recorded work requests. The
 * fixture clears the authentication cache around every test and switches verbose mode off
 * afterwards, because both are process-wide and would otherwise carry a login or a printing mode
 * from one test into the next.
 */
#include "pkg/plugin/plugin.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "platform/console/console.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/temp_dir.h"

namespace plugin {
namespace {

using zptest::FakeResponse;
using zptest::FakeZpServer;
using zptest::ZpKind;

// Wraps a body as a JSON answer; the status defaults to 200, so refusals must pass theirs
// explicitly.
FakeResponse json(std::string body, int status = 200) {
  return FakeResponse{.status = status, .body = std::move(body), .contentType = "application/json"};
}

class PluginTest : public ::testing::Test {
 protected:
  // A login or XSRF token cached by an earlier test would hide the counts checked in
  // XsrfOnTheDeploymentServerOnly.
  void SetUp() override { auth::ResetCache(); }
  void TearDown() override {
    auth::ResetCache();
    // VerboseRequestAndResponseLines sets this global, and every later test expects quiet output.
    util::IsVerbose = false;
  }

  // Credentials are fixed, the product and path prefix follow the fake's kind ("plexano" for
  // deploy, "api/v1" for release), and `url` overrides the fake's address so a test can add a
  // trailing slash or point at a closed server.
  HttpManagement Manager(FakeZpServer& fake, const std::string& method = "basic", std::string url = "") {
    auto s = std::make_shared<zp::SimpleHTTPServer>();
    s->Url = url.empty() ? fake.url() : url;
    s->AuthMethod = method;
    s->Username = "admin";
    s->Password = "admin";
    s->Product = fake.kind() == ZpKind::Deploy ? "zp-deploy" : "zp-release";
    HttpManagement m;
    m.Client = DefaultClient();
    m.HttpServer = s;
    m.Path = fake.kind() == ZpKind::Deploy ? "plexano" : "api/v1";
    m.ServerName = "Cendrix Deploy";
    return m;
  }
  zptest::TempDir tmp_;
};

// The exact text of an empty listing: a blank line, the indented title, a blank line, the padded
// header and separator, and the trailing indentation with no newline.
const char* kEmptyTable =
    "\n    List of plugins\n\n"
    "      GROUP | PLUGIN | PACK | VERSION | STATUS  \n"
    "    --------+--------+------+---------+---------\n    ";

TEST_F(PluginTest, EmptyListPrintsTitleAndHeaderOnly) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetAnswer("/plexano/plugin-manager/list", json("[]"));
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  auto rows = m.List();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // An empty JSON array still prints the title and header; only the rows are missing.
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(cap.out(), kEmptyTable);
}

// The answer is unsorted (zeta, alpha, mid); rows come back ordered by artifact id, an unknown
// field ("extra") is ignored, and a missing or empty versions list gives an empty version cell.
TEST_F(PluginTest, ListSortsByArtifactAndJoinsVersions) {
  FakeZpServer release(ZpKind::Release);
  release.SetAnswer("/api/v1/plugin-manager/list", json(R"([
    {"plugin":{"groupId":"g","artifactId":"zeta","packaging":"jar"},"status":"INSTALLED",
     "versions":[{"repository":"a","version":"1.0"},{"repository":"b","version":"1.1"}]},
    {"plugin":{"groupId":"g","artifactId":"alpha","packaging":"jar"},"status":"READY_FOR_INSTALL","versions":[]},
    {"plugin":{"groupId":"g","artifactId":"mid","packaging":"jar"},"status":"INSTALLED","extra":1}])"));
  auto m = Manager(release);
  console::ScopedCapture cap;
  auto rows = m.List();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"g", "alpha", "jar", "", "READY_FOR_INSTALL"}));
  EXPECT_EQ((*rows)[1][1], "mid");
  // zeta's two versions are joined by composeVersionList as "version (repository)" pairs with "; "
  // between them.
  EXPECT_EQ((*rows)[2][3], "1.0 (a); 1.1 (b)");
  EXPECT_NE(cap.out().find("List of plugins"), std::string::npos);
  ASSERT_EQ(release.WorkRequests().size(), 1u);
  EXPECT_EQ(release.WorkRequests()[0].path, "/api/v1/plugin-manager/list");
}

TEST_F(PluginTest, RepositoryListsAndEscapedRepositoryId) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetAnswer("/plexano/plugin-manager/repositories", json(R"([
    {"repositoryId":"zpd-official","repositoryType":"nexus",
     "config":{"nexus-group-id":"com.k","repository-type":"x","server":{"server-type":"s","url":"https://n.example"}}},
    {"repositoryId":"a-local","repositoryType":"local"}])"));
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  auto rows = m.RepositoryList();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // Columns are type, id, server URL and group id; an entry without a config gives empty strings
  // for the last two.
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"local", "a-local", "", ""}));
  EXPECT_EQ((*rows)[1], (std::vector<std::string>{"nexus", "zpd-official", "https://n.example", "com.k"}));
  EXPECT_NE(cap.out().find("List of repositories"), std::string::npos);

  // The id is escaped as one path segment: the space becomes %20 and each slash %2F, so "../"
  // cannot leave the repository's path.
  auto plugins = m.RepositoryPluginList({.Repository = "my repo/../x"});
  ASSERT_TRUE(plugins.ok()) << plugins.error().message();
  EXPECT_NE(cap.out().find("List of plugins in repository my repo/../x"), std::string::npos);
  EXPECT_EQ(deploy.WorkRequests().back().path, "/plexano/plugin-manager/repositories/my%20repo%2F..%2Fx/list");
}

// A configured URL with a trailing slash must not produce a double slash, so both managers hit the
// same target.
TEST_F(PluginTest, TrailingSlashGivesTheSameUrl) {
  FakeZpServer deploy(ZpKind::Deploy);
  auto a = Manager(deploy);
  auto b = Manager(deploy, "basic", deploy.url() + "/");
  console::ScopedCapture cap;
  ASSERT_TRUE(a.List().ok());
  ASSERT_TRUE(b.List().ok());
  auto reqs = deploy.WorkRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, reqs[1].target);
}

TEST_F(PluginTest, InstallFromFileFallsBackWhenNotInstalled) {
  FakeZpServer deploy(ZpKind::Deploy);
  // A 400 on the update is the "not installed" case, so Install falls back to a fresh install; the
  // two answers are set for the two steps.
  deploy.SetAnswer("/plexano/plugin-manager/update", json(R"({"message":"not installed"})", 400));
  deploy.SetAnswer("/plexano/plugin-manager/install",
                   json(R"({"requiresRestart":false,"message":"Installed","errors":["e1","e2"]})"));
  auto file = tmp_.Write("my-plugin-23.3.0.zpdp", "PLUGINBYTES");
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  auto r = m.Install({.FilePath = file.string()});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // With no restart required the message is followed by an "Errors:" block, one tab-indented dash
  // line per error.
  EXPECT_EQ(cap.out(), "Installed\nErrors:\n\t- e1\n\t- e2\n");
  auto reqs = deploy.WorkRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/plexano/plugin-manager/update");
  // The existing name comes from the file name ("my-plugin-23.3.0.zpdp" gives "my-plugin") and the
  // new id is the whole base name.
  EXPECT_EQ(reqs[0].query, "existingPluginName=my-plugin&newPluginId=my-plugin-23.3.0.zpdp");
  EXPECT_EQ(reqs[1].path, "/plexano/plugin-manager/install");
  EXPECT_EQ(reqs[1].query, "pluginId=my-plugin-23.3.0.zpdp");
  // The install uploads the file as one multipart part named "file", with the base name as
  // filename and an octet-stream type.
  ASSERT_EQ(reqs[1].parts.size(), 1u);
  EXPECT_EQ(reqs[1].parts[0].name, "file");
  EXPECT_EQ(reqs[1].parts[0].filename, "my-plugin-23.3.0.zpdp");
  EXPECT_EQ(reqs[1].parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(reqs[1].parts[0].content, "PLUGINBYTES");
  EXPECT_NE(reqs[1].Header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
}

// Only a 400-499 answer other than 401 and 403 counts as "not installed"; each case here must stop
// after the update, hence one request.
TEST_F(PluginTest, FailedUpdateForOtherReasonsIsShownWithoutInstall) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {500, R"({"message":"x"})", "x"},
      {500, "<html>oops</html>", "\nUnexpected response: Unknown. Please check server logs."},
      {403, "", "403 Request forbidden. Please check your permissions on the server."},
      {502, "{}", "the server answered 502 Bad Gateway without an error message"},
  };
  for (const auto& c : cases) {
    FakeZpServer deploy(ZpKind::Deploy);
    deploy.SetAnswer("/plexano/plugin-manager/repositories/zpd-official/update/com.g/p/1.0",
                     json(c.body, c.status));
    auto m = Manager(deploy);
    console::ScopedCapture cap;
    auto r = m.Install({.PluginParams = {"zpd-official", "com.g", "p", "1.0"}});
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(deploy.WorkRequests().size(), 1u) << c.status;
  }
}

TEST_F(PluginTest, TransportFailureOfTheUpdateIsShown) {
  std::string url;
  {
    FakeZpServer gone(ZpKind::Release);
    url = gone.url();
  }
  FakeZpServer release(ZpKind::Release);
  auto m = Manager(release, "basic", url);
  console::ScopedCapture cap;
  auto r = m.Install({.PluginParams = {"zpr-official", "g", "p", "1.0"}});
  ASSERT_FALSE(r.ok());
  // Only a non-empty transport error is checked; its text comes from the HTTP layer.
  EXPECT_FALSE(r.error().message().empty());
}

TEST_F(PluginTest, SwitchesChooseTheRequests) {
  FakeZpServer release(ZpKind::Release);
  auto m = Manager(release);
  console::ScopedCapture cap;
  // With both switches set the install is sent; an empty version drops the last path segment.
  InstallPluginParams p{.PluginParams = {"zpr-official", "com.g", "p", ""}, .InstallOnly = true, .UpdateOnly = true};
  ASSERT_TRUE(m.Install(p).ok());
  p.InstallOnly = false;
  ASSERT_TRUE(m.Install(p).ok());
  auto reqs = release.WorkRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/v1/plugin-manager/repositories/zpr-official/install/com.g/p");
  // Install and delete requests carry the repository id as their body.
  EXPECT_EQ(reqs[0].body, "zpr-official");
  EXPECT_EQ(reqs[1].path, "/api/v1/plugin-manager/repositories/zpr-official/update/com.g/p");
}

// UpdateOnly turns the 400 that would trigger the fallback into the returned error, and no install
// follows.
TEST_F(PluginTest, UpdateOnlyFailureIsReported) {
  FakeZpServer release(ZpKind::Release);
  release.SetAnswer("/api/v1/plugin-manager/repositories/r/update/g/p/1", json(R"({"message":"not installed"})", 400));
  auto m = Manager(release);
  console::ScopedCapture cap;
  auto r = m.Install({.PluginParams = {"r", "g", "p", "1"}, .UpdateOnly = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "not installed");
  EXPECT_EQ(release.WorkRequests().size(), 1u);
}

TEST_F(PluginTest, PluginNameRule) {
  // The name ends before the last hyphen that starts a version: "a-1.2.3-4.5.6.jar" gives
  // "a-1.2.3"; a name without such a hyphen gives nothing.
  EXPECT_EQ(PluginNameFromFile("my-plugin-23.3.0.zpdp"), "my-plugin");
  EXPECT_EQ(PluginNameFromFile("my-plugin-23.3.0-beta.jar"), "my-plugin");
  EXPECT_EQ(PluginNameFromFile("a-1.2.3-4.5.6.jar"), "a-1.2.3");
  EXPECT_EQ(PluginNameFromFile("plugin.jar"), std::nullopt);

  FakeZpServer release(ZpKind::Release);
  auto file = tmp_.Write("plugin.jar", "x");
  auto m = Manager(release);
  console::ScopedCapture cap;
  // Update needs the name, so it fails before sending anything; Install accepts the missing name
  // and goes straight to the install.
  auto r = m.Update({.FilePath = file.string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Cannot get the plugin name from provided filename plugin.jar, use -p flag to define plugin name");
  EXPECT_TRUE(release.WorkRequests().empty());
  // Install without a name still installs from the file.
  ASSERT_TRUE(m.Install({.FilePath = file.string()}).ok());
  ASSERT_EQ(release.WorkRequests().size(), 1u);
  EXPECT_EQ(release.WorkRequests()[0].query, "pluginId=plugin.jar");
}

TEST_F(PluginTest, NamesAndFileNamesAreEscapedInTheQuery) {
  FakeZpServer deploy(ZpKind::Deploy);
  auto file = tmp_.Write("a&b=c-1.0.0.zpdp", "x");
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  // An explicit artifact replaces the name taken from the file; both query values are
  // percent-escaped, so & becomes %26 and = becomes %3D.
  ASSERT_TRUE(m.Update({.PluginParams = {.Artifact = "x&y"}, .FilePath = file.string()}).ok());
  EXPECT_EQ(deploy.WorkRequests()[0].query, "existingPluginName=x%26y&newPluginId=a%26b%3Dc-1.0.0.zpdp");
}

TEST_F(PluginTest, MissingFileGivesTheOpenError) {
  FakeZpServer deploy(ZpKind::Deploy);
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  // InstallOnly skips the update, so the failure comes from opening the file rather than from the
  // server.
  auto r = m.Install({.FilePath = "nothere-1.0.0.zpdp", .InstallOnly = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "error opening file: open nothere-1.0.0.zpdp: no such file or directory");
}

// When a restart is required the listed errors are not printed; only the message and a restart
// line that says "installation" or "update".
TEST_F(PluginTest, RestartMessages) {
  FakeZpServer deploy(ZpKind::Deploy);
  std::string restart = R"({"requiresRestart":true,"message":"M","errors":["hidden"]})";
  deploy.SetAnswer("/plexano/plugin-manager/repositories/r/install/g/p/1", json(restart));
  deploy.SetAnswer("/plexano/plugin-manager/repositories/r/update/g/p/1", json(restart));
  auto m = Manager(deploy);
  {
    console::ScopedCapture cap;
    ASSERT_TRUE(m.Install({.PluginParams = {"r", "g", "p", "1"}, .InstallOnly = true}).ok());
    EXPECT_EQ(cap.out(),
              "M\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the "
              "installation to be completed.");
  }
  console::ScopedCapture cap;
  ASSERT_TRUE(m.Update({.PluginParams = {"r", "g", "p", "1"}}).ok());
  EXPECT_EQ(cap.out(),
            "M\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the update "
            "to be completed.");
}

TEST_F(PluginTest, UninstallSendsTheDeleteAndPrintsItsLine) {
  FakeZpServer deploy(ZpKind::Deploy);
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  ASSERT_TRUE(m.Uninstall({{"zpd-official", "com.kelvanor.plexano.plugins", "x", ""}}).ok());
  // Printed as repository/group/artifact with no trailing newline; the empty version is not part
  // of the delete path.
  EXPECT_EQ(cap.out(), "Uninstalled plugin zpd-official/com.kelvanor.plexano.plugins/x");
  auto r = deploy.WorkRequests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "DELETE");
  EXPECT_EQ(r[0].path, "/plexano/plugin-manager/delete/zpd-official/com.kelvanor.plexano.plugins/x");
  EXPECT_EQ(r[0].body, "zpd-official");
}

// Verbose mode prints the method and full URL of each request and, for every answer, including the
// 500, its status with reason and its body.
TEST_F(PluginTest, VerboseRequestAndResponseLines) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetAnswer("/plexano/plugin-manager/list", json("[]"));
  deploy.SetAnswer("/plexano/plugin-manager/repositories", json(R"({"message":"boom"})", 500));
  auto m = Manager(deploy);
  util::IsVerbose = true;
  console::ScopedCapture cap;
  ASSERT_TRUE(m.List().ok());
  ASSERT_FALSE(m.RepositoryList().ok());
  std::string out = cap.out();
  EXPECT_NE(out.find("Request: GET " + deploy.url() + "/plexano/plugin-manager/list\n"), std::string::npos);
  EXPECT_NE(out.find("Response (200 OK): []\n"), std::string::npos);
  EXPECT_NE(out.find("Response (500 Internal Server Error): {\"message\":\"boom\"}\n"), std::string::npos);
}

// The "http" method logs in with an XSRF token on the deployment server only; the second List
// reuses the cached token, so each count stays at one and the release server sees none.
TEST_F(PluginTest, XsrfOnTheDeploymentServerOnly) {
  FakeZpServer deploy(ZpKind::Deploy);
  FakeZpServer release(ZpKind::Release);
  auto d = Manager(deploy, "http");
  auto r = Manager(release, "http");
  console::ScopedCapture cap;
  ASSERT_TRUE(d.List().ok());
  ASSERT_TRUE(d.List().ok());
  ASSERT_TRUE(r.List().ok());
  EXPECT_EQ(deploy.XsrfCount(), 1);
  EXPECT_EQ(release.XsrfCount(), 0);
  EXPECT_EQ(deploy.LoginCount(), 1);
  EXPECT_EQ(deploy.WorkRequests().back().Header("X-Xsrf-Token"), deploy.xsrfToken);
}

TEST_F(PluginTest, BadAnswersAndMissingServer) {
  FakeZpServer deploy(ZpKind::Deploy);
  // An object where a list is expected fails in the decoder with the JSON reader's message.
  deploy.SetAnswer("/plexano/plugin-manager/list", json(R"({"not":"a list"})"));
  auto m = Manager(deploy);
  console::ScopedCapture cap;
  auto r = m.List();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("cannot unmarshal object"), std::string::npos) << r.error().message();

  // A manager with no server fails with ServerName in the message before any client is needed.
  HttpManagement none;
  none.ServerName = "Cendrix Deploy";
  auto n = none.List();
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.error().message().find("Cendrix Deploy is not configured"), std::string::npos);
}

TEST_F(PluginTest, ComposeVersionList) {
  // An empty list gives an empty string; a single version has no separator.
  EXPECT_EQ(composeVersionList({}), "");
  EXPECT_EQ(composeVersionList({{"a", "1.0"}}), "1.0 (a)");
  EXPECT_EQ(composeVersionList({{"a", "1.0"}, {"b", "1.1"}, {"c", "2"}}), "1.0 (a); 1.1 (b); 2 (c)");
}

}  // namespace
}  // namespace plugin
