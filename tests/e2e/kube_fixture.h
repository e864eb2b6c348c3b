// End-to-end runs of `zp kube ...` with the fixture operator blueprints and the fake tools.
//
//   zptest::KubeRun kube;                                     // temp folder, HOME inside it
//   auto r = kube({"kube", "install", "--dry-run", "--skip-prompts",
//                  "--repo", zptest::FixtureRepo(), "-a", zptest::FixtureAnswers("deploy-install.yaml")});
//   EXPECT_EQ(r.status, 0) << r.out << r.err;
//   kube.KubectlCalls();                                      // "version --client", ...
//   kube.GeneratedFiles();                                    // everything below "cendrix"
//
// The fake tools (tests/support/fake_tools.h, `kube.tools`) stand first on PATH with their
// cluster state in the run's folder. The tool checks of oc, helm, keytool and yq are skipped
// (ZP_SKIP_TOOL_CHECK) unless a test erases that variable from `kube.env`.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/program_run.h"
#include "tests/support/fake_tools.h"

namespace zptest {

// The fixture operator blueprint repository ("zp-infra", "zp-op" and their fragments).
inline std::string FixtureRepo() { return std::string(ZP_SOURCE_DIR) + "/tests/fixtures/operator-blueprints"; }

// One answers file of tests/fixtures/operator-blueprints-answers.
inline std::string FixtureAnswers(const std::string& name) {
  return std::string(ZP_SOURCE_DIR) + "/tests/fixtures/operator-blueprints-answers/" + name;
}

class KubeRun : public ZpRun {
 public:
  KubeRun() : tools(dir()) {
    env["ZP_SKIP_TOOL_CHECK"] = "true";
    env["TMPDIR"] = (dir() / "tmp").string();
    std::filesystem::create_directories(dir() / "tmp");
  }

  // The fake kubectl, oc, helm, yq and docker with their cluster state and call log.
  FakeTools tools;

  RunResult operator()(const std::vector<std::string>& args) const { return Finish(Start(args)); }

  // The run in the background, e.g. to signal it while a tool stalls; Finish waits for its end.
  Spawned Start(const std::vector<std::string>& args) const {
    auto e = withTools();
    if (!e.count("HOME")) e["HOME"] = home().string();
    return SpawnProgram(ZP_BINARY, args, e, dir());
  }
  RunResult Finish(const Spawned& run) const {
    RunResult r = Collect(run);
    r.out = StripColors(r.out);
    r.err = StripColors(r.err);
    return r;
  }

  // A signal sent to a run on a terminal (or, without one, `keys` typed) once every reply is
  // typed, the output then shows `when` and the terminal is in raw mode, so that a question reads
  // the keys; `rawBefore` tells whether it was (no echo, no line mode) when they were sent, and
  // `localModes` receives the terminal's local modes (c_lflag) as the run left them.
  struct TerminalSignal {
    std::string when;
    int sig = 0;
    std::string keys;
    tcflag_t localModes = 0;
    bool rawBefore = false;
  };

  // What the fake kubectl was asked, one line of blank-joined arguments per call.
  std::vector<std::string> KubectlCalls() const { return tools.CallLines("kubectl"); }

  // The fixture repository as a zip archive in the run's folder (entries "zp-infra/...", ...).
  std::filesystem::path FixtureZip(const std::string& name = "zp-op-blueprints.zip") const {
    std::filesystem::path zip = dir() / name;
    std::vector<std::string> args{"-m", "zipfile", "-c", zip.string()};
    for (const auto& entry : std::filesystem::directory_iterator(FixtureRepo())) args.push_back(entry.path().string());
    std::sort(args.begin() + 4, args.end());
    RunProgram("/usr/bin/python3", args, {{"PATH", "/usr/bin:/bin"}}, dir());
    return zip;
  }

