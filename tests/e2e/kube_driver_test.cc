// `zp kube` through the operation driver with the fixture operator blueprints and the fake tools:
// the generated tree, the re-rendered files, references to earlier runs, the repository kinds,
// the version check and the overrides of a runner installed from inside the cluster.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_http_server.h"
#include "yaml/resolve.h"
#include "yaml/yaml.h"

namespace {

using zptest::FixtureAnswers;
using zptest::FixtureRepo;
using zptest::KubeRun;
using zptest::ReadFile;

std::vector<std::string> dryInstall(const std::string& answers, const std::string& repo = FixtureRepo()) {
  return {"kube", "install", "--dry-run", "--skip-prompts", "--repo", repo, "-a", FixtureAnswers(answers)};
}

// The stamp of the one generated answers file of the run, or empty.
std::string stampOf(const KubeRun& kube) {
  static const std::regex re("generated_answers_.*-([0-9]{8}-[0-9]{6})\\.yaml$");
  std::string stamp;
  for (const auto& f : kube.GeneratedFiles()) {
    std::smatch m;
    if (std::regex_search(f, m, re)) stamp = m[1];
  }
  return stamp;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KubeDriver, InstallDryRunGeneratesTheRunAndReRendersItsSecrets) {
  KubeRun kube;
  auto r = kube(dryInstall("deploy-install.yaml"));
  const std::string stamp = stampOf(kube);
  ASSERT_FALSE(stamp.empty()) << r.out << r.err;
  const std::string run = "cendrix/cnx-deploy/cendrix/" + stamp;
  EXPECT_EQ(kube.GeneratedFiles(),
            (std::vector<std::string>{
                run + "/.zp-lock",  // held while the run went on
                run + "/generated_answers_cnx-deploy_cendrix_install-" + stamp + ".yaml",
                run + "/kubernetes/cnx-deploy_cr.yaml",  // the install's copy of the default
                run + "/kubernetes/cnx-deploy_cr_default.yaml",
                run + "/kubernetes/template/admin-secret.yaml",
                run + "/kubernetes/template/custom-resource-definition.yaml",
                run + "/kubernetes/template/operator-deployment.yaml",
                run + "/kubernetes/template/operator-rbac.yaml",
                run + "/kubernetes/template/secrets.zpvals",
                run + "/kubernetes/template/server-settings.yaml",
            }));
  // The Secret keeps "type" and "stringData"; its tags hold the values now, so it is private.
  const auto secret = kube.dir() / run / "kubernetes/template/admin-secret.yaml";
  EXPECT_EQ(ReadFile(secret),
            "apiVersion: v1\nkind: Secret\nmetadata:\n  name: zpd-operator-admin\n  namespace: cendrix\nstringData:\n"
            "  keystore-passphrase: k3ystore-Pass\n  password: adm1n-Secret\ntype: Opaque\n");
  EXPECT_EQ(zptest::ModeOf(secret), 0600u);
  // Files without tags are left as the blueprint wrote them.
  EXPECT_TRUE(has(ReadFile(kube.dir() / run / "kubernetes/template/operator-rbac.yaml"), "\n---\n"));
  EXPECT_TRUE(has(r.out, "For current process files will be generated in the: " + run + "/kubernetes refrence: " +
                             stamp + "\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Generated answers file successfully: " + run + "/generated_answers_cnx-deploy_cendrix_install-" +
                             stamp + ".yaml \n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Starting install processing.\n")) << r.out;
  // The kubectl check ran before the blueprints.
  auto calls = kube.KubectlCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "version --client");
  EXPECT_EQ(calls[1], "config current-context");
  EXPECT_EQ(calls[2], "version");
}

