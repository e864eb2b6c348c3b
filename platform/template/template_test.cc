/*
 * Checks the template engine end to end by parsing text into a Template with the Library
 * functions, executing it over data built from JSON and comparing the rendered string or the whole
 * error message exactly. A table of language cases runs as a parameterised suite through
 * RenderText. The error tests pin the message formats. Parse errors carry the template name and
 * line, and execution errors add a column, the executing template and the failing action. Limits
 * on nesting, output size and steps are also checked. The remaining tests cover definitions kept
 * across Parse calls, failed parses, redefinitions, in-place `set` on maps, the caller's data
 * staying unchanged, and a fixture compared with its expected file.
 */
#include "platform/template/template.h"

#include <gtest/gtest.h>

#include "platform/template/test_data.h"

#include <fstream>
#include <sstream>

namespace tmpl {
namespace {

using testdata::Data;


// A fresh Template per call keeps definitions from leaking between cases. Funcs must come before
// Parse, since parsing already rejects an unknown function name (the "nosuchfunc" case fails with
// a line-only parse message). A parse error is returned as it is; otherwise the result of Execute
// is. The default name "t" is why every message begins "template: t:".
zp::Result<std::string> RenderText(std::string_view text, std::string_view json = "{}", std::string name = "t") {
  Template t(std::move(name));
  t.Funcs(Library());
  if (auto st = t.Parse(text); !st) return st.error();
  return t.Execute(Data(json));
}

// One row of the language table: a label, the template text, its data as JSON and the exact output
// expected.
struct Case {
  const char* name;
  const char* text;
  const char* data;
  const char* want;
};

// gtest finds this overload by argument lookup and shows a parameter in failure output by its
// label alone.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Language : public ::testing::TestWithParam<Case> {};

TEST_P(Language, Renders) {
  const Case& c = GetParam();
  auto r = RenderText(c.text, c.data);
  // ASSERT_TRUE leaves the test on failure, so *r below is only read from a successful result.
  ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
  EXPECT_EQ(*r, c.want) << c.name;
}

// Some rows trace less obvious rules. 'a' renders 97 because characters are integers, and 0x10
// renders 16. A raw string `raw\n` keeps its backslash. "and 1 0 2" gives 0, the first false
// argument, while "or 0 \"\"" gives the last one, empty text, which prints nothing. In
// "truthiness" all seven conditions are false, so the output is empty.
const Case kLanguage[] = {
    {"text only", "hello\nworld", "{}", "hello\nworld"},
    {"field", "{{ .Name }}", R"({"Name":"x"})", "x"},
    {"chained fields", "{{ .a.b.c }}", R"({"a":{"b":{"c":3}}})", "3"},
    {"dot", "{{ . }}", R"("text")", "text"},
    {"comment", "a{{/* gone */}}b", "{}", "ab"},
    {"comment with trim", "a  {{- /* gone */ -}}  b", "{}", "ab"},
    {"trim left", "a   {{- .x }}", R"({"x":1})", "a1"},
    {"trim right", "{{ .x -}}  \n  b", R"({"x":1})", "1b"},
    {"minus number is no trim", "{{-3}}", "{}", "-3"},
    {"constants", "{{ 1 }} {{ 1.5 }} {{ 'a' }} {{ true }} {{ \"q\\n\" }} {{ `raw\\n` }} {{ 0x10 }} {{ 1e3 }}", "{}",
     "1 1.5 97 true q\n raw\\n 16 1000"},
    {"character constants", "{{ 'é' }} {{ '\\n' }} {{ \"\\u00e9\\x41\" }}", "{}", "233 10 éA"},
    {"pipeline", "{{ \"abc\" | upper | printf \"%s!\" }}", "{}", "ABC!"},
    {"parenthesised", "{{ printf \"%d-%s\" (len .l) (index .l 1 | upper) }}", R"({"l":["a","b"]})", "2-B"},
    {"field of parenthesised", "{{ (dict \"a\" (dict \"b\" 7)).a.b }}", "{}", "7"},
    {"variables", "{{ $x := 1 }}{{ $x }}{{ $x = 2 }}{{ $x }}", "{}", "12"},
    {"variable scope ends with block", "{{ $x := 1 }}{{ if true }}{{ $x := 2 }}{{ $x }}{{ end }}{{ $x }}", "{}", "21"},
    {"assignment reaches outer variable", "{{ $x := 1 }}{{ if true }}{{ $x = 2 }}{{ end }}{{ $x }}", "{}", "2"},
    {"dollar is the data", "{{ range .l }}{{ $.n }}{{ . }}{{ end }}", R"({"n":"-","l":[1,2]})", "-1-2"},
    {"variable fields", "{{ $m := .m }}{{ $m.k }}", R"({"m":{"k":"v"}})", "v"},
    {"if else", "{{ if .a }}yes{{ else }}no{{ end }}", R"({"a":0})", "no"},
    {"else if", "{{ if eq .n 1 }}one{{ else if eq .n 2 }}two{{ else }}many{{ end }}", R"({"n":2})", "two"},
    {"truthiness", "{{ if \"\" }}1{{ end }}{{ if 0 }}2{{ end }}{{ if .e }}3{{ end }}{{ if .m }}4{{ end }}{{ if .missing }}5{{ end }}{{ if .z }}6{{ end }}{{ if 0.0 }}7{{ end }}",
     R"({"e":[],"m":{},"z":null})", ""},
    {"range list", "{{ range .l }}[{{ . }}]{{ end }}", R"({"l":["a","b"]})", "[a][b]"},
    {"range index and value", "{{ range $i, $v := .l }}{{ $i }}={{ $v }};{{ end }}", R"({"l":["a","b"]})", "0=a;1=b;"},
    {"range one variable is the element", "{{ range $v := .l }}{{ $v }}{{ end }}", R"({"l":["a","b"]})", "ab"},
    {"range map sorted keys", "{{ range $k, $v := .m }}{{ $k }}={{ $v }} {{ end }}", R"({"m":{"b":2,"a":1,"c":3}})", "a=1 b=2 c=3 "},
    {"range else", "{{ range .l }}x{{ else }}empty{{ end }}", R"({"l":[]})", "empty"},
    {"range over missing", "{{ range .nope }}x{{ else }}none{{ end }}", "{}", "none"},
    {"break", "{{ range .l }}{{ if eq . 3 }}{{ break }}{{ end }}{{ . }}{{ end }}", R"({"l":[1,2,3,4]})", "12"},
    {"continue", "{{ range .l }}{{ if eq . 2 }}{{ continue }}{{ end }}{{ . }}{{ end }}", R"({"l":[1,2,3]})", "13"},
    {"range variables scoped", "{{ $v := \"out\" }}{{ range $v := .l }}{{ end }}{{ $v }}", R"({"l":[1]})", "out"},
    {"with", "{{ with .a }}{{ .b }}{{ end }}", R"({"a":{"b":"in"}})", "in"},
    {"with else", "{{ with .a }}{{ . }}{{ else }}none{{ end }}", R"({"a":""})", "none"},
    {"with variable", "{{ with $x := .a }}{{ $x }}{{ end }}", R"({"a":5})", "5"},
    {"define and template", "{{ define \"t1\" }}<{{ . }}>{{ end }}{{ template \"t1\" .x }}", R"({"x":"v"})", "<v>"},
    {"template without data", "{{ define \"t1\" }}[{{ . }}]{{ end }}{{ template \"t1\" }}", "{}", "[<no value>]"},
    {"block", "{{ block \"b\" .x }}default {{ . }}{{ end }}", R"({"x":"v"})", "default v"},
    {"and or return an argument", "{{ and 1 0 2 }} {{ or 0 \"\" \"x\" }} {{ and 1 2 }} {{ or 0 \"\" }}", "{}", "0 x 2 "},
    {"and stops early", "{{ and false (fail \"not reached\") }}{{ or true (fail \"not reached\") }}", "{}", "falsetrue"},
    {"not", "{{ not 0 }} {{ not \"a\" }}", "{}", "true false"},
    {"len", "{{ len .s }} {{ len .l }} {{ len .m }}", R"({"s":"abc","l":[1,2],"m":{"a":1}})", "3 2 1"},
    {"index", "{{ index .l 1 }} {{ index .m \"k\" }} {{ index .n 0 1 }}", R"({"l":[1,2],"m":{"k":"v"},"n":[[1,2]]})", "2 v 2"},
    {"index missing key", "{{ index .m \"zz\" }}", R"({"m":{"k":"v"}})", "<no value>"},
    {"slice", "{{ slice .l 1 3 }} {{ slice .l 1 }} {{ slice .l }}", R"({"l":[1,2,3,4]})", "[2 3] [2 3 4] [1 2 3 4]"},
    {"print", "{{ print 1 2 \"a\" \"b\" 3 }}", "{}", "1 2ab3"},
    {"println", "{{ println 1 \"a\" }}", "{}", "1 a\n"},
    {"printf verbs", "{{ printf \"%s|%d|%5.2f|%q|%v|%x|%t|%-4s|%03d|%%\" \"s\" 42 3.14159 \"q\" .l 255 true \"ab\" 7 }}",
     R"({"l":[1,"a"]})", "s|42| 3.14|\"q\"|[1 a]|ff|true|ab  |007|%"},
    {"printf of a map", "{{ printf \"%v\" .m }}", R"({"m":{"b":2,"a":1}})", "map[a:1 b:2]"},
    {"eq across integer kinds", "{{ eq .n 3 }} {{ eq 3 .n 4 }} {{ ne .n 4 }}", R"({"n":3})", "true true true"},
    {"eq and lt across signed and unsigned", "{{ eq (semver \"1.2.3\").Major 1 }} {{ lt (semver \"1.2.3\").Minor 3 }} {{ gt (semver \"1.2.3\").Patch -1 }}",
     "{}", "true true true"},
    {"ordering", "{{ lt 1 2 }} {{ le 2 2 }} {{ gt \"b\" \"a\" }} {{ ge 1.5 2.5 }}", "{}", "true true true false"},
    {"eq with nil", "{{ eq .missing nil }}", "{}", "true"},
    {"html js urlquery", "{{ html \"<a href='x'>&\" }} {{ js \"it's <b>\" }} {{ urlquery \"a b&c\" }}", "{}",
     "&lt;a href=&#39;x&#39;&gt;&amp; it\\'s \\u003Cb\\u003E a+b%26c"},
    {"missing key prints no value", "{{ .missing }}|{{ .a.missing }}|{{ .missing.deeper }}", R"({"a":{}})",
     "<no value>|<no value>|<no value>"},
    {"null value prints no value", "{{ .n }}", R"({"n":null})", "<no value>"},
    {"nested list printing", "{{ .l }}", R"({"l":[1,[2,3],{"k":"v"}]})", "[1 [2 3] map[k:v]]"},
    {"multi-line action", "{{ printf\n  \"%s\"\n  \"x\" }}", "{}", "x"},
    {"decl prints nothing", "{{ $x := 5 }}", "{}", ""},
};

// ValuesIn turns every row of kLanguage into its own test of Language.Renders.
INSTANTIATE_TEST_SUITE_P(Table, Language, ::testing::ValuesIn(kLanguage));

TEST(TemplateErrors, FieldOnTextNamesTemplateLineAndAction) {
  auto r = RenderText("line one\n{{ .a.b }}", R"({"a":"text"})", "files/x.yaml.tmpl");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "template: files/x.yaml.tmpl:2:3: executing \"files/x.yaml.tmpl\" at <.a.b>: can't evaluate field b in type string");
}

// Parse errors carry the name and line but no column or action. Both a second non-empty define of
// "a" and a block reusing that name are refused.
TEST(TemplateErrors, ParseErrorsNameTemplateAndLine) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"ok\n\n{{ .x ", "template: t:3: unclosed action"},
      {"{{ if .x }}never closed", "template: t:1: unexpected EOF"},
      {"a\n{{ end }}", "template: t:2: unexpected {{end}}"},
      {"{{ nosuchfunc 1 }}", "template: t:1: function \"nosuchfunc\" not defined"},
      {"{{ $y }}", "template: t:1: undefined variable \"$y\""},
      {"{{ break }}", "template: t:1: {{break}} outside {{range}}"},
      {"{{ if }}{{ end }}", "template: t:1: missing value for if"},
      {"{{/* open", "template: t:1: unclosed comment"},
      {"{{ \"abc }}", "template: t:1: unterminated quoted string"},
      {"{{ (1 }}", "template: t:1: unclosed left paren"},
      {"{{ 1 | 2 }}", "template: t:1: non executable command in pipeline stage 2"},
      {"{{ define \"a\" }}A{{ end }}{{ define \"a\" }}B{{ end }}",
       "template: t:1: template: multiple definition of template \"a\""},
      {"{{ define \"a\" }}A{{ end }}{{ block \"a\" . }}B{{ end }}",
       "template: t:1: template: multiple definition of template \"a\""},
  };
  // RenderText returns at the parse error, so none of these texts is executed.
  for (const auto& c : cases) {
    auto r = RenderText(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.want) << c.text;
  }
}

