// `zp kube` for the release runner on its own: helm install, upgrade, re-apply and clean with the
// fixture operator blueprints, the fixture's packaged chart and the fake helm and kubectl.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"

namespace {

using zptest::FixtureAnswers;
using zptest::FixtureRepo;

// True when part occurs anywhere in text; output is searched for one message instead of being
// compared whole.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class KubeRunner : public ::testing::Test {
 protected:
  // Every operation in these tests targets the cendrix namespace, so the fake cluster must have it
  // before the run.
  void SetUp() override { fx.AddNamespace("cendrix"); }

  // Builds a no-prompt run of the given operation from the fixture repository and answers file;
  // extra flags such as --dry-run or --files go after the answers path.
  zptest::RunResult Run(const std::string& op, const std::string& answers, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"kube", op, "--skip-prompts", "--repo", FixtureRepo(), "-a", FixtureAnswers(answers)};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }
  // The kubernetes folder (relative) of the one run of the given operation.
  std::string RunFolder(const std::string& op) const {
    // Group 1 is the run folder, group 2 its stamp and group 3 the operation. Example:
    // cendrix/cnx-release-runner/cendrix/12-34/generated_answers_x_install-5.yaml gives the folder
    // cendrix/cnx-release-runner/cendrix/12-34 and the operation install. The first match is
    // returned, and an empty string when nothing matches.
    static const std::regex re("^(cendrix/cnx-release-runner/cendrix/([0-9-]+))/generated_answers_.*_([a-z]+)-[0-9-]+\\.yaml$");
    for (const auto& f : kube.GeneratedFiles()) {
      std::smatch m;
      if (std::regex_match(f, m, re) && m[3] == op) return m[1].str();
    }
    return "";
  }
  // The fake helm's calls without those starting with version (rfind at 0 is a prefix test), so
  // only calls that change or query a release are left. The log spans every run of a test, so a
  // second run's calls follow the first's.
  std::vector<std::string> HelmWork() const {
    std::vector<std::string> out;
    for (const auto& line : fx.CallLines("helm")) {
      if (line.rfind("version", 0) != 0) out.push_back(line);
    }
    return out;
  }
  // The permission bits of the file, or -1 when stat fails, so a missing file never equals 0600.
  static int Mode(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }

  zptest::KubeRun kube;
  // A reference into kube, so it must be declared after kube, which is initialised first.
  zptest::FakeTools& fx = kube.tools;
};

