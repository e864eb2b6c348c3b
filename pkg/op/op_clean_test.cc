/*
 * Tests DoClean and CleanResources for the server against a fake kubectl that records each command
 * line and answers matching commands with set responses, defaulting to an empty success. The
 * fixture records every confirmation prompt and returns one shared answer, builds a deploy
 * server's answers with optional overrides, and captures the console from setup on. The cases pin
 * the order of the whole plan, the options of named and filtered deletions, prefix matching, kept
 * claims and definitions, declines, the dry run, refused answers, counted failures, and the
 * operator manifests read from the run's template folder.
 */
#include "pkg/op/op_clean.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using Response = zptest::FakeKubectl::Response;

// Builds the listing command the clean sends for a kind: names only, sorted. A response set on
// this command feeds the name filter.
std::string list(const std::string& kind, const std::string& ns = "ns1") {
  return "get " + kind + " -n " + ns + " -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
}

class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = op::askDeleteResource;
    op::askDeleteResource = [this](const std::string& kind, const std::string& name) -> zp::Result<bool> {
      asked.push_back(kind + "/" + name);
      return answer;
    };
    kubectl.Default(Response{});
  }
  void TearDown() override { op::askDeleteResource = saved_; }

  // Defaults describe a deploy server in ns1, and the extra entries overwrite them; for example,
  // {{"CrName", ""}} empties the CR name.
  op::Answers answers(std::initializer_list<std::pair<const std::string, std::string>> extra = {}) {
    op::Answers a = {{"ServerType", "cnx-deploy"}, {"Namespace", "ns1"},       {"ShortServerName", "zpd"},
                     {"CrName", "cnx-zpd-ns1"},    {"CrdName", "cendrixdeploys.zpd.cendrix.com"},
                     {"GenerationDateTime", "20240102-030405"}, {"K8sSetup", "PlainK8s"}};
    for (const auto& [k, v] : extra) a[k] = v;
    return a;
  }
  // Deletions sent to kubectl, in order.
  Lines deletes() const {
    Lines out;
    for (const auto& l : kubectl.CallLines()) {
      if (l.rfind("delete ", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // True when kubectl received exactly this line at any point.
  bool sent(const std::string& line) const {
    auto calls = kubectl.CallLines();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }

  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl{tmp.path()};
  console::ScopedCapture capture;
  Lines asked;
  bool answer = true;
  op::OpParams params;

 private:
  decltype(op::askDeleteResource) saved_;
};

TEST_F(CleanTest, NamedDeletionsCarryTheOptionsOfForceAndGracePeriod) {
  struct Case {
    bool force;
    int64_t grace;
    std::string tail;
    bool pods;
  };
  // Force, or a grace period above zero, turns --wait off and adds its option, while a grace of -1
  // or 0 keeps the plain wait. Pods are deleted only in the cases with force or a grace.
  for (const Case& c : {Case{false, -1, "--wait=true", false}, Case{true, -1, "--wait=false --force", true},
                        Case{false, 30, "--wait=false --grace-period=30", true}, Case{false, 0, "--wait=true", false}}) {
    // Each case gets its own fake, so its calls are not mixed with those of earlier cases.
    zptest::TempDir dir;
    zptest::FakeKubectl k(dir.path());
    k.Default(Response{});
    // Only the pod carrying the CR name may be deleted; other-0 checks the filter.
    k.On(list("pod"), Response{"cnx-zpd-ns1-0\nother-0\n"});
    params.CleanForce = c.force;
    params.CleanGracePeriod = c.grace;
    ASSERT_TRUE(op::DoClean(answers(), false, false, params).ok());
    auto calls = k.CallLines();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "delete Cluster cnx-zpd-postgres -n ns1 " + c.tail), calls.end())
        << c.tail;
    // Filtered deletions never carry the options.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "delete pod cnx-zpd-ns1-0 -n ns1") != calls.end(), c.pods) << c.tail;
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "delete pod other-0 -n ns1"), calls.end());
  }
}

