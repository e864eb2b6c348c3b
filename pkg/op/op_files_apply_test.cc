/*
 * Tests the apply path against a fake kubectl that records each call and answers by pattern. The
 * replace and clean questions are swapped for lambdas, TMPDIR points at an empty folder, console
 * output is captured, and a step clock is injected. The cases cover per-document apply and wait,
 * dry runs, backups of replaced resources, the YAML walk and PVC patching. They also cover the
 * helm status wait and its timeout, the CR-only setup, and the clean before an apply with its
 * failures and refusals.
 */
#include "pkg/op/op_files_apply.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using Response = zptest::FakeKubectl::Response;

// The run folder for a cnx-deploy server in ns1; ApplyFilesToCluster's paths for these answers
// resolve into it.
constexpr const char* kRun = "cendrix/cnx-deploy/ns1/20240102-030405/kubernetes/";
// Two documents, a deployment and a service. They show the per-document apply and that only the
// deployment's kind is waited for.
constexpr const char* kTwoDocs =
    "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n---\napiVersion: v1\nkind: Service\nmetadata:\n"
    "  name: web-svc\n";

// This is the exact kubectl line an existence check sends. Answering it with the name makes the
// resource count as existing.
std::string exists(const std::string& kind, const std::string& name) {
  return "get " + kind + " " + name +
         " -n ns1 -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
}

// Death tests need the fatal message on the real standard error.
void uncaptured() {
  console::SetStream(console::Stream::Out, nullptr);
  console::SetStream(console::Stream::Err, nullptr);
}

// The clock of the waits: it moves only when the code sleeps.
class StepClock : public k8s::Clock {
 public:
  // Starts at steady_clock's epoch and moves only in Sleep. To pass a one-minute deadline, the
  // helm loop therefore needs 60 sleeps.
  std::chrono::steady_clock::time_point Now() override { return now; }
  void Sleep(std::chrono::steady_clock::duration d) override {
    now += d;
    sleeps++;
  }
  std::chrono::steady_clock::time_point now{};
  // 0 shows that helm succeeded on its first attempt.
  int sleeps = 0;
};

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmpdir);
    savedReplace_ = op::askReplaceResource;
    savedStart_ = op::askStartCleaning;
    // The question records kind/name and the file path as shown, then answers with the replace
    // flag. The originals are put back in TearDown.
    op::askReplaceResource = [this](const std::string& kind, const std::string& name,
                                    const std::string& file) -> zp::Result<bool> {
      asked.push_back(kind + "/" + name + " " + file);
      return replace;
    };
    // Every unmatched call succeeds with no output, so resources look absent and waits succeed.
    kubectl.Default(Response{});
  }
  void TearDown() override {
    op::askReplaceResource = savedReplace_;
    op::askStartCleaning = savedStart_;
    // Verbose is global, so it is reset to keep later tests free of verbose lines.
    util::IsVerbose = false;
  }
  Lines applies() const {
    Lines out;
    // One entry per kubectl apply call; the tests use only the count.
    for (const auto& call : kubectl.Calls()) {
      if (!call.empty() && call[0] == "apply") out.push_back(call[5]);
    }
    return out;
  }
  Lines leftovers() const {
    Lines out;
    // Lists what is left in TMPDIR. An empty list after an apply shows that every temporary
    // document was removed.
    for (const auto& e : std::filesystem::directory_iterator(tmpdir)) out.push_back(e.path().filename().string());
    return out;
  }

  zptest::TempDir tmp;
  std::filesystem::path tmpdir = tmp.path() / "tmp";
  // Points mkstemps at tmpdir for the fixture's lifetime.
  zptest::ScopedEnv tmpEnv{"TMPDIR", tmpdir.string()};
  zptest::FakeKubectl kubectl{tmp.path()};
  console::ScopedCapture capture;
  StepClock clock;
  // Installs the step clock for the waits, so the timeout test ends without real waiting.
  k8s::ScopedClock scopedClock{&clock};
  Lines asked;
  // What the replace question answers.
  bool replace = true;
  op::OpParams params;

 private:
  decltype(op::askReplaceResource) savedReplace_;
  decltype(op::askStartCleaning) savedStart_;
};

