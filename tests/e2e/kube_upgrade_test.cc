// `zp kube upgrade` of the deployment server against the fake cluster, helm and yq: the custom
// resource files of the run, the carried values, the database password and the helm release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/kube_fixture.h"
#include "yaml/yaml.h"

namespace zptest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using Response = FakeTools::Response;

// The password has a double quote and a backslash, so the tests also check that it is written to
// the CR file with correct escaping.
constexpr const char* kPassword = "pg-S3cret\"pw\\";
// Stored as the secret's postgresql-password data; one test checks that this text never reaches
// standard output.
constexpr const char* kPasswordBase64 = "cGqlUmUwxaZ1NeT8BP==";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A parse failure is a non-fatal test failure, and the value parsed so far is returned.
yaml::Value ReadYaml(const fs::path& p) {
  yaml::Value v;
  EXPECT_TRUE(yaml::Unmarshal(ReadAll(p), &v).ok()) << p;
  return v;
}

// The value at a dotted path of plain keys, null when missing.
yaml::Value At(const yaml::Value& doc, const std::string& path) {
  // Example: At(doc, "spec.master.image.tag") follows spec, then master, image and tag. Empty
  // parts are skipped, so "a..b" is the same as "a.b". A key that itself contains a dot can't be
  // reached, and a non-map step returns the default Value.
  const yaml::Value* v = &doc;
  std::stringstream ss(path);
  for (std::string part; std::getline(ss, part, '.');) {
    if (part.empty()) continue;
    if (!v->IsMap() || !v->AsMap().Contains(part)) return yaml::Value();
    v = v->AsMap().Get(part);
  }
  return *v;
}

class KubeUpgrade : public ::testing::Test {
 protected:
  KubeUpgrade() {
    fx.AddNamespace("cendrix");
    fx.AddNamespace("zp-test");
  }

  // The cluster of an operator installation of 24.1.0 (or the given operator tag) whose custom
  // resource has this spec; `server` "zpd" (deployment server) or "zpr" (release server).
  void OperatorInstallation(const json& spec, const std::string& ns = "cendrix", const std::string& tag = "24.1.0",
                            const std::string& server = "zpd") {
    // server selects every name. Example: zpd gives the kind CendrixDeploy and group
    // zpd.cendrix.com, and the CRD is cendrixdeploys.zpd.cendrix.com with singular cendrixdeploy
    // (plural minus its last letter).
    const bool deploy = server == "zpd";
    const std::string kind = deploy ? "CendrixDeploy" : "CendrixRelease";
    const std::string plural = deploy ? "cendrixdeploys" : "cendrixreleases";
    const std::string group = server + ".cendrix.com";
    fx.AddObject({{"apiVersion", "apiextensions.k8s.io/v1"},
                  {"kind", "CustomResourceDefinition"},
                  {"metadata", {{"name", plural + "." + group}}},
                  {"spec",
                   {{"group", group},
                    {"names", {{"kind", kind}, {"plural", plural}, {"singular", plural.substr(0, plural.size() - 1)}}},
                    {"scope", "Namespaced"},
                    {"versions", {{{"name", "v1alpha1"}, {"served", true}, {"storage", true}}}}}}});
    // The CR is named cnx-<server>-<ns>, e.g. cnx-zpd-cendrix. It has server-set fields
    // (resourceVersion 4711, uid, status Running), so tests can see that _original keeps them and
    // _replaced drops them.
    fx.AddObject({{"apiVersion", group + "/v1alpha1"},
                  {"kind", kind},
                  {"metadata",
                   {{"name", "cnx-" + server + "-" + ns},
                    {"namespace", ns},
                    {"resourceVersion", "4711"},
                    {"uid", "0d6f-uid"},
                    {"generation", 3},
                    {"creationTimestamp", "2024-01-01T00:00:00Z"}}},
                  {"spec", spec},
                  {"status", {{"phase", "Running"}}}});
    // The operator deployment's image tag is what the upgrade reports as the old version.
    OperatorDeployment(ns, tag, server);
  }