TEST_F(CleanTest, TheWholePlanRunsInItsOrderAndLeavesForeignNamesAlone) {
  // Each listing below mixes matching names with foreign ones that must stay untouched.
  kubectl.On(list("cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1"), Response{"cnx-zpd-ns1\n"});
  kubectl.On("get cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1 -n ns1 -o yaml", Response{"kind: CendrixDeploy\nspec:\n  keystore: secret\n"});
  kubectl.On(list("sts"), Response{"cnx-zpd-ns1-zpd-cc\nother-db\n"});
  kubectl.On(list("deployment"), Response{"other-web\nzpd-operator-controller-manager\n"});
  kubectl.On(list("svc"), Response{"zpd-operator-svc\nunrelated\n"});
  kubectl.On(list("secret"), Response{"ns1-zpd-tls\nmy-secret\n"});
  kubectl.On(list("pvc"), Response{"data-zpd-0\nkeep-me\n"});
  kubectl.On(list("crd cendrixdeploys.zpd.cendrix.com"), Response{"cendrixdeploys.zpd.cendrix.com\n"});
  kubectl.On(list("clusterrole"), Response{"ns1-zpd-reader\nsystem:admin\n"});

  ASSERT_TRUE(op::DoClean(answers(), false, false, params).ok());

  // The statefulset is deleted twice: it matches both the server-name filter and the CR name, and
  // the fake still lists it after the first delete. The CRD is deleted once without a wait,
  // patched, then deleted again with a wait.
  EXPECT_EQ(deletes(), (Lines{
                           "delete cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1 -n ns1 --wait=true",
                           "delete Cluster cnx-zpd-postgres -n ns1 --wait=true",
                           "delete Vhost cnx-zpd-vhost -n ns1 --wait=true",
                           "delete User cnx-zpd-admin -n ns1 --wait=true",
                           "delete Permission cnx-zpd-admin-permissions -n ns1 --wait=true",
                           "delete RabbitmqCluster cnx-zpd-rabbitmq -n ns1 --wait=true",
                           "delete sts cnx-zpd-ns1-zpd-cc -n ns1",  // by the pair
                           "delete sts cnx-zpd-ns1-zpd-cc -n ns1",  // by the CR name (still listed by the fake)
                           "delete deployment zpd-operator-controller-manager -n ns1",
                           "delete svc zpd-operator-svc -n ns1",
                           "delete secret ns1-zpd-tls -n ns1",
                           "delete clusterrole ns1-zpd-reader -n ns1",
                           "delete pvc data-zpd-0 -n ns1",
                           "delete crd cendrixdeploys.zpd.cendrix.com -n ns1 --wait=false",
                           "delete crd cendrixdeploys.zpd.cendrix.com -n ns1 --wait=true",
                       }));
  // Finalizers go before the CR's deletion and between the two deletions of the CRD.
  auto calls = kubectl.CallLines();
  // Gives the position of a line in the call log, or the log's size when the line is missing, so
  // an absent line fails the order checks.
  auto at = [&](const std::string& l) { return std::find(calls.begin(), calls.end(), l) - calls.begin(); };
  const std::string crPatch =
      R"(patch cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1 -n ns1 -p {"metadata":{"finalizers":[]}} --type=merge)";
  const std::string crdPatch = R"(patch crd cendrixdeploys.zpd.cendrix.com -n ns1 -p {"metadata":{"finalizers":[]}} --type=merge)";
  EXPECT_LT(at(crPatch), at("delete cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1 -n ns1 --wait=true"));
  EXPECT_LT(at("delete crd cendrixdeploys.zpd.cendrix.com -n ns1 --wait=false"), at(crdPatch));
  EXPECT_LT(at(crdPatch), at("delete crd cendrixdeploys.zpd.cendrix.com -n ns1 --wait=true"));
  // The CRD is confirmed twice.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "crd/cendrixdeploys.zpd.cendrix.com"), 2);

  // A private copy of the CR lies in the run's kubernetes folder.
  auto folder = tmp.path() / "cendrix/cnx-deploy/ns1/20240102-030405/kubernetes";
  // Before the deletion, the CR's yaml is saved under the folder of the run's generation time,
  // with a file name starting with the CRD and CR names.
  std::vector<std::filesystem::path> copies;
  for (const auto& e : std::filesystem::directory_iterator(folder)) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename().string().rfind("cendrixdeploys.zpd.cendrix.com_cnx-zpd-ns1_", 0), 0u);
  EXPECT_EQ(zptest::ReadFile(copies[0]), "kind: CendrixDeploy\nspec:\n  keystore: secret\n");
  struct stat st {};
  ASSERT_EQ(stat(copies[0].c_str(), &st), 0);
  // Only the owner may read or write the copy, because it holds the CR's spec exactly as kubectl
  // returned it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Every folder the copy needed is the user's alone.
  for (auto dir = folder; dir != tmp.path() / "cendrix"; dir = dir.parent_path()) {
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }

  const std::string out = capture.out();
  EXPECT_NE(out.find("CR \x1b[1;36mcnx-zpd-ns1\x1b[0m is available, deleting\n"), std::string::npos);
  EXPECT_NE(out.find("CRD \x1b[1;36mcendrixdeploys.zpd.cendrix.com\x1b[0m is available, deleting\n"), std::string::npos);
  for (const char* msg : {"Deleting statefulsets\n", "Deleting deployments\n", "Deleting jobs\n", "Deleting services\n",
                          "Deleting secrets\n", "Deleting configmaps\n", "Deleting roles\n", "Deleting PVCs\n"}) {
    EXPECT_NE(out.find(msg), std::string::npos) << msg;
  }
  // With no pods listed and no force there is no pod step message, and a plain setup has no SCC
  // step.
  EXPECT_EQ(out.find("Deleting pods\n"), std::string::npos);
  EXPECT_EQ(out.find("Deleting SCCs\n"), std::string::npos);
}

