// Following a task that an applied document started: the release server answers one state per
// request and the loop here polls it; for the deployment server the whole wait, with a live
// summary of the deployment's blocks and steps in verbose mode, runs in deployTaskStatus.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "pkg/zp/context.h"
#include "pkg/zp/document.h"
#include "pkg/zp/http_server.h"
#include "pkg/zp/server.h"
#include "yaml/value.h"

namespace apply {

// Waits between task polls; tests replace it so that long sequences run at once.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
Sleeper& TaskSleeper();

class ScopedSleeper {
 public:
  explicit ScopedSleeper(Sleeper s) : old_(std::exchange(TaskSleeper(), std::move(s))) {}
  ~ScopedSleeper() { TaskSleeper() = std::move(old_); }
  ScopedSleeper(const ScopedSleeper&) = delete;
  ScopedSleeper& operator=(const ScopedSleeper&) = delete;

 private:
  Sleeper old_;
};

// Follows the task of the changes, if one was started; a failure state ends the process.
void waitForTasks(const zp::Context& ctx, const zp::Document& doc, const std::optional<zp::Changes>& changes,
                  bool detach);

// One status of the task from the server that handles the document.
zp::Result<std::optional<zp::TaskState>> requestTaskId(const zp::Context& ctx, const zp::Document& doc,
                                                       const std::string& taskId, const std::string& product);

// The deployment loop: polls until an end state (returns), a failure state (ends the process)
// or a failed request (returned).
zp::Status deployTaskStatus(zp::HTTPServer& transport, const std::string& taskId);

std::string getDeployTaskSummary(const yaml::Map& answer, const std::string& taskId, zp::HTTPServer& transport);
std::string getBlocks(const yaml::Value::List& blocks, const std::string& indent, const std::string& taskId,
                      zp::HTTPServer& transport);
std::string getSteps(zp::HTTPServer& transport, const std::string& taskId, const std::string& blockId,
                     const std::string& indent);
std::string getStatusColor(const std::string& state);

}  // namespace apply