  void OperatorDeployment(const std::string& ns, const std::string& tag, const std::string& server = "zpd") {
    // Calling this again for the same namespace and server gives the next run a different running
    // version; the version-keyed test relies on this.
    fx.AddObject({{"apiVersion", "apps/v1"},
                  {"kind", "Deployment"},
                  {"metadata", {{"name", server + "-operator-controller-manager"}, {"namespace", ns}}},
                  {"spec",
                   {{"replicas", 1},
                    {"template",
                     {{"spec",
                       {{"containers",
                         {{{"name", "manager"},
                           {"image", "registry.example.invalid:443/cendrix/" + server + "-operator:" + tag}}}}}}}}}},
                  {"status", {{"availableReplicas", 1}, {"readyReplicas", 1}}}});
  }

  // A helm installation "zpd" of chart 24.1.0 with its own database.
  void HelmInstallation(bool externalDb) {
    // externalDb sets external.db.enabled in the release values; the zpd-postgresql secret stores
    // the database password.
    fx.AddHelmRelease({{"name", "zpd"},
                       {"namespace", "cendrix"},
                       {"revision", 1},
                       {"status", "deployed"},
                       {"chart", "cendrix-deploy-24.1.0"},
                       {"app_version", "24.1.0"},
                       {"values",
                        {{"master", {{"replicaCount", 3}}},
                         {"external", {{"db", {{"enabled", externalDb}}}}},
                         {"postgresql", {{"install", true}}}}},
                       {"chartValues", {{"worker", {{"replicaCount", 1}}}}}});
    fx.AddObject({{"apiVersion", "v1"},
                  {"kind", "Secret"},
                  {"metadata", {{"name", "zpd-postgresql"}, {"namespace", "cendrix"}}},
                  {"type", "Opaque"},
                  {"data", {{"postgresql-password", kPasswordBase64}}}});
  }

  // A copy of the fixture repository whose deployment blueprint preserves these values.
  std::string RepoWithPreserved(const std::string& preserved) {
    // fs::copy with only the recursive option throws on files that already exist, so a caller that
    // copies again must remove kube.dir()/repo first.
    fs::path repo = kube.dir() / "repo";
    fs::copy(FixtureRepo(), repo, fs::copy_options::recursive);
    fs::path bp = repo / "fragments" / "op-deploy" / "blueprint.yaml";
    std::string text = ReadAll(bp);
    // Everything from the PreserveCrValuesDeploy entry up to the first "  files:" line is
    // replaced. Each line of preserved is indented eight spaces under a block scalar, e.g.
    // ".spec.count: ." becomes "        .spec.count: ."; an empty preserved removes the entry.
    auto begin = text.find("    - name: PreserveCrValuesDeploy");
    auto end = text.find("  files:");
    EXPECT_NE(begin, std::string::npos);
    std::string block = "    - name: PreserveCrValuesDeploy\n      type: Input\n      value: |\n";
    std::stringstream ss(preserved);
    for (std::string line; std::getline(ss, line);) block += "        " + line + "\n";
    if (preserved.empty()) block.clear();  // no preserved values at all
    text = text.substr(0, begin) + block + text.substr(end);
    std::ofstream(bp, std::ios::trunc) << text;
    return repo.string();
  }

  // A copy of the fixture repository in which the custom resource definition's name is asked
  // for like the custom resource's and the Helm release's names, so the answers file gives it.
  std::string RepoWithAnswerableCrdName() {
    // A folder of its own, so it never clashes with RepoWithPreserved's copy.
    fs::path repo = kube.dir() / "repo-crd-name";
    fs::copy(FixtureRepo(), repo, fs::copy_options::recursive);
    fs::path bp = repo / "zp-infra" / "blueprint.yaml";
    std::string text = ReadAll(bp);
    const std::string computed =
        "      value: !expr \"ServerType == 'cnx-deploy' ? 'cendrixdeploys.zpd.cendrix.com' : "
        "'cendrixreleases.zpr.cendrix.com'\"\n";
    auto at = text.find(computed);
    EXPECT_NE(at, std::string::npos);
    // The computed expression is replaced by a prompt with the same default, so CrdName can come
    // from the answers file like CrName and ReleaseName.
    text.replace(at, computed.size(),
                 "      prompt: What is the name of the custom resource definition?\n"
                 "      default: cendrixdeploys.zpd.cendrix.com\n");
    std::ofstream(bp, std::ios::trunc) << text;
    return repo.string();
  }

