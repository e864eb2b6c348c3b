/*
 * Tests the Helm release removal of an upgrade. A recording runner stands in for the processes,
 * and the delete confirmation seam is swapped for a scripted answer. The tests check which
 * questions are asked, which helm commands are recorded and what is printed. Failures must end the
 * process with code 1 and the expected message.
 */
#include "pkg/op/op_upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_steps.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/recording_runner.h"

namespace op {
namespace {

using ::testing::HasSubstr;

// The helm calls among the recorded ones (the spinner also probes the terminal width).
std::vector<std::string> HelmCalls(const zptest::RecordingRunner& runner) {
  std::vector<std::string> out;
  for (const auto& line : runner.Lines())
    if (line.starts_with("helm")) out.push_back(line);
  return out;
}

// Replaces the delete confirmation for a test and counts the questions.
class DeleteConfirmation {
 public:
  // The seam saved here is put back by the destructor. The replacement captures this, so the
  // object must stay in scope for every call it answers.
  explicit DeleteConfirmation(zp::Result<bool> answer) : saved_(askDeleteResource) {
    askDeleteResource = [this, answer](const std::string& kind, const std::string& name) -> zp::Result<bool> {
      asked.push_back(kind + "/" + name);
      return answer;
    };
  }
  ~DeleteConfirmation() { askDeleteResource = saved_; }
  std::vector<std::string> asked;

 private:
  std::function<zp::Result<bool>(const std::string&, const std::string&)> saved_;
};

const Answers kHelm = {{"UpgradeType", "helmToOperator"}, {"ReleaseName", "zpd"}};

// In each of these cases the step must return before asking anything or running helm.
TEST(DeletePreviousHelmInstall, OnlyForAHelmUpgradeThatIsNotADryRun) {
  struct Case {
    const char* name;
    Answers answers;
    bool dryRun;
  } cases[] = {
      {"operator upgrade", {{"UpgradeType", "operatorToOperator"}, {"ReleaseName", "zpd"}}, false},
      {"no upgrade type", {{"ReleaseName", "zpd"}}, false},
      {"helm upgrade, dry run", kHelm, true},
  };
  for (const auto& c : cases) {
    zptest::RecordingRunner runner;
    proc::ScopedRunner scoped(&runner);
    DeleteConfirmation confirm(true);
    OpParams params;
    params.DryRun = c.dryRun;
    deletePreviousHelmInstall(c.answers, "cendrix", params);
    EXPECT_TRUE(confirm.asked.empty()) << c.name;
    EXPECT_TRUE(HelmCalls(runner).empty()) << c.name;
  }
}

// The question is asked exactly once either way. Only "yes" runs "helm uninstall" in the given
// namespace and prints the success line.
TEST(DeletePreviousHelmInstall, TheAnswerDecides) {
  struct Case {
    bool yes;
    std::vector<std::string> helm;
    std::string out;
  } cases[] = {
      {false, {}, ""},
      {true, {"helm uninstall zpd -n ns-1"}, "Uninstalled " + util::InfoColor("zpd") + " successfully.\n"},
  };
  for (const auto& c : cases) {
    zptest::RecordingRunner runner;
    proc::ScopedRunner scoped(&runner);
    DeleteConfirmation confirm(c.yes);
    console::ScopedCapture cap;
    deletePreviousHelmInstall(kHelm, "ns-1", OpParams());
    EXPECT_EQ(confirm.asked, std::vector<std::string>{"release/zpd"});
    EXPECT_EQ(HelmCalls(runner), c.helm) << c.yes;
    EXPECT_EQ(cap.out(), c.out) << c.yes;
  }
}

TEST(DeletePreviousHelmInstall, Failures) {
  // A failed confirmation ends the process with code 1 before helm is reached.
  EXPECT_EXIT(
      {
        DeleteConfirmation confirm(zp::Error("no terminal"));
        deletePreviousHelmInstall(kHelm, "cendrix", OpParams());
      },
      ::testing::ExitedWithCode(1), "Error while uninstalling: no terminal");
  EXPECT_EXIT(
      {
        zptest::RecordingRunner runner;
        runner.On("helm", {"Error: release: not found", 1});
        proc::ScopedRunner scoped(&runner);
        UninstallHelm("zpd", "cendrix");
      },
      ::testing::ExitedWithCode(1),
      "Error while uninstalling helm: error while executing: command: helm uninstall zpd -n cendrix\n"
      "Error: release: not found");
  // The refusal must exit with 1. If helm were called, the child would exit with 3 instead, and
  // the test would fail.
  EXPECT_EXIT(
      {
        zptest::RecordingRunner runner;
        proc::ScopedRunner scoped(&runner);
        UninstallHelm("--all", "cendrix");
        if (!HelmCalls(runner).empty()) _exit(3);
      },
      ::testing::ExitedWithCode(1), "Error while uninstalling helm: refusing ReleaseName \"--all\": it begins with");
}

}  // namespace
}  // namespace op
