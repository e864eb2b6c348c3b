// Signals during `zp kube install`: sent while a tool stalls (keytool, an apply, the runner's
// port forward) or while a question waits on a terminal. The run ends with 128 + the signal and
// leaves no keystore, no temporary resource file, no child and no raw terminal behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"

namespace {

namespace fs = std::filesystem;
using Response = zptest::FakeTools::Response;
using Lines = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Readiness, not timing: waits until `stalled` knows the stalled tool's process, or the run ended.
pid_t AwaitStalled(const std::function<pid_t()>& stalled, pid_t run) {
  for (int i = 0; i < 2000; ++i) {
    if (pid_t pid = stalled(); pid > 0) return pid;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(run), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run) {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Killed and collected by the run: the process is gone, not even waiting to be collected.
bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// One install run with the fake tools, a fake keytool and instant waits.
class InterruptRun {
 public:
  // Without `helm` (and with the tool checks on, so that this is noticed) no release is waited for.
  explicit InterruptRun(bool helm = false) {
    // Nothing marks the custom resource deployed.
    fx.On("kubectl", "wait *", Response{"condition met\n"});
    if (!helm) {
      fx.Remove("helm");
      kube.env.erase("ZP_SKIP_TOOL_CHECK");
    }
    kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
    FakeKeytool(false);
  }

  // A keytool that writes a keystore and notes the file's mode and its own process id; with
  // `stall` it then waits instead of ending.
  void FakeKeytool(bool stall) {
    const fs::path script = fx.binDir() / "keytool";
    const std::string pid = keytoolPid().string();
    fs::remove(script);
    std::ofstream(script) << "#!/bin/sh\n"
                          << "[ \"$1\" = -h ] && exit 0\n"
                          << "while [ $# -gt 0 ]; do [ \"$1\" = -keystore ] && ks=$2; shift; done\n"
                          << "printf 'keystore' >\"$ks\"\n"
                          << "stat -c %a \"$ks\" >'" << keystoreMode().string() << "'\n"
                          << "echo $$ >'" << pid << ".part' && mv '" << pid << ".part' '" << pid << "'\n"
                          << (stall ? "exec sleep 30\n" : "");
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path keytoolPid() const { return kube.dir() / "keytool.pid"; }
  fs::path keystoreMode() const { return kube.dir() / "keystore.mode"; }
  pid_t stalledKeytool() const { return static_cast<pid_t>(std::stol("0" + zptest::ReadFile(keytoolPid()))); }

  // The process of the first kubectl call that starts with `prefix` (0 while there is none).
  pid_t stalledKubectl(const std::string& prefix) const {
    try {
      for (const auto& c : fx.Calls("kubectl")) {
        if (c.Line().rfind(prefix, 0) == 0 && c.raw.contains("pid")) return c.raw["pid"].get<pid_t>();
      }
    } catch (const std::exception&) {
      // The fake is still writing its log line.
    }
    return 0;
  }

  Lines args(const std::string& answers) const {
    return {"kube", "install", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a", zptest::FixtureAnswers(answers)};
  }

  // Every keystore and temporary resource file of the run.
  Lines leftovers() const {
    Lines out;
    for (const auto& e : fs::directory_iterator(kube.dir() / "tmp")) out.push_back(e.path().string());
    for (const auto& f : kube.GeneratedFiles()) {
      if (has(f, "repository-keystore.jceks")) out.push_back(f);
    }
    return out;
  }

  // Starts the install, waits until `stalled` names the stalled tool's process, sends the signal
  // and checks that the run ended with `status` and left no child and no file behind. With
  // `holdsFiles` the keystore or a resource file is there while the tool stalls.
  zptest::RunResult SignalWhileStalled(const std::string& answers, const std::function<pid_t()>& stalled, int sig,
                                       int status, bool holdsFiles) {
    auto started = kube.Start(args(answers));
    const pid_t child = AwaitStalled(stalled, started.pid);
    EXPECT_GT(child, 0);
    EXPECT_EQ(leftovers().empty(), !holdsFiles);
    ::kill(started.pid, sig);
    auto r = kube.Finish(started);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    if (child > 0) {
      EXPECT_TRUE(Gone(child));
    }
    EXPECT_EQ(fx.RunningCalls(), Lines{});
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    return r;
  }

  zptest::KubeRun kube;
  zptest::FakeTools& fx = kube.tools;
};

TEST(KubeInterrupt, SignalWhileKeytoolRunsEndsWithItsStatusAndLeavesNoKeystore) {
  struct Case {
    int sig;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.sig);
    InterruptRun run;
    run.FakeKeytool(true);
    auto r = run.SignalWhileStalled("deploy-install.yaml", [&] { return run.stalledKeytool(); }, c.sig, c.status, true);
    EXPECT_FALSE(has(r.out + r.err, "Created keystore"));
  }
}

TEST(KubeInterrupt, SigtermDuringAStalledApplyRemovesItsResourceFile) {
  InterruptRun run;
  run.fx.On("kubectl", "apply --server-side *", Response::Stalled());
  auto r = run.SignalWhileStalled("deploy-install.yaml", [&] { return run.stalledKubectl("apply --server-side"); },
                                  SIGTERM, 143, true);
  // The apply was under way with its file when the signal came.
  EXPECT_TRUE(has(r.out, "Created keystore")) << r.out;
  bool applied = false;
  for (const auto& line : run.kube.KubectlCalls()) applied = applied || line.rfind("apply --server-side", 0) == 0;
  EXPECT_TRUE(applied);
}

TEST(KubeInterrupt, SigtermDuringTheRunnersPortForwardStopsTheForward) {
  InterruptRun run(true);
  run.fx.AddHelmRelease({{"name", "cnx-zpr-cendrix"}, {"namespace", "cendrix"}, {"chart", "cendrix-release-24.1.0"}});
  run.fx.AddNamespace("cendrix");
  run.fx.AddObject({{"apiVersion", "v1"},
                    {"kind", "Service"},
                    {"metadata", {{"name", "cnx-zpr-cendrix-zpr"}, {"namespace", "cendrix"}}}});
  // The forward never listens: the run keeps probing it.
  run.fx.On("kubectl", "port-forward *", Response::Stalled());
  run.SignalWhileStalled("release-install-runner-local.yaml", [&] { return run.stalledKubectl("port-forward"); },
                         SIGTERM, 143, false);
}

TEST(KubeInterrupt, KeystoreIsNeverReadableByOthers) {
  InterruptRun run;
  const mode_t old = ::umask(022);
  auto r = run.kube(run.args("deploy-install.yaml"));
  ::umask(old);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // keytool made the file under the run's umask: private from its first byte.
  EXPECT_EQ(zptest::ReadFile(run.keystoreMode()), "600\n");
  EXPECT_TRUE(run.leftovers().empty());
}

// A question on a terminal: a signal gives the terminal back as it was (echo, whole lines);
// Ctrl-C typed at the question is read as a key and keeps its interrupt error.
TEST(KubeInterrupt, SignalAtAPromptRestoresTheTerminal) {
  struct Case {
    int sig;
    const char* keys;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, "", 143}, Case{SIGHUP, "", 129}, Case{0, "\x03", 1}}) {
    SCOPED_TRACE(c.sig);
    InterruptRun run;
    zptest::KubeRun::TerminalSignal signal{"kubectl context will be used", c.sig, c.keys, 0};
    Lines a = run.args("deploy-install.yaml");
    a.erase(a.begin() + 2);  // asks on the terminal
    auto r = run.kube.OnTerminal(a, {}, &signal);
    EXPECT_EQ(r.status, c.status) << r.out;
    // The question had the terminal in raw mode, or there was nothing to restore.
    EXPECT_TRUE(signal.rawBefore);
    EXPECT_TRUE(signal.localModes & ECHO);
    EXPECT_TRUE(signal.localModes & ICANON);
    if (c.sig == 0) {
      EXPECT_TRUE(has(r.out, "interrupt")) << r.out;
    }
  }
}

}  // namespace
