/*
 * Tests for the blueprint expression layer: parameter type conversion, evaluation with built-in
 * and caller-supplied functions, how results are stored back into VarField attributes, conditions,
 * "!fn" references to the cluster module, and the kubeconfig- and kubectl-backed built-ins. Most
 * tests are table-driven and go through the Eval helper, which calls ProcessCustomExpression. The
 * fixtures give each test its own temporary directory with KUBECONFIG unset, so a kubeconfig
 * exists only once WriteConfig has written one under the temporary home. The cluster tests use a
 * fake kubectl that answers from canned responses and records each command line it receives.
 */
#include "blueprintlib/pkg/blueprint/blueprint_expressions.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cmath>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using blueprint::VarField;
using Texts = std::vector<std::string>;

// Defaults to empty parameters and no provider; a null FnProvider leaves only the built-ins
// available.
zp::Result<yaml::Value> Eval(const std::string& e, const yaml::Map& params = {}, blueprint::FnProvider p = nullptr) {
  return blueprint::ProcessCustomExpression(e, params, p);
}

// Each text is first tried as a number, and only texts that stay texts are tried as boolean words.
// So "1" becomes 1.0, not true, while "f" becomes false and "yes" stays a text. Decimals,
// exponents, a leading dot, "Infinity" and "nan" parse; hex, underscores and a lone dot do not.
// Values that are not texts, such as 7, pass through unchanged.
TEST(FixValueTypesTest, NumbersFirstThenBooleanWords) {
  yaml::Map in{{"a", "1.0"}, {"b", "True"}, {"c", "yes"}, {"d", "1"}, {"e", "f"}, {"f", "-2.5e3"}, {"g", "Infinity"},
               {"h", "nan"}, {"i", "1e400"}, {"j", "0x10"}, {"k", ".5"}, {"l", "."}, {"m", 7}, {"n", "1_000"}};
  yaml::Map out = blueprint::FixValueTypes(in);
  EXPECT_EQ(*out.Get("a"), yaml::Value(1.0));
  EXPECT_EQ(*out.Get("b"), yaml::Value(true));
  EXPECT_EQ(*out.Get("c"), yaml::Value("yes"));
  EXPECT_EQ(*out.Get("d"), yaml::Value(1.0));
  EXPECT_EQ(*out.Get("e"), yaml::Value(false));
  EXPECT_EQ(*out.Get("f"), yaml::Value(-2500.0));
  EXPECT_TRUE(out.Get("g")->IsFloat() && std::isinf(out.Get("g")->AsFloat()));
  EXPECT_TRUE(out.Get("h")->IsFloat() && std::isnan(out.Get("h")->AsFloat()));
  EXPECT_EQ(*out.Get("i"), yaml::Value("1e400"));  // out of range stays a text
  EXPECT_EQ(*out.Get("j"), yaml::Value("0x10"));
  EXPECT_EQ(*out.Get("k"), yaml::Value(0.5));
  EXPECT_EQ(*out.Get("l"), yaml::Value("."));
  EXPECT_EQ(*out.Get("m"), yaml::Value(7));
  EXPECT_EQ(*out.Get("n"), yaml::Value("1_000"));
  EXPECT_EQ(*in.Get("a"), yaml::Value("1.0"));  // the caller's map is untouched
}

// Because "1.0" is converted first, Replicas + 1 is numeric addition giving 2.0 rather than a text
// join, and "True" acts as a boolean inside &&.
TEST(ExpressionTest, ParametersAreConvertedBeforeEvaluation) {
  yaml::Map params{{"Replicas", "1.0"}, {"Enabled", "True"}, {"Answer", "yes"}};
  EXPECT_EQ(*Eval("Replicas + 1", params), yaml::Value(2.0));
  EXPECT_EQ(*Eval("Enabled && Answer == 'yes'", params), yaml::Value(true));
}

