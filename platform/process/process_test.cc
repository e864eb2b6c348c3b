#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/interrupt/interrupt.h"
#include "tests/support/temp_dir.h"

namespace {

proc::Command Sh(const std::string& script) {
  proc::Command c;
  c.Name = "sh";
  c.Args = {"-c", script};
  c.Stdout = proc::StreamSpec::Capture();
  c.Stderr = proc::StreamSpec::Capture();
  return c;
}

// Sets PATH for one test.
class PathGuard {
 public:
  explicit PathGuard(const std::string& path) : old_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(ProcessTest, CapturesBothStreamsInWriteOrderAndTheExitStatus) {
  proc::SpawnRunner r;
  auto o = r.Run(Sh("echo one; echo two >&2; echo three; exit 3"));
  EXPECT_TRUE(o.started);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.exitCode, 3);
  EXPECT_EQ(o.output, "one\ntwo\nthree\n");
  EXPECT_EQ(o.Reason(), "exit status 3");
}

TEST(ProcessTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  proc::SpawnRunner r;
  proc::Command c = Sh("printf '[%s]' \"$@\"");
  c.Args.insert(c.Args.end(), {"prog", "a b", "$HOME", "*", ";echo no"});
  auto o = r.Run(c);
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.output, "[a b][$HOME][*][;echo no]");
}

TEST(ProcessTest, EnvironmentFolderAndInput) {
  proc::SpawnRunner r;
  proc::Command c = Sh("echo \"$ZP_X\"; pwd; cat");
  c.Env = std::vector<std::string>{"ZP_X=set", "PATH=/usr/bin:/bin"};
  c.Stdin = proc::StreamSpec::Text("from stdin");
  c.Dir = "/";
  auto o = r.Run(c);
  EXPECT_TRUE(o.ok()) << o.Reason();
  EXPECT_EQ(o.output, "set\n/\nfrom stdin");
}

TEST(ProcessTest, LargeInputToAProgramThatDoesNotReadIt) {
  proc::SpawnRunner r;
  proc::Command c = Sh("exit 0");
  c.Stdin = proc::StreamSpec::Text(std::string(1 << 20, 'x'));
  auto o = r.Run(c);
  EXPECT_TRUE(o.ok()) << o.Reason();
}

