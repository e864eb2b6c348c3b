/*
 * Tests the command tree by building small command trees and running `Execute` on argument lists.
 * Each case checks the returned status, which action ran, how often the root hook ran, the
 * variables bound to flags, and the text sent to the out and err streams. `Tree` and `NestedTree`
 * are rebuilt for every case, so flag values, counters and captured output never carry over
 * between cases. Table-driven cases (`ParseCase`, `WordCase`) cover parsing, help and refused
 * words. Smaller tests drive `Flag` and `FlagSet` directly to check value kinds, flags with their
 * own storage, and how list and map defaults are replaced.
 */
#include "platform/cli/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A small tree shaped like the program's: global switches and texts on the root, a command with
// list and map flags, a help-only parent with integer flags below it, a deprecated twin, an alias
// and a hidden command.
struct Tree {
  // The root has a long help text, so running it with no arguments prints help starting with "Prog
  // does things.".
  cli::Command root{"prog", "A small program", "Prog does things."};
  cli::Command apply{"apply", "Apply changes"};
  cli::Command kube{"kube", "Kube things", "Kube long help."};
  cli::Command install{"install", "Install"};
  // `op` shares `kube`'s short help and has no long help, so its printed help starts with "Kube
  // things".
  cli::Command op{"op", "Kube things"};
  cli::Command opInstall{"install", "Install"};
  cli::Command version{"version", "Display version info"};
  // Hidden only keeps the command out of listings; the table shows that `prog secret` still runs
  // its action.
  cli::Command secret{"secret", "Hidden"};

  // Each field is bound to one flag below; a parsed value shows up here and the table's check
  // callbacks read it.
  std::string config;
  bool quiet = false, verbose = false;
  std::vector<std::string> files;
  cli::StringMap values;
  bool detach = false;
  std::string home;
  std::string localPath;
  // The widths match the `Uint`, `Int` and `Int32` bindings, so "3000000000" overflows `logSince`
  // (limit 2147483647) but would fit `grace`.
  std::uint64_t waitForReady = 0;
  std::int64_t grace = 0;
  std::int32_t logSince = 0;
  bool dev = false;
  std::string oldFlag;

  // No command below the root sets its own `PersistentPreRun`, so the root's hook is the nearest
  // one for every command and this counts every hook run.
  int hookCalls = 0;
  std::string ran;  // command path of the action that ran
  std::vector<std::string> args;
  // Both streams are set on the root only; every command in the tree writes its help, notices and
  // errors here.
  std::ostringstream out, err;