TEST(ExpressionTest, UnknownFunctionAndExtraFunctions) {
  auto r = Eval("nosuch(1)");
  ASSERT_FALSE(r.ok());
  // The error for an unknown function includes its name.
  EXPECT_NE(r.error().message().find("nosuch"), std::string::npos);

  // Counts provider calls: the provider runs once per evaluation, so two evaluations give two
  // calls, and each call receives the converted map ("3" arrives as 3.0).
  int calls = 0;
  blueprint::FnProvider provider = [&](const yaml::Map& converted) {
    calls++;
    EXPECT_EQ(*converted.Get("n"), yaml::Value(3.0));  // the provider sees converted values
    expr::Functions f;
    f["strlen"] = [](const std::vector<yaml::Value>&) -> zp::Result<yaml::Value> { return yaml::Value(42.0); };
    f["extra"] = [](const std::vector<yaml::Value>&) -> zp::Result<yaml::Value> { return yaml::Value("x"); };
    return f;
  };
  // The provider's strlen replaces the built-in, so the result is 42 + 3 = 45, not 2 + 3.
  EXPECT_EQ(*Eval("strlen('ab') + n", {{"n", "3"}}, provider), yaml::Value(45.0));
  EXPECT_EQ(*Eval("extra()", {{"n", "3"}}, provider), yaml::Value("x"));
  EXPECT_EQ(calls, 2);
  // With no provider the built-in strlen is back and counts the two bytes of 'ab'.
  EXPECT_EQ(*Eval("strlen('ab')"), yaml::Value(2.0));
}

// Results are stored as text. A number whose printed form has no point gains ".0", even after an
// exponent form: 2 reads "2.0" and 1000000 reads "1e+06.0". Bool is set only for a true result; a
// false result gives text "false" with Bool false.
TEST(ExpressionTest, ProcessedValueByResultKind) {
  struct Case {
    const char* expression;
    const char* value;
    bool boolean;
  } cases[] = {
      {"1 + 1", "2.0", false},       {"0.25", "0.25", false},  {"1000000", "1e+06.0", false},
      {"1 == 1", "true", true},      {"1 == 2", "false", false}, {"'a' + 'b'", "ab", false},
      {"k8sResources", "k8sResources", false},  // see below: a list keeps the expression text
  };
  // A list-valued parameter; the expression "k8sResources" reads this parameter, and because a
  // list is no text the attribute keeps its expression.
  yaml::Map params{{"k8sResources", yaml::Value(yaml::Value::List{"a", "b"})}};
  for (const auto& c : cases) {
    VarField f{"label", c.expression, false, "!expr", true};
    auto r = blueprint::GetProcessedExpressionValue(f, params, nullptr);
    ASSERT_TRUE(r.ok()) << c.expression;
    EXPECT_EQ(r->Value, c.value) << c.expression;
    EXPECT_EQ(r->Bool, c.boolean) << c.expression;
    EXPECT_EQ(r->Label, "label");
    // Label and InvertBool are carried over from the input unchanged.
    EXPECT_TRUE(r->InvertBool);
  }
  // Without a tag the field comes back equal to the input, even though its text would evaluate.
  VarField plain{"", "1 + 1", false, "", false};
  EXPECT_EQ(*blueprint::GetProcessedExpressionValue(plain, {}, nullptr), plain);
  // "!expression" is accepted like "!expr"; a parse error is returned as a failure rather than as
  // a rewritten field.
  VarField bad{"", "1 +", false, "!expression", false};
  EXPECT_FALSE(blueprint::GetProcessedExpressionValue(bad, {}, nullptr).ok());
}

// In verbose mode the expression is printed before evaluation and the result after it; with
// `secret` set, only the result is masked as "*****".
TEST(ExpressionTest, SecretResultsAreHiddenInVerboseOutput) {
  console::ScopedCapture capture;
  // IsVerbose is a global, so it is reset right after the call to keep later tests quiet.
  util::IsVerbose = true;
  VarField f{"", "'hunter2'", false, "!expr", false};
  ASSERT_TRUE(blueprint::GetProcessedExpressionValue(f, {}, nullptr, true).ok());
  util::IsVerbose = false;
  EXPECT_EQ(capture.out(),
            "[expression] Evaluating expression ['hunter2']\n[expression] Processed value of expression ['hunter2'] is: *****\n");
}

// A record shaped like a file entry.
struct Entry {
  std::string Path;
  VarField RenameTo;
  VarField DependsOn;
  VarField Other;
  // The record walk picks only the VarField fields, in this order: RenameTo, DependsOn, Other;
  // Path is a plain string and is never evaluated.
  static yaml::RecordDesc YamlRecord() {
    return {"test.Entry",
            {yaml::Field<&Entry::Path>("Path"), yaml::Field<&Entry::RenameTo>("RenameTo"),
             yaml::Field<&Entry::DependsOn>("DependsOn"), yaml::Field<&Entry::Other>("Other")}};
  }
};