TEST(ProcessTest, DiscardedStreamsAndOutputIntoAFile) {
  zptest::TempDir tmp;
  proc::SpawnRunner r;
  proc::Command c = Sh("echo to-file; echo dropped >&2");
  int fd = open((tmp.path() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  c.Stdout = proc::StreamSpec::File(fd);
  c.Stderr = proc::StreamSpec::Discard();
  auto o = r.Run(c);
  close(fd);
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(tmp.Read("out.txt"), "to-file\n");
}

TEST(ProcessTest, StartFailures) {
  zptest::TempDir tmp;
  proc::SpawnRunner r;
  proc::Command missing;
  missing.Name = "zp-no-such-program";
  auto o = r.Run(missing);
  EXPECT_FALSE(o.started);
  EXPECT_EQ(o.Reason(), "exec: \"zp-no-such-program\": executable file not found in $PATH");

  proc::Command badDir = Sh("true");
  badDir.Dir = (tmp.path() / "missing").string();
  o = r.Run(badDir);
  EXPECT_FALSE(o.started);
  EXPECT_EQ(o.Reason(), "chdir " + badDir.Dir + ": no such file or directory");
}

TEST(ProcessTest, Signals) {
  proc::SpawnRunner r;
  auto o = r.Run(Sh("kill -KILL $$"));
  EXPECT_TRUE(o.started);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.Reason(), "signal: killed");
}

TEST(ProcessTest, LookPathSkipsRelativeEntriesAndNonExecutables) {
  zptest::TempDir tmp;
  tmp.Write("bin/tool", "#!/bin/sh\n");
  tmp.Write("plain/tool", "#!/bin/sh\n");
  chmod((tmp.path() / "bin/tool").c_str(), 0755);
  {
    PathGuard path("bin::" + (tmp.path() / "plain").string());
    EXPECT_FALSE(proc::LookPath("tool").ok());  // relative entry, non-executable file
  }
  PathGuard path((tmp.path() / "plain").string() + ":" + (tmp.path() / "bin").string());
  auto p = proc::LookPath("tool");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (tmp.path() / "bin/tool").string());

  proc::Command c;
  c.Name = "tool";
  c.Args = {"get", "pods"};
  EXPECT_EQ(proc::CommandLine(c), (tmp.path() / "bin/tool").string() + " get pods");
  c.Name = "zp-no-such-program";
  EXPECT_EQ(proc::CommandLine(c), "zp-no-such-program get pods");
  c.Args = {"create", "secret", "--from-literal=password=s3cret", "s3cret"};
  c.Secrets = {"s3cret", ""};
  EXPECT_EQ(proc::CommandLine(c), "zp-no-such-program create secret --from-literal=password=***** *****");
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A folder that a death test's child (a new run of this program) shares with the test: the
// parent's, handed down through the environment.
class SharedDir {
 public:
  SharedDir() {
    if (const char* d = getenv("ZP_PROCTEST_DIR")) {
      path_ = d;
    } else {
      path_ = tmp_.path().string();
      setenv("ZP_PROCTEST_DIR", path_.c_str(), 1);
      owner_ = true;
    }
  }
  ~SharedDir() {
    if (owner_) unsetenv("ZP_PROCTEST_DIR");
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The process id a child wrote into the file.
  pid_t Pid(const std::string& name) const {
    std::FILE* f = std::fopen(File(name).c_str(), "r");
    int pid = -1;
    if (f) {
      if (std::fscanf(f, "%d", &pid) != 1) pid = -1;
      std::fclose(f);
    }
    return pid;
  }

 private:
  zptest::TempDir tmp_;
  std::string path_;
  bool owner_ = false;
};

TEST(ProcessTest, StartedChildRunsInTheBackgroundUntilWaitedFor) {
  zptest::TempDir tmp;
  std::string fifo = (tmp.path() / "go").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  proc::SpawnRunner r;
  // The child blocks on the fifo until we open it, so Start must return while it still runs.
  auto child = r.Start(Sh("echo started; read line < " + fifo + "; echo \"got $line\"; exit 4"));
  ASSERT_TRUE(child.ok()) << child.error().message();
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x\n", 2), 2);
  close(fd);
  proc::Outcome o = (*child)->Wait();
  EXPECT_TRUE(o.started);
  EXPECT_EQ(o.exitCode, 4);
  EXPECT_EQ(o.output, "started\ngot x\n");
  EXPECT_EQ((*child)->Wait().exitCode, 4);  // same outcome again
  (*child)->Kill();                          // reaped: nothing to do

  proc::Command missingCmd;
  missingCmd.Name = "zp-no-such-program";
  auto missing = r.Start(missingCmd);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "exec: \"zp-no-such-program\": executable file not found in $PATH");
}

TEST(ProcessTest, KillEndsAStartedChildWhileAnotherThreadWaits) {
  zptest::TempDir tmp;
  std::string pidFile = (tmp.path() / "pid").string();
  proc::SpawnRunner r;
  auto child = r.Start(Sh("echo $$ > " + pidFile + "; echo up; exec sleep 600"));
  ASSERT_TRUE(child.ok());
  proc::Outcome waited;
  std::thread waiter([&] { waited = (*child)->Wait(); });
  std::string pid;
  while (pid.empty() || pid.back() != '\n') {  // written before "up"
    std::this_thread::yield();
    pid = tmp.Read("pid");
  }
  (*child)->Kill();
  waiter.join();
  EXPECT_EQ(waited.Reason(), "signal: killed");
  EXPECT_EQ(waited.output, "up\n");
  EXPECT_FALSE(Alive(std::stoi(pid)));
}

TEST(ProcessTest, DroppingTheHandleOfARunningChildEndsIt) {
  zptest::TempDir tmp;
  std::string pidFile = (tmp.path() / "pid").string();
  proc::SpawnRunner r;
  {
    auto child = r.Start(Sh("echo $$ > " + pidFile + "; exec sleep 600"));
    ASSERT_TRUE(child.ok());
    while (tmp.Read("pid").empty() || tmp.Read("pid").back() != '\n') std::this_thread::yield();
  }
  EXPECT_FALSE(Alive(std::stoi(tmp.Read("pid"))));
}

TEST(ProcessTest, InjectedRunnerIsUsedAndRestored) {
  struct Fake : proc::Runner {
    zp::Result<std::string> LookPath(const std::string& name) override { return "/fake/" + name; }
    proc::Outcome Run(const proc::Command&) override { return {}; }
  } fake;
  proc::Command c;
  c.Name = "kubectl";
  {
    proc::ScopedRunner scoped(&fake);
    EXPECT_EQ(&proc::DefaultRunner(), &fake);
    EXPECT_EQ(proc::CommandLine(c), "/fake/kubectl");
  }
  EXPECT_NE(&proc::DefaultRunner(), &fake);
}

// The interrupt reaches the waiting parent from the child itself, so the wait is blocked when it
// comes. The child notes its process id first; the parent must have killed it before ending.
TEST(ProcessDeathTest, AnInterruptDuringAChildWaitKillsTheChildAndEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void(const proc::Command&)> wait;
  };
  // A fake clock that lets no time pass: only the interrupt can end the wait.
  struct StillClock : proc::Clock {
    time_point Now() override { return {}; }
    void Sleep(duration) override {}
  };
  const std::vector<Case> cases = {
      {"Run", [](const proc::Command& c) { proc::SpawnRunner().Run(c); }},
      {"Child::Wait", [](const proc::Command& c) { (*proc::SpawnRunner().Start(c))->Wait(); }},
      {"RunUntil", [](const proc::Command& c) {
         StillClock clock;
         proc::SpawnRunner().RunUntil(c, clock, proc::Clock::time_point{} + std::chrono::hours(1));
       }},
  };
  // Each death test's child runs this body again up to its own case, so the checks come after
  // all of them and every case has a file of its own.
  SharedDir dir;
  std::vector<std::string> files;
  for (const auto& tc : cases) {
    for (bool capture : {true, false}) {
      SCOPED_TRACE(tc.name);
      files.push_back(dir.File(std::string("pid-") + std::to_string(files.size())));
      proc::Command c = Sh("echo $$ > " + files.back() + "; kill -INT $PPID; echo up; exec sleep 600");
      if (!capture) c.Stdout = c.Stderr = proc::StreamSpec::Discard();
      EXPECT_EXIT(
          {
            interrupt::Install();
            console::AddFatalHook([] { std::fputs("hooks ran\n", stderr); });
            tc.wait(c);
            std::fputs("the wait returned\n", stderr);
            _exit(0);
          },
          ::testing::ExitedWithCode(130), "^hooks ran\n$");
    }
  }
  for (const auto& f : files) {
    const pid_t pid = dir.Pid(f.substr(f.rfind('/') + 1));
    ASSERT_GT(pid, 0) << f;
    EXPECT_FALSE(Alive(pid)) << f;
  }
}

