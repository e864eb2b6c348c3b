/*
 * Tests install steps that call kubectl and keytool and rewrite the custom resource file:
 * namespace creation after a lookup, its failure exits, the keystore placed into the CR file, and
 * the naming of the CR and its ingress classes. The first group scripts kubectl responses per
 * command pattern and checks the exact call lines. The second writes a CR file into a temp run
 * directory, runs the step, and reads the YAML back with at.
 */
#include "pkg/op/op_install.h"

#include "yaml/resolve.h"
#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using Response = zptest::FakeKubectl::Response;

// The exact lookup createNamespace runs; empty output means the namespace is missing.
constexpr const char* kNsList =
    "get namespace team-a -n team-a -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";

// The first lookup answers empty, so create runs. The second answers the name, so only the lookup
// runs and a skip line is printed.
TEST(InstallTest, ANamespaceIsCreatedOnlyWhenMissing) {
  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl(tmp.path());
  kubectl.On("get namespace *", std::vector<Response>{Response{""}, Response{"team-a\n"}});
  kubectl.On("create namespace team-a", Response{"namespace/team-a created\n"});
  console::ScopedCapture capture;
  op::createNamespace("team-a");
  op::createNamespace("team-a");
  EXPECT_EQ(kubectl.CallLines(), (Lines{kNsList, "create namespace team-a", kNsList}));
  EXPECT_EQ(capture.out(),
            "Created namespace \x1b[1;36mteam-a\x1b[0m\n"
            "Skip creating namespace \x1b[1;36mteam-a\x1b[0m, already exists\n");
}

// The create failure exits with 1, and its message carries the command and kubectl's stderr.
TEST(InstallDeathTest, AFailedCreateEndsTheRun) {
  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl(tmp.path());
  kubectl.On("get namespace *", Response{""});
  kubectl.On("create namespace *", Response{"", "forbidden\n", 1});
  EXPECT_EXIT(op::createNamespace("team-a"), ::testing::ExitedWithCode(1),
              "Cannot create namespace team-a: error while executing: command: .*kubectl create namespace team-a\n"
              "forbidden");
  // A name that kubectl would read as an option never reaches it.
  EXPECT_EXIT(op::createNamespace("--all"), ::testing::ExitedWithCode(1), "Cannot create namespace --all: refusing");
}

}  // namespace

namespace {

// Run directory that answers() leads to: server type cnx-deploy, namespace ns1 and the fixed
// generation time.
constexpr const char* kRun = "cendrix/cnx-deploy/ns1/20240102-030405/kubernetes/";

// A parse failure is reported but does not stop the test; the empty value then makes every at
// lookup give "".
yaml::Value readYaml(const std::filesystem::path& p) {
  yaml::Value v;
  EXPECT_TRUE(yaml::Unmarshal(zptest::ReadFile(p), &v).ok()) << p;
  return v;
}

// The text at a dotted path of plain keys; "" when absent.
std::string at(const yaml::Value& doc, const std::vector<std::string>& path) {
  const yaml::Value* v = &doc;
  for (const auto& k : path) {
    if (!v->IsMap()) return "";
    v = v->AsMap().Get(k);
    if (!v) return "";
  }
  // A leaf that is not a string reads as "", the same as a missing one.
  return v->IsString() ? v->AsString() : "";
}

class InstallToolsTest : public ::testing::Test {
 protected:
  void TearDown() override { util::IsVerbose = false; }
  // Defaults for every case; each extra pair replaces or adds one key.
  op::Answers answers(std::initializer_list<std::pair<const std::string, std::string>> extra = {}) {
    op::Answers a = {{"ServerType", "cnx-deploy"}, {"Namespace", "ns1"}, {"GenerationDateTime", "20240102-030405"},
                     {"ShortServerName", "zpd"}, {"K8sSetup", "PlainK8s"}};
    for (const auto& [k, v] : extra) a[k] = v;
    return a;
  }
  std::filesystem::path crFile() const { return tmp.path() / kRun / "cnx-deploy_cr.yaml"; }

