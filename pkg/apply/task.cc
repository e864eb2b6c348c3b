/*
 * Follows a task that an applied document started. waitForTasks announces the task, then calls
 * requestTaskId, which finds the document's server and asks it once for the status. For any
 * product other than the release one, that single call is the whole wait. For a release, the loop
 * here sleeps and polls until an end state, a failure state or a manual step. Progress is one dot
 * per poll, or state lines when verbose.
 */
#include "pkg/apply/task.h"

#include "blueprintlib/pkg/util/status.h"
#include "pkg/models/models.h"
#include "platform/format/format.h"

namespace apply {
namespace {

// Closes the line of dots; in verbose mode each state already ends its own line.
void newLineIfNotVerbose() {
  if (!util::IsVerbose) util::Info("\n");
}

}  // namespace

zp::Result<std::optional<zp::TaskState>> requestTaskId(const zp::Context& ctx, const zp::Document& doc,
                                                       const std::string& taskId, const std::string& product) {
  auto server = zp::GetDocumentHandlingServer(ctx, doc);
  if (!server) return server.error();
  util::Verbose("%sChecking task state... ", util::Indent(8));
  auto got = (*server)->GetTaskStatus(taskId);
  if (!got) return got.error();
  std::optional<zp::TaskState> state = std::move(*got);
  // Only release states are echoed here, as a dot or, when verbose, the state and its active
  // steps.
  if (product == models::ReleaseProduct && state) {
    if (util::IsVerbose) {
      util::Verbose("%s\n", models::VisibleControls(state->State));
      if (!state->CurrentSteps.empty()) {
        util::Verbose("%sCurrently active task steps:\n", util::Indent(8));
        for (const auto& step : state->CurrentSteps) {
          util::Verbose("%s%s %s\n", util::Indent(12), models::VisibleControls(step.Name),
                        models::VisibleControls(step.State));
        }
      }
    } else {
      util::Info(".");
    }
  }
  return state;
}

void waitForTasks(const zp::Context& ctx, const zp::Document& doc, const std::optional<zp::Changes>& changes,
                  bool detach) {
  // There is nothing to follow unless a task exists and was started; a task that was only created
  // is left alone.
  if (!changes || !changes->Task || !changes->Task->Started) return;
  const std::string taskId = models::VisibleControls(changes->Task->Id);
  if (detach) {
    util::Info("%sGo to the user interface to follow task %s\n", util::IndentFlexible(), taskId);
    return;
  }
  util::Info("%sWaiting for task %s to finish\n\n", util::IndentFlexible(), taskId);
  // Starts the indented line that the dots continue.
  if (!util::IsVerbose) util::Info("%s", util::Indent(4));

  const std::string product = changes->Server ? changes->Server->Product : std::string();
  // Any request failure ends the run with the server's message, so the code below only sees a
  // possibly empty state.
  auto request = [&] {
    auto state = requestTaskId(ctx, doc, changes->Task->Id, product);
    if (!state) util::Fatal("\n%sError waiting for task %s, %s\n", util::Indent(4), taskId, state.error().message());
    return std::move(*state);
  };
  std::optional<zp::TaskState> state = request();
  // Non-release products are finished after this one request.
  if (product != models::ReleaseProduct) return;

  // An empty state ends the loop without a message. States not listed below, such as PLANNED, fall
  // through to another poll.
  while (state) {
    const std::string& s = state->State;
    if (s == "DONE") {
      newLineIfNotVerbose();
      util::Info("%sTask %s has completed and been archived\n", util::IndentFlexible(), taskId);
      return;
    }
    if (s == "COMPLETED") {
      newLineIfNotVerbose();
      util::Info("%sTask %s has completed\n", util::IndentFlexible(), taskId);
      return;
    }
    if (s == "EXECUTED") {
      newLineIfNotVerbose();
      util::Info("%sTask %s has executed but NOT archived. Please go to user interface to complete it\n",
                 util::IndentFlexible(), taskId);
      return;
    }
    // failedTaskState ends the process, so these states never reach the sleep.
    if (s == "FAILED" || s == "FAILING" || s == "ABORTED" || s == "STOPPED" || s == "CANCELING" ||
        s == "CANCELLED") {
      zp::failedTaskState(taskId, models::VisibleControls(s));
    }
    if (s == "IN_PROGRESS") {
      // A single step with Automated false is enough to stop. An IN_PROGRESS state with only
      // automated steps keeps polling.
      for (const auto& step : state->CurrentSteps) {
        if (!step.Automated) {
          util::Fatal("\n%sUnable to complete the task (%s) automatically as it's current active step is manual.\n",
                      util::Indent(4), taskId);
        }
      }
    }
    zp::SleepBetweenPolls();
    // In verbose mode this newline separates one poll's output from the next.
    util::Verbose("\n");
    state = request();
  }
}

}  // namespace apply
