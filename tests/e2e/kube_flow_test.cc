// Whole installer flows on one fake cluster: install, check, upgrade and clean of each server one
// after another, each step reading what the earlier ones left (answers, files, cluster objects).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;
using Response = zptest::FakeTools::Response;
using zptest::FixtureAnswers;
using zptest::FixtureRepo;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Flow {
  std::string name;
  std::string serverType;  // "cnx-deploy"
  std::string shortName;   // "zpd"
  std::string kind;        // of the custom resource
  std::string crd;
};

// The machine's kubectl, when there is one: the argument lists the fake accepted must pass its
// flag parsing too. It is pointed at a closed port on 127.0.0.1, so every call that got through
// its parsing ends trying to reach that server (or, for "apply -f", at the removed temporary file).
constexpr const char* kRealKubectl = "/usr/bin/kubectl";

Lines RealKubectlRefusals(const zptest::ZpRun& run, const std::vector<zptest::FakeTools::Call>& calls) {
  const fs::path config = run.Write("real-kubeconfig.yaml",
                                    "apiVersion: v1\nkind: Config\nclusters:\n- name: closed\n  cluster:\n"
                                    "    server: https://127.0.0.1:1\nusers:\n- name: nobody\n  user:\n    token: none\n"
                                    "contexts:\n- name: closed\n  context:\n    cluster: closed\n    user: nobody\n"
                                    "current-context: closed\n");
  const std::map<std::string, std::string> env{
      {"PATH", "/usr/bin:/bin"}, {"HOME", run.home().string()}, {"KUBECONFIG", config.string()}};
  static const std::regex tmp("resource-[A-Za-z0-9]+\\.yaml");
  std::set<std::string> seen;
  Lines refused;
  for (const auto& c : calls) {
    if (!seen.insert(std::regex_replace(c.Line(), tmp, "resource-X.yaml")).second) continue;
    std::vector<std::string> args = c.argv;
    args.push_back("--request-timeout=5s");
    auto r = zptest::RunProgram(kRealKubectl, args, env, run.dir());
    const std::string out = r.out + r.err;
    if (r.status == 0 || has(out, "127.0.0.1:1") || has(out, "does not exist")) continue;
    refused.push_back(c.Line() + "\n  " + out);
  }
  return refused;
}

void PrintTo(const Flow& f, std::ostream* os) { *os << f.name; }

class KubeFlow : public ::testing::TestWithParam<Flow> {
 protected:
  void SetUp() override {
    // No operator runs in the fake cluster: every wait is answered at once.
    fx.On("kubectl", "wait *", Response{"condition met\n"});
    kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
    // The helm release the operator makes of the custom resource.
    const Flow& f = GetParam();
    fx.AddHelmRelease({{"name", "cnx-" + f.shortName + "-cendrix"},
                       {"namespace", "cendrix"},
                       {"chart", (f.name == "deploy" ? "cendrix-deploy-" : "cendrix-release-") + std::string("24.1.0")}});
  }

  zptest::RunResult Run(const std::string& op, const std::string& answers, Lines extra = {}) {
    Lines args{"kube", op, "--skip-prompts", "--repo", FixtureRepo(), "-a", FixtureAnswers(answers)};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }
  // The run folders of the server, oldest first.
  std::vector<fs::path> Runs() const {
    std::vector<fs::path> out;
    fs::path root = kube.dir() / "cendrix" / GetParam().serverType / "cendrix";
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The objects of the fake cluster in the namespace, as "Kind/name".
  Lines ObjectsIn(const std::string& ns) const {
    Lines out;
    Json state = fx.State();
    for (const auto& o : state["objects"]) {
      if (o["metadata"].value("namespace", "") == ns) {
        out.push_back(o["kind"].get<std::string>() + "/" + o["metadata"]["name"].get<std::string>());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  zptest::KubeRun kube;
  zptest::FakeTools& fx = kube.tools;
};

TEST_P(KubeFlow, InstallCheckUpgradeClean) {
  const Flow& f = GetParam();
  const std::string cr = "cnx-" + f.shortName + "-cendrix";
  const bool deploy = f.name == "deploy";
  // Where the user changed the installation after the install: carried over by the upgrade.
  const Lines replicas = deploy ? Lines{"master", "replicaCount"} : Lines{"replicaCount"};
  // Something of the user's in the namespace that no clean filter matches.
  fx.AddObject({{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "user-notes"}, {"namespace", "cendrix"}}}});
  std::string all;

  auto r = Run("install", f.name + "-install.yaml");
  all += r.out + r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto installed = fx.Object(f.kind, "cendrix", cr);
  ASSERT_TRUE(installed) << r.out;
  EXPECT_EQ((*installed)["spec"]["image"]["tag"], "24.1.0");
  Json edited = *installed;
  Json* at = &edited["spec"];
  for (const auto& k : replicas) at = &(*at)[k];
  *at = 3;
  fx.AddObject(edited);

  r = Run("check", f.name + "-check.yaml");
  all += r.out + r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Saved resource data for " + f.crd + "/" + cr + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Check finished successfully!\n")) << r.out;

