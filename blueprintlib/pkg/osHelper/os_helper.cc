/*
 * Answers the properties of the blueprint `os` function: a local time stamp, the platform name,
 * certificate paths in the current folder and a default API server address. It also asks `stty
 * size` for the terminal width so that progress texts can be cut to fit. ConsoleWidth runs
 * consoleSize and then consoleOutputParse, which keeps the second blank-separated field of "rows
 * cols". LimitStringToConsoleWidth and the header's Sprintf call ConsoleWidth again on every use.
 * The two process runners wrap util::RunCaptured and turn a failure into an error that carries the
 * outcome's own reason.
 */
#include "blueprintlib/pkg/osHelper/os_helper.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"

namespace osHelper {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Accepts an optional sign followed only by decimal digits, with no blanks, so "", "-" and "8x"
// all fail with the same syntax error.
zp::Result<int> ParseInt(const std::string& s) {
  auto bad = [&] { return format::Errorf("strconv.Atoi: parsing %q: invalid syntax", s); };
  if (s.empty()) return bad();
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return bad();
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return bad();
    v = v * 10 + (s[i] - '0');
    // Checked after each digit, so a long run such as "99999999999" stops at its tenth digit long
    // before the long long could overflow.
    if (v > 1000000000) return format::Errorf("strconv.Atoi: parsing %q: value out of range", s);
  }
  return static_cast<int>(s[0] == '-' ? -v : v);
}

// `stty size` with our standard input, so it describes our terminal.
zp::Result<std::string> consoleSize() {
  proc::Command cmd;
  cmd.Name = "stty";
  cmd.Args = {"size"};
  // stty describes the terminal on its standard input, so the child must share ours; with captured
  // or closed input it would fail.
  cmd.Stdin = proc::StreamSpec::Inherit();
  cmd.Stdout = proc::StreamSpec::Capture();
  cmd.Stderr = proc::StreamSpec::Discard();
  proc::Outcome o = proc::DefaultRunner().Run(cmd);
  // A missing stty or a non-zero exit becomes an error, and callers then leave texts uncut.
  if (!o.ok()) return zp::Error(o.Reason());
  return o.output;
}

// "rows cols" -> cols
zp::Result<int> consoleOutputParse(const std::string& out) {
  std::size_t blank = out.find(' ');
  if (blank == std::string::npos) return format::Errorf("unexpected output of stty size: %q", out);
  // The second blank (or npos) ends the column field, so "24 132 extra" gives "132" and the
  // trailing words are ignored.
  std::size_t next = out.find(' ', blank + 1);
  // Rows are parsed only to check the shape: " 24 132 " has its first blank at 0, so this field is
  // empty and fails.
  auto rows = ParseInt(Trim(std::string_view(out).substr(0, blank)));
  if (!rows.ok()) return rows.error();
  // A length of npos runs to the end, so "24 80\n" gives "80\n", which Trim reduces to "80".
  return ParseInt(Trim(std::string_view(out).substr(blank + 1, next == std::string::npos ? next : next - blank - 1)));
}

}  // namespace

// Chosen at compile time; any platform not listed here reports "linux".
std::string OperatingSystem::getOs() const {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "linux";
#endif
}

std::string GetDateTime() {
  time_t now = time(nullptr);
  struct tm tm {};
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections below, which give 8 digits,
  // a dash and 6 digits.
  localtime_r(&now, &tm);
  return format::Sprintf("%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec);
}

std::string DefaultApiServerUrl(const IOperatingSystem& os) {
  std::string name = os.getOs();
  // Only these two names get the address; any other name, including an unknown one, gives "".
  if (name == "windows" || name == "darwin") return "https://host.docker.internal:6443";
  return "";
}

std::string GetLocation(std::string_view fileName) {
  // With a null buffer and size 0, getcwd allocates one large enough, and it is released with free
  // below.
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) {
    std::string reason = strerror(errno);
    // Lower-cases the first letter so the fatal message reads "getwd: no such file or directory".
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    console::LogFatal(format::Sprintf("getwd: %s", reason));
  }
  std::string dir = cwd;
  free(cwd);
  if (fileName.empty()) return dir;
  // Avoids a double slash when the current folder is "/".
  if (dir.back() != '/') dir.push_back('/');
  return dir + std::string(fileName);
}

zp::Result<yaml::Value> GetPropertyByName(std::string_view name) {
  // Matching ignores letter case, but the error below repeats the caller's spelling, e.g.
  // "NoSuchThing is not a valid OS module".
  const std::string key = Lower(name);
  if (key == "_datetime") return yaml::Value(GetDateTime());
  if (key == "_operatingsystem") return yaml::Value(OperatingSystem().getOs());
  // Both locations depend on the current folder at the moment of the call.
  if (key == "getkeyfilelocation") return yaml::Value(GetLocation("cert.key"));
  if (key == "getcertfilelocation") return yaml::Value(GetLocation("cert.crt"));
  if (key == "_defaultapiserverurl") return yaml::Value(DefaultApiServerUrl(OperatingSystem()));
  return format::Errorf("%s is not a valid OS module", name);
}

namespace {

// The output is kept even when the command fails; the status is set only on failure and carries
// the outcome's reason unchanged.
util::CmdResult withReason(const proc::Outcome& o) {
  util::CmdResult r;
  r.output = o.output;
  if (!o.ok()) r.status = zp::Error(o.Reason());
  return r;
}

}  // namespace

util::CmdResult ProcessCmdResultWithoutLog(proc::Command cmd) { return withReason(util::RunCaptured(std::move(cmd))); }

util::CmdResult ProcessCmdResultWithoutLog(proc::Command cmd, proc::Clock& clock, proc::Clock::time_point deadline) {
  return withReason(util::RunCaptured(std::move(cmd), &clock, deadline));
}

zp::Result<int> ConsoleWidth() {
  auto out = consoleSize();
  if (!out.ok()) return out.error();
  return consoleOutputParse(*out);
}

std::string LimitStringToConsoleWidth(std::string_view text) {
  auto width = ConsoleWidth();
  if (!width.ok() || *width <= 20) return std::string(text);
  // With 80 columns keep is 74: a text of 74 or more bytes becomes its first 74 bytes plus "... "
  // (78 bytes), while a 73-byte text stays as it is.
  const std::size_t keep = static_cast<std::size_t>(*width - 6);
  if (text.size() < keep) return std::string(text);
  return std::string(text.substr(0, keep)) + "... ";
}

}  // namespace osHelper
