// `zp plugin deploy|release ...` against the fake servers.
#include <gtest/gtest.h>

#include "tests/e2e/zp_servers_cli.h"

namespace {

using zptest::FakeResponse;

// Wraps a body as a JSON answer with status 200 unless one is given; the tests pass 400 or 500 to
// drive the fallback and failure paths.
FakeResponse json(std::string body, int status = 200) {
  return FakeResponse{.status = status, .body = std::move(body), .contentType = "application/json"};
}

class PluginCmdTest : public ::testing::Test {
 protected:
  zptest::ZpWithServers zp;
};

// An empty JSON array still prints the title, header and separator; the output is compared
// exactly, so the trailing spaces after STATUS and the closing indent with no final newline must
// stay as they are.
TEST_F(PluginCmdTest, EmptyListPrintsTheEmptyTable) {
  zp.deploy.SetAnswer("/plexano/plugin-manager/list", json("[]"));
  auto r = zp({"plugin", "deploy", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n    List of plugins\n\n"
            "      GROUP | PLUGIN | PACK | VERSION | STATUS  \n"
            "    --------+--------+------+---------+---------\n    ");
}

// The server sends zeta before alpha, so alpha printing first shows rows are sorted by name, not
// kept in server order; each version prints as "version (repository)", joined by "; ".
TEST_F(PluginCmdTest, ListRowsSortedWithVersions) {
  zp.release.SetAnswer("/api/v1/plugin-manager/list", json(R"([
    {"plugin":{"groupId":"g","artifactId":"zeta","packaging":"jar"},"status":"INSTALLED",
     "versions":[{"repository":"a","version":"1.0"},{"repository":"b","version":"1.1"}]},
    {"plugin":{"groupId":"g","artifactId":"alpha","packaging":"jar"},"status":"INSTALLED"}])"));
  auto r = zp({"plugin", "release", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto alpha = r.out.find("alpha");
  auto zeta = r.out.find("zeta");
  ASSERT_NE(alpha, std::string::npos);
  EXPECT_LT(alpha, zeta);
  EXPECT_NE(r.out.find("1.0 (a); 1.1 (b)"), std::string::npos) << r.out;
}

// The update is answered 400, so the command goes on to an install; the update's
// existingPluginName is the file name without its version and extension, "my-plugin-23.3.0.zpdp"
// giving "my-plugin".
TEST_F(PluginCmdTest, InstallFromFileFallsBackToInstall) {
  zp.zp.Write("my-plugin-23.3.0.zpdp", "bytes");
  zp.deploy.SetAnswer("/plexano/plugin-manager/update", json(R"({"message":"not installed"})", 400));
  zp.deploy.SetAnswer("/plexano/plugin-manager/install", json(R"({"requiresRestart":true,"message":"Done"})"));
  auto r = zp({"plugin", "deploy", "install", "-f", "my-plugin-23.3.0.zpdp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Done\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the "
            "installation to be completed.");
  // Exactly two requests in order: the update with both names, then the install whose single
  // multipart part carries the file's bytes.
  auto reqs = zp.deploy.WorkRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "existingPluginName=my-plugin&newPluginId=my-plugin-23.3.0.zpdp");
  EXPECT_EQ(reqs[1].query, "pluginId=my-plugin-23.3.0.zpdp");
  ASSERT_EQ(reqs[1].parts.size(), 1u);
  EXPECT_EQ(reqs[1].parts[0].content, "bytes");
  EXPECT_EQ(reqs[1].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
}

// "plugin.jar" has no version part to strip, so no name can be derived and the command stops
// before sending anything.
TEST_F(PluginCmdTest, InstallErrors) {
  zp.zp.Write("plugin.jar", "bytes");
  auto r = zp({"plugin", "release", "install", "-U", "-f", "plugin.jar"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error while installing plugin: Cannot get the plugin name from provided filename plugin.jar, use -p flag "
            "to define plugin name\n");
  EXPECT_TRUE(zp.release.WorkRequests().empty());

  // With no -r or -g given, the release server's path uses the repository zpr-official and the
  // group com.kelvanor.zprelease.plugins.
  zp.release.SetAnswer("/api/v1/plugin-manager/repositories/zpr-official/update/com.kelvanor.zprelease.plugins/p/1.0",
                       json(R"({"message":"x"})", 500));
  // The 500 answer's message is printed after the error prefix, and the command exits 1.
  r = zp({"plugin", "release", "install", "-p", "p", "-V", "1.0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error while installing plugin: x\n");
  EXPECT_EQ(zp.release.WorkRequests().size(), 1u);  // no install after a server failure
}

// With http auth, the XSRF token is fetched once from the deployment server and never from the
// release server; the deployment server's last work request sends it back in X-Xsrf-Token.
TEST_F(PluginCmdTest, XsrfFetchOnTheDeploymentServerOnly) {
  zp.authMethod = "http";
  ASSERT_EQ(zp({"plugin", "deploy", "list"}).status, 0);
  ASSERT_EQ(zp({"plugin", "release", "list"}).status, 0);
  EXPECT_EQ(zp.deploy.XsrfCount(), 1);
  EXPECT_EQ(zp.release.XsrfCount(), 0);
  EXPECT_EQ(zp.deploy.WorkRequests().back().Header("X-Xsrf-Token"), zp.deploy.xsrfToken);
}

// Without -r and -g, the default repository and group fill the DELETE path, and the body is the
// repository id alone.
TEST_F(PluginCmdTest, CancelInstallSendsTheDelete) {
  auto r = zp({"plugin", "deploy", "cancel-install", "-p", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Uninstalled plugin zpd-official/com.kelvanor.plexano.plugins/x");
  auto reqs = zp.deploy.WorkRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].path, "/plexano/plugin-manager/delete/zpd-official/com.kelvanor.plexano.plugins/x");
  EXPECT_EQ(reqs[0].body, "zpd-official");
  EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));  // a plain body carries no type
}

// Both the update and the install that follows its 400 send the repository id as a body with no
// Content-Type header.
TEST_F(PluginCmdTest, PlainTextBodiesCarryNoContentType) {
  zp.deploy.SetAnswer("/plexano/plugin-manager/repositories/zpd-official/update/com.kelvanor.plexano.plugins/p/1.0",
                      json(R"({"message":"not installed"})", 400));
  zp.deploy.SetAnswer("/plexano/plugin-manager/repositories/zpd-official/install/com.kelvanor.plexano.plugins/p/1.0",
                      json(R"({"message":"Done"})"));
  auto r = zp({"plugin", "deploy", "install", "-p", "p", "-V", "1.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = zp.deploy.WorkRequests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.body, "zpd-official") << q.path;
    EXPECT_FALSE(q.HasHeader("Content-Type")) << q.path << ": " << q.Header("Content-Type");
  }
}

// Each case must fail with status 1 and this exact message; an empty -r or -g counts as missing,
// and when both are empty the -r message wins, so -r is checked first.
TEST_F(PluginCmdTest, FlagChecksRunBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"plugin", "deploy", "install"},
       "Use just: -p or --plugin to install from repository, or -f or --file to install the plugin from the file\n"},
      {{"plugin", "deploy", "install", "-p", "x", "-r", "", "-g", ""},
       "Use of -r or --repository is mandatory to reference specific repository\n"},
      {{"plugin", "deploy", "install", "-p", "x", "-g", ""},
       "Use of -g or --group is mandatory to reference specific group\n"},
      {{"plugin", "release", "install", "-p", "x"},
       "Use of -V or --version is mandatory to reference specific plugin version\n"},
      {{"plugin", "deploy", "cancel-install", "-r", "", "-g", ""},
       "Use of -r or --repository is mandatory to reference specific repository\n"},
      {{"plugin", "deploy", "cancel-install", "-g", ""},
       "Use of -g or --group is mandatory to reference specific group\n"},
      {{"plugin", "deploy", "cancel-install"},
       "Use of -p or --plugin is mandatory to reference specific plugin in case you are not installing the plugin "
       "from file\n"},
      {{"plugin", "deploy", "repository", "plugin-list"},
       "Use of -r or --repository is mandatory to reference specific repository\n"},
  };
  for (const auto& c : cases) {
    auto r = zp(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
  // Requests is checked here rather than WorkRequests, so no request of any kind reached either
  // server.
  EXPECT_TRUE(zp.deploy.Requests().empty());
  EXPECT_TRUE(zp.release.Requests().empty());
}

// A parent command given no subcommand prints its usage and exits 0 instead of failing.
TEST_F(PluginCmdTest, ParentsPrintHelp) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"plugin"}, {"plugin", "deploy"}, {"plugin", "deploy", "repository"}}) {
    auto r = zp(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args.back();
  }
  // The install help is matched on its exact indentation and example lines, so changing the help
  // layout breaks this check.
  auto r = zp({"plugin", "release", "install", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("        # Install or update plugin from jar file\n"
                       "        zp plugin release install -f plugin-name-23.3.0.jar"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Plugin filename, e.g. plugin-name-9.2.0.jar"), std::string::npos);
}

// The repository list prints the server URL taken from each entry's nested config.server.url.
TEST_F(PluginCmdTest, RepositoryCommands) {
  zp.deploy.SetAnswer("/plexano/plugin-manager/repositories",
                      json(R"([{"repositoryId":"zpd-official","repositoryType":"nexus",
                               "config":{"nexus-group-id":"com.k","server":{"url":"https://n.example"}}}])"));
  auto r = zp({"plugin", "deploy", "repository", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("List of repositories"), std::string::npos);
  EXPECT_NE(r.out.find("https://n.example"), std::string::npos);
  // plugin-list with -r asks for /repositories/<id>/list on the deployment server, seen as its
  // last work request.
  r = zp({"plugin", "deploy", "repository", "plugin-list", "-r", "zpd-official"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("List of plugins in repository zpd-official"), std::string::npos);
  EXPECT_EQ(zp.deploy.WorkRequests().back().path, "/plexano/plugin-manager/repositories/zpd-official/list");
}

}  // namespace
