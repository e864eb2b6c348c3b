/*
 * Tests the upgrade's preserved-value path piece by piece: version comparison and the choice of a
 * version-mapping entry, decoding and resolving preserved values, rendering carried values as yq
 * literals whose contents travel in the environment, and the three-call merge. The pure functions
 * are called directly. The merge tests swap the process runner for a recording runner that hands
 * out scripted yq answers in call order. The last fixture runs a fake yq over real files in a
 * temporary directory. Several tests also check that carried texts never appear in a yq argument
 * list or a printed command line.
 */
#include "pkg/op/upgrade_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/recording_runner.h"
#include "tests/support/temp_dir.h"
#include "yaml/yaml.h"

namespace op {

// Lets gtest show a preservedRef in failure output as "{existance expression}", the same shape the
// verbose description uses.
void PrintTo(const preservedRef& r, std::ostream* os) { *os << "{" << r.existance << " " << r.expression << "}"; }

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Dereferences the parse result unchecked, so every text passed here must be a valid version.
semver::Version V(const std::string& text) { return *semver::Version::Parse(text); }

yaml::Map VersionMap(std::initializer_list<std::pair<const char*, yaml::Value>> entries) {
  yaml::Map m;
  for (const auto& [k, v] : entries) m.Set(k, v);
  return m;
}

// A single-text entry resolves to the same expression for both fields, so this builds that
// expected pair.
std::optional<preservedRef> Ref(const std::string& e) { return preservedRef{e, e}; }

// Each case is checked both ways: swapping the operands must negate the result. The cases show
// that a missing patch counts as 0 and a leading "v" is accepted. Pre-release and build parts are
// ignored, and segments compare as numbers, so 10.0.0 is above 9.5.0.
TEST(VersionCompare, ByMajorMinorPatchOnly) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},     {"24.1", "24.1.0", 0},   {"v24.1.0", "24.1.0", 0},
      {"24.1.0-rc.1", "24.1.0", 0}, {"24.1.0+b7", "24.1.0", 0}, {"9.5.0", "10.0.0", -1},
      {"22.1.0", "22.0.9", 1},   {"22.1.10", "22.1.9", 1}, {"1.0.0", "2.0.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionCompare(V(c.a), V(c.b)), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(versionCompare(V(c.b), V(c.a)), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(versionCompareSegment(3, 3), 0);
  EXPECT_EQ(versionCompareSegment(2, 3), -1);
  EXPECT_EQ(versionCompareSegment(4, 3), 1);
}

// With keys 10.0.0, 22.1.0 and 24.1.0, running 23.2.1 takes 22.1.0, the highest key not above it.
// 9.5.0 lies below every key and gets none, and 25.0.0 takes 24.1.0. 22.1.0-rc.1 compares equal to
// 22.1.0 because pre-release is ignored, so it takes that key.
TEST(ResolveVersionLine, HighestKeyNotAboveTheRunningVersion) {
  yaml::Map m = VersionMap({{"10.0.0", "e10"}, {"22.1.0", "e22"}, {"24.1.0", "e24"}});
  struct Case {
    const char* running;
    std::optional<preservedRef> want;
  } cases[] = {
      {"23.2.1", Ref("e22")}, {"9.5.0", std::nullopt}, {"24.1.0", Ref("e24")},
      {"25.0.0", Ref("e24")}, {"22.1.0-rc.1", Ref("e22")}, {"10.0.0", Ref("e10")},
  };
  for (const auto& c : cases) {
    auto got = resolveVersionLine(V(c.running), m, ".spec.x");
    ASSERT_TRUE(got.ok()) << c.running;
    EXPECT_EQ(*got, c.want) << c.running;
  }
}