TEST(KubeDriver, OpTwinAndRepositoryKindsGiveTheSameRun) {
  zptest::FakeHttpServer srv;
  KubeRun zipped;
  srv.ServeFile("/zp-op-blueprints.zip", ReadFile(zipped.FixtureZip()));
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string repo;
  };
  const std::vector<Case> cases = {
      {"op twin", {"op", "install"}, FixtureRepo()},
      {"zip file", {"kube", "install"}, "zip"},
      {"zip URL", {"kube", "install"}, srv.url() + "/zp-op-blueprints.zip"},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    std::string repo = c.repo == "zip" ? kube.FixtureZip().string() : c.repo;
    std::vector<std::string> args = c.command;
    for (const auto& a : std::vector<std::string>{"--dry-run", "--skip-prompts", "--repo", repo, "-a",
                                                  FixtureAnswers("release-install.yaml")}) {
      args.push_back(a);
    }
    auto r = kube(args);
    const std::string stamp = stampOf(kube);
    ASSERT_FALSE(stamp.empty()) << c.name << "\n" << r.out << r.err;
    EXPECT_FALSE(has(r.err, "deprecated")) << c.name;
    EXPECT_FALSE(kube.FindGenerated("kubernetes/cnx-release_cr_default.yaml").empty()) << c.name;
    EXPECT_EQ(zptest::ModeOf(kube.FindGenerated("template/admin-secret.yaml")), 0600u) << c.name;
    EXPECT_TRUE(has(r.out, "Generated answers file successfully: cendrix/cnx-release/cendrix/" + stamp)) << c.name;
  }
  EXPECT_GE(srv.Count("/zp-op-blueprints.zip"), 1);
}

// A --repo URL with a password: the parameter dump, the download and the failure texts show it
// redacted, with and without success.
TEST(KubeDriver, PasswordOfARepoUrlIsNeverPrinted) {
  zptest::FakeHttpServer srv;
  KubeRun zipped;
  srv.ServeFile("/zp-op-blueprints.zip", ReadFile(zipped.FixtureZip()));
  std::string base = srv.url();
  base.insert(base.find("://") + 3, "u:repoPa55@");
  struct Case {
    std::string path;
    int status;
  };
  for (const Case& c : {Case{"/zp-op-blueprints.zip", 0}, Case{"/missing.zip", 1}}) {
    KubeRun kube;
    auto r = kube({"-v", "kube", "install", "--dry-run", "--skip-prompts", "--repo", base + c.path, "-a",
                   FixtureAnswers("release-install.yaml")});
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, "repoPa55")) << c.path << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.out, "{LocalPath:http://u:*****@127.0.0.1:")) << c.path << "\n" << r.out;
  }
}

