/*
 * Covers the kubeconfig helpers end to end: where the file is looked for, how a context with its
 * cluster and user is chosen, how fields are answered by flattened names, the "config" function
 * module, and the error texts for missing or broken files. Each test runs against a fresh
 * temporary folder that serves as the home, so configs are written under home/.kube/config. The
 * fixture also removes KUBECONFIG, which leaves the home path as the only source unless a test
 * sets the variable itself.
 */
#include "blueprintlib/pkg/cloud/k8s/k8s_helper.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using Texts = std::vector<std::string>;

// "c2VydmVyLWNh" is "server-ca"; the client data is split over lines as some tools write it.
constexpr const char* kConfig = R"(apiVersion: v1
kind: Config
preferences: {}
current-context: Dev
clusters:
- name: dev-cluster
  cluster:
    server: https://dev.example:6443
    certificate-authority-data: |
      c2VydmVy
      LWNh
- name: aws
  cluster:
    server: https://eks.example
    insecure-skip-tls-verify: true
- name: Shouty
  cluster:
    server: https://shouty.example
contexts:
- name: dev
  context: {cluster: dev-cluster, namespace: first, user: dev-user}
- name: Dev
  context: {cluster: dev-cluster, namespace: apps, user: dev-user}
- name: eks
  context: {cluster: aws, user: nobody, namespace: arn:aws:eks:eu-west-1:123:cluster/prod}
- name: shouty
  context: {cluster: shouty, user: dev-user}
- name: empty
  context: {}
users:
- name: dev-user
  user:
    client-certificate-data: "Y2xp\nZW50LWNlcnQ="
    client-key: KEYPATH
    token: t0k3n
)";

// The ScopedEnv member removes KUBECONFIG for each test's run. TearDown turns verbose output off
// again because one test switches it on.
class KubeconfigTest : public ::testing::Test {
 protected:
  void TearDown() override { util::IsVerbose = false; }
  // Writes a real key file and puts its path in place of the seven-letter KEYPATH marker. That
  // gives the user a client-key file whose content the fallback lookup can read.
  void WriteConfig() {
    auto key = tmp.Write("client.key", "key-from-file");
    std::string text = kConfig;
    text.replace(text.find("KEYPATH"), 7, key.string());
    tmp.Write("home/.kube/config", text);
  }
  zptest::TempDir tmp;
  zptest::ScopedEnv noKubeconfig{"KUBECONFIG", std::nullopt};
};

// An unset KUBECONFIG and an empty one both fall back to the home path. A list with a colon is
// returned whole, not split into paths.
TEST_F(KubeconfigTest, PathFollowsKubeconfigVariableOrHome) {
  EXPECT_EQ(k8s::GetKubeConfigFilePath(), (tmp.home() / ".kube/config").string());
  setenv("KUBECONFIG", "", 1);
  EXPECT_EQ(k8s::GetKubeConfigFilePath(), (tmp.home() / ".kube/config").string());
  setenv("KUBECONFIG", "/a/one:/a/two", 1);
  EXPECT_EQ(k8s::GetKubeConfigFilePath(), "/a/one:/a/two");
}