TEST_F(ApplyTest, EachDocumentIsAppliedFromAPrivateFileAndWaitedForByKind) {
  auto file = tmp.Write("t/two.yaml", kTwoDocs);
  kubectl.On("apply *", Response{"applied\n"});
  params.WaitForOperator = 3;
  // Verbose is on so that the Checking type line is printed, for the service too.
  util::IsVerbose = true;
  auto result = op::applyYamlFile("ns1", file.string(), "", params);

  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].Kind, "deployment");
  EXPECT_EQ(result[1].Name, "web-svc");
  auto calls = kubectl.Calls();
  Lines lines = kubectl.CallLines();
  // Five calls: exists, apply and wait for the deployment, then exists and apply for the service.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], exists("deployment", "web"));
  ASSERT_EQ(calls[1].size(), 7u);
  EXPECT_EQ((Lines{calls[1][0], calls[1][1], calls[1][2], calls[1][3], calls[1][5], calls[1][6]}),
            (Lines{"apply", "--server-side", "--force-conflicts", "-f", "-n", "ns1"}));
  // The temporary path differs on each run, so only its folder and resource- prefix are checked.
  EXPECT_EQ(std::filesystem::path(calls[1][4]).parent_path(), tmpdir);
  EXPECT_EQ(std::filesystem::path(calls[1][4]).filename().string().rfind("resource-", 0), 0u);
  // WaitForOperator=3 becomes a 180-second timeout.
  EXPECT_EQ(lines[2], "wait --for condition=Available deployment/web --timeout=180s -n ns1");
  EXPECT_EQ(lines[3], exists("service", "web-svc"));  // a service is applied, not waited for
  EXPECT_EQ(calls[4][0], "apply");
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());

  const std::string out = capture.out();
  EXPECT_NE(out.find("Applied resource \x1b[1;36mdeployment/web\x1b[0m from the file t/two.yaml\n"), std::string::npos);
  EXPECT_NE(out.find("Waiting type deployment: deployment/web for Available\n"), std::string::npos);
  EXPECT_NE(out.find("Checking type service: service/web-svc\n"), std::string::npos);
}

TEST_F(ApplyTest, DryRunAsksAndAppliesNothing) {
  auto file = tmp.Write("t/two.yaml", kTwoDocs);
  params.DryRun = true;
  // A dry run returns both kinds and names without a single kubectl call or question, even when a
  // backup base is given.
  auto result = op::applyYamlFile("ns1", file.string(), "base", params);
  EXPECT_EQ(result.size(), 2u);
  EXPECT_TRUE(kubectl.CallLines().empty());
  EXPECT_TRUE(asked.empty());
  const std::string skip = "Skipping apply the file " + file.string() + "\n";
  EXPECT_EQ(capture.out(), skip + skip);
}

TEST_F(ApplyTest, AnExistingResourceIsReplacedWithABackupOrSkipped) {
  auto cr = tmp.Write(std::string(kRun) + "cnx-deploy_cr.yaml",
                      "apiVersion: zpd.cendrix.com/v1\nkind: CendrixDeploy\nmetadata:\n  name: cnx-zpd-ns1\n");
  const std::string base = (tmp.path() / kRun / "cnx-deploy_cr_20240102-030405").string();
  // The existence check answers with the name, so the CR counts as existing and the replace
  // question is asked.
  kubectl.On(exists("cendrixdeploy", "cnx-zpd-ns1"), Response{"cnx-zpd-ns1\n"});
  // The resource's YAML as the cluster returns it; this text must land in the backup.
  kubectl.On("get cendrixdeploy cnx-zpd-ns1 -n ns1 -o yaml", Response{"kind: CendrixDeploy\nspec: {keystore: k}\n"});

  op::applyYamlFile("ns1", cr.string(), base, params);
  EXPECT_EQ(asked, (Lines{"cendrixdeploy/cnx-zpd-ns1 " + std::string(kRun) + "cnx-deploy_cr.yaml"}));
  EXPECT_EQ(zptest::ReadFile(base + ".0"), "kind: CendrixDeploy\nspec: {keystore: k}\n");
  struct stat st {};
  ASSERT_EQ(stat((base + ".0").c_str(), &st), 0);
  // The backup was created empty with mode 0600 before the YAML was saved into it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(applies().size(), 1u);
  // The CR kind waits for Deployed=True, with the default params giving 120s.
  EXPECT_EQ(kubectl.CallLines().back(), "wait --for condition=Deployed=True cendrixdeploy/cnx-zpd-ns1 --timeout=120s -n ns1");

  // Answered no: no backup, no apply, no wait.
  std::filesystem::remove(base + ".0");
  replace = false;
  zptest::TempDir dir(false);
  // A second fake takes the calls of this run only, so its list starts empty.
  zptest::FakeKubectl k(dir.path());
  k.Default(Response{});
  k.On(exists("cendrixdeploy", "cnx-zpd-ns1"), Response{"cnx-zpd-ns1\n"});
  auto result = op::applyYamlFile("ns1", cr.string(), base, params);
  // The skipped CR is still listed in the result.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(k.CallLines(), (Lines{exists("cendrixdeploy", "cnx-zpd-ns1")}));
  EXPECT_FALSE(std::filesystem::exists(base + ".0"));
  EXPECT_NE(capture.out().find("Skipping apply the file " + cr.string() + "\n"), std::string::npos);
}

