#include "platform/interrupt/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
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

// The main task and a watcher may both see the signal: the clean-up runs once, to its end.
TEST(Interrupt, TwoThreadsExitingRunTheCleanUpOnce) {
  EXPECT_EXIT(
      {
        Install();
        console::AddFatalHook([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
