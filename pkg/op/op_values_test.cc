/*
 * Tests GetValues and its helpers against FakeTools, which records every kubectl and helm command
 * line and answers from the objects and Helm releases a test adds, or from canned replies
 * registered with On. ValuesTest gives each test a fresh temporary directory, the namespace ns,
 * the deployment server's custom resource type and two answer sets: one for an
 * operator-to-operator upgrade and one for a Helm-to-operator upgrade. Tests check both the
 * returned values and the exact commands issued. Where a failure must end the process, EXPECT_EXIT
 * checks exit code 1 and the start of the message.
 */
#include "pkg/op/op_values.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/json/json.h"
#include "tests/support/fake_tools.h"
#include "tests/support/kube_objects.h"
#include "tests/support/temp_dir.h"
#include "yaml/yaml.h"

namespace op {
namespace {

using Json = nlohmann::json;

class ValuesTest : public ::testing::Test {
 protected:
  // SetUp runs before every test, so each one starts with the namespace and the resource type
  // registered but with no resource instances; a test adds the objects it needs.
  void SetUp() override {
    fx.AddNamespace("ns");
    // The custom resource type of the deployment server's operator.
    fx.AddObject(zptest::DeployCrd());
  }

  // Parses YAML so that tests compare structures instead of text whose key order or quoting could
  // differ. A parse failure is recorded with the offending text, but the test goes on with
  // whatever value results.
  yaml::Value Parse(const std::string& text) {
    yaml::Value v;
    EXPECT_TRUE(yaml::Unmarshal(text, &v).ok()) << text;
    return v;
  }