  Tree() {
    root.SetOut(out);
    root.SetErr(err);
    // The hook always succeeds here; `HookFailureStopsTheRun` swaps in a failing one.
    root.PersistentPreRun = [this](cli::Command&, const std::vector<std::string>&) {
      ++hookCalls;
      return zp::Status();
    };
    // Every runnable command shares this action; it records the full command path and the
    // positional arguments the parser left over.
    auto run = [this](cli::Command& c, const std::vector<std::string>& a) {
      ran = c.CommandPath();
      args = a;
      return zp::Status();
    };
    // Persistent flags on the root are inherited by every command, which is why `-v` and `-q`
    // parse before, between or after command words.
    auto& pf = root.PersistentFlags();
    pf.String("config", "", &config, "", "config file");
    pf.Bool("quiet", "q", &quiet, false, "suppress all output, except for errors");
    pf.Bool("verbose", "v", &verbose, false, "verbose output");

    apply.Run = run;
    // Each occurrence of the flag appends exactly one value and commas are not split, so
    // "b,c.yaml" stays one file.
    apply.Flags().StringArray("file", "f", &files, {}, "Path(s) to the file(s) to apply (required)");
    apply.Flags().StringToString("values", "", &values, {}, "Values");
    apply.Flags().Bool("detach", "d", &detach, false, "Detach");
    apply.Flags().String("home", "", &home, "", "Override the home value");
    apply.Flags().String("old", "", &oldFlag, "", "Old flag");
    // Marking can fail (`MarkHidden("nope")` fails below), so the constructor checks that the name
    // exists.
    EXPECT_TRUE(apply.Flags().MarkRequired("file").ok());
    EXPECT_TRUE(apply.Flags().MarkDeprecated("old", "use --home instead").ok());

    // Gives `kube` and `op` identical install subcommands with the same flags; `op` is deprecated
    // afterwards.
    for (auto* parent : {&kube, &op}) {
      cli::Command& sub = parent == &kube ? install : opInstall;
      sub.Run = run;
      // `local-repo` and `repo` write to the same string, so whichever is given last wins, in
      // either order.
      sub.Flags().String("local-repo", "l", &localPath, "", "Local repo (deprecated)");
      sub.Flags().String("repo", "r", &localPath, "", "Repo");
      sub.Flags().Uint("wait-for-ready", "w", &waitForReady, 0, "Wait minutes");
      // The defaults -1 and 60 are written into the bound variables, as the bare `kube install`
      // case checks.
      sub.Flags().Int("clean-grace-period", "G", &grace, -1, "Grace seconds");
      sub.Flags().Int32("log-since-time", "t", &logSince, 60, "Log minutes");
      // The shorthand `d` is also `apply`'s `--detach`; local flags are looked up per command, so
      // the two never meet.
      sub.Flags().Bool("dev", "d", &dev, false, "Dev mode");
      EXPECT_TRUE(sub.Flags().MarkHidden("dev").ok());
      // This overload leaves ownership with the caller; the `Tree` members live as long as the
      // root that runs them.
      parent->AddCommand(sub);
    }
    // Printed after "Command \"op\" is deprecated, " with one more newline, so the trailing "\n"
    // here gives a blank line on err.
    op.Deprecated = "and will be removed in the next release. Please use \"kube\" command instead.\n";

    version.Run = run;
    version.Aliases = {"ver"};
    secret.Run = run;
    secret.Hidden = true;
    // Added out of name order; `Commands()` returns them sorted.
    for (auto* c : {&apply, &kube, &op, &version, &secret}) root.AddCommand(*c);
  }
};

struct ParseCase {
  std::vector<std::string> args;
  std::string error;  // empty: success
  std::string ran;    // command path of the action, empty when none ran
  // Zero when parsing fails before the hook or when help is printed; one when the hook was
  // reached, even if the required check then fails.
  int hookCalls;
  // Extra assertions on the finished `Tree`; nullptr skips them.
  std::function<void(const Tree&)> check;
};