TEST_F(KubeconfigTest, SelectsContextsCaseBlindAndClustersExactly) {
  WriteConfig();
  // The current context "Dev" matches both "dev" and "Dev"; the later one wins.
  auto cur = k8s::GetK8SConfigFromSystem("");
  ASSERT_TRUE(cur.ok()) << cur.error().message();
  EXPECT_EQ(cur->Context.Namespace, "apps");
  EXPECT_EQ(cur->Cluster.Server, "https://dev.example:6443");
  EXPECT_EQ(cur->User.Token, "t0k3n");

  // "EKS" finds context "eks" because context names match without regard to case. Its user
  // "nobody" is absent, which leaves User empty and is not an error.
  auto upper = k8s::GetK8SConfigFromSystem("EKS");
  ASSERT_TRUE(upper.ok());
  EXPECT_TRUE(upper->Cluster.InsecureSkipTLSVerify);
  EXPECT_EQ(upper->User.Token, "");  // no such user: empty, no error

  // Context "shouty" names cluster "shouty" while only "Shouty" exists, so cluster names must
  // match exactly. A context with no fields reads as one that was never found.
  struct Case {
    const char* context;
    const char* error;
  } cases[] = {
      {"shouty", "No cluster found for specified context in the Kubernetes config file"},
      {"missing", "Specified context was not found in the Kubernetes config file"},
      {"empty", "Specified context was not found in the Kubernetes config file"},
  };
  for (const auto& c : cases) {
    auto r = k8s::GetK8SConfigFromSystem(c.context);
    ASSERT_FALSE(r.ok()) << c.context;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// A file with neither contexts nor clusters gives its own message, distinct from a context that is
// not found.
TEST_F(KubeconfigTest, NoContextsOrClusters) {
  tmp.Write("home/.kube/config", "apiVersion: v1\nclusters: []\n");
  auto r = k8s::GetK8SConfigFromSystem("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Kubernetes configuration file does not have any context/cluster defined");
}

// The same field answers to CamelCase, snake_case and upper-case names. The fallback fills the
// client key from its file and the certificate from its data.
TEST_F(KubeconfigTest, ConfigFieldsByFlattenedName) {
  WriteConfig();
  auto cur = k8s::GetK8SConfigFromSystem("");
  ASSERT_TRUE(cur.ok());
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"ClusterServer", "https://dev.example:6443"},
      {"cluster_server", "https://dev.example:6443"},
      {"CLUSTERSERVER", "https://dev.example:6443"},
      {"ClusterCertificateAuthorityData", "server-ca"},  // Base64 with a line end inside
      {"UserClientCertificateData", "client-cert"},
      {"UserClientKeyData", "key-from-file"},            // only a file: its content
      {"UserClientCertificate", "client-cert"},          // only data: decoded
      {"ClusterInsecureSkipTLSVerify", "false"},
      {"ContextCluster", "dev-cluster"},
      {"UserToken", "t0k3n"},
      {"NoSuchField", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cur->GetConfigField(c.name, true), c.want) << c.name;

  auto eks = k8s::GetK8SConfigFromSystem("eks");
  ASSERT_TRUE(eks.ok());
  // This edits a copy. A context cluster that is an ARN answers with the name after its slash,
  // while an ARN without one is kept whole. CA data that cannot be decoded is answered unchanged.
  k8s::K8SFnResult arn = *eks;
  arn.Context.Cluster = "arn:aws:eks:eu-west-1:123:cluster/prod";
  EXPECT_EQ(arn.GetConfigField("ContextCluster", true), "prod");
  arn.Context.Cluster = "arn:aws:plain";
  EXPECT_EQ(arn.GetConfigField("ContextCluster", true), "arn:aws:plain");
  arn.Cluster.CertificateAuthorityData = "not base64!";
  EXPECT_EQ(arn.GetConfigField("ClusterCertificateAuthorityData", true), "not base64!");
}

// The names keep the order in which the record's fields are declared, each joined to its parent
// field by an underscore.
TEST_F(KubeconfigTest, FlattenedNames) {
  auto flat = k8s::FlattenFields(k8s::K8SFnResult{});
  std::vector<std::string> names;
  for (const auto& [k, v] : flat) names.push_back(k.AsString());
  EXPECT_EQ(names, (Texts{"Cluster_Server", "Cluster_CertificateAuthorityData", "Cluster_InsecureSkipTLSVerify",
                          "Context_Cluster", "Context_Namespace", "Context_User", "User_ClientCertificateData",
                          "User_ClientKeyData", "User_ClientCertificate", "User_ClientKey", "User_Token"}));
}

// Module names match in any case ("Config", "CONFIG"), but the attribute "IsAvailable" does not:
// "isavailable" is treated as an unknown field and answers [""]. A module other than config is
// refused both when called and when asked, and an empty attribute is an error.
TEST_F(KubeconfigTest, FunctionModuleAndResults) {
  WriteConfig();
  auto fn = k8s::CallK8SFuncByName("Config", {"eks"});
  ASSERT_TRUE(fn.ok());
  EXPECT_EQ(*(*fn)->GetResult("config", "IsAvailable", -1), Texts{"true"});
  EXPECT_EQ(*(*fn)->GetResult("CONFIG", "ClusterServer", -1), Texts{"https://eks.example"});
  EXPECT_EQ(*(*fn)->GetResult("config", "isavailable", -1), Texts{""});
  EXPECT_EQ((*fn)->GetResult("cluster", "ClusterServer", -1).error().message(), "cluster is not a valid Kubernetes module");
  EXPECT_EQ((*fn)->GetResult("config", "", -1).error().message(), "required attribute is not set");
  EXPECT_EQ(k8s::CallK8SFuncByName("cluster", {}).error().message(), "cluster is not a valid Kubernetes module");
}

// Without a kubeconfig the module still succeeds. It reports IsAvailable as false and empty
// fields, and in verbose mode it prints the read error to the captured console.
TEST_F(KubeconfigTest, WithoutKubeconfigTheModuleAnswersEmpty) {
  EXPECT_FALSE(k8s::IsKubeConfigFilePresent());
  console::ScopedCapture capture;
  util::IsVerbose = true;
  auto fn = k8s::CallK8SFuncByName("config", {});
  ASSERT_TRUE(fn.ok());
  EXPECT_EQ(*(*fn)->GetResult("config", "IsAvailable", -1), Texts{"false"});
  EXPECT_EQ(*(*fn)->GetResult("config", "ClusterServer", -1), Texts{""});
  EXPECT_NE(capture.out().find("[k8s] Error while processing function [config] is: "), std::string::npos);
}

// A present but unparsable file is reported as an error whose message starts with "yaml: ".
TEST_F(KubeconfigTest, InvalidYamlIsReported) {
  tmp.Write("home/.kube/config", "clusters: [unclosed\n");
  EXPECT_TRUE(k8s::IsKubeConfigFilePresent());
  auto r = k8s::GetK8SConfigFromSystem("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("yaml: ", 0), 0u);
}

}  // namespace
