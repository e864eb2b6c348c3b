// The check's collection, waits and zip bundle against the fake cluster.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_check_context.h"
#include "pkg/op/op_steps.h"
#include "platform/console/console.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/kube_objects.h"
#include "tests/support/temp_dir.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace op {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// GenerationDateTime of every run here; it names the run folder under the namespace, not the
// files' own stamps.
constexpr const char* kStamp = "20240101-000000";
// The definition the check finds among the fake objects; cr stores it as CrdName.
constexpr const char* kCrd = "cendrixdeploys.zpd.cendrix.com";

// A clock that moves only when a wait sleeps; `tryTakes` stands for the time each kubectl try
// took before that.
class FakeClock : public k8s::Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now; }
  // Each sleep of d moves time by tryTakes + d, so with tryTakes = 2 minutes a deadline taken from
  // Now runs out after a few tries without real time passing.
  void Sleep(std::chrono::steady_clock::duration d) override { now += tryTakes + d; }
  std::chrono::steady_clock::time_point now{};
  std::chrono::seconds tryTakes{0};
};

// Every object lands in namespace "ns", the one the fixture's answers name.
Json Object(const std::string& apiVersion, const std::string& kind, const std::string& name, Json extra = {}) {
  return zptest::KubeObject(apiVersion, kind, name, "ns", extra);
}

// Every file's name in the folder, with time stamps written as "<t>", sorted.
Lines FilesIn(const fs::path& dir) {
  Lines out;
  if (!fs::exists(dir)) return out;
  // Static, so the pattern is compiled once; any 8-digit, dash, 6-digit stamp in a name becomes
  // "<t>".
  static const std::regex stamp("[0-9]{8}-[0-9]{6}");
  // Names are relative to dir, so subfolders show as "template/b.yaml".
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(std::regex_replace(fs::relative(e.path(), dir).string(), stamp, "<t>"));
  }
  // Sorted, since directory order is not fixed.
  std::sort(out.begin(), out.end());
  return out;
}

// What a zip reader makes of an entry written without a time: the first day of the format.
time_t DosEpoch() {
  struct tm t {};
  // tm_year counts from 1900 and tm_mon stays 0, giving the first day of the zip format's date
  // range in local time.
  t.tm_year = 80;
  t.tm_mday = 1;
  // -1 lets mktime work out daylight saving itself.
  t.tm_isdst = -1;
  return mktime(&t);
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  // A failed stat fails the test but still returns 0 from the zeroed struct.
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type and special bits, so 0600u compares only the permission bits.
  return st.st_mode & 0777;
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.AddNamespace("ns");
    // The definition the check is meant to find.
    fx.AddObject(zptest::DeployCrd());
    // A definition of another product, which the check leaves alone.
    fx.AddObject({{"apiVersion", "apiextensions.k8s.io/v1"},
                  {"kind", "CustomResourceDefinition"},
                  {"metadata", {{"name", "widgets.example.com"}}},
                  {"spec",
                   {{"group", "example.com"},
                    {"names", {{"kind", "Widget"}, {"plural", "widgets"}, {"singular", "widget"}}},
                    {"scope", "Namespaced"},
                    {"versions", Json::array({{{"name", "v1"}}})}}}});
  }

  void AddCustomResource() {
    // The spec carries a password, so the rebuilt CR file shows what the cluster holds.
    fx.AddObject(Object("zpd.cendrix.com/v1alpha1", "CendrixDeploy", "dai",
                        {{"spec", {{"postgresql", {{"postgresqlPassword", "pg-secret"}}}}}}));
  }

  // The resources of a running deployment server whose CR is "dai".
  void AddInstallation(const std::string& operatorName = "zpd-operator-controller-manager") {
    AddCustomResource();
    // operatorName lets the certified-setup test name the deployment and pod without "-operator".
    fx.AddObject(Object("apps/v1", "Deployment", operatorName, zptest::ReadyStatus("Available")));
    fx.AddObject(Object("v1", "Pod", operatorName + "-5d8f", zptest::ReadyStatus("Ready")));
    fx.AddObject(Object("v1", "Service", "zpd-operator-controller-manager-metrics-service"));
    fx.AddObject(Object("v1", "ConfigMap", "zpd-configuration-management-script"));
    // Matches no filter, so it must never show up among the saved files.
    fx.AddObject(Object("v1", "ConfigMap", "unrelated"));
    // Named after the CR, so it is saved only with IncludeSecrets.
    fx.AddObject(Object("v1", "Secret", "dai-passwords", {{"data", {{"password", "c2VjcmV0"}}}}));
    fx.AddObject(Object("apps/v1", "StatefulSet", "dai-cendrix-deploy-master", zptest::ReadyStatus("Ready")));
    // Its name contains "dai" only in the middle, yet the pvc filter "dai" finds it.
    fx.AddObject(Object("v1", "PersistentVolumeClaim", "data-dir-dai-cendrix-deploy-master-0",
                        {{"status", {{"phase", "Bound"}}}}));
    fx.AddObject(Object("rbac.authorization.k8s.io/v1", "Role", "zpd-operator-leader-election-role"));
    // Only one of the three cluster role names exists and there are no bindings, so only this
    // role's files appear.
    fx.AddObject({{"apiVersion", "rbac.authorization.k8s.io/v1"},
                  {"kind", "ClusterRole"},
                  {"metadata", {{"name", "zpd-operator-manager-role"}}}});
  }

  void WriteCrFile(const std::string& spec) {
    // A CR file already in place keeps cr from rebuilding it, and waitAll reads its spec.
    tmp.Write(std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/cnx-deploy_cr.yaml",
              "apiVersion: zpd.cendrix.com/v1alpha1\nkind: CendrixDeploy\nmetadata:\n  name: dai\nspec:\n" + spec);
  }

  CheckContext Context(bool skip = false) {
    CheckContext ctx;
    // Setup keeps a pointer to the fixture's answers, so the context sees changes to that map made
    // before or after this call.
    ctx.Setup(skip, answers, params);
    return ctx;
  }

  // Mirrors KubernetesPath as Setup builds it from the fixture's answers.
  fs::path KubernetesDir() const { return tmp.path() / "cendrix/cnx-deploy/ns" / kStamp / "kubernetes"; }

  // The names of the kubectl waits, in order.
  Lines Waits() const {
    Lines out;
    for (const auto& c : fx.Calls("kubectl")) {
      // argv[3] is the resource, as in {"wait", "--for", "condition=Available", "deployment/...",
      // ...}.
      if (!c.argv.empty() && c.argv[0] == "wait") out.push_back(c.argv[3]);
    }
    return out;
  }

  // The verbose flag is global, so it is reset and cannot leak into the next test.
  void TearDown() override { util::IsVerbose = false; }

  // Declared before fx, which is built from its path; members are constructed in declaration
  // order.
  zptest::TempDir tmp;
  zptest::FakeTools fx{tmp.path()};
  std::unique_ptr<console::ScopedCapture> capture = std::make_unique<console::ScopedCapture>();
  FakeClock clock;
  // Takes clock's address, so clock has to be declared above it.
  k8s::ScopedClock scopedClock{&clock};
  Answers answers{{"Namespace", "ns"},
                  {"ServerType", "cnx-deploy"},
                  {"ShortServerName", "zpd"},
                  {"GenerationDateTime", kStamp},
                  {"K8sSetup", "PlainK8s"}};
  // Waits are off unless a test turns them on.
  OpParams params = [] {
    OpParams p;
    p.WaitForReady = 0;
    p.WaitForOperator = 0;
    return p;
  }();
};

