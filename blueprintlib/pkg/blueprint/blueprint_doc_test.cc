/*
 * Tests how blueprint parameters build option lists, check answers, pick defaults, ask questions,
 * and feed `prepareTemplateData`. Small builders (`F`, `Labelled`, `Param`) make the `VarField`
 * and `Variable` values each test needs. The `Asked` helper pairs a `ScriptedPrompter` with a
 * `KitPrompter` and a params map. It queues replies for one question and then exposes the prompt
 * that was actually shown. Tests that read files first write them into a `zptest::TempDir` and
 * then name them by relative path. `console::ScopedCapture` collects printed output so messages
 * can be searched, and secrets can be checked to be absent.
 */
#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/blueprint/blueprints.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace blueprint {
namespace {

// Builds a field with an optional tag. With no tag the value stays literal text. Tags such as
// "!expr" and "!fn" mark it for evaluation, as the cases below show.
VarField F(std::string value, std::string tag = "") {
  VarField f;
  f.Value = std::move(value);
  f.Tag = std::move(tag);
  return f;
}

// Builds an option whose offered text becomes "value [label]" when labels are shown. For example,
// `Labelled("s", "Small")` is offered as "s [Small]".
VarField Labelled(std::string value, std::string label) {
  VarField f = F(std::move(value));
  f.Label = std::move(label);
  return f;
}

// Name and Label both take the name, so summary keys and prompt texts use it unless a test sets
// Label itself, as with "Password" further down.
Variable Param(const std::string& name, const std::string& type) {
  Variable v;
  v.Name = F(name);
  v.Label = F(name);
  v.Type = F(type);
  return v;
}

// Extra functions for expressions: list() gives ["x", 3], empty() gives [].
FnProvider ListFunctions() {
  // The provider gets the params map and ignores it. `list()` gives a two-element list that
  // becomes two options. `empty()` gives none and logs a message.
  return [](const yaml::Map&) {
    expr::Functions fns;
    fns["list"] = [](const std::vector<yaml::Value>&) -> zp::Result<yaml::Value> {
      return yaml::Value(yaml::Value::List{yaml::Value("x"), yaml::Value(3.0)});
    };
    fns["empty"] = [](const std::vector<yaml::Value>&) -> zp::Result<yaml::Value> {
      return yaml::Value(yaml::Value::List{});
    };
    return fns;
  };
}

// The third argument of `GetOptions` turns labels on or off, and the fourth supplies extra
// expression functions.
TEST(Parameter, OptionsAndPreselection) {
  Variable v = Param("size", TypeSelect);
  // The "!fn" reference "fn()" fails, so "c" after it is never offered.
  v.Options = {F("a"), Labelled("s", "Small"), F("fn()", "!fn"), F("c")};
  yaml::Map params;
  console::ScopedCapture cap;
  // A failing reference stops the list there.
  EXPECT_EQ(v.GetOptions(params, true, nullptr), (std::vector<std::string>{"a", "s [Small]"}));
  // The number 3.0 from `list()` is offered as "3", and `empty()` adds nothing but prints the
  // "Empty response" line checked below.
  v.Options = {F("list()", "!expr"), F("empty()", "!expr"), Labelled("s", "Small")};
  EXPECT_EQ(v.GetOptions(params, true, ListFunctions()), (std::vector<std::string>{"x", "3", "s [Small]"}));
  EXPECT_EQ(v.GetOptions(params, false, ListFunctions()), (std::vector<std::string>{"x", "3", "s"}));
  EXPECT_NE(cap.out().find("Empty response while processing !expr [empty()]"), std::string::npos);

  // `getDefaultTextWithLabel` maps a default to its offered text. An empty default takes the first
  // offered entry. An unknown default comes back unchanged, with or without options.
  std::vector<VarField> opts = {F("a"), Labelled("s", "Small")};
  std::vector<std::string> offered = {"a", "s [Small]"};
  EXPECT_EQ(getDefaultTextWithLabel("s", opts, offered), "s [Small]");
  EXPECT_EQ(getDefaultTextWithLabel("", opts, offered), "a");
  EXPECT_EQ(getDefaultTextWithLabel("zz", opts, offered), "zz");
  EXPECT_EQ(getDefaultTextWithLabel("zz", {}, offered), "zz");
}

// Each case gives an answer and either the exact error message or the value that should be stored.
TEST(Parameter, VerifyAnswers) {
  yaml::Map params;
  struct Case {
    Variable v;
    yaml::Value answer;
    std::string wantError;  // empty: accepted
    yaml::Value want;
  };
  Variable select = Param("n", TypeSelect);
  // The refusal messages list the raw option values "3 s 3.000000" with no labels. So a labelled
  // display text like "s [Small]" is not itself a valid answer, and " s" is refused because select
  // answers are not trimmed.
  select.Options = {F("3"), Labelled("s", "Small"), F("3.000000")};
  Variable validated = Param("name", TypeInput);
  validated.Validate = F("name =~ '^[a-z]+$'", "!expr");
  Variable allowEmpty = validated;
  allowEmpty.Validate = F("name == ''", "!expr");
  allowEmpty.AllowEmpty.Bool = true;
  allowEmpty.AllowEmpty.Value = "true";
  Variable untagged = Param("u", TypeInput);
  untagged.Validate = F("u == 'x'");
  Variable secret = Param("pw", TypeSecretInput);
  secret.Validate = F("pw == 'right'", "!expr");
  Variable confirm = Param("c", TypeConfirm);
  const Case cases[] = {
      {select, "3", "", "3"},
      {select, "s", "", "s"},
      {select, "s [Small]", "answer [s [Small]] is not one of the available options [3 s 3.000000] for variable [n]",
       {}},
      {select, " s", "answer [ s] is not one of the available options [3 s 3.000000] for variable [n]", {}},
      {validated, " abc ", "", " abc "},  // stored with its blanks, checked trimmed
      {validated, "   ",
       "validation error for answer value [   ] for variable [name]: Value is required", {}},
      {validated, "ABC",
       "validation error for answer value [ABC] for variable [name]: validation [name =~ '^[a-z]+$'] failed with "
       "value [ABC]",
       {}},
      {allowEmpty, "  ", "", "  "},
      {untagged, "x",
       "error getting validation expression: only '!expr' tag is supported for validate attribute", {}},
      {secret, "wrong",
       "validation error for answer value [*****] for variable [pw]: validation [pw == 'right'] failed with value "
       "[*****]",
       {}},
      {confirm, "yes", "parsing \"yes\": invalid syntax", {}},
      {confirm, "True", "", true},
      {confirm, yaml::Value(3), "type of value [3] is not supported", {}},
  };
  // Each case works on a copy, because `cases` is const and `VerifyVariableValue` is called on a
  // non-const `Variable`.
  for (const auto& c : cases) {
    Variable v = c.v;
    auto r = v.VerifyVariableValue(c.answer, params, nullptr);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.ok()) << format::Default(c.answer) << ": " << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok()) << format::Default(c.answer);
      EXPECT_EQ(r.error().message(), c.wantError);
    }
  }
}

