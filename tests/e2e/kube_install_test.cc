// `zp kube install` and `zp kube clean` against the fake cluster with the fixture operator
// blueprints: what kubectl is sent, what the cluster holds afterwards and the files left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"
#include "yaml/resolve.h"
#include "yaml/yaml.h"

namespace {

using Lines = std::vector<std::string>;
using Response = zptest::FakeTools::Response;

// Documents of a YAML file as kind and name.
std::vector<std::pair<std::string, std::string>> documents(const std::filesystem::path& p);

// Each test gets a fresh KubeRun whose fake tools hold the cluster state that kubectl calls read
// and change.
class KubeInstallTest : public ::testing::Test {
 protected:
  // The operator is not there to mark the custom resource deployed: its wait is answered.
  // Without helm on the path (and the tool checks on, so that this is noticed) the operator's
  // release is not waited for.
  void SetUp() override { prepare(kube); }
  // prepare is static so that tests building a second KubeRun can give it the same setup. The
  // trailing "*" in the pattern matches any resource being waited on.
  static void prepare(zptest::KubeRun& run) {
    run.tools.On("kubectl", "wait --for condition=Deployed=True *", Response{"condition met\n"});
    run.tools.Remove("helm");
    run.env.erase("ZP_SKIP_TOOL_CHECK");
  }