TEST(CheckNames, ComponentAndStatefulSetNamesFollowTheSetup) {
  // Only OpenshiftCertified drops "-operator"; plain "Openshift" keeps it.
  EXPECT_EQ(buildComponentName("zpd", "OpenshiftCertified", "-operator-controller-manager"), "zpd-controller-manager");
  EXPECT_EQ(buildComponentName("zpd", "OpenshiftCertified", "-operator-controller-manager-metrics-service"),
            "zpd-controller-manager-metrics-service");
  EXPECT_EQ(buildComponentName("zpd", "Openshift", "-operator-controller-manager"),
            "zpd-operator-controller-manager");
  // Stateful set names take "-ocp" on any setup starting with "Openshift", "Openshift4" included.
  EXPECT_EQ(stsReleaseServerName("OpenshiftCertified", "r"), "r-cendrix-release-ocp");
  EXPECT_EQ(stsReleaseServerName("Openshift4", "r"), "r-cendrix-release-ocp");
  EXPECT_EQ(stsReleaseServerName("PlainK8s", "r"), "r-cendrix-release");
  EXPECT_EQ(stsDeployCcName("Openshift", "d"), "d-cendrix-deploy-ocp-cc-server");
  EXPECT_EQ(stsDeployMasterName("GKE", "d"), "d-cendrix-deploy-master");
  EXPECT_EQ(stsDeployWorkerName("OpenshiftCertified", "d"), "d-cendrix-deploy-ocp-worker");
}

TEST_F(CheckTest, SetupReadsTheAnswers) {
  // Without these answers, Setup falls back to a default namespace and an empty short name.
  answers.erase("Namespace");
  answers.erase("ShortServerName");
  CheckContext ctx = Context(true);
  EXPECT_TRUE(ctx.SkipCollecting);
  EXPECT_EQ(ctx.Namespace, "cendrix");
  EXPECT_EQ(ctx.ShortServerName, "");
  EXPECT_EQ(ctx.KubernetesPath, (tmp.path() / "cendrix/cnx-deploy/cendrix" / kStamp / "kubernetes").string());
  // The context points to the fixture's map, not a copy.
  EXPECT_EQ(ctx.Answers, &answers);

  // An answer that is present but empty stays empty instead of taking the default.
  answers["Namespace"] = "";
  EXPECT_EQ(Context().Namespace, "");
}

TEST_F(CheckTest, CollectsTheInstallationWithoutSecrets) {
  AddInstallation();
  WriteCrFile("  x: 1\n");
  Context().CheckAll();
  // No secrets, no "unrelated" config map, no bindings, and a log only for the pod; the CR file is
  // the one the test wrote.
  EXPECT_EQ(FilesIn(KubernetesDir()),
            (Lines{"PlainK8sconfig_<t>.yaml",
                   "cendrixdeploys.zpd.cendrix.com_dai_<t>.desc.txt",
                   "cendrixdeploys.zpd.cendrix.com_dai_<t>.yaml",
                   "clusterrole_zpd-operator-manager-role_<t>.desc.txt",
                   "clusterrole_zpd-operator-manager-role_<t>.yaml",
                   "cnx-deploy_cr.yaml",
                   "configmap_zpd-configuration-management-script_<t>.desc.txt",
                   "configmap_zpd-configuration-management-script_<t>.yaml",
                   "crd_cendrixdeploys.zpd.cendrix.com_<t>.desc.txt",
                   "crd_cendrixdeploys.zpd.cendrix.com_<t>.yaml",
                   "deployment_zpd-operator-controller-manager_<t>.desc.txt",
                   "deployment_zpd-operator-controller-manager_<t>.yaml",
                   "kubeversion_<t>.yaml",
                   "pod_zpd-operator-controller-manager-5d8f_<t>.desc.txt",
                   "pod_zpd-operator-controller-manager-5d8f_<t>.log",
                   "pod_zpd-operator-controller-manager-5d8f_<t>.yaml",
                   "pvc_data-dir-dai-cendrix-deploy-master-0_<t>.desc.txt",
                   "pvc_data-dir-dai-cendrix-deploy-master-0_<t>.yaml",
                   "role_zpd-operator-leader-election-role_<t>.desc.txt",
                   "role_zpd-operator-leader-election-role_<t>.yaml",
                   "service_zpd-operator-controller-manager-metrics-service_<t>.desc.txt",
                   "service_zpd-operator-controller-manager-metrics-service_<t>.yaml",
                   "sts_dai-cendrix-deploy-master_<t>.desc.txt",
                   "sts_dai-cendrix-deploy-master_<t>.yaml"}));
  // Without IncludeSecrets, kubectl is never even asked about secrets.
  for (const auto& c : fx.Calls("kubectl")) EXPECT_EQ(c.Line().find("secret"), std::string::npos) << c.Line();
  // WaitForReady is 0, so nothing is waited for.
  EXPECT_TRUE(Waits().empty());

  // The version file holds the versions a current kubectl prints.
  for (const auto& e : fs::directory_iterator(KubernetesDir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("kubeversion_", 0) == 0) {
      // The fake kubectl's version output is saved as printed.
      EXPECT_EQ(zptest::ReadFile(e.path()), "Client Version: v1.32.0\nKustomize Version: v5.5.0\nServer Version: v1.31.2\n");
    }
    // The custom resource's files show its passwords, and the run's folder is kept from other
    // users: every saved file, logs and cluster files included, is the user's alone (the CR
    // file is the test's own).
    if (name != "cnx-deploy_cr.yaml") {
      EXPECT_EQ(ModeOf(e.path()), 0600u) << name;
    }
  }
  // Output starts in CheckAll's order: cluster config, server version, then the coloured CRD
  // heading.
  EXPECT_EQ(capture->out().rfind("Collecting the cluster config data\nCollecting the cluster server version data\n"
                                "\x1b[1;32mCollecting the CRD and CR data\n\x1b[0m",
                                0),
            0u)
      << capture->out();
  EXPECT_NE(capture->out().find("\x1b[1;32mCollecting the resource data\n\x1b[0m"), std::string::npos);
  EXPECT_NE(capture->out().find("Saved resource data for \x1b[1;36mpod/zpd-operator-controller-manager-5d8f\x1b[0m\n"),
            std::string::npos);
  // The CR file already exists, so it is not rebuilt.
  EXPECT_EQ(capture->out().find("Collecting the CR data"), std::string::npos);
  // Nothing went to standard error, so no step reported a failure.
  EXPECT_EQ(capture->err(), "");
}

