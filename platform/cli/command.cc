/*
 * A command tree with flag parsing, usage and help text, and built-in "help", "completion" and
 * "__complete" subcommands. AddCommand links a child to its parent; children are held as pointers,
 * and those handed over by unique_ptr are owned in owned_. Execute always starts at the root: it
 * adds the default commands, Find walks the command words to the deepest match, ParseFlags reads
 * the remaining words against that command's local, persistent and inherited flags, then come
 * help, the nearest PersistentPreRun, the required-flag check and Run, in that order. Output
 * streams are read from the root, so setting them there redirects the whole tree.
 */
#include "platform/cli/command.h"

#include <algorithm>
#include <iostream>

#include "platform/format/format.h"

namespace cli {

namespace {

// Smallest width of the name column under "Available Commands".
constexpr std::size_t kMinNamePadding = 11;

// A lone "-" is not a flag word, so it stays a positional argument.
bool IsFlagWord(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

std::string QuoteChar(char c) { return std::string("'") + c + "'"; }

// "-x, --name" or "--name", as messages name a flag.
std::string FlagDisplay(const Flag& f) {
  return f.Shorthand().empty() ? "--" + f.Name() : "-" + f.Shorthand() + ", --" + f.Name();
}

}  // namespace

Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : Use(std::move(use)), Short(std::move(shortHelp)), Long(std::move(longHelp)) {}

// The child is only borrowed here: the caller must keep it alive as long as the tree.
Command& Command::AddCommand(Command& child) {
  child.parent_ = this;
  children_.push_back(&child);
  return child;
}

// The tree takes ownership; the pointer in children_ stays valid because the object lives on the
// heap.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  owned_.push_back(std::move(child));
  return AddCommand(*owned_.back());
}

// The first word of Use: "help [command]" gives "help".
std::string Command::Name() const {
  auto space = Use.find(' ');
  return space == std::string::npos ? Use : Use.substr(0, space);
}

std::string Command::CommandPath() const {
  return parent_ == nullptr ? Name() : parent_->CommandPath() + " " + Name();
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }
const Command& Command::Root() const { return parent_ == nullptr ? *this : parent_->Root(); }

// A sorted copy; stable, so children with equal names keep the order they were added in.
std::vector<Command*> Command::Commands() const {
  std::vector<Command*> sorted = children_;
  std::stable_sort(sorted.begin(), sorted.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

// Available when neither deprecated nor hidden and either runnable itself or with some available
// descendant.
bool Command::IsAvailableCommand() const {
  if (!Deprecated.empty() || Hidden) return false;
  if (Runnable()) return true;
  return std::any_of(children_.begin(), children_.end(), [](Command* c) { return c->IsAvailableCommand(); });
}

std::ostream& Command::Out() const {
  const Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : std::cout;
}

std::ostream& Command::Err() const {
  const Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : std::cerr;
}

// Names are tried before aliases, so one child's name wins over an alias of an earlier child.
Command* Command::FindChild(std::string_view word) const {
  for (Command* c : children_) {
    if (c->Name() == word) return c;
  }
  for (Command* c : children_) {
    if (std::find(c->Aliases.begin(), c->Aliases.end(), word) != c->Aliases.end()) return c;
  }
  return nullptr;
}

// Local flags first, then persistent ones not shadowed by a local flag of the same name.
std::vector<Flag*> Command::LocalFlagList() const {
  std::vector<Flag*> out = local_.All();
  for (Flag* f : persistent_.All()) {
    if (local_.Lookup(f->Name()) == nullptr) out.push_back(f);
  }
  return out;
}

// Walks up from the parent, nearest first; a name already defined here or taken from a nearer
// ancestor is skipped, so the nearest definition wins.
std::vector<Flag*> Command::InheritedFlagList() const {
  std::vector<Flag*> out;
  auto seen = [&](const std::string& name) {
    if (local_.Lookup(name) != nullptr || persistent_.Lookup(name) != nullptr) return true;
    return std::any_of(out.begin(), out.end(), [&](Flag* f) { return f->Name() == name; });
  };
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (Flag* f : p->persistent_.All()) {
      if (!seen(f->Name())) out.push_back(f);
    }
  }
  return out;
}

std::vector<Flag*> Command::AllFlags() const {
  std::vector<Flag*> out = LocalFlagList();
  for (Flag* f : InheritedFlagList()) out.push_back(f);
  return out;
}

// Searches local, then persistent, then inherited flags and returns the first match.
Flag* Command::LookupFlag(std::string_view name) const {
  for (Flag* f : AllFlags()) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(std::string_view c) const {
  for (Flag* f : AllFlags()) {
    if (f->Shorthand() == c) return f;
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->Changed();
}

// Adds "--help" once, taking "-h" only when no other flag already uses it.
void Command::EnsureHelpFlag() {
  if (LookupFlag("help") != nullptr) return;
  std::string shorthand = LookupShorthand("h") == nullptr ? "h" : "";
  std::string name = Name();
  local_.Bool("help", shorthand, nullptr, false, format::Sprintf("help for %s", name.empty() ? "this command" : name));
}

// "[flags]" is appended once, and only when some flag is visible.
std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? Use : parent_->CommandPath() + " " + Use;
  auto flags = AllFlags();
  bool anyShown = std::any_of(flags.begin(), flags.end(), [](Flag* f) { return !f->Hidden(); });
  if (anyShown && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// The widest sibling name, but never less than 11 characters.
std::size_t Command::NamePadding() const {
  std::size_t width = kMinNamePadding;
  if (parent_ != nullptr) {
    for (Command* c : parent_->children_) width = std::max(width, c->Name().size());
  }
  return width;
}

// Sections come in a fixed order: usage lines, aliases, examples, subcommands, flags, global flags
// and the closing hint.
std::string Command::UsageText() {
  EnsureHelpFlag();
  bool subcommands = std::any_of(children_.begin(), children_.end(), [](Command* c) { return c->IsAvailableCommand(); });
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (subcommands) s += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) s += ", " + a;
  }
  if (!Example.empty()) s += "\n\nExamples:\n" + Example;
  if (subcommands) {
    s += "\n\nAvailable Commands:";
    for (Command* c : Commands()) {
      // Unavailable children are skipped, except one named "help".
      if (!c->IsAvailableCommand() && c->Name() != "help") continue;
      // "%-*s" pads each name to the column width from NamePadding.
      s += format::Sprintf("\n  %-*s %s", static_cast<int>(c->NamePadding()), c->Name(), c->Short);
    }
  }
  auto shown = [](const std::vector<Flag*>& flags) {
    return std::any_of(flags.begin(), flags.end(), [](Flag* f) { return !f->Hidden(); });
  };
  auto local = LocalFlagList();
  if (shown(local)) s += "\n\nFlags:\n" + TrimRightSpace(FlagUsages(local));
  auto inherited = InheritedFlagList();
  if (shown(inherited)) s += "\n\nGlobal Flags:\n" + TrimRightSpace(FlagUsages(inherited));
  if (subcommands) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

std::string Command::HelpText() {
  std::string s;
  // Long text wins; Short is the fallback.
  const std::string& text = Long.empty() ? Short : Long;
  std::string trimmed = TrimRightSpace(text);
  if (!trimmed.empty()) s = trimmed + "\n\n";
  // Usage is shown only for a command that runs or has children.
  if (Runnable() || !children_.empty()) s += UsageText();
  return s;
}

// Walks the words to the deepest command: flag words are skipped together with any value they
// take, and the first word that names no child stops the descent, so later words are never taken
// as commands.
Command::Found Command::Find(const std::vector<std::string>& args) {
  Found found;
  found.cmd = this;
  std::vector<bool> isWord(args.size(), false);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (IsFlagWord(a)) {
      // Skip the value of a flag that takes one, so that it is not read as a command word.
      if (a.rfind("--", 0) == 0) {
        if (a.find('=') == std::string::npos) {
          // Flags are looked up on the command reached so far, since deeper commands may add
          // flags.
          Flag* f = found.cmd->LookupFlag(std::string_view(a).substr(2));
          if (f != nullptr && !f->IsSwitch()) ++i;
        }
      } else {
        // For "-vf x", with v a switch and f taking a value, k = 1 passes v, k = 2 finds f at the
        // end of the word, so "x" is skipped; for "-fx" the value is attached and nothing is
        // skipped.
        for (std::size_t k = 1; k < a.size(); ++k) {
          Flag* f = found.cmd->LookupShorthand(std::string_view(a).substr(k, 1));
          if (f == nullptr) break;
          if (f->IsSwitch()) continue;
          if (k + 1 == a.size()) ++i;
          break;
        }
      }
      continue;
    }
    if (found.sawArgument) continue;
    if (Command* sub = found.cmd->FindChild(a)) {
      found.cmd = sub;
      isWord[i] = true;
      continue;
    }
    found.sawArgument = true;
    // Recorded as unknown only for a group that cannot run itself, and never for the word "help".
    if (!found.cmd->children_.empty() && !found.cmd->Runnable() && a != "help") found.unknown = a;
  }
  // Everything not used as a command word, flags and their values included, is left for
  // ParseFlags.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!isWord[i]) found.rest.push_back(args[i]);
  }
  return found;
}

zp::Status Command::ParseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional) {
  // Wraps a Set failure with the flag's display name and notes a deprecated flag on the error
  // stream.
  auto set = [&](Flag& f, const std::string& value) -> zp::Status {
    if (zp::Status st = f.Set(value); !st.ok()) {
      return format::Errorf("invalid argument %q for %q flag: %s", value, FlagDisplay(f), st.error().message());
    }
    if (!f.Deprecated().empty()) {
      Err() << format::Sprintf("Flag --%s has been deprecated, %s\n", f.Name(), f.Deprecated());
    }
    return {};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every word after "--" is positional, even if it looks like a flag.
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!IsFlagWord(a)) {
      positional.push_back(a);
      continue;
    }
    if (a.rfind("--", 0) == 0) {
      std::string body = a.substr(2);
      // Refuses "---x" and "--=x".
      if (body.empty() || body[0] == '-' || body[0] == '=') return format::Errorf("bad flag syntax: %s", a);
      auto eq = body.find('=');
      std::string name = body.substr(0, eq);
      Flag* f = LookupFlag(name);
      if (f == nullptr) return format::Errorf("unknown flag: --%s", name);
      std::string value;
      if (eq != std::string::npos) {
        value = body.substr(eq + 1);
      } else if (f->IsSwitch()) {
        value = "true";
      } else if (i + 1 < args.size()) {
        // A flag taking a value with no "=" consumes the next word.
        value = args[++i];
      } else {
        return format::Errorf("flag needs an argument: %s", a);
      }
      if (zp::Status st = set(*f, value); !st.ok()) return st;
      continue;
    }
    // A cluster is read left to right: switches take "true", "-o=v" and "-ov" take the rest of the
    // word, and a value flag at the end takes the next word.
    std::string_view shorthands = std::string_view(a).substr(1);
    while (!shorthands.empty()) {
      char c = shorthands[0];
      Flag* f = LookupShorthand(shorthands.substr(0, 1));
      if (f == nullptr) return format::Errorf("unknown shorthand flag: %s in %s", QuoteChar(c), a);
      std::string value;
      if (shorthands.size() >= 2 && shorthands[1] == '=') {
        value = std::string(shorthands.substr(2));
        shorthands = {};
      } else if (f->IsSwitch()) {
        value = "true";
        shorthands.remove_prefix(1);
      } else if (shorthands.size() > 1) {
        value = std::string(shorthands.substr(1));
        shorthands = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
        shorthands = {};
      } else {
        return format::Errorf("flag needs an argument: %s in %s", QuoteChar(c), a);
      }
      if (zp::Status st = set(*f, value); !st.ok()) return st;
    }
  }
  return {};
}