  // An answers file: the fixture's with these keys replaced or added (an empty value drops one).
  std::string Answers(const std::string& base, const std::map<std::string, std::string>& changes) {
    // Works line by line: the key is the text before the first colon. A matching line is rewritten
    // as "key: value", or dropped when the value is empty. Changes that match no line are added at
    // the end in map order, and every call writes a new file answers-N, so earlier files stay the
    // same.
    std::string text = ReadAll(FixtureAnswers(base));
    std::string out;
    std::stringstream ss(text);
    std::map<std::string, std::string> left = changes;
    for (std::string line; std::getline(ss, line);) {
      auto colon = line.find(':');
      std::string key = colon == std::string::npos ? "" : line.substr(0, colon);
      auto it = left.find(key);
      if (it != left.end()) {
        if (!it->second.empty()) out += key + ": " + it->second + "\n";
        left.erase(it);
      } else {
        out += line + "\n";
      }
    }
    for (const auto& [k, v] : left) out += k + ": " + v + "\n";
    return kube.Write("answers-" + std::to_string(++answersCount), out).string();
  }

  RunResult Upgrade(const std::string& answers, const std::string& repo, std::vector<std::string> extra = {}) {
    // --skip-prompts: the upgrade asks nothing and takes its answers from the file.
    std::vector<std::string> args{"kube", "upgrade", "--skip-prompts", "--repo", repo, "-a", answers};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }

  // A custom-resource file of the run (the one run of the test unless `nth` says otherwise).
  fs::path CrFile(const std::string& suffix, int nth = 0, const std::string& serverType = "cnx-deploy") {
    // Suffix "" matches <serverType>_cr.yaml and "_original" matches
    // <serverType>_cr_original.yaml. nth picks among matches in the order GeneratedFiles lists
    // them; an empty path means there are fewer than nth+1.
    std::vector<fs::path> found;
    for (const auto& f : kube.GeneratedFiles()) {
      if (f.ends_with("/kubernetes/" + serverType + "_cr" + suffix + ".yaml")) found.push_back(kube.dir() / f);
    }
    if (static_cast<int>(found.size()) <= nth) return {};
    return found[nth];
  }

  KubeRun kube;
  FakeTools& fx = kube.tools;
  // Counter for the file names in Answers, so each answers file gets its own name.
  int answersCount = 0;
};

json BaseSpec() {
  return {{"master", {{"replicaCount", 3}}}, {"external", {{"db", {{"enabled", true}}}}}};
}

