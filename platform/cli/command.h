// The command tree: nested commands with local and persistent (inherited) flags, generated help
// and usage, the `help` and `completion` commands, a hook that runs before every action, and
// checks of required flags after that hook.
//
// Run order for one command line: find the command from the leading words, and refuse a word
// that names none of the subcommands of a command without an action; print the command's
// deprecation notice; parse its flags (global flags may stand before or after the command words);
// with --help, or for a command without an action, print its help and stop; otherwise run the
// nearest PersistentPreRun hook, check required flags, and run the action. Parse errors are
// printed with the usage to the error stream and returned.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flag.h"
#include "platform/errors/result.h"

namespace cli {

class Command;

// An action or hook: the command being run and its positional arguments.
using Action = std::function<zp::Status(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string shortHelp, std::string longHelp = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The first word is the command's name; the rest shows in the usage line.
  std::string Use;
  std::string Short;
  std::string Long;
  // Shown verbatim under "Examples:".
  std::string Example;
  std::vector<std::string> Aliases;
  // Not empty: the command is left out of listings and announces itself as deprecated when run.
  std::string Deprecated;
  bool Hidden = false;
  // No action: running the command prints its help.
  Action Run;
  // Runs before the action of this command and of every command below it; the nearest one up
  // the tree wins.
  Action PersistentPreRun;

  // Adds a command that the caller keeps alive, or one that this command then owns.
  Command& AddCommand(Command& child);
  Command& AddCommand(std::unique_ptr<Command> child);

  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }
  // Looks a flag up as the command sees it: its own, then those inherited from its parents.
  Flag* LookupFlag(std::string_view name) const;
  // Whether the flag was given on this run.
  bool Changed(std::string_view name) const;

  std::string Name() const;
  // The names from the root down, separated by blanks ("zp plugin deploy").
  std::string CommandPath() const;
  std::string UseLine() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // In name order.
  std::vector<Command*> Commands() const;
  bool Runnable() const { return static_cast<bool>(Run); }
  // Listed in help: not hidden, not deprecated, and it can do something.
  bool IsAvailableCommand() const;

  // Streams for help, notices and errors; set on the root, used by the whole tree.
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  std::ostream& Out() const;
  std::ostream& Err() const;

  // The long help (or the short one) followed by the usage text.
  std::string HelpText();
  // "Usage:", aliases, examples, subcommands, flags and global flags.
  std::string UsageText();

  // Runs the command line (program name excluded) from the root of this command's tree.
  zp::Status Execute(const std::vector<std::string>& args);

  // The command named by the leading words of the arguments, and the arguments without those
  // words. Looking up never fails; running a command refuses `unknown`.
  struct Found {
    Command* cmd = nullptr;
    std::vector<std::string> rest;
    bool sawArgument = false;  // a positional argument follows the command words
    // The first positional argument of a command that has subcommands and no action, unless it
    // is "help": it names none of them, so it was meant as one.
    std::optional<std::string> unknown;
  };
  Found Find(const std::vector<std::string>& args);

  // Adds "help", "completion" and the hidden completion helper to a root with subcommands.
  // Execute calls it; it is idempotent.
  void InitDefaultCommands();

  // The completion script for "bash", "zsh", "fish" or "powershell"; empty for other shells.
  std::string CompletionScript(std::string_view shell);

 private:
  Command* FindChild(std::string_view word) const;
  // All flags the command accepts: local, own persistent, then inherited persistent.
  std::vector<Flag*> AllFlags() const;
  std::vector<Flag*> LocalFlagList() const;
  std::vector<Flag*> InheritedFlagList() const;
  Flag* LookupShorthand(std::string_view c) const;
  void EnsureHelpFlag();
  zp::Status ParseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional);
  zp::Status Fail(zp::Error e);
  zp::Status CheckRequiredFlags() const;
  std::size_t NamePadding() const;
  // Candidates for the word being completed, one per line, then ":" and a directive.
  std::string Complete(const std::vector<std::string>& args);

  FlagSet local_;
  FlagSet persistent_;
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  bool parseFlags_ = true;
  bool skipHook_ = false;
};

}  // namespace cli