TEST_F(ApplyTest, WalkListsNamesEndingInYamlOrYmlInNameOrder) {
  tmp.Write("w/b.yaml", "");
  tmp.Write("w/a/z.yml", "");
  // a.yml.txt and c.json fail the suffix test. plainyaml passes because only the end of the path
  // counts, and the folder dir.yaml is both listed and walked.
  tmp.Write("w/a.yml.txt", "");
  tmp.Write("w/plainyaml", "");
  tmp.Write("w/c.json", "");
  std::filesystem::create_directories(tmp.path() / "w/dir.yaml");
  const std::string w = (tmp.path() / "w").string();
  auto files = op::walkFolderForYamls(w);
  ASSERT_TRUE(files.ok());
  // Name order puts folder a's z.yml before b.yaml, and full paths are returned.
  EXPECT_EQ(*files, (Lines{w + "/a/z.yml", w + "/b.yaml", w + "/dir.yaml", w + "/plainyaml"}));
  auto missing = op::walkFolderForYamls(w + "/none");
  ASSERT_FALSE(missing.ok());
  // The missing root's lstat error is returned.
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos);
}

TEST_F(ApplyTest, ClaimsOfTheReleaseArePatchedOthersSkipped) {
  // Two of the four listed names contain cnx-zpd-ns1 and are patched.
  kubectl.On("get pvc -n ns1 *", Response{"a-other\ndata-cnx-zpd-ns1-0\nother\ndata-cnx-zpd-ns1-1\n"});
  // The second patch fails with exit status 1; its output is logged and the loop goes on.
  kubectl.On("patch pvc data-cnx-zpd-ns1-1 *", Response{"", "boom\n", 1});
  op::patchPvcResources({{"Namespace", "ns1"}, {"CrName", "cnx-zpd"}});
  const std::string patch =
      R"({"metadata": {"labels": {"app.kubernetes.io/managed-by": "Helm"}, "annotations": {"meta.helm.sh/release-name": "cnx-zpd", "meta.helm.sh/release-namespace": "ns1"}}})";
  Lines lines = kubectl.CallLines();
  // The listing plus two patches; names without the prefix cause no call.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "patch pvc data-cnx-zpd-ns1-0 -n ns1 --type=merge --patch " + patch);
  EXPECT_EQ(lines[2], "patch pvc data-cnx-zpd-ns1-1 -n ns1 --type=merge --patch " + patch);
  EXPECT_NE(capture.err().find("\nError while patching pvc/data-cnx-zpd-ns1-1: boom\n"), std::string::npos);

  // A helm release taken over names the release.
  zptest::TempDir dir(false);
  zptest::FakeKubectl k(dir.path());
  k.On("get pvc *", Response{"data-rel-ns1-0\n"});
  k.Default(Response{});
  // helmToOperator switches the release to ReleaseName, so the prefix becomes rel-ns1 and the
  // annotation names rel.
  op::patchPvcResources({{"Namespace", "ns1"}, {"CrName", "cnx-zpd"}, {"UpgradeType", "helmToOperator"},
                         {"ReleaseName", "rel"}});
  ASSERT_EQ(k.CallLines().size(), 2u);
  EXPECT_NE(k.CallLines()[1].find(R"("meta.helm.sh/release-name": "rel")"), std::string::npos);
}