TEST_F(KubeUpgrade, OperatorToOperatorLeavesTheFourFiles) {
  OperatorInstallation(BaseSpec());
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), FixtureRepo(), {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Each run leaves _default, _original, _replaced and the plain CR file; all but _default must be
  // mode 0600.
  for (const char* suffix : {"_default", "_original", "_replaced", ""}) {
    fs::path p = CrFile(suffix);
    ASSERT_FALSE(p.empty()) << suffix;
    if (std::string(suffix) != "_default") {
      struct stat st {};
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  yaml::Value original = ReadYaml(CrFile("_original"));
  yaml::Value replaced = ReadYaml(CrFile("_replaced"));
  yaml::Value plain = ReadYaml(CrFile(""));
  EXPECT_EQ(At(original, "metadata.resourceVersion"), yaml::Value("4711"));
  EXPECT_EQ(At(original, "status.phase"), yaml::Value("Running"));
  // _replaced has the server-set metadata and status taken out; _original keeps the cluster's CR
  // as it was.
  EXPECT_TRUE(At(replaced, "metadata.resourceVersion").IsNull());
  EXPECT_TRUE(At(replaced, "status").IsNull());
  for (const char* tag : {"spec.centralConfiguration.image.tag", "spec.master.image.tag", "spec.worker.image.tag"}) {
    EXPECT_EQ(At(plain, tag), yaml::Value("24.2.0")) << tag;
  }
  EXPECT_EQ(At(plain, "spec.postgresql.postgresqlExtendedConf.listenAddresses"), yaml::Value("*"));
  // Preserved by the fixture blueprint: the installed replica count, as a float.
  EXPECT_THAT(ReadAll(CrFile("")), HasSubstr("replicaCount: 3.000000"));
  EXPECT_THAT(r.out, HasSubstr("Upgrading from old version 24.1.0\n"));
  EXPECT_TRUE(At(plain, "spec.postgresql.postgresqlPassword").IsNull());
}

// The release server's files are named cnx-release, and its tag is set at spec.image.tag, with no
// spec.master.
TEST_F(KubeUpgrade, ReleaseServerGetsItsImageTag) {
  json spec = {{"replicaCount", 4}, {"UseExistingDB", {{"Enabled", true}}}};
  OperatorInstallation(spec, "cendrix", "24.1.0", "zpr");
  auto r = Upgrade(FixtureAnswers("release-upgrade.yaml"), FixtureRepo(), {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* suffix : {"_default", "_original", "_replaced", ""}) {
    EXPECT_FALSE(CrFile(suffix, 0, "cnx-release").empty()) << suffix;
  }
  yaml::Value plain = ReadYaml(CrFile("", 0, "cnx-release"));
  EXPECT_EQ(At(plain, "spec.image.tag"), yaml::Value("24.2.0"));
  EXPECT_TRUE(At(plain, "spec.master").IsNull());
  EXPECT_EQ(At(plain, "spec.postgresql.postgresqlExtendedConf.listenAddresses"), yaml::Value("*"));
  EXPECT_THAT(ReadAll(CrFile("", 0, "cnx-release")), HasSubstr("replicaCount: 4.000000"));
}

TEST_F(KubeUpgrade, HelmToOperatorCarriesTheDatabasePasswordUnseen) {
  HelmInstallation(false);
  auto r = Upgrade(FixtureAnswers("deploy-upgrade-helm.yaml"), FixtureRepo(), {"--dry-run", "-v"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Coming from helm, the original and replaced files have the same content.
  EXPECT_EQ(ReadAll(CrFile("_original")), ReadAll(CrFile("_replaced")));
  yaml::Value plain = ReadYaml(CrFile(""));
  // The password taken from the zpd-postgresql secret is set at both postgresql paths.
  EXPECT_EQ(At(plain, "spec.postgresql.postgresqlPassword"), yaml::Value(kPassword));
  EXPECT_EQ(At(plain, "spec.postgresql.global.postgresql.postgresqlPassword"), yaml::Value(kPassword));
  EXPECT_EQ(At(plain, "spec.master.image.tag"), yaml::Value("24.2.0"));
  EXPECT_EQ(At(plain, "spec.postgresql.postgresqlExtendedConf.listenAddresses"), yaml::Value("*"));
  // The password must never appear in output or in any tool's arguments, and the dry run calls no
  // uninstall.
  EXPECT_THAT(r.out, Not(HasSubstr("pg-S3cret")));
  EXPECT_THAT(r.err, Not(HasSubstr("pg-S3cret")));
  EXPECT_THAT(r.out, Not(HasSubstr(kPasswordBase64)));
  auto calls = fx.Calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    for (const auto& a : call.argv) EXPECT_THAT(a, Not(HasSubstr("pg-S3cret"))) << call.tool << " " << call.Line();
    EXPECT_FALSE(call.Line().starts_with("uninstall")) << call.Line();
  }
  // The dry run leaves the release in place.
  EXPECT_EQ(fx.State()["helm"]["releases"].size(), 1u);
}

TEST_F(KubeUpgrade, HelmWithAnExternalDatabaseKeepsTheGeneratedPassword) {
  HelmInstallation(true);
  auto r = Upgrade(FixtureAnswers("deploy-upgrade-helm.yaml"), FixtureRepo(), {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  yaml::Value plain = ReadYaml(CrFile(""));
  // With an external database no password is carried, and kubectl is never asked about a secret.
  EXPECT_TRUE(At(plain, "spec.postgresql.postgresqlPassword").IsNull());
  for (const auto& call : fx.Calls("kubectl")) EXPECT_THAT(call.Line(), Not(HasSubstr("secret"))) << call.Line();
}

TEST_F(KubeUpgrade, HelmReleaseIsUninstalledInTheApply) {
  HelmInstallation(false);
  // The fake cluster runs no operator: every wait is met at once and its release is there.
  fx.On("kubectl", "wait *", Response("condition met\n"));
  fx.On("helm", "status *", Response("STATUS: deployed\n"));
  auto r = Upgrade(FixtureAnswers("deploy-upgrade-helm.yaml"), FixtureRepo());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Uninstalled zpd successfully.\n"));
  // The apply removes the helm release: helm uninstall zpd -n cendrix leaves the fake state with
  // no releases.
  EXPECT_EQ(fx.State()["helm"]["releases"].size(), 0u);
  std::vector<std::string> helm = fx.CallLines("helm");
  EXPECT_THAT(helm, ::testing::Contains("uninstall zpd -n cendrix"));
  EXPECT_THAT(r.out, HasSubstr("Upgrade finished successfully!"));
}

// The clean that every upgrade of a server runs first reports a deletion the cluster forbids,
// and the upgrade applies every resource and the CR all the same.
TEST_F(KubeUpgrade, AForbiddenDeletionInTheCleanDoesNotStopTheUpgrade) {
  // The ConfigMap exists and its delete is refused, so the clean that comes before the upgrade
  // records exactly one error.
  OperatorInstallation(BaseSpec());
  fx.AddObject({{"apiVersion", "v1"},
                {"kind", "ConfigMap"},
                {"metadata", {{"name", "zpd-cendrix-settings"}, {"namespace", "cendrix"}}}});
  fx.On("kubectl", "delete configmap zpd-cendrix-settings *",
        Response("", "Error from server (Forbidden): configmaps \"zpd-cendrix-settings\" is forbidden\n", 1));
  fx.On("kubectl", "wait *", Response("condition met\n"));
  fx.On("helm", "status *", Response("STATUS: deployed\n"));
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), FixtureRepo());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Clean finished with 1 errors\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Error while cleaning the resources")));
  EXPECT_THAT(r.out, HasSubstr("Upgrade finished successfully!"));

  // The clean went first (the old CR went), then every document of the run was applied.
  const auto calls = fx.Calls("kubectl");
  // lastDelete ends as the index of the last delete call, and applies counts apply calls from
  // there on, i.e. those after the clean.
  std::size_t lastDelete = 0, applies = 0;
  bool crDeleted = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].argv.at(0) == "delete") lastDelete = i;
    crDeleted = crDeleted || calls[i].Line().starts_with("delete cendrixdeploys.zpd.cendrix.com cnx-zpd-cendrix ");
  }
  for (std::size_t i = lastDelete; i < calls.size(); ++i) applies += calls[i].argv.at(0) == "apply";
  EXPECT_TRUE(crDeleted);
  // The plain CR file sits in the run's kubernetes folder, and the documents to apply are below
  // its template folder.
  const fs::path folder = CrFile("").parent_path();
  std::size_t docs = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder / "template")) {
    if (e.path().extension() != ".yaml") continue;
    yaml::Decoder d = yaml::NewDecoder(ReadAll(e.path()));
    // Each YAML document that is a map counts once and must now exist in the fake cluster, either
    // in cendrix or with no namespace.
    for (yaml::Value v; d.DecodeWithPosition(&v).Err.ok(); v = yaml::Value()) {
      if (!v.IsMap()) continue;
      docs++;
      auto text = [&](const std::string& path) {
        yaml::Value t = At(v, path);
        return t.IsString() ? t.AsString() : std::string();
      };
      const std::string kind = text("kind"), name = text("metadata.name");
      EXPECT_TRUE(fx.Object(kind, "cendrix", name) || fx.Object(kind, "", name)) << kind << "/" << name;
    }
  }
  EXPECT_GT(docs, 1u);
  // One apply per template document, plus one for the CR.
  EXPECT_EQ(applies, docs + 1);
  auto cr = fx.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix");
  ASSERT_TRUE(cr);
  EXPECT_EQ((*cr)["spec"]["master"]["image"]["tag"], "24.2.0");
  // Its deletion was refused, so the ConfigMap is still there after the upgrade.
  EXPECT_TRUE(fx.Object("ConfigMap", "cendrix", "zpd-cendrix-settings"));
}