TEST(CommandParse, Table) {
  const ParseCase cases[] = {
      {{"version"}, "", "prog version", 1, nullptr},
      {{"ver"}, "", "prog version", 1, nullptr},
      {{"-v", "version"}, "", "prog version", 1, [](const Tree& t) { EXPECT_TRUE(t.verbose); }},
      {{"version", "-v"}, "", "prog version", 1, [](const Tree& t) { EXPECT_TRUE(t.verbose); }},
      {{"-qv", "version"}, "", "prog version", 1,
       [](const Tree& t) {
         EXPECT_TRUE(t.quiet);
         EXPECT_TRUE(t.verbose);
       }},
      {{"--quiet=false", "version"}, "", "prog version", 1,
       [](const Tree& t) {
         EXPECT_FALSE(t.quiet);
         // Giving a flag explicitly marks it changed, even when the value equals the default.
         EXPECT_TRUE(t.root.Changed("quiet"));
       }},
      {{"-q=false", "version"}, "", "prog version", 1, [](const Tree& t) { EXPECT_FALSE(t.quiet); }},
      {{"--config", "c.yaml", "apply", "-f", "x", "pos"}, "", "prog apply", 1,
       [](const Tree& t) {
         EXPECT_EQ(t.config, "c.yaml");
         // `--config` takes the next word as its value, so "apply" is still found as the command
         // and "pos" stays positional.
         EXPECT_EQ(t.args, std::vector<std::string>{"pos"});
       }},
      {{"apply", "-f", "a.yaml", "--file", "b,c.yaml", "-fd.yaml", "--file=e.yaml"}, "", "prog apply", 1,
       [](const Tree& t) {
         // All four value forms append in order: separate word, long form, shorthand with the
         // value attached, and "=" form.
         EXPECT_EQ(t.files, (std::vector<std::string>{"a.yaml", "b,c.yaml", "d.yaml", "e.yaml"}));
       }},
      {{"apply", "-f", "x", "--home="}, "", "prog apply", 1,
       [](const Tree& t) {
         EXPECT_EQ(t.home, "");
         // An empty value after "=" is still a value; the flag counts as changed and holds "".
         EXPECT_TRUE(t.apply.Changed("home"));
       }},
      {{"apply", "-f", "x"}, "", "prog apply", 1, [](const Tree& t) { EXPECT_FALSE(t.apply.Changed("home")); }},
      {{"apply", "-f", "x", "--values", "a=1,b=2", "--values", "c=3,a=4"}, "", "prog apply", 1,
       [](const Tree& t) { EXPECT_EQ(t.values, (cli::StringMap{{"a", "4"}, {"b", "2"}, {"c", "3"}})); }},
      // One pair keeps its commas.
      {{"apply", "-f", "x", "--values", "list=a,b"}, "", "prog apply", 1,
       [](const Tree& t) { EXPECT_EQ(t.values, (cli::StringMap{{"list", "a,b"}})); }},
      {{"apply", "-f", "x", "--values", "nopair"}, "invalid argument \"nopair\" for \"--values\" flag: nopair must be formatted as key=value", "", 0, nullptr},
      {{"apply", "-f", "x", "-dq"}, "", "prog apply", 1,
       [](const Tree& t) {
         // One shorthand group can mix `apply`'s own `d` with the inherited `q`.
         EXPECT_TRUE(t.detach);
         EXPECT_TRUE(t.quiet);
       }},
      {{"apply", "-f", "x", "--", "-v", "y"}, "", "prog apply", 1,
       [](const Tree& t) {
         // After "--" every word is positional, so "-v" does not reach the verbose flag.
         EXPECT_FALSE(t.verbose);
         EXPECT_EQ(t.args, (std::vector<std::string>{"-v", "y"}));
       }},
      // The required check runs after the hook.
      {{"apply"}, "required flag(s) \"file\" not set", "", 1, nullptr},
      {{"apply", "--bogus"}, "unknown flag: --bogus", "", 0, nullptr},
      {{"--bogus", "version"}, "unknown flag: --bogus", "", 0, nullptr},
      {{"apply", "-f"}, "flag needs an argument: 'f' in -f", "", 0, nullptr},
      {{"apply", "--file"}, "flag needs an argument: --file", "", 0, nullptr},
      {{"apply", "-x"}, "unknown shorthand flag: 'x' in -x", "", 0, nullptr},
      {{"apply", "-f", "x", "---x"}, "bad flag syntax: ---x", "", 0, nullptr},
      // Local flags belong to their own command.
      {{"version", "-f", "x"}, "unknown shorthand flag: 'f' in -f", "", 0, nullptr},
      {{"version", "--home", "x"}, "unknown flag: --home", "", 0, nullptr},
      {{"foo"}, "unknown command \"foo\" for \"prog\"", "", 0, nullptr},
      {{"kube", "install", "-w", "5", "-G", "-3", "-t", "30"}, "", "prog kube install", 1,
       [](const Tree& t) {
         EXPECT_EQ(t.waitForReady, 5u);
         // "-3" is taken as the value of `-G`, not as a shorthand flag.
         EXPECT_EQ(t.grace, -3);
         EXPECT_EQ(t.logSince, 30);
       }},
      {{"kube", "install"}, "", "prog kube install", 1,
       [](const Tree& t) {
         EXPECT_EQ(t.waitForReady, 0u);
         EXPECT_EQ(t.grace, -1);
         EXPECT_EQ(t.logSince, 60);
       }},
      {{"kube", "install", "-w", "-1"},
       "invalid argument \"-1\" for \"-w, --wait-for-ready\" flag: parsing \"-1\": invalid syntax", "", 0, nullptr},
      {{"kube", "install", "--wait-for-ready=x"},
       "invalid argument \"x\" for \"-w, --wait-for-ready\" flag: parsing \"x\": invalid syntax", "", 0, nullptr},
      {{"kube", "install", "-t", "3000000000"},
       "invalid argument \"3000000000\" for \"-t, --log-since-time\" flag: parsing \"3000000000\": value out of range",
       "", 0, nullptr},
      {{"kube", "install", "-G9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-G, --clean-grace-period\" flag: parsing "
       "\"9223372036854775808\": value out of range",
       "", 0, nullptr},
      {{"kube", "install", "-G-9223372036854775808"}, "", "prog kube install", 1,
       [](const Tree& t) { EXPECT_EQ(t.grace, INT64_MIN); }},
      {{"kube", "install", "--local-repo", "x", "--repo", "y"}, "", "prog kube install", 1,
       [](const Tree& t) { EXPECT_EQ(t.localPath, "y"); }},
      {{"kube", "install", "-r", "y", "-l", "x"}, "", "prog kube install", 1,
       [](const Tree& t) { EXPECT_EQ(t.localPath, "x"); }},
      {{"kube", "install", "--dev", "extra", "args"}, "", "prog kube install", 1,
       [](const Tree& t) {
         // A hidden flag is left out of help but still parses; the words after it remain
         // positional arguments.
         EXPECT_TRUE(t.dev);
         EXPECT_EQ(t.args, (std::vector<std::string>{"extra", "args"}));
       }},
      {{"kube", "install", "--dry-run"}, "unknown flag: --dry-run", "", 0, nullptr},
      {{"-v", "kube", "-q", "install"}, "", "prog kube install", 1,
       [](const Tree& t) {
         // A persistent flag may sit between two command words.
         EXPECT_TRUE(t.verbose);
         EXPECT_TRUE(t.quiet);
       }},
      {{"op", "install"}, "", "prog op install", 1, [](const Tree& t) { EXPECT_EQ(t.err.str(), ""); }},
      {{"secret"}, "", "prog secret", 1, nullptr},
      // Without an action, or with --help: help, and no hook.
      {{}, "", "", 0, [](const Tree& t) { EXPECT_THAT(t.out.str(), StartsWith("Prog does things.\n\nUsage:")); }},
      {{"kube"}, "", "", 0, [](const Tree& t) { EXPECT_THAT(t.out.str(), StartsWith("Kube long help.\n\nUsage:")); }},
      {{"apply", "--help"}, "", "", 0, [](const Tree& t) { EXPECT_THAT(t.out.str(), HasSubstr("prog apply [flags]")); }},
      {{"-h", "kube", "install"}, "", "", 0,
       [](const Tree& t) { EXPECT_THAT(t.out.str(), HasSubstr("prog kube install [flags]")); }},
      {{"version", "--help=false"}, "", "prog version", 1, nullptr},
      {{"op"}, "", "", 0,
       [](const Tree& t) {
         // The notice goes to err before help; help goes to out because `op` has no action.
         EXPECT_EQ(t.err.str(),
                   "Command \"op\" is deprecated, and will be removed in the next release. Please use \"kube\" "
                   "command instead.\n\n");
         EXPECT_THAT(t.out.str(), StartsWith("Kube things\n\nUsage:"));
       }},
      {{"apply", "-f", "x", "--old", "v"}, "", "prog apply", 1,
       [](const Tree& t) {
         EXPECT_EQ(t.oldFlag, "v");
         // A deprecated flag still sets its value and adds a one-line warning on err.
         EXPECT_EQ(t.err.str(), "Flag --old has been deprecated, use --home instead\n");
       }},
      // The hook also runs for the help command.
      {{"help", "kube"}, "", "", 1,
       [](const Tree& t) { EXPECT_THAT(t.out.str(), StartsWith("Kube long help.\n\nUsage:")); }},
      {{"help", "nope"}, "", "", 1,
       [](const Tree& t) { EXPECT_THAT(t.err.str(), StartsWith("Unknown help topic [`nope`]\nUsage:")); }},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += " " + a;
    SCOPED_TRACE("args:" + label);
    // A fresh tree per case, since flag values and the `Changed` state persist after a run.
    Tree t;
    zp::Status st = t.root.Execute(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.error);
      // The parser shows the error and the usage on the error stream.
      EXPECT_THAT(t.err.str(), StartsWith("Error: " + c.error + "\nUsage:"));
      // A failed parse writes nothing to out; both the error and the usage go to err.
      EXPECT_EQ(t.out.str(), "");
    }
    EXPECT_EQ(t.ran, c.ran);
    EXPECT_EQ(t.hookCalls, c.hookCalls);
    if (c.check) c.check(t);
  }
}

