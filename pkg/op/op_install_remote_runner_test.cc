/*
 * Tests the runner install and upgrade against fake command-line tools that record each call and
 * keep a small cluster state. The fixture packs a real chart tarball and writes a values file at
 * mode 0644, holding an earlier token, into a temporary folder laid out like a run. Its answers
 * ask for a local install, so no new token is fetched. The tests check helm's argument order, the
 * printed paths, that the values file ends at 0600 unchanged, the clean-before sequence, the
 * reapply dispatch, and that helm failures or option-like answers exit with code 1.
 */
#include "pkg/op/op_install_remote_runner.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/op/op_steps.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

namespace fs = std::filesystem;

// Removes ANSI color sequences such as ESC[32m, so captured output compares as plain text.
std::string Plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Only the permission bits, e.g. 0600; -1 when stat fails.
int Mode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class InstallRemoteRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // EXPECT_EXIT in the last test runs the death test in a child; the threadsafe style re-runs
    // the test binary for it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fx.AddNamespace("rr-ns");
    tmp.Write("charts/src/release-runner/Chart.yaml", "name: release-runner\nversion: 24.1.0\n");
    chart = (tmp.path() / "charts/release-runner-24.1.0.tgz").string();
    proc::Command tar;
    tar.Name = "tar";
    tar.Args = {"-czf", chart, "-C", (tmp.path() / "charts/src").string(), "release-runner"};
    // Packs the chart into charts/release-runner-24.1.0.tgz, the path that
    // RemoteRunnerHelmChartUrl names.
    ASSERT_TRUE(proc::SpawnRunner().Run(tar).ok());
    values = kube / "values-cli.yaml";
    // The file starts world-readable (chmod 0644 below), so a mode of 0600 after a run shows the
    // install restricted it.
    tmp.Write(fs::relative(values, tmp.path()).string(), kValues);
    ::chmod(values.c_str(), 0644);
    saved = askDeleteResource;
    // Every deletion prompt answers yes, so clean-before runs without input; TearDown restores the
    // saved function.
    askDeleteResource = [](const std::string&, const std::string&) -> zp::Result<bool> { return true; };
  }
  void TearDown() override { askDeleteResource = saved; }

  std::string LastHelmCall() const {
    auto lines = fx.CallLines("helm");
    return lines.empty() ? std::string() : lines.back();
  }

  // The token rpa_earlier marks values written before the run; tests check it is still there
  // afterwards.
  static constexpr const char* kValues = "release:\n  url: http://zpr.rr-ns.svc\n  registrationToken: rpa_earlier\n";
  zptest::TempDir tmp;
  zptest::FakeTools fx{tmp.path()};
  fs::path kube = tmp.path() / "cendrix/cnx-release-runner/rr-ns/20240102-030405/kubernetes";
  fs::path values;
  std::string chart;
  blueprint::BlueprintContext ctx;
  decltype(askDeleteResource) saved;
  // local-install keeps updateReleaseValues from fetching a token, so the values file is left
  // unchanged.
  Answers answers{{"ServerType", "cnx-release-runner"},
                  {"Namespace", "rr-ns"},
                  {"GenerationDateTime", "20240102-030405"},
                  {"RemoteRunnerReleaseName", "release-runner"},
                  {"RemoteRunnerInstallType", "local-install"},
                  {"RemoteRunnerUseDefaultLocation", "false"},
                  {"RemoteRunnerHelmChartUrl", "charts/release-runner-24.1.0.tgz"}};
};

TEST_F(InstallRemoteRunnerTest, HelmArgumentOrders) {
  const std::string v = values.string();
  const std::string c = "charts/release-runner-24.1.0.tgz";
  // In the fourth case CreateNamespace yes does not count as on, so no --create-namespace;
  // --dry-run always follows it, and the chart comes last.
  struct Case {
    bool upgrade;
    const char* createNamespace;
    bool dryRun;
    std::string helm;
  } cases[] = {
      {false, "false", false, "install release-runner --namespace rr-ns --values " + v + " " + c},
      {false, "true", false, "install release-runner --namespace rr-ns --values " + v + " --create-namespace " + c},
      {false, "true", true,
       "install release-runner --namespace rr-ns --values " + v + " --create-namespace --dry-run " + c},
      {false, "yes", true, "install release-runner --namespace rr-ns --values " + v + " --dry-run " + c},
      {true, "true", false, "upgrade --install release-runner --namespace rr-ns --values " + v + " " + c},
      {true, "true", true, "upgrade --install release-runner --namespace rr-ns --values " + v + " --dry-run " + c},
  };
  for (const auto& tc : cases) {
    answers["CreateNamespace"] = tc.createNamespace;
    OpParams params;
    params.DryRun = tc.dryRun;
    fx.Seed(nlohmann::json::object());  // no release left from the case before
    // Seeding an empty state removed the namespace as well, so it is added back.
    fx.AddNamespace("rr-ns");
    console::ScopedCapture cap;
    if (tc.upgrade) {
      DoUpgradeRemoteRunner(ctx, answers, params);
    } else {
      DoInstallRemoteRunner(ctx, answers, params);
    }
    EXPECT_EQ(LastHelmCall(), tc.helm);
  }
}