TEST_F(CleanTest, ASecondCleanFindsNothingButStillAsksForTheFixedNames) {
  // Every delete answers NotFound, as after an earlier clean.
  kubectl.On("delete *", Response{"", "Error from server (NotFound): not found\n", 1});
  ASSERT_TRUE(op::DoClean(answers({{"ServerType", "cnx-release"}, {"ShortServerName", "zpr"}}), false, false, params).ok());
  const std::string out = capture.out();
  EXPECT_NE(out.find("CR \x1b[1;36mcnx-zpd-ns1\x1b[0m not available. Skipping cr deletion\n"), std::string::npos);
  EXPECT_NE(out.find("not available. Skipping crd deletion\n"), std::string::npos);
  EXPECT_NE(out.find("cnx-zpr-postgres\x1b[0m from namespace \x1b[1;36mns1\x1b[0m (already deleted)\n"),
            std::string::npos);
  // The release server has no RabbitMQ and its own operator prefix.
  EXPECT_EQ(asked, (Lines{"Cluster/cnx-zpr-postgres"}));
  // NotFound is shown on stdout as already deleted, and nothing reaches stderr.
  EXPECT_TRUE(capture.err().empty()) << capture.err();
}

TEST_F(CleanTest, ClusterRolesInASharedNamespaceMatchThePrefixAtTheStart) {
  // Here cluster roles match the server name at the start or in the cnx-prefixed form.
  // my-zpd-operator contains the name but not at the start, so it stays.
  kubectl.On(list("clusterrole", "cendrix"),
             Response{"cnx-zpd-nginx-ingress-controller\nmy-zpd-operator\nzpd-operator-role\n"});
  kubectl.On(list("clusterrolebinding", "cendrix"), Response{"zpd-operator-binding\n"});
  ASSERT_TRUE(op::DoClean(answers({{"Namespace", "cendrix"}}), false, false, params).ok());
  for (const char* l : {"delete clusterrole zpd-operator-role -n cendrix",
                        "delete clusterrole cnx-zpd-nginx-ingress-controller -n cendrix",
                        "delete clusterrolebinding zpd-operator-binding -n cendrix"}) {
    EXPECT_TRUE(sent(l)) << l;
  }
  EXPECT_FALSE(sent("delete clusterrole my-zpd-operator -n cendrix"));
}

