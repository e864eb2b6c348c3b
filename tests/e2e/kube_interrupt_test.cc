// Signals during `zp kube install`: sent while a tool stalls (keytool, an apply, the runner's
// port forward) or while a question waits on a terminal. The run ends with 128 + the signal and
// leaves no keystore, no temporary resource file, no child and no raw terminal behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// Readiness, not timing: the file shows up once the stalled tool runs, unless the run ended.
bool AwaitFile(const fs::path& p, pid_t run) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(p)) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(run), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the process no longer runs (gone, or only waiting for its parent to collect it).
bool Stopped(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    std::string stat = zptest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t PidIn(const fs::path& file) { return static_cast<pid_t>(std::stol("0" + zptest::ReadFile(file))); }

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

  // The fake kubectl notes its process id and waits for the calls that match.
  void StallKubectl(const std::string& glob) {
    Response stall;
    stall.PidFile = kubectlPid().string();
    stall.Sleep = 30;
    fx.On("kubectl", glob, stall);
  }
  fs::path kubectlPid() const { return kube.dir() / "kubectl.pid"; }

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

  // Starts the install, waits until the stalled tool wrote `pidFile`, sends the signal and
  // checks that the run ended with `status` and left no child and no file behind. With
  // `holdsFiles` the keystore or a resource file is there while the tool stalls.
  zptest::RunResult SignalWhileStalled(const std::string& answers, const fs::path& pidFile, int sig, int status,
                                       bool holdsFiles) {
    auto started = kube.Start(args(answers));
    EXPECT_TRUE(AwaitFile(pidFile, started.pid));
    const pid_t child = PidIn(pidFile);
    EXPECT_GT(child, 0);
    EXPECT_EQ(leftovers().empty(), !holdsFiles);
    ::kill(started.pid, sig);
    auto r = kube.Finish(started);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    if (child > 0) {
      EXPECT_TRUE(Stopped(child));
    }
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
    auto r = run.SignalWhileStalled("deploy-install.yaml", run.keytoolPid(), c.sig, c.status, true);
    EXPECT_FALSE(has(r.out + r.err, "Created keystore"));
  }
}

TEST(KubeInterrupt, SigtermDuringAStalledApplyRemovesItsResourceFile) {
  InterruptRun run;
  run.StallKubectl("apply --server-side *");
  auto r = run.SignalWhileStalled("deploy-install.yaml", run.kubectlPid(), SIGTERM, 143, true);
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
  run.StallKubectl("port-forward *");
  run.SignalWhileStalled("release-install-runner-local.yaml", run.kubectlPid(), SIGTERM, 143, false);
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
    EXPECT_TRUE(signal.localModes & ECHO);
    EXPECT_TRUE(signal.localModes & ICANON);
    if (c.sig == 0) {
      EXPECT_TRUE(has(r.out, "interrupt")) << r.out;
    }
  }
}

}  // namespace
