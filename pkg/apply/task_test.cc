/*
 * Tests task following: deployment end states, failure states, odd answers, request errors,
 * detached and unstarted tasks, the release polling loop with its failure and manual-step exits,
 * verbose output, and the deployment summary with its status colours. The fixture records every
 * sleep instead of waiting, so tests can count polls and check their length.
 */
#include "pkg/apply/task.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/apply/testing_support.h"
#include "pkg/auth/auth.h"
#include "platform/console/console.h"

namespace apply {
namespace {

using testing::ContextFor;
using testing::DocFor;
using testing::TaskChanges;
using zptest::FakeZpServer;
using zptest::ZpKind;
using zp::getDeployTaskSummary;
using zp::getStatusColor;

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { auth::ResetCache(); }
  void TearDown() override {
    auth::ResetCache();
    util::IsVerbose = false;
    util::IsQuiet = false;
  }
  std::vector<std::chrono::milliseconds> sleeps_;
  // Stores each requested duration, so sleeps_ shows how many polls waited and for how long.
  ScopedSleeper sleeper_{[this](std::chrono::milliseconds d) { sleeps_.push_back(d); }};
};

TEST_F(TaskTest, DeploymentEndStates) {
  struct Case {
    std::vector<std::string> states;
    std::string out;
  };
  // Each answer adds a dot, and each answer except the last adds a sleep: PENDING, QUEUED,
  // COMPLETED gives three dots and two sleeps.
  const Case cases[] = {
      {{"DONE"}, "    Waiting for task t1 to finish\n\n    .\n    Task t1 has completed and been archived\n"},
      {{"EXECUTING", "EXECUTED"},
       "    Waiting for task t1 to finish\n\n    ..\n    Task t1 has executed but NOT archived. Please go to user "
       "interface to complete it\n"},
      {{"PENDING", "QUEUED", "COMPLETED"}, "    Waiting for task t1 to finish\n\n    ...\n    Task t1 has completed\n"},
  };
  for (const auto& c : cases) {
    FakeZpServer deploy(ZpKind::Deploy);
    deploy.SetTaskStates("t1", c.states);
    sleeps_.clear();
    auto ctx = ContextFor(&deploy, nullptr);
    console::ScopedCapture capture;
    waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "t1"), false);
    EXPECT_EQ(capture.out(), c.out);
    EXPECT_EQ(sleeps_.size(), c.states.size() - 1);
    // Deployment polls wait two seconds each in these cases.
    for (auto d : sleeps_) EXPECT_EQ(d, std::chrono::seconds(2));
    EXPECT_EQ(deploy.RequestsTo("/plexano/tasks/v2/t1").size(), c.states.size());
  }
}

TEST_F(TaskTest, DeploymentFailureStatesEndTheRun) {
  // The fatal message names the state the task reached after EXECUTING.
  for (std::string state : {"FAILED", "CANCELLED", "STOPPED", "ABORTED"}) {
    FakeZpServer deploy(ZpKind::Deploy);
    deploy.SetTaskStates("t1", {"EXECUTING", state});
    auto ctx = ContextFor(&deploy, nullptr);
    EXPECT_EXIT(waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "t1"), false),
                ::testing::ExitedWithCode(1),
                "\n    Unable to complete the task t1 automatically as it's state became " + state + ".\n");
  }
}

TEST_F(TaskTest, MissingOrOddStateKeepsPolling) {
  FakeZpServer deploy(ZpKind::Deploy);
  // An empty object, a number and a list as state are not end states. All four answers are
  // requested, with three sleeps between them, before the string DONE ends the wait with four
  // dots.
  deploy.SetTaskAnswers("t1", {{.body = "{}"}, {.body = R"({"state": 7})"}, {.body = R"({"state": ["DONE"]})"},
                               {.body = R"({"state": "DONE"})"}});
  auto ctx = ContextFor(&deploy, nullptr);
  console::ScopedCapture capture;
  waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "t1"), false);
  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_NE(capture.out().find("....\n    Task t1 has completed and been archived\n"), std::string::npos);
}

