// Answers that the operator blueprint writes into its value file as they are: one that the value
// file would give back changed stops an install or upgrade before the cluster or keytool is
// touched; a check masks the changed form in its bundle; a clean goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/kube_objects.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Response = zptest::FakeTools::Response;
using zptest::FixtureAnswers;
using zptest::FixtureRepo;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A YAML double-quoted scalar of the text.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class KubeValueFiles : public ::testing::Test {
 protected:
  // As the install tests run it: the operator's wait answered, no helm release to wait for (the
  // tool checks on, so that helm is found missing), and the fake keytool logging its calls.
  void SetUp() override {
    tools.On("kubectl", "wait --for condition=Deployed=True *", Response{"condition met\n"});
    tools.Remove("helm");
    tools.Add("keytool");
    kube.env.erase("ZP_SKIP_TOOL_CHECK");
  }

  // A fixture answers file with some answers replaced, written in the run's folder.
  std::string answers(const std::string& name, const std::map<std::string, std::string>& changes) {
    std::ifstream in(FixtureAnswers(name));
    std::string text, line;
    while (std::getline(in, line)) {
      const std::string key = line.substr(0, line.find(':'));
      if (changes.count(key) == 0) text += line + "\n";
    }
    for (const auto& [key, value] : changes) text += key + ": " + quoted(value) + "\n";
    return kube.Write("answers-" + name, text).string();
  }

  zptest::RunResult run(const std::string& command, const std::string& answersFile, const std::string& repo = "",
                        Lines extra = {}) {
    Lines args{"kube", command, "--skip-prompts", "--repo", repo.empty() ? FixtureRepo() : repo, "-a", answersFile};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }

  Lines kubectlVerbs(const std::set<std::string>& wanted) const {
    Lines out;
    for (const auto& c : tools.Calls("kubectl")) {
      if (!c.argv.empty() && wanted.count(c.argv[0])) out.push_back(c.Line());
    }
    return out;
  }

  // The password of the applied admin Secret.
  std::string appliedAdminPassword() const {
    auto secret = tools.Object("Secret", "cendrix", "zpd-operator-admin");
    if (!secret) return "<no admin secret>";
    return (*secret)["stringData"].value("password", "<none>");
  }

  // Nothing of the run reached the cluster or keytool, and no keystore was made.
  void expectUntouched(const zptest::RunResult& r) const {
    EXPECT_EQ(kubectlVerbs({"apply", "create", "replace", "patch", "delete"}), Lines{});
    EXPECT_FALSE(tools.Object("Namespace", "", "cendrix"));
    EXPECT_EQ(tools.CallLines("keytool"), Lines{});
    for (const auto& f : kube.GeneratedFiles()) EXPECT_FALSE(has(f, "keystore")) << f;
    EXPECT_FALSE(has(r.out, "Starting install processing")) << r.out;
  }

  zptest::KubeRun kube;
  zptest::FakeTools& tools = kube.tools;
};

struct Refused {
  const char* key;
  std::string value;
  std::string altered;  // what the value file gives back
  std::map<std::string, std::string> more;
};

