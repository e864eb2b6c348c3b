// `zp apply` sent a signal while its request is open: started with the signal ignored (nohup, a
// background job of a script) the run goes on to its result; otherwise it ends with 128 + the
// signal's number.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/apply_fixture.h"

namespace zptest {
namespace {

// An apply answer held back until the test lets it go.
struct HeldAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false;
  bool released = false;

  bool AwaitArrival() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
};

class ApplySignals : public ApplyE2E {
 protected:
  void SetUp() override {
    ApplyE2E::SetUp();
    Write("app.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n");
  }
  // From now on the apply is answered only once the test lets it go (the newest route wins).
  void HoldApply() {
    held_->Release();
    held_ = std::make_shared<HeldAnswer>();
    auto held = held_;
    deploy_.http().On("POST", deploy_.ApplyPath(), [held](const RecordedRequest&) {
      std::unique_lock<std::mutex> lock(held->mu);
      held->arrived = true;
      held->cv.notify_all();
      held->cv.wait(lock, [&] { return held->released; });
      return FakeResponse{.body = R"({"changes":{"ids":[{"kind":"CI","created":["Applications/App"]}]}})",
                          .contentType = "application/json"};
    });
  }
  void TearDown() override { held_->Release(); }

  // Starts `zp apply -f app.yaml` with `ignored` ignored and the other signals at their default,
  // as nohup or a shell would start it.
  Spawned Start(int ignored) {
    Spawned s{-1, zp_.dir() / ".run.in", zp_.dir() / ".run.out", zp_.dir() / ".run.err"};
    std::vector<std::string> argStore{ZP_BINARY, "apply", "-f", "app.yaml"};
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = zp_.env;
    env["HOME"] = zp_.home().string();
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = ::open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string dir = zp_.dir().string();
    s.pid = ::fork();
    if (s.pid == 0) {
      for (int sig : {SIGHUP, SIGINT, SIGTERM}) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0) {
        _exit(127);
      }
      ::execve(ZP_BINARY, argv.data(), envp.data());
      _exit(127);
    }
    ::close(out);
    ::close(err);
    return s;
  }

  // The run's result once it has ended on its own (within a minute), before the answer comes.
  RunResult EndedWithoutAnswer(const Spawned& s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (info.si_pid == 0) {
      ADD_FAILURE() << "the run went on";
      ::kill(s.pid, SIGKILL);
    }
    return Collect(s);
  }

  std::shared_ptr<HeldAnswer> held_ = std::make_shared<HeldAnswer>();
};

TEST_F(ApplySignals, ASignalIgnoredAtTheStartLeavesTheRunToItsResult) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    HoldApply();
    Spawned s = Start(sig);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(held_->AwaitArrival());
    // An ignored signal is dropped as it is sent: by the time kill returns there is nothing left to see.
    ::kill(s.pid, sig);
    held_->Release();
    RunResult r = Collect(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Created CI Applications/App"), std::string::npos) << r.out;
  }
}

TEST_F(ApplySignals, ASignalAtItsDefaultEndsTheRunWithItsStatus) {
  struct Case {
    int ignored;
    int sig;
    int status;
  };
  // Ignoring one signal leaves the others as they were.
  for (const Case& c : {Case{0, SIGHUP, 129}, Case{0, SIGINT, 130}, Case{0, SIGTERM, 143}, Case{SIGHUP, SIGTERM, 143},
                        Case{SIGINT, SIGHUP, 129}}) {
    SCOPED_TRACE(c.sig);
    HoldApply();
    Spawned s = Start(c.ignored);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(held_->AwaitArrival());
    ::kill(s.pid, c.sig);
    RunResult r = EndedWithoutAnswer(s);
    held_->Release();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.find("Created CI"), std::string::npos) << r.out;
  }
}

TEST_F(ApplySignals, ASignalWhileTheArchiveIsSentLeavesNoArchive) {
  Write("files/a.txt", "A\n");
  Write("app.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n  file: !file files/a.txt\n");
  HoldApply();
  Spawned s = Start(0);
  ASSERT_GT(s.pid, 0);
  ASSERT_TRUE(held_->AwaitArrival());
  ASSERT_EQ(TempLeft().size(), 1u);  // the archive, while its request is open
  ::kill(s.pid, SIGTERM);
  RunResult r = EndedWithoutAnswer(s);
  held_->Release();
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_TRUE(TempLeft().empty());
}

}  // namespace
}  // namespace zptest