TEST_F(TaskTest, FailedTaskRequestEndsTheRun) {
  FakeZpServer deploy(ZpKind::Deploy), release(ZpKind::Release);
  auto ctx = ContextFor(&deploy, &release);
  // A 404 on the status path ends the run with the server's error text, for both server kinds.
  EXPECT_EXIT(waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "nope"), false),
              ::testing::ExitedWithCode(1),
              "\n    Error waiting for task nope, 404 Not found. Please specify the correct url.\n");
  EXPECT_EXIT(waitForTasks(ctx, DocFor("zp-release/v1"), TaskChanges(release, "nope"), false),
              ::testing::ExitedWithCode(1),
              "\n    Error waiting for task nope, 404 Not found. Please specify the correct url.\n");
  // A document no configured server accepts.
  auto deployOnly = ContextFor(&deploy, nullptr);
  EXPECT_EXIT(waitForTasks(deployOnly, DocFor("zp-release/v1"), TaskChanges(release, "r1"), false),
              ::testing::ExitedWithCode(1), "Error waiting for task r1, unknown apiVersion: zp-release/v1\n");
}

TEST_F(TaskTest, DetachedOrNotStartedTasksAreNotPolled) {
  FakeZpServer deploy(ZpKind::Deploy);
  auto ctx = ContextFor(&deploy, nullptr);
  console::ScopedCapture capture;
  // Detached prints only the hand-off line. An unstarted task, changes without a task and no
  // changes at all print nothing. No case sends a request.
  waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "t1"), true);
  waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "t2", false), false);
  waitForTasks(ctx, DocFor("zp-deploy/v1"), zp::Changes{}, false);
  waitForTasks(ctx, DocFor("zp-deploy/v1"), std::nullopt, false);
  EXPECT_EQ(capture.out(), "    Go to the user interface to follow task t1\n");
  EXPECT_TRUE(deploy.Requests().empty());
}

TEST_F(TaskTest, ReleaseLoop) {
  struct Case {
    std::string id;
    std::vector<std::string> answers;
    std::string out;
  };
  const std::string waiting = "    Waiting for task Folder/Release1 to finish\n\n    ";
  // One DONE answer gives one dot. PLANNED and an IN_PROGRESS with an automated step are not end
  // states, so COMPLETED ends the wait on the third poll after two sleeps. A non-list
  // currentSimpleTasks has no manual step, so polling goes on.
  const Case cases[] = {
      {"Folder/Release1", {R"({"status":"DONE"})"}, waiting + ".\n    Task Folder/Release1 has completed and been archived\n"},
      {"Folder/Release1",
       {R"({"status":"PLANNED"})",
        R"({"status":"IN_PROGRESS","currentSimpleTasks":[{"title":"a","status":"IN_PROGRESS","automated":true}]})",
        R"({"status":"COMPLETED"})"},
       waiting + "...\n    Task Folder/Release1 has completed\n"},
      {"Folder/Release1",
       {R"({"status":"IN_PROGRESS","currentSimpleTasks":"odd"})", R"({"status":"EXECUTED"})"},
       waiting + "..\n    Task Folder/Release1 has executed but NOT archived. Please go to user interface to complete it\n"},
  };
  for (const auto& c : cases) {
    FakeZpServer release(ZpKind::Release);
    std::vector<zptest::FakeResponse> answers;
    for (const auto& a : c.answers) answers.push_back({.body = a});
    release.SetTaskAnswers(c.id, answers);
    sleeps_.clear();
    auto ctx = ContextFor(nullptr, &release);
    console::ScopedCapture capture;
    waitForTasks(ctx, DocFor("zp-release/v1"), TaskChanges(release, c.id), false);
    EXPECT_EQ(capture.out(), c.out);
    EXPECT_EQ(sleeps_.size(), c.answers.size() - 1);
    // The id is sent as it is: a release in a folder is a path of several segments.
    EXPECT_EQ(release.RequestsTo("/releases/" + c.id).size(), c.answers.size());
  }
}