TEST_F(KubeUpgrade, ReleaseKeptWhenTheDeleteQuestionIsAnsweredNo) {
  HelmInstallation(false);
  fx.On("kubectl", "wait *", Response("condition met\n"));
  fx.On("helm", "status *", Response("STATUS: deployed\n"));
  // Every question but the release's is answered with its default (yes).
  std::vector<std::pair<std::string, std::string>> replies{{"Continue?", "\r"}, {"release/zpd:", "n\r"}};
  // --skip-context-check is used instead of --skip-prompts so that the questions appear. "\r"
  // takes the default, the release's question gets "n", and 80 generic replies cover the run's
  // other questions.
  for (int i = 0; i < 80; ++i) replies.emplace_back("Do you want to", "\r");
  auto r = kube.OnTerminal({"kube", "upgrade", "--skip-context-check", "--repo", FixtureRepo(), "-a",
                            FixtureAnswers("deploy-upgrade-helm.yaml")},
                           replies);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Do you want to delete the resource release/zpd:"));
  EXPECT_THAT(r.out, Not(HasSubstr("Uninstalled zpd")));
  // With the answer no, helm is never called to uninstall and the release stays, but the rest of
  // the upgrade still applies.
  for (const auto& line : fx.CallLines("helm")) EXPECT_FALSE(line.starts_with("uninstall")) << line;
  EXPECT_EQ(fx.State()["helm"]["releases"].size(), 1u);
  EXPECT_THAT(r.out, HasSubstr("Applying resources to the cluster!"));
  EXPECT_THAT(r.out, HasSubstr("Upgrade finished successfully!"));
}

