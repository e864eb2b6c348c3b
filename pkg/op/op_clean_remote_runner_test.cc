/*
 * Tests the release runner's clean against fake helm and kubectl tools, which record each call and
 * keep a cluster state in a temporary folder. The fixture seeds one namespace, one helm release
 * and three secrets, two of whose names contain the release name. It swaps askDeleteResource for a
 * recorder that answers deleteRelease for helm and yes for everything else, and TearDown puts the
 * real prompt back. The cases cover a declined release, a missing release, a dry run, an empty
 * name, refused answers, counted failures, fatal errors, the server clean that takes the runner
 * along, and the clean before an install.
 */
#include "pkg/op/op_clean_remote_runner.h"

#include <filesystem>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/op/op_steps.h"
#include "platform/console/console.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

namespace fs = std::filesystem;

// Strips ANSI color sequences so that messages can be compared without the colors that InfoColor
// adds.
std::string Plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

class CleanRemoteRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs each EXPECT_EXIT child from a fresh start of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fx.AddNamespace("ns");
    fx.AddHelmRelease({{"name", "release-runner"}, {"namespace", "ns"}, {"chart", "release-runner-24.1.0"}});
    // Two of these names contain release-runner and match the filter; other is the control that
    // must survive.
    for (const char* name : {"release-runner-answers", "my-release-runner-token", "other"}) {
      fx.AddObject({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", name}, {"namespace", "ns"}}}});
    }
    saved = askDeleteResource;
    // Records kind/name for every prompt, in order. A helm prompt answers deleteRelease, so a test
    // can decline only the release.
    askDeleteResource = [this](const std::string& kind, const std::string& name) -> zp::Result<bool> {
      asked.push_back(kind + "/" + name);
      return kind == "helm" ? deleteRelease : true;
    };
  }
  void TearDown() override { askDeleteResource = saved; }

  // Lists which seeded secrets still exist, in seeding order.
  std::vector<std::string> Secrets() const {
    std::vector<std::string> names;
    for (const char* name : {"release-runner-answers", "my-release-runner-token", "other"}) {
      if (fx.Object("Secret", "ns", name)) names.push_back(name);
    }
    return names;
  }
  // True while the fake's helm state still holds the release named release-runner.
  bool ReleaseKept() const {
    const nlohmann::json state = fx.State();
    for (const auto& r : state["helm"]["releases"]) {
      if (r["name"] == "release-runner") return true;
    }
    return false;
  }

  zptest::TempDir tmp;
  zptest::FakeTools fx{tmp.path()};
  decltype(askDeleteResource) saved;
  std::vector<std::string> asked;
  bool deleteRelease = true;
  // These answers pass CheckCleanAnswers for kRunnerCleanAnswers.
  Answers answers{{"Namespace", "ns"}, {"RemoteRunnerReleaseName", "release-runner"}};
};

TEST_F(CleanRemoteRunnerTest, DeclinedReleaseStaysAndTheSecretsAreStillOffered) {
  deleteRelease = false;
  console::ScopedCapture cap;
  EXPECT_EQ(*DoCleanRemoteRunner(answers, OpParams{}), 0);
  // Declining the release still leads to the secret prompts, asked in name order (my-… before
  // release-…) rather than seeding order.
  EXPECT_EQ(asked, (std::vector<std::string>{"helm/release-runner", "secret/my-release-runner-token",
                                             "secret/release-runner-answers"}));
  EXPECT_NE(Plain(cap.out()).find("Skipping delete of the helm chart release release-runner\n"
                                  "Deleting all release runner secrets\n"),
            std::string::npos)
      << cap.out();
  EXPECT_TRUE(ReleaseKept());
  EXPECT_EQ(Secrets(), std::vector<std::string>{"other"});
  // Only the status call reaches helm, because declining leaves out the uninstall.
  EXPECT_EQ(fx.CallLines("helm"), std::vector<std::string>{"status release-runner --namespace ns"});
}

TEST_F(CleanRemoteRunnerTest, AllYesUninstallsTheReleaseAndDeletesItsSecrets) {
  console::ScopedCapture cap;
  EXPECT_EQ(*DoCleanRemoteRunner(answers, OpParams{}), 0);
  EXPECT_EQ(fx.CallLines("helm"), (std::vector<std::string>{"status release-runner --namespace ns",
                                                            "uninstall release-runner --namespace ns --ignore-not-found"}));
  EXPECT_FALSE(ReleaseKept());
  EXPECT_EQ(Secrets(), std::vector<std::string>{"other"});
  const std::string out = Plain(cap.out());
  EXPECT_NE(out.find("Uninstalling helm chart release-runner from ns\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Uninstalled helm chart release-runner from namespace ns\n"), std::string::npos) << out;
  // The filtered deletion sends no wait, force or grace option.
  std::vector<std::string> deletes;
  for (const auto& line : fx.CallLines("kubectl")) {
    if (line.rfind("delete", 0) == 0) deletes.push_back(line);
  }
  // Each matched secret is deleted by name with only its namespace added; other is never named.
  EXPECT_EQ(deletes, (std::vector<std::string>{"delete secret my-release-runner-token -n ns",
                                               "delete secret release-runner-answers -n ns"}));
}