// "24.1" compares equal to 24.1.0, so the short key is the exact match and wins over 22.1.0.
TEST(ResolveVersionLine, ShortKeyEqualsFullVersion) {
  auto got = resolveVersionLine(V("24.1.0"), VersionMap({{"24.1", "short"}, {"22.1.0", "old"}}), ".spec.x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, Ref("short"));
}

// The verbose line lists the keys from highest to lowest whatever their insertion order, and names
// the key chosen for the running version.
TEST(ResolveVersionLine, VerboseLineNamesTheChoiceAndSortedKeys) {
  console::ScopedCapture cap;
  util::IsVerbose = true;
  auto got = resolveVersionLine(V("23.2.1"), VersionMap({{"10.0.0", "a"}, {"24.1", "c"}, {"22.1.0", "b"}}), ".p");
  // The global flag is turned off before any assertion, so a failing ASSERT cannot leave verbose
  // output on for later tests.
  util::IsVerbose = false;
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(cap.out(), "Using key 22.1.0 for old: 23.2.1 to new 22.1.0, from keys: [24.1 22.1.0 10.0.0]\n");
}

// An entry may be a mapping with both fields, a mapping with one field that then fills the other,
// or a non-empty text used for both. An empty text, a number or a list resolves to none rather
// than to a failure. The 24.2.0 cases show the lower key 24.1.0 being used.
TEST(ResolveVersionLine, EntryForms) {
  yaml::Map both = VersionMap({{"existance", ".a.exists"}, {"expression", ".a.value"}});
  yaml::Map onlyExistance = VersionMap({{"existance", ".a.exists"}});
  yaml::Map onlyExpression = VersionMap({{"expression", ".a.value"}});
  struct Case {
    const char* name;
    const char* running;
    yaml::Value entry;
    std::optional<preservedRef> want;
  } cases[] = {
      {"mapping under the exact key", "24.1.0", both, preservedRef{".a.exists", ".a.value"}},
      {"mapping under a lower key", "24.2.0", both, preservedRef{".a.exists", ".a.value"}},
      {"existance stands in for expression", "24.1.0", onlyExistance, Ref(".a.exists")},
      {"expression stands in for existance", "24.2.0", onlyExpression, Ref(".a.value")},
      {"text under the exact key", "24.1.0", ".t", Ref(".t")},
      {"empty text gives none", "24.1.0", "", std::nullopt},
      {"a number gives none", "24.1.0", yaml::Value(int64_t{3}), std::nullopt},
      {"a list gives none", "24.2.0", yaml::Value(yaml::Value::List{"x"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolveVersionLine(V(c.running), VersionMap({{"24.1.0", c.entry}}), ".spec.x");
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The failure text names the target path for a bad entry, but names the key itself when the key
// does not parse. With keys 24.1.0 and "latest", the call fails even though 24.1.0 alone would
// match 24.2.0.
TEST(ResolveVersionLine, Refusals) {
  struct Case {
    const char* name;
    yaml::Map m;
    const char* want;
  } cases[] = {
      {"entry with neither field", VersionMap({{"24.1.0", yaml::Value(VersionMap({{"other", "x"}}))}}),
       "Not supported value in the preserved CR values, under key .spec.x\n"},
      {"entry field not a text", VersionMap({{"24.1.0", yaml::Value(VersionMap({{"existance", int64_t{1}}}))}}),
       "Not supported value in the preserved CR values, under key .spec.x\n"},
      {"key not a version", VersionMap({{"24.1.0", "a"}, {"latest", "b"}}),
       "Not supported value in the preserved CR values, under key latest, the version is not valid\n"},
  };
  for (const auto& c : cases) {
    auto got = resolveVersionLine(V("24.2.0"), c.m, ".spec.x");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST(ResolvePreservedRefs, EveryValueForm) {
  auto values = decodePreservedValues(
      ".spec.image.tag: \".\"\n"
      ".spec.skip: \"\"\n"
      ".spec.expr: .spec.other.value\n"
      ".spec.versioned:\n"
      "  22.1.0: \".\"\n"
      "  24.1.0: {existance: .spec.new, expression: \".\"}\n"
      ".spec.tooNew:\n"
      "  30.0.0: .x\n");
  ASSERT_TRUE(values.ok()) << values.error().message();
  auto refs = resolvePreservedRefs(*values, V("23.0.0"));
  ASSERT_TRUE(refs.ok());
  PreservedRefs want = {
      {".spec.image.tag", {".spec.image.tag", ".spec.image.tag"}},
      {".spec.expr", {".spec.other.value", ".spec.other.value"}},
      {".spec.versioned", {".spec.versioned", ".spec.versioned"}},
  };
  EXPECT_EQ(*refs, want);
  // At 24.1.0 the mapping entry applies: its expression "." becomes ".spec.versioned", while
  // existance stays ".spec.new".
  refs = resolvePreservedRefs(*values, V("24.1.0"));
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ((*refs)[".spec.versioned"], (preservedRef{".spec.new", ".spec.versioned"}));
  // The description follows map order, that is, target paths sorted as text.
  EXPECT_EQ(describePreservedRefs(*refs),
            "map[.spec.expr:{.spec.other.value .spec.other.value} .spec.image.tag:{.spec.image.tag "
            ".spec.image.tag} .spec.versioned:{.spec.new .spec.versioned}]");
}

// At the top level, lists, numbers, booleans and null are refused, unlike inside a version
// mapping, where such entries only give none.
TEST(ResolvePreservedRefs, RefusesOtherKinds) {
  for (const char* text : {".spec.a: [x]\n", ".spec.a: 3\n", ".spec.a: true\n", ".spec.a:\n"}) {
    auto values = decodePreservedValues(text);
    ASSERT_TRUE(values.ok()) << text;
    auto refs = resolvePreservedRefs(*values, V("24.1.0"));
    ASSERT_FALSE(refs.ok()) << text;
    EXPECT_EQ(refs.error().message(), "Not supported value in the preserved CR values, under key .spec.a\n");
  }
}

// Empty text decodes to an empty mapping. A document that is a list, or YAML that does not parse,
// fails.
TEST(DecodePreservedValues, FormsAndFailures) {
  auto empty = decodePreservedValues("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A version key keeps its own text, so 24.10 is not read as the number 24.1.
  auto keys = decodePreservedValues(".a:\n  24.10: ten\n  24.1: one\n");
  ASSERT_TRUE(keys.ok());
  auto refs = resolvePreservedRefs(*keys, V("24.5.0"));
  ASSERT_TRUE(refs.ok());
  // At 24.5.0, key 24.1 is below and 24.10 is above, so "one" applies. At 24.10.0 the key 24.10
  // matches exactly and gives "ten".
  EXPECT_EQ((*refs)[".a"], preservedRef({"one", "one"}));
  refs = resolvePreservedRefs(*keys, V("24.10.0"));
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ((*refs)[".a"], preservedRef({"ten", "ten"}));
  EXPECT_FALSE(decodePreservedValues("- a\n- b\n").ok());
  EXPECT_FALSE(decodePreservedValues("a: [\n").ok());
}

// Renders one value and returns the literal with the environment it needs.
struct Rendered {
  std::string literal;
  std::vector<std::string> env;
  std::vector<std::string> clauses;
};
// Uses a fresh CarriedValues for each call, so variable numbering starts at ZP_CARRIED_0 in every
// case.
Rendered Render(const yaml::Value& v, const std::string& path = ".spec.x") {
  CarriedValues c;
  Rendered r;
  r.literal = yqResultToYamlValue(v, path, c);
  r.env = c.Env();
  r.clauses = c.StyleClauses();
  return r;
}

// Each scalar becomes exactly one variable. Numbers, integers included, are written with six
// decimals, so 3 becomes "3.000000". Texts use strenv, which yq keeps as a string; null, booleans
// and numbers use env, which yq parses. Quotes, backslashes, dollar signs and line breaks pass
// through untouched because they never enter the expression.
TEST(YqResultToYamlValue, ScalarsTravelInTheEnvironment) {
  struct Case {
    const char* name;
    yaml::Value v;
    const char* literal;
    std::string env;
  } cases[] = {
      {"null", yaml::Value(), "env(ZP_CARRIED_0)", "ZP_CARRIED_0=null"},
      {"true", true, "env(ZP_CARRIED_0)", "ZP_CARRIED_0=true"},
      {"false", false, "env(ZP_CARRIED_0)", "ZP_CARRIED_0=false"},
      {"integer", int64_t{3}, "env(ZP_CARRIED_0)", "ZP_CARRIED_0=3.000000"},
      {"float", 2.5, "env(ZP_CARRIED_0)", "ZP_CARRIED_0=2.500000"},
      {"negative", int64_t{-12}, "env(ZP_CARRIED_0)", "ZP_CARRIED_0=-12.000000"},
      {"text", "plain", "strenv(ZP_CARRIED_0)", "ZP_CARRIED_0=plain"},
      {"quotes", "say \"hi\"", "strenv(ZP_CARRIED_0)", "ZP_CARRIED_0=say \"hi\""},
      {"trailing backslash", "C:\\dir\\", "strenv(ZP_CARRIED_0)", "ZP_CARRIED_0=C:\\dir\\"},
      {"dollar and line break", "a$HOME\nb' | .x = 1", "strenv(ZP_CARRIED_0)", "ZP_CARRIED_0=a$HOME\nb' | .x = 1"},
  };
  for (const auto& c : cases) {
    Rendered r = Render(c.v);
    EXPECT_EQ(r.literal, c.literal) << c.name;
    EXPECT_EQ(r.env, std::vector<std::string>{c.env}) << c.name;
    EXPECT_TRUE(r.clauses.empty()) << c.name;
  }
}

TEST(YqResultToYamlValue, ListsAndMappings) {
  Rendered list = Render(yaml::Value(yaml::Value::List{"a", int64_t{1}, true}));
  // List elements keep their order, each in its own variable: text by strenv, the number and the
  // boolean by env.
  EXPECT_EQ(list.literal, "[strenv(ZP_CARRIED_0),env(ZP_CARRIED_1),env(ZP_CARRIED_2)]");
  EXPECT_EQ(list.env, (std::vector<std::string>{"ZP_CARRIED_0=a", "ZP_CARRIED_1=1.000000", "ZP_CARRIED_2=true"}));
  EXPECT_TRUE(list.clauses.empty());

  // Entries in sorted key order; the clause names exactly the text entries, at the target path.
  yaml::Map m;
  m.Set("zeta", "z");
  m.Set("count", int64_t{2});
  m.Set("alpha", "a\"q");
  // All keys are numbered first, in sorted order (alpha 0, count 1, zeta 2), then the values (3 to
  // 5), so a key's variable and its value's variable are not adjacent. The clause selects alpha
  // and zeta by their key variables. count is left out because its value is a number.
  Rendered map = Render(yaml::Value(m));
  EXPECT_EQ(map.literal,
            "{(strenv(ZP_CARRIED_0)):strenv(ZP_CARRIED_3), (strenv(ZP_CARRIED_1)):env(ZP_CARRIED_4), "
            "(strenv(ZP_CARRIED_2)):strenv(ZP_CARRIED_5)}");
  EXPECT_EQ(map.env, (std::vector<std::string>{"ZP_CARRIED_0=alpha", "ZP_CARRIED_1=count", "ZP_CARRIED_2=zeta",
                                               "ZP_CARRIED_3=a\"q", "ZP_CARRIED_4=2.000000", "ZP_CARRIED_5=z"}));
  EXPECT_EQ(map.clauses,
            std::vector<std::string>{"| .spec.x[strenv(ZP_CARRIED_0), strenv(ZP_CARRIED_2)] style=\"double\""});
  auto [has, keys] = shouldAddStyle(m);
  EXPECT_TRUE(has);
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "zeta"}));

  // A nested mapping gets its clause at its own place below the target path.
  yaml::Map inner;
  inner.Set("k", "v");
  yaml::Map outer;
  outer.Set("n", int64_t{1});
  outer.Set("in", yaml::Value(inner));
  // The outer keys "in" and "n" get 0 and 1. The nested mapping then renders its own key and value
  // as 2 and 3 before the outer value of n becomes 4. Only the inner mapping has a text entry, so
  // the one clause reaches it through outer key 0 and inner key 2.
  Rendered nested = Render(yaml::Value(outer));
  EXPECT_EQ(nested.literal,
            "{(strenv(ZP_CARRIED_0)):{(strenv(ZP_CARRIED_2)):strenv(ZP_CARRIED_3)}, (strenv(ZP_CARRIED_1)):env(ZP_CARRIED_4)}");
  EXPECT_EQ(nested.clauses,
            std::vector<std::string>{"| .spec.x[strenv(ZP_CARRIED_0)][strenv(ZP_CARRIED_2)] style=\"double\""});

  // A mapping with no text values adds no clause. An empty mapping or list renders as "{}" or "[]"
  // and adds no variables.
  Rendered noTexts = Render(yaml::Value(VersionMap({{"a", int64_t{1}}})));
  EXPECT_TRUE(noTexts.clauses.empty());
  EXPECT_FALSE(shouldAddStyle(VersionMap({{"a", int64_t{1}}})).first);
  EXPECT_EQ(Render(yaml::Value(yaml::Map())).literal, "{}");
  EXPECT_EQ(Render(yaml::Value(yaml::Value::List{})).literal, "[]");
}

// One CarriedValues serves every path, so numbering continues from path to path. A mapping's
// clause follows its literal directly, with no space before "|", and assignments are joined by " |
// ".
TEST(CarryExpression, OneAssignmentPerPathWithItsClauses) {
  CarriedValues c;
  std::string expr = carryExpression({".spec.a", ".spec.m"}, {yaml::Value("x"), yaml::Value(VersionMap({{"k", "v"}}))},
                                     c);
  EXPECT_EQ(expr,
            ".spec.a = strenv(ZP_CARRIED_0) | .spec.m = {(strenv(ZP_CARRIED_1)):strenv(ZP_CARRIED_2)}| "
            ".spec.m[strenv(ZP_CARRIED_1)] style=\"double\"");
  EXPECT_EQ(c.Env(), (std::vector<std::string>{"ZP_CARRIED_0=x", "ZP_CARRIED_1=k", "ZP_CARRIED_2=v"}));
}

// The answers key is derived from the server type, and only the answer under that type's key
// counts. A null or empty ".metadata.name" gives false, while a versioned mapping for it gives
// true.
TEST(PreservedValues, KeyAndMetadataName) {
  EXPECT_EQ(preservedValuesKey("cnx-deploy"), "PreserveCrValuesDeploy");
  EXPECT_EQ(preservedValuesKey("cnx-release"), "PreserveCrValuesRelease");
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"", false},
      {".spec.a: \".\"\n", false},
      {".metadata.name: \".\"\n", true},
      {".metadata.name:\n  24.1.0: .metadata.name\n", true},
      {".metadata.name:\n", false},
      {".metadata.name: null\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPreserveMetadataName({{"PreserveCrValuesRelease", c.text}}, "cnx-release"), c.want) << c.text;
    EXPECT_FALSE(isPreserveMetadataName({{"PreserveCrValuesDeploy", c.text}}, "cnx-release")) << c.text;
  }
  // An answer that does not decode ends the process with exit code 1 instead of returning false.
  EXPECT_EXIT(isPreserveMetadataName({{"PreserveCrValuesDeploy", "a: [\n"}}, "cnx-deploy"),
              ::testing::ExitedWithCode(1), "Error while processing preserved CR values: yaml: ");
}

using Yq = zptest::RecordingRunner;
using YqAnswer = zptest::RecordingRunner::Answer;

// The carried values a recorded call had in its environment.
std::vector<std::string> CarriedEnv(const proc::Command& cmd) {
  // Keeps only the carried entries, so whatever environment the child inherits does not affect the
  // comparison.
  std::vector<std::string> out;
  if (cmd.Env) {
    for (const auto& e : *cmd.Env)
      if (e.rfind("ZP_CARRIED_", 0) == 0) out.push_back(e);
  }
  return out;
}

// Three yq calls run in order. The first asks existence as a list of booleans, one per reference,
// in sorted target-path order. The answer true, false, true keeps .spec.a and .spec.c, so the
// value call asks two expressions and the assignment sets two paths. The number 3 goes by env and
// the text by strenv.
TEST(MergedCustomResource, AsksExistenceThenValuesThenAssigns) {
  Yq yq;
  yq.On("yq", {YqAnswer{"- true\n- false\n- true\n"}, YqAnswer{"- 3\n- 's3cr\"t\\'\n"}, YqAnswer{"merged: yes\n"}});
  proc::ScopedRunner scoped(&yq);
  PreservedRefs refs = {{".spec.b", {".spec.b", ".spec.b"}},
                        {".spec.a", {".spec.a", ".spec.a"}},
                        {".spec.c", {".old.c", ".old.c | .x"}}};
  auto got = mergedCustomResource(refs, "r.yaml", "d.yaml");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "merged: yes\n");
  ASSERT_EQ(yq.calls.size(), 3u);
  EXPECT_EQ(yq.calls[0].Args,
            (std::vector<std::string>{"eval", "[.spec.a != null, .spec.b != null, .old.c != null]", "r.yaml"}));
  EXPECT_EQ(yq.calls[1].Args, (std::vector<std::string>{"eval", "[.spec.a, .old.c | .x]", "r.yaml"}));
  EXPECT_EQ(yq.calls[2].Args,
            (std::vector<std::string>{"eval", ".spec.a = env(ZP_CARRIED_0) | .spec.c = strenv(ZP_CARRIED_1)", "d.yaml"}));
  EXPECT_EQ(CarriedEnv(yq.calls[2]), (std::vector<std::string>{"ZP_CARRIED_0=3.000000", "ZP_CARRIED_1=s3cr\"t\\"}));
  // The secret-like text must not appear in any recorded command line.
  for (const auto& line : yq.Lines()) EXPECT_THAT(line, Not(HasSubstr("s3cr"))) << "carried value in argv";
}

// When nothing exists, the value call still runs, with "[]", and the default file's text is
// returned as read, without an assignment call.
TEST(MergedCustomResource, NothingSelectedGivesTheDefaultFile) {
  zptest::TempDir dir;
  dir.Write("d.yaml", "kind: Default\n");
  const std::string defaults = (dir.path() / "d.yaml").string();
  {
    Yq yq;
    yq.On("yq", {YqAnswer{"- false\n"}, YqAnswer{"[]\n"}});
    proc::ScopedRunner scoped(&yq);
    auto got = mergedCustomResource({{".spec.a", {".spec.a", ".spec.a"}}}, "r.yaml", defaults);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "kind: Default\n");
    EXPECT_EQ(yq.Lines(), (std::vector<std::string>{"yq eval [.spec.a != null] r.yaml", "yq eval [] r.yaml"}));
  }
  // No preserved values at all: the same.
  Yq yq;
  yq.On("yq", YqAnswer{"[]\n"});
  proc::ScopedRunner scoped(&yq);
  auto got = mergedCustomResource({}, "r.yaml", defaults);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "kind: Default\n");
  EXPECT_EQ(yq.Lines(), (std::vector<std::string>{"yq eval [] r.yaml", "yq eval [] r.yaml"}));

  // A default file that cannot be read fails with the generation text.
  got = mergedCustomResource({}, "r.yaml", (dir.path() / "missing.yaml").string());
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), HasSubstr("Error while generating custom resource from new version: "));
}

