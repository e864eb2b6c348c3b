/*
 * Polls a deployment task on the server until it reaches an end state and, in verbose mode,
 * redraws a summary of its blocks and steps in a live terminal area on each poll. deployTaskStatus
 * drives the loop: each round fetches the task and hands the answer to getDeployTaskSummary. That
 * walks the block tree through getBlocks and fetches each block's steps through getSteps, so one
 * round costs one request for the task plus one per block with an id. Pauses go through
 * SleepBetweenPolls, which uses the replaceable TaskSleeper when one is set, and getStatusColor
 * colors every state shown.
 */
#include "pkg/zp/deploy_task.h"

#include <memory>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/models/models.h"
#include "platform/format/format.h"
#include "platform/process/process.h"
#include "platform/term/live.h"

namespace zp {
namespace {

constexpr std::chrono::seconds kPollInterval{2};

// Server texts go to the terminal with their control characters made visible.
std::string textOf(const yaml::Value* v) {
  // A missing or non-string value gives an empty string, so absent keys print as blank fields and
  // match no state compared against.
  return v != nullptr && v->IsString() ? models::VisibleControls(v->AsString()) : std::string();
}

std::string textOf(const yaml::Value& v) { return textOf(&v); }

// Null when the value is not a list, so callers test presence and type in one condition.
const yaml::Value::List* listOf(const yaml::Value& v) { return v.IsList() ? &v.AsList() : nullptr; }

std::string dashes(const std::string& indent) { return indent + std::string(40, '-') + "\n"; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again; e.g. replacing "\n" with "\n" plus an indent adds one indent per newline and
  // moves on.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The "description: state" line of a block.
std::string blockLine(const yaml::Value& block, const std::string& indent) {
  return indent + textOf(block["description"]) + ": " + getStatusColor(textOf(block["state"])) + "\n";
}

}  // namespace

Sleeper& TaskSleeper() {
  static Sleeper sleeper;
  return sleeper;
}

void SleepBetweenPolls() {
  // An empty std::function tests false, so without a replacement the real clock sleeps the full
  // interval.
  if (TaskSleeper()) {
    TaskSleeper()(kPollInterval);
  } else {
    proc::RealClock().Sleep(kPollInterval);
  }
}

// Declared [[noreturn]]: util::Fatal ends the process, so deployTaskStatus never reaches its sleep
// after a failure state.
void failedTaskState(const std::string& taskId, const std::string& state) {
  util::Fatal("\n%sUnable to complete the task %s automatically as it's state became %s.\n", util::Indent(4), taskId,
              state);
}

// Finished states are green, failing states and the "[ERROR]" marker red, a running state cyan,
// and anything else, including an empty state, white.
std::string getStatusColor(const std::string& state) {
  if (state == "DONE" || state == "EXECUTED") return util::Green(state);
  if (state == "FAILED" || state == "FAILING" || state == "[ERROR]") return util::Red(state);
  if (state == "EXECUTING") return util::Cyan(state);
  return util::White(state);
}

std::string getSteps(HTTPServer& transport, const std::string& taskId, const std::string& blockId,
                     const std::string& indent) {
  // Steps come from a per-block endpoint; a failed request or an answer without a list of steps
  // yields no lines rather than an error, so one bad block does not stop the summary.
  auto answer = transport.TaskInfo("plexano/tasks/v2/" + taskId + "/block/" + blockId);
  if (!answer) return "";
  const yaml::Value* steps = answer->Get("steps");
  if (steps == nullptr || !steps->IsList()) return "";
  std::string out;
  const std::string inner = indent + util::Indent(4);
  for (const auto& step : steps->AsList()) {
    if (!step.IsMap()) continue;
    const std::string state = textOf(step["state"]);
    out += indent + textOf(step["description"]) + ": " + getStatusColor(state) + "\n";
    // Only a FAILED step shows its log: each newline gets the inner indent so the whole log sits
    // one level deeper, and "[ERROR]" markers inside it are colored red.
    if (state != "FAILED") continue;
    std::string log = replaceAll(textOf(step["log"]), "\n", "\n" + inner);
    log = replaceAll(log, "[ERROR]", getStatusColor("[ERROR]"));
    out += inner + "Error output:\n" + inner + log + "\n";
  }
  return out;
}

// Entries flagged as a phase wrap the real block under their "block" key, framed by dash lines
// above and below. Plain blocks print their line, their steps, and a dash line only when another
// entry follows. Both recurse into nested "blocks" one Indent(4) deeper, after their own steps.
std::string getBlocks(const yaml::Value::List& blocks, const std::string& indent, const std::string& taskId,
                      HTTPServer& transport) {
  std::string out;
  const std::string deeper = indent + util::Indent(4);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const yaml::Value& block = blocks[i];
    if (!block.IsMap()) continue;
    // The flag is read through textOf, so a non-string flag gives empty text and the entry is
    // treated as a plain block.
    if (textOf(block["phase"]) == "true") {
      const yaml::Value& phase = block["block"];
      if (!phase.IsMap()) continue;
      out += dashes(indent) + blockLine(phase, indent) + dashes(indent);
      if (const std::string id = textOf(phase["id"]); !id.empty()) out += getSteps(transport, taskId, id, deeper);
      if (const auto* inner = listOf(phase["blocks"])) out += getBlocks(*inner, deeper, taskId, transport);
      continue;
    }
    out += blockLine(block, indent);
    if (const std::string id = textOf(block["id"]); !id.empty()) out += getSteps(transport, taskId, id, deeper);
    // e.g. with three blocks, separators follow the first and second only, and each comes before
    // that block's nested blocks.
    if (i + 1 < blocks.size()) out += dashes(indent);
    if (const auto* inner = listOf(block["blocks"])) out += getBlocks(*inner, deeper, taskId, transport);
  }
  return out;
}

std::string getDeployTaskSummary(const yaml::Map& answer, const std::string& taskId, HTTPServer& transport) {
  const yaml::Value* block = answer.Get("block");
  // Empty when the answer has no map under "block" or that map has no "blocks" list.
  if (block == nullptr || !block->IsMap()) return "";
  const auto* blocks = listOf((*block)["blocks"]);
  if (blocks == nullptr) return "";
  // The heading is wrapped in ANSI bold on and reset codes; blocks start at the same indent as the
  // heading.
  return "\n" + util::Indent(8) + "\33[1mDeployment summary:\33[0m \n" +
         getBlocks(*blocks, util::Indent(8), taskId, transport);
}

// A failed request returns its error; COMPLETED, EXECUTED and DONE return success after an info
// line; CANCELLED, FAILED, STOPPED and ABORTED end the process; any other state, including an
// empty one, waits and polls again with no limit on rounds.
Status deployTaskStatus(HTTPServer& transport, const std::string& taskId) {
  util::Verbose("\n");
  // Only verbose mode writes to the live area, so only then is it started.
  std::unique_ptr<term::LiveArea> live;
  if (util::IsVerbose) {
    live = std::make_unique<term::LiveArea>();
    live->Start();
  }
  // Called on every exit before the final message; does nothing outside verbose mode.
  auto stop = [&] {
    if (live) live->Stop();
  };
  while (true) {
    auto answer = transport.TaskInfo("plexano/tasks/v2/" + taskId);
    if (!answer) {
      stop();
      return answer.error();
    }
    if (live) {
      live->Update(getDeployTaskSummary(*answer, taskId, transport));
    } else {
      // Without the live area, progress shows as one dot per poll.
      util::Info(".");
    }
    const std::string state = textOf(answer->Get("state"));
    if (state == "COMPLETED") {
      stop();
      util::Info("\n%sTask %s has completed\n", util::IndentFlexible(), taskId);
      return {};
    }
    if (state == "EXECUTED") {
      stop();
      util::Info("\n%sTask %s has executed but NOT archived. Please go to user interface to complete it\n",
                 util::IndentFlexible(), taskId);
      return {};
    }
    if (state == "DONE") {
      stop();
      util::Info("\n%sTask %s has completed and been archived\n", util::IndentFlexible(), taskId);
      return {};
    }
    if (state == "CANCELLED" || state == "FAILED" || state == "STOPPED" || state == "ABORTED") {
      // Stopped first because failedTaskState does not return.
      stop();
      failedTaskState(taskId, state);
    }
    SleepBetweenPolls();
  }
}

}  // namespace zp