TEST(ProcessDeathTest, AFatalEndKillsEveryChildStillRunning) {
  SharedDir dir;
  EXPECT_EXIT(
      {
        proc::SpawnRunner r;
        auto a = r.Start(Sh("echo $$ > " + dir.File("a") + "; exec sleep 600"));
        auto b = r.Start(Sh("echo $$ > " + dir.File("b") + "; exec sleep 600"));
        while (dir.Pid("a") <= 0 || dir.Pid("b") <= 0) std::this_thread::yield();
        console::FatalExit("stop\n");
      },
      ::testing::ExitedWithCode(1), "^stop\n$");
  for (const char* name : {"a", "b"}) {
    ASSERT_GT(dir.Pid(name), 0);
    EXPECT_FALSE(Alive(dir.Pid(name)));
  }
}

// Time passes only through the clock's sleeps: a look of up to 100 ms (real) at the child's
// descriptors, and up to a minute (at least a second) when it showed no life meanwhile. So a stalled child is killed after
// a few looks, and a quick one ends long before its deadline.
struct SteppingClock : proc::Clock {
  time_point now{};
  time_point Now() override { return now; }
  void Sleep(duration d) override { now += d; }
  void SleepWhileQuiet(duration d, const std::vector<int>& fds) override {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    if (poll(p.data(), p.size(), 100) == 0) {
      now += std::max<duration>(std::min<duration>(d, std::chrono::minutes(1)), std::chrono::seconds(1));
    }
  }
};