// Each failure names its step. A failed yq run adds the command line and yq's output. The
// existence answer must be a list of booleans with exactly one per reference, and the value answer
// must hold one value per existing reference.
TEST(MergedCustomResource, Failures) {
  PreservedRefs two = {{".spec.a", {".spec.a", ".spec.a"}}, {".spec.b", {".spec.b", ".spec.b"}}};
  const YqAnswer both{"- true\n- true\n"};
  struct Case {
    const char* name;
    std::vector<YqAnswer> answers;
    const char* want;
  } cases[] = {
      {"existence run fails", {{"bad expression", 1}},
       "Error while extracting existence of the cluster values from r.yaml: error while executing: command: "
       "yq eval [.spec.a != null, .spec.b != null] r.yaml\nbad expression\n"},
      {"existence not a list", {{"true\n"}},
       "Error while processing existence of the cluster values: expected a list of 2 results, got bool\n"},
      {"existence not booleans", {{"- 1\n- true\n"}},
       "Error while processing existence of the cluster values: result 0 is not a boolean\n"},
      {"existence count differs", {{"- true\n- true\n- false\n"}},
       "Error while processing existence of the cluster values: expected 2 results, one per reference, got 3\n"},
      {"value run fails", {both, {"boom", 1}},
       "Error while extracting current cluster values from r.yaml: error while executing: command: yq "
       "eval [.spec.a, .spec.b] r.yaml\nboom\n"},
      {"value count differs", {both, {"- 1\n"}},
       "Error while processing current cluster values: expected 2 results, one per reference, got 1\n"},
      {"assignment fails", {both, {"- 1\n- 2\n"}, {"cannot", 1}},
       "Error while generating custom resource from new version: error while executing: command: yq eval "
       ".spec.a = env(ZP_CARRIED_0) | .spec.b = env(ZP_CARRIED_1) d.yaml\ncannot\n"},
  };
  for (const auto& c : cases) {
    Yq yq;
    yq.On("yq", c.answers);
    proc::ScopedRunner scoped(&yq);
    auto got = mergedCustomResource(two, "r.yaml", "d.yaml");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

// Paths are numbered from 1000 so that all have four digits, making sorted text order match
// numeric order. The last reference, .spec.v1299, is therefore the 300th, and it gets
// ZP_CARRIED_299.
TEST(MergedCustomResource, NoLimitOnTheNumberOfCarriedValues) {
  PreservedRefs refs;
  std::string flags, values;
  for (int i = 0; i < 300; ++i) {
    std::string p = ".spec.v" + std::to_string(1000 + i);
    refs[p] = {p, p};
    flags += "- true\n";
    values += "- t" + std::to_string(i) + "\n";
  }
  Yq yq;
  yq.On("yq", {YqAnswer{flags}, YqAnswer{values}, YqAnswer{"done\n"}});
  proc::ScopedRunner scoped(&yq);
  auto got = mergedCustomResource(refs, "r.yaml", "d.yaml");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(yq.calls.size(), 3u);
  auto env = CarriedEnv(yq.calls[2]);
  EXPECT_EQ(env.size(), 300u);
  EXPECT_EQ(env.back(), "ZP_CARRIED_299=t299");
  EXPECT_THAT(yq.calls[2].Args[1], HasSubstr(".spec.v1299 = strenv(ZP_CARRIED_299)"));
}

}  // namespace
}  // namespace op