TEST_F(KubeRunner, InstallFromTheRepositoryChart) {
  auto r = Run("install", "runner-install-local.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string run = RunFolder("install");
  ASSERT_FALSE(run.empty());
  const std::string k = run + "/kubernetes";
  // Exactly one helm call: values-cli.yaml and the chart are both taken from the run's kubernetes
  // folder, by absolute path.
  EXPECT_EQ(HelmWork(), std::vector<std::string>{"install release-runner --namespace cendrix --values " +
                                                 (kube.dir() / k / "values-cli.yaml").string() + " --create-namespace " +
                                                 (kube.dir() / k / "release-runner-24.1.0.tgz").string()});
  EXPECT_TRUE(has(r.out, "Installing helm chart for Cendrix Release Runner from: " + k + "/release-runner-24.1.0.tgz\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Using helm chart values from: " + k + "/values-cli.yaml\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Installed helm chart release-runner to namespace cendrix\n")) << r.out;
  EXPECT_EQ(Mode(kube.dir() / k / "values-cli.yaml"), 0600);
  // The chart in the run folder is a byte-for-byte copy of the repository's packaged chart.
  EXPECT_EQ(zptest::ReadFile(kube.dir() / k / "release-runner-24.1.0.tgz"),
            zptest::ReadFile(FixtureRepo() + "/build/charts/release-runner-24.1.0.tgz"));
}

TEST_F(KubeRunner, DryRunPrintsHelmsOutput) {
  auto r = Run("install", "runner-install-local.yaml", {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto helm = HelmWork();
  ASSERT_EQ(helm.size(), 1u);
  // --dry-run is passed through to helm right after --create-namespace; helm's own output (NAME:)
  // is printed and no installed message follows.
  EXPECT_TRUE(has(helm[0], " --create-namespace --dry-run ")) << helm[0];
  EXPECT_TRUE(has(r.out, "NAME: release-runner\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Installed helm chart")) << r.out;
}

TEST_F(KubeRunner, UpgradeAndItsReapplyUseUpgradeInstall) {
  auto r = Run("upgrade", "runner-upgrade.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string run = RunFolder("upgrade");
  ASSERT_FALSE(run.empty());
  const std::string values = (kube.dir() / run / "kubernetes/values-cli.yaml").string();
  auto helm = HelmWork();
  ASSERT_EQ(helm.size(), 1u);
  // An upgrade uses upgrade --install, so it also works when the release is missing.
  EXPECT_EQ(helm[0].rfind("upgrade --install release-runner --namespace cendrix --values " + values + " ", 0), 0u)
      << helm[0];
  EXPECT_TRUE(has(r.out, "Upgraded helm chart release-runner to namespace cendrix\n")) << r.out;

  // The earlier run again: its values file as it was left.
  const std::string earlier = zptest::ReadFile(values);
  // The stamp is the last part of the run folder; --files with it repeats that earlier run.
  const std::string stamp = run.substr(run.rfind('/') + 1);
  r = Run("upgrade", "runner-upgrade.yaml", {"--files", stamp});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  helm = HelmWork();
  // The log keeps the first run's call, so the re-apply is the second entry; it uses the same
  // values path and leaves the file unchanged.
  ASSERT_EQ(helm.size(), 2u);
  EXPECT_EQ(helm[1].rfind("upgrade --install release-runner --namespace cendrix --values " + values + " ", 0), 0u)
      << helm[1];
  EXPECT_EQ(zptest::ReadFile(values), earlier);
}

TEST_F(KubeRunner, CleanWithSkipPromptsRemovesTheReleaseAndItsSecrets) {
  // A release already installed, so clean's status call finds it and uninstalls it with
  // --ignore-not-found.
  fx.AddHelmRelease({{"name", "release-runner"}, {"namespace", "cendrix"}, {"chart", "release-runner-24.1.0"}});
  for (const char* name : {"release-runner-answers", "release-runner-token", "unrelated"}) {
    fx.AddObject({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", name}, {"namespace", "cendrix"}}}});
  }
  auto r = Run("clean", "runner-clean.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(HelmWork(), (std::vector<std::string>{"status release-runner --namespace cendrix",
                                                  "uninstall release-runner --namespace cendrix --ignore-not-found"}));
  EXPECT_TRUE(has(r.out, "Uninstalled helm chart release-runner from namespace cendrix\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Deleting all release runner secrets\n")) << r.out;
  EXPECT_FALSE(fx.Object("Secret", "cendrix", "release-runner-answers"));
  EXPECT_FALSE(fx.Object("Secret", "cendrix", "release-runner-token"));
  // Only the two release-runner secrets go; unrelated is left in place.
  EXPECT_TRUE(fx.Object("Secret", "cendrix", "unrelated"));
}

// The runner's clean before an install, and before the re-apply of that install, reports a
// secret the cluster will not delete and installs all the same; a clean on its own ends 1.
TEST_F(KubeRunner, InstallWithCleanBeforeGoesOnPastAForbiddenSecret) {
  // Adds the two runner secrets; called again before the re-apply so that clean has them to delete
  // once more.
  auto secrets = [&] {
    for (const char* name : {"release-runner-answers", "release-runner-token"}) {
      fx.AddObject({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", name}, {"namespace", "cendrix"}}}});
    }
  };
  fx.AddHelmRelease({{"name", "release-runner"}, {"namespace", "cendrix"}, {"chart", "release-runner-24.1.0"}});
  secrets();
  // Every delete of the token secret fails as forbidden with exit code 1, while the answers secret
  // is deleted normally.
  fx.On("kubectl", "delete secret release-runner-token *",
        zptest::FakeTools::Response("", "Error from server (Forbidden): secrets \"release-runner-token\" is forbidden\n", 1));
  auto r = Run("install", "runner-install-local.yaml", {"--clean-before"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With --clean-before a failed deletion is counted and reported, but the install still runs and
  // the run ends with 0.
  EXPECT_TRUE(has(r.err, "Clean finished with 1 errors\n")) << r.err;
  EXPECT_FALSE(has(r.err, "Error while cleaning the resources")) << r.err;
  EXPECT_TRUE(has(r.out, "Installed helm chart release-runner to namespace cendrix\n")) << r.out;
  auto helm = HelmWork();
  // helm[0] is not checked; the uninstall at index 1 comes before the install at index 2.
  ASSERT_EQ(helm.size(), 3u) << ::testing::PrintToString(helm);
  EXPECT_EQ(helm[1], "uninstall release-runner --namespace cendrix --ignore-not-found");
  EXPECT_EQ(helm[2].rfind("install release-runner --namespace cendrix ", 0), 0u) << helm[2];
  EXPECT_FALSE(fx.Object("Secret", "cendrix", "release-runner-answers"));
  // The secret whose deletion was refused is still there.
  EXPECT_TRUE(fx.Object("Secret", "cendrix", "release-runner-token"));

  // The re-apply of that run cleans again (the release it installed and the secrets) and
  // installs again.
  const std::string run = RunFolder("install");
  ASSERT_FALSE(run.empty());
  secrets();
  r = Run("install", "runner-install-local.yaml", {"--clean-before", "--files", run.substr(run.rfind('/') + 1)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Clean finished with 1 errors\n")) << r.err;
  helm = HelmWork();
  // Three more calls on top of the first run's three, in the same order.
  ASSERT_EQ(helm.size(), 6u) << ::testing::PrintToString(helm);
  EXPECT_EQ(helm[4], "uninstall release-runner --namespace cendrix --ignore-not-found");
  EXPECT_EQ(helm[5].rfind("install release-runner --namespace cendrix ", 0), 0u) << helm[5];

  r = Run("clean", "runner-clean.yaml");
  // The same refused deletion makes a clean on its own end with status 1 and no success message.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Clean finished with 1 errors")) << r.err;
  EXPECT_FALSE(has(r.out, "Clean finished successfully!")) << r.out;
}

}  // namespace
