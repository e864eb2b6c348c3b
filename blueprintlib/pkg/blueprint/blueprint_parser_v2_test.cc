/*
 * Tests the v2 definition reader through parseTemplateMetadata, with the path "bp" and no context.
 * V2 wraps parameter text, and optionally file text, in a minimal zp/v2 document. ErrorOf reduces
 * a parse to its error message or "<ok>", so that table cases compare plain strings. The cases
 * cover how defaults and options are turned into text and tags, label defaulting, the field and
 * path checks, strict key decoding, and how files and includes land in the result.
 */
#include "blueprintlib/pkg/blueprint/blueprint_parser_v2.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"

namespace blueprint {
namespace {

// params is placed under spec.parameters, so its items need two-space indentation. An empty files
// string leaves out the files key. Passing "    []\n" gives an empty parameter list, so that only
// the file checks fire.
std::string V2(const std::string& params, const std::string& files = "") {
  std::string out = "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: test\nspec:\n  parameters:\n" + params;
  if (!files.empty()) out += "  files:\n" + files;
  return out;
}

zp::Result<BlueprintConfig> Parse(const std::string& text) { return parseTemplateMetadata(text, "bp", nullptr); }

std::string ErrorOf(const std::string& text) {
  auto r = Parse(text);
  return r.ok() ? "<ok>" : r.error().message();
}

// Each default is stored as text. 1.5 becomes "1.500000" with six decimals, the largest 64-bit
// unsigned value is kept digit for digit, quotes are stripped, and !expr moves into the Tag. An
// empty list and ~ both give a zero VarField.
TEST(ParserV2, DefaultValuesInTextForm) {
  struct Case {
    const char* written;
    VarField want;
  };
  const Case cases[] = {
      {"10", {"", "10", false, "", false}},
      {"1.5", {"", "1.500000", false, "", false}},
      {"true", {"", "true", true, "", false}},
      {"18446744073709551615", {"", "18446744073709551615", false, "", false}},
      {"'text'", {"", "text", false, "", false}},
      {"!expr a + b", {"", "a + b", false, "!expr", false}},
      {"[]", {}},
      {"~", {}},
  };
  for (const auto& c : cases) {
    // Each case builds one Input parameter whose only varying attribute is the default.
    auto r = Parse(V2(std::string("  - name: p\n    type: Input\n    prompt: p?\n    default: ") + c.written + "\n"));
    ASSERT_TRUE(r.ok()) << c.written << ": " << r.error().message();
    EXPECT_EQ(r->Variables[0].Default, c.want) << c.written;
  }
}

TEST(ParserV2, TagsOptionsAndKinds) {
  // A default may only carry !expr; an option may carry any tag.
  EXPECT_EQ(ErrorOf(V2("  - name: p\n    type: Input\n    prompt: p?\n    default: !fn k8s.config().x\n")),
            "unknown tag !fn k8s.config().x, supported tags are [!expr]");
  // A !fn option keeps its tag. The option 3 becomes "3" and 2.5 becomes "2.500000". A label/value
  // map is split into Label and Value.
  auto ok = Parse(V2("  - name: p\n    type: Select\n    prompt: p?\n    options:\n      - !fn k8s.config().x\n"
                     "      - 3\n      - 2.5\n      - label: Small\n        value: s\n"));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  const auto& opts = ok->Variables[0].Options;
  ASSERT_EQ(opts.size(), 4u);
  EXPECT_EQ(opts[0].Tag, "!fn");
  EXPECT_EQ(opts[1].Value, "3");
  EXPECT_EQ(opts[2].Value, "2.500000");
  EXPECT_EQ(opts[3].Label, "Small");
  EXPECT_EQ(opts[3].Value, "s");

  // A list as a default, a bool option and a map option that has only value are each refused.
  EXPECT_EQ(ErrorOf(V2("  - name: p\n    type: Input\n    prompt: p?\n    default: [a, b]\n")),
            "unknown variable type [[a b]]");
  EXPECT_EQ(ErrorOf(V2("  - name: p\n    type: Select\n    prompt: p?\n    options: [true]\n")),
            "unknown list item type %!s(bool=true)");
  // rfind with position 0 checks only that the message starts with this prefix.
  EXPECT_EQ(ErrorOf(V2("  - name: p\n    type: Select\n    prompt: p?\n    options:\n      - value: s\n")).rfind(
                "unknown list item type", 0),
            0u);
}

// Without a label, the label takes the parameter's name; an explicit label is kept.
TEST(ParserV2, LabelDefaultsToName) {
  auto r = Parse(V2("  - name: app\n    type: Input\n    prompt: p?\n  - name: b\n    label: Bee\n    type: Input\n"
                    "    prompt: b?\n"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Variables[0].Label.Value, "app");
  EXPECT_EQ(r->Variables[1].Label.Value, "Bee");
}

TEST(ParserV2, Checks) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A parameter with only a value needs neither type nor prompt. Names are unique but
  // case-sensitive, so app and App pass. x/../../../f is refused while x/../y/f is accepted, so
  // the path test looks past x/.. steps. A leading space does not count as a bad start. A missing
  // apiVersion gets the same message as a wrong one.
  const Case cases[] = {
      {V2("  - type: Input\n    prompt: p?\n"), "parameter must have a 'name' field"},
      {V2("  - name: p\n    type: Input\n"), "parameter p must have a 'prompt' field"},
      {V2("  - name: p\n    prompt: p?\n"), "parameter p must have a 'type' field"},
      {V2("  - name: p\n    type: Text\n    prompt: p?\n"), "type [Text] is not valid for parameter [p]"},
      {V2("  - name: p\n    value: x\n"), "<ok>"},
      {V2("  - name: p\n    value: x\n    promptIf: q\n"),
       "parameter p must not have a 'promptIf' field when field 'value' is set"},
      {V2("  - name: p\n    type: Input\n    prompt: p?\n    replaceAsIs: false\n"),
       "parameter p: field 'replaceAsIs' is allowed only for secret types"},
      {V2("  - name: p\n    type: Input\n    prompt: p?\n    revealOnSummary: true\n"),
       "parameter p: field 'revealOnSummary' is allowed only for secret types"},
      {V2("  - name: p\n    type: SecretFile\n    prompt: p?\n    revealOnSummary: true\n    value: x\n"), "<ok>"},
      {V2("  - name: p\n    type: File\n    value: x\n"), "'value' field is not allowed for file input type"},
      {V2("  - name: p\n    type: Select\n    prompt: p?\n"),
       "at least one option field is need to be set for parameter [p]"},
      {V2("  - name: app\n    type: Input\n    prompt: p?\n  - name: app\n    type: Input\n    prompt: p?\n"),
       "variable names must be unique within blueprint 'parameters' definition"},
      {V2("  - name: app\n    type: Input\n    prompt: p?\n  - name: App\n    type: Input\n    prompt: p?\n"), "<ok>"},
      {V2("    []\n", "    - path: ./x\n"), "path for file specification cannot start with /, .. or ./"},
      {V2("    []\n", "    - path: ..x\n"), "path for file specification cannot start with /, .. or ./"},
      {V2("    []\n", "    - path: /x\n"), "path for file specification cannot start with /, .. or ./"},
      {V2("    []\n", "    - path: x/../../../f\n"), "path for file specification cannot start with /, .. or ./"},
      {V2("    []\n", "    - path: x//..//..\n"), "path for file specification cannot start with /, .. or ./"},
      {V2("    []\n", "    - path: x/../y/f\n"), "<ok>"},
      {V2("    []\n", "    - path: ' x'\n"), "<ok>"},
      {V2("    []\n", "    - writeIf: a\n"), "path is missing for file specification in files"},
      {"apiVersion: zp/v3\nkind: Blueprint\n", "api version needs to be zp/v2 or zp/v1"},
      {"kind: Blueprint\n", "api version needs to be zp/v2 or zp/v1"},
      {"apiVersion: zp/v2\nkind: Other\n", "yaml document kind needs to be Blueprint"},
  };
  // Every case is checked even after one fails, and the text is printed with each failure.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.want) << c.text;
}

TEST(ParserV2, StrictDecodeRefusesUnknownAndRepeatedKeys) {
  // An unknown key fails, and the message names that key.
  EXPECT_NE(ErrorOf(V2("  - name: p\n    type: Input\n    prompt: p?\n    colour: red\n")).find("colour"),
            std::string::npos);
  // A key repeated within one entry is refused.
  EXPECT_NE(ErrorOf(V2("  - name: p\n    name: q\n    type: Input\n    prompt: p?\n")), "<ok>");
  // The empty file gives the reader's end-of-stream error.
  EXPECT_EQ(ErrorOf(""), "EOF");
}

// includeAfter is written before includeBefore here, yet Include[0] is the before entry. writeIf
// becomes the file's DependsOn, and includeIf becomes the include's DependsOn.
TEST(ParserV2, FilesAndIncludes) {
  auto r = Parse(
      "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: n\n  suppressKelvanorFolder: true\nspec:\n"
      "  files:\n    - path: a.tmpl\n      renameTo: !expr name + '.yaml'\n      writeIf: flag\n"
      "  includeAfter:\n    - blueprint: after\n      includeIf: flag\n"
      "  includeBefore:\n    - blueprint: before\n      parameterOverrides:\n        - name: x\n          default: 3\n"
      "      fileOverrides:\n        - path: f\n          writeIf: !expr false\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Metadata.SuppressKelvanorFolder);
  ASSERT_EQ(r->TemplateConfigs.size(), 1u);
  EXPECT_EQ(r->TemplateConfigs[0].Path, "a.tmpl");
  EXPECT_EQ(r->TemplateConfigs[0].RenameTo.Tag, "!expr");
  EXPECT_EQ(r->TemplateConfigs[0].DependsOn.Value, "flag");
  ASSERT_EQ(r->Include.size(), 2u);
  EXPECT_EQ(r->Include[0].Blueprint, "before");
  EXPECT_EQ(r->Include[0].Stage, "before");
  EXPECT_EQ(r->Include[0].ParameterOverrides[0].Default.Value, "3");
  EXPECT_TRUE(r->Include[0].ParameterOverrides[0].Label.IsZero());  // overrides get no default label
  EXPECT_EQ(r->Include[0].FileOverrides[0].DependsOn.Tag, "!expr");
  EXPECT_EQ(r->Include[1].Stage, "after");
  EXPECT_EQ(r->Include[1].DependsOn.Value, "flag");
}

}  // namespace
}  // namespace blueprint
