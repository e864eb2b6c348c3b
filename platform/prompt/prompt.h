// Interactive questions on a terminal: one-line text, hidden text, a single choice from a list,
// yes/no and a multi-line editor. Callers hold a `Prompter` so tests hand in a scripted one;
// the terminal one reads raw key presses and always gives the terminal back as it found it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/errors/result.h"

namespace prompt {

// Error codes: Ctrl-C, end of input, no terminal to ask on.
inline constexpr const char* kInterrupt = "interrupt";
inline constexpr const char* kEOF = "eof";
inline constexpr const char* kNoTerminal = "no-terminal";

inline bool IsInterrupt(const zp::Error& e) { return e.Is(kInterrupt); }

// What a validator sees: a typed or edited text, the text of the chosen option, or yes/no.
struct Answer {
  enum class Kind { Text, Choice, Bool };
  Kind kind = Kind::Text;
  std::string text;
  bool boolean = false;
  int index = -1;  // Choice: the option's position
};

using Validator = std::function<zp::Status(const Answer&)>;

// Refuses an empty text or choice with "Value is required"; yes/no always passes.
zp::Status Required(const Answer& a);

struct InputPrompt {
  std::string Message;
  std::string Default;  // shown, and taken for an empty reply before validation
  std::string Help;     // shown when the user types "?"
};

struct PasswordPrompt {
  std::string Message;
  std::string Help;
};

struct SelectPrompt {
  std::string Message;
  std::vector<std::string> Options;
  std::string Default;  // preselected option text; empty: the first row
  std::string Help;
  int PageSize = 10;
};

struct ConfirmPrompt {
  std::string Message;
  bool Default = false;
  std::string Help;
};

struct EditorPrompt {
  std::string Message;
  std::string Default;  // put into the editor's file, never shown on the question line
  std::string Help;
};

// Asks questions. Every kind asks again after a validator fails, showing its error.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // The reply as typed; an empty reply gives Default before the validators see it.
  virtual zp::Result<std::string> Input(const InputPrompt& p, const std::vector<Validator>& validators) = 0;
  // The reply as typed, echoing nothing; validators see it as typed.
  virtual zp::Result<std::string> Password(const PasswordPrompt& p, const std::vector<Validator>& validators) = 0;
  // The chosen option's text. No options: "please provide options to select from"; a
  // Default not among them: "default value %q not found in options".
  virtual zp::Result<std::string> Select(const SelectPrompt& p, const std::vector<Validator>& validators) = 0;
  // An empty reply gives Default.
  virtual zp::Result<bool> Confirm(const ConfirmPrompt& p, const std::vector<Validator>& validators) = 0;
  // The file's text after the editor ended, as written; validators see it as written.
  virtual zp::Result<std::string> Editor(const EditorPrompt& p, const std::vector<Validator>& validators) = 0;
};

// The checks that every Select runs first (shared with fakes).
zp::Status CheckSelect(const SelectPrompt& p);

// A yes/no reply: y, yes, n, no in any letter case, or empty for the default.
zp::Result<Answer> ParseYesNo(const std::string& reply, bool defaultValue);

// Prompts on a terminal: `inFd` is read in raw mode, questions go to `outFd`. Without a
// terminal on both, every question fails at once with a kNoTerminal error.
class TerminalPrompter : public Prompter {
 public:
  TerminalPrompter(int inFd, int outFd) : in_(inFd), out_(outFd) {}
  zp::Result<std::string> Input(const InputPrompt& p, const std::vector<Validator>& validators) override;
  zp::Result<std::string> Password(const PasswordPrompt& p, const std::vector<Validator>& validators) override;
  zp::Result<std::string> Select(const SelectPrompt& p, const std::vector<Validator>& validators) override;
  zp::Result<bool> Confirm(const ConfirmPrompt& p, const std::vector<Validator>& validators) override;
  zp::Result<std::string> Editor(const EditorPrompt& p, const std::vector<Validator>& validators) override;

 private:
  int in_;
  int out_;
};

// The prompter of the process (a TerminalPrompter on standard input and output unless one
// was set). SetDefault(nullptr) restores it; returns the previous one.
Prompter& Default();
Prompter* SetDefault(Prompter* p);

// Installs a prompter as the default for the life of the object (tests).
class ScopedPrompter {
 public:
  explicit ScopedPrompter(Prompter* p) : old_(SetDefault(p)) {}
  ~ScopedPrompter() { SetDefault(old_); }
  ScopedPrompter(const ScopedPrompter&) = delete;
  ScopedPrompter& operator=(const ScopedPrompter&) = delete;

 private:
  Prompter* old_;
};

// What callers hand through to every question: the prompter (nullptr: Default()) and extra
// validators run after the question's own.
struct AskOptions {
  Prompter* prompter = nullptr;
  std::vector<Validator> validators;

  Prompter& Use() const { return prompter != nullptr ? *prompter : Default(); }
};

// The editor command: $VISUAL, else $EDITOR, else "vi", split into words as a shell would
// (blanks, quotes, backslashes) but without running one.
zp::Result<std::vector<std::string>> EditorCommand();
zp::Result<std::vector<std::string>> SplitWords(const std::string& text);

}  // namespace prompt