// Prints the error with this command's usage and returns the same error.
zp::Status Command::Fail(zp::Error e) {
  Err() << format::Sprintf("Error: %s\n%s\n", e.message(), UsageText());
  return e;
}

// Missing names are sorted and quoted: missing "b" and "a" give: required flag(s) "a", "b" not
// set.
zp::Status Command::CheckRequiredFlags() const {
  std::vector<std::string> missing;
  for (Flag* f : AllFlags()) {
    if (f->Required() && !f->Changed()) missing.push_back(f->Name());
  }
  if (missing.empty()) return {};
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
  return format::Errorf("required flag(s) \"%s\" not set", names);
}

zp::Status Command::Execute(const std::vector<std::string>& args) {
  Command& root = Root();
  // Every run starts from the root, whichever command it was called on.
  if (&root != this) return root.Execute(args);
  InitDefaultCommands();

  Found found = Find(args);
  Command& cmd = *found.cmd;
  // A mistyped subcommand must not pass for a request for help.
  if (found.unknown) {
    return cmd.Fail(format::Errorf("unknown command %q for %q", *found.unknown, cmd.CommandPath()));
  }
  if (!cmd.Deprecated.empty()) {
    Err() << format::Sprintf("Command %q is deprecated, %s\n", cmd.Name(), cmd.Deprecated);
  }
  cmd.EnsureHelpFlag();
  std::vector<std::string> positional;
  // A command that skips flag parsing gets all remaining words, flags included, as positional.
  if (!cmd.parseFlags_) {
    positional = found.rest;
  } else if (zp::Status st = cmd.ParseFlags(found.rest, positional); !st.ok()) {
    return cmd.Fail(st.error());
  }
  // Checked after parsing, so "--help" on any command prints help and skips the hook and the
  // required-flag check.
  if (cmd.parseFlags_ && (cmd.Changed("help") && cmd.LookupFlag("help")->Value().AsBool())) {
    Out() << cmd.HelpText();
    return {};
  }
  // A group without Run prints its help and succeeds.
  if (!cmd.Runnable()) {
    Out() << cmd.HelpText();
    return {};
  }
  if (!cmd.skipHook_) {
    // Only the nearest PersistentPreRun, found from the command upward, runs; the break stops the
    // ancestors' hooks.
    for (Command* c = &cmd; c != nullptr; c = c->parent_) {
      if (c->PersistentPreRun) {
        if (zp::Status st = c->PersistentPreRun(cmd, positional); !st.ok()) return st;
        break;
      }
    }
  }
  // Checked after the hook and before Run.
  if (zp::Status st = cmd.CheckRequiredFlags(); !st.ok()) return cmd.Fail(st.error());
  return cmd.Run(cmd, positional);
}