  // A custom resource definition the cluster already knows.
  void seedCrd(const std::string& group, const std::string& plural, const std::string& kind, bool namespaced = true) {
    // Adds the definition to the fixture's own fake tools.
    seedCrd(tools, group, plural, kind, namespaced);
  }
  static void seedCrd(zptest::FakeTools& tools, const std::string& group, const std::string& plural,
                      const std::string& kind, bool namespaced = true) {
    // The definition is named plural.group, as kubectl expects. It has one served and stored
    // version "v1", and `namespaced` selects Namespaced or Cluster scope.
    tools.AddObject({{"apiVersion", "apiextensions.k8s.io/v1"},
                     {"kind", "CustomResourceDefinition"},
                     {"metadata", {{"name", plural + "." + group}}},
                     {"spec",
                      {{"group", group},
                       {"scope", namespaced ? "Namespaced" : "Cluster"},
                       {"names", {{"plural", plural}, {"singular", kind}, {"kind", kind}}},
                       {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}});
  }

  // Prompts are skipped and the fixture repo is used; `extra` flags go after the answers file.
  zptest::RunResult install(const std::string& answers, Lines extra = {}) {
    Lines args = {"kube", "install", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a", answersFile(answers)};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }
  // A fixture answers file, or one written in the run's folder with changed keys.
  std::string answersFile(const std::string& name, const std::map<std::string, std::string>& changes = {}) {
    // With no changes, the fixture file is used in place and nothing is written.
    if (changes.empty()) return zptest::FixtureAnswers(name);
    std::ifstream in(zptest::FixtureAnswers(name));
    std::string text, line;
    std::map<std::string, std::string> left = changes;
    while (std::getline(in, line)) {
      // The key is everything before the first colon, indentation included, so only unindented
      // top-level keys match. For {"K8sSetup", "Openshift"}, the line "K8sSetup: <old>" becomes
      // "K8sSetup: Openshift".
      auto colon = line.find(':');
      std::string key = colon == std::string::npos ? "" : line.substr(0, colon);
      if (left.count(key)) {
        line = key + ": " + left[key];
        // Each key is replaced once; a later duplicate of the same key stays as it was.
        left.erase(key);
      }
      text += line + "\n";
    }
    // Keys that no line matched are appended at the end of the file.
    for (const auto& [k, v] : left) text += k + ": " + v + "\n";
    // The file is written as "answers-" plus the fixture name in the run's folder, and its path is
    // returned.
    return kube.Write("answers-" + name, text).string();
  }

  std::vector<nlohmann::json> kubectlCalls() const {
    std::vector<nlohmann::json> out;
    for (const auto& c : tools.Calls("kubectl")) out.push_back(c.argv);
    return out;
  }
  // Keeps the joined command lines whose first argument is one of the wanted verbs, in call order.
  Lines verbs(const std::set<std::string>& wanted) const {
    Lines out;
    for (const auto& c : tools.Calls("kubectl")) {
      if (!c.argv.empty() && wanted.count(c.argv[0])) out.push_back(c.Line());
    }
    return out;
  }
  // The files given to `kubectl apply` from the call numbered `from` on, each after the last
  // delete among those calls.
  Lines appliedSince(std::size_t from) const {
    Lines out;
    const auto calls = tools.Calls("kubectl");
    for (std::size_t i = from; i < calls.size(); ++i) {
      // A clean before an install deletes first and applies afterwards. Clearing the list here
      // leaves only the applies that follow the last delete.
      if (calls[i].argv.at(0) == "delete") out.clear();
      if (calls[i].argv.at(0) == "apply") out.push_back(calls[i].Line());
    }
    return out;
  }
  // The newest run's documents (template folder and CR) were all applied after the calls
  // numbered below `from`, and the cluster holds each.
  void expectEverythingAppliedSince(std::size_t from, const std::string& serverType = "cnx-deploy",
                                    const std::string& ns = "cendrix") const {
    std::filesystem::path folder;
    for (const auto& f : kube.GeneratedFiles()) {
      // Matching files lie under cendrix/<serverType>/<ns>/. The folder is cut right after
      // "/kubernetes".
      auto at = f.find("/kubernetes/");
      if (at == std::string::npos || f.rfind("cendrix/" + serverType + "/" + ns + "/", 0) != 0) continue;
      // std::max on paths compares them lexicographically, and the greatest matching folder is
      // taken as the newest run's.
      folder = std::max(folder, kube.dir() / f.substr(0, at + std::string("/kubernetes").size()));
    }
    ASSERT_FALSE(folder.empty());
    std::size_t docs = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder / "template")) {
      if (e.path().extension() != ".yaml") continue;
      for (const auto& [kind, name] : documents(e.path())) {
        docs++;
        // Cluster-scoped objects are stored with an empty namespace, so either lookup counts.
        EXPECT_TRUE(tools.Object(kind, ns, name) || tools.Object(kind, "", name)) << kind << "/" << name;
      }
    }
    // The CR lies beside the template folder as <serverType>_cr.yaml and must be in the namespace.
    for (const auto& [kind, name] : documents(folder / (serverType + "_cr.yaml"))) {
      docs++;
      EXPECT_TRUE(tools.Object(kind, ns, name)) << kind << "/" << name;
    }
    // More than one document guarantees that the apply count below is checked against something
    // real.
    EXPECT_GT(docs, 1u);
    // Each document is applied with a call of its own, so applies after the last delete equal the
    // document count.
    EXPECT_EQ(appliedSince(from).size(), docs) << ::testing::PrintToString(appliedSince(from));
  }
  Lines leftoversInTmp() const {
    Lines out;
    // Only top-level names are listed; resource files left in tmp would show here.
    for (const auto& e : std::filesystem::directory_iterator(kube.dir() / "tmp")) out.push_back(e.path().filename());
    return out;
  }
  std::filesystem::path kubernetesFolder(const std::string& serverType, const std::string& ns) const {
    // Unlike expectEverythingAppliedSince, this returns the first matching folder, not the
    // greatest. It returns an empty path when no generated file matches.
    for (const auto& f : kube.GeneratedFiles()) {
      auto at = f.find("/kubernetes/");
      if (at != std::string::npos && f.rfind("cendrix/" + serverType + "/" + ns + "/", 0) == 0) {
        return kube.dir() / f.substr(0, at + std::string("/kubernetes").size());
      }
    }
    return {};
  }

  zptest::KubeRun kube;
  // Declared after `kube`, so the reference binds to a member that is already constructed.
  zptest::FakeTools& tools = kube.tools;
};

yaml::Value readYaml(const std::filesystem::path& p) {
  yaml::Value v;
  // EXPECT rather than ASSERT: a parse failure is reported and an empty value is returned, so the
  // test goes on.
  EXPECT_TRUE(yaml::Unmarshal(zptest::ReadFile(p), &v).ok()) << p;
  return v;
}

// Walks nested map keys and returns "" if a step is not a map, a key is missing, or the end value
// is not a string.
std::string at(const yaml::Value& doc, const Lines& path) {
  const yaml::Value* v = &doc;
  for (const auto& k : path) {
    if (!v->IsMap() || !(v = v->AsMap().Get(k))) return "";
  }
  return v->IsString() ? v->AsString() : "";
}

// Documents of a YAML file as kind and name.
std::vector<std::pair<std::string, std::string>> documents(const std::filesystem::path& p) {
  std::vector<std::pair<std::string, std::string>> out;
  yaml::Decoder d = yaml::NewDecoder(zptest::ReadFile(p));
  for (;;) {
    yaml::Value v;
    // Decoding stops at the first error, which includes the end of input.
    if (!d.DecodeWithPosition(&v).Err.ok()) break;
    // Documents that are not mappings are skipped; a missing kind or name becomes "".
    if (v.IsMap()) out.emplace_back(at(v, {"kind"}), at(v, {"metadata", "name"}));
  }
  return out;
}

// A tool that writes without end is killed once its output passes the limit (small here).
TEST_F(KubeInstallTest, AnEndlessToolEndsTheRun) {
  // current-context answers with output that never ends, and the limit is set to 1 MiB for this
  // run.
  kube.tools.On("kubectl", "config current-context", Response::Endlessly("kind-dev\n"));
  kube.env["ZP_TEST_OUTPUT_LIMIT"] = "1048576";
  auto r = install("deploy-install.yaml");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.err.find("output of kubectl exceeds 1048576 bytes\n") != std::string::npos) << r.err;
  // The run ends at the endless call, and RunningCalls being empty shows the tool process did not
  // outlive it.
  EXPECT_EQ(kube.tools.CallLines("kubectl").back(), "config current-context");
  EXPECT_EQ(kube.tools.RunningCalls(), Lines{});
}

TEST_F(KubeInstallTest, InstallCreatesTheNamespaceAppliesEachDocumentAndWaits) {
  // -v and a one-minute operator wait make install wait for the operator deployment after applying
  // it.
  auto r = install("deploy-install.yaml", {"-v", "--wait-for-operator", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  Lines calls = verbs({"create", "apply", "wait"});
  ASSERT_FALSE(calls.empty());
  // Namespace creation comes before any apply.
  EXPECT_EQ(calls[0], "create namespace cendrix");
  // Every apply is server-side with forced conflicts, from a temporary resource file, into the
  // namespace.
  std::regex apply(R"(apply --server-side --force-conflicts -f .*/tmp/resource-[^/]*\.yaml -n cendrix)");
  int applies = 0;
  bool waitedForOperator = false;
  // Starts at 1 because entry 0 is the namespace creation checked above.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    if (calls[i].rfind("apply ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(calls[i], apply)) << calls[i];
      applies++;
    } else if (calls[i].rfind("wait --for condition=Available deployment/", 0) == 0) {
      // In the filtered list, the operator wait comes right after an apply.
      EXPECT_EQ(calls[i - 1].rfind("apply ", 0), 0u) << "a wait follows its apply";
      waitedForOperator = true;
    }
  }
  EXPECT_TRUE(waitedForOperator) << ::testing::PrintToString(calls);

  // Every applied document is in the cluster.
  auto folder = kubernetesFolder("cnx-deploy", "cendrix");
  ASSERT_FALSE(folder.empty());
  int docs = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder / "template")) {
    if (e.path().extension() != ".yaml") continue;
    for (const auto& [kind, name] : documents(e.path())) {
      docs++;
      EXPECT_TRUE(tools.Object(kind, "cendrix", name) || tools.Object(kind, "", name)) << kind << "/" << name;
    }
  }
  EXPECT_TRUE(tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix"));
  // One apply per template document plus one for the CR.
  EXPECT_EQ(applies, docs + 1);
  // The temporary resource files are removed after their applies.
  EXPECT_TRUE(leftoversInTmp().empty()) << ::testing::PrintToString(leftoversInTmp());

  // The keystore went into the CR file as a JCEKS store, and the file is private.
  auto cr = folder / "cnx-deploy_cr.yaml";
  EXPECT_EQ(zptest::ModeOf(cr), 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder / "repository-keystore.jceks"));
  // The keystore check only runs where keytool is installed at /usr/bin. Its base64 value is
  // decoded and the first four bytes are compared with a fixed header.
  if (std::filesystem::exists("/usr/bin/keytool")) {
    auto bytes = yaml::DecodeBase64(at(readYaml(cr), {"spec", "keystore", "keystore"}));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->substr(0, 4), std::string("\xce\xce\xce\xce", 4));
  }
  // No password in the output nor in any tool's logged call (argv and environment).
  const std::string log = zptest::ReadFile(tools.logPath());
  // Each string is searched for in stdout, stderr and the tool log.
  for (const char* secret : {"k3ystore-Pass", "mubrazek"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(r.out.find("Created namespace cendrix\n"), std::string::npos);
  EXPECT_NE(r.out.find("Skipping checking helm installation status"), std::string::npos);
}

TEST_F(KubeInstallTest, DryRunAppliesNothingButCreatesTheNamespace) {
  // With the namespace already present, no create call is sent even though the run is not a dry
  // run on that point.
  tools.AddNamespace("cendrix");
  auto r = install("deploy-install.yaml", {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Skip creating namespace cendrix, already exists\n"), std::string::npos) << r.out;
  EXPECT_TRUE(verbs({"apply", "patch", "delete", "wait", "create"}).empty())
      << ::testing::PrintToString(verbs({"apply", "patch", "delete", "wait", "create"}));
  auto folder = kubernetesFolder("cnx-deploy", "cendrix");
  // docs starts at 1 to count the CR.
  std::size_t docs = 1;  // the CR
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder / "template")) {
    if (e.path().extension() == ".yaml") docs += documents(e.path()).size();
  }
  std::size_t skipped = 0;
  // at is moved one past each match, so the same message is not counted twice. There is one skip
  // message per document.
  for (std::size_t at = 0; (at = r.out.find("Skipping apply the file ", at)) != std::string::npos; ++at) skipped++;
  EXPECT_EQ(skipped, docs);
}

TEST_F(KubeInstallTest, CustomNamespaceOnOpenShiftNamesTheCrAndItsIngressClass) {
  // The security constraint definition is seeded cluster-scoped, as the OpenShift setup looks for
  // it.
  seedCrd("security.openshift.io", "securitycontextconstraints", "SecurityContextConstraints", false);
  auto r = kube({"kube", "install", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a",
                 answersFile("deploy-install-custom-namespace.yaml", {{"K8sSetup", "Openshift"}})});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The CR name and the ingress class are both derived from the custom namespace zp-test.
  EXPECT_NE(r.out.find("Using custom resource name cnx-ocp-zpd-zp-test\n"), std::string::npos) << r.out;
  auto cr = tools.Object("CendrixDeploy", "zp-test", "cnx-ocp-zpd-zp-test");
  ASSERT_TRUE(cr);
  EXPECT_EQ((*cr)["spec"]["ingress"]["annotations"]["kubernetes.io/ingress.class"], "haproxy-cnx-zpd-zp-test");
  EXPECT_EQ((*cr)["spec"]["haproxy-ingress"]["controller"]["ingressClass"], "haproxy-cnx-zpd-zp-test");
}

TEST_F(KubeInstallTest, AnExistingCrIsBackedUpWhenReplacedAndLeftAloneWhenNot) {
  // The definition and the CR are there from an earlier install.
  auto seed = [](zptest::FakeTools& t) {
    seedCrd(t, "zpd.cendrix.com", "cendrixdeploys", "CendrixDeploy");
    t.AddNamespace("cendrix");
    t.AddObject({{"apiVersion", "zpd.cendrix.com/v1"},
                 {"kind", "CendrixDeploy"},
                 {"metadata", {{"name", "cnx-zpd-cendrix"}, {"namespace", "cendrix"}}},
                 {"spec", {{"marker", "before"}}}});
  };
  seed(tools);
  auto r = install("deploy-install.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto folder = kubernetesFolder("cnx-deploy", "cendrix");
  // The kubernetes folder's parent is named by the run stamp, and the backup reuses that stamp and
  // ends in ".yaml.0".
  const std::string stamp = folder.parent_path().filename();
  auto backup = folder / ("cnx-deploy_cr_" + stamp + ".yaml.0");
  ASSERT_TRUE(std::filesystem::exists(backup)) << ::testing::PrintToString(kube.GeneratedFiles());
  EXPECT_NE(zptest::ReadFile(backup).find("marker: before"), std::string::npos);
  EXPECT_EQ(zptest::ModeOf(backup), 0600u);
  // After replacement, the stored CR holds the new spec, which refers to the deploy image.
  EXPECT_NE(tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix")->dump().find("cendrix/zp-deploy"),
            std::string::npos);

  // Answered no on a terminal: skipped, no backup, no wait for it.
  zptest::KubeRun again;
  prepare(again);
  seed(again.tools);
  // OnTerminal runs zp on a terminal and sends each answer when its prompt text appears; "\r" acts
  // as Enter.
  auto p = again.OnTerminal({"kube", "install", "--repo", zptest::FixtureRepo(), "-a", answersFile("deploy-install.yaml")},
                            {{"kubectl context will be used", "y\r"},
                             {"Do you want to replace the resource customresourcedefinition/", "y\r"},
                             {"Do you want to replace the resource cendrixdeploy/cnx-zpd-cendrix", "n\r"}});
  // Only the last 3000 characters of the output are printed on failure.
  ASSERT_EQ(p.status, 0) << p.out.substr(p.out.size() > 3000 ? p.out.size() - 3000 : 0);
  EXPECT_NE(p.out.find("cnx-deploy_cr.yaml: No\n"), std::string::npos) << p.out;
  for (const auto& line : again.KubectlCalls()) {
    EXPECT_EQ(line.find("wait --for condition=Deployed=True cendrixdeploy/cnx-zpd-cendrix"), std::string::npos);
  }
  // The CR kept its earlier spec.
  EXPECT_EQ((*again.tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix"))["spec"]["marker"], "before");
  // No backup file was generated when the replacement was declined.
  for (const auto& f : again.GeneratedFiles()) EXPECT_EQ(f.find(".yaml.0"), std::string::npos) << f;
}

TEST_F(KubeInstallTest, CleanBeforeAnsweredNoGoesOnWithTheApply) {
  // Without --skip-prompts the clean asks before deleting, and declining it must not stop the
  // install.
  auto p = kube.OnTerminal({"kube", "install", "--clean-before", "--repo", zptest::FixtureRepo(), "-a",
                            answersFile("deploy-install.yaml")},
                           {{"kubectl context will be used", "y\r"},
                            {"We are now starting to clean the cluster", "n\r"}});
  ASSERT_EQ(p.status, 0) << p.out.substr(p.out.size() > 3000 ? p.out.size() - 3000 : 0);
  auto skipped = p.out.find("Skipped cleaning of the resources!");
  ASSERT_NE(skipped, std::string::npos) << p.out;
  // The order in the output is: the question, then the skip message, then the apply heading.
  EXPECT_LT(p.out.find("Continue?"), skipped);
  EXPECT_LT(skipped, p.out.find("Applying resources to the cluster!"));
  EXPECT_TRUE(verbs({"delete"}).empty());
  EXPECT_FALSE(verbs({"apply"}).empty());
}

TEST_F(KubeInstallTest, AWaitWithNoMinutesStopsTheInstall) {
  // With zero minutes the wait fails and the install ends with status 1.
  auto r = install("deploy-install.yaml", {"--wait-for-operator", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Stopping because error during wait for the resource deployment/"), std::string::npos) << r.err;
  // Temporary resource files are removed even when the install fails.
  EXPECT_TRUE(leftoversInTmp().empty()) << ::testing::PrintToString(leftoversInTmp());
}

TEST_F(KubeInstallTest, CertifiedOpenShiftWithoutSccAppliesOnlyTheCr) {
  // Only the CR's definition is seeded; without the security constraint definition, the single
  // apply is the CR.
  seedCrd("zpd.cendrix.com", "cendrixdeploys", "CendrixDeploy");
  auto r = install("deploy-install-openshift-certified.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(verbs({"apply"}).size(), 1u) << ::testing::PrintToString(verbs({"apply"}));
}

// ---- Clean ----

nlohmann::json object(const std::string& apiVersion, const std::string& kind, const std::string& name,
                      const std::string& ns = "cendrix") {
  // An empty ns leaves metadata without a namespace, which makes the object cluster-scoped in the
  // fake cluster.
  nlohmann::json o = {{"apiVersion", apiVersion}, {"kind", kind}, {"metadata", {{"name", name}}}};
  if (!ns.empty()) o["metadata"]["namespace"] = ns;
  return o;
}

TEST_F(KubeInstallTest, CleanRemovesTheInstallationAndKeepsEverythingElse) {
  // The clean runs on the cluster this install left.
  ASSERT_EQ(install("deploy-install.yaml").status, 0);
  // Objects of the installation that the operator would have made, and foreign ones.
  tools.AddObject({{"apiVersion", "apiextensions.k8s.io/v1"},
                   {"kind", "CustomResourceDefinition"},
                   {"metadata", {{"name", "clusters.postgresql.cnpg.io"}}},
                   {"spec",
                    {{"group", "postgresql.cnpg.io"},
                     {"scope", "Namespaced"},
                     {"names", {{"plural", "clusters"}, {"singular", "cluster"}, {"kind", "Cluster"}}},
                     {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}});
  tools.AddObject(object("postgresql.cnpg.io/v1", "Cluster", "cnx-zpd-postgres"));
  tools.AddObject(object("apps/v1", "StatefulSet", "cnx-zpd-cendrix-zpd-master"));
  tools.AddObject(object("v1", "PersistentVolumeClaim", "data-cnx-zpd-cendrix-zpd-master-0"));
  tools.AddObject(object("v1", "Pod", "cnx-zpd-cendrix-zpd-master-0"));
  tools.AddObject(object("apps/v1", "Deployment", "other-web"));
  tools.AddObject(object("v1", "Secret", "my-secret"));
  tools.AddObject(object("v1", "ConfigMap", "other-config"));

  Lines args = {"kube", "clean", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a",
                zptest::FixtureAnswers("deploy-clean.yaml")};
  auto r = kube(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Lines deletes = verbs({"delete"});
  // Without clean flags, named deletions wait (--wait=true).
  EXPECT_NE(std::find(deletes.begin(), deletes.end(), "delete Cluster cnx-zpd-postgres -n cendrix --wait=true"),
            deletes.end())
      << ::testing::PrintToString(deletes);
  // The CR definition is deleted twice, first without waiting and then waiting.
  EXPECT_NE(std::find(deletes.begin(), deletes.end(), "delete crd cendrixdeploys.zpd.cendrix.com -n cendrix --wait=false"),
            deletes.end());
  EXPECT_NE(std::find(deletes.begin(), deletes.end(), "delete crd cendrixdeploys.zpd.cendrix.com -n cendrix --wait=true"),
            deletes.end());
  // The CR's copy lies in the kubernetes folder of the clean's run.
  bool copy = false;
  // Any generated file with this prefix is the saved copy of the CR; it must be a CendrixDeploy
  // and mode 0600.
  for (const auto& f : kube.GeneratedFiles()) {
    if (f.find("/kubernetes/cendrixdeploys.zpd.cendrix.com_cnx-zpd-cendrix_") != std::string::npos) {
      copy = true;
      EXPECT_NE(zptest::ReadFile(kube.dir() / f).find("kind: CendrixDeploy"), std::string::npos);
      EXPECT_EQ(zptest::ModeOf(kube.dir() / f), 0600u);
    }
  }
  EXPECT_TRUE(copy) << ::testing::PrintToString(kube.GeneratedFiles());
  EXPECT_FALSE(tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix"));
  EXPECT_FALSE(tools.Object("CustomResourceDefinition", "", "cendrixdeploys.zpd.cendrix.com"));
  EXPECT_FALSE(tools.Object("Cluster", "cendrix", "cnx-zpd-postgres"));
  EXPECT_FALSE(tools.Object("StatefulSet", "cendrix", "cnx-zpd-cendrix-zpd-master"));
  EXPECT_FALSE(tools.Object("Deployment", "cendrix", "zpd-operator"));
  // PreservePvc keeps pods and claims; foreign names stay.
  EXPECT_TRUE(tools.Object("PersistentVolumeClaim", "cendrix", "data-cnx-zpd-cendrix-zpd-master-0"));
  EXPECT_TRUE(tools.Object("Pod", "cendrix", "cnx-zpd-cendrix-zpd-master-0"));
  EXPECT_TRUE(tools.Object("Deployment", "cendrix", "other-web"));
  EXPECT_TRUE(tools.Object("Secret", "cendrix", "my-secret"));
  EXPECT_TRUE(tools.Object("ConfigMap", "cendrix", "other-config"));

  // A second clean finds nothing more.
  auto second = kube(args);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // An object that is already gone is reported as deleted, not as an error.
  EXPECT_NE(second.out.find("Deleted Cluster/cnx-zpd-postgres from namespace cendrix (already deleted)"),
            std::string::npos)
      << second.out;
  // The definition went with the first clean, so the CR cannot be listed any more.
  EXPECT_NE(second.err.find("Cannot clean CR: "), std::string::npos) << second.err;
  // A missing definition is reported and its deletion skipped.
  EXPECT_NE(second.out.find("CRD cendrixdeploys.zpd.cendrix.com not available. Skipping crd deletion"),
            std::string::npos);
}

TEST_F(KubeInstallTest, ACleanThatTheClusterForbidsGoesThroughEveryStepAndFails) {
  ASSERT_EQ(install("deploy-install.yaml").status, 0);
  tools.AddObject(object("apps/v1", "StatefulSet", "cnx-zpd-cendrix-zpd-master"));
  const Response forbidden{"", "Error from server (Forbidden): deletion is not allowed\n", 1};
  // Every delete and every patch is refused with status 1.
  tools.On("kubectl", "delete *", forbidden).On("kubectl", "patch *", forbidden);
  // The deletes and patches sent from the call numbered `from` on.
  auto attempts = [&](std::size_t from) {
    int n = 0;
    const auto calls = tools.Calls("kubectl");
    for (std::size_t i = from; i < calls.size(); ++i) n += calls[i].argv.at(0) == "delete" || calls[i].argv.at(0) == "patch";
    return n;
  };

  std::size_t from = tools.Calls("kubectl").size();
  auto r = kube({"kube", "clean", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a",
                 zptest::FixtureAnswers("deploy-clean.yaml")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const int n = attempts(from);
  // More than five refused calls shows the clean kept going after the first failure.
  EXPECT_GT(n, 5);
  // Each refused call is counted once in the error total.
  EXPECT_NE(r.err.find("Clean finished with " + std::to_string(n) + " errors"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Clean finished successfully!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Deleting Operator resources\n"), std::string::npos) << r.out;
  // Nothing was removed, since every deletion was refused.
  EXPECT_TRUE(tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix"));
  EXPECT_TRUE(tools.Object("StatefulSet", "cendrix", "cnx-zpd-cendrix-zpd-master"));

  // An install that cleans first reports its clean's failures and applies all the same.
  from = tools.Calls("kubectl").size();
  // The same refusals apply to the clean that --clean-before runs first.
  r = install("deploy-install.yaml", {"--clean-before"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Clean finished with " + std::to_string(attempts(from)) + " errors\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Error while cleaning the resources"), std::string::npos) << r.err;
  // Applies still follow the failed clean, and the install ends 0.
  EXPECT_FALSE(appliedSince(from).empty());
  EXPECT_NE(r.out.find("Install finished successfully!"), std::string::npos) << r.out;
}

// One deletion that the cluster forbids: a clean on its own ends 1, while the clean before an
// install reports it and the install applies every resource and the CR.
TEST_F(KubeInstallTest, OneForbiddenDeletionFailsACleanButNotTheInstallThatCleansFirst) {
  ASSERT_EQ(install("deploy-install.yaml").status, 0);
  tools.AddObject(object("v1", "ConfigMap", "zpd-cendrix-settings"));
  // Only the deletion of this one ConfigMap is refused; other deletes go through.
  tools.On("kubectl", "delete configmap zpd-cendrix-settings *",
           Response{"", "Error from server (Forbidden): configmaps \"zpd-cendrix-settings\" is forbidden\n", 1});

  const std::size_t from = tools.Calls("kubectl").size();
  auto r = install("deploy-install.yaml", {"--clean-before"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Clean finished with 1 errors\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error while cleaning the resources"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Install finished successfully!"), std::string::npos) << r.out;
  // The clean ran to its end first: the CR and its definition went, then everything came back.
  const Lines deletes = verbs({"delete"});
  EXPECT_NE(std::find(deletes.begin(), deletes.end(), "delete crd cendrixdeploys.zpd.cendrix.com -n cendrix --wait=true"),
            deletes.end())
      << ::testing::PrintToString(deletes);
  // Counts documents against applies made after the last delete since `from`.
  expectEverythingAppliedSince(from);
  // The ConfigMap survived its refused deletion.
  EXPECT_TRUE(tools.Object("ConfigMap", "cendrix", "zpd-cendrix-settings"));

  auto clean = kube({"kube", "clean", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a",
                     zptest::FixtureAnswers("deploy-clean.yaml")});
  // On its own, the same single refusal makes the clean end with status 1.
  EXPECT_EQ(clean.status, 1) << clean.out << clean.err;
  EXPECT_NE(clean.err.find("Clean finished with 1 errors"), std::string::npos) << clean.err;
  EXPECT_EQ(clean.out.find("Clean finished successfully!"), std::string::npos) << clean.out;
}

TEST_F(KubeInstallTest, CleanOptionsReachTheNamedDeletions) {
  struct Case {
    Lines flags;
    std::string tail;
  };
  // Default gives --wait=true. --clean-force gives --wait=false --force. A grace period of 30
  // gives --wait=false --grace-period=30, while a grace period of 0 is treated as no grace period
  // and gives the default.
  for (const Case& c : {Case{{}, "--wait=true"}, Case{{"--clean-force"}, "--wait=false --force"},
                        Case{{"--clean-grace-period", "30"}, "--wait=false --grace-period=30"},
                        Case{{"--clean-grace-period", "0"}, "--wait=true"}}) {
    // Each case gets a fresh KubeRun, so only that case's calls are searched.
    zptest::KubeRun run;
    prepare(run);
    Lines args = {"kube", "clean", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a",
                  zptest::FixtureAnswers("deploy-clean.yaml")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The run's status is not checked; only the delete line it sent is compared.
    auto r = run(args);
    Lines lines = run.KubectlCalls();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "delete Cluster cnx-zpd-postgres -n cendrix " + c.tail), lines.end())
        << c.tail << "\n" << r.out << r.err << ::testing::PrintToString(lines);
  }
}

}  // namespace