  zptest::TempDir tmp;
  // fx is built from tmp.path(), so tmp must stay declared above it; members are initialised in
  // declaration order.
  zptest::FakeTools fx{tmp.path()};
  // The CRD and CR names form the kubectl get target, and ServerType picks the resource kind;
  // these are the keys an operator upgrade reads.
  Answers operatorAnswers{{"UpgradeType", "operatorToOperator"},
                          {"CrdName", "cendrixdeploys.zpd.cendrix.com"},
                          {"CrName", "dai"},
                          {"Namespace", "ns"},
                          {"ServerType", "cnx-deploy"}};
  // ReleaseName is the release that helm get values and helm list are asked about.
  Answers helmAnswers{{"UpgradeType", "helmToOperator"},
                      {"ReleaseName", "old"},
                      {"Namespace", "ns"},
                      {"ServerType", "cnx-deploy"}};
};

// Without whole, uid, resourceVersion, namespace and status are all dropped, while name and labels
// remain. With whole, every field that kubectl returned comes back.
TEST_F(ValuesTest, OperatorResourceLosesOnlyTheClusterManagedFieldsItHas) {
  fx.AddObject({{"apiVersion", "zpd.cendrix.com/v1alpha1"},
                {"kind", "CendrixDeploy"},
                {"metadata",
                 {{"name", "dai"},
                  {"namespace", "ns"},
                  {"uid", "1234"},
                  {"resourceVersion", "77"},
                  {"labels", {{"app", "zpd"}}}}},
                {"spec", {{"master", {{"replicaCount", 3}}}, {"route", {{"enabled", true}}}}},
                {"status", {{"phase", "Ready"}}}});

  yaml::Value stripped = GetValues(operatorAnswers, false);
  EXPECT_EQ(stripped["metadata"], Parse("{name: dai, labels: {app: zpd}}"));
  // Indexing a missing key yields a null value, so the next check is needed to prove the key is
  // gone and not merely set to null.
  EXPECT_TRUE(stripped["status"].IsNull());
  EXPECT_FALSE(stripped.AsMap().Contains("status"));
  EXPECT_EQ(stripped["spec"]["master"]["replicaCount"], yaml::Value(3));

  yaml::Value whole = GetValues(operatorAnswers, true);
  EXPECT_EQ(whole["metadata"]["uid"], yaml::Value("1234"));
  EXPECT_EQ(whole["status"]["phase"], yaml::Value("Ready"));
  // Only the last kubectl call is checked: the read for the whole resource, which asks for JSON
  // output.
  EXPECT_EQ(fx.CallLines("kubectl").back(), "get cendrixdeploys.zpd.cendrix.com dai -n ns -o json");

  // The YAML text keeps whole numbers as integers and writes keys in sorted order.
  auto text = GetValuesForOperator(operatorAnswers, false);
  ASSERT_TRUE(text.ok());
  // Keys are sorted at every level: apiVersion, kind, metadata and spec at the top, and labels
  // before name inside metadata; replicaCount stays the integer 3.
  EXPECT_EQ(*text,
            "apiVersion: zpd.cendrix.com/v1alpha1\n"
            "kind: CendrixDeploy\n"
            "metadata:\n"
            "  labels:\n"
            "    app: zpd\n"
            "  name: dai\n"
            "spec:\n"
            "  master:\n"
            "    replicaCount: 3\n"
            "  route:\n"
            "    enabled: true\n");
}

// No resource named dai was added, so kubectl fails and GetValues ends the process with the CR/CRD
// message.
TEST_F(ValuesTest, MissingCustomResourceEndsTheRun) {
  EXPECT_EXIT(GetValues(operatorAnswers, false), ::testing::ExitedWithCode(1),
              "Failed to upgrade. Specified CR and CRD resources are not found in kubernetes cluster.");
}

// An unknown upgrade type runs no command at all, and the empty mapping is written as the YAML
// text {}.
TEST_F(ValuesTest, OtherUpgradeTypesGiveAnEmptyMapping) {
  Answers answers{{"UpgradeType", "fresh"}};
  EXPECT_EQ(GetValues(answers, true), yaml::Value(yaml::Map()));
  auto text = GetValuesForOperator(answers, true);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{}\n");
  EXPECT_TRUE(fx.Calls().empty());
}

// The rewrite turns rabbitmq-ha into rabbitmq, renames persistentVolume to persistence, overwrites
// the old rabbitmq value and reduces nginx-ingress-controller to install: false, which drops
// replicas. chartValues also appear because helm get values is run with -a.
TEST_F(ValuesTest, HelmValuesAreRewrittenForTheOperator) {
  fx.AddHelmRelease({{"name", "old"},
                     {"namespace", "ns"},
                     {"chart", "cendrix-deploy-24.1.3"},
                     {"values",
                      {{"rabbitmq-ha", {{"replicaCount", 3}, {"persistentVolume", {{"size", "8Gi"}}}}},
                       {"nginx-ingress-controller", {{"install", true}, {"replicas", 2}}},
                       {"rabbitmq", "replaced"}}},
                     {"chartValues", {{"postgresql", {{"install", true}}}}}});
  yaml::Value values = GetValues(helmAnswers, false);
  EXPECT_EQ(values, Parse("nginx-ingress-controller: {install: false}\n"
                          "rabbitmq: {replicaCount: 3, persistence: {size: 8Gi}}\n"
                          "postgresql: {install: true}\n"));
  EXPECT_EQ(fx.CallLines("helm").back(), "get values old -n ns -a -o json");

  // The values become the spec, while the release name and namespace become metadata. Parse is
  // used because the key order of the text is not checked, and the infrastructure answers passed
  // here have no effect.
  auto cr = GetValuesForHelm(helmAnswers, {{"Ignored", "x"}}, false);
  ASSERT_TRUE(cr.ok());
  EXPECT_EQ(Parse(*cr), Parse("apiVersion: zpd.cendrix.com/v1alpha1\n"
                              "kind: CendrixDeploy\n"
                              "metadata: {name: old, namespace: ns}\n"
                              "spec:\n"
                              "  nginx-ingress-controller: {install: false}\n"
                              "  rabbitmq: {replicaCount: 3, persistence: {size: 8Gi}}\n"
                              "  postgresql: {install: true}\n"));

  // The server type alone chooses apiVersion and kind: the release server gets its own API group
  // and kind.
  helmAnswers["ServerType"] = "cnx-release";
  cr = GetValuesForHelm(helmAnswers, {}, false);
  ASSERT_TRUE(cr.ok());
  EXPECT_EQ(Parse(*cr)["apiVersion"], yaml::Value("zpr.cendrix.com/v1alpha1"));
  EXPECT_EQ(Parse(*cr)["kind"], yaml::Value("CendrixRelease"));
}

TEST_F(ValuesTest, MissingHelmReleaseEndsTheRun) {
  EXPECT_EXIT(GetValues(helmAnswers, false), ::testing::ExitedWithCode(1),
              "Failed to upgrade. Specified ReleaseName not found.");
}

// These cases call the rewrite directly. A null rabbitmq-ha is treated as absent, so nothing
// changes. A rabbitmq-ha without persistentVolume still adds nginx-ingress-controller with
// install: false and writes persistence: null.
TEST(HelmRewrite, Cases) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"no queue of the old chart: unchanged", "{a: 1, nginx-ingress-controller: {install: true}, rabbitmq: {x: 1}}",
       "{a: 1, nginx-ingress-controller: {install: true}, rabbitmq: {x: 1}}"},
      {"a null queue: unchanged", "{rabbitmq-ha: null, b: 2}", "{rabbitmq-ha: null, b: 2}"},
      {"no persistent volume gives a null persistence", "{rabbitmq-ha: {replicaCount: 1}}",
       "{nginx-ingress-controller: {install: false}, rabbitmq: {replicaCount: 1, persistence: null}}"},
  };
  for (const auto& c : cases) {
    yaml::Value in, out;
    ASSERT_TRUE(yaml::Unmarshal(std::string(c.in), &in).ok());
    ASSERT_TRUE(yaml::Unmarshal(std::string(c.out), &out).ok());
    // The rewrite works in place on the map held inside the parsed value, so in is compared
    // afterwards.
    rewriteHelmValuesForOperator(in.AsMap());
    EXPECT_EQ(in, out) << c.name;
  }
}

