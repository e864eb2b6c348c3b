// `zp generate zp-deploy` and `zp generate zp-release` against the fake servers.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/zp_servers_cli.h"

namespace {

namespace fs = std::filesystem;
using zptest::ZipEntry;

std::string read(const fs::path& p) { return zptest::ReadFile(p); }

class GenerateTest : public ::testing::Test {
 protected:
  zptest::ZpWithServers zp;
};

TEST_F(GenerateTest, DeployPathIsEscapedAndQueryInOrder) {
  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: Applications\n"}});
  auto r = zp({"generate", "zp-deploy", "-p", "Applications/Folder", "-f", "out.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generating definitions for path Applications/Folder from Cendrix Deploy to out.yaml\n");
  auto reqs = zp.deploy.RequestsTo("/plexano/devops-as-code/generate");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query,
            "path=Applications%2FFolder&globalPermissions=false&users=false&roles=false&secrets=false&defaults=false");
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "kind: Applications\n");
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "index.yaml"));

  // An empty --path is sent as it is on the deployment server.
  r = zp({"generate", "zp-deploy", "--path", "", "-g", "-s", "-f", "out2.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generating definitions from Cendrix Deploy to out2.yaml\n");
  EXPECT_EQ(zp.deploy.RequestsTo("/plexano/devops-as-code/generate")[1].query,
            "path=&globalPermissions=true&users=false&roles=false&secrets=true&defaults=false");
}

TEST_F(GenerateTest, ReleaseNameAndInputRules) {
  zp.release.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: Template\n"}});
  auto r = zp({"generate", "zp-release", "-n", "My Template", "-f", "t.yaml", "-t"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = zp.release.RequestsTo("/devops-as-code/generate");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query,
            "path=&permissions=false&users=false&roles=false&environments=false&applications=false&secrets=false"
            "&defaults=false&ciName=My+Template&templates=true&workflows=false&deliveryPatterns=false"
            "&dashboards=false&configurations=false&settings=false&riskProfiles=false&variables=false"
            "&notifications=false&calendar=false&triggers=false&folderVersioning=false");

  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-s"}, {"--defaults", "-o"}}) {
    std::vector<std::string> args = {"generate", "zp-release", "-f", "x.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    r = zp(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Generating definitions from Cendrix Release to x.yaml\n");
    EXPECT_EQ(r.err,
              "Error while generating document: not possible to generate a definition without a proper input. For "
              "more information please read help section\n");
  }
  r = zp({"generate", "zp-release", "--path", "", "-f", "x.yaml", "-t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Path parameter cannot be empty\n");
  r = zp({"generate", "zp-release", "--name", "", "-f", "x.yaml", "-t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Name parameter cannot be empty\n");
  EXPECT_EQ(zp.release.RequestsTo("/devops-as-code/generate").size(), 1u);
}

TEST_F(GenerateTest, SecretsOverwriteCheckAndOverride) {
  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: A\n"},
                                              {.name = "secrets.zpvals", .content = "pw=1\n"}});
  auto r = zp({"generate", "zp-deploy", "-s", "-f", "out.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "kind: A\n");
  EXPECT_EQ(read(zp.zp.dir() / "secrets.zpvals"), "pw=1\n");
  EXPECT_EQ(zptest::ModeOf(zp.zp.dir() / "secrets.zpvals"), 0600u);
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "index.yaml"));

  r = zp({"generate", "zp-deploy", "-s", "-f", "out.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error while generating document: file `out.yaml` already exists. Use -o flag to overwrite it.\n");
  EXPECT_EQ(zp.deploy.RequestsTo("/plexano/devops-as-code/generate").size(), 1u);

  // The target is new, but an extracted file would replace an existing one.
  r = zp({"generate", "zp-deploy", "-s", "-f", "other.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("secrets.zpvals` already exists. Use -o flag to overwrite it.\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "other.yaml"));

  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: B\n"},
                                              {.name = "secrets.zpvals", .content = "pw=2\n"}});
  r = zp({"generate", "zp-deploy", "-s", "-o", "-f", "out.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "kind: B\n");
  EXPECT_EQ(read(zp.zp.dir() / "secrets.zpvals"), "pw=2\n");
  EXPECT_EQ(zptest::ModeOf(zp.zp.dir() / "secrets.zpvals"), 0600u);
}

TEST_F(GenerateTest, BadArchivesLeaveExistingFilesAlone) {
  zp.zp.Write("out.yaml", "mine\n");
  zp.zp.Write("secrets.zpvals", "my secrets\n");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"escaping entry",
       {{.name = "secrets.zpvals", .content = "new"}, {.name = "../evil", .content = "x"},
        {.name = "index.yaml", .content = "kind: A\n"}},
       "archive entry \"../evil\" is not allowed"},
      {"link entry",
       {{.name = "secrets.zpvals", .content = "new"}, {.name = "link", .content = "/etc/passwd", .type = ZipEntry::Type::Symlink},
        {.name = "index.yaml", .content = "kind: A\n"}},
       "archive entry \"link\" is not a regular file"},
      {"no index", {{.name = "secrets.zpvals", .content = "new"}}, "index.yaml: no such file or directory"},
  };
  for (const auto& c : cases) {
    zp.deploy.SetGenerate(c.entries);
    auto r = zp({"generate", "zp-deploy", "-o", "-f", "out.yaml"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "mine\n") << c.what;
    EXPECT_EQ(read(zp.zp.dir() / "secrets.zpvals"), "my secrets\n") << c.what;
    EXPECT_FALSE(fs::exists(zp.zp.dir().parent_path() / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(zp.zp.dir() / "link")) << c.what;
  }
  // Not a zip at all.
  zp.deploy.SetGenerate(zptest::FakeResponse{.status = 200, .body = "<html>", .contentType = "text/html"});
  auto r = zp({"generate", "zp-deploy", "-o", "-f", "out.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "mine\n");
  // Nothing of the private extraction folder stays behind.
  for (const auto& e : fs::directory_iterator(zp.zp.dir())) {
    EXPECT_EQ(e.path().filename().string().rfind(".zp-generate-", 0), std::string::npos) << e.path();
  }
}

TEST_F(GenerateTest, ServerErrorsAndHelp) {
  zp.deploy.SetGenerate(zptest::FakeResponse{.status = 404});
  auto r = zp({"generate", "zp-deploy", "-p", "Nowhere", "-f", "out.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error while generating document: 404 Not found. Please specify the correct url.\n");
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "out.yaml"));

  r = zp({"generate"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("The generate command has changed."), std::string::npos);
  EXPECT_NE(r.out.find("zp-deploy"), std::string::npos);

  r = zp({"generate", "zp-deploy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file"), std::string::npos) << r.err;
}

}  // namespace