TEST_F(CleanRemoteRunnerTest, MissingReleaseIsNotAskedForButTheSecretsAre) {
  // Helm's status fails for this unknown name, so no helm prompt appears. The name runner is still
  // a substring of both runner secrets, so both are asked for.
  answers["RemoteRunnerReleaseName"] = "runner";  // helm knows no such release
  console::ScopedCapture cap;
  EXPECT_EQ(*DoCleanRemoteRunner(answers, OpParams{}), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"secret/my-release-runner-token", "secret/release-runner-answers"}));
  EXPECT_EQ(fx.CallLines("helm"), std::vector<std::string>{"status runner --namespace ns"});
}

TEST_F(CleanRemoteRunnerTest, DryRunOnlyAsksHelmWhatItWouldUninstall) {
  OpParams params;
  params.DryRun = true;
  console::ScopedCapture cap;
  EXPECT_EQ(*DoCleanRemoteRunner(answers, params), 0);
  // There is no status call: the dry run goes straight to an uninstall with --dry-run.
  EXPECT_EQ(fx.CallLines("helm"),
            std::vector<std::string>{"uninstall release-runner --namespace ns --ignore-not-found --dry-run"});
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(fx.CallLines("kubectl").empty());
  EXPECT_TRUE(ReleaseKept());
  EXPECT_NE(cap.out().find("release \"release-runner\" uninstalled"), std::string::npos) << cap.out();
}

TEST_F(CleanRemoteRunnerTest, EmptyReleaseNameDeletesNoSecret) {
  // kRunnerCleanAnswers requires only Namespace, so an empty release name passes the check and
  // reaches the guard in deleteRemoteRunnerSecrets, which keeps all three secrets.
  answers["RemoteRunnerReleaseName"] = "";
  console::ScopedCapture cap;
  EXPECT_EQ(*DoCleanRemoteRunner(answers, OpParams{}), 0);
  EXPECT_EQ(Secrets(), (std::vector<std::string>{"release-runner-answers", "my-release-runner-token", "other"}));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(fx.CallLines("kubectl").empty());
  EXPECT_NE(cap.out().find("no release name"), std::string::npos) << cap.out();
}

TEST_F(CleanRemoteRunnerTest, RefusedAnswersReachNoTool) {
  OpParams dryRun;
  dryRun.DryRun = true;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Namespace", ""}, {"RemoteRunnerReleaseName", "--kubeconfig=/x"}}) {
    Answers a = answers;
    a[key] = value;
    // Both the normal path and the dry run must refuse, because the dry run would otherwise call
    // helm with the value.
    for (const OpParams& params : {OpParams{}, dryRun}) {
      auto r = DoCleanRemoteRunner(a, params);
      ASSERT_FALSE(r.ok()) << key;
      EXPECT_NE(r.error().message().find(key), std::string::npos) << r.error().message();
    }
  }
  // Across all four refused attempts, not one tool was called.
  EXPECT_TRUE(fx.Calls().empty());
  EXPECT_TRUE(asked.empty());
}

TEST_F(CleanRemoteRunnerTest, FailedSecretDeletionsAreCounted) {
  // Every kubectl delete fails while the helm uninstall succeeds.
  fx.On("kubectl", "delete *", zptest::FakeTools::Response("", "Error from server (Forbidden): no\n", 1));
  console::ScopedCapture cap;
  auto r = DoCleanRemoteRunner(answers, OpParams{});
  ASSERT_TRUE(r.ok());
  // The result is ok with a count of 2, one for each matched secret: failed deletions are counted,
  // not returned as an error.
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(Secrets(), (std::vector<std::string>{"release-runner-answers", "my-release-runner-token", "other"}));
}