// An object wrapping 60000 nested lists must make parsing stop with the depth error and end the
// run, whether the JSON comes from kubectl or from helm.
TEST_F(ValuesTest, DeeplyNestedClusterOutputEndsTheRun) {
  auto nested = [](int n) { return R"({"spec":)" + std::string(n, '[') + std::string(n, ']') + "}"; };
  fx.On("kubectl", "get *", zptest::FakeTools::Response{nested(60000)});
  fx.On("helm", "get values *", zptest::FakeTools::Response{nested(60000)});
  EXPECT_EXIT(GetValues(operatorAnswers, false), ::testing::ExitedWithCode(1), "exceeded max depth of 1000");
  EXPECT_EXIT(GetValues(helmAnswers, false), ::testing::ExitedWithCode(1), "exceeded max depth of 1000");
}

TEST_F(ValuesTest, ClusterOutputAtTheNestingBoundIsWrittenAsYaml) {
  // The outer object plus kMaxDepth - 1 lists reaches exactly kMaxDepth levels, so success here
  // shows that the bound itself is accepted.
  const int lists = jsonread::kMaxDepth - 1;  // inside the outermost object
  fx.On("kubectl", "get *", zptest::FakeTools::Response{R"({"spec":)" + std::string(lists, '[') + std::string(lists, ']') + "}"});
  auto text = GetValuesForOperator(operatorAnswers, false);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // rfind from position 0 tests for a prefix: nested sequences are written as repeated "- " on one
  // line under spec.
  EXPECT_EQ(text->rfind("spec:\n- - - ", 0), 0u) << text->substr(0, 100);
}