  zptest::TempDir tmp;
  zptest::FakeTools tools{tmp.path()};
};

// Skipped without keytool. The keystore must end up base64-encoded in the CR file, with no
// keystore file left in the run directory.
TEST_F(InstallToolsTest, TheKeystoreGoesIntoTheCrFileAndItsPasswordsNowhereElse) {
  if (!proc::LookPath("keytool").ok()) GTEST_SKIP() << "no keytool on this machine";
  const std::string pass = "store-Pa55-word";
  tmp.Write(std::string(kRun) + "cnx-deploy_cr.yaml", "metadata:\n  name: x\nspec:\n  keystore:\n    keystore: old\n");
  util::IsVerbose = true;
  console::ScopedCapture capture;
  op::createKeystore(answers({{"KeystorePassphrase", pass}}));

  EXPECT_FALSE(std::filesystem::exists(tmp.path() / kRun / op::kKeystoreFileName));
  EXPECT_NE(capture.out().find("Created keystore \x1b[1;36m" + std::string(kRun) + "repository-keystore.jceks\x1b[0m\n"),
            std::string::npos);
  auto bytes = yaml::DecodeBase64(at(readYaml(crFile()), {"spec", "keystore", "keystore"}));
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GE(bytes->size(), 4u);
  EXPECT_EQ(bytes->substr(0, 4), std::string("\xce\xce\xce\xce", 4));  // the JCEKS magic number

  // The store opens with the passphrase and holds the key under its alias.
  auto copy = tmp.Write("copy.jceks", *bytes);
  proc::Command list;
  list.Name = "keytool";
  // The test's own listing passes the passphrase through the environment, so it never appears in
  // keytool's argv.
  list.Args = {"-list", "-storetype", "jceks", "-keystore", copy.string(), "-storepass:env", "ZP_TEST_PASS"};
  list.Env = std::vector<std::string>{"ZP_TEST_PASS=" + pass, "PATH=" + std::string(getenv("PATH"))};
  list.Stdout = proc::StreamSpec::Capture();
  list.Stderr = proc::StreamSpec::Capture();
  auto listed = proc::DefaultRunner().Run(list);
  EXPECT_TRUE(listed.ok()) << listed.output;
  EXPECT_NE(listed.output.find(op::kKeystoreAlias), std::string::npos) << listed.output;

  // Neither secret may appear in captured stdout, stderr, or any recorded tool call.
  for (const std::string& secret : {pass, std::string("mubrazek")}) {
    EXPECT_EQ(capture.out().find(secret), std::string::npos);
    EXPECT_EQ(capture.err().find(secret), std::string::npos);
    for (const auto& call : tools.Calls()) EXPECT_EQ(call.raw.dump().find(secret), std::string::npos) << call.Line();
  }
}

TEST_F(InstallToolsTest, NamesAndIngressClassesOfACustomNamespace) {
  const std::string both =
      "metadata:\n  name: default-name\nspec:\n  nginx-ingress-controller:\n    install: true\n"
      "  haproxy-ingress:\n    install: true\n";
  struct Case {
    std::string name;
    op::Answers answers;
    bool keep;
    std::string cr;
    std::string wantName, wantAnnotation, wantHaproxy, wantNginx;
  };
  // Short name zpd and namespace ns1 give "cnx-zpd-ns1" as the name and "nginx-cnx-zpd-ns1" and
  // "haproxy-cnx-zpd-ns1" as classes. OpenshiftCertified prefixes the name with "cnx-ocp-", CrName
  // is kept as given, and keep leaves metadata.name alone. An ingress set to install: false gets
  // no class at all.
  std::vector<Case> cases = {
      {"openshift, new name", answers({{"K8sSetup", "OpenshiftCertified"}}), false, both, "cnx-ocp-zpd-ns1",
       "nginx-cnx-zpd-ns1", "haproxy-cnx-zpd-ns1", "nginx-cnx-zpd-ns1"},
      {"kept name", answers({{"CrName", "my-cr"}, {"K8sSetup", "Openshift"}}), false,
       "metadata:\n  name: d\nspec:\n  haproxy-ingress:\n    install: true\n", "my-cr", "haproxy-cnx-zpd-ns1",
       "haproxy-cnx-zpd-ns1", ""},
      {"upgrade keeps the name", answers(), true, both, "default-name", "nginx-cnx-zpd-ns1", "haproxy-cnx-zpd-ns1",
       "nginx-cnx-zpd-ns1"},
      {"no ingress", answers(), false, "metadata:\n  name: d\nspec:\n  haproxy-ingress:\n    install: false\n",
       "cnx-zpd-ns1", "", "", ""},
  };
  for (const auto& c : cases) {
    auto file = tmp.Write(std::string(kRun) + "cnx-deploy_cr.yaml", c.cr);
    console::ScopedCapture capture;
    op::UpdateCrNames(c.answers, file.string(), c.keep);
    yaml::Value doc = readYaml(file);
    EXPECT_EQ(at(doc, {"metadata", "name"}), c.wantName) << c.name;
    EXPECT_EQ(at(doc, {"spec", "ingress", "annotations", "kubernetes.io/ingress.class"}), c.wantAnnotation) << c.name;
    EXPECT_EQ(at(doc, {"spec", "haproxy-ingress", "controller", "ingressClass"}), c.wantHaproxy) << c.name;
    EXPECT_EQ(at(doc, {"spec", "nginx-ingress-controller", "extraArgs", "ingress-class"}), c.wantNginx) << c.name;
    EXPECT_EQ(at(doc, {"spec", "nginx-ingress-controller", "ingressClassResource", "name"}), c.wantNginx) << c.name;
    EXPECT_EQ(at(doc, {"spec", "nginx-ingress-controller", "ingressClassResource", "controllerClass"}),
              c.wantNginx.empty() ? "" : "k8s.io/ingress-nginx-cnx-zpd-ns1")
        << c.name;
    // The printed line tells which naming rule applied. A kept name on upgrade prints nothing
    // about the name.
    const std::string out = capture.out();
    if (c.keep) {
      EXPECT_EQ(out.find("custom resource name"), std::string::npos) << c.name;
    } else if (c.answers.count("CrName")) {
      EXPECT_EQ(out, "Using same custom resource name \x1b[1;36mmy-cr\x1b[0m\n") << c.name;
    } else {
      EXPECT_EQ(out, "Using custom resource name \x1b[1;36m" + c.wantName + "\x1b[0m\n") << c.name;
    }
  }
}

// The options set keytool up without the real tool, so keystore creation fails and the exit
// message names the keystore path.
TEST(InstallToolsDeathTest, KeytoolFailureEndsTheRunWithoutTheCommandLine) {
  zptest::TempDir tmp;
  zptest::FakeTools::Options o;
  o.isolatePath = true;
  o.realKeytool = false;
  zptest::FakeTools tools(tmp.path(), o);
  op::Answers a = {{"ServerType", "cnx-deploy"}, {"Namespace", "ns1"}, {"GenerationDateTime", "20240102-030405"},
                   {"KeystorePassphrase", "pw-in-argv?"}};
  util::IsVerbose = true;
  EXPECT_EXIT(op::createKeystore(a), ::testing::ExitedWithCode(1),
              "Cannot create keystore .*repository-keystore.jceks: ");
  util::IsVerbose = false;
}

}  // namespace