// The walk stops at DependsOn's parse error. RenameTo has already been rewritten to "b.txt", while
// DependsOn and Other keep their texts. The error message begins with the tag, the expression, the
// field name and the owner.
TEST(ExpressionTest, RecordWalkStopsAtTheFirstFailure) {
  Entry e{"a.txt", {"", "'b' + '.txt'", false, "!expr", false}, {"", "1 +", false, "!expr", false},
          {"", "2 + 2", false, "!expr", false}};
  auto st = blueprint::ProcessExpressionField(e, {}, {}, "a.txt", nullptr);
  ASSERT_FALSE(st.ok());
  // rfind(..., 0) == 0 checks only the prefix, so the parser's detail after it is not pinned.
  EXPECT_EQ(st.error().message().rfind("error while processing !expr [1 +] for [DependsOn] of [a.txt]. ", 0), 0u);
  EXPECT_EQ(e.RenameTo.Value, "b.txt");
  EXPECT_EQ(e.DependsOn.Value, "1 +");
  EXPECT_EQ(e.Other.Value, "2 + 2");

  // An empty tag makes the second walk leave RenameTo as it is.
  e.RenameTo.Tag = "";  // already evaluated
  // "true" evaluates to a boolean, so this pass sets DependsOn.Bool.
  e.DependsOn.Value = "true";
  ASSERT_TRUE(blueprint::ProcessExpressionField(e, {"Other"}, {}, "a.txt", nullptr).ok());
  EXPECT_TRUE(e.DependsOn.Bool);
  EXPECT_EQ(e.Other.Value, "2 + 2");  // skipped by name
}

// An untagged condition names a parameter whose boolean value decides, and InvertBool flips it, as
// for dependsOnFalse. A condition with an expression tag is taken as already evaluated: its Bool,
// flipped by InvertBool, decides and the text "x" plays no part. For example, Bool true with
// InvertBool true gives false.
TEST(ConditionTest, PlainExpressionAndFunctionConditions) {
  yaml::Map params{{"Confirm", false}, {"Skipped", ""}, {"Text", "x"}};
  struct Case {
    VarField cond;
    bool want;
  } cases[] = {
      {{"", "Confirm", false, "", false}, false},
      {{"", "Confirm", false, "", true}, true},  // dependsOnFalse
      {{"", "x", true, "!expr", false}, true},
      {{"", "x", false, "!expression", true}, true},
      {{"", "x", true, "!expression", true}, false},
  };
  for (const auto& c : cases) {
    auto r = blueprint::ParseDependsOnValue(c.cond, params);
    ASSERT_TRUE(r.ok()) << c.cond.Value;
    EXPECT_EQ(*r, c.want) << c.cond.Value << " invert=" << c.cond.InvertBool;
  }
  // A parameter holding the empty text counts as missing and gives the same message as an absent
  // one.
  EXPECT_EQ(blueprint::ParseDependsOnValue({"", "Skipped", false, "", false}, params).error().message(),
            "no variable found in list by name [Skipped]");
  EXPECT_EQ(blueprint::ParseDependsOnValue({"", "Missing", false, "", false}, params).error().message(),
            "no variable found in list by name [Missing]");
  // A text value that is no boolean word fails the condition.
  EXPECT_FALSE(blueprint::ParseDependsOnValue({"", "Text", false, "", false}, params).ok());
}

class KubeconfigFixture : public ::testing::Test {
 protected:
  // The current context "dev" has a cluster entry; the context "broken" names a cluster with no
  // entry, which the error cases below rely on.
  void WriteConfig() {
    tmp.Write("home/.kube/config", R"(current-context: dev
clusters:
- name: dev
  cluster: {server: "https://dev:6443", insecure-skip-tls-verify: true}
contexts:
- name: dev
  context: {cluster: dev, namespace: apps, user: me}
- name: broken
  context: {cluster: nowhere, user: me}
users:
- name: me
  user: {token: abc, client-key-data: a2V5}
)");
  }
  zptest::TempDir tmp;
  // KUBECONFIG is unset for the test's lifetime, so the environment cannot point the cluster
  // module at another file.
  zptest::ScopedEnv noKubeconfig{"KUBECONFIG", std::nullopt};
};

using FunctionReferenceTest = KubeconfigFixture;