// The hook fails on an `apply` run that lacks the required `-f`, so getting "hook failed" shows
// the hook runs before the required check. The error is returned without being printed, and the
// action never runs.
TEST(CommandParse, HookFailureStopsTheRun) {
  Tree t;
  t.root.PersistentPreRun = [](cli::Command&, const std::vector<std::string>&) {
    return zp::Status(zp::Error("hook failed"));
  };
  zp::Status st = t.root.Execute({"apply"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "hook failed");
  EXPECT_EQ(t.ran, "");
  EXPECT_EQ(t.err.str(), "");
}

TEST(CommandParse, FlagValuesAndKinds) {
  Tree t;
  // `-q` given after `apply` sets the inherited root flag, and `LookupFlag` on `apply` finds it.
  ASSERT_TRUE(t.root.Execute({"apply", "-f", "x", "--values", "a=1", "-q"}).ok());
  const cli::Flag* values = t.apply.LookupFlag("values");
  ASSERT_NE(values, nullptr);
  yaml::Map want;
  want.Set("a", "1");
  // A map flag reports a yaml map as its value and "[key=value]" as its string form.
  EXPECT_EQ(values->Value(), yaml::Value(want));
  EXPECT_EQ(values->ValueString(), "[a=1]");
  EXPECT_EQ(t.apply.LookupFlag("file")->Value(), yaml::Value(yaml::Value::List{"x"}));
  EXPECT_EQ(t.apply.LookupFlag("quiet")->Value(), yaml::Value(true));
  EXPECT_EQ(t.apply.LookupFlag("quiet")->TypeName(), std::string("bool"));
  // `install` did not run, so its unsigned flag still holds the default 0 as an unsigned yaml
  // value.
  EXPECT_EQ(t.install.LookupFlag("wait-for-ready")->Value(), yaml::Value::Unsigned(0));
  EXPECT_EQ(t.apply.LookupFlag("nope"), nullptr);
  // Marking a name the set does not hold fails instead of adding a flag.
  EXPECT_FALSE(t.apply.Flags().MarkHidden("nope").ok());
}

TEST(CommandParse, FlagOwnStorage) {
  cli::FlagSet fs;
  // With nullptr storage the flag keeps its own value, readable through `Value()`.
  cli::Flag& f = fs.String("url", "", nullptr, "http://localhost:4516/", "URL");
  EXPECT_EQ(f.Value(), yaml::Value("http://localhost:4516/"));
  EXPECT_FALSE(f.Changed());
  ASSERT_TRUE(f.Set("http://x/").ok());
  EXPECT_EQ(f.Value(), yaml::Value("http://x/"));
  // `Set` changes the value but not `DefValue`, which keeps the registered default for help.
  EXPECT_EQ(f.DefValue(), "http://localhost:4516/");
  EXPECT_TRUE(fs.Changed("url"));
}

// The first value of a list or map flag replaces the default; later ones add to it.
TEST(CommandParse, ListAndMapDefaultsAreReplaced) {
  cli::FlagSet fs;
  std::vector<std::string> list;
  cli::StringMap map;
  fs.StringArray("item", "", &list, {"d1", "d2"}, "items");
  fs.StringToString("pair", "", &map, {{"k", "v"}}, "pairs");
  EXPECT_EQ(list, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(fs.Lookup("item")->DefValue(), "[d1,d2]");
  EXPECT_EQ(fs.Lookup("pair")->DefValue(), "[k=v]");
  // The first `Set` drops both defaults, and the second appends, giving {"a","b"}, not four items.
  ASSERT_TRUE(fs.Lookup("item")->Set("a").ok());
  ASSERT_TRUE(fs.Lookup("item")->Set("b").ok());
  ASSERT_TRUE(fs.Lookup("pair")->Set("x=1").ok());
  // Quotes keep a pair's comma, so this splits into y=2,3 and z=4 rather than at every comma.
  ASSERT_TRUE(fs.Lookup("pair")->Set("\"y=2,3\",z=4").ok());
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(map, (cli::StringMap{{"x", "1"}, {"y", "2,3"}, {"z", "4"}}));
  // The pair with a comma is quoted again when the value is printed.
  EXPECT_EQ(fs.Lookup("pair")->ValueString(), "[x=1,\"y=2,3\",z=4]");
}


// Help-only parents two levels deep, as the program's kube and images commands are.
struct NestedTree {
  // The root has no long help and no action; `kube` and `images` are help-only parents two levels
  // deep.
  cli::Command root{"prog", "A small program"};
  cli::Command kube{"kube", "Kube things", "Kube long help."};
  cli::Command install{"install", "Install"};
  cli::Command images{"images", "Images", "Images long help."};
  cli::Command list{"list", "List images"};
  std::string ran;
  std::ostringstream out, err;

  NestedTree() {
    root.SetOut(out);
    root.SetErr(err);
    auto run = [this](cli::Command& c, const std::vector<std::string>&) {
      ran = c.CommandPath();
      return zp::Status();
    };
    // Flags with nullptr storage; the tests only need them to parse.
    root.PersistentFlags().Bool("verbose", "v", nullptr, false, "verbose output");
    root.PersistentFlags().String("config", "", nullptr, "", "config file");
    install.Run = run;
    // A local flag on a help-only parent that takes a value, so the tests can check that the value
    // is not mistaken for a subcommand word.
    images.Flags().String("answers", "a", nullptr, "", "Answers file");
    list.Run = run;
    list.Aliases = {"ls"};
    images.AddCommand(list);
    kube.AddCommand(install);
    kube.AddCommand(images);
    root.AddCommand(kube);
  }
};

struct WordCase {
  std::vector<std::string> args;
  // An empty string still counts as a refused word, as the `{"kube", ""}` case shows.
  std::optional<std::string> refused;  // the word in the error; none: no error
  std::string shown;                   // the command whose usage or help is shown
  std::string ran;                     // the action that ran instead
};

TEST(CommandParse, ParentRefusesAWordThatNamesNoSubcommand) {
  const WordCase cases[] = {
      {{"instal"}, "instal", "prog", ""},
      {{"kube", "instal"}, "instal", "prog kube", ""},
      {{"kube", "images", "lst"}, "lst", "prog kube images", ""},
      {{"kube", "instal", "--help"}, "instal", "prog kube", ""},
      {{"-h", "kube", "instal"}, "instal", "prog kube", ""},
      {{"kube", "instal", "--bogus"}, "instal", "prog kube", ""},
      {{"-v", "kube", "images", "-a", "f.yaml", "lst"}, "lst", "prog kube images", ""},
      {{"kube", ""}, "", "prog kube", ""},
      {{"kube"}, std::nullopt, "prog kube", ""},
      {{"kube", "--help"}, std::nullopt, "prog kube", ""},
      {{"kube", "help"}, std::nullopt, "prog kube", ""},
      {{"kube", "help", "instal"}, std::nullopt, "prog kube", ""},
      {{"kube", "-v"}, std::nullopt, "prog kube", ""},
      {{"kube", "--", "instal"}, std::nullopt, "prog kube", ""},
      // A flag's value is not a command word.
      {{"kube", "images", "--answers", "f.yaml"}, std::nullopt, "prog kube images", ""},
      {{"kube", "images", "-a", "f.yaml"}, std::nullopt, "prog kube images", ""},
      {{"kube", "images", "--answers=f.yaml"}, std::nullopt, "prog kube images", ""},
      {{"--config", "kube", "kube", "images", "list"}, std::nullopt, "", "prog kube images list"},
      // Aliases name subcommands; a command with an action takes arguments.
      {{"kube", "images", "ls"}, std::nullopt, "", "prog kube images list"},
      {{"kube", "install", "instal"}, std::nullopt, "", "prog kube install"},
  };
  // Only help-only commands appear here; `at()` would throw for a case that prints help for any
  // other command.
  const std::map<std::string, std::string> longHelp = {{"prog kube", "Kube long help.\n\n"},
                                                       {"prog kube images", "Images long help.\n\n"}};
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += " [" + a + "]";
    SCOPED_TRACE("args:" + label);
    NestedTree t;
    zp::Status st = t.root.Execute(c.args);
    EXPECT_EQ(t.ran, c.ran);
    // A command with subcommands and no action shows "[command]" in its usage line.
    std::string usage = "Usage:\n  " + c.shown + " [command]\n";
    if (c.refused) {
      std::string message = "unknown command \"" + *c.refused + "\" for \"" + c.shown + "\"";
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), message);
      // The usage of the command that refused the word, not the root's.
      EXPECT_THAT(t.err.str(), StartsWith("Error: " + message + "\n" + usage));
      // On refusal, out stays empty and err holds the error and then the refusing command's usage.
      EXPECT_EQ(t.out.str(), "");
      continue;
    }
    EXPECT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(t.err.str(), "");
    // When an action ran, no help was printed and there is nothing more to compare.
    if (c.ran.empty()) {
      EXPECT_THAT(t.out.str(), StartsWith(longHelp.at(c.shown) + usage));
    }
  }
}

