#include "platform/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/console/console.h"
#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/interrupt/interrupt.h"

extern char** environ;

namespace proc {
namespace {

using files::ErrnoText;

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}


bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Closes a descriptor once, whatever path leaves the scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::atomic<Runner*> g_runner{nullptr};

}  // namespace

std::string Outcome::Reason() const {
  if (!started) return startError;
  if (signal != 0) return "signal: " + LowerFirst(strsignal(signal));
  return format::Sprintf("exit status %d", exitCode);
}

zp::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return format::Errorf("exec: %q: %s", name, ErrnoText(access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT));
  }
  if (!name.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // A relative entry would make the current folder decide which program runs.
      if (!dir.empty() && dir[0] == '/') {
        std::string candidate = std::string(dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return format::Errorf("exec: %q: executable file not found in $PATH", name);
}

zp::Result<std::string> SpawnRunner::LookPath(const std::string& name) { return proc::LookPath(name); }

namespace {

class SpawnedChild;

// Children spawned and not yet reaped. The mutex also guards each child's reaping, so a kill
// never reaches a process id that has been reaped (and perhaps reused).
std::mutex g_childrenMu;
std::vector<SpawnedChild*> g_children;
std::once_flag g_hookOnce;

std::atomic<std::size_t> g_outputLimit{0};  // 0: not set yet

// How often a wait looks at a child whose end it cannot poll for (no process descriptor).
constexpr auto kExitPollStep = std::chrono::milliseconds(20);

void KillAllChildren();

// A spawned child with our ends of its streams. Wait collects the output and reaps it; Kill
// ends it at once unless it has been reaped (the pid is never signalled after that).
class SpawnedChild : public Child {
 public:
  ~SpawnedChild() override {
    if (pid_ > 0 && !isReaped()) {
      Kill();
      Wait();
    }
    if (feeder_.joinable()) feeder_.join();
  }

  // Starts the command; on failure `out` holds the start error and false is returned.
  bool Spawn(const Command& cmd, Outcome& out);

  Outcome Wait() override { return waitFor(nullptr, {}); }
  Outcome WaitUntil(Clock& clock, Clock::time_point deadline) override { return waitFor(&clock, deadline); }
  void Kill() override;

  // Fatal hook: kills and reaps the child (g_childrenMu held).
  void KillAndReapLocked() {
    ::kill(pid_, SIGKILL);
    reapLocked();
  }

 private:
  Outcome waitFor(Clock* clock, Clock::time_point deadline);
  bool isReaped() {
    std::lock_guard<std::mutex> lock(g_childrenMu);
    return reaped_;
  }
  bool hasExited();
  // Reads what the child has written so far, without blocking; closes the pipe at its end.
  void drain();
  void reap() {
    std::lock_guard<std::mutex> lock(g_childrenMu);
    if (!reaped_) reapLocked();
  }
  void reapLocked();

  pid_t pid_ = 0;
  std::string name_;
  Fd pidFd_;  // readable once the child has ended; -1 where the system has none
  Fd inParent_, outRead_;
  std::thread feeder_;
  std::string inputText_;
  Outcome outcome_;
  bool reaped_ = false;  // guarded by g_childrenMu
};

void KillAllChildren() {
  std::lock_guard<std::mutex> lock(g_childrenMu);
  // Reaping removes the child from the list.
  while (!g_children.empty()) g_children.back()->KillAndReapLocked();
}

bool SpawnedChild::Spawn(const Command& cmd, Outcome& out) {
  auto path = proc::LookPath(cmd.Name);
  if (!path.ok()) {
    out.startError = path.error().message();
    return false;
  }
  name_ = cmd.Name;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // Standard input: text comes through a socket so that a child that stops reading early
  // does not kill us with SIGPIPE (send with MSG_NOSIGNAL).
  Fd inChild;
  switch (cmd.Stdin.mode) {
    case StreamSpec::Mode::Discard: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
    case StreamSpec::Mode::Inherit: break;
    case StreamSpec::Mode::File: posix_spawn_file_actions_adddup2(&actions, cmd.Stdin.fd, 0); break;
    case StreamSpec::Mode::Capture: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        out.startError = "socketpair: " + ErrnoText(errno);
        return false;
      }
      inParent_.fd = sv[0];
      inChild.fd = sv[1];
      shutdown(inChild.fd, SHUT_WR);
      posix_spawn_file_actions_adddup2(&actions, inChild.fd, 0);
      break;
    }
  }

  Fd outWrite;
  if (cmd.Stdout.mode == StreamSpec::Mode::Capture || cmd.Stderr.mode == StreamSpec::Mode::Capture) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
      out.startError = "pipe: " + ErrnoText(errno);
      return false;
    }
    outRead_.fd = p[0];
    outWrite.fd = p[1];
    // Our end only: the waits poll it together with the child's end and the interrupt pipe.
    fcntl(outRead_.fd, F_SETFL, fcntl(outRead_.fd, F_GETFL) | O_NONBLOCK);
  }
  auto wire = [&](const StreamSpec& s, int target) {
    switch (s.mode) {
      case StreamSpec::Mode::Discard:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case StreamSpec::Mode::Inherit: break;
      case StreamSpec::Mode::File: posix_spawn_file_actions_adddup2(&actions, s.fd, target); break;
      case StreamSpec::Mode::Capture: posix_spawn_file_actions_adddup2(&actions, outWrite.fd, target); break;
    }
  };
  wire(cmd.Stdout, 1);
  wire(cmd.Stderr, 2);
  // Nothing of ours but the three streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cmd.Dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.Dir.c_str());

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.Name.c_str()));
  for (const auto& a : cmd.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (cmd.Env) {
    for (const auto& e : *cmd.Env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  std::call_once(g_hookOnce, [] {
    console::AddFatalHook(KillAllChildren);
    console::SetLastHook(KillAllChildren);
  });
  pid_t pid = 0;
  int rc;
  bool ending = false;
  {
    // Registered in the same step, so that the fatal hook never misses a child; once the run is
    // ending (perhaps on another thread, perhaps past the kill already) nothing more starts.
    std::lock_guard<std::mutex> lock(g_childrenMu);
    ending = console::ExitBegun();
    rc = ending ? ECANCELED : posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), env);
    if (rc == 0) {
      pid_ = pid;
      g_children.push_back(this);
    }
  }
  inChild.Close();
  outWrite.Close();
  if (ending) {
    out.startError = format::Sprintf("fork/exec %s: the run is ending", *path);
    return false;
  }
  if (rc != 0) {
    out.startError = cmd.Dir.empty() || rc != ENOENT || access(cmd.Dir.c_str(), F_OK) == 0
                         ? format::Sprintf("fork/exec %s: %s", *path, ErrnoText(rc))
                         : format::Sprintf("chdir %s: %s", cmd.Dir, ErrnoText(rc));
    return false;
  }
  pidFd_.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  out.started = true;
  outcome_.started = true;

  if (inParent_.fd >= 0) {
    inputText_ = cmd.Stdin.text;
    feeder_ = std::thread([this] {
      std::size_t done = 0;
      while (done < inputText_.size()) {
        ssize_t n = send(inParent_.fd, inputText_.data() + done, inputText_.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      inParent_.Close();
    });
  }
  return true;
}

bool SpawnedChild::hasExited() {
  std::lock_guard<std::mutex> lock(g_childrenMu);
  if (reaped_) return true;
  siginfo_t info{};
  // Not reaped here, so that a Kill in between never reaches another process.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

void SpawnedChild::drain() {
  char buf[65536];
  while (outRead_.fd >= 0) {
    ssize_t n = read(outRead_.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      outRead_.Close();
      return;
    }
    const std::size_t limit = OutputLimit();
    if (outcome_.output.size() + static_cast<std::size_t>(n) > limit) {
      Kill();
      reap();
      console::FatalExit(format::Sprintf("output of %s exceeds %d bytes\n", name_, static_cast<std::uint64_t>(limit)));
    }
    outcome_.output.append(buf, static_cast<std::size_t>(n));
  }
}

void SpawnedChild::reapLocked() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  g_children.erase(std::remove(g_children.begin(), g_children.end(), this), g_children.end());
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  else outcome_.exitCode = WEXITSTATUS(status);
}

Outcome SpawnedChild::waitFor(Clock* clock, Clock::time_point deadline) {
  if (isReaped()) return outcome_;
  const int wake = interrupt::WakeFd();
  for (;;) {
    if (interrupt::Pending() != 0) {
      Kill();
      reap();
      interrupt::Exit();
    }
    drain();
    const bool exited = hasExited();
    if (exited && outRead_.fd < 0) break;
    if (clock && clock->Now() > deadline) {
      Kill();
      outcome_.timedOut = true;
      break;
    }
    std::vector<int> fds;
    if (outRead_.fd >= 0) fds.push_back(outRead_.fd);
    if (!exited && pidFd_.fd >= 0) fds.push_back(pidFd_.fd);
    if (wake >= 0) fds.push_back(wake);
    if (clock) {
      Clock::duration left = deadline - clock->Now();
      if (!exited && pidFd_.fd < 0) left = std::min<Clock::duration>(left, kExitPollStep);
      clock->SleepWhileQuiet(left, fds);
      continue;
    }
    std::vector<pollfd> pfds;
    for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
    // Without a process descriptor the end of the child is seen by looking now and then.
    const int timeout = !exited && pidFd_.fd < 0 ? static_cast<int>(kExitPollStep.count()) : -1;
    poll(pfds.data(), pfds.size(), timeout);
  }
  outRead_.Close();
  reap();
  if (feeder_.joinable()) feeder_.join();
  return outcome_;
}

void SpawnedChild::Kill() {
  std::lock_guard<std::mutex> lock(g_childrenMu);
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  // Gone before we return; the zombie stays for Wait to reap.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Waits up to `d` for one of `fds` or the interrupt pipe to become readable; ends the run on an
// interrupt.
void PollFor(Clock::duration d, const std::vector<int>& fds) {
  std::vector<pollfd> pfds;
  for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
  if (int wake = interrupt::WakeFd(); wake >= 0) pfds.push_back({wake, POLLIN, 0});
  // poll takes whole milliseconds in an int; longer spans come back here through the loops.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Clock::duration::zero())).count();
  poll(pfds.data(), pfds.size(), static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000)));
  interrupt::ExitIfPending();
}

// The steady clock; sleeps watch the interrupt pipe.
class SteadyClock : public Clock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(duration d) override {
    const time_point end = Now() + d;
    for (time_point now = Now(); now < end; now = Now()) PollFor(end - now, {});
  }
  void SleepWhileQuiet(duration d, const std::vector<int>& fds) override { PollFor(d, fds); }
};

}  // namespace

