// Child processes: a program looked up on the search path, an argument vector (never a shell),
// optional environment and working folder, and per-stream wiring (discard, inherit, capture
// into one combined buffer, a file, or text fed to standard input).
//
// Every wait for a child also watches for an interrupt: once one is recorded the child is killed
// and reaped and the run ends through interrupt::Exit. Children still running when the process
// ends through a fatal error or an interrupt are killed and reaped by one fatal hook.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/result.h"

namespace proc {

// Where one standard stream of the child goes.
struct StreamSpec {
  enum class Mode {
    Discard,  // /dev/null
    Inherit,  // ours
    Capture,  // output: into the result's combined buffer; input: `text`
    File,     // the open descriptor `fd`, owned by the caller
  };
  Mode mode = Mode::Discard;
  int fd = -1;
  std::string text;

  static StreamSpec Discard() { return {}; }
  static StreamSpec Inherit() { return {Mode::Inherit, -1, {}}; }
  static StreamSpec Capture() { return {Mode::Capture, -1, {}}; }
  static StreamSpec File(int fd) { return {Mode::File, fd, {}}; }
  static StreamSpec Text(std::string text) { return {Mode::Capture, -1, std::move(text)}; }
};

// The time of waits that end on a deadline. Production code uses RealClock; tests pass their own.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point Now() = 0;
  // Lets `d` pass. The real clock returns early on an interrupt and ends the run then.
  virtual void Sleep(duration d) = 0;
  // Lets at most `d` pass while a child works: returns once one of `fds` is readable, or on an
  // interrupt. Unless a clock says otherwise, the child's time does not count on it: this looks
  // at the descriptors for a short real while and lets no time pass on the clock.
  virtual void SleepWhileQuiet(duration d, const std::vector<int>& fds);
};

// The steady clock; its sleeps end early on an interrupt and then call interrupt::ExitIfPending.
Clock& RealClock();

// A prepared command.
struct Command {
  std::string Name;               // program name (searched on PATH) or a path with "/"
  std::vector<std::string> Args;  // arguments after the program
  std::optional<std::vector<std::string>> Env;  // "KEY=value" entries; none: ours
  std::string Dir;                              // working folder; empty: ours
  StreamSpec Stdin = StreamSpec::Discard();
  StreamSpec Stdout = StreamSpec::Discard();
  StreamSpec Stderr = StreamSpec::Discard();
  // Texts (passwords, tokens) shown as "*****" wherever the command line is printed.
  std::vector<std::string> Secrets;
};

// What became of a run.
struct Outcome {
  bool started = false;
  std::string startError;  // why it did not start
  int exitCode = -1;       // when it exited
  int signal = 0;          // when a signal ended it
  bool timedOut = false;   // killed because the deadline of its wait passed
  std::string output;      // captured standard output and error, in the order written

  bool ok() const { return started && signal == 0 && exitCode == 0; }
  // The platform's account of a failure: "exit status 2", "signal: killed", or the start error.
  std::string Reason() const;
};

// A child started and left running in the background. Dropping the handle of a child still
// running kills it and reaps it, so a child never outlives its owner.
class Child {
 public:
  virtual ~Child() = default;
  // Waits for the end (reading captured output meanwhile) and reaps the child; later calls
  // give the same outcome.
  virtual Outcome Wait() = 0;
  // As Wait, but the child is killed once `clock` is past `deadline` (the outcome then has
  // `timedOut` set). Polls through the clock, so an injected clock decides when time is up.
  // Children that are not real processes (tests) may answer as Wait.
  virtual Outcome WaitUntil(Clock& clock, Clock::time_point deadline) {
    (void)clock;
    (void)deadline;
    return Wait();
  }
  // Ends the child at once (SIGKILL) and returns once it has ended; nothing when it has been
  // reaped already. Safe while another thread is in Wait.
  virtual void Kill() = 0;
};

// Runs commands. Production code uses the default runner; tests install their own.
class Runner {
 public:
  virtual ~Runner() = default;
  // The path the program would be run from, or an error when it cannot be found.
  virtual zp::Result<std::string> LookPath(const std::string& name) = 0;
  // Runs the command to its end (no time-out).
  virtual Outcome Run(const Command& cmd) = 0;
  // Runs the command until it ends or `deadline` on `clock` passes, when it is killed (see
  // Child::WaitUntil). Runners that answer without starting anything (tests) answer as Run.
  virtual Outcome RunUntil(const Command& cmd, Clock& clock, Clock::time_point deadline) {
    (void)clock;
    (void)deadline;
    return Run(cmd);
  }
  // Starts the command without waiting for it; the error is the start failure. Unless a runner
  // overrides it, a real child process is started.
  virtual zp::Result<std::unique_ptr<Child>> Start(const Command& cmd);
};

// posix_spawn-based runner.
class SpawnRunner : public Runner {
 public:
  zp::Result<std::string> LookPath(const std::string& name) override;
  Outcome Run(const Command& cmd) override;
  Outcome RunUntil(const Command& cmd, Clock& clock, Clock::time_point deadline) override;
};

// Captured output (both streams together) is bounded: a child that writes more is killed and the
// run ends with "output of <program> exceeds <limit> bytes".
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{256} << 20;
std::size_t OutputLimit();
// Returns the previous limit (tests).
std::size_t SetOutputLimit(std::size_t limit);

// The runner in use; SetRunner(nullptr) restores the real one. Returns the previous one.
Runner& DefaultRunner();
Runner* SetRunner(Runner* runner);

// Installs a runner for the life of the object (tests).
class ScopedRunner {
 public:
  explicit ScopedRunner(Runner* r) : old_(SetRunner(r)) {}
  ~ScopedRunner() { SetRunner(old_); }
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;

 private:
  Runner* old_;
};

// Searches PATH for the program as a shell would: a name with "/" is used as given; relative
// entries of PATH (also empty ones, meaning ".") are not searched.
zp::Result<std::string> LookPath(const std::string& name);

// Our environment for a child, with the `extra` "NAME=value" entries set: any earlier variable of
// those names, and any whose name begins with `dropPrefix` (when not empty), is left out. Values
// handed over this way (passwords, texts for a tool to read) never reach the argument list.
std::vector<std::string> EnvironWith(const std::vector<std::string>& extra, const std::string& dropPrefix = "");

// The command line shown in messages: the resolved program path (the name as given when it
// cannot be found) and the arguments, separated by one blank; the command's secrets masked.
std::string CommandLine(const Command& cmd);

}  // namespace proc