TEST(ProcessTest, AChildPastItsDeadlineIsKilledOnTheInjectedClock) {
  zptest::TempDir tmp;
  const std::string pidFile = (tmp.path() / "pid").string();
  SteppingClock clock;
  const auto deadline = clock.now + std::chrono::minutes(2);
  proc::Outcome o = proc::SpawnRunner().RunUntil(Sh("echo $$ > " + pidFile + "; echo up; exec sleep 600"), clock, deadline);
  EXPECT_TRUE(o.timedOut);
  EXPECT_EQ(o.Reason(), "signal: killed");
  EXPECT_EQ(o.output, "up\n");
  EXPECT_GT(clock.now, deadline);
  EXPECT_LE(clock.now, deadline + std::chrono::seconds(1));
  EXPECT_FALSE(Alive(std::stoi(tmp.Read("pid"))));

  // A child that ends in time keeps its outcome; one whose deadline has passed is killed at once.
  SteppingClock quick;
  const auto later = quick.now + std::chrono::hours(1);
  o = proc::SpawnRunner().RunUntil(Sh("echo done; exit 3"), quick, later);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.exitCode, 3);
  EXPECT_EQ(o.output, "done\n");
  EXPECT_LT(quick.now, later);
  o = proc::SpawnRunner().RunUntil(Sh("exec sleep 600"), quick, quick.now);
  EXPECT_TRUE(o.timedOut);
}

TEST(ProcessTest, RunnersThatAnswerThemselvesAnswerDeadlineRunsAsRuns) {
  struct Fake : proc::Runner {
    zp::Result<std::string> LookPath(const std::string& name) override { return name; }
    proc::Outcome Run(const proc::Command&) override {
      proc::Outcome o;
      o.started = true;
      o.exitCode = 0;
      o.output = "answered";
      return o;
    }
  } fake;
  SteppingClock clock;
  EXPECT_EQ(fake.RunUntil(proc::Command{}, clock, clock.now).output, "answered");
}

TEST(ProcessDeathTest, OutputPastTheLimitKillsTheChildAndEndsTheRun) {
  SharedDir dir;
  for (bool deadline : {false, true}) {
    const std::string pidFile = dir.File(deadline ? "deadline" : "plain");
    EXPECT_EXIT(
        {
          proc::SetOutputLimit(100000);
          proc::Command c = Sh("echo $$ > " + pidFile + "; exec yes");
          if (deadline) {
            proc::SpawnRunner().RunUntil(c, proc::RealClock(), proc::RealClock().Now() + std::chrono::hours(1));
          } else {
            proc::SpawnRunner().Run(c);
          }
          _exit(0);
        },
        ::testing::ExitedWithCode(1), "^output of sh exceeds 100000 bytes\n$");
  }
  for (const char* name : {"plain", "deadline"}) {
    ASSERT_GT(dir.Pid(name), 0);
    EXPECT_FALSE(Alive(dir.Pid(name)));
  }
  // Up to the limit is fine.
  std::size_t old = proc::SetOutputLimit(6);
  proc::Outcome o = proc::SpawnRunner().Run(Sh("printf 123456"));
  proc::SetOutputLimit(old);
  EXPECT_EQ(o.output, "123456");
  EXPECT_EQ(proc::OutputLimit(), proc::kDefaultOutputLimit);
}

// Whether our children start with SIGHUP, SIGINT and SIGTERM ignored: "1 ignored\n2 default\n...".
std::string ChildDispositions() {
  proc::Command c;
  c.Name = "cat";
  c.Args = {"/proc/self/status"};
  c.Stdout = proc::StreamSpec::Capture();
  const std::string status = proc::SpawnRunner().Run(c).output;
  const auto at = status.find("SigIgn:");
  const unsigned long long ignored = at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 16);
  std::string out;
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    out += std::to_string(sig) + ((ignored >> (sig - 1)) & 1 ? " ignored\n" : " default\n");
  }
  return out;
}