// Keys are sorted at every depth. The string "10" keeps its quotes so it is not read back as a
// number, and 12345678901234567890, above the signed 64-bit range, is written digit for digit.
// Invalid JSON returns an error instead of ending the run.
TEST(JsonToYaml, SortsKeysAndKeepsNumberKinds) {
  auto y = jsonToYaml(R"({"b": {"z": 1, "a": [true, null, 1.5, "x"]}, "a": "10", "c": 12345678901234567890})");
  ASSERT_TRUE(y.ok());
  EXPECT_EQ(*y, "a: \"10\"\nb:\n  a:\n  - true\n  - null\n  - 1.5\n  - x\n  z: 1\nc: 12345678901234567890\n");
  EXPECT_FALSE(jsonToYaml("{").ok());
}

// The version is what follows the server type's chart prefix in the chart name, and the release is
// found with helm list filtered by its name. The release server's chart prefix is checked through
// chartVersion directly.
TEST_F(ValuesTest, VersionFromTheHelmChart) {
  fx.AddHelmRelease({{"name", "old"}, {"namespace", "ns"}, {"chart", "cendrix-deploy-24.1.3"}});
  EXPECT_EQ(getCurrentOperatorVersion(helmAnswers).String(), "24.1.3");
  EXPECT_EQ(fx.CallLines("helm").back(), "list -n ns -o yaml -f old");

  auto v = chartVersion("cnx-release", "cendrix-release-24.2.1");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->String(), "24.2.1");
}

// The filter old also matches the release named older, and two matching entries end the run
// instead of picking one.
TEST_F(ValuesTest, HelmFilterMatchingTwoReleasesEndsTheRun) {
  fx.AddHelmRelease({{"name", "old"}, {"namespace", "ns"}, {"chart", "cendrix-deploy-24.1.3"}});
  fx.AddHelmRelease({{"name", "older"}, {"namespace", "ns"}, {"chart", "cendrix-deploy-23.3.0"}});
  EXPECT_EXIT(getCurrentOperatorVersion(helmAnswers), ::testing::ExitedWithCode(1),
              "Failed to get chart version from the helm release yaml old in the namespace ns: ");
}

// A chart suffix that is not a semantic version, such as latest, ends the run with the parse
// message.
TEST_F(ValuesTest, HelmVersionFailures) {
  fx.On("helm", "list *", zptest::FakeTools::Response{"- chart: cendrix-deploy-latest\n"});
  EXPECT_EXIT(getCurrentOperatorVersion(helmAnswers), ::testing::ExitedWithCode(1),
              "Failed to parse current version from the helm release old with chart latest in the namespace ns: ");
}

// helm output that is a mapping rather than a list ends the run.
TEST_F(ValuesTest, HelmListNotAListEndsTheRun) {
  fx.On("helm", "list *", zptest::FakeTools::Response{"name: old\n"});
  EXPECT_EXIT(getCurrentOperatorVersion(helmAnswers), ::testing::ExitedWithCode(1),
              "Failed to parse chart version from the helm release old in the namespace ns: ");
}

// The deployment name depends on the server type and setup, and the certified setup's name lacks
// -operator. The jsonpath takes only the container named manager, so the proxy image's 1.0.0 is
// ignored, and the tag 24.2.0-121.15 yields 24.2.0. The jsonpath argument carries literal double
// quotes.
TEST_F(ValuesTest, VersionFromTheOperatorImage) {
  struct Case {
    const char* server;
    const char* setup;
    const char* deployment;
  };
  const Case cases[] = {
      {"cnx-deploy", "PlainK8s", "zpd-operator-controller-manager"},
      {"cnx-release", "OpenshiftCertified", "zpr-controller-manager"},
      {"cnx-release", "Openshift", "zpr-operator-controller-manager"},
  };
  for (const auto& c : cases) {
    fx.AddObject({{"apiVersion", "apps/v1"},
                  {"kind", "Deployment"},
                  {"metadata", {{"name", c.deployment}, {"namespace", "ns"}}},
                  {"spec",
                   {{"template",
                     {{"spec",
                       {{"containers",
                         Json::array({{{"name", "proxy"}, {"image", "reg:8443/proxy:1.0.0"}},
                                      {{"name", "manager"}, {"image", "reg:8443/op:24.2.0-121.15"}}})}}}}}}}});
    Answers answers{{"Namespace", "ns"}, {"ServerType", c.server}, {"K8sSetup", c.setup}};
    EXPECT_EQ(getCurrentOperatorVersion(answers).String(), "24.2.0") << c.deployment;
    EXPECT_EQ(fx.Calls("kubectl").back().argv,
              (std::vector<std::string>{"get", "deployments", c.deployment, "-n", "ns",
                                        "-o=jsonpath=\"{.spec.template.spec.containers[?(@.name=='manager')].image}\""}));
  }
}