// The action in <> is the function name for a failed call, and the whole action for template and
// range. In the last case the self-calling "r" stops at depth 1000. It is reported in "r" at
// offset 28, where the quoted name follows the 16-character define action.
TEST(TemplateErrors, ExecutionErrors) {
  struct {
    const char* text;
    const char* data;
    const char* want;
  } cases[] = {
      {"{{ template \"nope\" }}", "{}", "template: t:1:12: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not defined"},
      {"{{ .l.x }}", R"({"l":[1]})", "template: t:1:3: executing \"t\" at <.l.x>: can't evaluate field x in type []interface {}"},
      {"{{ index .l 5 }}", R"({"l":[1]})", "template: t:1:3: executing \"t\" at <index>: error calling index: index out of range: 5"},
      {"{{ lt 1 \"a\" }}", "{}", "template: t:1:3: executing \"t\" at <lt>: error calling lt: incompatible types for comparison"},
      {"{{ eq .l .l }}", R"({"l":[1]})", "template: t:1:3: executing \"t\" at <eq>: error calling eq: non-comparable type [1]: []interface {}"},
      {"{{ upper 3 }}", "{}", "template: t:1:3: executing \"t\" at <upper>: wrong type for value; expected string; got int"},
      {"{{ .missing | upper }}", "{}", "template: t:1:14: executing \"t\" at <upper>: invalid value; expected string"},
      {"{{ upper }}", "{}", "template: t:1:3: executing \"t\" at <upper>: wrong number of args for upper: want 1 got 0"},
      {"{{ range .s }}{{ end }}", R"({"s":"text"})", "template: t:1:9: executing \"t\" at <{{range .s}}>: range can't iterate over text"},
      {"{{ 1 2 }}", "{}", "template: t:1:3: executing \"t\" at <1>: can't give argument to non-function 1"},
      {"{{ fail \"stop here\" }}", "{}", "template: t:1:3: executing \"t\" at <fail>: error calling fail: stop here"},
      {"{{ define \"r\" }}{{ template \"r\" }}{{ end }}{{ template \"r\" }}", "{}",
       "template: t:1:28: executing \"r\" at <{{template \"r\"}}>: exceeded maximum template depth (1000)"},
  };
  for (const auto& c : cases) {
    auto r = RenderText(c.text, c.data);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.want) << c.text;
  }
}