TEST_F(TaskTest, ReleaseFailuresAndManualSteps) {
  // Each failure state ends the run on the first answer, before any sleep.
  for (std::string state : {"FAILED", "FAILING", "ABORTED", "STOPPED", "CANCELING", "CANCELLED"}) {
    FakeZpServer release(ZpKind::Release);
    release.SetTaskStates("r1", {state});
    auto ctx = ContextFor(nullptr, &release);
    EXPECT_EXIT(waitForTasks(ctx, DocFor("zp-release/v1"), TaskChanges(release, "r1"), false),
                ::testing::ExitedWithCode(1),
                "\n    Unable to complete the task r1 automatically as it's state became " + state + ".\n");
  }
  FakeZpServer release(ZpKind::Release);
  // One manual step among automated ones is enough for the manual-step message. The brackets are
  // escaped because the expectation is a regex.
  release.SetTaskAnswers("r1", {{.body = R"({"status":"IN_PROGRESS","currentSimpleTasks":[
      {"title":"auto","status":"IN_PROGRESS","automated":true},
      {"title":"manual","status":"IN_PROGRESS","automated":false}]})"}});
  auto ctx = ContextFor(nullptr, &release);
  EXPECT_EXIT(waitForTasks(ctx, DocFor("zp-release/v1"), TaskChanges(release, "r1"), false),
              ::testing::ExitedWithCode(1),
              "\n    Unable to complete the task \\(r1\\) automatically as it's current active step is manual.\n");
}

TEST_F(TaskTest, ReleaseVerboseShowsStatesAndSteps) {
  FakeZpServer release(ZpKind::Release);
  // The second step has a number as title and no status, so its line is the twelve-space indent,
  // an empty name, a space and an empty state.
  release.SetTaskAnswers("r1", {{.body = R"({"status":"IN_PROGRESS","currentSimpleTasks":[
      {"title":"Build","status":"IN_PROGRESS","automated":true}, {"title":5,"automated":true}]})"},
                                {.body = R"({"status":"DONE"})"}});
  auto ctx = ContextFor(nullptr, &release);
  util::IsVerbose = true;
  console::ScopedCapture capture;
  waitForTasks(ctx, DocFor("zp-release/v1"), TaskChanges(release, "r1"), false);
  // Verbose uses an eight-space indent and prints each state after the checking text. The blank
  // line between polls comes from the verbose newline after the sleep.
  EXPECT_EQ(capture.out(),
            "        Waiting for task r1 to finish\n\n"
            "        Checking task state... IN_PROGRESS\n"
            "        Currently active task steps:\n"
            "            Build IN_PROGRESS\n"
            "             \n"
            "\n"
            "        Checking task state... DONE\n"
            "        Task r1 has completed and been archived\n");
}