// With no K8sSetup answer, the name is the same as for PlainK8s; the absent deployment ends the
// run.
TEST_F(ValuesTest, MissingOperatorDeploymentEndsTheRun) {
  Answers answers{{"Namespace", "ns"}, {"ServerType", "cnx-deploy"}};
  EXPECT_EXIT(getCurrentOperatorVersion(answers), ::testing::ExitedWithCode(1),
              "Failed to get current version from the deployment resource zpd-operator-controller-manager in the "
              "namespace ns: ");
}

// The release name is read from metadata.name of the saved original CR file under the run's
// directory, here old, which gives the secret old-postgresql. The secret data is base64, as
// Kubernetes stores it, and the decoded password must appear on neither stdout nor stderr.
TEST_F(ValuesTest, ExistingPostgresPassword) {
  tmp.Write("cendrix/cnx-deploy/ns/20240101-000000/kubernetes/cnx-deploy_cr_original.yaml",
            "metadata:\n  name: old\n");
  fx.AddObject({{"apiVersion", "v1"},
                {"kind", "Secret"},
                {"metadata", {{"name", "old-postgresql"}, {"namespace", "ns"}}},
                {"data", {{"postgresql-password", "czNjcjN0"}}}});
  Answers answers{{"Namespace", "ns"}, {"ServerType", "cnx-deploy"}, {"GenerationDateTime", "20240101-000000"}};
  console::ScopedCapture capture;
  EXPECT_EQ(getExistingPostgresPassword(answers), "s3cr3t");
  EXPECT_EQ(fx.CallLines("kubectl").back(),
            "get secret -n ns old-postgresql -o jsonpath=\"{.data.postgresql-password}\"");
  EXPECT_EQ(capture.out().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(capture.err().find("s3cr3t"), std::string::npos);
}

// The fixture writes the saved CR file, so each failure test gets as far as reading the secret.
class PostgresPasswordTest : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    tmp.Write("cendrix/cnx-deploy/ns/20240101-000000/kubernetes/cnx-deploy_cr_original.yaml",
              "metadata:\n  name: old\n");
  }
  Answers answers{{"Namespace", "ns"}, {"ServerType", "cnx-deploy"}, {"GenerationDateTime", "20240101-000000"}};
};

// No secret object exists, so the kubectl read itself fails.
TEST_F(PostgresPasswordTest, MissingSecret) {
  EXPECT_EXIT(getExistingPostgresPassword(answers), ::testing::ExitedWithCode(1),
              "Error while getting Existing Postgres password");
}

// The reply is quoted, so unquoting succeeds and the failure comes at base64 decoding.
TEST_F(PostgresPasswordTest, NotBase64) {
  fx.On("kubectl", "get secret *", zptest::FakeTools::Response{"\"not base64!\""});
  EXPECT_EXIT(getExistingPostgresPassword(answers), ::testing::ExitedWithCode(1),
              "Error while decoding Existing Postgres password");
}

// A reply without quotes fails at unquoting, before any decoding is tried.
TEST_F(PostgresPasswordTest, NotQuoted) {
  fx.On("kubectl", "get secret *", zptest::FakeTools::Response{"unquoted"});
  EXPECT_EXIT(getExistingPostgresPassword(answers), ::testing::ExitedWithCode(1),
              "Error while unquoting base64 postgres password invalid syntax");
}

}  // namespace
}  // namespace op