TEST_F(CheckTest, SecretsNamedAfterTheCustomResourceWithIncludeSecrets) {
  AddInstallation();
  // Not named after the CR, so the secrets filter leaves it out even with IncludeSecrets.
  fx.AddObject(Object("v1", "Secret", "other-token"));
  WriteCrFile("  x: 1\n");
  params.IncludeSecrets = true;
  Context().CheckAll();
  Lines secrets;
  for (const auto& f : FilesIn(KubernetesDir())) {
    if (f.rfind("secret_", 0) == 0) secrets.push_back(f);
  }
  EXPECT_EQ(secrets, (Lines{"secret_dai-passwords_<t>.desc.txt", "secret_dai-passwords_<t>.yaml"}));
  for (const auto& e : fs::directory_iterator(KubernetesDir())) {
    if (e.path().filename().string().rfind("secret_dai-passwords_", 0) == 0 && e.path().extension() == ".yaml") {
      // Secret YAML is owner-only, like every saved file.
      EXPECT_EQ(ModeOf(e.path()), 0600u);
    }
  }
}

TEST_F(CheckTest, DefinitionWithoutCustomResourceGivesOnlyItsOwnFiles) {
  WriteCrFile("  x: 1\n");
  params.WaitForReady = 3;  // no custom resource: nothing to wait for
  Context().CheckAll();
  // Only the definition's own files: with no custom resource, cr's loop never runs.
  EXPECT_EQ(FilesIn(KubernetesDir()), (Lines{"PlainK8sconfig_<t>.yaml", "cnx-deploy_cr.yaml",
                                             "crd_cendrixdeploys.zpd.cendrix.com_<t>.desc.txt",
                                             "crd_cendrixdeploys.zpd.cendrix.com_<t>.yaml", "kubeversion_<t>.yaml"}));
  EXPECT_TRUE(Waits().empty());
}

TEST_F(CheckTest, SkipCollectingWritesOnlyTheClusterFiles) {
  AddInstallation();
  WriteCrFile("  x: 1\n");
  Context(true).CheckAll();
  // The cluster files plus the test's CR file, and nothing per resource.
  EXPECT_EQ(FilesIn(KubernetesDir()), (Lines{"PlainK8sconfig_<t>.yaml", "cnx-deploy_cr.yaml", "kubeversion_<t>.yaml"}));
  EXPECT_EQ(capture->out().find("Collecting the resource data"), std::string::npos);
}

TEST_F(CheckTest, MissingCustomResourceFileIsRebuiltFromTheCluster) {
  AddCustomResource();
  // No CR file is written first, and even with SkipCollecting the rebuild still runs.
  Context(true).CheckAll();
  const fs::path crFile = KubernetesDir() / "cnx-deploy_cr.yaml";
  // The rebuilt file holds the custom resource as the cluster has it, password included.
  EXPECT_EQ(zptest::ReadFile(crFile),
            "apiVersion: zpd.cendrix.com/v1alpha1\nkind: CendrixDeploy\nmetadata:\n  name: dai\nspec:\n  postgresql:\n"
            "    postgresqlPassword: pg-secret\n");
  // The rebuilt file is owner-only.
  EXPECT_EQ(ModeOf(crFile), 0600u);
  // The rebuild leaves these answers in the shared map.
  EXPECT_EQ(answers["CrdName"], kCrd);
  EXPECT_EQ(answers["CrName"], "dai");
  EXPECT_EQ(answers["UpgradeType"], "operatorToOperator");
  EXPECT_NE(capture->out().find("\x1b[1;32mCollecting the CR data\n\x1b[0m"), std::string::npos);
}

TEST_F(CheckTest, PodWhoseLogCannotBeFetched) {
  AddInstallation();
  WriteCrFile("  x: 1\n");
  // The log command fails with status 1 for this pod only.
  fx.On("kubectl", "logs pod/zpd-operator-controller-manager-5d8f *", zptest::FakeTools::Response{"", "gone\n", 1});
  Context().CheckAll();
  // The skipped message replaces the saved one.
  EXPECT_NE(capture->out().find("Skiped saving resource data for \x1b[1;36mpod/zpd-operator-controller-manager-5d8f"
                               "\x1b[0m\n"),
            std::string::npos);
  EXPECT_EQ(capture->out().find("Saved resource data for \x1b[1;36mpod/"), std::string::npos);
  Lines pods;
  for (const auto& f : FilesIn(KubernetesDir())) {
    if (f.rfind("pod_", 0) == 0) pods.push_back(f);
  }
  // All three pod files are still there.
  EXPECT_EQ(pods, (Lines{"pod_zpd-operator-controller-manager-5d8f_<t>.desc.txt",
                         "pod_zpd-operator-controller-manager-5d8f_<t>.log",
                         "pod_zpd-operator-controller-manager-5d8f_<t>.yaml"}));
}

TEST_F(CheckTest, TenNewestEventsInCreationOrder) {
  // Twelve events named ev-20 down to ev-09, created one second apart, so ev-20 is the oldest and
  // ev-09 the newest.
  for (int i = 0; i < 12; i++) {
    // Names run against the creation order, so a sort by name would pick others.
    fx.AddObject(Object("v1", "Event", format::Sprintf("ev-%02d", 20 - i),
                        {{"metadata",
                          {{"name", format::Sprintf("ev-%02d", 20 - i)},
                           {"namespace", "ns"},
                           {"creationTimestamp", format::Sprintf("2024-01-01T00:00:%02dZ", i)}}}}));
  }
  // The prefix goes in front of every saved file name.
  Context().events("failed_");
  Lines saved;
  for (const auto& f : FilesIn(KubernetesDir())) {
    if (f.size() > 5 && f.compare(f.size() - 5, 5, ".yaml") == 0) saved.push_back(f);
  }
  // Ten YAML files: the two oldest, ev-20 and ev-19, are dropped.
  EXPECT_EQ(saved.size(), 10u);
  std::string order;
  for (std::size_t at = capture->out().find("events/ev-"); at != std::string::npos;
       at = capture->out().find("events/ev-", at + 1)) {
    // at + 10 skips "events/ev-" and takes the two digits after it.
    order += capture->out().substr(at + 10, 2) + " ";
  }
  // Saved from oldest to newest among the ten, starting with ev-18.
  EXPECT_EQ(order, "18 17 16 15 14 13 12 11 10 09 ");
  // File names sort the other way, so ev-09 comes first.
  EXPECT_EQ(saved.front(), "failed_events_ev-09_<t>.yaml");
}