// The context argument is matched without letter case (DEV finds dev). Spaces inside the call,
// extra arguments and text before or after the call are tolerated. An index such as [0] picks one
// element of the answer.
TEST_F(FunctionReferenceTest, ReferencesToTheClusterModule) {
  WriteConfig();
  EXPECT_EQ(*blueprint::ProcessCustomFunction("k8s.config().IsAvailable"), Texts{"true"});
  EXPECT_EQ(*blueprint::ProcessCustomFunction("k8s.config(DEV).ContextNamespace"), Texts{"apps"});
  EXPECT_EQ(*blueprint::ProcessCustomFunction("x k8s.config( dev , y).UserClientKeyData[0] trailing"), Texts{"key"});
  // The module's name is compared without letter case in both steps.
  EXPECT_EQ(*blueprint::ProcessCustomFunction("k8s.Config().IsAvailable"), Texts{"true"});
  EXPECT_EQ(blueprint::ProcessCustomFunction("k8s.cluster().IsAvailable").error().message(),
            "cluster is not a valid Kubernetes module");
  // The error for an unknown reference quotes only the first letter of its text, "a" from "abc()".
  EXPECT_EQ(blueprint::ProcessCustomFunction("abc()").error().message(), "unknown function type: a");
  EXPECT_EQ(blueprint::ProcessCustomFunction("no call here").error().message(),
            "invalid syntax in function reference: no call here");
  // Used as a "!fn" condition, the single text answer is parsed as a boolean and then inverted, so
  // "true" becomes false.
  EXPECT_EQ(*blueprint::ParseDependsOnValue({"", "k8s.config().IsAvailable", false, "!fn", true}, {}), false);
  // An answer that is not a boolean word fails with the boolean parser's message.
  EXPECT_EQ(blueprint::ParseDependsOnValue({"", "k8s.config().ClusterServer", false, "!fn", false}, {}).error().message(),
            "strconv.ParseBool: parsing \"https://dev:6443\": invalid syntax");
}

// With no kubeconfig, IsAvailable answers "false", so the inverted condition holds; a text
// attribute answers one empty text instead of an error.
TEST_F(FunctionReferenceTest, WithoutKubeconfigTheReferenceIsFalse) {
  EXPECT_EQ(*blueprint::ParseDependsOnValue({"", "k8s.config().IsAvailable", false, "!fn", true}, {}), true);
  EXPECT_EQ(*blueprint::ProcessCustomFunction("k8s.config().ClusterServer"), Texts{""});
}

using K8sConfigFunctionTest = KubeconfigFixture;

// Without a kubeconfig the availability flags are false and text attributes are empty, with no
// error. The optional second argument names a context. An unknown context gives false for
// IsAvailable but an error for ClusterServer, and a context without a cluster is an error even for
// IsAvailable. ClusterInsecureSkipTLSVerify comes back as the text "true", not a boolean.
TEST_F(K8sConfigFunctionTest, AttributesFromTheKubeconfig) {
  EXPECT_EQ(*Eval("k8sConfig('IsConfigAvailable')"), yaml::Value(false));
  EXPECT_EQ(*Eval("k8sConfig('IsAvailable')"), yaml::Value(false));
  EXPECT_EQ(*Eval("k8sConfig('ClusterServer')"), yaml::Value(""));
  WriteConfig();
  struct Case {
    const char* e;
    yaml::Value want;
  } cases[] = {
      {"k8sConfig('IsConfigAvailable')", true},
      {"k8sConfig('IsAvailable')", true},
      {"k8sConfig('IsUserTokenAvailable')", true},
      {"k8sConfig('ClusterServer')", "https://dev:6443"},
      {"k8sConfig('ClusterInsecureSkipTLSVerify')", "true"},
      {"k8sConfig('ContextNamespace', 'dev')", "apps"},
      {"k8sConfig('UserClientKeyData')", "key"},
      {"k8sConfig('UserToken')", "abc"},
      {"k8sConfig('IsAvailable', 'other')", false},
  };
  for (const auto& c : cases) {
    auto r = Eval(c.e);
    ASSERT_TRUE(r.ok()) << c.e << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.e;
  }
  EXPECT_EQ(Eval("k8sConfig('ClusterServer', 'other')").error().message(),
            "error when executing expression function 'k8sConfig', Specified context was not found in the Kubernetes config file");
  EXPECT_EQ(Eval("k8sConfig('IsAvailable', 'broken')").error().message(),
            "error when executing expression function 'k8sConfig', No cluster found for specified context in the Kubernetes config file");
  EXPECT_EQ(Eval("k8sConfig('Server')").error().message(), "attribute 'Server' is not valid for expression function 'k8sConfig'");
  EXPECT_EQ(Eval("k8sConfig()").error().message(),
            "invalid number of arguments for expression function 'k8sConfig', expecting between 1 and 2 got 0");
}

