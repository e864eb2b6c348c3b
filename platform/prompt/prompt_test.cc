/*
 * Tests the terminal prompter through a pseudo-terminal: each question runs on a thread on the
 * slave side while the test types keys on the master side, and a reader thread collects everything
 * shown. Type waits until the prompter has turned raw mode on, and Typed joins the asking thread.
 * Shown and Screen turn the collected output into comparable text or the final screen. Death tests
 * check that a fatal exit or a signal during a question restores the terminal, editor tests check
 * the temporary file's mode, content and removal, and the scripted prompter and default swapping
 * are checked too.
 */
#include "platform/prompt/prompt.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/interrupt/interrupt.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace prompt {
namespace {

// A pseudo-terminal: the prompter works on the slave side, the test types on the master side
// and collects what the prompter shows.
class Pty {
 public:
  // 80 columns keeps the prompter's row counts predictable, and the reader thread drains the
  // master so output does not pile up.
  Pty() {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    // initial_ holds the cooked settings that Restored compares against.
    tcgetattr(slave_, &initial_);
    reader_ = std::thread([this] {
      char buf[512];
      while (true) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        shown_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  // The slave is closed first; once no slave side is open, the master read fails and the reader
  // returns, so join can finish.
  ~Pty() {
    ::close(slave_);
    ::close(master_);
    reader_.join();
  }

  int slave() const { return slave_; }

  // Types the keys after the prompter has set raw mode (so nothing is echoed by the line
  // discipline or lost to a flush).
  void Type(const std::string& keys) {
    WaitRaw();
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void WaitRaw() {
    // Checks ICANON up to 500 times, 2 ms apart, so about a second, before failing.
    for (int i = 0; i < 500; ++i) {
      struct termios t {};
      tcgetattr(slave_, &t);
      if ((t.c_lflag & ICANON) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "the prompter never set raw mode";
  }
  std::string Shown() {
    // The 50 ms pause lets the reader catch up with what was just written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(mu_);
    std::string text;  // the terminal turns each line end into CR LF
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      // Drops the CR of each CR LF so that tests can search for "\n"; a lone CR from an erase
      // stays.
      if (!(shown_[i] == '\r' && i + 1 < shown_.size() && shown_[i + 1] == '\n')) text.push_back(shown_[i]);
    }
    return text;
  }
  // Compares only the input and local flags, the two sets RawMode clears bits in.
  bool Restored() const {
    struct termios t {};
    tcgetattr(slave_, &t);
    return t.c_lflag == initial_.c_lflag && t.c_iflag == initial_.c_iflag;
  }

 private:
  int master_ = -1, slave_ = -1;
  struct termios initial_ {};
  std::thread reader_;
  std::mutex mu_;
  std::string shown_;
};

// Runs `ask` on a thread while `type` types, then joins.
template <class Ask>
auto Typed(Pty& pty, Ask ask, std::vector<std::string> keys) {
  // The result type follows whatever ask returns, and the placeholder error is overwritten once
  // the thread finishes.
  decltype(ask()) result = zp::Error("not run");
  std::thread t([&] { result = ask(); });
  // Each group of keys is typed only once raw mode is on, with a 30 ms gap so the prompter can
  // redraw before the next group.
  for (const auto& k : keys) {
    pty.Type(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  t.join();
  return result;
}

TEST(TerminalPrompter, InputTakesTheReplyOrTheDefaultAndAsksAgainAfterAFailedValidation) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  // The default and the hint appear in the question, with "web" echoed after them.
  auto r = Typed(pty, [&] { return p.Input({"Name?", "app", "the app's name"}, {Required}); }, {"web\r"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "web");
  EXPECT_NE(pty.Shown().find("? Name? (app) [? for help] web"), std::string::npos) << pty.Shown();
  EXPECT_TRUE(pty.Restored());

  auto d = Typed(pty, [&] { return p.Input({"Name?", "app", ""}, {Required}); }, {"\r"});
  EXPECT_EQ(*d, "app");

  // No default: the empty reply is refused and the question comes again; "?" shows the help.
  auto again = Typed(pty, [&] { return p.Input({"Port?", "", "a number"}, {Required}); }, {"\r", "?\r", "8x\x7f" "0\r"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "80");
  std::string shown = pty.Shown();
  EXPECT_NE(shown.find(">> Value is required\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  a number\n"), std::string::npos) << shown;
  EXPECT_TRUE(pty.Restored());
}

TEST(TerminalPrompter, PasswordEchoesNothingAndValidatorsSeeTheReplyAsTyped) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  std::vector<std::string> seen;
  Validator record = [&](const Answer& a) {
    seen.push_back(a.text);
    return zp::Status();
  };
  // The é is two bytes, read together as one Char key by the lead-byte rule.
  auto r = Typed(pty, [&] { return p.Password({"Secret?", ""}, {record}); }, {"s3cr\xc3\xa9t\r"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "s3cr\xc3\xa9t");
  // Nothing that was typed appears on the screen.
  EXPECT_EQ(pty.Shown().find("s3cr"), std::string::npos) << pty.Shown();
  auto empty = Typed(pty, [&] { return p.Password({"Secret?", ""}, {record}); }, {"\r"});
  EXPECT_EQ(*empty, "");
  // The validator sees the empty reply as well, unchanged.
  EXPECT_EQ(seen, (std::vector<std::string>{"s3cr\xc3\xa9t", ""}));
  EXPECT_TRUE(pty.Restored());
}

TEST(TerminalPrompter, SelectStartsOnTheDefaultAndMovesWithTheArrows) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  // Option text with brackets is shown and returned as it is.
  SelectPrompt sp{"Pick?", {"a", "b [Bee]", "c"}, "b [Bee]", "", 10};
  auto r = Typed(pty, [&] { return p.Select(sp, {}); }, {"\r"});
  EXPECT_EQ(*r, "b [Bee]");
  EXPECT_NE(pty.Shown().find("> b [Bee]"), std::string::npos);
  // From the default b, the first Down goes to c and the second wraps to a.
  auto down = Typed(pty, [&] { return p.Select(sp, {}); }, {"\x1b[B", "\x1b[B", "\r"});  // wraps to the top
  EXPECT_EQ(*down, "a");
  EXPECT_TRUE(pty.Restored());
}

TEST(TerminalPrompter, SelectShowsTenRowsAPageAndAsksAgainAfterAFailedValidation) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  SelectPrompt sp{"Pick?", {}, "", "", 10};
  for (int i = 1; i <= 12; ++i) sp.Options.push_back("opt" + std::to_string(i));
  Validator notFirst = [](const Answer& a) {
    return a.index == 0 ? zp::Status(zp::Error("not that one")) : zp::Status();
  };
  // Enter on opt1 is refused by notFirst; Up from index 0 then wraps to opt12 on the second page.
  auto r = Typed(pty, [&] { return p.Select(sp, {notFirst}); }, {"\r", "\x1b[A", "\r"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "opt12");
  std::string shown = pty.Shown();
  EXPECT_NE(shown.find(">> not that one\n"), std::string::npos);
  EXPECT_NE(shown.find("  opt10\n"), std::string::npos);
  std::size_t firstPage = shown.find("(1-10 of 12)");
  ASSERT_NE(firstPage, std::string::npos);
  // opt11 must not appear before the first page counter, which shows that a page holds ten rows.
  EXPECT_EQ(shown.substr(0, firstPage).find("opt11"), std::string::npos);  // not on the first page
  EXPECT_NE(shown.find("(11-12 of 12)"), std::string::npos);
}

TEST(Select, RefusesNoOptionsAndAnUnknownDefaultBeforeAsking) {
  // With -1 descriptors, CheckSelect fails before the terminal is ever checked.
  TerminalPrompter p(-1, -1);
  auto none = p.Select({"Pick?", {}, "", "", 10}, {});
  EXPECT_EQ(none.error().message(), "please provide options to select from");
  auto unknown = p.Select({"Pick?", {"a", "b"}, "c", "", 10}, {});
  EXPECT_EQ(unknown.error().message(), "default value \"c\" not found in options");
}

TEST(TerminalPrompter, ConfirmTakesYesNoOrTheDefaultAndRefusesOtherReplies) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  // The empty reply takes the default, true.
  EXPECT_EQ(*Typed(pty, [&] { return p.Confirm({"Go?", true, ""}, {}); }, {"\r"}), true);
  EXPECT_NE(pty.Shown().find("? Go? (Y/n) "), std::string::npos);
  EXPECT_EQ(*Typed(pty, [&] { return p.Confirm({"Go?", true, ""}, {}); }, {"no\r"}), false);
  // "maybe" is refused, then an upper-case "Y" is accepted.
  auto r = Typed(pty, [&] { return p.Confirm({"Go?", false, ""}, {}); }, {"maybe\r", "Y\r"});
  EXPECT_EQ(*r, true);
  EXPECT_NE(pty.Shown().find(">> \"maybe\" is not a valid answer, please answer yes or no\n"), std::string::npos);
  EXPECT_TRUE(pty.Restored());
}

TEST(TerminalPrompter, CtrlCGivesAnInterruptAndRestoresTheTerminal) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  // Ctrl-C after typed text still fails and discards "ab".
  auto r = Typed(pty, [&] { return p.Input({"Name?", "", ""}, {}); }, {"ab\x03"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsInterrupt(r.error()));
  EXPECT_EQ(r.error().message(), "interrupt");
  // Select stops on Ctrl-C as well.
  auto s = Typed(pty, [&] { return p.Select({"Pick?", {"a"}, "", "", 10}, {}); }, {"\x03"});
  EXPECT_TRUE(IsInterrupt(s.error()));
  EXPECT_TRUE(pty.Restored());
}

TEST(TerminalPrompter, FatalExitWhileAskingRestoresTheTerminal) {
  Pty pty;
  int slave = pty.slave();
  // The body runs in a child process: FatalExit comes from another thread while Input waits in raw
  // mode, and the expected stderr shows the terminal was cooked before "boom".
  EXPECT_EXIT(
      {
        // Hooks run newest first: this one looks at the terminal after the prompter's hook.
        console::AddFatalHook([slave] {
          struct termios t {};
          tcgetattr(slave, &t);
          console::Write(console::Stream::Err, (t.c_lflag & ICANON) != 0 ? "cooked\n" : "still raw\n");
        });
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          console::FatalExit("boom\n");
        }).detach();
        TerminalPrompter p(slave, slave);
        (void)p.Input({"Name?", "", ""}, {});
      },
      ::testing::ExitedWithCode(1), "cooked\nboom");
}

// With interrupt::Install in place, SIGTERM ends the run with status 143, and the fatal hook still
// finds the terminal in cooked mode.
TEST(TerminalPrompter, SignalWhileAskingEndsTheRunAndRestoresTheTerminal) {
  Pty pty;
  int slave = pty.slave();
  EXPECT_EXIT(
      {
        interrupt::Install();
        console::AddFatalHook([slave] {
          struct termios t {};
          tcgetattr(slave, &t);
          console::Write(console::Stream::Err, (t.c_lflag & ICANON) != 0 ? "cooked\n" : "still raw\n");
        });
        // Sent once the question reads keys.
        std::thread([slave] {
          struct termios t {};
          while (tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) != 0) std::this_thread::yield();
          kill(getpid(), SIGTERM);
        }).detach();
        TerminalPrompter p(slave, slave);
        (void)p.Input({"Name?", "", ""}, {});
      },
      ::testing::ExitedWithCode(143), "cooked\n");
}

TEST(TerminalPrompter, WithoutATerminalEveryKindFailsAtOnce) {
  // A pipe is not a terminal, so every kind, Editor included, fails before reading anything.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalPrompter p(fds[0], fds[1]);
  auto check = [](const zp::Error& e) {
    EXPECT_TRUE(e.Is(kNoTerminal));
    EXPECT_EQ(e.message(), "cannot ask \"Q?\": no terminal to prompt on");
  };
  check(p.Input({"Q?", "", ""}, {}).error());
  check(p.Password({"Q?", ""}, {}).error());
  check(p.Select({"Q?", {"a"}, "", "", 10}, {}).error());
  check(p.Confirm({"Q?", true, ""}, {}).error());
  check(p.Editor({"Q?", "", ""}, {}).error());
  close(fds[0]);
  close(fds[1]);
}

TEST(TerminalPrompter, EditorRunsTheEditorOnAPrivateTemporaryFileAndRemovesIt) {
  zptest::TempDir dir;
  std::string tmp = dir.path().string() + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  setenv("TMPDIR", tmp.c_str(), 1);
  // The fake editor logs its file's mode and content, then writes the reply.
  std::string log = dir.path().string() + "/log";
  // The sh script gets the log path as $0 and the temporary file as $1. stat -c %a writes the
  // octal mode, expected to be 600.
  std::string cmd = "sh -c 'stat -c %a \"$1\" >\"$0\"; cat \"$1\" >>\"$0\"; printf \"edited\\n\" >\"$1\"' '" + log + "'";
  setenv("VISUAL", cmd.c_str(), 1);
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  auto r = Typed(pty, [&] { return p.Editor({"Notes?", "the default", ""}, {Required}); }, {"\r"});
  // Unset straight away so that later tests see the usual environment.
  unsetenv("VISUAL");
  unsetenv("TMPDIR");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "edited\n");
  std::ifstream f(log);
  std::string mode, content;
  std::getline(f, mode);
  std::getline(f, content);
  EXPECT_EQ(mode, "600");
  EXPECT_EQ(content, "the default");
  // The default goes only into the file and never onto the screen.
  EXPECT_EQ(pty.Shown().find("the default"), std::string::npos);  // kept off the question line
  // rmdir succeeds only on an empty folder, which shows that the temporary file was removed.
  EXPECT_EQ(rmdir(tmp.c_str()), 0);  // the file is gone
  EXPECT_TRUE(pty.Restored());
}

// The editor ends the run with a signal and keeps writing its file until it is killed: the run
// ends with the signal's status and the temporary folder is left empty. The death test's child
// runs this body again, so it finds the folder through the environment.
TEST(TerminalPrompter, AnInterruptWhileTheEditorIsOpenLeavesNoFile) {
  std::unique_ptr<zptest::TempDir> own;
  std::string tmp;
  if (const char* shared = getenv("ZP_PROMPTTEST_TMP")) {
    tmp = shared;
  } else {
    own = std::make_unique<zptest::TempDir>();
    tmp = own->path().string() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    setenv("ZP_PROMPTTEST_TMP", tmp.c_str(), 1);
  }
  Pty pty;
  EXPECT_EXIT(
      {
        interrupt::Install();
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("VISUAL", "sh -c 'kill -TERM $PPID; while :; do echo edited >\"$0\"; done'", 1);
        std::thread([&pty] { pty.Type("\r"); }).detach();
        TerminalPrompter p(pty.slave(), pty.slave());
        (void)p.Editor({"Notes?", "the default", ""}, {});
        _exit(0);
      },
      ::testing::ExitedWithCode(143), "");
  // The parent clears the variable and checks that the child's run left the folder empty even
  // though the editor kept writing until it was killed.
  unsetenv("ZP_PROMPTTEST_TMP");
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "a file is left in " << tmp;
}

// What a terminal shows at the end: replays carriage returns, line ends, backspaces, "erase
// line" and "cursor up" over a grid of lines.
std::vector<std::string> Screen(const std::string& shown) {
  // Only the two escapes the prompter writes are understood; any other byte, including an ESC that
  // starts something else, is drawn as a character.
  std::vector<std::string> rows(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    char c = shown[i];
    if (c == '\x1b' && shown.compare(i, 4, "\x1b[2K") == 0) {
      rows[row].clear();
      i += 3;
    } else if (c == '\x1b' && shown.compare(i, 4, "\x1b[1A") == 0) {
      // Cursor up stops at the first row and keeps the column.
      if (row > 0) --row;
      i += 3;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
      col = 0;
      if (row == rows.size()) rows.emplace_back();
    } else if (c == '\b') {
      if (col > 0) --col;
    } else {
      // Writing past the end of a row pads it with spaces, and writing inside a row overwrites,
      // which is how backspace followed by text appears.
      if (rows[row].size() <= col) rows[row].resize(col, ' ');
      if (col < rows[row].size()) rows[row][col] = c;
      else rows[row].push_back(c);
      ++col;
    }
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(TerminalPrompter, AnsweredQuestionsShowTheirAnswerWithoutDefaultOrHint) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  // Each kind is asked in turn; the final screen keeps only the answered lines and any errors.
  ASSERT_EQ(*Typed(pty, [&] { return p.Input({"What is the name of the application?", "app", "its name"}, {}); },
                   {"hello-service\r"}),
            "hello-service");
  ASSERT_EQ(*Typed(pty, [&] { return p.Input({"Port?", "8080", ""}, {}); }, {"\r"}), "8080");
  ASSERT_EQ(*Typed(pty, [&] { return p.Password({"Secret?", "a secret"}, {}); }, {"s3cret\r"}), "s3cret");
  ASSERT_EQ(*Typed(pty, [&] { return p.Password({"Other secret?", ""}, {}); }, {"\r"}), "");
  ASSERT_EQ(*Typed(pty, [&] { return p.Confirm({"Go?", true, "help"}, {}); }, {"\r"}), true);
  // A refused reply leaves its question line and its error on screen, and the answered line
  // follows them.
  ASSERT_EQ(*Typed(pty, [&] { return p.Confirm({"Stop?", false, ""}, {}); }, {"maybe\r", "n\r"}), false);
  // "true" exits at once without touching the file, so the answer is the default text.
  setenv("VISUAL", "true", 1);
  auto notes = Typed(pty, [&] { return p.Editor({"Notes?", "text", "help"}, {}); }, {"\r"});
  unsetenv("VISUAL");
  ASSERT_TRUE(notes.ok()) << notes.error().message();
  EXPECT_EQ(Screen(pty.Shown()), (std::vector<std::string>{
                                     "? What is the name of the application? hello-service",
                                     "? Port? 8080",
                                     "? Secret? ********",
                                     "? Other secret?",
                                     "? Go? Yes",
                                     "? Stop? (y/N) maybe",
                                     ">> \"maybe\" is not a valid answer, please answer yes or no",
                                     "? Stop? No",
                                     "? Notes? <Received>",
                                 }));
  EXPECT_TRUE(pty.Restored());
}

TEST(TerminalPrompter, QuestionMarkShowsTheHelpAtOnce) {
  Pty pty;
  TerminalPrompter p(pty.slave(), pty.slave());
  // "?" alone, no Enter: the help shows and the question comes again without its hint.
  auto r = Typed(pty, [&] { return p.Input({"Name?", "", "the app's name"}, {}); }, {"?", "a?b\r"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "a?b");  // a "?" after the first character is text
  // The first question line stays as drawn, with its hint, because "?" returned before any answer
  // was accepted.
  EXPECT_EQ(Screen(pty.Shown()), (std::vector<std::string>{"? Name? [? for help] ", "  the app's name", "? Name? a?b"}));
}

TEST(EditorCommand, VisualThenEditorThenViSplitIntoWordsWithoutAShell) {
  unsetenv("VISUAL");
  unsetenv("EDITOR");
  EXPECT_EQ(*EditorCommand(), std::vector<std::string>{"vi"});
  setenv("EDITOR", "nano -w", 1);
  EXPECT_EQ(*EditorCommand(), (std::vector<std::string>{"nano", "-w"}));
  // Double quotes keep the space in the path, single quotes and a backslash keep spaces inside a
  // word, and "$HOME;x" is kept literally.
  setenv("VISUAL", "\"/opt/my editor/bin/ed\" --wait 'a b' c\\ d $HOME;x", 1);
  EXPECT_EQ(*EditorCommand(),
            (std::vector<std::string>{"/opt/my editor/bin/ed", "--wait", "a b", "c d", "$HOME;x"}));
  // An unterminated single quote is an error.
  setenv("VISUAL", "ed 'open", 1);
  EXPECT_FALSE(EditorCommand().ok());
  unsetenv("VISUAL");
  unsetenv("EDITOR");
}

TEST(ScriptedPrompter, AppliesDefaultsChecksAndValidatorsLikeTheTerminal) {
  zptest::ScriptedPrompter s;
  // The test expects the empty reply to be refused by Required before "x" is taken, "b" to go to
  // Select, the empty reply to give Confirm's default, and the failure to reach Editor.
  s.Then("").Then("x").Then("b").Then("").ThenFail(zp::Error(kInterrupt, "interrupt"));
  EXPECT_EQ(*s.Input({"Q?", "", ""}, {Required}), "x");
  EXPECT_EQ(s.asked[0].errors, std::vector<std::string>{"Value is required"});
  EXPECT_EQ(*s.Select({"S?", {"a", "b"}, "a", "", 10}, {}), "b");
  EXPECT_EQ(*s.Confirm({"C?", true, ""}, {}), true);
  EXPECT_TRUE(IsInterrupt(s.Editor({"E?", "", ""}, {}).error()));
  EXPECT_EQ(s.Select({"S?", {}, "", "", 10}, {}).error().message(), "please provide options to select from");

  zptest::ScriptedPrompter other;
  other.Then("z");
  {
    // The scoped prompter is the default only inside this block, and AskOptions with no prompter
    // uses it.
    ScopedPrompter use(&other);
    AskOptions none;
    EXPECT_EQ(*none.Use().Input({"Q?", "", ""}, {}), "z");
  }
  // Once the block ends, the previous default is back.
  EXPECT_NE(&Default(), &other);
}

}  // namespace
}  // namespace prompt