TEST_F(CheckTest, OpenshiftCertifiedNamesTheControllerManagerWithoutOperator) {
  answers["K8sSetup"] = "OpenshiftCertified";
  AddInstallation("zpd-controller-manager");
  // The filter is now "zpd-controller-manager-metrics-service", which the service from
  // AddInstallation does not contain, so only this one is saved.
  fx.AddObject(Object("v1", "Service", "zpd-controller-manager-metrics-service"));
  WriteCrFile("  x: 1\n");
  Context().CheckAll();
  const Lines files = FilesIn(KubernetesDir());
  auto has = [&](const std::string& f) { return std::find(files.begin(), files.end(), f) != files.end(); };
  EXPECT_TRUE(has("OpenshiftCertifiedconfig_<t>.yaml"));
  EXPECT_TRUE(has("deployment_zpd-controller-manager_<t>.yaml"));
  EXPECT_TRUE(has("pod_zpd-controller-manager-5d8f_<t>.log"));
  EXPECT_TRUE(has("service_zpd-controller-manager-metrics-service_<t>.yaml"));
  EXPECT_FALSE(has("service_zpd-operator-controller-manager-metrics-service_<t>.yaml"));
  // Role names are built without buildComponentName, so they keep "-operator" on every setup.
  EXPECT_TRUE(has("role_zpd-operator-leader-election-role_<t>.yaml"));
}

// ---- Waits ----

TEST_F(CheckTest, WaitsForEveryPartOfADeploymentServer) {
  // Install flags given as booleans and as strings, a fractional replica count, and a worker count
  // of 0.
  WriteCrFile(
      "  haproxy-ingress: {install: true}\n"
      "  nginx-ingress-controller: {install: \"true\"}\n"
      "  rabbitmq: {install: true, replicaCount: 2.9}\n"
      "  postgresql: {install: \"False\"}\n"
      "  centralConfiguration: {replicaCount: 1}\n"
      "  master: {replicaCount: 2}\n"
      "  worker: {replicaCount: 0}\n");
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"condition met\n"});
  params.WaitForReady = 4;
  Context().waitAll("dai");
  // The operator comes first. The 2.9 rabbitmq replicas give two, master 2 gives a claim and then
  // a pod for each, the cc server has only a pod, and 0 workers give no wait.
  EXPECT_EQ(Waits(), (Lines{"deployment/zpd-operator-controller-manager", "deployment/dai-haproxy-ingress",
                            "deployment/dai-nginx-ingress-controller",
                            "deployment/dai-nginx-ingress-controller-default-backend", "pvc/data-dai-rabbitmq-0",
                            "pod/dai-rabbitmq-0", "pvc/data-dai-rabbitmq-1", "pod/dai-rabbitmq-1",
                            "pvc/data-dai-postgresql-0", "pod/dai-postgresql-0", "pod/dai-cendrix-deploy-cc-server-0",
                            "pvc/data-dir-dai-cendrix-deploy-master-0", "pod/dai-cendrix-deploy-master-0",
                            "pvc/data-dir-dai-cendrix-deploy-master-1", "pod/dai-cendrix-deploy-master-1"}));
  const auto calls = fx.Calls("kubectl");
  // WaitForReady of 4 minutes becomes --timeout=240s on every wait.
  EXPECT_EQ(calls.front().argv, (Lines{"wait", "--for", "condition=Available", "deployment/zpd-operator-controller-manager",
                                       "--timeout=240s", "-n", "ns"}));
  // Index 4 is the first claim, after the operator and the three ingress deployments; claims wait
  // for their phase to be Bound.
  EXPECT_EQ(calls[4].argv,
            (Lines{"wait", "--for", "jsonpath=.status.phase=Bound", "pvc/data-dai-rabbitmq-0", "--timeout=240s", "-n", "ns"}));
  EXPECT_NE(capture->out().find("Pod \x1b[1;36mpod/dai-rabbitmq-1\x1b[0m is available in the namespace \x1b[1;36mns"),
            std::string::npos);
  EXPECT_NE(capture->out().find("PVC \x1b[1;36mpvc/data-dai-rabbitmq-0\x1b[0m is bound in the namespace"),
            std::string::npos);
}

TEST_F(CheckTest, SkippedPartsAndOpenshiftNames) {
  answers["K8sSetup"] = "OpenshiftCertified";
  // Every optional part is off; no nginx entry is given, and no wait comes of it.
  WriteCrFile(
      "  haproxy-ingress: {install: false}\n"
      "  rabbitmq: {install: false, replicaCount: 3}\n"
      "  postgresql: {install: false}\n"
      "  centralConfiguration: {replicaCount: 1}\n"
      "  master: {replicaCount: 1}\n"
      "  worker: {replicaCount: 1}\n");
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"condition met\n"});
  params.WaitForReady = 1;
  Context().waitAll("dai");
  // Certified names: the operator without "-operator", and every stateful set part with "-ocp".
  EXPECT_EQ(Waits(), (Lines{"deployment/zpd-controller-manager", "pod/dai-cendrix-deploy-ocp-cc-server-0",
                            "pvc/data-dir-dai-cendrix-deploy-ocp-master-0", "pod/dai-cendrix-deploy-ocp-master-0",
                            "pvc/data-dir-dai-cendrix-deploy-ocp-worker-0", "pod/dai-cendrix-deploy-ocp-worker-0"}));
}

TEST_F(CheckTest, ReleaseServerWaitsForItsClaimFirstAndNeverForRabbitmq) {
  answers["ServerType"] = "cnx-release";
  answers["ShortServerName"] = "zpr";
  answers["K8sSetup"] = "Openshift";
  // Written under the release server's own folder, where the changed ServerType makes
  // KubernetesPath point.
  tmp.Write(std::string("cendrix/cnx-release/ns/") + kStamp + "/kubernetes/cnx-release_cr.yaml",
            "spec:\n  rabbitmq: {install: true, replicaCount: 1}\n  postgresql: {install: true}\n  replicaCount: 2\n");
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"condition met\n"});
  params.WaitForReady = 1;
  Context().waitAll("rel");
  // No rabbitmq waits even though it is installed; the release's single claim comes before its
  // pods, and replicaCount 2 gives pods -0 and -1.
  EXPECT_EQ(Waits(), (Lines{"deployment/zpr-operator-controller-manager", "pvc/data-rel-postgresql-0",
                            "pod/rel-postgresql-0", "pvc/rel-cendrix-release-ocp", "pod/rel-cendrix-release-ocp-0",
                            "pod/rel-cendrix-release-ocp-1"}));
}