  r = Run("upgrade", f.name + "-upgrade.yaml");
  all += r.out + r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Upgrade finished successfully!\n")) << r.out;
  const fs::path upgradeRun = Runs().back();
  EXPECT_TRUE(fs::exists(upgradeRun / "kubernetes" / (f.serverType + "_cr_default.yaml")));
  // The files made of the running installation's resource hold its settings (and passwords).
  for (const char* suffix : {"_original", "_replaced", ""}) {
    const fs::path file = upgradeRun / "kubernetes" / (f.serverType + "_cr" + suffix + ".yaml");
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(zptest::ModeOf(file), 0600u) << file;
  }
  auto upgraded = fx.Object(f.kind, "cendrix", cr);
  ASSERT_TRUE(upgraded) << r.out;
  const Json* value = &(*upgraded)["spec"];
  for (const auto& k : replicas) value = &(*value)[k];
  EXPECT_EQ(*value, 3) << upgraded->dump();
  EXPECT_EQ((*upgraded)["spec"]["postgresql"]["postgresqlExtendedConf"]["listenAddresses"], "*") << upgraded->dump();

  // The runner beside the release server, for the release's clean to take along.
  fx.AddHelmRelease({{"name", "release-runner"}, {"namespace", "cendrix"}, {"chart", "release-runner-24.1.0"}});
  fx.AddObject({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "release-runner-token"}, {"namespace", "cendrix"}}}});
  r = Run("clean", f.name + "-clean.yaml");
  all += r.out + r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Clean finished successfully!\n")) << r.out;
  EXPECT_EQ(ObjectsIn("cendrix"), deploy ? (Lines{"ConfigMap/user-notes", "Secret/release-runner-token"})
                                         : (Lines{"ConfigMap/user-notes"}))
      << r.out;
  EXPECT_FALSE(fx.Object("CustomResourceDefinition", "", f.crd));
  Lines helmReleases;
  const Json state = fx.State();
  for (const auto& release : state["helm"]["releases"]) helmReleases.push_back(release["name"]);
  EXPECT_EQ(helmReleases, deploy ? (Lines{cr, "release-runner"}) : (Lines{cr})) << r.out;

  for (const char* secret : {"adm1n-Secret", "k3ystore-Pass", "runn3r-Pass"}) EXPECT_FALSE(has(all, secret)) << secret;

  if (fs::exists(kRealKubectl)) {
    EXPECT_EQ(RealKubectlRefusals(kube, fx.Calls("kubectl")), Lines{});
  }
}

TEST_P(KubeFlow, ReapplyOfTheInstallAndInstallWithCleanBefore) {
  const Flow& f = GetParam();
  const std::string cr = "cnx-" + f.shortName + "-cendrix";
  auto r = Run("install", f.name + "-install.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Lines installed = ObjectsIn("cendrix");
  ASSERT_FALSE(installed.empty());
  const std::string stamp = Runs().back().filename().string();

  // The same files again, by their run's stamp alone: the answers come from that run.
  fx.AddObject({{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "user-notes"}, {"namespace", "cendrix"}}}});
  const std::size_t before = fx.Calls("kubectl").size();
  r = kube({"kube", "install", "--files", stamp, "--skip-prompts", "--repo", FixtureRepo()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Install finished successfully!\n")) << r.out;
  int applies = 0;
  const auto calls = fx.Calls("kubectl");
  for (std::size_t i = before; i < calls.size(); ++i) applies += calls[i].argv.at(0) == "apply";
  EXPECT_GT(applies, 0);
  Lines withNotes = installed;
  withNotes.push_back("ConfigMap/user-notes");
  std::sort(withNotes.begin(), withNotes.end());
  EXPECT_EQ(ObjectsIn("cendrix"), withNotes);

  // Cleaned first, then installed again: the same objects as before, the user's left alone.
  r = Run("install", f.name + "-install.yaml", {"--clean-before"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Cleaning the resources on the cluster!\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Install finished successfully!\n")) << r.out;
  EXPECT_EQ(ObjectsIn("cendrix"), withNotes);
  EXPECT_TRUE(fx.Object(f.kind, "cendrix", cr));
}

// The release server with the runner's answers as a cluster secret; its clean takes the secret.
TEST(KubeFlowRunner, ReleaseCleanTakesTheRunnersSecretAlong) {
  zptest::KubeRun kube;
  zptest::FakeTools& fx = kube.tools;
  fx.On("kubectl", "wait *", Response{"condition met\n"});
  kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
  fx.AddHelmRelease({{"name", "cnx-zpr-cendrix"}, {"namespace", "cendrix"}, {"chart", "cendrix-release-24.1.0"}});
  auto run = [&](const std::string& op, const std::string& answers) {
    return kube({"kube", op, "--skip-prompts", "--repo", FixtureRepo(), "-a", FixtureAnswers(answers)});
  };
  auto r = run("install", "release-install-runner-cluster.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(fx.Object("Secret", "cendrix", "release-runner-answers"));
  fx.AddObject({{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "user-notes"}, {"namespace", "cendrix"}}}});

  r = run("clean", "release-clean.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Deleting all release runner secrets\n")) << r.out;
  EXPECT_FALSE(fx.Object("Secret", "cendrix", "release-runner-answers"));
  EXPECT_FALSE(fx.Object("CendrixRelease", "cendrix", "cnx-zpr-cendrix"));
  EXPECT_TRUE(fx.Object("ConfigMap", "cendrix", "user-notes"));
}

INSTANTIATE_TEST_SUITE_P(Servers, KubeFlow,
                         ::testing::Values(Flow{"deploy", "cnx-deploy", "zpd", "CendrixDeploy",
                                                "cendrixdeploys.zpd.cendrix.com"},
                                           Flow{"release", "cnx-release", "zpr", "CendrixRelease",
                                                "cendrixreleases.zpr.cendrix.com"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
