/*
 * Checks that each installer question reaches the prompter with its exact message, its help text
 * and a default of yes. It also checks that empty, "n" and failing replies come back as yes, no
 * and the error. A second test checks that skipPrompts answers yes without the prompter recording
 * anything.
 */
#include "pkg/op/op_prompts.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkg/op/op_state.h"
#include "pkg/op/op_steps.h"
#include "tests/support/scripted_prompter.h"

namespace op {
namespace {

// The call that asks the question, with the exact message and help text it must hand to the
// prompter.
struct Case {
  std::function<zp::Result<bool>()> ask;
  std::string message;
  std::string help;
};

std::vector<Case> cases() {
  return {
      {[] { return askForCorrectKubectlContext("kind-dev"); },
       "Following kubectl context will be used during execution: `kind-dev`?", ""},
      {[] { return askOverrideAnswerFile(); },
       "Parameters in the existing answer file will be overridden by the answer file saved in  Kubernetes, Do you "
       "want to continue?",
       ""},
      {[] { return AskDeleteResource("pvc", "data-0"); }, "Do you want to delete the resource pvc/data-0:",
       "If yes the resource will be not any more available, it will not exist on the cluster."},
      {[] { return AskReplaceResource("crd", "x.io", "/w/x.yaml"); },
       "Do you want to replace the resource crd/x.io with specification from file\n/w/x.yaml:",
       "If yes the file will be applyed and the resource will be replaced with the new specification from file."},
      {[] { return AskApplyPreviousRun("20240102-030405"); },
       "Do you want to apply resources from previous run '20240102-030405':",
       "If yes the files from the previous run will be applyed on the cluster."},
      {[] { return AskStartCleaning(); },
       "We are now starting to clean the cluster from the resources with the old version of the product.\nFor each "
       "resource you will be asked to confirm to delete the resource.\nIf you skip deleting of some resources the "
       "upgrade process will try to apply the resource (if the resource has some non-updatable parts the update of "
       "the resource will fail).\nContinue?\n",
       "If yes the process of cleanup will continue"},
  };
}

TEST(OpPrompts, QuestionsDefaultYesAndReplies) {
  for (const auto& c : cases()) {
    // A fresh prompter for each case, so its record starts empty and its script starts again from
    // the first reply.
    zptest::ScriptedPrompter p;
    prompt::ScopedPrompter scoped(&p);
    // The replies are used in order, one per ask: empty (takes the default), "n", then a failure
    // whose message must come back unchanged.
    p.Then("").Then("n").ThenFail(zp::Error("interrupt", "interrupt"));
    auto first = c.ask();
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first) << c.message;  // empty reply takes the default: yes
    auto second = c.ask();
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second);
    auto third = c.ask();
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().message(), "interrupt");
    // All three asks were recorded, but only the first is compared, since the message and help do
    // not depend on the reply.
    ASSERT_EQ(p.asked.size(), 3u);
    EXPECT_EQ(p.asked[0].kind, "confirm");
    EXPECT_EQ(p.asked[0].message, c.message);
    EXPECT_EQ(p.asked[0].help, c.help);
    // The default shows up as the text "true", matching the helper's Default of true.
    EXPECT_EQ(p.asked[0].defaultText, "true");
  }
}

TEST(OpPrompts, SkipPromptsAnswersYesWithoutAsking) {
  zptest::ScriptedPrompter p;
  prompt::ScopedPrompter scoped(&p);
  // skipPrompts is process-wide state, so it is set back to false before the last check to leave
  // later tests asking again.
  skipPrompts = true;
  for (const auto& c : cases()) {
    auto r = c.ask();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
  }
  // The seams reach the same questions.
  EXPECT_TRUE(*askDeleteResource("a", "b"));
  EXPECT_TRUE(*askStartCleaning());
  skipPrompts = false;
  // None of the eight calls above reached the prompter.
  EXPECT_TRUE(p.asked.empty());
}

}  // namespace
}  // namespace op
