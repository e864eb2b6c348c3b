/*
 * Tests the version-1 reader through parseTemplateMetadata, so each case also passes through the
 * apiVersion sniff in the v2 file. It covers how secret, pattern, conditions and options are
 * converted into the model, and the rule that a spec list wins over the top-level one. It also
 * checks the deprecation notice and the error texts for bad entries.
 */
#include "blueprintlib/pkg/blueprint/blueprint_parser_v1.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"

namespace blueprint {
namespace {

// Both readers ignore the path and the context.
zp::Result<BlueprintConfig> Parse(const std::string& text) { return parseTemplateMetadata(text, "bp", nullptr); }

const char* const kHeader = "apiVersion: zp/v1\nkind: Blueprint\nmetadata:\n  projectName: old\n";

TEST(ParserV1, ConversionIntoTheModel) {
  auto r = Parse(std::string(kHeader) +
                 "parameters:\n"
                 "  - name: pw\n    type: Input\n    secret: yes\n    description: The password\n"
                 "    pattern: '^\\d+$'\n    dependsOnTrue: a\n    dependsOnFalse: !expression b == 1\n"
                 "  - name: t\n    type: Editor\n    secret: 'True'\n    description: d\n"
                 "  - name: q\n    type: File\n    secret: 'true'\n    description: d\n    useRawValue: true\n"
                 "files:\n  - path: x.tmpl\n    dependsOnFalse: pw\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // projectName lands in the model's Name.
  EXPECT_EQ(r->Metadata.Name, "old");
  const Variable& pw = r->Variables[0];
  EXPECT_EQ(pw.Type.Value, "SecretInput");
  EXPECT_EQ(pw.Label.Value, "pw");
  EXPECT_EQ(pw.Prompt.Value, "The password");
  EXPECT_EQ(pw.GetHelpText(), "");
  // Every backslash of the pattern is doubled in the expression.
  EXPECT_EQ(pw.Validate.Value, "regex('^\\\\d+$', pw)");
  EXPECT_EQ(pw.Validate.Tag, "!expression");
  // dependsOnFalse overrode dependsOnTrue, so the inverted expression is what remains.
  EXPECT_EQ(pw.DependsOn.Value, "b == 1");
  EXPECT_TRUE(pw.DependsOn.InvertBool);
  EXPECT_EQ(r->Variables[1].Type.Value, "Editor");  // the text True is not "true"
  EXPECT_EQ(r->Variables[2].Type.Value, "SecretFile");
  EXPECT_TRUE(r->Variables[2].ReplaceAsIs.Bool);
  EXPECT_TRUE(r->TemplateConfigs[0].DependsOn.InvertBool);
}

TEST(ParserV1, SpecListWinsEvenWhenEmpty) {
  auto r = Parse(std::string(kHeader) +
                 "parameters:\n  - name: a\n    type: Input\n"
                 "files:\n  - path: top\n"
                 "spec:\n  parameters: []\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // An empty spec list replaces the top-level one.
  EXPECT_TRUE(r->Variables.empty());
  ASSERT_EQ(r->TemplateConfigs.size(), 1u);  // files decided on their own
  EXPECT_EQ(r->TemplateConfigs[0].Path, "top");
}

TEST(ParserV1, DeprecationNoticeAndChecks) {
  // The notice is printed only when output is not quiet.
  util::IsQuiet = false;
  {
    console::ScopedCapture cap;
    auto r = Parse(std::string(kHeader) + "parameters:\n  - name: a\n    type: Input\n");
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The deprecation notice comes from BlueprintConfig::validate.
    EXPECT_EQ(cap.out(), "This blueprint uses a deprecated blueprint.yaml schema for apiVersion zp/v1\n");
  }
  struct Case {
    std::string params;
    std::string want;
  };
  // Each case pairs a parameters block with the exact error expected; an empty want marks a case
  // that is only checked for a message naming the key.
  const Case cases[] = {
      {"  - name: a\n", "parameter [a] is missing required fields: [type]"},
      {"  - type: Input\n", "parameter [] is missing required fields: [type]"},
      {"  - name: a\n    type: Text\n    value: x\n", "type [Text] is not valid for parameter [a]"},
      {"  - name: a\n    type: Input\n    default: !expr x\n",
       "unknown tag !expr x, supported tags are [!expression, !fn]"},
      {"  - name: a\n    type: Select\n    options:\n      - label: L\n        value: v\n",
       "unknown list item type map[label:L value:v]"},
      {"  - name: a\n    type: Input\n    prompt: p\n", ""},
  };
  // Captures the notice printed by each parse, so it stays out of the test output.
  console::ScopedCapture cap;
  for (const auto& c : cases) {
    auto r = Parse(std::string(kHeader) + "parameters:\n" + c.params);
    if (c.want.empty()) {
      // Version 1 has no "prompt": the strict decode refuses it.
      EXPECT_FALSE(r.ok()) << c.params;
      if (!r.ok()) {
        EXPECT_NE(r.error().message().find("prompt"), std::string::npos) << r.error().message();
      }
    } else {
      ASSERT_FALSE(r.ok()) << c.params;
      EXPECT_EQ(r.error().message(), c.want) << c.params;
    }
  }
}

}  // namespace
}  // namespace blueprint