TEST_F(CheckTest, MissingInstallKeyEndsTheRun) {
  // No rabbitmq entry at all, so reading its install key fails.
  WriteCrFile("  worker: {replicaCount: 1}\n");
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"condition met\n"});
  params.WaitForReady = 1;
  capture.reset();  // the child's messages go to its standard error
  // The fatal message ends the child process with status 1.
  EXPECT_EXIT(Context().waitAll("dai"), ::testing::ExitedWithCode(1),
              "Cannot read .spec.rabbitmq.install from the CR file .*cnx-deploy_cr.yaml: no value for key "
              "'.spec.rabbitmq.install'");
}

TEST_F(CheckTest, ReplicaCountThatIsNoNumberEndsTheRun) {
  // A replica count that is not a number ends the run with the parse error.
  WriteCrFile("  rabbitmq: {install: true, replicaCount: many}\n");
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"condition met\n"});
  params.WaitForReady = 1;
  capture.reset();  // the child's messages go to its standard error
  EXPECT_EXIT(Context().waitAll("dai"), ::testing::ExitedWithCode(1),
              "Cannot read .spec.rabbitmq.replicaCount from the CR file .*: strconv.ParseFloat: parsing \"many\": "
              "invalid syntax");
}

TEST_F(CheckTest, FailedPodWaitEndsAfterItsMinutesWithoutRealTime) {
  WriteCrFile("  rabbitmq: {install: false}\n  postgresql: {install: false}\n  centralConfiguration: {replicaCount: 1}\n"
              "  master: {replicaCount: 1}\n  worker: {replicaCount: 1}\n");
  // The rule for master-0 is given before the catch-all wait rule.
  fx.On("kubectl", "wait * pod/dai-cendrix-deploy-master-0 *",
        zptest::FakeTools::Response{"", "error: timed out waiting for the condition\n", 1});
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"condition met\n"});
  params.WaitForReady = 10;
  // Each try costs two fake minutes, so the 10-minute wait gives up without the test sleeping.
  clock.tryTakes = std::chrono::minutes(2);
  capture.reset();  // the child's messages go to its standard error
  // The message names the pod and points to its describe command.
  EXPECT_EXIT(Context().waitAll("dai"), ::testing::ExitedWithCode(1),
              "Failed with waiting for the pod dai-cendrix-deploy-master-0 in the namespace ns with error: timeout "
              "while waiting for pod/dai-cendrix-deploy-master-0 to be Ready\n For more details check:\n - Check the pod "
              "describe events with the describe command: kubectl describe pod/dai-cendrix-deploy-master-0 -n ns\n");
}

TEST_F(CheckTest, FailedDeploymentNamesItsPods) {
  WriteCrFile("  x: 1\n");
  // An operator pod, which the failure message names.
  fx.AddObject(Object("v1", "Pod", "zpd-operator-controller-manager-5d8f"));
  // Every wait fails, so the first one, the operator's deployment, ends the run.
  fx.On("kubectl", "wait *", zptest::FakeTools::Response{"", "error: timed out\n", 1});
  params.WaitForReady = 1;
  capture.reset();  // the child's messages go to its standard error
  EXPECT_EXIT(Context().waitAll("dai"), ::testing::ExitedWithCode(1),
              " - Check the operator pod events with the describe command: kubectl describe "
              "pod/zpd-operator-controller-manager-5d8f -n ns\n(.|\n)*Stopping because error during wait for the "
              "deployment zpd-operator-controller-manager\n");
}

// ---- Zip bundle ----