// Seams and wait table as the apply sees them, with a fake helm on the path.
class HelmStatusTest : public ApplyTest {
 protected:
  void SetUp() override {
    ApplyTest::SetUp();
    std::filesystem::create_directories(bin);
    // The fake helm exits 0 for version and logs every other call. It answers with a deployed
    // status only once helm.ok exists, and exits 1 otherwise.
    std::ofstream(bin / "helm") << "#!/bin/sh\n[ \"$1\" = version ] && exit 0\necho \"$@\" >> " << (tmp.path() / "helm.log").string()
                                << "\n[ -f " << (tmp.path() / "helm.ok").string()
                                << " ] || exit 1\necho STATUS: deployed\n";
    chmod((bin / "helm").c_str(), 0755);
  }
  std::filesystem::path bin = tmp.path() / "bin";
  // The fake helm comes first on PATH.
  zptest::ScopedEnv path{"PATH", bin.string() + ":" + std::string(getenv("PATH"))};
};

TEST_F(HelmStatusTest, WaitsOnTheInjectedClockThenPrintsTheRestartHints) {
  // helm.ok is present, so the first status call succeeds and the clock never sleeps.
  std::ofstream(tmp.path() / "helm.ok") << "";
  // A server type that is neither known one prints only the edit hint.
  op::Answers a = {{"Namespace", "ns1"}, {"ServerType", "cnx-other"}};
  op::helmInstallStatus(a, "cendrixdeploys.zpd.cendrix.com", "cnx-zpd-ns1", 5);
  EXPECT_EQ(zptest::ReadFile(tmp.path() / "helm.log"), "status cnx-zpd-ns1 -n ns1\n");
  EXPECT_EQ(capture.out(),
            "\x1b[1;32mChecking helm installation status\n\x1b[0m"
            "Operator's \x1b[1;36mcnx-zpd-ns1\x1b[0m helm status in the namespace \x1b[1;36mns1\x1b[0m for the "
            "installation:\nSTATUS: deployed\n\n"
            "## To edit custom resource cnx-zpd-ns1\nkubectl edit cendrixdeploys.zpd.cendrix.com cnx-zpd-ns1 -n ns1\n");
  EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(HelmStatusTest, WithoutHelmOnlyTheSkipLine) {
  // A PATH with no helm on it.
  zptest::ScopedEnv noHelm{"PATH", (tmp.path() / "empty").string()};
  op::helmInstallStatus({}, "crd", "cr", 5);
  EXPECT_EQ(capture.out(),
            "Skipping checking helm installation status, there is no helm in the path on the local system\n");
}

TEST_F(HelmStatusTest, ATimeoutEndsTheRunAfterTheMinutesOnTheClock) {
  // Without helm.ok every status call fails. After the sleeps the step clock passes the one-minute
  // deadline, and the run ends with exit code 1.
  EXPECT_EXIT(
      {
        uncaptured();
        op::helmInstallStatus({{"Namespace", "ns1"}}, "crd", "cnx-zpd-ns1", 1);
      },
      ::testing::ExitedWithCode(1), "Timeout while waiting for operator cnx-zpd-ns1 to be available");
}

TEST_F(ApplyTest, OnlyTheCrFileOnACertifiedSetupWithoutScc) {
  tmp.Write(std::string(kRun) + "template/op.yaml", "kind: ConfigMap\nmetadata:\n  name: op-config\n");
  tmp.Write(std::string(kRun) + "cnx-deploy_cr.yaml", "kind: CendrixDeploy\nmetadata:\n  name: cnx-zpd-ns1\n");
  // The CRD listing used by the lookup after the apply; the second listed name passes the filter.
  kubectl.On("get crd -n ns1 *", Response{"aaa.other.io\ncendrixdeploys.zpd.cendrix.com\n"});
  op::Answers a = {{"ServerType", "cnx-deploy"}, {"Namespace", "ns1"}, {"GenerationDateTime", "20240102-030405"},
                   {"ShortServerName", "zpd"}, {"K8sSetup", "OpenshiftCertified"}, {"EnableSCC", "false"}};
  params.WaitForOperator = 1;
  auto names = op::ApplyFilesToCluster(a, params);
  EXPECT_EQ(names.CrdName, "cendrixdeploys.zpd.cendrix.com");
  EXPECT_EQ(names.CrName, "cnx-zpd-ns1");
  // Only the CR file is applied; template/op.yaml is left out.
  ASSERT_EQ(applies().size(), 1u);

  // With SCC the template folder goes first.
  zptest::TempDir dir(false);
  zptest::FakeKubectl k(dir.path());
  k.Default(Response{});
  // With SCC enabled the template folder is applied too, making two applies.
  a["EnableSCC"] = "true";
  names = op::ApplyFilesToCluster(a, params);
  EXPECT_EQ(names.CrdName, "");  // no CRD listed: found none
  EXPECT_EQ(names.CrName, "cnx-zpd-ns1");
  int applied = 0;
  for (const auto& call : k.Calls()) applied += call[0] == "apply";
  EXPECT_EQ(applied, 2);
}

TEST_F(ApplyTest, CleanBeforeAnsweredNoGoesOnWithTheApply) {
  tmp.Write(std::string(kRun) + "cnx-deploy_cr.yaml", "kind: CendrixDeploy\nmetadata:\n  name: cnx-zpd-ns1\n");
  std::filesystem::create_directories(tmp.path() / kRun / "template");
  int askedStart = 0;
  // Counts the calls and answers no, so nothing is cleaned but the apply still runs.
  op::askStartCleaning = [&]() -> zp::Result<bool> {
    askedStart++;
    return false;
  };
  op::Answers a = {{"ServerType", "cnx-deploy"}, {"Namespace", "ns1"}, {"GenerationDateTime", "20240102-030405"},
                   {"IsCrdReused", "true"}};
  params.CleanBefore = true;
  params.WaitForOperator = 1;
  op::ApplyFilesToCluster(a, params);
  EXPECT_EQ(askedStart, 1);
  const std::string out = capture.out();
  EXPECT_NE(out.find("\x1b[1;32mSkipped cleaning of the resources!\n\x1b[0m"), std::string::npos);
  EXPECT_LT(out.find("Skipped cleaning"), out.find("Applying resources to the cluster!"));
  EXPECT_NE(out.find("Skip deleting file "), std::string::npos);  // the reused CRD's file was not there
  EXPECT_NE(out.find("CRD creation will be skipped, expecting to have CRD already on cluster\n"), std::string::npos);
  EXPECT_EQ(applies().size(), 1u);

  // A dry run does not ask.
  params.DryRun = true;
  // A dry run skips the clean question entirely.
  op::ApplyFilesToCluster(a, params);
  EXPECT_EQ(askedStart, 1);
}

// A server's answers for the clean before an apply, with its template folder and CR file.
class CleanBeforeApplyTest : public ApplyTest {
 protected:
  void SetUp() override {
    ApplyTest::SetUp();
    tmp.Write(std::string(kRun) + "template/op.yaml", "kind: ConfigMap\nmetadata:\n  name: op-config\n");
    tmp.Write(std::string(kRun) + "cnx-deploy_cr.yaml", "kind: CendrixDeploy\nmetadata:\n  name: cnx-zpd-ns1\n");
    savedDelete_ = op::askDeleteResource;
    // Every question answers yes, so the whole clean runs against the fake.
    op::askStartCleaning = []() -> zp::Result<bool> { return true; };
    op::askDeleteResource = [](const std::string&, const std::string&) -> zp::Result<bool> { return true; };
    params.CleanBefore = true;
    params.WaitForOperator = 1;
  }
  void TearDown() override {
    op::askDeleteResource = savedDelete_;
    ApplyTest::TearDown();
  }
  bool deleted(const std::string& line) const {
    // True when kubectl received exactly this line.
    const Lines calls = kubectl.CallLines();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }

  // Answers for a plain setup that pass the clean's checks; the refusal test changes one or two of
  // them per case.
  op::Answers a = {{"ServerType", "cnx-deploy"}, {"Namespace", "ns1"},     {"GenerationDateTime", "20240102-030405"},
                   {"ShortServerName", "zpd"},   {"CrName", "cnx-zpd-ns1"}, {"CrdName", "cendrixdeploys.zpd.cendrix.com"},
                   {"K8sSetup", "PlainK8s"}};

 private:
  decltype(op::askDeleteResource) savedDelete_;
};

TEST_F(CleanBeforeApplyTest, FailedDeletionsAreReportedOnceAndTheApplyGoesOn) {
  kubectl.On("get configmap -n ns1 *", Response{"ns1-zpd-settings\nns1-zpd-tls\n"});
  // One of the two configmap deletions is forbidden; the other still runs.
  kubectl.On("delete configmap ns1-zpd-settings *", Response{"", "Error from server (Forbidden): no\n", 1});
  auto names = op::ApplyFilesToCluster(a, params);
  EXPECT_EQ(names.CrName, "cnx-zpd-ns1");
  EXPECT_TRUE(deleted("delete configmap ns1-zpd-tls -n ns1"));
  // Both the template file and the CR file are applied despite the failed deletion.
  EXPECT_EQ(applies().size(), 2u);
  const std::string err = capture.err();
  EXPECT_NE(err.find("\x1b[1;33mClean finished with 1 errors\n\x1b[0m"), std::string::npos) << err;
  // The clean's summary appears once only.
  EXPECT_EQ(err.find("Clean finished with", err.find("Clean finished with") + 1), std::string::npos) << err;
  const std::string out = capture.out();
  // The clean runs before the apply begins.
  EXPECT_LT(out.find("Deleting configmaps\n"), out.find("Applying resources to the cluster!"));

  // Without a failure there is no such line.
  zptest::TempDir dir(false);
  zptest::FakeKubectl k(dir.path());
  k.Default(Response{});
  console::ScopedCapture again;
  op::ApplyFilesToCluster(a, params);
  EXPECT_EQ(again.err().find("Clean finished"), std::string::npos) << again.err();
  EXPECT_NE(again.out().find("Applying resources to the cluster!"), std::string::npos);
}

// What the clean refuses still ends the run, before anything is applied.
TEST_F(CleanBeforeApplyTest, RefusalsStillEndTheRun) {
  // A document with an empty name, placed where the walk finds it. Only a case whose clean passes
  // its checks gets as far as the apply and ends on it.
  tmp.Write(std::string(kRun) + "template/nameless.yaml", "kind: Deployment\nmetadata:\n  name: \"\"\n");
  struct Case {
    std::map<std::string, std::string> changes;
    std::string message;
  };
  for (const Case& c : {
           // Each case changes one or two answers and expects the run to end with the matching
           // message.
           Case{{{"ShortServerName", ""}}, "Error while cleaning the resources: refusing to clean with an empty "
                                           "\"ShortServerName\" answer"},
           Case{{{"CrName", "-A"}}, "Error while cleaning the resources: refusing CrName \"-A\""},
           // The runner's answers are checked where its clean begins, after the server's.
           Case{{{"RemoteRunnerClean", "true"}, {"RemoteRunnerReleaseName", "--kubeconfig=/x"}},
                "Error while cleaning the resources: refusing RemoteRunnerReleaseName \"--kubeconfig=/x\""},
           Case{{{"PostgresqlOperatorClean", "true"}},
                "Error while getting kind and name from file .*nameless.yaml: the resource has an empty kind or "
                "metadata.name"},
       }) {
    op::Answers changed = a;
    for (const auto& [k, v] : c.changes) changed[k] = v;
    // uncaptured runs inside the child process only, so the parent keeps the fixture's capture.
    EXPECT_EXIT((uncaptured(), op::ApplyFilesToCluster(changed, params)), ::testing::ExitedWithCode(1), c.message);
  }
  // In name order nameless.yaml comes before op.yaml, so even the case that gets past the clean
  // ends before its first apply.
  EXPECT_TRUE(applies().empty());
}

TEST_F(ApplyTest, FailedWaitsAndAppliesEndTheRun) {
  auto file = tmp.Write("t/two.yaml", kTwoDocs);
  // With WaitForOperator 0 the deployment's wait reports a timeout. The describe and logs hints
  // are printed before the run ends.
  params.WaitForOperator = 0;
  EXPECT_EXIT((uncaptured(), op::applyYamlFile("ns1", file.string(), "", params)), ::testing::ExitedWithCode(1),
              "Failed with waiting for the resource deployment/web in the namespace ns1 with error: timeout while "
              "waiting for deployment/web to be Available\n For more details check:\n - Check the describe events "
              "with the describe command: kubectl describe deployment/web -n ns1\n - Check the logs for the more "
              "details with commands: kubectl logs deployment/web -n ns1 -f --all-containers=true\n.*Stopping because "
              "error during wait for the resource deployment/web\n");
  // An apply that exits 1 ends the run with kubectl's error output in the message.
  kubectl.On("apply *", Response{"", "refused\n", 1});
  EXPECT_EXIT((uncaptured(), op::applyYamlFile("ns1", file.string(), "", params)), ::testing::ExitedWithCode(1),
              "Error while applying file .*two.yaml: error while executing: command: .*refused");
}

}  // namespace
