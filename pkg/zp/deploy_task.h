// Following a task of the deployment server: it is polled until it ends, with a live summary of
// its blocks and steps in verbose mode. The apply action and the server kind share this loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "pkg/zp/http_server.h"
#include "platform/errors/result.h"
#include "yaml/value.h"

namespace zp {

// Waits between task polls; tests replace it so that long sequences run at once.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
Sleeper& TaskSleeper();
// The two seconds between polls, through the sleeper when one is set.
void SleepBetweenPolls();

class ScopedSleeper {
 public:
  explicit ScopedSleeper(Sleeper s) : old_(std::exchange(TaskSleeper(), std::move(s))) {}
  ~ScopedSleeper() { TaskSleeper() = std::move(old_); }
  ScopedSleeper(const ScopedSleeper&) = delete;
  ScopedSleeper& operator=(const ScopedSleeper&) = delete;

 private:
  Sleeper old_;
};

// Polls until an end state (returns), a failure state (ends the process) or a failed request
// (returned).
Status deployTaskStatus(HTTPServer& transport, const std::string& taskId);

std::string getDeployTaskSummary(const yaml::Map& answer, const std::string& taskId, HTTPServer& transport);
std::string getBlocks(const yaml::Value::List& blocks, const std::string& indent, const std::string& taskId,
                      HTTPServer& transport);
std::string getSteps(HTTPServer& transport, const std::string& taskId, const std::string& blockId,
                     const std::string& indent);
std::string getStatusColor(const std::string& state);

// "Unable to complete the task ..." through Fatal.
[[noreturn]] void failedTaskState(const std::string& taskId, const std::string& state);

}  // namespace zp
