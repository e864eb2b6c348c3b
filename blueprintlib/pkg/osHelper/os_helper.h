// Operating-system helpers: progress texts cut to the terminal width, the properties behind the
// blueprint function `os`, and a process runner that hands back the platform's own error.
#pragma once

#include <string>
#include <string_view>

#include "blueprintlib/pkg/util/util.h"
#include "platform/errors/result.h"
#include "platform/format/format.h"
#include "platform/process/process.h"
#include "yaml/value.h"

namespace osHelper {

class IOperatingSystem {
 public:
  virtual ~IOperatingSystem() = default;
  // The system's name in lower case: "linux", "darwin", "windows", ...
  virtual std::string getOs() const = 0;
};

// The system the program runs on.
class OperatingSystem : public IOperatingSystem {
 public:
  std::string getOs() const override;
};

// Local time as "%04d%02d%02d-%02d%02d%02d".
std::string GetDateTime();

// On desktop systems (windows, darwin) the cluster's API server as seen from inside the
// desktop container runtime's containers; elsewhere "".
std::string DefaultApiServerUrl(const IOperatingSystem& os);

// The current folder joined with the name. When the current folder cannot be determined the
// process ends through the standard logger's fatal exit.
std::string GetLocation(std::string_view fileName);

// "_datetime", "_operatingsystem", "getkeyfilelocation", "getcertfilelocation",
// "_defaultapiserverurl" (any letter case); otherwise "%s is not a valid OS module".
zp::Result<yaml::Value> GetPropertyByName(std::string_view name);

// Runs the command with standard output and error captured together; the error, if any, is
// the platform's own ("exit status 1").
util::CmdResult ProcessCmdResultWithoutLog(proc::Command cmd);
// The same for a child inside a wait: it is killed once `deadline` on `clock` has passed.
util::CmdResult ProcessCmdResultWithoutLog(proc::Command cmd, proc::Clock& clock, proc::Clock::time_point deadline);

// The utilities' runner, under the name the installer uses.
inline util::CmdResult ProcessCmdResult(proc::Command cmd) { return util::ProcessCmdResult(std::move(cmd)); }

// Columns of the terminal on standard input, asked of `stty size` on every call.
zp::Result<int> ConsoleWidth();

// Texts of (width - 6) bytes or more are cut to that many bytes followed by "... ". Unchanged
// when the width is unknown or 20 columns or less.
std::string LimitStringToConsoleWidth(std::string_view text);

// The format with "... " appended, filled, then cut to the terminal width.
template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  std::string f(fmt);
  f += "... ";
  return LimitStringToConsoleWidth(format::Sprintf(f, args...));
}

}  // namespace osHelper
