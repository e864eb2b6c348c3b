/*
 * Tests the yq helpers in two ways: with a RecordingRunner installed by proc::ScopedRunner, which
 * records each command and answers with a canned output and exit code, and with FakeTools in a
 * temporary directory, which changes the real file and whose calls are read back afterwards. Calls
 * that end the run through util::Fatal are wrapped in EXPECT_EXIT, so their exit code 1 and
 * message can be checked in a child process. The document tests use real temporary files and need
 * no runner.
 */
#include "pkg/op/yq_util.h"

#include "yaml/yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_tools.h"
#include "tests/support/recording_runner.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Quotes, backslash pairs, a real line break and a trailing backslash: text that would break if it
// were pasted into a yq expression.
const std::string kTricky = "say \"hi\"\\n C:\\dir\nsecond line\\";

TEST(YqUpdate, ValueTravelsOnlyInTheEnvironment) {
  zptest::RecordingRunner runner;
  proc::ScopedRunner scoped(&runner);
  updateYamlFile("/w/cr.yaml", ".spec.keystore.password", kTricky);
  ASSERT_EQ(runner.calls.size(), 1u);
  const auto& c = runner.calls[0];
  EXPECT_EQ(c.Name, "yq");
  // Only the variable name appears in the expression, never the value.
  EXPECT_THAT(c.Args, ElementsAre("-i", ".spec.keystore.password = strenv(ZP_YQ_VALUE)", "/w/cr.yaml"));
  ASSERT_TRUE(c.Env.has_value());
  EXPECT_THAT(*c.Env, Contains("ZP_YQ_VALUE=" + kTricky));
  // The rest of our environment goes along.
  EXPECT_THAT(*c.Env, Contains(::testing::StartsWith("PATH=")));
  // "hi" is a fragment of kTricky, so any argument containing it would carry the value on the
  // command line.
  for (const auto& a : c.Args) EXPECT_THAT(a, Not(HasSubstr("hi")));
}

TEST(YqUpdate, ExactTextThroughTheYqFake) {
  zptest::TempDir tmp;
  zptest::FakeTools fakes(tmp.path() / "fakes");
  const std::string file = tmp.Write("cr.yaml", "kind: Cendrix\nspec:\n  keystore:\n    password: old\n").string();
  updateYamlFile(file, ".spec.keystore.password", kTricky);

  yaml::Value doc;
  // Parsing the rewritten file shows that the result is valid YAML; on failure the file text is
  // printed.
  ASSERT_TRUE(yaml::Unmarshal(zptest::ReadFile(file), &doc).ok()) << zptest::ReadFile(file);
  EXPECT_EQ(doc.AsMap().Get("spec")->AsMap().Get("keystore")->AsMap().Get("password")->AsString(), kTricky);
  auto back = getValue(file, ".spec.keystore.password");
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Round trip: getValue must drop only yq's final line break, so the inner line break and the
  // trailing backslash must survive.
  EXPECT_EQ(*back, kTricky);

  auto calls = fakes.Calls("yq");
  // One call for the update and one for getValue, in that order.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-i", ".spec.keystore.password = strenv(ZP_YQ_VALUE)", file}));
  EXPECT_EQ(calls[0].env.at("ZP_YQ_VALUE"), kTricky);
  for (const auto& c : calls) {
    for (const auto& a : c.argv) EXPECT_THAT(a, Not(HasSubstr("say")));
  }
}

