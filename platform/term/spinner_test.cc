/*
 * Runs the spinner against captured console output. The cases cover frames and the erase on a
 * terminal, silence without one, and a restart followed by a stop on destruction. They also check
 * that other console lines are never split, and that a fatal exit erases before its message.
 */
#include "platform/term/spinner.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "platform/console/console.h"

namespace {

using namespace std::chrono_literals;

TEST(SpinnerTest, DrawsLabelAndFramesOnATerminalAndErasesOnStop) {
  console::ScopedCapture cap(/*terminal=*/true);
  term::Spinner s(term::CharSet9(), 10ms);
  s.SetLabel("Waiting... ");
  s.Start();
  EXPECT_TRUE(s.Active());
  // Wait for a full turn of the frames; slow machines get time.
  for (int i = 0; i < 500 && cap.out().find("\\") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  s.Stop();
  EXPECT_FALSE(s.Active());
  const std::string out = cap.out();
  // rfind at position 0 checks a prefix: the first four draws show the label with each frame in
  // order.
  EXPECT_EQ(out.rfind("\r\x1b[KWaiting... |\r\x1b[KWaiting... /\r\x1b[KWaiting... -\r\x1b[KWaiting... \\", 0), 0u)
      << out;
  // The last four bytes are kEraseLine, written by Stop.
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
  // Nothing more after Stop.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(cap.out(), out);
  s.Stop();  // twice is fine
}

TEST(SpinnerTest, SilentWithoutATerminal) {
  console::ScopedCapture cap(/*terminal=*/false);
  term::Spinner s(term::CharSet9(), 5ms);
  s.SetLabel("x");
  s.Start();
  // Start returned without a thread because the stream is not a terminal.
  EXPECT_FALSE(s.Active());
  std::this_thread::sleep_for(20ms);
  s.Stop();
  EXPECT_EQ(cap.out(), "");
}

TEST(SpinnerTest, RestartsAndStopsOnDestruction) {
  console::ScopedCapture cap(true);
  {
    term::Spinner s({"a", "b"}, 5ms);
    s.Start();
    s.Stop();
    s.SetLabel("L");
    s.Start();
    // After Stop and Start, the label set in between must appear together with a frame.
    for (int i = 0; i < 500 && cap.out().find("La") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  }
  const std::string out = cap.out();
  EXPECT_NE(out.find("\r\x1b[KLa"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
}

TEST(SpinnerTest, ConsoleWritesNeverInterleaveWithFrames) {
  console::ScopedCapture cap(true);
  term::Spinner s(term::CharSet9(), 1ms);
  s.SetLabel("spin ");
  s.Start();
  const std::string line = "a line written while the spinner draws\n";
  for (int i = 0; i < 200; ++i) console::Write(console::Stream::Out, line);
  s.Stop();
  std::string out = cap.out();
  std::size_t whole = 0;
  // Counts whole copies only, so a frame written into the middle of a line would lower the count.
  for (std::size_t pos = out.find(line); pos != std::string::npos; pos = out.find(line, pos + 1)) ++whole;
  EXPECT_EQ(whole, 200u);
}

// The expected output shows a frame after the label, then the erase right before the message. So
// the fatal hook stopped the spinner first, and the exit code is 1.
TEST(SpinnerDeathTest, FatalExitStopsTheSpinnerBeforeTheMessage) {
  // The spinner draws on standard error here so that the death test sees its last erase.
  EXPECT_EXIT(
      {
        console::SetStream(console::Stream::Out, &std::cerr, true);
        term::Spinner s(term::CharSet9(), 1ms);
        s.SetLabel("busy ");
        s.Start();
        std::this_thread::sleep_for(20ms);
        console::FatalExit("boom\n");
      },
      ::testing::ExitedWithCode(1), "busy [-|/\\\\].*\r\x1b\\[Kboom\n$");
}

}  // namespace