void Clock::SleepWhileQuiet(duration, const std::vector<int>& fds) {
  PollFor(std::chrono::milliseconds(50), fds);
}

Clock& RealClock() {
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

std::size_t OutputLimit() {
  std::size_t limit = g_outputLimit.load();
  if (limit != 0) return limit;
  limit = kDefaultOutputLimit;
#ifdef ZP_TEST_HOOKS
  // Test builds only: end-to-end runs of an endless tool need not fill the real limit.
  if (const char* v = std::getenv("ZP_TEST_OUTPUT_LIMIT"); v && *v) limit = std::strtoull(v, nullptr, 10);
#endif
  g_outputLimit.store(limit);
  return limit;
}

std::size_t SetOutputLimit(std::size_t limit) {
  std::size_t old = OutputLimit();
  g_outputLimit.store(limit);
  return old;
}

Outcome SpawnRunner::Run(const Command& cmd) {
  SpawnedChild child;
  Outcome out;
  if (!child.Spawn(cmd, out)) return out;
  return child.Wait();
}

Outcome SpawnRunner::RunUntil(const Command& cmd, Clock& clock, Clock::time_point deadline) {
  SpawnedChild child;
  Outcome out;
  if (!child.Spawn(cmd, out)) return out;
  return child.WaitUntil(clock, deadline);
}

zp::Result<std::unique_ptr<Child>> Runner::Start(const Command& cmd) {
  auto child = std::make_unique<SpawnedChild>();
  Outcome out;
  if (!child->Spawn(cmd, out)) return zp::Error(out.startError);
  return std::unique_ptr<Child>(std::move(child));
}

Runner& DefaultRunner() {
  static SpawnRunner* real = new SpawnRunner;
  Runner* r = g_runner.load();
  return r ? *r : *real;
}

Runner* SetRunner(Runner* runner) { return g_runner.exchange(runner); }

std::string CommandLine(const Command& cmd) {
  auto path = DefaultRunner().LookPath(cmd.Name);
  std::string line = path.ok() ? *path : cmd.Name;
  for (const auto& a : cmd.Args) {
    line.push_back(' ');
    line += a;
  }
  for (const auto& secret : cmd.Secrets) {
    if (secret.empty()) continue;
    for (std::size_t pos = line.find(secret); pos != std::string::npos; pos = line.find(secret, pos + 5)) {
      line.replace(pos, secret.size(), "*****");
    }
  }
  return line;
}

std::vector<std::string> EnvironWith(const std::vector<std::string>& extra, const std::string& dropPrefix) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> names;
  for (const auto& e : extra) names.push_back(nameOf(e));
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = nameOf(entry);
    if (!dropPrefix.empty() && name.rfind(dropPrefix, 0) == 0) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace proc