TEST(YqUpdate, FailureEndsTheRunWithoutShowingTheValue) {
  EXPECT_EXIT(
      {
        zptest::RecordingRunner runner;
        runner.On("yq", {"Error: bad expression\n", 1});
        proc::ScopedRunner scoped(&runner);
        updateYamlFile("/w/cr.yaml", ".spec.pw", "s3cret-value");
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(HasSubstr("Error: bad expression"), HasSubstr("'.spec.pw'"), HasSubstr("/w/cr.yaml"),
                       HasSubstr("yq --version"), HasSubstr("4.18.1"), Not(HasSubstr("s3cret-value"))));
}

TEST(YqGetValue, OutputsAndMissingKeys) {
  struct Row {
    std::string output;
    std::string want;  // empty: the no-value error
  };
  // Each row is a canned yq output with exit code 0; an empty want marks rows that must give the
  // no-value error.
  const Row rows[] = {
      {"null\n", ""},
      {"", ""},
      {"plain\n", "plain"},
      {"line1\nline2\n", "line1\nline2"},
      {"no line break", "no line break"},
      {"null", "null"},
  };
  for (const auto& r : rows) {
    zptest::RecordingRunner runner;
    runner.On("yq", {r.output, 0});
    proc::ScopedRunner scoped(&runner);
    auto v = getValue("/w/cr.yaml", ".metadata.name");
    // Key path and file are the only arguments, in that order.
    ASSERT_EQ(runner.Lines(), std::vector<std::string>{"yq .metadata.name /w/cr.yaml"});
    if (r.want.empty()) {
      ASSERT_FALSE(v.ok()) << r.output;
      EXPECT_EQ(v.error().message(), "no value for key '.metadata.name' in the file /w/cr.yaml");
    } else {
      ASSERT_TRUE(v.ok()) << r.output;
      EXPECT_EQ(*v, r.want);
    }
  }
}

TEST(YqGetValue, YqFailureEndsTheRun) {
  EXPECT_EXIT(
      {
        zptest::RecordingRunner runner;
        runner.On("yq", {"Error: open /w/cr.yaml: no such file\n", 1});
        proc::ScopedRunner scoped(&runner);
        (void)getValue("/w/cr.yaml", ".a");
      },
      ::testing::ExitedWithCode(1), HasSubstr("Failed to execute getting value '.a' from the /w/cr.yaml.\n"));
}

TEST(YamlDocuments, SplitInFileOrder) {
  zptest::TempDir tmp;
  auto three = tmp.Write("three.yaml",
                         "kind: ConfigMap\nmetadata:\n  name: one\n---\nzeta: 1\nalpha: 2\n---\n- a\n- b\n");
  auto docs = readYamlDocumentsAsStrings(three.string());
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0], "kind: ConfigMap\nmetadata:\n  name: one\n");
  // The keys are not in sorted order, so equal text shows that keepOrder took effect.
  EXPECT_EQ((*docs)[1], "zeta: 1\nalpha: 2\n");  // key order kept
  EXPECT_EQ((*docs)[2], "- a\n- b\n");

  auto empty = readYamlDocumentsAsStrings(tmp.Write("empty.yaml", "").string());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // A malformed later document fails the whole read even though the first one decoded.
  EXPECT_FALSE(readYamlDocumentsAsStrings(tmp.Write("bad.yaml", "a: 1\n---\nb: [\n").string()).ok());
  EXPECT_FALSE(readYamlDocumentsAsStrings((tmp.path() / "missing.yaml").string()).ok());
}

TEST(YamlDocuments, KindAndName) {
  auto d = findResourceNameByKinds("apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Kind, "deployment");
  EXPECT_EQ(d->Name, "web");

  // Each document lacks a string kind or a string metadata.name, so all give the same error.
  for (const char* doc : {"kind: Service\n", "kind: Service\nmetadata: x\n", "kind: 3\nmetadata:\n  name: a\n",
                          "kind: Service\nmetadata:\n  name: [a]\n", ""}) {
    auto r = findResourceNameByKinds(doc);
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().message(), "failed to get resource values") << doc;
  }
  // A top-level list cannot decode into a map, so it fails earlier with the decode error.
  auto list = findResourceNameByKinds("- a\n");
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().message(), ::testing::StartsWith("failed to decode YAML: "));
}

}  // namespace
}  // namespace op