// Nesting beyond a depth limit must be refused with a parse error rather than followed by
// recursion.
TEST(TemplateErrors, DeepNestingIsRefusedNotOverflowed) {
  std::string ifs, parens;
  // These ifs are never closed, so the depth error has to come before the "unexpected EOF" that an
  // unclosed if otherwise gives.
  for (int i = 0; i < 5000; ++i) ifs += "{{ if 1 }}";
  for (int i = 0; i < 5000; ++i) parens += "(";
  parens += "1";
  for (int i = 0; i < 5000; ++i) parens += ")";
  auto r = RenderText(ifs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "template: t:1: nesting too deep");
  r = RenderText("{{ " + parens + " }}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "template: t:1: nesting too deep");
  // Nesting that templates really use still works.
  std::string ok;
  // Each `with .` rebinds dot to the same data, so .x still reads 1 at the innermost level.
  for (int i = 0; i < 50; ++i) ok += "{{ with . }}";
  ok += "{{ (((.x))) }}";
  for (int i = 0; i < 50; ++i) ok += "{{ end }}";
  r = RenderText(ok, R"({"x":1})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "1");
}

TEST(TemplateErrors, OutputLimitEndsTheExecution) {
  Template t("out");
  t.Funcs(Library()).OutputLimit(10);
  ASSERT_TRUE(t.Parse("{{ define \"p\" }}{{ . }}{{ end }}{{ range until 100 }}{{ template \"p\" \"abc\" }}{{ end }}").ok());
  auto r = t.Execute(yaml::Value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "template: out:1:19: executing \"p\" at <.>: output is larger than 10 bytes");
  // Exactly the limit is fine.
  Template fits("fits");
  fits.OutputLimit(10);
  ASSERT_TRUE(fits.Parse("0123456789").ok());
  EXPECT_EQ(*fits.Execute(yaml::Value()), "0123456789");
}

TEST(TemplateErrors, StepLimitEndsEndlessWork) {
  Template t("steps");
  // Only the nested ranges run, 1000 times 1000 iterations, far past 1000 steps; the recursive "a"
  // is defined but never called.
  t.Funcs(Library()).StepLimit(1000);
  ASSERT_TRUE(t.Parse("{{ define \"a\" }}{{ template \"a\" }}{{ template \"a\" }}{{ end }}"
                      "{{ range until 1000 }}{{ range until 1000 }}{{ end }}{{ end }}").ok());
  auto r = t.Execute(yaml::Value());
  ASSERT_FALSE(r.ok());
  // Only the substring is checked, leaving the position and action of the message open.
  EXPECT_NE(r.error().message().find("execution took more than 1000 steps"), std::string::npos) << r.error().message();
}

// The output "own-Ab" shows that the caller's kebabcase is the one called. "part", defined by the
// first Parse, stays callable from the second, and Has reports it.
TEST(Template, CallerFunctionsAndDefinitionsAcrossParses) {
  Template t("main");
  t.Funcs(Library()).Funcs({{"kebabcase", StringFunc([](const std::string& s) { return "own-" + s; })}});
  ASSERT_TRUE(t.Parse("{{ define \"part\" }}P{{ end }}").ok());
  ASSERT_TRUE(t.Parse("{{ kebabcase .x }} {{ template \"part\" }}").ok());
  auto r = t.Execute(Data(R"({"x":"Ab"})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "own-Ab P");
  EXPECT_TRUE(t.Has("part"));
}

TEST(Template, FailedParseLeavesTemplateUnchanged) {
  Template t("main");
  ASSERT_TRUE(t.Parse("kept").ok());
  // The define is never closed, so this Parse fails. It must add no "x" and keep the text from the
  // earlier successful Parse, which Execute still renders.
  EXPECT_FALSE(t.Parse("{{ define \"x\" }}{{ .a").ok());
  EXPECT_FALSE(t.Has("x"));
  EXPECT_EQ(*t.Execute(yaml::Value()), "kept");
}

TEST(Template, EmptyDefinitionDoesNotReplaceContent) {
  // The second define of "a" has a body of whitespace only. It is accepted and leaves "A" in
  // place, unlike the non-empty redefinition that the parse error cases refuse.
  auto r = RenderText("{{ define \"a\" }}A{{ end }}{{ define \"a\" }}  {{ end }}{{ template \"a\" }}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "A");
}

TEST(Template, SetChangesTheMapEveryHolderSees) {
  // set changes the map in place: after it, $d.k reads "v". Used on ".", it changes the root map,
  // so .top reads 1. $_ only discards what set returns.
  auto r = RenderText("{{ $d := dict }}{{ $_ := set $d \"k\" \"v\" }}{{ $d.k }} {{ $_ := set . \"top\" 1 }}{{ .top }}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "v 1");
}

TEST(Template, ValuesReadBeforeAChangeStayValid) {
  // $v points into the map that set replaces while the loop runs.
  auto r = RenderText("{{ range $k, $v := .m }}{{ $_ := set $.m (printf \"%s2\" $k) 1 }}{{ $v }}{{ end }}",
               R"({"m":{"a":"x","b":"y"}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Each iteration adds key k+"2" with value 1. Yet $v still prints "x" then "y", and no added key
  // is printed.
  EXPECT_EQ(*r, "xy");
}

TEST(Template, CallerDataIsNotChanged) {
  yaml::Value data = Data(R"({"m":{"a":1}})");
  yaml::Value before = data;
  // Inside the run, .m.b sees the value set there, but afterwards the caller's tree still compares
  // equal to its earlier copy.
  auto r = Render("t", "{{ $_ := set .m \"b\" 2 }}{{ .m.b }}", data);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "2");
  EXPECT_EQ(data, before);
}

TEST(Template, FixtureBlueprintTemplate) {
  auto read = [](const std::string& p) {
    // ZP_SOURCE_DIR names the source root. Binary mode keeps line endings byte for byte for the
    // final comparison. A file that cannot be opened reads as empty text, which the check on the
    // template text catches.
    std::ifstream f(std::string(ZP_SOURCE_DIR) + "/platform/template/testdata/" + p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  std::string text = read("deployment.yaml.tmpl");
  ASSERT_FALSE(text.empty());
  auto r = Render("deployment.yaml.tmpl", text, Data(read("deployment.json")));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, read("deployment.yaml.expected"));
}

}  // namespace
}  // namespace tmpl