TEST_F(InstallRemoteRunnerTest, InstallPrintsRelativePathsAndLeavesTheValuesFileToItsOwner) {
  console::ScopedCapture cap;
  DoInstallRemoteRunner(ctx, answers, OpParams{});
  EXPECT_EQ(Plain(cap.out()),
            "Installing helm chart for Cendrix Release Runner from: charts/release-runner-24.1.0.tgz\n"
            "Using helm chart values from: cendrix/cnx-release-runner/rr-ns/20240102-030405/kubernetes/values-cli.yaml\n"
            "Installed helm chart release-runner to namespace rr-ns\n");
  // Not a cluster install: the values file goes to helm as the blueprint wrote it.
  EXPECT_EQ(zptest::ReadFile(values), kValues);
  // Even without a cluster install the file ends restricted to its owner, yq never runs, and helm
  // still receives the earlier token.
  EXPECT_EQ(Mode(values), 0600);
  EXPECT_TRUE(fx.CallLines("yq").empty());
  EXPECT_EQ(fx.State()["helm"]["releases"][0]["values"]["release"]["registrationToken"], "rpa_earlier");
}

TEST_F(InstallRemoteRunnerTest, DryRunPrintsHelmsOutput) {
  OpParams params;
  params.DryRun = true;
  console::ScopedCapture cap;
  DoUpgradeRemoteRunner(ctx, answers, params);
  const std::string out = Plain(cap.out());
  // A dry run prints the source line and helm's own output, but not the upgrade success line.
  EXPECT_NE(out.find("Upgrading helm chart release-runner from: charts/release-runner-24.1.0.tgz\n"), std::string::npos);
  EXPECT_NE(out.find("NAME: release-runner\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Upgraded helm chart"), std::string::npos) << out;
}

TEST_F(InstallRemoteRunnerTest, InstallWithCleanBeforeCleansFirst) {
  fx.AddHelmRelease({{"name", "release-runner"}, {"namespace", "rr-ns"}, {"chart", "release-runner-23.0.0"}});
  OpParams params;
  params.CleanBefore = true;
  console::ScopedCapture cap;
  DoInstallRemoteRunner(ctx, answers, params);
  auto helm = fx.CallLines("helm");
  // status finds the seeded 23.0.0 release, uninstall removes it, then the install runs.
  ASSERT_EQ(helm.size(), 3u);
  EXPECT_EQ(helm[0], "status release-runner --namespace rr-ns");
  EXPECT_EQ(helm[1], "uninstall release-runner --namespace rr-ns --ignore-not-found");
  EXPECT_EQ(helm[2].rfind("install release-runner ", 0), 0u) << helm[2];
}

TEST_F(InstallRemoteRunnerTest, ReapplyUsesTheEarlierValuesFile) {
  // With cleanBefore and no release seeded, install calls status but no uninstall; check runs no
  // helm at all.
  struct Case {
    std::string process;
    bool cleanBefore;
    std::vector<std::string> helmVerbs;
  } cases[] = {
      {"upgrade", false, {"upgrade --install release-runner"}},
      {"install", false, {"install release-runner"}},
      {"install", true, {"status release-runner", "install release-runner"}},
      {"check", false, {}},
  };
  for (const auto& tc : cases) {
    // Removing the log makes CallLines report only this case's calls.
    fs::remove(fx.logPath());
    OpParams params;
    params.ProcessType = tc.process;
    params.CleanBefore = tc.cleanBefore;
    console::ScopedCapture cap;
    ApplyRemoteRunner(ctx, answers, params);
    auto helm = fx.CallLines("helm");
    ASSERT_EQ(helm.size(), tc.helmVerbs.size()) << tc.process;
    for (std::size_t i = 0; i < helm.size(); ++i) EXPECT_EQ(helm[i].rfind(tc.helmVerbs[i], 0), 0u) << helm[i];
    // The values path is checked only on commands that carry --values.
    if (!helm.empty() && helm.back().find("--values") != std::string::npos) {
      EXPECT_NE(helm.back().find("--values " + values.string() + " "), std::string::npos) << helm.back();
    }
    EXPECT_EQ(zptest::ReadFile(values), kValues);
    EXPECT_EQ(Mode(values), 0600);
    fx.Seed(nlohmann::json::object());
    fx.AddNamespace("rr-ns");
  }
}

TEST_F(InstallRemoteRunnerTest, HelmFailuresAndOptionLikeAnswersEndTheRun) {
  fx.On("helm", "install *", zptest::FakeTools::Response("", "Error: INSTALLATION FAILED: boom\n", 1));
  // Fake helm exits 1; the message must hold the failing command line and helm's stderr.
  EXPECT_EXIT(DoInstallRemoteRunner(ctx, answers, OpParams{}), ::testing::ExitedWithCode(1),
              "Cannot install helm chart release-runner: error while executing: command: .*helm install release-runner "
              "--namespace rr-ns .*\nError: INSTALLATION FAILED: boom");
  fx.On("helm", "upgrade *", zptest::FakeTools::Response("", "Error: UPGRADE FAILED: boom\n", 1));
  EXPECT_EXIT(DoUpgradeRemoteRunner(ctx, answers, OpParams{}), ::testing::ExitedWithCode(1),
              "Cannot upgrade helm chart release-runner: error while executing: command: .*\nError: UPGRADE FAILED");

  fs::remove(fx.logPath());
  // A release name that looks like a helm option is refused before helm runs; the cleared log
  // shows no helm call.
  answers["RemoteRunnerReleaseName"] = "--post-renderer=/tmp/x";
  EXPECT_EXIT(DoInstallRemoteRunner(ctx, answers, OpParams{}), ::testing::ExitedWithCode(1),
              "Cannot install helm chart release-runner: refusing RemoteRunnerReleaseName \"--post-renderer=/tmp/x\"");
  EXPECT_TRUE(fx.CallLines("helm").empty());
}

}  // namespace
}  // namespace op