TEST_F(CleanTest, PreservedClaimsCertifiedSetupAndReusedDefinition) {
  kubectl.On(list("pod"), Response{"cnx-zpd-ns1-0\n"});
  kubectl.On(list("pvc"), Response{"data-zpd-0\n"});
  kubectl.On(list("deployment"), Response{"zpd-operator-x\n"});
  kubectl.On(list("scc"), Response{"cnx-zpd-scc\nrestricted\n"});
  kubectl.On(list("crd cendrixdeploys.zpd.cendrix.com"), Response{"cendrixdeploys.zpd.cendrix.com\n"});
  params.CleanForce = true;
  // preservePvc is on and the setup is OpenShift certified: pods, PVCs, deployments, roles and the
  // CRD are all kept, while an SCC carrying the server name is deleted and restricted stays.
  ASSERT_TRUE(op::DoClean(answers({{"K8sSetup", "OpenshiftCertified"}}), true, false, params).ok());
  for (const auto& l : deletes()) {
    for (const char* kind : {" pod ", " pvc ", " deployment ", " role", " crd "}) {
      EXPECT_EQ(l.find(kind), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(sent("delete scc cnx-zpd-scc -n ns1"));
  EXPECT_FALSE(sent("delete scc restricted -n ns1"));
  const std::string out = capture.out();
  EXPECT_EQ(out.find("Deleting pods\n"), std::string::npos);
  EXPECT_EQ(out.find("Deleting PVCs\n"), std::string::npos);
  EXPECT_EQ(out.find("Deleting deployments\n"), std::string::npos);

  // A reused definition stays on a plain cluster too.
  zptest::TempDir dir;
  zptest::FakeKubectl k(dir.path());
  k.Default(Response{});
  // With crdReused on, the definition is kept even without preserved claims.
  ASSERT_TRUE(op::DoClean(answers(), false, true, params).ok());
  for (const auto& l : k.CallLines()) EXPECT_EQ(l.find(" crd "), std::string::npos) << l;
}

TEST_F(CleanTest, DeclinedDeletionsAndEmptyCrName) {
  // Every prompt is declined.
  answer = false;
  kubectl.On(list("pod"), Response{"x-0\n"});
  kubectl.On(list("cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1"), Response{"cnx-zpd-ns1\n"});
  params.CleanForce = true;
  // An empty CrName skips the CR step and drops the CR-name filter, rather than matching every
  // name.
  ASSERT_TRUE(op::DoClean(answers({{"CrName", ""}}), false, false, params).ok());
  EXPECT_TRUE(deletes().empty());
  // No CR step and no [CrName] filter; the pod message still shows.
  for (const auto& l : kubectl.CallLines()) EXPECT_EQ(l.find("cendrixdeploys.zpd.cendrix.com cnx"), std::string::npos);
  EXPECT_NE(capture.out().find("Deleting pods\n"), std::string::npos);
  EXPECT_NE(capture.out().find("Skipping delete of the resource \x1b[1;36mCluster/cnx-zpd-postgres\x1b[0m\n"),
            std::string::npos);

  // A declined CR leaves no empty copy behind.
  zptest::TempDir dir;
  zptest::FakeKubectl k(dir.path());
  k.Default(Response{});
  k.On(list("cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1"), Response{"cnx-zpd-ns1\n"});
  // When the CR is declined, no copy is written and the kubernetes folder stays empty.
  ASSERT_TRUE(op::DoClean(answers(), false, false, params).ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "cendrix/cnx-deploy/ns1/20240102-030405/kubernetes"));
}

TEST_F(CleanTest, DryRunChangesNothing) {
  params.DryRun = true;
  auto failures = op::DoClean(answers(), false, false, params);
  ASSERT_TRUE(failures.ok());
  EXPECT_EQ(*failures, 0);
  // A dry run prints only the heading and sends nothing to kubectl.
  EXPECT_EQ(capture.out(), "\x1b[1;32mCleaning the resources on the cluster!\n\x1b[0m");
  EXPECT_TRUE(kubectl.CallLines().empty());
}

TEST_F(CleanTest, AnswersThatWouldWidenTheCleanAreRefusedFirst) {
  for (bool dryRun : {false, true}) {
    params.DryRun = dryRun;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Namespace", ""}, {"ShortServerName", ""}, {"CrdName", "--kubeconfig=/x"}, {"CrName", "-A"}}) {
      auto st = op::DoClean(answers({{key, value}}), false, false, params);
      ASSERT_FALSE(st.ok()) << key;
      EXPECT_NE(st.error().message().find(key), std::string::npos) << st.error().message();
      // Through the seam the refusal is the clean's error.
      EXPECT_FALSE(op::CleanResources(answers({{key, value}}), params).ok()) << key;
    }
  }
  // For refused answers, neither DoClean nor CleanResources called kubectl, prompted or printed,
  // in either mode.
  EXPECT_TRUE(kubectl.CallLines().empty());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(capture.out().empty()) << capture.out();
}

TEST_F(CleanTest, EveryStepRunsOnAClusterThatForbidsDeletionsAndTheFailuresAreCounted) {
  const Response forbidden{"", "Error from server (Forbidden): not allowed\n", 1};
  // Every delete and patch is forbidden, yet every later step still runs.
  kubectl.On("delete *", forbidden).On("patch *", forbidden);
  kubectl.On(list("cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1"), Response{"cnx-zpd-ns1\n"});
  kubectl.On(list("sts"), Response{"cnx-zpd-ns1-zpd-cc\n"});
  kubectl.On(list("secret"), Response{"ns1-zpd-tls\nzpd-operator-token\n"});
  kubectl.On(list("crd cendrixdeploys.zpd.cendrix.com"), Response{"cendrixdeploys.zpd.cendrix.com\n"});
  // This manifest adds the pg-operator deployment to the operator step.
  tmp.Write("cendrix/cnx-deploy/ns1/20240102-030405/kubernetes/template/a.yaml",
            "kind: Deployment\nmetadata:\n  name: pg-operator\n");
  params.CleanForce = true;
  const op::Answers a = answers({{"PostgresqlOperatorClean", "true"}});

  auto failures = op::DoClean(a, false, false, params);
  ASSERT_TRUE(failures.ok());
  int attempts = 0;
  // Counts delete and patch lines; each one failed, so the total must equal the returned failures.
  for (const auto& l : kubectl.CallLines()) attempts += l.rfind("delete ", 0) == 0 || l.rfind("patch ", 0) == 0;
  EXPECT_EQ(*failures, attempts);
  EXPECT_GT(attempts, 10);
  // Force adds --wait=false --force to the named operator deletions as well.
  EXPECT_TRUE(sent("delete deployment pg-operator -n ns1 --wait=false --force"));
  for (const char* msg : {"Deleting postgres cluster resources\n", "Deleting rabbitmq cluster resources\n",
                          "Deleting statefulsets\n", "Deleting PVCs\n", "Deleting Operator resources\n"}) {
    EXPECT_NE(capture.out().find(msg), std::string::npos) << msg;
  }

  auto st = op::CleanResources(a, params);
  ASSERT_FALSE(st.ok());
  // CleanResources turns the same count into its error message.
  EXPECT_EQ(st.error().message(), format::Sprintf("Clean finished with %d errors", attempts));
}

TEST_F(CleanTest, OperatorResourcesComeFromTheTemplateFolder) {
  tmp.Write("cendrix/cnx-deploy/ns1/20240102-030405/kubernetes/template/a.yaml",
            "kind: Deployment\nmetadata:\n  name: pg-operator\n---\nkind: ServiceAccount\nmetadata:\n  name: pg-sa\n");
  // b.txt is not read as a manifest, since its nameless Pod would otherwise end the run, as the
  // death test below shows.
  tmp.Write("cendrix/cnx-deploy/ns1/20240102-030405/kubernetes/template/b.txt", "kind: Pod\n");
  ASSERT_TRUE(op::DoClean(answers({{"PostgresqlOperatorClean", "true"}}), false, false, params).ok());
  auto d = deletes();
  ASSERT_GE(d.size(), 2u);
  // The operator resources come last, in document order, with the plain wait because force is off.
  EXPECT_EQ(d[d.size() - 2], "delete deployment pg-operator -n ns1 --wait=true");
  EXPECT_EQ(d.back(), "delete serviceaccount pg-sa -n ns1 --wait=true");
  EXPECT_NE(capture.out().find("Deleting Operator resources\n"), std::string::npos);
}

TEST(CleanDeathTest, OperatorResourcesWithoutTheTemplateFolderEndTheRun) {
  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl(tmp.path());
  kubectl.Default(Response{});
  auto saved = op::askDeleteResource;
  op::askDeleteResource = [](const std::string&, const std::string&) -> zp::Result<bool> { return true; };
  op::Answers a = {{"ServerType", "cnx-release"}, {"Namespace", "ns1"}, {"ShortServerName", "zpr"},
                   {"GenerationDateTime", "20240102-030405"}, {"RabbitmqOperatorClean", "true"}};
  // RabbitmqOperatorClean asks for operator manifests, and with no template folder the listing of
  // its files ends the run.
  EXPECT_EXIT((void)op::DoClean(a, false, false, op::OpParams{}), ::testing::ExitedWithCode(1),
              "Error while getting files from .*template: ");
  op::askDeleteResource = saved;
}

TEST(CleanDeathTest, AManifestWithoutANameEndsTheRunBeforeANamelessDelete) {
  auto saved = op::askDeleteResource;
  op::askDeleteResource = [](const std::string&, const std::string&) -> zp::Result<bool> { return true; };
  // An empty name and an empty kind each end the run before any delete is sent.
  for (const char* doc : {"kind: Deployment\nmetadata:\n  name: \"\"\n", "kind: \"\"\nmetadata:\n  name: x\n"}) {
    zptest::TempDir dir;
    zptest::FakeKubectl k(dir.path());
    // Every listing returns anything-0, so a deployment taken as nameless would have matched it.
    k.Default(Response{"anything-0\n"});
    dir.Write("cendrix/cnx-release/ns1/20240102-030405/kubernetes/template/a.yaml", doc);
    op::Answers a = {{"ServerType", "cnx-release"}, {"Namespace", "ns1"}, {"ShortServerName", "zpr"},
                     {"GenerationDateTime", "20240102-030405"}, {"PostgresqlOperatorClean", "true"}};
    EXPECT_EXIT((void)op::DoClean(a, false, false, op::OpParams{}), ::testing::ExitedWithCode(1),
                "Error while getting kind and name from file .*a.yaml: the resource has an empty kind or metadata.name");
    // Taken as nameless, the document would have deleted every deployment, or sent no kind.
    for (const auto& l : k.CallLines()) {
      EXPECT_NE(l, "delete deployment anything-0 -n ns1");
      EXPECT_EQ(l.find("delete  "), std::string::npos) << l;
    }
  }
  op::askDeleteResource = saved;
}

}  // namespace
