/*
 * Checks LiveArea through a captured console that reports itself as a terminal or not, and checks
 * Green against environment settings. An hour-long interval keeps the thread from drawing on its
 * own, so output appears only at Flush and Stop and the escape sequences are exact.
 */
#include "platform/term/live.h"

#include <stdlib.h>

#include <iostream>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/term/color.h"

namespace term {
namespace {

using std::chrono::hours;

TEST(LiveArea, OnATerminalEachUpdateReplacesTheLinesShownBefore) {
  console::ScopedCapture capture(/*terminal=*/true);
  LiveArea area(hours(1));  // draws only on update, flush and stop
  area.Start();
  // The first draw erases nothing. "a\nb\n" leaves two row breaks, so the next draw clears the
  // line and goes up twice, and "c\n" leaves one. Stop then draws the still pending "d".
  area.Update("a\nb\n");
  area.Flush();
  area.Update("c\n");
  area.Flush();
  area.Update("d");
  area.Stop();
  EXPECT_FALSE(area.Active());
  EXPECT_EQ(capture.out(),
            "a\nb\n"
            "\r\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K"
            "c\n"
            "\r\x1b[2K\x1b[1A\x1b[2K"
            "d");
}

TEST(LiveArea, TheThreadDrawsAnUpdateWithoutBeingAsked) {
  console::ScopedCapture capture(true);
  LiveArea area(std::chrono::milliseconds(1));
  area.Start();
  area.Update("x\n");
  // Waits up to about a second for the thread to draw on its own.
  for (int i = 0; i < 500 && capture.out().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(capture.out(), "x\n");
  area.Stop();
  EXPECT_EQ(capture.out(), "x\n");  // nothing pending: stop draws nothing more
}

TEST(LiveArea, WithoutATerminalUpdatesAreWrittenPlainly) {
  console::ScopedCapture capture(false);
  LiveArea area;
  area.Start();
  area.Update("one\n");
  area.Update("two\n");
  area.Stop();
  EXPECT_EQ(capture.out(), "one\ntwo\n");
}

TEST(LiveAreaDeathTest, FatalExitFlushesAndStopsTheAreaBeforeTheMessage) {
  EXPECT_EXIT(
      {
        console::SetStream(console::Stream::Out, &std::cerr, true);
        LiveArea area(hours(1));
        area.Start();
        area.Update("summary\n");
        console::FatalExit("boom\n");
      },
      ::testing::ExitedWithCode(1), "summary\nboom");
}

TEST(Color, GreenOnlyOnATerminalWithoutNoColorOrADumbTerm) {
  // Each Green call rereads the environment. Changes made inside the terminal capture alter the
  // result at once, and a non-terminal capture removes colour even with TERM=xterm.
  unsetenv("NO_COLOR");
  setenv("TERM", "xterm", 1);
  {
    console::ScopedCapture terminal(true);
    EXPECT_EQ(Green("[Parallel]"), "\x1b[32m[Parallel]\x1b[0m");
    setenv("NO_COLOR", "1", 1);
    EXPECT_EQ(Green("[Parallel]"), "[Parallel]");
    unsetenv("NO_COLOR");
    setenv("TERM", "dumb", 1);
    EXPECT_EQ(Green("[Parallel]"), "[Parallel]");
    setenv("TERM", "xterm", 1);
  }
  console::ScopedCapture file(false);
  EXPECT_EQ(Green("[Parallel]"), "[Parallel]");
}

}  // namespace
}  // namespace term