// For a `SecretFile` the answer is a path, and the stored value is the file content exactly as
// read, trailing newline included.
TEST(Parameter, FileAnswersKeepTheirContent) {
  zptest::TempDir dir;
  dir.Write("cert.pem", "line\n");
  yaml::Map params;
  Variable v = Param("cert", TypeSecretFile);
  auto r = v.VerifyVariableValue("cert.pem", params, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, yaml::Value("line\n"));
  auto missing = v.VerifyVariableValue("nope.pem", params, nullptr);
  ASSERT_FALSE(missing.ok());
  // `rfind` with position 0 checks only that the message starts with this prefix, since the OS
  // reason that follows may vary.
  EXPECT_EQ(missing.error().message().rfind("error reading input file [nope.pem]: ", 0), 0u);
}

// `IsQuiet` is cleared so the warning about the failing default is printed and can be found in the
// capture.
TEST(Parameter, DefaultsFromFailingReferences) {
  console::ScopedCapture cap;
  util::IsQuiet = false;
  Variable c = Param("c", TypeConfirm);
  c.Default = F("k8s.config().IsAvailable", "!fn");
  // The k8s reference gives no usable answer here, so the Confirm default falls back to false, and
  // the Input default at 149 falls back to empty text.
  EXPECT_EQ(c.GetDefaultVal(), yaml::Value(false));
  Variable i = Param("i", TypeInput);
  i.Default = F("bad", "!fn");
  EXPECT_EQ(i.GetDefaultVal(), yaml::Value(""));
  EXPECT_NE(cap.out().find("Error while processing default value !fn [bad] for [i]."), std::string::npos);
  Variable plain = Param("p", TypeConfirm);
  plain.Default = F("yes");
  // An untagged default is returned as its text even for a Confirm parameter, so it is "yes" and
  // not a boolean.
  EXPECT_EQ(plain.GetDefaultVal(), yaml::Value("yes"));
}