// Help and completion look commands up without refusing a word below the root.
TEST(CommandParse, HelpAndCompletionPassOverAnUnknownWord) {
  const struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"help", "kube", "instal"}, "Kube long help.\n\nUsage:\n  prog kube [command]\n", ""},
      {{"help", "kube", "images", "lst"}, "Images long help.\n\nUsage:\n  prog kube images [command]\n", ""},
      {{"help", "instal"}, "", "Unknown help topic [`instal`]\nUsage:\n  prog [command]\n"},
      {{"__complete", "kube", "ins"}, "install\tInstall\n:4\n", ""},
      {{"__complete", "kube", "images", "l"}, "list\tList images\n:4\n", ""},
      {{"__complete", "kube", "instal", ""}, ":0\n", ""},
      {{"__complete", "instal", ""}, ":4\n", ""},
  };
  for (const auto& c : cases) {
    // Every case has at least two words, so `c.args[1]` is always in range.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    NestedTree t;
    zp::Status st = t.root.Execute(c.args);
    EXPECT_TRUE(st.ok()) << st.error().message();
    // Help output is compared by prefix because full usage follows; completion output is compared
    // whole, including the trailing directive line.
    if (c.args[0] == "help") {
      EXPECT_THAT(t.out.str(), StartsWith(c.out));
    } else {
      EXPECT_EQ(t.out.str(), c.out);
    }
    // Only the unknown help topic writes to err; for the other cases the expected prefix is empty.
    EXPECT_THAT(t.err.str(), StartsWith(c.err));
  }
}

}  // namespace