namespace op {
namespace {

// Holds texts with double quotes, a trailing backslash, a line break with a dollar sign, and a
// mapping mixing a text and a number, so the tests can see each one arrive unchanged.
constexpr const char* kReplaced = R"(apiVersion: zpd.cendrix.com/v1alpha1
kind: CendrixDeploy
metadata:
  name: cnx-zpd-cendrix
spec:
  master:
    replicaCount: 3
  note: 'say "hi"'
  path: "C:\\dir\\"
  multi: "line one\nline two $HOME"
  ingress:
    annotations:
      kubernetes.io/ingress.class: nginx-old
      replicas: 2
)";

// Lacks note, path and multi, and has empty annotations, so any such value in the result can only
// have been carried over.
constexpr const char* kDefault = R"(apiVersion: zpd.cendrix.com/v1alpha1
kind: CendrixDeploy
metadata:
  name: cnx-zpd-cendrix
spec:
  master:
    replicaCount: 2
  ingress:
    annotations: {}
)";

// Members are initialized in declaration order, so the temporary directory exists before the fake
// tools and both files are placed in it.
class MergeWithFakeYq : public ::testing::Test {
 protected:
  zptest::TempDir tmp;
  zptest::FakeTools fx{tmp.path()};
  std::string replaced = tmp.Write("r.yaml", kReplaced).string();
  std::string defaults = tmp.Write("d.yaml", kDefault).string();
};

