#include "pkg/op/op_upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_steps.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace op {
namespace {

using ::testing::HasSubstr;

// Records every command and answers each with the given outcome.
class RecordingRunner : public proc::Runner {
 public:
  std::vector<std::vector<std::string>> calls;
  int exitCode = 0;
  std::string output;
  zp::Result<std::string> LookPath(const std::string& name) override { return "/usr/bin/" + name; }
  proc::Outcome Run(const proc::Command& cmd) override {
    proc::Outcome o;
    o.started = true;
    if (cmd.Name == "stty") return o;  // the spinner's width probe
    std::vector<std::string> line{cmd.Name};
    line.insert(line.end(), cmd.Args.begin(), cmd.Args.end());
    calls.push_back(line);
    o.exitCode = exitCode;
    o.output = output;
    return o;
  }
};

// Replaces the delete confirmation for a test and counts the questions.
class DeleteConfirmation {
 public:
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
    RecordingRunner runner;
    proc::ScopedRunner scoped(&runner);
    DeleteConfirmation confirm(true);
    OpParams params;
    params.DryRun = c.dryRun;
    deletePreviousHelmInstall(c.answers, "cendrix", params);
    EXPECT_TRUE(confirm.asked.empty()) << c.name;
    EXPECT_TRUE(runner.calls.empty()) << c.name;
  }
}

TEST(DeletePreviousHelmInstall, AnsweredNoKeepsTheRelease) {
  RecordingRunner runner;
  proc::ScopedRunner scoped(&runner);
  DeleteConfirmation confirm(false);
  console::ScopedCapture cap;
  deletePreviousHelmInstall(kHelm, "cendrix", OpParams());
  EXPECT_EQ(confirm.asked, std::vector<std::string>{"release/zpd"});
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(cap.out(), "");
}

TEST(DeletePreviousHelmInstall, AnsweredYesUninstalls) {
  RecordingRunner runner;
  proc::ScopedRunner scoped(&runner);
  DeleteConfirmation confirm(true);
  console::ScopedCapture cap;
  deletePreviousHelmInstall(kHelm, "ns-1", OpParams());
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"helm", "uninstall", "zpd", "-n", "ns-1"}));
  EXPECT_EQ(cap.out(), "Uninstalled " + util::InfoColor("zpd") + " successfully.\n");
}

TEST(DeletePreviousHelmInstall, Failures) {
  EXPECT_EXIT(
      {
        DeleteConfirmation confirm(zp::Error("no terminal"));
        deletePreviousHelmInstall(kHelm, "cendrix", OpParams());
      },
      ::testing::ExitedWithCode(1), "Error while uninstalling: no terminal");
  EXPECT_EXIT(
      {
        RecordingRunner runner;
        runner.exitCode = 1;
        runner.output = "Error: release: not found";
        proc::ScopedRunner scoped(&runner);
        UninstallHelm("zpd", "cendrix");
      },
      ::testing::ExitedWithCode(1),
      "Error while uninstalling helm: error while executing: command: /usr/bin/helm uninstall zpd -n cendrix\n"
      "Error: release: not found");
  EXPECT_EXIT(
      {
        RecordingRunner runner;
        proc::ScopedRunner scoped(&runner);
        UninstallHelm("--all", "cendrix");
        if (!runner.calls.empty()) _exit(3);
      },
      ::testing::ExitedWithCode(1), "Error while uninstalling helm: release name \"--all\" must not begin with");
}

}  // namespace
}  // namespace op