TEST_F(CheckTest, ZipHoldsTheKubernetesFolderWithRelativeNames) {
  // Nested folders check that entry names keep their relative paths.
  tmp.Write(std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/template/b.yaml", "b");
  tmp.Write(std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/template/a/z.yaml", "z");
  tmp.Write(std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/cnx-deploy_cr.yaml", "cr");
  // The bundle is named from the namespace, short server name and stamp, and it lands outside the
  // kubernetes folder.
  const std::string name = std::string("ns-zpd-operator-check-") + kStamp + ".zip";
  // An older bundle is replaced, and the new one is private whatever the old mode was.
  tmp.Write(name, "older");
  fs::permissions(tmp.path() / name, fs::perms(0644));
  params.ZipFiles = true;
  CheckContext ctx = Context();
  // zipCollectedFiles is called directly so its name and status can be checked.
  auto [zipName, st] = ctx.zipCollectedFiles();
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(zipName, name);
  std::vector<time_t> times;
  // Entries are relative to the kubernetes folder and sorted.
  EXPECT_EQ(zptest::ZipEntryNames(tmp.path() / name, &times),
            (Lines{"cnx-deploy_cr.yaml", "template/a/z.yaml", "template/b.yaml"}));
  EXPECT_EQ(times, std::vector<time_t>(3, DosEpoch())) << "entries carry no time";
  // Owner-only, even though the older file was 0644.
  EXPECT_EQ(ModeOf(tmp.path() / name), 0600u);

  // DoZip replaces the bundle again and prints one line naming it.
  ctx.DoZip();
  EXPECT_EQ(capture->out(), "Saved all collected files to the zip file: \x1b[1;36m" + name + "\x1b[0m\n");
}

// Without --include-secrets no secret answer reaches the bundle: not as written, not in Base64
// (a Secret's "data"), and no keystore of a custom resource; with it the copies are exact.
TEST_F(CheckTest, ZipLeavesOutSecretAnswersUnlessSecretsAreIncluded) {
  const std::string dir = std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/";
  // A Base64 keystore value, which must not survive either.
  const std::string keystore = "S0VZU1RPUkUtQllURVM=";
  const std::map<std::string, std::string> files = {
      {"template/secrets.zpvals", "AdminPassword=adm1n-pw\nKeystorePassphrase=k3y-pass\n"},
      {"template/admin-secret.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: zpd-operator-admin\ndata:\n  password: " +
           http::Base64Encode("adm1n-pw") + "\n  token: " + http::Base64Encode("tok-123") + "\n"},
      {"cnx-deploy_cr.yaml", "kind: CendrixDeploy\nspec:\n  keystore:\n    passphrase: k3y-pass\n    keystore: " +
                                 keystore + "\n  db:\n    password: db-pw\n"},
      {"pods/operator.log", "login with tok-123 and adm1n-pw\n"},
  };
  for (const auto& [name, text] : files) tmp.Write(dir + name, text);
  params.ZipFiles = true;
  // Secret answers from the params; each value is masked wherever it stands, in any file.
  params.SecretAnswers = {{"AdminPassword", "adm1n-pw"}, {"KeystorePassphrase", "k3y-pass"}};
  answers["RemoteRunnerToken"] = "tok-123";  // named like a secret, whatever its type
  // Named like a secret, so its value is masked too.
  answers["DbPassword"] = "db-pw";
  const std::string zip = (tmp.path() / (std::string("ns-zpd-operator-check-") + kStamp + ".zip")).string();

  auto [name, st] = Context().zipCollectedFiles();
  ASSERT_TRUE(st.ok()) << st.error().message();
  auto entries = zptest::ArchiveEntries(zptest::ReadFile(zip));
  // One entry per file: masking changes contents, never the file list.
  ASSERT_EQ(entries.size(), files.size());
  std::string all;
  for (const auto& e : entries) all += e.content;
  // Neither the value nor its Base64 may appear in any entry.
  for (const std::string secret : {"adm1n-pw", "k3y-pass", "tok-123", "db-pw", keystore.c_str()}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    EXPECT_EQ(all.find(http::Base64Encode(secret)), std::string::npos) << secret << " in\n" << all;
  }
  for (const auto& e : entries) {
    if (e.name == "template/secrets.zpvals") {
      // Keys stay, and values become REDACTED.
      EXPECT_EQ(e.content, "AdminPassword=REDACTED\nKeystorePassphrase=REDACTED\n");
    }
    if (e.name == "cnx-deploy_cr.yaml") {
      // Each secret value in the CR, the keystore included, is replaced in place.
      EXPECT_EQ(e.content, "kind: CendrixDeploy\nspec:\n  keystore:\n    passphrase: REDACTED\n    keystore: REDACTED\n"
                           "  db:\n    password: REDACTED\n");
    }
  }

  // With IncludeSecrets, the bundle holds exact copies.
  params.IncludeSecrets = true;
  auto [again, included] = Context().zipCollectedFiles();
  ASSERT_TRUE(included.ok()) << included.error().message();
  for (const auto& e : zptest::ArchiveEntries(zptest::ReadFile(zip))) EXPECT_EQ(e.content, files.at(e.name)) << e.name;
}

// Every YAML document of the text, or the error of the first that does not parse.
zp::Status ParsesAsYaml(const std::string& text) {
  // Decodes documents one by one until an error; the end-of-input error means every document
  // parsed.
  yaml::Decoder dec = yaml::NewDecoder(text);
  for (;;) {
    yaml::Value doc;
    zp::Status st = dec.Decode(&doc);
    if (!st.ok()) return yaml::IsEOF(st.error()) ? zp::Status{} : st;
  }
}

// A password with the characters that JSON and YAML escape, in each form the collected files
// hold it: as written in a log and the answers, JSON-escaped as Go writes it (\u0026) in a
// custom resource's last-applied annotation and in kubectl's JSON, single- and double-quoted in
// YAML, and its Base64 in a Secret.
TEST_F(CheckTest, ZipMasksEveryFormOfASecretAndKeepsTheFilesReadable) {
  const std::string dir = std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/";
  // A raw string holding an ampersand, a less-than sign, both quote marks and a backslash.
  const std::string secret = R"(Adm1n&<Pa'ss"\q)";
  const std::string keystore = "S0VZU1RPUkUtQllURVM=";
  const std::map<std::string, std::string> files = {
      {"cnx-deploy_cr.yaml",
       "apiVersion: zpd.cendrix.com/v1alpha1\nkind: CendrixDeploy\nmetadata:\n  name: dai\n  annotations:\n"
       "    kubectl.kubernetes.io/last-applied-configuration: |\n"
       R"(      {"kind":"CendrixDeploy","spec":{"adminPassword":"Adm1n\u0026\u003cPa'ss\"\\q"}})" "\n"
       "spec:\n  adminPassword: " + secret + "\n  keystore:\n    keystore: " + keystore + "\n"},
      {"cr.json", R"({"spec": {"adminPassword": "Adm1n\u0026\u003cPa'ss\"\\q", "copy": "Adm1n&<Pa'ss\"\\q"}})" "\n"},
      {"template/single.yaml", R"(password: 'Adm1n&<Pa''ss"\q')" "\n" R"(flow: {p: 'Adm1n&<Pa''ss"\q'})" "\n"},
      {"template/double.yaml", R"(password: "Adm1n&<Pa'ss\"\\q")" "\n"
                               R"(annotation: "{\"p\":\"Adm1n\\u0026\\u003cPa'ss\\\"\\\\q\"}")" "\n"},
      {"template/admin-secret.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: zpd-admin\ndata:\n  password: " + http::Base64Encode(secret) +
           "\n"},
      {"template/secrets.zpvals", "AdminPassword=" + secret + "\n"},
      {"pods/server.log", "login as admin with " + secret + " done\n"},
  };
  for (const auto& [name, text] : files) tmp.Write(dir + name, text);
  params.ZipFiles = true;
  params.SecretAnswers = {{"AdminPassword", secret}};
  const std::string zip = (tmp.path() / (std::string("ns-zpd-operator-check-") + kStamp + ".zip")).string();

  auto [name, st] = Context().zipCollectedFiles();
  ASSERT_TRUE(st.ok()) << st.error().message();
  auto entries = zptest::ArchiveEntries(zptest::ReadFile(zip));
  ASSERT_EQ(entries.size(), files.size());
  std::map<std::string, std::string> masked;
  for (const auto& e : entries) masked[e.name] = e.content;
  // Every form the files hold; none may remain after masking.
  const std::vector<std::string> forms = {
      secret,
      R"(Adm1n\u0026\u003cPa'ss\"\\q)",            // Go's JSON
      R"(Adm1n&<Pa'ss\"\\q)",                      // JSON, YAML double-quoted
      R"(Adm1n&<Pa''ss"\q)",                       // YAML single-quoted
      R"(Adm1n\\u0026\\u003cPa'ss\\\"\\\\q)",      // Go's JSON in a double-quoted YAML scalar
      http::Base64Encode(secret),
      keystore,
  };
  for (const auto& [entry, content] : masked) {
    for (const auto& form : forms) EXPECT_EQ(content.find(form), std::string::npos) << form << " in " << entry << ":\n" << content;
    // No fragment either, so a partial match cannot leave part of the password behind.
    EXPECT_EQ(content.find("Adm1n"), std::string::npos) << entry << ":\n" << content;
    if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ".yaml") == 0) {
      // The original must parse, so a failure after masking comes from the masking.
      ASSERT_TRUE(ParsesAsYaml(files.at(entry)).ok()) << entry;
      zp::Status parsed = ParsesAsYaml(content);
      EXPECT_TRUE(parsed.ok()) << entry << ": " << parsed.error().message() << "\n" << content;
    }
  }
  // The masked value keeps each file's quoting style.
  EXPECT_EQ(masked["template/single.yaml"], "password: 'REDACTED'\nflow: {p: 'REDACTED'}\n");
  EXPECT_EQ(masked["template/double.yaml"], R"(password: "REDACTED")" "\n" R"(annotation: "{\"p\":\"REDACTED\"}")" "\n");
  EXPECT_EQ(masked["template/secrets.zpvals"], "AdminPassword=REDACTED\n");
  EXPECT_EQ(masked["pods/server.log"], "login as admin with REDACTED done\n");
  EXPECT_EQ(masked["cr.json"], R"({"spec": {"adminPassword": "REDACTED", "copy": "REDACTED"}})" "\n");
  yaml::Value cr;
  ASSERT_TRUE(yaml::Unmarshal(masked["cnx-deploy_cr.yaml"], &cr).ok());
  EXPECT_EQ(cr.AsMap().Get("spec")->AsMap().Get("adminPassword")->AsString(), "REDACTED");
  EXPECT_EQ(cr.AsMap().Get("spec")->AsMap().Get("keystore")->AsMap().Get("keystore")->AsString(), "REDACTED");
  // The JSON inside the annotation is masked as well.
  EXPECT_EQ(cr.AsMap().Get("metadata")->AsMap().Get("annotations")->AsMap().Get(
                "kubectl.kubernetes.io/last-applied-configuration")->AsString(),
            R"({"kind":"CendrixDeploy","spec":{"adminPassword":"REDACTED"}})" "\n");

  params.IncludeSecrets = true;
  auto [again, included] = Context().zipCollectedFiles();
  ASSERT_TRUE(included.ok()) << included.error().message();
  for (const auto& e : zptest::ArchiveEntries(zptest::ReadFile(zip))) EXPECT_EQ(e.content, files.at(e.name)) << e.name;
}