// The server's clean with the runner's first: the server's answers are refused before either
// starts, and the runner's failed secrets count among the clean's errors.
TEST_F(CleanRemoteRunnerTest, AServerCleanTakesTheRunnersAlong) {
  // With RemoteRunnerClean set to true, CleanResources runs the runner's clean along with the
  // server's.
  answers["RemoteRunnerClean"] = "true";
  answers["ServerType"] = "cnx-release";
  answers["ShortServerName"] = "zpr";
  // Emptying either required server answer refuses the whole clean before the runner's part
  // starts, so the release survives.
  for (const char* key : {"Namespace", "ShortServerName"}) {
    Answers a = answers;
    a[key] = "";
    zp::Status st = CleanResources(a, OpParams{});
    ASSERT_FALSE(st.ok()) << key;
    EXPECT_NE(st.error().message().find(key), std::string::npos) << st.error().message();
  }
  EXPECT_TRUE(fx.Calls().empty());
  EXPECT_TRUE(ReleaseKept());

  // Only secret deletions fail here; the two runner secrets give the 2 errors in the message.
  fx.On("kubectl", "delete secret *", zptest::FakeTools::Response("", "Error from server (Forbidden): no\n", 1));
  console::ScopedCapture cap;
  zp::Status st = CleanResources(answers, OpParams{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Clean finished with 2 errors");
  EXPECT_FALSE(ReleaseKept());
  const std::string out = Plain(cap.out());
  // The runner's secrets are deleted before the server's clean prints its heading, so the runner
  // goes first.
  EXPECT_LT(out.find("Deleting all release runner secrets\n"), out.find("Cleaning the resources on the cluster!\n"));
}

TEST_F(CleanRemoteRunnerTest, FailuresEndTheRun) {
  // A failed uninstall is fatal, and its message carries the chart name, the full helm command and
  // helm's stderr.
  fx.On("helm", "uninstall *", zptest::FakeTools::Response("", "Error: cluster unreachable\n", 1));
  EXPECT_EXIT((void)DoCleanRemoteRunner(answers, OpParams{}), ::testing::ExitedWithCode(1),
              "Failed to uninstall helm chart .*release-runner.*: error while executing: command: .*helm uninstall "
              "release-runner --namespace ns --ignore-not-found\nError: cluster unreachable");
  // A prompt that returns an error also ends the run, rather than being taken as a decline.
  askDeleteResource = [](const std::string&, const std::string&) -> zp::Result<bool> { return zp::Error("no terminal"); };
  EXPECT_EXIT((void)DoCleanRemoteRunner(answers, OpParams{}), ::testing::ExitedWithCode(1),
              "Error while deleting helm chart release release-runner: no terminal");
}

// Before an install the runner's clean reports its failed deletions in one line and returns,
// so the install goes on; its refusals still end the run before any tool is asked.
TEST_F(CleanRemoteRunnerTest, BeforeAnInstallFailuresAreReportedAndRefusalsEndTheRun) {
  // Only one secret fails, so the report shows one error.
  fx.On("kubectl", "delete secret my-release-runner-token *",
        zptest::FakeTools::Response("", "Error from server (Forbidden): no\n", 1));
  {
    console::ScopedCapture cap;
    cleanRemoteRunnerBeforeInstall(answers, OpParams{});
    // The raw escape codes check that the warning is yellow and that it goes to stderr.
    EXPECT_NE(cap.err().find("\x1b[1;33mClean finished with 1 errors\n\x1b[0m"), std::string::npos) << cap.err();
  }
  EXPECT_FALSE(ReleaseKept());
  // The failing secret remains, while the other matched secret and the release are gone.
  EXPECT_EQ(Secrets(), (std::vector<std::string>{"my-release-runner-token", "other"}));
  {
    console::ScopedCapture cap;
    // The release is gone, so only the one remaining secret is tried; it fails again and gives a
    // single report.
    cleanRemoteRunnerBeforeInstall(answers, OpParams{});  // nothing left to fail but the one secret
    // The release named other is unknown, and its only matching secret is deleted without failure,
    // so this clean prints no report line at all.
    cleanRemoteRunnerBeforeInstall(Answers{{"Namespace", "ns"}, {"RemoteRunnerReleaseName", "other"}}, OpParams{});
    const std::string err = Plain(cap.err());
    EXPECT_NE(err.find("Clean finished with 1 errors\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Clean finished", err.find("Clean finished") + 1), std::string::npos) << err;
  }

  // Removing the call log leaves only the calls of the refused runs below for the final check.
  fs::remove(fx.logPath());
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Namespace", ""}, {"RemoteRunnerReleaseName", "--kubeconfig=/x"}}) {
    Answers a = answers;
    a[key] = value;
    // Before an install a refusal is fatal, and the message names the refused key.
    EXPECT_EXIT(cleanRemoteRunnerBeforeInstall(a, OpParams{}), ::testing::ExitedWithCode(1),
                "Error while cleaning the resources: .*" + key);
  }
  EXPECT_TRUE(fx.Calls().empty());
}

}  // namespace
}  // namespace op