// strlen counts bytes, so 'h' plus a two-byte character gives 3. round takes halves away from zero
// (2.5 gives 3, -2.5 gives -3). regex must match the whole text, so 'abc1' fails, and a number
// subject is accepted. normalizePath turns backslashes into slashes and a drive "C:" into "/C".
// The os case assumes the tests run on Linux.
TEST(BuiltinTest, TextAndNumberFunctions) {
  struct Case {
    const char* e;
    yaml::Value want;
  } cases[] = {
      {"strlen('h\xc3\xa9')", 3.0},  // bytes, not characters
      {"max(2, 5)", 5.0},
      {"min(2, 5)", 2.0},
      {"ceil(1.2)", 2.0},
      {"floor(1.8)", 1.0},
      {"round(2.5)", 3.0},
      {"round(-2.5)", -3.0},
      {"string(2.5)", "2.5"},
      {"string(true)", "true"},
      {"regex('[a-z]+', 'abc1')", false},
      {"regex('[a-z]+', 'abc')", true},
      {"regex('[0-9]', 5)", true},
      {"regex('(?<=a)b', 'ab')", false},  // anchored: the lookbehind has nothing before ^
      {"ifBase64('abc')", "YWJj"},
      {"ifBase64('YWJj')", "YWJj"},
      {"ifBase64('')", ""},
      {"normalizePath('C:\\\\a\\\\b')", "/C/a/b"},
      {"normalizePath('a\\\\b')", "a/b"},
      {"isValidUrl('https://example.com/x?y=1')", true},
      {"isValidUrl('/just/a/path')", true},
      {"isValidUrl('*')", true},
      {"isValidUrl('example.com')", false},
      {"isValidUrl('http://bad host/')", false},
      {"isValidUrl('')", false},
      {"os('_operatingsystem')", "linux"},
  };
  for (const auto& c : cases) {
    auto r = Eval(c.e);
    ASSERT_TRUE(r.ok()) << c.e << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.e;
  }
  // randPassword with no argument gives 16 characters.
  auto pw = Eval("randPassword()");
  ASSERT_TRUE(pw.ok());
  EXPECT_EQ(pw->AsString().size(), 16u);
}

// Messages are compared by prefix only, so trailing details such as the regex compiler's text or
// the rejected value are not pinned.
TEST(BuiltinTest, FailuresNameTheProblem) {
  struct Case {
    const char* e;
    const char* error;
  } cases[] = {
      {"regex('a')", "invalid number of arguments for regex expression, expecting 2 got 1"},
      {"regex('(', 'a')", "invalid pattern in regex expression, "},
      {"os('x', 'y')", "invalid number of arguments for expression function 'os', expecting 1 (module name) got 2"},
      {"os('home')", "attribute 'home' is not valid for expression function 'os'"},
      {"normalizePath()", "invalid number of arguments for  expression function 'normalizePath', expecting 1 (module name) got 0"},
      {"ifBase64(true)", "cannot base 64 encode input content with unknown type: "},
      {"strlen(1)", "function strlen expects a text as argument 1"},
      {"max(1)", "function max expects at least 2 argument(s), got 1"},
  };
  for (const auto& c : cases) {
    auto r = Eval(c.e);
    ASSERT_FALSE(r.ok()) << c.e;
    EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.e << ": " << r.error().message();
  }
}

// Normal mode rejects only the empty text; relative paths such as "abc" pass both modes. Strict
// mode also rejects paths containing a space, which is why "Program Files" and "my app" fail it.
TEST(BuiltinTest, IsValidAbsPath) {
  struct Case {
    const char* path;
    bool normal, strict;
  } cases[] = {
      {"/opt/app", true, true},
      {"C:\\Program Files\\x", true, false},
      {"C:\\Programs\\x", true, true},
      {"abc", true, true},
      {"a/b", true, true},
      {"", false, false},
      {"/opt/my app", true, false},
  };
  for (const auto& c : cases) {
    yaml::Map p{{"p", c.path}};
    EXPECT_EQ(*Eval("isValidAbsPath(p)", p), yaml::Value(c.normal)) << c.path;
    EXPECT_EQ(*Eval("isValidAbsPath(p, true)", p), yaml::Value(c.strict)) << c.path;
  }
}