// A password a YAML writer broke over lines (a long one at a blank, one with line feeds as a
// literal block) is masked whole in the bundle, and the files still parse with their other
// values; with --include-secrets the copies are exact.
TEST_F(CheckTest, ZipMasksASecretTheWriterBrokeOverLines) {
  const std::string dir = std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/";
  // Long enough that the YAML writer folds it at a blank.
  const std::string longPw = "correct horse battery staple correct horse battery staple correct horse battery staple";
  // Line feeds and indentation make the writer use a literal block.
  const std::string linesPw = "first line\n  second line\nthird";
  yaml::Map spec;
  spec.Set("adminPassword", longPw);
  spec.Set("dbPassword", linesPw);
  spec.Set("replicas", 2);
  yaml::Map cr;
  cr.Set("kind", "CendrixDeploy");
  cr.Set("spec", spec);
  auto written = yaml::Marshal(yaml::Value(cr));
  ASSERT_TRUE(written.ok());
  const std::map<std::string, std::string> files = {
      {"cnx-deploy_cr.yaml", *written},
      {"template/admin-secret.yaml",
       "apiVersion: v1\nkind: Secret\nstringData:\n"
       "  password: correct horse battery staple correct horse battery staple correct horse\n"
       "    battery staple\n"
       "type: Opaque\n"},
      {"pods/server.log",
       "login with correct horse battery staple correct horse battery staple correct\n  horse battery staple done\n"},
  };
  // The writer broke both: neither stands on one line.
  ASSERT_EQ(written->find(longPw), std::string::npos) << *written;
  // The literal block with strip chomping, as the writer puts it.
  ASSERT_NE(written->find("dbPassword: |-\n    first line\n      second line\n    third\n"), std::string::npos) << *written;
  for (const auto& [name, text] : files) tmp.Write(dir + name, text);
  params.ZipFiles = true;
  params.SecretAnswers = {{"AdminPassword", longPw}};
  // A secret only by its answer name, not a params entry.
  answers["DbPassword"] = linesPw;
  const std::string zip = (tmp.path() / (std::string("ns-zpd-operator-check-") + kStamp + ".zip")).string();

  auto [name, st] = Context().zipCollectedFiles();
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::map<std::string, std::string> masked;
  for (const auto& e : zptest::ArchiveEntries(zptest::ReadFile(zip))) masked[e.name] = e.content;
  ASSERT_EQ(masked.size(), files.size());
  yaml::Value doc;
  ASSERT_TRUE(yaml::Unmarshal(masked["cnx-deploy_cr.yaml"], &doc).ok()) << masked["cnx-deploy_cr.yaml"];
  const yaml::Map& maskedSpec = doc.AsMap().Get("spec")->AsMap();
  EXPECT_EQ(maskedSpec.Get("adminPassword")->AsString(), "REDACTED");
  EXPECT_EQ(maskedSpec.Get("dbPassword")->AsString(), "REDACTED");
  // Other values survive masking unchanged.
  EXPECT_EQ(maskedSpec.Get("replicas")->AsInt(), 2);
  // The value folded over two lines is replaced by a single REDACTED.
  EXPECT_EQ(masked["template/admin-secret.yaml"],
            "apiVersion: v1\nkind: Secret\nstringData:\n  password: REDACTED\ntype: Opaque\n");
  // Any text: a line break and the indentation after it read as the blank they stand for.
  EXPECT_EQ(masked["pods/server.log"], "login with REDACTED done\n");

  params.IncludeSecrets = true;
  auto [again, included] = Context().zipCollectedFiles();
  ASSERT_TRUE(included.ok()) << included.error().message();
  for (const auto& e : zptest::ArchiveEntries(zptest::ReadFile(zip))) EXPECT_EQ(e.content, files.at(e.name)) << e.name;
}