TEST_F(TaskTest, DeploymentSummary) {
  FakeZpServer deploy(ZpKind::Deploy);
  // Steps per block: b1 has a failed step with a log, p1 is the block inside a phase, and b2
  // answers with steps that are not a list.
  deploy.SetBlockSteps("t1", "b1", R"({"steps":[{"description":"Step one","state":"DONE"},
      {"description":"Step two","state":"FAILED","log":"first line\n[ERROR] broken"}]})");
  deploy.SetBlockSteps("t1", "p1", R"({"steps":[{"description":"Phase step","state":"EXECUTING"}]})");
  deploy.SetBlockSteps("t1", "b2", R"({"steps": "not a list"})");
  // The blocks mix a nested block, a phase wrapper, a plain block, a string, a phase whose block
  // is a string, and a block with a number description and null state. In the expected text the
  // two string entries print nothing and the last block prints empty fields in white.
  const std::string answer = R"({"state":"EXECUTING","block":{"blocks":[
      {"description":"Deploy","state":"FAILED","id":"b1","blocks":[{"description":"Inner","state":"PENDING","id":"b3"}]},
      {"phase":"true","block":{"description":"Phase 1","state":"EXECUTING","id":"p1"}},
      {"description":"Last","state":"DONE","id":"b2"},
      "not a block", {"phase":"true","block":"not a block"}, {"description":9,"state":null}]}})";
  deploy.SetTaskAnswers("t1", {{.body = answer}});
  auto transport = testing::Transport(deploy);
  auto parsed = transport->TaskInfo("plexano/tasks/v2/t1");
  ASSERT_TRUE(parsed);
  const std::string dash(40, '-');
  // Expected colours: red for FAILED, green for DONE, cyan for EXECUTING and white for anything
  // else.
  const std::string red = "\x1b[1;31m", green = "\x1b[1;32m", cyan = "\x1b[1;36m", white = "\x1b[1;37m",
                    reset = "\x1b[0m";
  // Log lines are indented under Error output, and the [ERROR] marker is coloured red.
  EXPECT_EQ(getDeployTaskSummary(*parsed, "t1", *transport),
            "\n        \x1b[1mDeployment summary:\x1b[0m \n"
            "        Deploy: " + red + "FAILED" + reset + "\n"
            "            Step one: " + green + "DONE" + reset + "\n"
            "            Step two: " + red + "FAILED" + reset + "\n"
            "                Error output:\n"
            "                first line\n"
            "                " + red + "[ERROR]" + reset + " broken\n"
            "        " + dash + "\n"
            "            Inner: " + white + "PENDING" + reset + "\n"
            "        " + dash + "\n"
            "        Phase 1: " + cyan + "EXECUTING" + reset + "\n"
            "        " + dash + "\n"
            "            Phase step: " + cyan + "EXECUTING" + reset + "\n"
            "        Last: " + green + "DONE" + reset + "\n"
            "        " + dash + "\n"
            "        : " + white + reset + "\n");
  // The block b3 has no steps answer: its request failed and left nothing.
  EXPECT_EQ(deploy.RequestsTo("/plexano/tasks/v2/t1/block/b3").size(), 1u);

  // A blocks value that is not a list, or no block at all, gives an empty summary.
  yaml::Map noBlocks;
  noBlocks.Set("block", yaml::Map{{"blocks", "odd"}});
  EXPECT_EQ(getDeployTaskSummary(noBlocks, "t1", *transport), "");
  EXPECT_EQ(getDeployTaskSummary(yaml::Map{}, "t1", *transport), "");
}

TEST_F(TaskTest, VerboseDeploymentWritesTheSummaryThenTheEndMessage) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetBlockSteps("t1", "b1", R"({"steps":[{"description":"Step","state":"DONE"}]})");
  deploy.SetTaskAnswers("t1", {{.body = R"({"state":"DONE","block":{"blocks":[{"description":"B","state":"DONE","id":"b1"}]}})"}});
  auto ctx = ContextFor(&deploy, nullptr);
  util::IsVerbose = true;
  console::ScopedCapture capture;  // not a terminal: the live area writes each update as text
  waitForTasks(ctx, DocFor("zp-deploy/v1"), TaskChanges(deploy, "t1"), false);
  const std::string out = capture.out();
  // The summary, then its step, then the end message must appear in that order.
  const auto summary = out.find("Deployment summary:");
  const auto step = out.find("            Step: ");
  const auto end = out.find("\n        Task t1 has completed and been archived\n");
  ASSERT_NE(summary, std::string::npos) << out;
  ASSERT_NE(step, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LT(summary, step);
  EXPECT_LT(step, end);
  // The output opens with the waiting line and the verbose checking text. requestTaskId echoes no
  // deployment state after that text.
  EXPECT_EQ(out.rfind("        Waiting for task t1 to finish\n\n        Checking task state... \n", 0), 0u) << out;
}

TEST_F(TaskTest, StatusColors) {
  EXPECT_EQ(getStatusColor("DONE"), "\x1b[1;32mDONE\x1b[0m");
  EXPECT_EQ(getStatusColor("EXECUTED"), "\x1b[1;32mEXECUTED\x1b[0m");
  EXPECT_EQ(getStatusColor("FAILING"), "\x1b[1;31mFAILING\x1b[0m");
  EXPECT_EQ(getStatusColor("EXECUTING"), "\x1b[1;36mEXECUTING\x1b[0m");
  // Matching is case-sensitive, so lowercase done falls back to white.
  EXPECT_EQ(getStatusColor("done"), "\x1b[1;37mdone\x1b[0m");
}

}  // namespace
}  // namespace apply
