#include "platform/interrupt/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/console/console.h"

namespace interrupt {
namespace {

TEST(Interrupt, EachSignalEndsWithItsOwnStatusAfterTheCleanUp) {
  struct Case {
    int sig;
    int status;
  };
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    EXPECT_EQ(ExitStatus(c.sig), c.status);
    EXPECT_EXIT(
        {
          signal(c.sig, SIG_DFL);  // as a run from a terminal starts, whatever started the tests
          Install();
          console::AddFatalHook([] { console::Write(console::Stream::Err, "cleaned\n"); });
          kill(getpid(), c.sig);
          ExitIfPending();
        },
        ::testing::ExitedWithCode(c.status), "cleaned\n");
  }
}

TEST(Interrupt, NothingRecordedLetsTheRunGoOn) {
  ResetForTests();
  ExitIfPending();
  EXPECT_EQ(Pending(), 0);
}

// Started under nohup (or as a background job): an ignored signal changes nothing, and the
// signals that were not ignored still end the run.
TEST(Interrupt, ASignalIgnoredAtTheStartStaysIgnored) {
  struct Case {
    int ignored;
    int other;
    int otherStatus;
  };
  for (const Case& c : {Case{SIGHUP, SIGTERM, 143}, Case{SIGINT, SIGHUP, 129}, Case{SIGTERM, SIGINT, 130}}) {
    SCOPED_TRACE(c.ignored);
    EXPECT_EXIT(
        {
          signal(c.ignored, SIG_IGN);
          signal(c.other, SIG_DFL);
          Install();
          Install();  // again: still ignored
          kill(getpid(), c.ignored);
          ExitIfPending();
          struct sigaction now {};
          sigaction(c.ignored, nullptr, &now);
          console::Write(console::Stream::Err, now.sa_handler == SIG_IGN ? "still ignored\n" : "handled\n");
          kill(getpid(), c.other);
          ExitIfPending();
          _exit(0);
        },
        ::testing::ExitedWithCode(c.otherStatus), "^still ignored\n$");
  }
}

// The main task and a watcher may both see the signal: the clean-up runs once, to its end. The
// hook holds the first exit until the other thread waits in its own, whichever came first.
TEST(Interrupt, TwoThreadsExitingRunTheCleanUpOnce) {
  EXPECT_EXIT(
      {
        Install();
        console::AddFatalHook([] {
          while (console::ExitWaiters() < 1) std::this_thread::yield();
          console::Write(console::Stream::Err, "cleaned\n");
        });
        Record(SIGTERM);
        std::thread([] { Exit(); }).detach();
        Exit();
      },
      ::testing::ExitedWithCode(143), "^cleaned\n$");
}

}  // namespace
}  // namespace interrupt
