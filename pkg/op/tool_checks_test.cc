/*
 * Tests the tool checks against a RecordingRunner installed through proc::ScopedRunner, so no real
 * tool runs, except in the FakeTools test. The fixture points toolCheckInput at a stream of three
 * line breaks, keeps ZP_SKIP_TOOL_CHECK unset and answers prompts with a ScriptedPrompter. Printed
 * text is read back through console::ScopedCapture. Paths that end the run are checked with
 * EXPECT_EXIT for exit code 1 and the message.
 */
#include "pkg/op/tool_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_state.h"
#include "platform/console/console.h"
#include "tests/support/fake_tools.h"
#include "tests/support/recording_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_prompter.h"

namespace op {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = zptest::RecordingRunner::Answer;

class ToolChecksTest : public ::testing::Test {
 protected:
  // TearDown restores std::cin and clears skipPrompts, so a test that sets either leaves no trace
  // for the next one.
  void SetUp() override { toolCheckInput = &input; }
  void TearDown() override {
    toolCheckInput = &std::cin;
    skipPrompts = false;
  }
  // With the variable absent the checks really call the runner, which the call lists below rely
  // on.
  zptest::ScopedEnv skipEnv{"ZP_SKIP_TOOL_CHECK", std::nullopt};
  // Unscripted commands succeed with empty output, as the first three checks in
  // SimpleToolsAndTheirFailures show.
  zptest::RecordingRunner runner;
  proc::ScopedRunner scoped{&runner};
  zptest::ScriptedPrompter prompter;
  prompt::ScopedPrompter scopedPrompter{&prompter};
  // Three line breaks let up to three hint waits get their Enter before the stream reaches its
  // end.
  std::istringstream input{"\n\n\n"};
};

// Each row gives the yq output, whether the check passes, and a text the captured output must
// contain.
TEST_F(ToolChecksTest, YqVersions) {
  struct Row {
    std::string output;
    bool pass;
    std::string printed;
  };
  const Row rows[] = {
      {"yq version v4.18.0\n", true, ""},
      {"yq version 4.18.1\n", true, ""},
      {"yq version v4.30.8\n", true, ""},
      {"yq version 5.0.0\n", true, ""},
      {"yq version v4.17.9\n", false, "Current yq version installed \x1b[1;36m4.17.9\x1b[0m. Install version above "
                                      "\x1b[1;36m4.18.1\x1b[0m\n"},
      {"yq 3.4.1\n", false, "4.18.1"},
      {"built 2021\nyq 4.2.0 (patched 4.99.0)\n", false, "4.2.0"},  // the first X.Y.Z decides
      {"yq version unknown\n", false, "Current yq version installed is \x1b[1;36m\x1b[0m. Install version above"},
      {"yq 99999999999.1.0\n", false, ""},
  };
  // Each row gets its own runner and capture, so a passing row must print nothing at all.
  for (const auto& r : rows) {
    zptest::RecordingRunner yq;
    yq.On("yq --version", {r.output, 0});
    proc::ScopedRunner s(&yq);
    console::ScopedCapture cap;
    EXPECT_EQ(Yq(), r.pass) << r.output;
    // An empty expected text always matches, so for those rows only the result is checked.
    EXPECT_THAT(cap.out(), HasSubstr(r.printed)) << r.output;
    if (r.pass) {
      EXPECT_EQ(cap.out(), "");
    }
  }
  {
    // The overflow row again, this time checking the error stream where util::Error writes the
    // parse failure.
    zptest::RecordingRunner yq;
    yq.On("yq --version", {"yq 99999999999.1.0\n", 0});
    proc::ScopedRunner s(&yq);
    console::ScopedCapture cap;
    EXPECT_FALSE(Yq());
    EXPECT_THAT(cap.err(), HasSubstr("Error Occurred while parsing the yq version.\n Error output : "));
  }
  // A missing yq just makes Yq false. Yq itself never waits for Enter.
  zptest::RecordingRunner none;
  none.Missing("yq");
  proc::ScopedRunner s(&none);
  EXPECT_FALSE(Yq());
}

// Runs real processes from a temporary folder of fake tools. ZP_FAKE_YQ_VERSION sets the version
// the fake yq prints.
TEST(ToolChecksWithFakes, YqVersionFromTheTool) {
  zptest::TempDir tmp;
  zptest::FakeTools fakes(tmp.path() / "fakes");
  zptest::ScopedEnv noSkip("ZP_SKIP_TOOL_CHECK", std::nullopt);
  console::ScopedCapture cap;
  fakes.SetEnv("ZP_FAKE_YQ_VERSION", "4.18.0");
  EXPECT_TRUE(Yq());
  fakes.SetEnv("ZP_FAKE_YQ_VERSION", "4.17.9");
  EXPECT_FALSE(Yq());
  EXPECT_THAT(cap.out(), HasSubstr("4.17.9"));
  EXPECT_THAT(cap.out(), HasSubstr("4.18.1"));
  EXPECT_TRUE(Helm());
  // The last recorded call line is helm's argument, showing Helm ran the "version" command.
  EXPECT_EQ(fakes.CallLines().back(), "version");
}

TEST_F(ToolChecksTest, SimpleToolsAndTheirFailures) {
  EXPECT_TRUE(Oc());
  EXPECT_TRUE(Helm());
  EXPECT_TRUE(Keytool());
  // The calls come back in the order the checks ran, with their exact arguments.
  EXPECT_THAT(runner.Lines(), ElementsAre("oc version", "helm version", "keytool -h"));

  zptest::RecordingRunner failing;
  // oc exits 1 with output, helm is reported as not found, and keytool exits 2 with no output.
  failing.On("oc", {"boom", 1}).Missing("helm").On("keytool", {"", 2});
  proc::ScopedRunner s(&failing);
  // IsVerbose is global, so it is switched on only around the three failing checks.
  util::IsVerbose = true;
  console::ScopedCapture cap;
  EXPECT_FALSE(Oc());
  EXPECT_FALSE(Helm());
  EXPECT_FALSE(Keytool());
  util::IsVerbose = false;
  EXPECT_THAT(cap.out(), HasSubstr("Error during execution of the 'oc version' command: error while executing: "));
  EXPECT_THAT(cap.out(), HasSubstr("Error during execution of the 'helm version' command: "));
  EXPECT_THAT(cap.out(), HasSubstr("Error during execution of the 'keytool -h' command: "));
}

TEST_F(ToolChecksTest, SkipToolCheckSkipsAllButKubectl) {
  zptest::ScopedEnv skip("ZP_SKIP_TOOL_CHECK", "true");
  EXPECT_TRUE(Oc());
  EXPECT_TRUE(Helm());
  EXPECT_TRUE(Keytool());
  EXPECT_TRUE(Yq());
  EXPECT_TRUE(runner.calls.empty());
  // kubectl is still checked, and a missing one still loops on the hint.
  zptest::RecordingRunner kube;
  // The first client call fails and the second succeeds, so the hint is shown once and one line
  // break is consumed.
  kube.On("kubectl version --client", std::vector<Answer>{{"", 1}, {"", 0}});
  proc::ScopedRunner s(&kube);
  console::ScopedCapture cap;
  checkPrerequisitesToolsBeforeBlueprints(true);
  // The context call is absent because skipContextCheck is true, but the server call still
  // follows.
  EXPECT_THAT(kube.Lines(), ElementsAre("kubectl version --client", "kubectl version --client", "kubectl version"));
  EXPECT_THAT(cap.out(), HasSubstr("Please install latest version of \x1b[1;36mkubectl\x1b[0m to continue!\n"
                                   "After installing \x1b[1;36mkubectl\x1b[0m press enter key to continue..."));
  // Only the exact text "true" counts.
  zptest::ScopedEnv other("ZP_SKIP_TOOL_CHECK", "TRUE");
  EXPECT_TRUE(Oc());
  EXPECT_EQ(kube.Lines().back(), "oc version");
}

TEST_F(ToolChecksTest, KubectlContext) {
  // Leading and trailing blanks in the context output are trimmed before the question is built.
  runner.On("kubectl config current-context", {"  kind-dev \n", 0});
  prompter.Then("y");
  EXPECT_TRUE(Kubectl(false));
  EXPECT_THAT(runner.Lines(),
              ElementsAre("kubectl version --client", "kubectl config current-context", "kubectl version"));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].message, "Following kubectl context will be used during execution: `kind-dev`?");

  runner.calls.clear();
  EXPECT_TRUE(Kubectl(true));  // --skip-context-check: no context, no question; the server is still asked
  EXPECT_THAT(runner.Lines(), ElementsAre("kubectl version --client", "kubectl version"));

  // The prompt count stays at one, showing the third Kubectl call asked nothing.
  skipPrompts = true;  // --skip-prompts answers the question yes without asking
  EXPECT_TRUE(Kubectl(false));
  EXPECT_EQ(prompter.asked.size(), 1u);
}

