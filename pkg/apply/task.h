// Following a task that an applied document started: the release server answers one state per
// request and the loop here polls it; for the deployment server the whole wait runs in its
// server kind (zp::deployTaskStatus).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "pkg/zp/context.h"
#include "pkg/zp/deploy_task.h"
#include "pkg/zp/document.h"
#include "pkg/zp/http_server.h"
#include "pkg/zp/server.h"
#include "yaml/value.h"

namespace apply {

using zp::ScopedSleeper;
using zp::Sleeper;
using zp::TaskSleeper;

// Follows the task of the changes, if one was started; a failure state ends the process.
void waitForTasks(const zp::Context& ctx, const zp::Document& doc, const std::optional<zp::Changes>& changes,
                  bool detach);

// One status of the task from the server that handles the document.
zp::Result<std::optional<zp::TaskState>> requestTaskId(const zp::Context& ctx, const zp::Document& doc,
                                                       const std::string& taskId, const std::string& product);

}  // namespace apply
