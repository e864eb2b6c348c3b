#include "platform/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/format/format.h"

extern char** environ;

namespace proc {
namespace {

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ErrnoText(int err) { return LowerFirst(strerror(err)); }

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

// A spawned child with our ends of its streams. Wait collects the output and reaps it; Kill
// ends it at once unless it has been reaped (the pid is never signalled after that).
class SpawnedChild : public Child {
 public:
  ~SpawnedChild() override {
    if (pid_ > 0 && !reaped_) {
      Kill();
      Wait();
    }
    if (feeder_.joinable()) feeder_.join();
  }

  // Starts the command; on failure `out` holds the start error and false is returned.
  bool Spawn(const Command& cmd, Outcome& out);

  Outcome Wait() override;
  void Kill() override;

 private:
  pid_t pid_ = 0;
  Fd inParent_, outRead_;
  std::thread feeder_;
  std::string inputText_;
  Outcome outcome_;
  std::mutex mu_;  // guards reaped_ against a Kill racing the reap
  bool reaped_ = false;
};

bool SpawnedChild::Spawn(const Command& cmd, Outcome& out) {
  auto path = proc::LookPath(cmd.Name);
  if (!path.ok()) {
    out.startError = path.error().message();
    return false;
  }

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

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), env);
  inChild.Close();
  outWrite.Close();
  if (rc != 0) {
    out.startError = cmd.Dir.empty() || rc != ENOENT || access(cmd.Dir.c_str(), F_OK) == 0
                         ? format::Sprintf("fork/exec %s: %s", *path, ErrnoText(rc))
                         : format::Sprintf("chdir %s: %s", cmd.Dir, ErrnoText(rc));
    return false;
  }
  pid_ = pid;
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

Outcome SpawnedChild::Wait() {
  if (reaped_) return outcome_;
  if (outRead_.fd >= 0) {
    char buf[16384];
    while (true) {
      ssize_t n = read(outRead_.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      outcome_.output.append(buf, static_cast<std::size_t>(n));
    }
    outRead_.Close();
  }
  // Wait for the end without reaping, so that a Kill in between never reaches another process.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (feeder_.joinable()) feeder_.join();
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  else outcome_.exitCode = WEXITSTATUS(status);
  return outcome_;
}

void SpawnedChild::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  // Gone before we return; the zombie stays for Wait to reap.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

}  // namespace

Outcome SpawnRunner::Run(const Command& cmd) {
  SpawnedChild child;
  Outcome out;
  if (!child.Spawn(cmd, out)) return out;
  return child.Wait();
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