TEST_F(KubeValueFiles, AnInstallWhoseAnswerTheValueFileWouldAlterStopsFirst) {
  const std::vector<Refused> cases = {
      {"AdminPassword", R"(ab\cd12)", "abcd12", {}},
      {"AdminPassword", " lead12", "lead12", {}},
      {"KeystorePassphrase", R"(ab\cd12)", "abcd12", {}},
      // The last line of the value file: its backslash would be dropped.
      {"KeystorePassphrase", "tail12\\", "tail12", {{"RepositoryKeystoreSource", "generate"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    std::map<std::string, std::string> changes = c.more;
    changes[c.key] = c.value;
    auto r = run("install", answers("deploy-install.yaml", changes));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    static const std::regex named(
        "Error while invoking blueprint: the answer (\\w+) cannot be written to the value file "
        "cendrix/cnx-deploy/cendrix/[0-9]{8}-[0-9]{6}/kubernetes/template/secrets\\.zpvals as given: a value file "
        "cannot keep as written a backslash, a line break, or white space at the start of a value or at the end of "
        "the file\\.");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, named)) << r.err;
    EXPECT_EQ(m[1], c.key);
    // "lead12" and "tail12" are also part of the values themselves.
    for (const std::string& text : {c.value, c.altered}) {
      EXPECT_FALSE(has(r.out + r.err, text)) << text << "\n" << r.out << r.err;
    }
    expectUntouched(r);
    fs::remove_all(kube.dir() / "cendrix");
    fs::remove(tools.logPath());
  }
}

TEST_F(KubeValueFiles, AnswersThatReadBackAsGivenInstallAsToday) {
  for (const std::string password : {"ab=cd:12#!", "p\xc3\xa4ssw\xc3\xb6rd-\xe2\x82\xac" "12"}) {
    SCOPED_TRACE(password);
    auto r = run("install", answers("deploy-install.yaml", {{"AdminPassword", password}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Install finished successfully!")) << r.out;
    EXPECT_EQ(appliedAdminPassword(), password);
    Lines keytool = tools.CallLines("keytool");
    ASSERT_FALSE(keytool.empty());
    EXPECT_EQ(keytool.back().rfind("-genseckey ", 0), 0u) << keytool.back();
    EXPECT_FALSE(has(r.out + r.err, password));
  }
}

// A template that encodes the answer on purpose writes no answer as given.
TEST_F(KubeValueFiles, AValueTheTemplateEncodesIsNotRefused) {
  const fs::path repo = kube.FixtureVariant({{"fragments/op-server/template/secrets.zpvals.tmpl",
                                              "AdminPassword={{ .AdminPassword }}",
                                              "AdminPassword={{ .AdminPassword | b64enc }}"}});
  auto r = run("install", answers("deploy-install.yaml", {{"AdminPassword", R"(ab\cd12)"}}), repo.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(appliedAdminPassword(), "YWJcY2QxMg==");
}

TEST_F(KubeValueFiles, AnUpgradeIsRefusedTheSameWay) {
  tools.AddNamespace("cendrix");
  auto r = run("upgrade", answers("deploy-upgrade.yaml", {{"AdminPassword", R"(ab\cd12)"}}));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "the answer AdminPassword cannot be written to the value file cendrix/cnx-deploy/cendrix/"))
      << r.err;
  EXPECT_TRUE(has(r.err, "/kubernetes/template/secrets.zpvals as given")) << r.err;
  EXPECT_FALSE(has(r.out + r.err, R"(ab\cd12)") || has(r.out + r.err, "abcd12")) << r.out << r.err;
  EXPECT_EQ(kubectlVerbs({"apply", "create", "replace", "patch", "delete"}), Lines{});
  EXPECT_EQ(tools.CallLines("keytool"), Lines{});
  EXPECT_FALSE(has(r.out, "Starting upgrade processing")) << r.out;
}

// The re-rendered admin Secret holds the altered password; the bundle masks that form too.
TEST_F(KubeValueFiles, ACheckGoesOnAndBundlesNoFormOfTheAnswer) {
  tools.AddNamespace("cendrix");
  tools.AddObject(zptest::DeployCrd());
  auto r = run("check", answers("deploy-check.yaml", {{"AdminPassword", R"(ab\cd12)"}}), "",
               {"-s", "-w", "0", "-o", "0", "-z"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::path folder;
  for (const auto& f : kube.GeneratedFiles()) {
    if (has(f, "/kubernetes/template/admin-secret.yaml")) folder = kube.dir() / f.substr(0, f.find("/template/"));
  }
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(has(zptest::ReadFile(folder / "template/admin-secret.yaml"), "abcd12"));
  const std::string stamp = folder.parent_path().filename().string();
  const std::string zip = zptest::ReadFile(kube.dir() / ("cendrix-zpd-operator-check-" + stamp + ".zip"));
  ASSERT_FALSE(zip.empty()) << r.out;
  bool sawSecret = false;
  for (const auto& e : zptest::ArchiveEntries(zip)) {
    sawSecret = sawSecret || e.name == "template/admin-secret.yaml";
    EXPECT_FALSE(has(e.content, R"(ab\cd12)")) << e.name << "\n" << e.content;
    EXPECT_FALSE(has(e.content, "abcd12")) << e.name << "\n" << e.content;
  }
  EXPECT_TRUE(sawSecret);
}

// A clean must still remove an installation, whatever its answers.
TEST_F(KubeValueFiles, ACleanGoesOnAsToday) {
  ASSERT_EQ(run("install", FixtureAnswers("deploy-install.yaml")).status, 0);
  ASSERT_TRUE(tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix"));
  auto r = run("clean", answers("deploy-clean.yaml", {{"AdminPassword", R"(ab\cd12)"}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Clean finished successfully!")) << r.out;
  EXPECT_FALSE(tools.Object("CendrixDeploy", "cendrix", "cnx-zpd-cendrix"));
}

}  // namespace