// Files are bundled in blocks, whatever their size: one over the whole-file read limit (lowered
// here) is in the bundle, masked, while the keystores still come from the files under it.
TEST_F(CheckTest, FileOverTheReadLimitIsBundledMasked) {
  const std::string dir = std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/";
  const std::string keystore = "S0VZU1RPUkUtQllURVM=";
  tmp.Write(dir + "cnx-deploy_cr.yaml", "spec:\n  keystore:\n    keystore: " + keystore + "\n");
  // expected is built in step with big, line by line.
  std::string big = "items:\n", expected = big;
  // Grows to just over 1 MiB, far above the lowered limit.
  while (big.size() < (1u << 20)) {
    // adm1n''pw is the single-quoted YAML form of adm1n'pw, the secret answer below.
    big += "- {user: admin, password: 'adm1n''pw', keystore: " + keystore + "}\n";
    expected += "- {user: admin, password: 'REDACTED', keystore: REDACTED}\n";
  }
  tmp.Write(dir + "pods/big.yaml", big);
  // Lowers the whole-file read limit to 64 KiB for this call only.
  ASSERT_EQ(::setenv("ZP_TEST_READ_LIMIT", "65536", 1), 0);
  params.ZipFiles = true;
  params.SecretAnswers = {{"AdminPassword", "adm1n'pw"}};
  const std::string zip = (tmp.path() / (std::string("ns-zpd-operator-check-") + kStamp + ".zip")).string();
  auto [name, st] = Context().zipCollectedFiles();
  ::unsetenv("ZP_TEST_READ_LIMIT");
  ASSERT_TRUE(st.ok()) << st.error().message();
  auto entries = zptest::ArchiveEntries(zptest::ReadFile(zip));
  // The CR file and the big file.
  ASSERT_EQ(entries.size(), 2u);
  // cnx-deploy_cr.yaml sorts before pods/, so the big file is second.
  EXPECT_EQ(entries[1].name, "pods/big.yaml");
  // Size is checked first so a mismatch does not print a megabyte, and the content check prints
  // only 300 characters.
  EXPECT_EQ(entries[1].content.size(), expected.size());
  EXPECT_TRUE(entries[1].content == expected) << entries[1].content.substr(0, 300);
}

// A signal recorded before the bundle is complete ends the run with its status and leaves no
// bundle, neither the new one nor an older one it replaced.
TEST_F(CheckTest, InterruptedZipLeavesNoBundle) {
  const std::string dir = std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/";
  tmp.Write(dir + "cnx-deploy_cr.yaml", "cr");
  tmp.Write(dir + "pods/a.log", std::string(3 << 20, 'x'));
  const std::string name = std::string("ns-zpd-operator-check-") + kStamp + ".zip";
  // An older bundle that the interrupted run has to remove as well.
  tmp.Write(name, "older");
  params.ZipFiles = true;
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works in this test's folder
  // 143 is 128 plus 15, SIGTERM's number: the usual status of a run ended by that signal.
  EXPECT_EXIT(
      {
        interrupt::Record(SIGTERM);
        Context().DoZip();
      },
      ::testing::ExitedWithCode(143), "");
  // Restores the style so later death tests run as before.
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_FALSE(fs::exists(tmp.path() / name));
}

TEST_F(CheckTest, ZipHoldsRegularFilesOnlyAndNeverTheRunLock) {
  const std::string run = std::string("cendrix/cnx-deploy/ns/") + kStamp;
  tmp.Write(run + "/kubernetes/cnx-deploy_cr.yaml", "cr");
  // Lock files, inside and above the kubernetes folder, never reach the bundle.
  tmp.Write(run + "/.zp-lock", "");
  tmp.Write(run + "/kubernetes/template/.zp-lock", "");
  // A file outside the run, which links must not pull in.
  const fs::path secret = tmp.Write("elsewhere/id_rsa", "private key");
  // A link to a file, a link to a folder and a named pipe, none of them regular files.
  fs::create_symlink(secret, KubernetesDir() / "link.yaml");
  fs::create_directory_symlink(secret.parent_path(), KubernetesDir() / "linked-folder");
  ASSERT_EQ(::mkfifo((KubernetesDir() / "pipe").c_str(), 0600), 0);
  params.ZipFiles = true;
  Context().DoZip();
  const std::string name = std::string("ns-zpd-operator-check-") + kStamp + ".zip";
  // A pipe is never opened (that would hang the check), a link never followed.
  EXPECT_EQ(zptest::ZipEntryNames(tmp.path() / name), (Lines{"cnx-deploy_cr.yaml"}));
  const std::string skipped = ": not a regular file\n";
  for (const char* entry : {"link.yaml", "linked-folder", "pipe"}) {
    // Each one is named on standard error as skipped, and the bundle is still written.
    EXPECT_NE(capture->err().find("Skipping " + (KubernetesDir() / entry).string() + " in the zip file" + skipped),
              std::string::npos)
        << capture->err();
  }
  EXPECT_NE(capture->out().find("Saved all collected files to the zip file"), std::string::npos);
}

TEST_F(CheckTest, PlantedLinkAtTheBundleLeavesItsTargetUnchanged) {
  tmp.Write(std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/cnx-deploy_cr.yaml", "cr");
  const fs::path victim = tmp.Write("victim.txt", "keep");
  fs::permissions(victim, fs::perms(0644));
  const std::string name = std::string("ns-zpd-operator-check-") + kStamp + ".zip";
  // The bundle's path is a link to a file outside the run.
  fs::create_symlink(victim, tmp.path() / name);
  params.ZipFiles = true;
  Context().DoZip();
  // Neither the content nor the mode of the link's target changes.
  EXPECT_EQ(zptest::ReadFile(victim), "keep");
  EXPECT_EQ(ModeOf(victim), 0644u);
  // The refusal is reported as a warning, and the run goes on.
  EXPECT_EQ(capture->err(), "\x1b[1;33mCannot save zip file " + name + ": open " + name +
                                ": refusing to write through a symbolic link\n\x1b[0m");
}

TEST_F(CheckTest, MissingKubernetesFolderLeavesAnEmptyValidZip) {
  params.ZipFiles = true;
  Context().DoZip();
  const std::string name = std::string("ns-zpd-operator-check-") + kStamp + ".zip";
  // An empty bundle is still written.
  EXPECT_TRUE(fs::exists(tmp.path() / name));
  EXPECT_TRUE(zptest::ZipEntryNames(tmp.path() / name).empty());
  // The missing folder is reported on standard error.
  EXPECT_EQ(capture->err(), "\x1b[1;33mCannot save zip file " + name + ": lstat " + KubernetesDir().string() +
                               ": no such file or directory\n\x1b[0m");
}

TEST_F(CheckTest, NoZipWithoutZipFiles) {
  tmp.Write(std::string("cendrix/cnx-deploy/ns/") + kStamp + "/kubernetes/cnx-deploy_cr.yaml", "cr");
  Context().DoZip();
  // Without ZipFiles there is no bundle and no output at all.
  EXPECT_FALSE(fs::exists(tmp.path() / (std::string("ns-zpd-operator-check-") + kStamp + ".zip")));
  EXPECT_EQ(capture->out() + capture->err(), "");
}

}  // namespace
}  // namespace op