void Command::InitDefaultCommands() {
  // Only a root that has children gets the defaults, and a child already using one of these names
  // is kept.
  if (parent_ != nullptr || children_.empty()) return;
  if (FindChild("help") == nullptr) {
    auto help = std::make_unique<Command>(
        "help [command]", "Help about any command",
        "Help provides help for any command in the application.\nSimply type " + Name() +
            " help [path to command] for full details.");
    help->Run = [](Command& self, const std::vector<std::string>& args) -> zp::Status {
      Command& root = self.Root();
      Found target = root.Find(args);
      // A topic is refused only when its first word names no command at all.
      if (target.unknown && target.cmd == &root) {
        std::string topics;
        // The topics are listed in backticks, separated by spaces.
        for (const auto& a : args) topics += format::Sprintf(topics.empty() ? "`%s`" : " `%s`", a);
        self.Err() << format::Sprintf("Unknown help topic [%s]\n%s", topics, root.UsageText());
        return {};
      }
      self.Out() << target.cmd->HelpText();
      return {};
    };
    AddCommand(std::move(help));
  }
  if (FindChild("completion") == nullptr) {
    std::string prog = Name();
    auto completion = std::make_unique<Command>(
        "completion", "Generate the autocompletion script for the specified shell",
        "Generate the autocompletion script for " + prog +
            " for the specified shell.\nSee each sub-command's help for details on how to use the generated "
            "script.\n");
    struct Shell {
      const char* name;
      const char* howto;
    };
    const Shell shells[] = {
        {"bash", "To load completions in your current shell session:\n\n\tsource <(%s completion bash)\n\n"
                 "To load completions for every new session, write the output to a file that your bash\n"
                 "completion set-up reads, for example /etc/bash_completion.d/%s.\n"},
        {"fish", "To load completions in your current shell session:\n\n\t%s completion fish | source\n\n"
                 "To load completions for every new session, execute once:\n\n"
                 "\t%s completion fish > ~/.config/fish/completions/%s.fish\n"},
        {"powershell", "To load completions in your current shell session:\n\n"
                       "\t%s completion powershell | Out-String | Invoke-Expression\n\n"
                       "To load completions for every new session, add the output of the above command\n"
                       "to your powershell profile.\n"},
        {"zsh", "To load completions in your current shell session:\n\n\tsource <(%s completion zsh)\n\n"
                "To load completions for every new session, write the output to a file named _%s in a\n"
                "folder of your fpath. Completion must be enabled in zsh (autoload -U compinit; compinit).\n"},
    };
    for (const Shell& sh : shells) {
      std::string howto = sh.howto;
      std::string filled;
      // Each "%s" is replaced by the program name by hand, so any other "%" in the text stays
      // literal; the bash text has two.
      for (std::size_t i = 0; i < howto.size(); ++i) {
        if (howto.compare(i, 2, "%s") == 0) {
          filled += prog;
          ++i;
        } else {
          filled += howto[i];
        }
      }
      auto sub = std::make_unique<Command>(
          sh.name, std::string("Generate the autocompletion script for ") + sh.name,
          std::string("Generate the autocompletion script for the ") + sh.name + " shell.\n\n" + filled);
      std::string shell = sh.name;
      // The shell name is captured by value so each subcommand keeps its own.
      sub->Run = [shell](Command& self, const std::vector<std::string>&) -> zp::Status {
        self.Out() << self.Root().CompletionScript(shell);
        return {};
      };
      completion->AddCommand(std::move(sub));
    }
    AddCommand(std::move(completion));
  }
  if (FindChild("__complete") == nullptr) {
    auto complete = std::make_unique<Command>(
        "__complete [command-line]", "Request shell completion choices for the specified command-line");
    complete->Hidden = true;
    // Flags are not parsed, so the words to complete reach Run as typed.
    complete->parseFlags_ = false;
    // Asking for completions must not read or write any configuration.
    complete->skipHook_ = true;
    complete->Run = [](Command& self, const std::vector<std::string>& args) -> zp::Status {
      self.Out() << self.Root().Complete(args);
      return {};
    };
    AddCommand(std::move(complete));
  }
}

}  // namespace cli
