/*
 * Asks questions on a terminal by putting the input descriptor into raw mode and reading one key
 * at a time. A Session turns bytes into keys and edits a line, and AskLine drives the one-line
 * kinds through a loop of draw, read, parse, validate and redraw. Select paints its own paged
 * list, and Editor writes a temporary file, runs an external command on it and reads it back.
 * Every question first checks that both descriptors are terminals, and a RawMode object restores
 * the terminal on return or through a fatal hook. Default and SetDefault share one process-wide
 * prompter pointer.
 */
#include "platform/prompt/prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/console/console.h"
#include "platform/files/path_guard.h"
#include "platform/format/format.h"
#include "platform/interrupt/interrupt.h"
#include "platform/process/process.h"
#include "platform/term/width.h"

namespace prompt {
namespace {

// Carriage return, then erase the whole line: each redraw starts with this and adds one kUpErase
// for every row it has to climb.
constexpr std::string_view kErase = "\r\x1b[2K";
constexpr std::string_view kUpErase = "\x1b[1A\x1b[2K";

// Raw mode on a terminal for the life of the object, given back on every way out: the
// destructor, or the fatal exit while a question is open.
class RawMode {
 public:
  // If reading or setting the attributes fails, active_ stays false, so the destructor restores
  // nothing and no hook is registered. The hook captures the descriptor and the saved settings by
  // value rather than this.
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    struct termios raw = saved_;
    // With ICRNL off, Enter arrives as '\r'. With ISIG off, Ctrl-C arrives as byte 3 instead of a
    // signal. With ECHO off, all echoing is left to Session.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    // VMIN 1 and VTIME 0: each read returns as soon as one byte is available.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) return;
    active_ = true;
    hook_ = console::AddFatalHook([fd = fd_, saved = saved_] { tcsetattr(fd, TCSANOW, &saved); });
  }
  // TCSADRAIN restores the settings once queued output has been written, so the final redraw is
  // not cut short. The hook is removed so that a later fatal exit does not apply these settings
  // again.
  ~RawMode() {
    if (!active_) return;
    tcsetattr(fd_, TCSADRAIN, &saved_);
    console::RemoveFatalHook(hook_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  struct termios saved_ {};
  bool active_ = false;
  int hook_ = 0;
};

// One decoded key press; text is filled only for Char.
struct Key {
  enum class Type { Char, Enter, Backspace, Up, Down, Left, Right, Interrupt, EndOfInput, Other };
  Type type = Type::Other;
  std::string text;  // Char: one character, UTF-8
};

class Session {
 public:
  Session(int in, int out) : in_(in), out_(out) {}

  // Holds the console mutex so that output from other threads does not interleave with a redraw.
  // Loops over partial writes and retries on EINTR, and stops without reporting on any other
  // failure or on a zero-byte write.
  void Write(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(console::Mutex());
    while (!text.empty()) {
      ssize_t n = ::write(out_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Blocks for one byte, maps control bytes to key types and gathers a whole UTF-8 character for
  // Char. Any other byte below 0x20 comes back as Other, which the callers ignore.
  zp::Result<Key> ReadKey() {
    auto b = ReadByte(-1);
    if (!b.ok()) return b.error();
    unsigned char c = static_cast<unsigned char>(*b);
    Key k;
    switch (c) {
      case 3:
        k.type = Key::Type::Interrupt;
        return k;
      case 4:
        k.type = Key::Type::EndOfInput;
        return k;
      case '\r':
      case '\n':
        k.type = Key::Type::Enter;
        return k;
      case 8:
      case 127:
        k.type = Key::Type::Backspace;
        return k;
      case 0x1b:
        return ReadEscape();
      default:
        break;
    }
    if (c < 0x20) return k;
    k.type = Key::Type::Char;
    k.text.push_back(static_cast<char>(c));
    // The count of extra bytes comes from the lead byte. For 0xC3, 0xC3 >> 5 is 6, so one more
    // byte is read, giving the two-byte é. A stray continuation byte, or any other lead, reads
    // none.
    int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    for (int i = 0; i < more; ++i) {
      auto nb = ReadByte(-1);
      if (!nb.ok()) return nb.error();
      k.text.push_back(*nb);
    }
    return k;
  }

  // One line, echoed or not; Ctrl-C and end of input fail. With `helpKey`, "?" typed first
  // returns "?" at once, without waiting for Enter.
  zp::Result<std::string> ReadLine(bool echo, bool helpKey = false) {
    // Raw mode lasts for this one line only, so it is already restored when the caller prints the
    // answer or runs validators.
    RawMode raw(in_);
    std::string line;
    while (true) {
      auto k = ReadKey();
      if (!k.ok()) return k.error();
      // Applies only when help is offered and nothing has been typed yet; a later "?" is ordinary
      // text.
      if (helpKey && line.empty() && k->type == Key::Type::Char && k->text == "?") {
        Write("\n");
        return std::string("?");
      }
      switch (k->type) {
        case Key::Type::Enter:
          Write("\n");
          return line;
        case Key::Type::Interrupt:
          Write("\n");
          return zp::Error(kInterrupt, "interrupt");
        case Key::Type::EndOfInput:
          // Ctrl-D on a non-empty line is ignored.
          if (!line.empty()) break;
          Write("\n");
          return zp::Error(kEOF, "EOF");
        case Key::Type::Backspace: {
          if (line.empty()) break;
          std::size_t end = line.size();
          // Steps back over UTF-8 continuation bytes to the start of the last character, then
          // erases as many columns as it took: a two-column character gets two "\b \b".
          std::size_t start = end - 1;
          while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
          int w = term::DisplayWidth(std::string_view(line).substr(start));
          line.erase(start);
          if (echo) {
            std::string back;
            for (int i = 0; i < w; ++i) back += "\b \b";
            Write(back);
          }
          break;
        }
        case Key::Type::Char:
          line += k->text;
          if (echo) Write(k->text);
          break;
        default:
          break;
      }
    }
  }

  int Columns() const { return term::TerminalColumns(out_); }

 private:
  // Waits on the terminal and on the interrupt pipe together, so that a signal ends the run
  // (the fatal hook gives the terminal back) instead of waiting for a key.
  zp::Result<char> ReadByte(int timeoutMs) {
    // ExitIfPending is checked before and after every wait, so a signal that arrived in between is
    // acted on before any byte is read.
    struct pollfd p[2] = {{in_, POLLIN, 0}, {interrupt::WakeFd(), POLLIN, 0}};
    int r;
    do {
      interrupt::ExitIfPending();
      r = ::poll(p, 2, timeoutMs);
    } while (r < 0 && errno == EINTR);
    interrupt::ExitIfPending();
    // Only a finite timeout can get here; ReadEscape treats this error as the end of the sequence.
    if (r == 0) return zp::Error("timeout");
    char c;
    while (true) {
      ssize_t n = ::read(in_, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) {
        interrupt::ExitIfPending();
        continue;
      }
      // EIO, like a zero-byte read, counts as end of input.
      if (n == 0 || errno == EIO) return zp::Error(kEOF, "EOF");
      return format::Errorf("reading the terminal: %s", std::strerror(errno));
    }
  }

  // An arrow or other key sequence after ESC; a lone ESC is ignored.
  zp::Result<Key> ReadEscape() {
    Key k;
    // Waits 50 ms to tell a lone ESC from a sequence. On a timeout the Other key is returned and
    // ignored, while end of input is passed on.
    auto b = ReadByte(50);
    if (!b.ok()) return b.error().Is(kEOF) ? zp::Result<Key>(b.error()) : zp::Result<Key>(k);
    if (*b != '[' && *b != 'O') return k;
    std::string seq;
    while (true) {
      auto nb = ReadByte(50);
      if (!nb.ok()) return nb.error().Is(kEOF) ? zp::Result<Key>(nb.error()) : zp::Result<Key>(k);
      seq.push_back(*nb);
      // A byte in 0x40–0x7E ends the sequence, so "\x1b[B" collects "B" and "\x1b[5~" collects
      // "5~".
      if (*nb >= 0x40 && *nb <= 0x7E) break;
    }
    if (seq == "A") k.type = Key::Type::Up;
    if (seq == "B") k.type = Key::Type::Down;
    // The "5~" and "6~" sequences share the page moves of Left and Right.
    if (seq == "C" || seq == "6~") k.type = Key::Type::Right;
    if (seq == "D" || seq == "5~") k.type = Key::Type::Left;
    return k;
  }

  int in_;
  int out_;
};

std::string Question(const std::string& message) { return "? " + message + " "; }

// The hint disappears once the help has been shown, and it is never offered without help text.
std::string HelpHint(const std::string& help, bool shown) { return help.empty() || shown ? "" : "[? for help] "; }

// The first validator failure, shown; true when the answer passed them all.
bool Passes(Session& s, const Answer& a, const std::vector<Validator>& validators) {
  for (const auto& v : validators) {
    zp::Status st = v(a);
    if (!st.ok()) {
      s.Write(format::Sprintf(">> %s\n", st.error().message()));
      return false;
    }
  }
  return true;
}

// Both ends must be terminals: raw mode is set on the input, and the erase and cursor movements
// are written to the output.
zp::Status NeedTerminal(int in, int out, const std::string& message) {
  if (isatty(in) == 1 && isatty(out) == 1) return {};
  return zp::Error(kNoTerminal, format::Sprintf("cannot ask %q: no terminal to prompt on", message));
}

// The line prompts: Input, Password, Confirm and the Editor's launch line. Once an answer is
// accepted, its question line is drawn again as the question and `accepted` of the answer,
// without the default and the help hint.
template <class Parse, class Accepted>
auto AskLine(Session& s, const std::string& message, const std::string& shown, const std::string& help, bool echo,
             const std::vector<Validator>& validators, Parse parse, Accepted accepted) -> zp::Result<Answer> {
  // helpShown drops the hint and stops ReadLine from answering "?" at once, so a second "?" is
  // typed text.
  bool helpShown = false;
  while (true) {
    std::string asked = Question(message) + shown + HelpHint(help, helpShown);
    s.Write(asked);
    auto line = s.ReadLine(echo, !help.empty() && !helpShown);
    if (!line.ok()) return line.error();
    if (*line == "?" && !help.empty()) {
      helpShown = true;
      s.Write(format::Sprintf("  %s\n", help));
      continue;
    }
    // A parse error, such as "maybe" for Confirm, is shown under the question, which is then asked
    // again; the refused question line stays on screen.
    zp::Result<Answer> a = parse(*line);
    if (!a.ok()) {
      s.Write(format::Sprintf(">> %s\n", a.error().message()));
      continue;
    }
    if (!Passes(s, *a, validators)) continue;
    // The cursor is on the line below what was typed; erase back to the question's first row.
    std::string erase(kErase);
    // Counts the line breaks of what was drawn, including the newline from Enter, at the current
    // width. For example, a short question plus "web" plus the newline gives one break, so the
    // cursor climbs one row to the question and erases it. Text that was not echoed is left out of
    // the count.
    int rows = term::RowBreaks(asked + (echo ? *line : std::string()) + "\n", s.Columns());
    for (int i = 0; i < rows; ++i) erase += kUpErase;
    std::string answer = accepted(*a);
    // An empty accepted text, such as an empty password, leaves just the question with no trailing
    // space.
    s.Write(erase + "? " + message + (answer.empty() ? "" : " " + answer) + "\n");
    return a;
  }
}

Answer TextAnswer(std::string text) { return Answer{Answer::Kind::Text, std::move(text), false, -1}; }

// Uses TMPDIR when it is set and non-empty, else /tmp; the value is used as given.
std::string TempDir() {
  const char* t = getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

}  // namespace

zp::Status Required(const Answer& a) {
  if (a.kind != Answer::Kind::Bool && a.text.empty()) return zp::Error("Value is required");
  return {};
}

zp::Status CheckSelect(const SelectPrompt& p) {
  if (p.Options.empty()) return zp::Error("please provide options to select from");
  if (!p.Default.empty() && std::find(p.Options.begin(), p.Options.end(), p.Default) == p.Options.end()) {
    return format::Errorf("default value %q not found in options", p.Default);
  }
  return {};
}

// Lowercases byte by byte, so "YES" and "Y" are accepted. An empty reply keeps defaultValue, which
// was put into the answer first. The answer's text keeps the reply as typed.
zp::Result<Answer> ParseYesNo(const std::string& reply, bool defaultValue) {
  std::string low = reply;
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Answer a{Answer::Kind::Bool, reply, defaultValue, -1};
  if (low == "y" || low == "yes") {
    a.boolean = true;
  } else if (low == "n" || low == "no") {
    a.boolean = false;
  } else if (!low.empty()) {
    return format::Errorf("%q is not a valid answer, please answer yes or no", reply);
  }
  return a;
}

// The default replaces an empty reply inside parse, before the validators run, so Required passes
// an empty reply whenever a default exists.
zp::Result<std::string> TerminalPrompter::Input(const InputPrompt& p, const std::vector<Validator>& validators) {
  if (zp::Status t = NeedTerminal(in_, out_, p.Message); !t.ok()) return t.error();
  Session s(in_, out_);
  // "(app) " shows the default; it is dropped when the question is redrawn as answered.
  std::string shown = p.Default.empty() ? "" : "(" + p.Default + ") ";
  auto a = AskLine(
      s, p.Message, shown, p.Help, true, validators,
      [&](const std::string& line) { return zp::Result<Answer>(TextAnswer(line.empty() ? p.Default : line)); },
      [](const Answer& x) { return x.text; });
  if (!a.ok()) return a.error();
  return a->text;
}

zp::Result<std::string> TerminalPrompter::Password(const PasswordPrompt& p, const std::vector<Validator>& validators) {
  if (zp::Status t = NeedTerminal(in_, out_, p.Message); !t.ok()) return t.error();
  Session s(in_, out_);
  // Echo is off. The redrawn line shows eight stars for any non-empty reply, whatever its length,
  // and nothing for an empty one.
  auto a = AskLine(
      s, p.Message, "", p.Help, false, validators,
      [](const std::string& line) { return zp::Result<Answer>(TextAnswer(line)); },
      [](const Answer& x) { return x.text.empty() ? std::string() : std::string("********"); });
  if (!a.ok()) return a.error();
  return a->text;
}

zp::Result<bool> TerminalPrompter::Confirm(const ConfirmPrompt& p, const std::vector<Validator>& validators) {
  if (zp::Status t = NeedTerminal(in_, out_, p.Message); !t.ok()) return t.error();
  Session s(in_, out_);
  auto a = AskLine(
      s, p.Message, p.Default ? "(Y/n) " : "(y/N) ", p.Help, true, validators,
      [&](const std::string& line) { return ParseYesNo(line, p.Default); },
      [](const Answer& x) { return std::string(x.boolean ? "Yes" : "No"); });
  if (!a.ok()) return a.error();
  return a->boolean;
}

// The options are checked before the terminal, so a bad prompt fails even without a terminal. Raw
// mode covers all attempts, including those repeated after a failed validation.
zp::Result<std::string> TerminalPrompter::Select(const SelectPrompt& p, const std::vector<Validator>& validators) {
  if (zp::Status c = CheckSelect(p); !c.ok()) return c.error();
  if (zp::Status t = NeedTerminal(in_, out_, p.Message); !t.ok()) return t.error();
  Session s(in_, out_);
  const int n = static_cast<int>(p.Options.size());
  // A PageSize of zero or less falls back to ten rows.
  const int page = p.PageSize > 0 ? p.PageSize : 10;
  int cursor = 0;
  if (!p.Default.empty()) {
    // CheckSelect has already confirmed that the default is among the options, so this index is in
    // range.
    cursor = static_cast<int>(std::find(p.Options.begin(), p.Options.end(), p.Default) - p.Options.begin());
  }
  bool helpShown = false;
  RawMode raw(in_);
  while (true) {
    // The number of rows to climb before the next draw. It starts at zero on each attempt, so
    // after a failed validation the list is drawn again below the error.
    int drawnBreaks = 0;
    auto draw = [&] {
      std::string text = Question(p.Message) + "[arrows to move, Enter to select" +
                         (p.Help.empty() || helpShown ? "" : ", ? for help") + "]\n";
      if (helpShown) text += format::Sprintf("  %s\n", p.Help);
      // The page that holds the cursor: with a page of 10, cursor 11 gives first 10, which shows
      // rows 11–12 and "(11-12 of 12)".
      int first = cursor / page * page;
      for (int i = first; i < std::min(n, first + page); ++i) {
        text += (i == cursor ? "> " : "  ") + p.Options[static_cast<std::size_t>(i)] + "\n";
      }
      if (n > page) text += format::Sprintf("  (%d-%d of %d)\n", first + 1, std::min(n, first + page), n);
      std::string erase(kErase);
      for (int i = 0; i < drawnBreaks; ++i) erase += kUpErase;
      s.Write(erase + text);
      // Recorded after writing, so the next draw knows how far up the previous one reached.
      drawnBreaks = term::RowBreaks(text, s.Columns());
    };
    draw();
    bool chosen = false;
    while (!chosen) {
      auto k = s.ReadKey();
      if (!k.ok()) return k.error();
      switch (k->type) {
        case Key::Type::Interrupt:
          return zp::Error(kInterrupt, "interrupt");
        case Key::Type::EndOfInput:
          return zp::Error(kEOF, "EOF");
        case Key::Type::Enter:
          chosen = true;
          break;
        case Key::Type::Up:
          // Adding n before subtracting keeps the value non-negative: with 12 options, Up from 0
          // gives 11, the last option.
          cursor = (cursor + n - 1) % n;
          break;
        case Key::Type::Down:
          cursor = (cursor + 1) % n;
          break;
        case Key::Type::Left:
          // Left and Right jump by a page and stop at the ends without wrapping.
          cursor = std::max(0, cursor - page);
          break;
        case Key::Type::Right:
          cursor = std::min(n - 1, cursor + page);
          break;
        case Key::Type::Char:
          // "?" only turns the help on, and it stays on for the rest of the question.
          if (k->text == "?" && !p.Help.empty()) helpShown = true;
          break;
        default:
          break;
      }
      if (!chosen) draw();
    }
    std::string erase(kErase);
    for (int i = 0; i < drawnBreaks; ++i) erase += kUpErase;
    const std::string& text = p.Options[static_cast<std::size_t>(cursor)];
    // The list is replaced by one line holding the choice before the validators run. If a
    // validator fails, its message is printed below and the outer loop draws the list again.
    s.Write(erase + Question(p.Message) + text + "\n");
    if (Passes(s, Answer{Answer::Kind::Choice, text, false, cursor}, validators)) return text;
  }
}

// The editor command is resolved before the question is drawn. A value made only of blanks splits
// into no words and is refused.
zp::Result<std::string> TerminalPrompter::Editor(const EditorPrompt& p, const std::vector<Validator>& validators) {
  if (zp::Status t = NeedTerminal(in_, out_, p.Message); !t.ok()) return t.error();
  auto editor = EditorCommand();
  if (!editor.ok()) return editor.error();
  if (editor->empty()) return zp::Error("no editor command: set VISUAL or EDITOR");
  const std::vector<std::string> words = *editor;
  Session s(in_, out_);
  // content carries the last text between attempts, so after a validator refuses it, the next
  // launch opens what was written instead of the default.
  std::string content = p.Default;
  auto a = AskLine(s, p.Message, "[Enter to launch editor] ", p.Help, true, validators,
                   [&](const std::string&) -> zp::Result<Answer> {
                     // mkstemps replaces the six X's and keeps the four-character ".txt" suffix.
                     std::string path = TempDir() + "/zp-editor-XXXXXX.txt";
                     int fd = mkstemps(path.data(), 4);  // exclusive, 0600
                     if (fd < 0) return format::Errorf("creating the editor file: %s", std::strerror(errno));
                     // Gone when the answer is read, and when the run ends while the editor is open.
                     files::PathGuard remove(path);
                     // Writes the starting text in full, retrying on EINTR; a zero-byte or failed
                     // write stops the loop with an error.
                     std::string_view rest = content;
                     bool ok = true;
                     while (!rest.empty() && ok) {
                       ssize_t w = ::write(fd, rest.data(), rest.size());
                       if (w < 0 && errno == EINTR) continue;
                       ok = w > 0;
                       if (ok) rest.remove_prefix(static_cast<std::size_t>(w));
                     }
                     ::close(fd);
                     if (!ok) return format::Errorf("writing the editor file: %s", std::strerror(errno));
                     proc::Command cmd;
                     cmd.Name = words[0];
                     cmd.Args.assign(words.begin() + 1, words.end());
                     cmd.Args.push_back(path);
                     // The editor reads and writes the prompter's own descriptors, so it runs on
                     // the terminal the question is asked on.
                     cmd.Stdin = proc::StreamSpec::File(in_);
                     cmd.Stdout = proc::StreamSpec::File(out_);
                     cmd.Stderr = proc::StreamSpec::Inherit();
                     proc::Outcome o = proc::DefaultRunner().Run(cmd);
                     if (!o.ok()) return format::Errorf("editor %s: %s", words[0], o.Reason());
                     std::ifstream f(path, std::ios::binary);
                     std::ostringstream text;
                     text << f.rdbuf();
                     // The stream's state catches a file that could not be opened for reading.
                     if (!f) return format::Errorf("reading the editor file %s", path);
                     content = text.str();
                     return TextAnswer(content);
                   },
                   [](const Answer&) { return std::string("<Received>"); });
  if (!a.ok()) return a.error();
  return a->text;
}

namespace {
// A function-local static, so Default and SetDefault share one slot without depending on global
// initialisation order.
Prompter*& Current() {
  static Prompter* p = nullptr;
  return p;
}
}  // namespace

Prompter& Default() {
  // Built on the first call and never deleted, so the returned reference stays valid for the rest
  // of the process.
  static TerminalPrompter* terminal = new TerminalPrompter(STDIN_FILENO, STDOUT_FILENO);
  return Current() != nullptr ? *Current() : *terminal;
}

Prompter* SetDefault(Prompter* p) {
  Prompter* old = Current();
  Current() = p;
  return old;
}

// Splits on space, tab and newline outside quotes. A backslash takes the next character literally,
// single quotes keep everything up to the next quote, and inside double quotes a backslash escapes
// only ", \, $ and `. Nothing is expanded, so "$HOME;x" stays one word, and adjacent pieces join:
// a'b'c gives abc.
zp::Result<std::vector<std::string>> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Runs of blanks produce no empty words, because only a word in progress is pushed.
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      // A trailing backslash adds nothing but still counts as a word.
      if (++i < text.size()) word.push_back(text[i]);
    } else if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return zp::Error("unterminated quote in editor command");
      word.append(text, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && std::strchr("\"\\$`", text[i + 1]) != nullptr) ++i;
        word.push_back(text[i]);
      }
      if (i >= text.size()) return zp::Error("unterminated quote in editor command");
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// An empty variable counts as unset, so an empty VISUAL falls through to EDITOR.
zp::Result<std::vector<std::string>> EditorCommand() {
  std::string cmd = "vi";
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* v = getenv(name);
    if (v != nullptr && *v != '\0') {
      cmd = v;
      break;
    }
  }
  return SplitWords(cmd);
}

}  // namespace prompt