TEST_F(KubeUpgrade, MissingDatabaseKeyEndsTheRun) {
  // The spec has neither external.db.enabled nor UseExistingDB.Enabled; the error names the
  // _original file and the missing key.
  OperatorInstallation({{"master", {{"replicaCount", 3}}}});
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), FixtureRepo(), {"--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error while getting: Existing DB enables property in the file "));
  EXPECT_THAT(r.err, HasSubstr("cnx-deploy_cr_original.yaml: no value for key '.spec.UseExistingDB.Enabled'"));
}

TEST_F(KubeUpgrade, UseExistingDbKeyIsEnough) {
  OperatorInstallation({{"UseExistingDB", {{"Enabled", false}}}});
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), FixtureRepo(), {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Maps the running version to the CR path whose value .spec.marker takes.
constexpr const char* kVersioned =
    ".spec.marker:\n"
    "  \"10.0.0\": .spec.v10\n"
    "  \"22.1.0\": .spec.v22\n"
    "  \"24.1.0\": .spec.v24\n";

// As the cases show, 23.2.1 picks the 22.1.0 entry (not 10.0.0), 9.5.0 is below every key and
// leaves marker null, 24.1.0 matches its own key, and a key written as "24.1" is matched by
// running 24.1.0.
TEST_F(KubeUpgrade, VersionKeyedValuesFollowTheRunningVersion) {
  struct Case {
    const char* running;
    const char* preserved;
    yaml::Value want;
  } cases[] = {
      {"23.2.1", kVersioned, "twenty-two"},
      {"9.5.0", kVersioned, yaml::Value()},
      {"24.1.0", kVersioned, "twenty-four"},
      {"24.1.0", ".spec.marker:\n  \"24.1\": .spec.v24\n  \"22.1.0\": .spec.v22\n", "twenty-four"},
  };
  json spec = BaseSpec();
  spec["v10"] = "ten";
  spec["v22"] = "twenty-two";
  spec["v24"] = "twenty-four";
  OperatorInstallation(spec);
  int n = 0;
  for (const auto& c : cases) {
    // Changes the running version for this case, and the repository copy is removed because
    // RepoWithPreserved can't copy onto it.
    OperatorDeployment("cendrix", c.running);
    fs::remove_all(kube.dir() / "repo");
    auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), RepoWithPreserved(c.preserved), {"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("Upgrading from old version ") + c.running + "\n"));
    // The n-th run's file, since the earlier runs' files are still there.
    EXPECT_EQ(At(ReadYaml(CrFile("", n)), "spec.marker"), c.want) << c.running;
    ++n;
    // Each run has its own stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
}

TEST_F(KubeUpgrade, CarriedValuesArriveUnchanged) {
  json spec = BaseSpec();
  spec["count"] = 3;
  spec["note"] = "say \"hi\"";
  spec["path"] = "C:\\dir\\";
  spec["labels"] = {{"team", "ops"}, {"tier", 2}, {"flag", "true"}};
  OperatorInstallation(spec);
  std::string repo = RepoWithPreserved(
      ".spec.count: .\n.spec.note: .\n.spec.path: .\n.spec.labels: .\n.spec.absent: .\n");
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), repo, {"--dry-run", "-v"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string text = ReadAll(CrFile(""));
  yaml::Value plain = ReadYaml(CrFile(""));
  // Numbers come out as floats (3.000000, 2.000000), strings are quoted, and "true" stays a quoted
  // string, not a boolean.
  EXPECT_THAT(text, HasSubstr("count: 3.000000\n"));
  EXPECT_EQ(At(plain, "spec.note"), yaml::Value("say \"hi\""));
  EXPECT_EQ(At(plain, "spec.path"), yaml::Value("C:\\dir\\"));
  EXPECT_THAT(text, HasSubstr("team: \"ops\"\n"));
  EXPECT_THAT(text, HasSubstr("flag: \"true\"\n"));
  EXPECT_THAT(text, HasSubstr("tier: 2.000000\n"));
  EXPECT_TRUE(At(plain, "spec.absent").IsNull());
  EXPECT_THAT(r.out, HasSubstr("Using preserved CR values: map[.spec.absent:{.spec.absent .spec.absent} "
                                      ".spec.count:{.spec.count .spec.count}"));
  // The carried values never appear in yq's arguments, whatever way the tool gets them.
  for (const auto& call : fx.Calls("yq")) {
    for (const auto& a : call.argv) {
      EXPECT_THAT(a, Not(HasSubstr("say"))) << call.Line();
      EXPECT_THAT(a, Not(HasSubstr("ops"))) << call.Line();
    }
  }
}

TEST_F(KubeUpgrade, EmptyPreservedValuesAndRepeatedRuns) {
  OperatorInstallation(BaseSpec());
  std::string repo = RepoWithPreserved("");
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), repo, {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The plain file is "_default" with only the overridden entries added.
  yaml::Value plain = ReadYaml(CrFile(""));
  yaml::Map& spec = plain.AsMap().Get("spec")->AsMap();
  spec.Get("centralConfiguration")->AsMap().Erase("image");
  spec.Get("master")->AsMap().Erase("image");
  spec.Get("worker")->AsMap().Erase("image");
  spec.Get("postgresql")->AsMap().Erase("postgresqlExtendedConf");
  EXPECT_EQ(plain, ReadYaml(CrFile("_default")));

  // A second run, more than a second later, gets its own folder and must write the same plain CR.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), repo, {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll(CrFile("", 0)), ReadAll(CrFile("", 1)));
}

TEST_F(KubeUpgrade, RepeatedRunsWithCarriedValuesAreIdentical) {
  json spec = BaseSpec();
  // Labels given in a mixed order, and two runs must still write identical plain and _replaced
  // files.
  spec["labels"] = {{"b", "2"}, {"a", "1"}, {"c", 3}};
  OperatorInstallation(spec);
  std::string repo = RepoWithPreserved(".spec.labels: .\n.spec.master.replicaCount: .\n");
  for (int i = 0; i < 2; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), repo, {"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(ReadAll(CrFile("", 0)), ReadAll(CrFile("", 1)));
  EXPECT_EQ(ReadAll(CrFile("_replaced", 0)), ReadAll(CrFile("_replaced", 1)));
}

// Whether a yq call set ".metadata.name" in place.
bool NameWasSet(const std::vector<FakeTools::Call>& calls) {
  // Only yq calls with -i count, and of those only ones with an argument that starts with
  // ".metadata.name " (note the space).
  for (const auto& c : calls) {
    if (std::find(c.argv.begin(), c.argv.end(), "-i") == c.argv.end()) continue;
    for (const auto& a : c.argv)
      if (a.starts_with(".metadata.name ")) return true;
  }
  return false;
}

TEST_F(KubeUpgrade, CustomNamespaceRenamesUnlessTheNameIsPreserved) {
  OperatorInstallation(BaseSpec(), "zp-test");
  OperatorDeployment("zp-test", "24.1.0");
  // The CR in zp-test is named cnx-zpd-zp-test, and CrName is given the same value.
  std::string answers =
      Answers("deploy-upgrade.yaml", {{"Namespace", "zp-test"}, {"CrName", "cnx-zpd-zp-test"}, {"UseCustomNamespace", "true"}});
  auto r = Upgrade(answers, FixtureRepo(), {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(NameWasSet(fx.Calls("yq")));
  EXPECT_THAT(r.out, HasSubstr("Using same custom resource name cnx-zpd-zp-test\n"));
  yaml::Value plain = ReadYaml(CrFile(""));
  // The ingress class name is nginx- followed by the CR name.
  EXPECT_EQ(At(plain, "spec.nginx-ingress-controller.ingressClassResource.name"), yaml::Value("nginx-cnx-zpd-zp-test"));

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  fs::path log = fx.logPath();
  // Removing the fake tools' log makes fx.Calls show only the second run's calls.
  fs::remove(log);
  r = Upgrade(answers, RepoWithPreserved(".metadata.name: .\n"), {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With .metadata.name preserved, yq never sets the name and no message is printed, yet the name
  // and ingress class stay the same.
  EXPECT_FALSE(NameWasSet(fx.Calls("yq")));
  EXPECT_THAT(r.out, Not(HasSubstr("custom resource name")));
  plain = ReadYaml(CrFile("", 1));
  EXPECT_EQ(At(plain, "metadata.name"), yaml::Value("cnx-zpd-zp-test"));
  EXPECT_EQ(At(plain, "spec.nginx-ingress-controller.ingressClassResource.name"), yaml::Value("nginx-cnx-zpd-zp-test"));
}

TEST_F(KubeUpgrade, NamesThatLookLikeOptionsNeverReachATool) {
  OperatorInstallation(BaseSpec());
  HelmInstallation(false);
  fx.On("kubectl", "wait *", Response("condition met\n"));
  const std::string repo = RepoWithAnswerableCrdName();
  struct Case {
    std::string key, value, answers;
  };
  for (const Case& c : {Case{"CrdName", "--kubeconfig=/x", "deploy-upgrade.yaml"},
                        Case{"CrName", "-A", "deploy-upgrade.yaml"},
                        Case{"ReleaseName", "--post-renderer=/x", "deploy-upgrade-helm.yaml"}}) {
    // CrdName is always set to the standard name, so only c.key carries the value that looks like
    // an option.
    std::map<std::string, std::string> changes{{"CrdName", "cendrixdeploys.zpd.cendrix.com"}};
    changes[c.key] = c.value;
    // A new log for each case, so every tool call examined belongs to this case.
    fs::remove(fx.logPath());
    auto r = Upgrade(Answers(c.answers, changes), repo);
    EXPECT_EQ(r.status, 1) << c.key << "\n" << r.out << r.err;
    // The run ends with 1 and names the refused key and value, and no tool was ever given that
    // value.
    EXPECT_THAT(r.err, HasSubstr("refusing " + c.key + " \"" + c.value + "\"")) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Upgrade finished successfully!")));
    for (const auto& call : fx.Calls()) {
      for (const auto& arg : call.argv) EXPECT_THAT(arg, Not(HasSubstr(c.value))) << call.tool << " " << call.Line();
    }
  }
  // The variant itself upgrades as the fixture does.
  auto r = Upgrade(Answers("deploy-upgrade.yaml", {{"CrdName", "cendrixdeploys.zpd.cendrix.com"}}), repo, {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(KubeUpgrade, DefaultNamespaceKeepsTheNames) {
  OperatorInstallation(BaseSpec());
  auto r = Upgrade(FixtureAnswers("deploy-upgrade.yaml"), FixtureRepo(), {"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // In the default namespace, yq never sets the custom resource's name.
  EXPECT_FALSE(NameWasSet(fx.Calls("yq")));
}

}  // namespace
}  // namespace zptest
