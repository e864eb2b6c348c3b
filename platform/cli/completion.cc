// Shell completion. The scripts ask the program itself for choices through the hidden command
// "__complete", passing the words typed so far and the word being completed; the answer is one
// choice per line ("name", a tab, a description) and a last line ":<directive>", where 4 means
// "offer no file names" and 0 lets the shell fall back to file names.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/cli/command.h"

namespace cli {

namespace {

constexpr int kDirectiveDefault = 0;
constexpr int kDirectiveNoFiles = 4;

// Joins the choices one per line and adds the directive line, so {"serve\tRun it"} with 4 becomes
// "serve\tRun it\n:4\n". With no choices only ":4\n" remains, which the scripts read as an empty
// choice list.
std::string Answer(const std::vector<std::string>& lines, int directive) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out + ":" + std::to_string(directive) + "\n";
}

// The first line of a help text, with tabs turned into blanks, for a choice's description.
std::string Describe(const std::string& text) {
  // find returns npos when there is no newline, and substr then keeps the whole text.
  std::string line = text.substr(0, text.find('\n'));
  // A tab separates the name from its description in each answer line, so a stray tab here would
  // shift where the scripts split the line.
  std::replace(line.begin(), line.end(), '\t', ' ');
  return TrimRightSpace(line);
}

// Replaces every "%[1]s" with the program name and every "%[2]s" with the identifier form.
std::string Fill(std::string_view tmpl, const std::string& prog, const std::string& ident) {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // When fewer than five characters remain, compare sees a shorter text and reports no match, so
    // a trailing "%[1" is copied unchanged.
    if (tmpl.compare(i, 5, "%[1]s") == 0) {
      out += prog;
      // Skips four more characters, and the loop's increment skips the fifth; "__%[2]s_x" with
      // ident "my_tool" gives "__my_tool_x".
      i += 4;
    } else if (tmpl.compare(i, 5, "%[2]s") == 0) {
      out += ident;
      i += 4;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// Bash keeps only the names, filtered by the prefix typed so far. When nothing matches and the
// directive is 4, it turns off the default option that would otherwise offer file names.
constexpr std::string_view kBash = R"(# bash completion for %[1]s

__%[2]s_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local -a typed=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
    local out directive line
    out=$("${COMP_WORDS[0]}" __complete "${typed[@]}" "$cur" 2>/dev/null) || return 0
    directive=${out##*:}
    out=${out%:*}
    COMPREPLY=()
    while IFS= read -r line; do
        [[ -z $line ]] && continue
        line=${line%%$'\t'*}
        [[ $line == "$cur"* ]] && COMPREPLY+=("$line")
    done <<< "$out"
    if (( ${#COMPREPLY[@]} == 0 )) && [[ $directive == 4 ]]; then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __%[2]s_complete %[1]s
)";

// Colons in names are escaped because _describe splits each "name:description" entry at the first
// colon. File names are offered only when there are no choices and the directive is not 4.
constexpr std::string_view kZsh = R"(#compdef %[1]s

# zsh completion for %[1]s

_%[2]s() {
    local out directive line name desc
    local -a choices
    out=$(${words[1]} __complete "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null) || return 1
    directive=${out##*:}
    out=${out%:*}
    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        choices+=("${name//:/\\:}:${desc}")
    done
    if (( ${#choices} )); then
        _describe 'command' choices
    elif [[ $directive != 4 ]]; then
        _files
    fi
}

if [[ "${funcstack[1]}" == "_%[2]s" ]]; then
    _%[2]s "$@"
else
    compdef _%[2]s %[1]s
fi
)";

// Each answer line is printed as is, tab and description included. complete -f disables file
// names, so they come only from __fish_complete_path when there are no choices and the directive
// is not 4.
constexpr std::string_view kFish = R"(# fish completion for %[1]s

function __%[2]s_complete
    set -l typed (commandline -opc)
    set -l current (commandline -ct)
    set -l out (command $typed[1] __complete $typed[2..-1] "$current" 2>/dev/null)
    if test (count $out) -eq 0
        return
    end
    set -l directive (string replace -r '^:' '' -- $out[-1])
    set -e out[-1]
    if test (count $out) -gt 0
        printf '%s\n' $out
    else if test "$directive" != 4
        __fish_complete_path "$current"
    end
end

complete -c %[1]s -f -a '(__%[2]s_complete)'
)";

// An empty word is sent as the two characters "" and turned back into an empty word by Complete.
// Choices are filtered by prefix, and the name doubles as the tooltip when there is no
// description. Returning nothing leaves the choice to the shell's default completion.
constexpr std::string_view kPowershell = R"(# powershell completion for %[1]s

Register-ArgumentCompleter -Native -CommandName '%[1]s' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    # The words up to the cursor; the last one is the word being completed unless it is empty.
    $elements = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.ToString() })
    $program = $elements[0]
    $typed = @()
    if ($elements.Count -gt 1) { $typed = @($elements[1..($elements.Count - 1)]) }
    if ($wordToComplete -ne '' -and $typed.Count -gt 0) {
        if ($typed.Count -gt 1) { $typed = @($typed[0..($typed.Count - 2)]) } else { $typed = @() }
    }
    # Older versions drop empty arguments; "" stands for the empty word.
    $word = $wordToComplete
    if ($word -eq '') { $word = '""' }
    $out = @(& $program __complete @typed $word 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = $out[-1].TrimStart(':')
    $choices = @()
    if ($out.Count -gt 1) { $choices = @($out[0..($out.Count - 2)]) }
    $results = @($choices | ForEach-Object {
        $parts = $_ -split "`t", 2
        $name = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $name }
        if ($name -like "$wordToComplete*") {
            [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
        }
    })
    if ($results.Count -eq 0 -and $directive -ne '4') { return }
    $results
}
)";

}  // namespace

std::string Command::CompletionScript(std::string_view shell) {
  std::string prog = Root().Name();
  // Every byte that is not a letter or digit becomes '_', so "my-tool" gives "my_tool" for the
  // shell function names, while "my-tool" stays the registered command name.
  std::string ident = prog;
  for (char& c : ident) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  if (shell == "bash") return Fill(kBash, prog, ident);
  if (shell == "zsh") return Fill(kZsh, prog, ident);
  if (shell == "fish") return Fill(kFish, prog, ident);
  if (shell == "powershell") return Fill(kPowershell, prog, ident);
  // Any other shell name gets an empty script.
  return {};
}

std::string Command::Complete(const std::vector<std::string>& args) {
  std::vector<std::string> typed = args;
  std::string word;
  // The last argument is the word being completed, and the rest are the words typed before it;
  // with no arguments the word stays empty.
  if (!typed.empty()) {
    word = typed.back();
    typed.pop_back();
  }
  if (word == "\"\"") word.clear();

  Found found = Root().Find(typed);
  // Nothing follows a first word that names no command.
  if (found.unknown && found.cmd == &Root()) return Answer({}, kDirectiveNoFiles);
  Command& cmd = *found.cmd;
  cmd.EnsureHelpFlag();

  // The word is the value of the flag before it: let the shell offer file names.
  if (!typed.empty()) {
    const std::string& last = typed.back();
    // Only a flag word that still awaits a value qualifies: "--" alone ends flags, and
    // "--name=value" already carries its value.
    if (last.size() > 1 && last[0] == '-' && last != "--" && last.find('=') == std::string::npos) {
      Flag* f = nullptr;
      if (last.rfind("--", 0) == 0) {
        f = cmd.LookupFlag(std::string_view(last).substr(2));
      } else {
        // Walks a cluster of short flags while they are switches. For "-vo", with v a switch and o
        // taking a value, the walk stops at o, and the next word is o's value.
        for (std::size_t k = 1; k < last.size(); ++k) {
          f = cmd.LookupShorthand(std::string_view(last).substr(k, 1));
          if (f == nullptr || !f->IsSwitch()) {
            // For "-ofile" the walk stops at o with letters still following, so "file" is o's
            // value and the word being completed is free.
            if (k + 1 < last.size()) f = nullptr;  // the value is inside the word
            break;
          }
        }
      }
      if (f != nullptr && !f->IsSwitch()) return Answer({}, kDirectiveDefault);
    }
  }

  std::vector<std::string> lines;
  if (!word.empty() && word[0] == '-') {
    // A word holding '=' is a flag value being typed, so file names are allowed.
    if (word.find('=') != std::string::npos) return Answer({}, kDirectiveDefault);
    std::vector<Flag*> flags = cmd.AllFlags();
    // Flags are listed only in long form and sorted by name; a lone "-" matches every "--name".
    std::stable_sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
    for (Flag* f : flags) {
      std::string name = "--" + f->Name();
      // Hidden flags, including deprecated ones, are never offered.
      if (f->Hidden() || name.rfind(word, 0) != 0) continue;
      lines.push_back(name + "\t" + Describe(f->Usage()));
    }
    return Answer(lines, kDirectiveNoFiles);
  }
  // Once a positional argument was seen, or the command has no subcommands, the shell may offer
  // file names.
  if (found.sawArgument || cmd.children_.empty()) return Answer({}, kDirectiveDefault);
  for (Command* c : cmd.Commands()) {
    // "help" is offered even when it would otherwise be filtered out as unavailable.
    if (!c->IsAvailableCommand() && c->Name() != "help") continue;
    if (c->Name().rfind(word, 0) != 0) continue;
    lines.push_back(c->Name() + "\t" + Describe(c->Short));
  }
  return Answer(lines, kDirectiveNoFiles);
}

}  // namespace cli