// ---- Questions ----

struct Asked {
  zptest::ScriptedPrompter script;
  KitPrompter kit{&script};
  yaml::Map params;
  // Clears leftover replies so each question sees only its own script. `script.asked` keeps
  // growing, and `last()` is the most recent prompt.
  zp::Result<yaml::Value> Ask(Variable& v, const yaml::Value& def, std::initializer_list<std::string> replies) {
    script.replies.clear();
    for (const auto& r : replies) script.Then(r);
    return v.GetUserInput(def, params, nullptr, AskOptions{&kit});
  }
  const zptest::ScriptedPrompter::Asked& last() const { return script.asked.back(); }
};

TEST(Prompt, EachKindAnswers) {
  zptest::TempDir dir;
  dir.Write("key.txt", "  secret key\n");
  dir.Write("folder/x", "");
  Asked a;

  Variable input = Param("app", TypeInput);
  // An empty reply with default "app" yields the default.
  auto r = a.Ask(input, "app", {""});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, yaml::Value("app"));
  EXPECT_EQ(a.last().message, "What is the value of app?");

  // No default and an empty reply: refused and asked again.
  r = a.Ask(input, "", {"", "  given  "});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, yaml::Value("given"));
  EXPECT_EQ(a.last().errors.back(), "Value is required");

  Variable pw = Param("pw", TypeSecretInput);
  pw.Validate = F("pw == ''", "!expr");
  // A secret prompt is of kind "password" and does not show its default in the message.
  r = a.Ask(pw, "dflt", {""});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, yaml::Value("dflt"));  // the expression saw the empty reply, the result is the default
  EXPECT_EQ(a.last().message.find("dflt"), std::string::npos);
  EXPECT_EQ(a.last().kind, "password");

  Variable ed = Param("text", TypeEditor);
  // The editor result loses its trailing newline, and the default is passed as the starting text.
  r = a.Ask(ed, "start", {"written\n"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, yaml::Value("written"));
  EXPECT_EQ(a.last().defaultText, "start");

  Variable sel = Param("size", TypeSelect);
  sel.Options = {F("a"), Labelled("b", "Bee")};
  sel.Validate = F("size == 'b'", "!expr");
  // "a" fails the validation `size == 'b'`, so the question is asked again. The reply "b [Bee]" is
  // mapped back to the value "b", and the default "b" is shown as "b [Bee]".
  r = a.Ask(sel, "b", {"a", "b [Bee]"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, yaml::Value("b"));
  EXPECT_EQ(a.last().options, (std::vector<std::string>{"a", "b [Bee]"}));
  EXPECT_EQ(a.last().defaultText, "b [Bee]");
  EXPECT_EQ(a.last().message, "Select value for size?");

  Variable conf = Param("enable", TypeConfirm);
  conf.Default.Bool = true;
  conf.Prompt = F("Enable it?");
  // The reply "n" gives false and is also written into `conf.Value.Bool`. The custom Prompt text
  // replaces the generated question.
  r = a.Ask(conf, true, {"n"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, yaml::Value(false));
  EXPECT_FALSE(conf.Value.Bool);
  EXPECT_EQ(a.last().defaultText, "true");
  EXPECT_EQ(a.last().message, "Enable it?");

  Variable file = Param("key", TypeSecretFile);
  // A directory and a missing file are each refused before "key.txt" is read. Its content "
  // secret key\n" is trimmed to "secret key".
  r = a.Ask(file, "", {"folder", "missing.txt", "key.txt"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, yaml::Value("secret key"));
  // Errors accumulate over re-asks, so the last two are the directory message and then the
  // missing-file message.
  ASSERT_GE(a.last().errors.size(), 2u);
  EXPECT_EQ(a.last().errors[a.last().errors.size() - 2], "given path is a directory, file path is needed");
  EXPECT_EQ(a.last().errors.back(), "file not found on path missing.txt");
}

TEST(Prompt, SelectSetupErrors) {
  Asked a;
  Variable sel = Param("size", TypeSelect);
  sel.Options = {F("a"), F("b")};
  // A default that is not among the options fails before any reply is used.
  auto r = a.Ask(sel, "c", {"a"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "error rendering '', for the field size: default value \"c\" not found in options");
  sel.Options = {F("empty()", "!expr")};
  console::ScopedCapture cap;
  // Called directly, rather than through `Ask`, so `ListFunctions` can supply `empty()`, which
  // leaves no options.
  r = sel.GetUserInput("", a.params, ListFunctions(), AskOptions{&a.kit});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "error rendering '', for the field size: please provide options to select from");
}

TEST(Prompt, NoTerminalFailsAtOnce) {
  Variable v = Param("app", TypeInput);
  yaml::Map params;
  // With no prompter in `AskOptions` the call fails at once, and the message names the question
  // that would have been asked.
  auto r = v.GetUserInput("", params, nullptr, AskOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot ask \"What is the value of app?\": no terminal to prompt on");
}

// ---- Data preparation ----

TEST(Prepare, ValuesFromEachSource) {
  // Each parameter takes its value from a different source. `name` comes from the answers file and
  // is also kept in Values. `pw` goes to Secrets and is masked elsewhere. `fixed` keeps its own
  // Value over the file's "ignored". `flag`'s text 'true' becomes a boolean. `skipped` depends on
  // the false `off`, which is listed first, and gets its default. `asked` is prompted once.
  zptest::TempDir dir;
  dir.Write("answers.yaml", "name: given\npw: s3cret\nfixed: ignored\nflag: 'true'\nsize: s\n");
  BlueprintConfig config;
  Variable name = Param("name", TypeInput);
  name.SaveInZpvals.Bool = true;
  Variable pw = Param("pw", TypeSecretInput);
  pw.Label = F("Password");
  Variable fixed = Param("fixed", TypeInput);
  fixed.Value = F("constant");
  Variable flag = Param("flag", TypeConfirm);
  Variable skipped = Param("skipped", TypeInput);
  skipped.DependsOn = F("off");
  skipped.Default = F("dflt");
  Variable off = Param("off", TypeConfirm);
  off.Value = F("false");
  Variable size = Param("size", TypeSelect);
  size.Options = {Labelled("s", "Small")};
  Variable asked = Param("asked", TypeInput);
  asked.Default = F("d");
  config.Variables = {off, name, pw, fixed, flag, skipped, size, asked};

  zptest::ScriptedPrompter script;
  script.Then("typed");
  KitPrompter kit(&script);
  PreparedData data;
  console::ScopedCapture cap;
  // The answers file is given by relative path, and the `KitPrompter` answers the one remaining
  // question with "typed".
  auto st = config.prepareTemplateData("answers.yaml", false, false, false, nullptr, nullptr, data, nullptr,
                                       AskOptions{&kit});
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(data.TemplateData, (yaml::Map{{"off", false},
                                          {"name", "given"},
                                          {"pw", "!value pw"},
                                          {"fixed", "constant"},
                                          {"flag", true},
                                          {"skipped", "dflt"},
                                          {"size", "s"},
                                          {"asked", "typed"}}));
  EXPECT_EQ(*data.SummaryData.Get("Password"), yaml::Value("*****"));
  EXPECT_EQ(data.Secrets, (yaml::Map{{"pw", "s3cret"}}));
  EXPECT_EQ(data.Values, (yaml::Map{{"name", "given"}}));
  // Only `asked` is prompted, and the raw secret never reaches the printed output, which shows it
  // as "*****".
  EXPECT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(cap.out().find("s3cret"), std::string::npos);
  EXPECT_NE(cap.out().find("[dataPrep] Using answer file value [*****] for variable [pw]"), std::string::npos);
  // The Confirm parameter carries its answer back into the definition.
  EXPECT_TRUE(config.Variables[4].Value.Bool);
}

TEST(Prepare, StrictAnswersAndSkippedParameters) {
  zptest::TempDir dir;
  dir.Write("answers.yaml", "a: x\n");
  BlueprintConfig config;
  Variable a = Param("a", TypeInput);
  Variable b = Param("b", TypeInput);
  b.Prompt = F("B?");
  config.Variables = {a, b};
  PreparedData data;
  console::ScopedCapture cap;
  // With the second argument true, a parameter missing from the answers file is an error instead
  // of a question, and `SkipFinalPrompt` is set.
  auto st = config.prepareTemplateData("answers.yaml", true, false, false, nullptr, nullptr, data, nullptr, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "variable with name [b] could not be found in answers file");
  EXPECT_TRUE(SkipFinalPrompt);

  // Ignored when skipped: no prompt text, so saved as empty and left out of summary and files.
  config.Variables[1].IgnoreIfSkipped.Bool = true;
  config.Variables[1].Prompt = VarField{};
  PreparedData again;
  st = config.prepareTemplateData("answers.yaml", true, false, false, nullptr, nullptr, again, nullptr, {});
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(*again.TemplateData.Get("b"), yaml::Value(""));
  EXPECT_FALSE(again.SummaryData.Contains("b"));

  // A missing file is an error, a YAML list at the top level is refused, and an empty file gives
  // an empty map.
  auto missing = GetValuesFromAnswersFile("nope.yaml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "blueprint answers file not found in path nope.yaml");
  dir.Write("list.yaml", "- a\n- b\n");
  EXPECT_FALSE(GetValuesFromAnswersFile("list.yaml").ok());
  dir.Write("empty.yaml", "");
  auto empty = GetValuesFromAnswersFile("empty.yaml");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// With no answers file and the third argument true, active parameters take their defaults without
// prompting. `on` is false, so `c` and `ig` are skipped, while `inv`, whose condition is inverted,
// stays active.
TEST(Prepare, ConditionSkipsAndDefaultsAsValues) {
  BlueprintConfig config;
  Variable on = Param("on", TypeConfirm);
  on.Value = F("false");
  Variable c = Param("c", TypeConfirm);
  c.DependsOn = F("on");
  Variable inv = Param("inv", TypeInput);
  inv.DependsOn = F("on");
  inv.DependsOn.InvertBool = true;
  inv.Default = F("used");
  Variable ig = Param("ig", TypeInput);
  ig.DependsOn = F("on");
  ig.IgnoreIfSkipped.Bool = true;
  ig.Default = F("hidden");
  config.Variables = {on, c, inv, ig};
  PreparedData data;
  console::ScopedCapture cap;
  auto st = config.prepareTemplateData("", false, true, false, nullptr, nullptr, data, nullptr, {});
  ASSERT_TRUE(st.ok()) << st.error().message();
  // A skipped Confirm with no default is stored as false. A skipped parameter with
  // `IgnoreIfSkipped` still gets its default in template data but is left out of the summary.
  EXPECT_EQ(*data.TemplateData.Get("c"), yaml::Value(false));  // skipped Confirm with no default
  EXPECT_EQ(*data.TemplateData.Get("inv"), yaml::Value("used"));
  EXPECT_EQ(*data.TemplateData.Get("ig"), yaml::Value("hidden"));
  EXPECT_FALSE(data.SummaryData.Contains("ig"));
}

}  // namespace
}  // namespace blueprint