// Results are checked by parsing the output back. The absent path is not added, and numbers come
// back written with six decimals. A second run must give identical output.
TEST_F(MergeWithFakeYq, CarriesValuesUnchanged) {
  auto values = decodePreservedValues(
      ".spec.master.replicaCount: \".\"\n"
      ".spec.note: \".\"\n"
      ".spec.path: \".\"\n"
      ".spec.multi: \".\"\n"
      ".spec.ingress.annotations: \".\"\n"
      ".spec.absent: \".\"\n");
  ASSERT_TRUE(values.ok());
  auto refs = resolvePreservedRefs(*values, V("24.1.0"));
  ASSERT_TRUE(refs.ok());
  auto first = mergedCustomResource(*refs, replaced, defaults);
  ASSERT_TRUE(first.ok()) << first.error().message();
  yaml::Value doc;
  ASSERT_TRUE(yaml::Unmarshal(*first, &doc).ok()) << *first;
  const yaml::Value& spec = doc["spec"];
  EXPECT_EQ(spec["note"], yaml::Value("say \"hi\""));
  EXPECT_EQ(spec["path"], yaml::Value("C:\\dir\\"));
  EXPECT_EQ(spec["multi"], yaml::Value("line one\nline two $HOME"));
  EXPECT_FALSE(spec.AsMap().Contains("absent"));
  EXPECT_THAT(*first, HasSubstr("replicaCount: 3.000000\n"));
  // The carried mapping's text entries are written double-quoted; its number is not.
  EXPECT_THAT(*first, HasSubstr("kubernetes.io/ingress.class: \"nginx-old\"\n"));
  EXPECT_THAT(*first, HasSubstr("replicas: 2.000000\n"));

  auto second = mergedCustomResource(*refs, replaced, defaults);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);

  // No argument of any fake yq call may contain a carried text.
  for (const auto& call : fx.Calls("yq")) {
    for (const auto& a : call.argv) {
      EXPECT_THAT(a, Not(HasSubstr("say"))) << call.Line();
      EXPECT_THAT(a, Not(HasSubstr("nginx-old"))) << call.Line();
    }
  }
}

// Empty preserved values, or values whose references all miss, must give the default file's text
// unchanged.
TEST_F(MergeWithFakeYq, EmptyOrAllAbsentGivesTheDefault) {
  for (const char* text : {"", ".spec.absent: \".\"\n.spec.gone: .spec.nothing\n"}) {
    auto values = decodePreservedValues(text);
    ASSERT_TRUE(values.ok());
    auto refs = resolvePreservedRefs(*values, V("24.1.0"));
    ASSERT_TRUE(refs.ok());
    auto got = mergedCustomResource(*refs, replaced, defaults);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, kDefault) << text;
  }
}

}  // namespace
}  // namespace op