TEST(KubeDriver, ReferenceToAnotherCommandsRunIsRefusedBeforeAnyBlueprint) {
  KubeRun kube;
  kube.Write("cendrix/cnx-deploy/cendrix/20240101-120000/generated_answers_cnx-deploy_cendrix_upgrade-20240101-120000.yaml",
             "ServerType: cnx-deploy\n");
  auto r = kube({"kube", "install", "--files", "20240101-120000", "--skip-prompts", "--repo", FixtureRepo()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error while invoking blueprint: the command 'install' cannot reference run from other command 'upgrade'. "
            "Use different command to reference files\n");
  EXPECT_TRUE(kube.KubectlCalls().empty());
}

TEST(KubeDriver, ReferenceRunAnsweredNoIsSkipped) {
  KubeRun kube;
  kube(dryInstall("deploy-install.yaml"));
  const std::string stamp = stampOf(kube);
  ASSERT_FALSE(stamp.empty());
  auto r = kube.OnTerminal({"kube", "install", "--files", stamp, "--skip-context-check", "--repo", FixtureRepo()},
                           {{"apply resources from previous run", "n\r"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Starting 'install' processing and will use generated files from reference install " + stamp +
                             " with files from " + (kube.dir() / "cendrix/cnx-deploy/cendrix" / stamp / "kubernetes").string() +
                             ".\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Skipped install of the resources!\n")) << r.out;
}

TEST(KubeDriver, VersionCheckOfTheAnswersFile) {
  struct Case {
    std::string answers;
    std::vector<std::string> extra;
    std::string expectOut;   // in standard output
    std::string expectErr;   // in standard error
    std::string absentOut;   // not in standard output
  };
  const std::vector<Case> cases = {
      {"release-upgrade-same-version.yaml", {}, "", "Error while invoking blueprint: the given version 24.1.0 already exists\n", ""},
      {"release-upgrade-downgrade.yaml", {}, "",
       "Error while invoking blueprint: cannot downgrade the deployment from 24.2.0 to 24.1.0\n", ""},
      {"release-upgrade.yaml", {"-v"}, "upgrading from 24.1.0 to 24.2.0", "", ""},
      {"release-upgrade.yaml", {}, "", "", "upgrading from"},  // the driver is quiet there
      {"release-install.yaml", {}, "", "", "24.1.0"},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    const bool install = c.answers.find("install") != std::string::npos;
    std::vector<std::string> args = c.extra;
    for (const auto& a : std::vector<std::string>{"kube", install ? "install" : "upgrade", "--dry-run", "--skip-prompts",
                                                  "--repo", FixtureRepo(), "-a", FixtureAnswers(c.answers)}) {
      args.push_back(a);
    }
    auto r = kube(args);
    if (!c.expectOut.empty()) {
      EXPECT_TRUE(has(r.out, c.expectOut)) << c.answers << "\n" << r.out;
    }
    if (!c.expectErr.empty()) {
      EXPECT_EQ(r.status, 1) << c.answers;
      EXPECT_TRUE(has(r.err, c.expectErr)) << c.answers << "\n" << r.err;
      EXPECT_TRUE(kube.FindGenerated("_cr_default.yaml").empty()) << c.answers;  // the second run never came
    }
    if (!c.absentOut.empty()) {
      std::string beforeTable = r.out.substr(0, r.out.find(" ----"));
      EXPECT_FALSE(has(beforeTable, c.absentOut)) << c.answers << "\n" << r.out;
      EXPECT_FALSE(has(r.err, c.absentOut)) << c.answers << "\n" << r.err;
    }
  }
}

TEST(KubeDriver, RunnerInstalledFromTheClusterTakesTheAdminPasswordFromTheNamedVariable) {
  const std::vector<std::string> args = {"kube", "install", "-Q", "--dry-run", "--skip-prompts", "--repo", FixtureRepo(),
                                         "-a", FixtureAnswers("runner-install-cluster.yaml")};
  {
    KubeRun kube;
    kube.env["ZP_TEST_ADMIN_PASSWORD"] = "fr0m-Env";
    auto r = kube(args);
    auto answers = kube.FindGenerated("_install-" + stampOf(kube) + ".yaml");
    ASSERT_FALSE(answers.empty()) << r.out << r.err;
    const std::string text = ReadFile(answers);
    EXPECT_TRUE(has(text, "AdminPassword: \"fr0m-Env\"\n")) << text;
    EXPECT_TRUE(has(text, "RemoteRunnerInstallType: \"cluster-install\"\n")) << text;
    EXPECT_FALSE(kube.FindGenerated("kubernetes/values-cli.yaml").empty());
  }
  {
    // An unset variable is an error, never an empty admin password.
    KubeRun kube;
    auto r = kube(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error while invoking blueprint: the environment variable ZP_TEST_ADMIN_PASSWORD named by "
              "RemoteRunnerAdminPasswordEnvVar is not set\n");
    EXPECT_TRUE(kube.FindGenerated("kubernetes/values-cli.yaml").empty());
  }
}

TEST(KubeDriver, ReleaseWithRunnerGeneratesTheAsCodeFileForTheToken) {
  KubeRun kube;
  auto r = kube(dryInstall("release-install-runner-local.yaml"));
  auto install = kube.FindGenerated("kubernetes/install.yaml");
  ASSERT_FALSE(install.empty()) << r.out << r.err;
  EXPECT_TRUE(has(ReadFile(install), "username: runner")) << ReadFile(install);
  auto answers = ReadFile(kube.FindGenerated("_install-" + stampOf(kube) + ".yaml"));
  EXPECT_TRUE(has(answers, "RemoteRunnerInstall: \"true\"\n")) << answers;
  EXPECT_TRUE(has(answers, "RemoteRunnerInstallType: \"local-install\"\n")) << answers;
}

TEST(KubeDriver, AnswerDigestsSeeTheValuesSettledBeforeThem) {
  // "StartAnswersDigest" comes first, "NamespaceDigest" after the namespace.
  struct Case {
    std::string answers;
    std::string namespaceDigest;  // of {"Namespace":"<namespace>"}
  };
  KubeRun written;
  const std::string claims =
      ReadFile(FixtureAnswers("deploy-install.yaml")) + "StartAnswersDigest: not-a-digest\nNamespaceDigest: nor-this\n";
  const std::vector<Case> cases = {
      {FixtureAnswers("deploy-install.yaml"), "84c62c8ac27cfc9c2cb86086b1ff680f"},
      {FixtureAnswers("deploy-install-custom-namespace.yaml"), "c38eadc55754a6f8f6e0299e129f652c"},
      {written.Write("claims.yaml", claims).string(), "84c62c8ac27cfc9c2cb86086b1ff680f"},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    auto r = kube({"kube", "install", "--dry-run", "--skip-prompts", "--repo", FixtureRepo(), "-a", c.answers});
    const std::string answers = ReadFile(kube.FindGenerated("_install-" + stampOf(kube) + ".yaml"));
    EXPECT_TRUE(has(answers, "StartAnswersDigest: \"99914b932bd37a50b983c5e7c90ae93b\"\n"))
        << c.answers << "\n" << answers << r.err;
    EXPECT_TRUE(has(answers, "NamespaceDigest: \"" + c.namespaceDigest + "\"\n")) << c.answers << "\n" << answers;
  }
}

TEST(KubeDriver, AnswersFileWrittenStraightUnderTheWorkingFolder) {
  const std::string stamp = "20240102-030405";
  struct Case {
    std::string answers;
    std::string serverType;
    std::string otherType;  // its answers file of the same second lies there too
  };
  const std::vector<Case> cases = {
      {"deploy-install.yaml", "cnx-deploy", "cnx-release"},
      {"release-install.yaml", "cnx-release", "cnx-release-runner"},
      {"release-install-runner-cluster.yaml", "cnx-release", "cnx-deploy"},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    // Named by the setup, not the namespace.
    auto repo = kube.FixtureVariant(
        {KubeRun::FixedStamp(stamp),
         {"zp-op/blueprint.yaml",
          "'cendrix/' + ServerType + '/' + Namespace + '/' + GenerationDateTime + '/generated_answers_' + ServerType + "
          "'_' + Namespace",
          "'cendrix/generated_answers_' + ServerType + '_' + K8sSetup"}});
    const std::string other = "cendrix/generated_answers_" + c.otherType + "_PlainK8s_install-" + stamp + ".yaml";
    kube.Write(other, "ServerType: " + c.otherType + "\n");
    auto r = kube(dryInstall(c.answers, repo.string()));
    ASSERT_EQ(r.status, 0) << c.answers << "\n" << r.out << r.err;
    const std::string own = "cendrix/generated_answers_" + c.serverType + "_PlainK8s_install-" + stamp + ".yaml";
    EXPECT_TRUE(has(r.out, "Generated answers file successfully: " + own + " \n")) << c.answers << "\n" << r.out;
    EXPECT_EQ(ReadFile(kube.dir() / other), "ServerType: " + c.otherType + "\n");
    if (c.answers == "release-install-runner-cluster.yaml") {
      const std::string copy = (kube.dir() / own).string().substr(0, (kube.dir() / own).string().size() - 5);
      EXPECT_TRUE(has(r.out, "Generated secret/release-runner-answers from the file " + copy + "-runner.yaml\n")) << r.out;
    }
  }
}

// The test stands in for a run that holds the run folder: a second run on it ends before it
// writes anything, and a run that has it to itself leaves a keystore its passphrase opens.
TEST(KubeDriver, OneRunFolderServesOneRunAtATime) {
  const std::string stamp = "20240102-030405";
  KubeRun kube;
  auto repo = kube.FixtureVariant({KubeRun::FixedStamp(stamp)});
  const std::string run = "cendrix/cnx-deploy/cendrix/" + stamp;
  const auto lockFile = kube.Write(run + "/.zp-lock", "");
  auto holdLock = [&]() {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  };

  int held = holdLock();
  auto busy = kube(dryInstall("deploy-install.yaml", repo.string()));
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "Error while invoking blueprint: another zp run is using " + run + "\n");
  EXPECT_FALSE(has(busy.out, "Starting install processing")) << busy.out;
  EXPECT_EQ(kube.GeneratedFiles(), std::vector<std::string>{run + "/.zp-lock"});
  ::close(held);

  auto r = kube(dryInstall("deploy-install.yaml", repo.string()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The lock ended with the run.
  ::close(holdLock());

  // A re-apply of the run takes the same folder.
  held = holdLock();
  auto again = kube({"kube", "install", "--files", stamp, "--dry-run", "--skip-prompts", "--repo", repo.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error while invoking blueprint: another zp run is using " + run + "\n");
  ::close(held);

  if (!std::filesystem::exists("/usr/bin/keytool")) return;
  yaml::Value cr, secret;
  ASSERT_TRUE(yaml::Unmarshal(ReadFile(kube.dir() / run / "kubernetes/cnx-deploy_cr.yaml"), &cr).ok());
  ASSERT_TRUE(yaml::Unmarshal(ReadFile(kube.dir() / run / "kubernetes/template/admin-secret.yaml"), &secret).ok());
  auto store = yaml::DecodeBase64(cr.AsMap().Get("spec")->AsMap().Get("keystore")->AsMap().Get("keystore")->AsString());
  ASSERT_TRUE(store.has_value());
  const std::string passphrase = secret.AsMap().Get("stringData")->AsMap().Get("keystore-passphrase")->AsString();
  const auto storeFile = kube.Write("store.jceks", *store);
  auto list = zptest::RunProgram("/usr/bin/keytool",
                                 {"-list", "-storetype", "jceks", "-keystore", storeFile.string(), "-storepass", passphrase},
                                 {{"PATH", "/usr/bin:/bin"}, {"HOME", kube.home().string()}}, kube.dir());
  EXPECT_EQ(list.status, 0) << list.out << list.err;
}

TEST(KubeDriver, WorkingFolderThatIsALinkToAFolder) {
  KubeRun kube;
  std::filesystem::create_directories(kube.dir() / "elsewhere/work");
  std::filesystem::create_directory_symlink(kube.dir() / "elsewhere/work", kube.dir() / "cendrix");
  auto r = kube(dryInstall("deploy-install.yaml"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string stamp = stampOf(kube);
  ASSERT_FALSE(stamp.empty());
  const std::string run = "cendrix/cnx-deploy/cendrix/" + stamp;
  EXPECT_TRUE(has(r.out, "Generated answers file successfully: " + run + "/generated_answers_cnx-deploy_cendrix_install-" +
                             stamp + ".yaml \n"))
      << r.out;
  // The files below the link were re-rendered too.
  EXPECT_TRUE(has(ReadFile(kube.dir() / "elsewhere/work/cnx-deploy/cendrix" / stamp / "kubernetes/template/admin-secret.yaml"),
                  "password: adm1n-Secret\n"));
}

}  // namespace