// What a signal the caller ignored means for our children: still ignored (nohup reaches them too);
// a signal we handle reaches them with its default action.
TEST(ProcessDeathTest, ChildrenKeepTheIgnoredSignalsAndGetTheHandledOnesAtTheirDefault) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_IGN);
        interrupt::Install();
        std::fputs(ChildDispositions().c_str(), stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^1 ignored\n2 default\n15 ignored\n$");
}

// Starts a child that notes its process id in `file` and waits for it: "started", or the error.
std::string StartAndWait(const std::string& file) {
  auto c = proc::SpawnRunner().Start(Sh("echo $$ > " + file));
  if (!c.ok()) return c.error().message();
  (*c)->Wait();
  return "started";
}

// "refused" for the start error of a run that is ending, the text otherwise.
std::string Refused(const std::string& what) {
  const bool refused = what.rfind("fork/exec ", 0) == 0 && what.ends_with(": the run is ending");
  return refused ? "refused\n" : what + "\n";
}

// Once a thread has begun to end the run, no child starts, on that thread (a hook) or any other:
// the kill of the children may have happened already. Each start would leave a file if it ran.
TEST(ProcessDeathTest, AfterExitHasBegunNoChildStarts) {
  SharedDir dir;
  EXPECT_EXIT(
      {
        console::BeginExit(3);
        std::string other;
        std::thread([&] { other = StartAndWait(dir.File("other-thread")); }).join();
        std::fputs(Refused(StartAndWait(dir.File("start"))).c_str(), stderr);
        std::fputs(Refused(other).c_str(), stderr);
        std::fputs(Refused(proc::SpawnRunner().Run(Sh("echo $$ > " + dir.File("run"))).Reason()).c_str(), stderr);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "^refused\nrefused\nrefused\n$");
  for (const char* name : {"start", "other-thread", "run"}) {
    EXPECT_EQ(dir.Pid(name), -1) << name;
  }
}

// The hooks are taken with the list when the run begins to end; one that ends the run again must
// not leave the children running.
TEST(ProcessDeathTest, AHookThatEndsTheRunAgainLeavesNoChild) {
  SharedDir dir;
  EXPECT_EXIT(
      {
        proc::SpawnRunner r;
        auto child = r.Start(Sh("echo $$ > " + dir.File("child") + "; exec sleep 600"));
        while (dir.Pid("child") <= 0) std::this_thread::yield();
        console::AddFatalHook([] { console::FatalExit("again\n"); });
        console::FatalExit("stop\n");
      },
      ::testing::ExitedWithCode(1), "^$");
  const pid_t pid = dir.Pid("child");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));
  if (Alive(pid)) ::kill(pid, SIGKILL);
}

TEST(EnvironWith, SetsTheGivenVariablesOnceAndDropsAPrefix) {
  setenv("ZP_ENVTEST_KEEP", "k", 1);
  setenv("ZP_ENVTEST_SET", "old", 1);
  setenv("ZP_ENVTEST_DROP_1", "x", 1);
  auto env = proc::EnvironWith({"ZP_ENVTEST_SET=new", "ZP_ENVTEST_DROP_2=y"}, "ZP_ENVTEST_DROP_");
  unsetenv("ZP_ENVTEST_KEEP");
  unsetenv("ZP_ENVTEST_SET");
  unsetenv("ZP_ENVTEST_DROP_1");
  auto count = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
  EXPECT_EQ(count("ZP_ENVTEST_KEEP=k"), 1);
  EXPECT_EQ(count("ZP_ENVTEST_SET=new"), 1);
  EXPECT_EQ(count("ZP_ENVTEST_SET=old"), 0);
  EXPECT_EQ(count("ZP_ENVTEST_DROP_1=x"), 0);
  EXPECT_EQ(count("ZP_ENVTEST_DROP_2=y"), 1);  // what is given stays, whatever its name
}

}  // namespace