  // A copy of the fixture repository in the run's folder with texts replaced: in the file
  // `file` (relative to the repository), each `from` becomes `to`.
  struct Edit {
    std::string file, from, to;
  };
  std::filesystem::path FixtureVariant(const std::vector<Edit>& edits) const {
    std::filesystem::path repo = dir() / "operator-blueprints";
    std::filesystem::copy(FixtureRepo(), repo, std::filesystem::copy_options::recursive);
    for (const auto& e : edits) {
      std::string text = ReadFile(repo / e.file);
      const auto at = text.find(e.from);
      if (at == std::string::npos) ADD_FAILURE() << e.file << " holds no " << e.from;
      else text.replace(at, e.from.size(), e.to);
      std::ofstream(repo / e.file, std::ios::trunc) << text;
    }
    return repo;
  }
  // The edit that gives every run of a variant the same stamp.
  static Edit FixedStamp(const std::string& stamp) {
    return {"zp-infra/blueprint.yaml", "value: !expr \"os('_datetime')\"", "value: \"" + stamp + "\""};
  }

  // The run on a terminal: each time the output shows the next `waitFor` text, `send` is typed.
  // Standard output and error both land in `out`, line ends as "\n".
  RunResult OnTerminal(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& replies,
                       TerminalSignal* signal = nullptr) const {
    auto e = withTools();
    if (!e.count("HOME")) e["HOME"] = home().string();
    e["TERM"] = "dumb";
    std::vector<std::string> argStore{ZP_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (const auto& [k, v] : e) envStore.push_back(k + "=" + v);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char*> argv, envp;
      for (auto& a : argStore) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& x : envStore) envp.push_back(x.data());
      envp.push_back(nullptr);
      if (::chdir(dir().c_str()) != 0) _exit(127);
      execve(ZP_BINARY, argv.data(), envp.data());
      _exit(127);
    }
    RunResult r;
    if (pid < 0) return r;
    // Held open here, the terminal keeps the modes the run left when it ends.
    int slave = signal != nullptr ? ::open(ptsname(master), O_RDWR | O_NOCTTY) : -1;
    bool signalled = false;
    int st = 0;
    pid_t done = 0;
    std::size_t next = 0, seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (signalled && (done = ::waitpid(pid, &st, WNOHANG)) == pid) break;
      if (signal != nullptr && !signalled && next == replies.size()) {
        auto at = r.out.find(signal->when, seen);
        if (at != std::string::npos) {
          // Sent once the question reads keys (line mode off), not while it is being drawn.
          struct termios t {};
          for (int i = 0; i < 500 && ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON); ++i) ::usleep(10000);
          signal->rawBefore = ::tcgetattr(slave, &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == 0;
          if (signal->sig != 0) {
            ::kill(pid, signal->sig);
          } else if (::write(master, signal->keys.data(), signal->keys.size()) < 0) {
            break;
          }
          signalled = true;
        }
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
      }
      if (next < replies.size()) {
        auto at = r.out.find(replies[next].first, seen);
        if (at != std::string::npos) {
          seen = at + replies[next].first.size();
          const std::string& keys = replies[next].second;
          if (::write(master, keys.data(), keys.size()) < 0) break;
          ++next;
        }
      }
    }
    for (int i = 0; i < 500 && done != pid && (done = ::waitpid(pid, &st, WNOHANG)) == 0; ++i) ::usleep(10000);
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
    }
    if (signal != nullptr) {
      char buf[4096];
      for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
      }
      struct termios t {};
      if (::tcgetattr(slave, &t) == 0) signal->localModes = t.c_lflag;
      ::close(slave);
    }
    ::close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The terminal turns every line feed into a carriage return and a line feed.
    std::string text;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
      if (r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n') continue;
      text += r.out[i];
    }
    r.out = StripColors(text);
    return r;
  }

  // Every file below "cendrix" of the run's folder, relative to it, in name order.
  std::vector<std::string> GeneratedFiles() const {
    std::vector<std::string> out;
    std::filesystem::path root = dir() / "cendrix";
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The one generated file whose relative path ends with `suffix`; empty when none or several.
  std::filesystem::path FindGenerated(const std::string& suffix) const {
    std::filesystem::path found;
    int n = 0;
    for (const auto& f : GeneratedFiles()) {
      if (f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found = dir() / f;
        ++n;
      }
    }
    return n == 1 ? found : std::filesystem::path();
  }

 private:
  std::map<std::string, std::string> withTools() const {
    auto e = env;
    tools.ApplyTo(e);
    return e;
  }
};

}  // namespace zptest
