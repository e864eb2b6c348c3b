/*
 * Tests the help text, error output, completion candidates and completion scripts of a command
 * tree. Each test builds its own HelpTree, runs root.Execute with an argument vector, and compares
 * what lands in the tree's out and err streams. Only the root gets the streams, yet the expected
 * text for subcommands is read from the same streams. Tests that run twice on one tree clear out
 * between runs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/cli/command.h"

namespace {

// The root's persistent flags, as every command below it lists them.
constexpr const char* kGlobalFlags =
    "Global Flags:\n"
    "      --config string   config file\n"
    "      --url string      server URL (default \"http://localhost:4516/\")\n"
    "  -v, --verbose         verbose output\n";

// A root with three persistent flags and four children. apply has aliases, an example, four flags
// and one hidden flag. version is a plain leaf. old is deprecated. group has no Run and holds one
// child, leaf.
struct HelpTree {
  cli::Command root{"prog", "A small program", "Prog does things.\nSecond line.\n"};
  cli::Command apply{"apply", "Apply changes", "Apply configuration changes"};
  cli::Command version{"version", "Display version info"};
  cli::Command old{"old", "Old command"};
  // group has no long help and no Run. The bytes at the end of its short help stay in the root's
  // listing but are cut from group's own title line.
  cli::Command group{"group", "Group of commands\xC2\xA0"};
  cli::Command leaf{"leaf", "A leaf"};
  std::ostringstream out, err;

  HelpTree() {
    root.SetOut(out);
    root.SetErr(err);
    // Every runnable command gets this action; it returns a default Status, which the tests treat
    // as success.
    auto noop = [](cli::Command&, const std::vector<std::string>&) { return zp::Status(); };
    root.PersistentFlags().Bool("verbose", "v", nullptr, false, "verbose output");
    root.PersistentFlags().String("config", "", nullptr, "", "config file");
    root.PersistentFlags().String("url", "", nullptr, "http://localhost:4516/", "server URL");
    apply.Run = noop;
    apply.Aliases = {"ap"};
    apply.Example = "\n        # Apply one file\n        prog apply -f a.yaml";
    apply.Flags().StringArray("file", "f", nullptr, {}, "Path(s) to the file(s) to apply (required)");
    apply.Flags().StringToString("values", "", nullptr, {}, "Values");
    // The newline in this help text makes the help column continue on a second, indented line. The
    // default "(default 2)" follows the last line.
    apply.Flags().Uint("wait", "w", nullptr, 2, "Minutes to wait\nbefore giving up");
    apply.Flags().Bool("dev", "", nullptr, false, "Dev mode");
    // dev must be absent from apply's help below; MarkHidden reports its result as a status, so a
    // flag name with no match would fail here.
    EXPECT_TRUE(apply.Flags().MarkHidden("dev").ok());
    version.Run = noop;
    old.Run = noop;
    // Deprecated commands are left out of the root listing and out of the completion candidates.
    old.Deprecated = "use version";
    leaf.Run = noop;
    // leaf is attached before group joins the root, and its path still shows as "prog group leaf"
    // once group is added.
    group.AddCommand(leaf);
    for (auto* c : {&apply, &version, &old, &group}) root.AddCommand(*c);
  }
};

// The root has no Run, so executing it with no arguments prints its help to out. That help is the
// long help, then a sorted listing that also has the built-in completion and help commands. The
// listing has no old. The name column is padded to "completion", the longest name (10 characters),
// plus two spaces.
TEST(Help, RootLayout) {
  HelpTree t;
  ASSERT_TRUE(t.root.Execute({}).ok());
  EXPECT_EQ(t.out.str(),
            "Prog does things.\n"
            "Second line.\n"
            "\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  apply       Apply changes\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  group       Group of commands\xC2\xA0\n"
            "  help        Help about any command\n"
            "  version     Display version info\n"
            "\n"
            "Flags:\n"
            "      --config string   config file\n"
            "  -h, --help            help for prog\n"
            "      --url string      server URL (default \"http://localhost:4516/\")\n"
            "  -v, --verbose         verbose output\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
  // A successful help run writes nothing to the error stream.
  EXPECT_EQ(t.err.str(), "");
}

// --help on a runnable command with no children gives "[flags]" usage, the aliases and the example
// text exactly as set, leading newline included. Its flags are aligned to the longest entry and
// the dev flag is left out. The persistent flags follow under their own heading, and there is no
// "Use ..." footer.
TEST(Help, CommandLayout) {
  HelpTree t;
  ASSERT_TRUE(t.root.Execute({"apply", "--help"}).ok());
  EXPECT_EQ(t.out.str(),
            "Apply configuration changes\n"
            "\n"
            "Usage:\n"
            "  prog apply [flags]\n"
            "\n"
            "Aliases:\n"
            "  apply, ap\n"
            "\n"
            "Examples:\n"
            "\n"
            "        # Apply one file\n"
            "        prog apply -f a.yaml\n"
            "\n"
            "Flags:\n"
            "  -f, --file stringArray        Path(s) to the file(s) to apply (required)\n"
            "  -h, --help                    help for apply\n"
            "      --values stringToString   Values\n"
            "  -w, --wait uint               Minutes to wait\n"
            "                                before giving up (default 2)\n"
            "\n" +
                std::string(kGlobalFlags));
}

// A parent without an action prints its help when run, with "[command]" usage and the footer, as
// the root does.
TEST(Help, ParentWithoutActionAndShortHelpOnly) {
  HelpTree t;
  ASSERT_TRUE(t.root.Execute({"group"}).ok());
  // The short help stands in for a missing long help, its trailing no-break space trimmed.
  EXPECT_EQ(t.out.str(),
            "Group of commands\n"
            "\n"
            "Usage:\n"
            "  prog group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        A leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for group\n"
            "\n" +
                std::string(kGlobalFlags) +
            "\n"
            "Use \"prog group [command] --help\" for more information about a command.\n");
}

// An unknown flag fails the run and leaves out empty. The error stream gets an "Error:" line and
// then usage without the long description, with one more blank line at the end.
TEST(Help, ErrorShowsUsageOnErrorStream) {
  HelpTree t;
  zp::Status st = t.root.Execute({"version", "--bogus"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(),
            "Error: unknown flag: --bogus\n"
            "Usage:\n"
            "  prog version [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for version\n"
            "\n" +
                std::string(kGlobalFlags) +
            "\n");
}

TEST(Help, HelpCommandAndCompletionParent) {
  HelpTree t;
  ASSERT_TRUE(t.root.Execute({"help", "apply"}).ok());
  // The first 35 characters are the 27-character long help, two newlines and the 6-character
  // "Usage:".
  EXPECT_EQ(t.out.str().substr(0, 35), "Apply configuration changes\n\nUsage:");
  // Clears the captured text so the next run on the same tree is compared alone.
  t.out.str("");
  // completion with no shell acts as a parent without action and lists the four shell scripts.
  ASSERT_TRUE(t.root.Execute({"completion"}).ok());
  EXPECT_EQ(t.out.str(),
            "Generate the autocompletion script for prog for the specified shell.\n"
            "See each sub-command's help for details on how to use the generated script.\n"
            "\n"
            "Usage:\n"
            "  prog completion [command]\n"
            "\n"
            "Available Commands:\n"
            "  bash        Generate the autocompletion script for bash\n"
            "  fish        Generate the autocompletion script for fish\n"
            "  powershell  Generate the autocompletion script for powershell\n"
            "  zsh         Generate the autocompletion script for zsh\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for completion\n"
            "\n" +
                std::string(kGlobalFlags) +
            "\n"
            "Use \"prog completion [command] --help\" for more information about a command.\n");
}

// Each candidate line is a name, a tab and its short help, and a final ":N" line follows. These
// cases give ":4" for command and flag names, including an unknown command with no candidates.
// They give ":0" while a flag value is expected or a command has no children. A leading persistent
// flag does not change the choices.
TEST(Completion, Choices) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"__complete", "vers"}, "version\tDisplay version info\n:4\n"},
      {{"__complete", ""},
       "apply\tApply changes\ncompletion\tGenerate the autocompletion script for the specified shell\n"
       "group\tGroup of commands\nhelp\tHelp about any command\nversion\tDisplay version info\n:4\n"},
      {{"__complete", "group", "l"}, "leaf\tA leaf\n:4\n"},
      {{"__complete", "apply", "--v"}, "--values\tValues\n--verbose\tverbose output\n:4\n"},
      {{"__complete", "apply", "--file", ""}, ":0\n"},
      {{"__complete", "apply", "-f", "a"}, ":0\n"},
      {{"__complete", "apply", ""}, ":0\n"},
      {{"__complete", "nope", ""}, ":4\n"},
      {{"__complete", "-v", "ver"}, "version\tDisplay version info\n:4\n"},
  };
  for (const auto& c : cases) {
    HelpTree t;
    int hooks = 0;
    // Counts calls so that the check below can show that completion never runs the root's pre-run
    // hook.
    t.root.PersistentPreRun = [&](cli::Command&, const std::vector<std::string>&) {
      ++hooks;
      return zp::Status();
    };
    ASSERT_TRUE(t.root.Execute(c.args).ok());
    // The last argument labels a failing case.
    EXPECT_EQ(t.out.str(), c.want) << c.args.back();
    EXPECT_EQ(hooks, 0);
  }
}

// Each generated script must register itself under the program's name and call back with "
// __complete ". It must also contain no "%[" sequence.
TEST(Completion, ScriptsNameTheProgram) {
  HelpTree t;
  const std::pair<const char*, const char*> cases[] = {
      {"bash", "complete -o default -F __prog_complete prog\n"},
      {"zsh", "compdef _prog prog\n"},
      {"fish", "complete -c prog -f -a '(__prog_complete)'\n"},
      {"powershell", "-CommandName 'prog'"},
  };
  // One tree serves all four shells; out is cleared before each run.
  for (const auto& [shell, registration] : cases) {
    t.out.str("");
    ASSERT_TRUE(t.root.Execute({"completion", shell}).ok());
    EXPECT_NE(t.out.str().find(registration), std::string::npos) << shell;
    EXPECT_NE(t.out.str().find(" __complete "), std::string::npos) << shell;
    EXPECT_EQ(t.out.str().find("%["), std::string::npos) << shell;
  }
}

}  // namespace