// isFile holds for the directory too, while isDir tells the two apart. The path in h is trimmed of
// spaces and the newline and "~" resolves to the temporary home. A parameter that names no file is
// returned as its own text. string() renders bytes as bracketed, space-separated numbers.
TEST(BuiltinTest, FileProbesAndReaders) {
  zptest::TempDir tmp;
  tmp.Write("home/cert.pem", "abc");
  tmp.Write("dir/file.txt", "x");
  yaml::Map p{{"f", "dir/file.txt"}, {"d", "dir"}, {"h", " ~/cert.pem \n"}, {"none", "inline"}};
  EXPECT_EQ(*Eval("isFile(d)", p), yaml::Value(true));
  EXPECT_EQ(*Eval("isDir(f)", p), yaml::Value(false));
  EXPECT_EQ(*Eval("isDir(d)", p), yaml::Value(true));
  EXPECT_EQ(*Eval("isFile('missing')", p), yaml::Value(false));
  EXPECT_EQ(*Eval("ifBase64(ifFileReadBytes(h))", p), yaml::Value("YWJj"));
  EXPECT_EQ(*Eval("ifFileReadBytes(none)", p), yaml::Value("inline"));
  EXPECT_EQ(*Eval("string(ifFileReadBytes(h))", p), yaml::Value("[97 98 99]"));
  // Bytes are no text, so the attribute keeps its expression.
  VarField f{"", "ifFileReadBytes(h)", false, "!expr", false};
  EXPECT_EQ(blueprint::GetProcessedExpressionValue(f, p, nullptr)->Value, "ifFileReadBytes(h)");
}

class ClusterFunctionTest : public ::testing::Test {
 protected:
  zptest::TempDir tmp;
  // The fake kubectl lives in the test's own temporary directory, and the console capture keeps
  // its output out of the test log.
  zptest::FakeKubectl kubectl{tmp.path()};
  console::ScopedCapture capture;
};

// Argument counts are checked before kubectl is started, which the final check on the recorded
// calls confirms.
TEST_F(ClusterFunctionTest, ArgumentCountsAreCheckedBeforeKubectlRuns) {
  struct Case {
    const char* e;
    const char* error;
  } cases[] = {
      {"k8sResources('ns')", "invalid number of arguments for expression function 'k8sResources', expecting between 2 and 4 got 1"},
      {"k8sResources('ns', 'pod', 'a', 'b', 'c')",
       "invalid number of arguments for expression function 'k8sResources', expecting between 2 and 4 got 5"},
      {"k8sResource('ns', 'pod')", "invalid number of arguments for expression function 'k8sResource', expecting 3 or 4 got 2"},
      {"k8sConfig('a', 'b', 'c')",
       "invalid number of arguments for expression function 'k8sConfig', expecting between 1 and 2 got 3"},
  };
  for (const auto& c : cases) {
    auto r = Eval(c.e);
    ASSERT_FALSE(r.ok()) << c.e;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(kubectl.Calls().empty());
}

TEST_F(ClusterFunctionTest, ResourceFunctionsListAndFilter) {
  // The blank first line of the response is dropped, leaving three names.
  kubectl.On("get pod *", zptest::FakeKubectl::Response{"\napi-0\nweb-0\nweb-1\n"});
  // length answers with the text "3", not a number.
  EXPECT_EQ(*Eval("length(k8sResources('ns', 'pod'))"), yaml::Value("3"));
  EXPECT_EQ(*Eval("k8sResources('ns', 'pod', '', 'web')"),
            yaml::Value(yaml::Value::List{"web-0", "web-1"}));
  // With three arguments, k8sResource's third argument filters the names and the first match,
  // "web-0", is returned. With four arguments the third names a resource for kubectl and the
  // fourth filters, so "nothing" matches nothing and gives "".
  EXPECT_EQ(*Eval("k8sResource('ns', 'pod', 'web')"), yaml::Value("web-0"));
  EXPECT_EQ(*Eval("k8sResource('ns', 'pod', 'web-1', 'nothing')"), yaml::Value(""));
  const std::string tail = " -n ns -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
  // Each evaluation runs kubectl again, so there are four calls with no caching. Only the
  // four-argument call puts a resource name after the kind. Every call adds the namespace, a
  // name-only column, sorting by name and ignore-not-found.
  EXPECT_EQ(kubectl.CallLines(), (Texts{"get pod" + tail, "get pod" + tail, "get pod" + tail, "get pod web-1" + tail}));
}

}  // namespace