// Each EXPECT_EXIT block runs in its own child process, so scripting done inside one block does
// not carry into the next.
TEST_F(ToolChecksTest, KubectlFailuresEndTheRun) {
  EXPECT_EXIT(
      {
        runner.On("kubectl config current-context", {"error: current-context is not set\n", 1});
        (void)Kubectl(false);
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Cannot get current context for kubectl command. Please check if you are using correct kubectl "
                "configuration. Kubectl error details: error while executing: "));
  EXPECT_EXIT(
      {
        prompter.Then("n");
        (void)Kubectl(false);
      },
      ::testing::ExitedWithCode(1), HasSubstr("Stopping process because there is no current context confirmation\n"));
  EXPECT_EXIT(
      {
        prompter.ThenFail(zp::Error("no-terminal", "no terminal"));
        (void)Kubectl(false);
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Error during question for the current context confirmation : no terminal\n"));
  // The "kubectl version" key covers both kubectl calls. The client call takes the first answer
  // and the server call the refused one.
  EXPECT_EXIT(
      {
        runner.On("kubectl version", std::vector<Answer>{{"Client Version: v1.32\n", 0}, {"refused\n", 1}});
        (void)Kubectl(true);
      },
      ::testing::ExitedWithCode(1), HasSubstr("Error trying to check kubectl server connection: error while executing"));
}

// In the first table, each row's answers must give exactly the listed calls in order. The empty
// answers give none.
TEST_F(ToolChecksTest, CheckPointsByAnswers) {
  struct Row {
    Answers answers;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {{{"ServerType", "cnx-deploy"}, {"K8sSetup", "Openshift"}}, {"oc version", "yq --version"}},
      {{{"ServerType", "cnx-deploy"}, {"K8sSetup", "AwsEKS"}, {"UpgradeType", "helmToOperator"}},
       {"helm version", "yq --version"}},
      {{{"ServerType", "cnx-release-runner"}, {"K8sSetup", "OpenshiftAWS"}}, {"oc version", "helm version"}},
      {{}, {}},
  };
  for (const auto& r : rows) {
    zptest::RecordingRunner all;
    // yq reports 4.40.5, so yq passes and each check runs only once.
    all.On("yq --version", {"yq version v4.40.5\n", 0});
    proc::ScopedRunner s(&all);
    checkPrerequisitesToolsAfterInfraBlueprints(r.answers);
    EXPECT_EQ(all.Lines(), r.calls);
  }

  OpParams install;
  install.ProcessType = "install";
  OpParams upgrade;
  upgrade.ProcessType = "upgrade";
  struct OpRow {
    OpParams params;
    Answers answers;
    std::vector<std::string> calls;
  };
  const OpRow opRows[] = {
      {install, {{"ServerType", "cnx-deploy"}, {"RepositoryKeystoreSource", "generate"}}, {"keytool -h"}},
      {upgrade, {{"ServerType", "cnx-deploy"}, {"RepositoryKeystoreSource", "generate"}}, {}},
      {install, {{"ServerType", "cnx-release-runner"}, {"RepositoryKeystoreSource", "generate"}}, {}},
      {install, {{"ServerType", "cnx-release"}, {"RemoteRunnerInstall", "true"}}, {"helm version"}},
      {install, {{"RepositoryKeystoreSource", "generate"}, {"RemoteRunnerInstall", "True"}}, {}},
  };
  for (const auto& r : opRows) {
    zptest::RecordingRunner all;
    proc::ScopedRunner s(&all);
    checkPrerequisitesToolsAfterOpBlueprints(r.params, r.answers);
    EXPECT_EQ(all.Lines(), r.calls);
  }
}

// An empty stream reaches its end on the first read, so the missing helm ends the run instead of
// looping.
TEST_F(ToolChecksTest, MissingToolWithClosedInputEndsTheRun) {
  EXPECT_EXIT(
      {
        std::istringstream closed("");
        toolCheckInput = &closed;
        runner.Missing("helm");
        checkPrerequisitesToolsAfterInfraBlueprints({{"ServerType", "cnx-release-runner"}});
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Standard input is closed, so the run cannot wait for Helm to be installed. Install Helm and run the "
                "command again.\n"));
}

}  // namespace
}  // namespace op
