// `zp kube check` and the waits after an install, end to end with the fixture operator blueprints
// and the fake cluster: the collected files, the rebuilt custom resource file, the zip bundle and
// the failure bundle of a wait.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"
#include "platform/http/http.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/kube_objects.h"
#include "tests/support/yaml_scalars.h"
#include "yaml/yaml.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;
using zptest::FixtureAnswers;
using zptest::FixtureRepo;

// Name of the installed custom resource. The pod, claim, secret and file names below are built on
// it.
constexpr const char* kCr = "cnx-zpd-cendrix";

// Plain substring test, used for both output and file contents.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every object built here goes into the "cendrix" namespace.
Json Object(const std::string& apiVersion, const std::string& kind, const std::string& name, Json extra = {}) {
  return zptest::KubeObject(apiVersion, kind, name, "cendrix", extra);
}

// Names with their time stamps written as "<t>".
std::string Unstamped(const std::string& name) {
  // Each run of 8 digits, a dash and 6 digits becomes "<t>", e.g.
  // "kubeversion_20240101-120000.yaml" becomes "kubeversion_<t>.yaml". The regex is static so it
  // is compiled once.
  static const std::regex stamp("[0-9]{8}-[0-9]{6}");
  return std::regex_replace(name, stamp, "<t>");
}

class KubeCheck : public ::testing::Test {
 protected:
  // Each test starts from a cluster holding only the namespace and the deploy CRD. The custom
  // resource is added per test.
  void SetUp() override {
    fx.AddNamespace("cendrix");
    fx.AddObject(zptest::DeployCrd());
  }

  // The installed custom resource with its spec.
  void AddCustomResource(const Json& spec) {
    // The object carries the given spec and a status phase of Running.
    fx.AddObject(Object("zpd.cendrix.com/v1alpha1", "CendrixDeploy", kCr,
                        {{"spec", spec}, {"status", {{"phase", "Running"}}}}));
  }

  zptest::RunResult Check(std::vector<std::string> flags, const std::string& answers = FixtureAnswers("deploy-check.yaml")) {
    // --skip-prompts and the fixture repo come first. The test's own flags are appended after
    // them.
    std::vector<std::string> args{"kube", "check", "--skip-prompts", "--repo", FixtureRepo(), "-a", answers};
    args.insert(args.end(), flags.begin(), flags.end());
    return kube(args);
  }

  // The run's kubernetes folder (the only run of the test).
  fs::path KubernetesDir() const {
    // The run writes below cendrix/cnx-deploy/cendrix/<stamp>/kubernetes. An empty path is
    // returned if no run has written there.
    fs::path root = kube.dir() / "cendrix/cnx-deploy/cendrix";
    if (!fs::exists(root)) return {};
    // The first entry is taken, which holds only while one stamped folder exists. Tests that run
    // twice remove the folder between runs.
    for (const auto& e : fs::directory_iterator(root)) return e.path() / "kubernetes";
    return {};
  }

  // The stamp is the name of the folder above kubernetes; zip names below are built from it.
  std::string Stamp() const { return KubernetesDir().parent_path().filename().string(); }

  // The files the check saved directly in the kubernetes folder, stamps as "<t>", sorted.
  Lines Saved() const {
    Lines out;
    for (const auto& e : fs::directory_iterator(KubernetesDir())) {
      // Only regular files are listed, so files in subfolders such as template/ are not included.
      if (e.is_regular_file()) out.push_back(Unstamped(e.path().filename().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The names that kubectl was asked to wait for, in order; the repeated tries of one wait count
  // once.
  Lines Waits() const {
    Lines out;
    for (const auto& c : fx.Calls("kubectl")) {
      // In "wait --for condition=X <kind>/<name>", argv[3] is the resource. Only adjacent repeats
      // collapse, so a name waited on again later counts twice.
      if (c.argv.size() > 3 && c.argv[0] == "wait" && (out.empty() || out.back() != c.argv[3])) {
        out.push_back(c.argv[3]);
      }
    }
    return out;
  }

  zptest::KubeRun kube;
  // fx refers into kube.tools. kube is declared first, so it is built before the reference binds
  // to it.
  zptest::FakeTools& fx = kube.tools;
};

TEST_F(KubeCheck, SkipCollectingWithZipRebuildsTheCustomResourceFile) {
  AddCustomResource({{"master", {{"replicaCount", 2}}}, {"postgresql", {{"install", true}}}});
  // -s skips the collection and -z asks for the zip bundle.
  auto r = Check({"-s", "-w", "0", "-o", "0", "-z"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Saved(), (Lines{"PlainK8sconfig_<t>.yaml", "cnx-deploy_cr.yaml", "cnx-deploy_cr_default.yaml",
                            "kubeversion_<t>.yaml"}));
  const fs::path crFile = KubernetesDir() / "cnx-deploy_cr.yaml";
  // The rebuilt file holds only apiVersion, kind, metadata.name and the spec; the Running status
  // is left out.
  EXPECT_EQ(zptest::ReadFile(crFile),
            "apiVersion: zpd.cendrix.com/v1alpha1\nkind: CendrixDeploy\nmetadata:\n  name: cnx-zpd-cendrix\nspec:\n"
            "  master:\n    replicaCount: 2\n  postgresql:\n    install: true\n");
  EXPECT_EQ(zptest::ModeOf(crFile), 0600u);
  for (const auto& e : fs::directory_iterator(KubernetesDir())) {
    if (e.path().filename().string().rfind("kubeversion_", 0) == 0) {
      EXPECT_EQ(zptest::ReadFile(e.path()), "Client Version: v1.32.0\nKustomize Version: v5.5.0\nServer Version: v1.31.2\n");
    }
  }

  // The zip sits in the run's top folder and carries the same stamp as the kubernetes folder.
  const std::string zip = "cendrix-zpd-operator-check-" + Stamp() + ".zip";
  ASSERT_TRUE(fs::exists(kube.dir() / zip)) << r.out;
  EXPECT_EQ(zptest::ModeOf(kube.dir() / zip), 0600u);
  Lines entries;
  // The zip also holds the template/ files, which Saved() does not list.
  for (const auto& e : zptest::ZipEntryNames(kube.dir() / zip)) entries.push_back(Unstamped(e));
  EXPECT_EQ(entries, (Lines{"PlainK8sconfig_<t>.yaml", "cnx-deploy_cr.yaml", "cnx-deploy_cr_default.yaml",
                            "kubeversion_<t>.yaml", "template/admin-secret.yaml",
                            "template/custom-resource-definition.yaml", "template/operator-deployment.yaml",
                            "template/operator-rbac.yaml", "template/secrets.zpvals",
                            "template/server-settings.yaml"}));
  EXPECT_TRUE(has(r.out, "Collecting the CR data\n"));
  EXPECT_TRUE(has(r.out, "Saved all collected files to the zip file: " + zip + "\n"));
  EXPECT_TRUE(has(r.out, "Check finished successfully!\n"));
  // No wait calls: with these flags the check only collects files and bundles them.
  EXPECT_TRUE(Waits().empty());
}

// The answers' secrets (the secret parameters of the blueprints) and the custom resource's
// keystore stay out of the bundle unless --include-secrets asks for them.
TEST_F(KubeCheck, ZipHoldsNoSecretAnswerUnlessSecretsAreIncluded) {
  const std::string admin = "adm1n-Secret", passphrase = "k3ystore-Pass", keystore = "S0ISG9WPBqMmFpkUFAR=";
  // The admin secret is set as base64; the test then checks for both the raw and the encoded form.
  AddCustomResource({{"keystore", {{"keystore", keystore}, {"passphrase", passphrase}}},
                     {"adminSecretData", http::Base64Encode(admin)}});
  // Both runs use the same answers. Removing the cendrix folder after each lets KubernetesDir()
  // find only the next run's folder.
  for (const bool include : {false, true}) {
    std::vector<std::string> flags{"-s", "-w", "0", "-o", "0", "-z"};
    if (include) flags.push_back("-i");
    auto r = Check(flags);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string zip = "cendrix-zpd-operator-check-" + Stamp() + ".zip";
    std::string all;
    for (const auto& e : zptest::ArchiveEntries(zptest::ReadFile(kube.dir() / zip))) all += e.content;
    // Without -i none of these may be bundled; with -i every one must be.
    for (const std::string& secret : {admin, passphrase, keystore, http::Base64Encode(admin)}) {
      EXPECT_EQ(has(all, secret), include) << secret << (include ? " missing" : " bundled") << "\n" << all;
    }
    if (!include) {
      // The masked answer is kept under its key with REDACTED as its value, not dropped.
      EXPECT_TRUE(has(all, "AdminPassword=REDACTED")) << all;
    }
    fs::remove_all(kube.dir() / "cendrix");
  }
}

// A password holding what JSON and YAML escape, as the cluster shows it: raw in the custom
// resource, JSON-escaped as Go writes it in its last-applied annotation (which kubectl prints
// double-quoted), and as written in a large pod log. The custom resource's file is larger than
// the (lowered) whole-file read limit. Without -i no form of it is bundled and every YAML file
// still parses; with -i every file is bundled as it is.
TEST_F(KubeCheck, ZipMasksEveryFormOfAPasswordWithPunctuation) {
  const std::string secret = R"(Adm1n&<Pa'ss"\q)";
  const std::string goJson = R"(Adm1n\u0026\u003cPa'ss\"\\q)";
  // 100 << 10 = 102400 bytes of padding put the custom resource's file over the 65536-byte read
  // limit set below.
  AddCustomResource({{"adminPassword", secret}, {"padding", std::string(100 << 10, 'p')}});
  // The stored object is read back so the last-applied annotation can be added, then stored again.
  auto cr = *fx.Object("CendrixDeploy", "cendrix", kCr);
  cr["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"] =
      R"({"kind":"CendrixDeploy","spec":{"adminPassword":")" + goJson + R"("}})";
  fx.AddObject(cr);
  const std::string pod = std::string(kCr) + "-cendrix-deploy-master-0";
  fx.AddObject(Object("v1", "Pod", pod, zptest::ReadyStatus("Ready")));
  std::string log, maskedLog;
  // The log grows line by line to at least 2u << 20 = 2097152 bytes. maskedLog gets the same lines
  // with REDACTED, so the two can be compared byte for byte.
  while (log.size() < (2u << 20)) {
    log += "2024-01-01T00:00:00Z INFO login of admin with " + secret + " accepted\n";
    maskedLog += "2024-01-01T00:00:00Z INFO login of admin with REDACTED accepted\n";
  }
  fx.On("kubectl", "logs pod/" + pod + " *", zptest::FakeTools::Response{log});
  std::string answers = zptest::ReadFile(FixtureAnswers("deploy-check.yaml"));
  // In a single-quoted YAML scalar ' is written as '', so the answer file holds the same password.
  answers = std::regex_replace(answers, std::regex("AdminPassword: .*"), R"(AdminPassword: 'Adm1n&<Pa''ss"\q')");
  const auto answersFile = kube.Write("check-punctuation.yaml", answers);
  kube.env["ZP_TEST_READ_LIMIT"] = "65536";

  for (const bool include : {false, true}) {
    std::vector<std::string> flags{"-w", "0", "-o", "0", "-z"};
    if (include) flags.push_back("-i");
    auto r = Check(flags, answersFile.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path zip = kube.dir() / ("cendrix-zpd-operator-check-" + Stamp() + ".zip");
    // What the common zip tools read.
    auto tested = zptest::RunProgram("/usr/bin/python3",
                                     {"-c", "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
                                      zip.string()},
                                     {{"PATH", "/usr/bin:/bin"}}, kube.dir());
    EXPECT_EQ(tested.status, 0) << tested.err;
    const auto entries = zptest::ArchiveEntries(zptest::ReadFile(zip));
    bool sawLog = false, sawCr = false;
    for (const auto& e : entries) {
      // Each entry is compared with the file of the same name left in the kubernetes folder.
      const std::string original = zptest::ReadFile(KubernetesDir() / e.name);
      if (include) {
        EXPECT_TRUE(e.content == original) << e.name;
        continue;
      }
      for (const std::string& form : {secret, goJson, std::string(R"(Adm1n&<Pa'ss\"\\q)"), std::string(R"(Adm1n&<Pa''ss"\q)"),
                                      std::string(R"(Adm1n\\u0026\\u003cPa'ss\\\"\\\\q)"), http::Base64Encode(secret)}) {
        EXPECT_FALSE(has(e.content, form)) << form << " in " << e.name << ":\n" << e.content.substr(0, 2000);
      }
      // Every .yaml entry must decode document by document until EOF, so the masking must not
      // break the YAML.
      if (e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".yaml") == 0) {
        yaml::Decoder dec = yaml::NewDecoder(e.content);
        for (;;) {
          yaml::Value doc;
          zp::Status st = dec.Decode(&doc);
          if (!st.ok()) {
            EXPECT_TRUE(yaml::IsEOF(st.error())) << e.name << ": " << st.error().message();
            break;
          }
        }
      }
      // On disk the log is untouched. In the zip it must equal maskedLog exactly, so only the
      // password changes.
      if (has(e.name, pod) && has(e.name, ".log")) {
        sawLog = true;
        EXPECT_TRUE(original == log);
        EXPECT_TRUE(e.content == maskedLog) << e.content.substr(0, 600);
      }
      // The custom resource's file on disk is over the read limit and holds both the raw and the
      // doubly escaped password. In the zip both places read REDACTED.
      if (has(e.name, "cendrixdeploys.zpd.cendrix.com_" + std::string(kCr)) && has(e.name, ".yaml")) {
        sawCr = true;
        EXPECT_GT(original.size(), 65536u);
        EXPECT_TRUE(has(original, secret) && has(original, R"(Adm1n\\u0026\\u003cPa'ss\\\"\\\\q)")) << original.substr(0, 600);
        EXPECT_TRUE(has(e.content, "adminPassword: REDACTED\n")) << e.content.substr(0, 600);
        EXPECT_TRUE(has(e.content, R"({\"kind\":\"CendrixDeploy\",\"spec\":{\"adminPassword\":\"REDACTED\"}})"))
            << e.content.substr(0, 600);
      }
    }
    // Both checks run only without -i, because with -i the loop continues before reaching them.
    EXPECT_EQ(sawLog && sawCr, !include) << r.out;
    fs::remove_all(kube.dir() / "cendrix");
  }
}

// Every document of a YAML text parses (a failure is reported), and whether one holds `part`.
bool yamlHolds(const std::string& name, const std::string& text, const std::string& part) {
  // found gathers over all documents. The loop ends only at the first decode failure, which must
  // be EOF.
  bool found = false;
  yaml::Decoder dec = yaml::NewDecoder(text);
  for (;;) {
    yaml::Value doc;
    zp::Status st = dec.Decode(&doc);
    if (!st.ok()) {
      EXPECT_TRUE(yaml::IsEOF(st.error())) << name << ": " << st.error().message() << "\n" << text;
      return found;
    }
    found = found || zptest::HoldsScalarWith(doc, part);
  }
}

// A long password with blanks (86 characters), as the answer and in the custom resource: a YAML
// writer breaks it over two lines at a blank, in the saved custom resource and in the admin
// Secret. Without -i no bundled file holds it, whole or broken; with -i every file is bundled
// as it is.
TEST_F(KubeCheck, ZipMasksAPasswordBrokenOverLines) {
  // At 86 characters the password is long enough that a YAML writer breaks it at a blank, as the
  // test's comment says.
  const std::string secret = "correct horse battery staple correct horse battery staple correct horse battery staple";
  ASSERT_EQ(secret.size(), 86u);
  AddCustomResource({{"adminPassword", secret}});
  std::string answers = zptest::ReadFile(FixtureAnswers("deploy-check.yaml"));
  answers = std::regex_replace(answers, std::regex("AdminPassword: .*"), "AdminPassword: " + secret);
  const auto answersFile = kube.Write("check-folded.yaml", answers);

  for (const bool include : {false, true}) {
    std::vector<std::string> flags{"-w", "0", "-o", "0", "-z"};
    if (include) flags.push_back("-i");
    auto r = Check(flags, answersFile.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The originals hold it broken over lines.
    for (const char* name : {"cnx-deploy_cr.yaml", "template/admin-secret.yaml"}) {
      const std::string original = zptest::ReadFile(KubernetesDir() / name);
      EXPECT_TRUE(yamlHolds(name, original, secret)) << name << ":\n" << original;
      // Holding the value as a scalar but not as one line of text shows the original breaks it.
      EXPECT_FALSE(has(original, secret)) << name << " holds it on one line:\n" << original;
    }
    const fs::path zip = kube.dir() / ("cendrix-zpd-operator-check-" + Stamp() + ".zip");
    const auto entries = zptest::ArchiveEntries(zptest::ReadFile(zip));
    Lines names;
    for (const auto& e : entries) {
      names.push_back(e.name);
      const std::string original = zptest::ReadFile(KubernetesDir() / e.name);
      if (include) {
        EXPECT_TRUE(e.content == original) << e.name;
        continue;
      }
      // This piece is short enough to stay on one line on either side of a break, so a half-masked
      // value would still show.
      EXPECT_FALSE(has(e.content, "horse battery staple")) << e.name << ":\n" << e.content;
      if (e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".yaml") == 0) {
        EXPECT_FALSE(yamlHolds(e.name, e.content, secret)) << e.name << ":\n" << e.content;
      }
    }
    // Both files must still be in the bundle, masked, rather than left out.
    for (const char* name : {"cnx-deploy_cr.yaml", "template/admin-secret.yaml"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    fs::remove_all(kube.dir() / "cendrix");
  }
}

TEST_F(KubeCheck, MissingKubernetesFolderLeavesAnEmptyZipAndTheCheckSucceeds) {
  // A kubectl in front of the fake that takes the run's folder away when the definitions are
  // listed, after the cluster files were written.
  fx.Remove("kubectl");
  // The script deletes every run's kubernetes folder on "get crd", then execs the fake kubectl.
  // ZP_TEST_FAKES_DIR is a string literal spliced into the script.
  std::ofstream(fx.binDir() / "kubectl")
      << "#!/usr/bin/python3\n"
         "import glob, os, shutil, sys\n"
         "if sys.argv[1:3] == ['get', 'crd']:\n"
         "    for d in glob.glob('cendrix/cnx-deploy/cendrix/*/kubernetes'):\n"
         "        shutil.rmtree(d)\n"
         "real = '" ZP_TEST_FAKES_DIR "/kubectl'\n"
         "os.execv(real, [real] + sys.argv[1:])\n";
  // The wrapper must be executable to stand in for kubectl.
  fs::permissions(fx.binDir() / "kubectl", fs::perms(0755));

  auto r = Check({"-s", "-w", "0", "-o", "0", "-z"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Only the kubernetes folder was deleted, so the stamped folder above it still exists and still
  // gives the stamp.
  const std::string stamp = KubernetesDir().parent_path().filename().string();
  const std::string zip = "cendrix-zpd-operator-check-" + stamp + ".zip";
  EXPECT_TRUE(fs::exists(kube.dir() / zip));
  // The zip is created but holds no entries. The save failure goes to stderr and the check still
  // succeeds.
  EXPECT_TRUE(zptest::ZipEntryNames(kube.dir() / zip).empty());
  EXPECT_TRUE(has(r.err, "Cannot save zip file " + zip + ": lstat " + KubernetesDir().string() +
                             ": no such file or directory\n"))
      << r.err;
  EXPECT_TRUE(has(r.out, "Check finished successfully!\n")) << r.out;
}

TEST_F(KubeCheck, DefinitionWithoutCustomResourceGivesOnlyItsFiles) {
  // Without a custom resource, the CRD's own description and YAML are saved and no resource data
  // is collected.
  auto r = Check({"-w", "0", "-o", "0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Saved(), (Lines{"PlainK8sconfig_<t>.yaml", "cnx-deploy_cr_default.yaml",
                            "crd_cendrixdeploys.zpd.cendrix.com_<t>.desc.txt",
                            "crd_cendrixdeploys.zpd.cendrix.com_<t>.yaml", "kubeversion_<t>.yaml"}));
  EXPECT_FALSE(has(r.out, "Collecting the resource data"));
}

TEST_F(KubeCheck, CollectionSkipsAPodLogAndSecretsUnlessAsked) {
  AddCustomResource({{"x", 1}});
  fx.AddObject(Object("v1", "Pod", "cnx-zpd-cendrix-cendrix-deploy-master-0", zptest::ReadyStatus("Ready")));
  fx.AddObject(Object("v1", "Secret", "cnx-zpd-cendrix-passwords", {{"data", {{"password", "c2VjcmV0"}}}}));
  // The log call fails with exit 1 and "gone" on stderr; the check reports the skip and goes on.
  fx.On("kubectl", "logs pod/cnx-zpd-cendrix-cendrix-deploy-master-0 *", zptest::FakeTools::Response{"", "gone\n", 1});

  auto r = Check({"-w", "0", "-o", "0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Skiped saving resource data for pod/cnx-zpd-cendrix-cendrix-deploy-master-0\n")) << r.out;
  for (const auto& f : Saved()) EXPECT_FALSE(has(f, "secret")) << f;
  // Without -i no kubectl call mentions a secret at all, so secrets are not even fetched.
  for (const auto& c : fx.Calls("kubectl")) EXPECT_FALSE(has(c.Line(), "secret")) << c.Line();

  // Again with the secrets: those named after the custom resource are saved, for the user only.
  fs::remove_all(kube.dir() / "cendrix");
  r = Check({"-w", "0", "-o", "0", "-i"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Lines secrets;
  for (const auto& f : Saved()) {
    if (has(f, "secret")) secrets.push_back(f);
  }
  // Only the secret named after the custom resource is saved, as a describe text and a YAML file.
  EXPECT_EQ(secrets, (Lines{"secret_cnx-zpd-cendrix-passwords_<t>.desc.txt", "secret_cnx-zpd-cendrix-passwords_<t>.yaml"}));
  for (const auto& e : fs::directory_iterator(KubernetesDir())) {
    if (has(e.path().filename().string(), "secret_") && e.path().extension() == ".yaml") {
      EXPECT_EQ(zptest::ModeOf(e.path()), 0600u);
    }
  }
}

// A deployment server whose second master pod never gets ready.
class KubeCheckFailingWait : public KubeCheck {
 protected:
  void SetUp() override {
    KubeCheck::SetUp();
    // Every wait reports at once, so the pending pod fails without the test waiting out the
    // time-out.
    kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
    // rabbitmq's install is the string "false". The expected waits show two cc-server pods for a
    // replicaCount of 2.9.
    AddCustomResource({{"rabbitmq", {{"install", "false"}, {"replicaCount", 3}}},
                       {"postgresql", {{"install", false}}},
                       {"centralConfiguration", {{"replicaCount", 2.9}}},
                       {"master", {{"replicaCount", 2}}},
                       {"worker", {{"replicaCount", 2}}}});
    // i = 0..11 gives ev-40 down to ev-29, created at seconds 00..11. The ten newest are therefore
    // ev-38 to ev-29 (i = 2..11), and the two oldest are ev-40 and ev-39.
    for (int i = 0; i < 12; i++) {
      const std::string name = "ev-" + std::to_string(40 - i);  // names run against creation order
      fx.AddObject(Object("v1", "Event", name,
                          {{"metadata",
                            {{"name", name},
                             {"namespace", "cendrix"},
                             {"creationTimestamp", "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") +
                                                       std::to_string(i) + "Z"}}}}));
    }
  }

  // The operator deployment is Available; cc-server-0, cc-server-1 and master-0 are Ready;
  // master-1 stays Pending; both master claims are Bound. ocp is spliced into every server name.
  void AddHealthyParts(const std::string& operatorName, const std::string& ocp) {
    fx.AddObject(Object("apps/v1", "Deployment", operatorName, zptest::ReadyStatus("Available")));
    const std::string base = std::string(kCr) + "-cendrix-deploy" + ocp;
    for (const auto& pod : {base + "-cc-server-0", base + "-cc-server-1", base + "-master-0"}) {
      fx.AddObject(Object("v1", "Pod", pod, zptest::ReadyStatus("Ready")));
    }
    fx.AddObject(Object("v1", "Pod", base + "-master-1", {{"status", {{"phase", "Pending"}}}}));
    for (const auto& claim : {"data-dir-" + base + "-master-0", "data-dir-" + base + "-master-1"}) {
      fx.AddObject(Object("v1", "PersistentVolumeClaim", claim, {{"status", {{"phase", "Bound"}}}}));
    }
  }
};

TEST_F(KubeCheckFailingWait, FailingMasterPodLeavesTheFailureBundleAndEndsTheRun) {
  AddHealthyParts("zpd-operator-controller-manager", "");
  auto r = Check({"-s", "-w", "1", "-o", "0", "-z"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string master1 = "cnx-zpd-cendrix-cendrix-deploy-master-1";
  EXPECT_EQ(Waits(), (Lines{"deployment/zpd-operator-controller-manager", "pod/cnx-zpd-cendrix-cendrix-deploy-cc-server-0",
                            "pod/cnx-zpd-cendrix-cendrix-deploy-cc-server-1",
                            "pvc/data-dir-cnx-zpd-cendrix-cendrix-deploy-master-0",
                            "pod/cnx-zpd-cendrix-cendrix-deploy-master-0",
                            "pvc/data-dir-cnx-zpd-cendrix-cendrix-deploy-master-1", "pod/" + master1}))
      << "no RabbitMQ, PostgreSQL or worker wait";
  Lines failed;
  for (const auto& f : Saved()) {
    if (f.rfind("failed_", 0) == 0) failed.push_back(f);
  }
  // The failure bundle holds the failing pod's description, log and YAML, plus a description and
  // YAML for each of the ten newest events.
  Lines expected{"failed_pod_" + master1 + "_<t>.desc.txt", "failed_pod_" + master1 + "_<t>.log",
                 "failed_pod_" + master1 + "_<t>.yaml"};
  for (int i = 29; i <= 38; i++) {
    expected.push_back("failed_events_ev-" + std::to_string(i) + "_<t>.desc.txt");
    expected.push_back("failed_events_ev-" + std::to_string(i) + "_<t>.yaml");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(failed, expected);
  // The ten newest events, saved in creation order.
  std::string order;
  // 34 is the length of "Saved resource data for events/ev-", so substr picks up the event's two
  // digits.
  for (std::size_t at = r.out.find("Saved resource data for events/ev-"); at != std::string::npos;
       at = r.out.find("Saved resource data for events/ev-", at + 1)) {
    order += r.out.substr(at + 34, 2) + " ";
  }
  // Saved oldest first: ev-38 (second 02) through ev-29 (second 11).
  EXPECT_EQ(order, "38 37 36 35 34 33 32 31 30 29 ");

  const std::string zip = "cendrix-zpd-operator-check-" + Stamp() + ".zip";
  Lines zipped;
  for (const auto& e : zptest::ZipEntryNames(kube.dir() / zip)) {
    if (e.rfind("failed_", 0) == 0) zipped.push_back(Unstamped(e));
  }
  std::sort(zipped.begin(), zipped.end());
  EXPECT_EQ(zipped, expected);

  EXPECT_TRUE(has(r.err, "Failed with waiting for the pod " + master1 + " in the namespace cendrix with error: timeout "
                             "while waiting for pod/" + master1 + " to be Ready\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Stopping because error during wait for the pod " + master1 + "\n")) << r.err;
  EXPECT_FALSE(has(r.out, "Check finished successfully!"));
}

TEST_F(KubeCheckFailingWait, OpenshiftCertifiedNames) {
  AddHealthyParts("zpd-controller-manager", "-ocp");
  std::string answers = zptest::ReadFile(FixtureAnswers("deploy-check.yaml"));
  // The answers switch to the OpenShift-certified setup and add EnableSCC.
  answers = std::regex_replace(answers, std::regex("K8sSetup: PlainK8s"), "K8sSetup: OpenshiftCertified\nEnableSCC: false");
  auto file = kube.Write("check-ocp.yaml", answers);
  auto r = Check({"-s", "-w", "1", "-o", "0"}, file.string());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const Lines waits = Waits();
  ASSERT_FALSE(waits.empty()) << r.out << r.err;
  // The first wait uses the operator name passed to AddHealthyParts, and the last uses the "-ocp"
  // pod name.
  EXPECT_EQ(waits.front(), "deployment/zpd-controller-manager");
  EXPECT_EQ(waits.back(), "pod/cnx-zpd-cendrix-cendrix-deploy-ocp-master-1");
  EXPECT_TRUE(has(r.err, "Stopping because error during wait for the pod cnx-zpd-cendrix-cendrix-deploy-ocp-master-1"));
  // No zip without --zip-files, not even at a failed wait.
  for (const auto& e : fs::directory_iterator(kube.dir())) EXPECT_NE(e.path().extension(), ".zip");
}

}  // namespace

// ---- The waits after an install ----

class KubeInstallWait : public KubeCheck {
 protected:
  void SetUp() override {
    KubeCheck::SetUp();
    kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
    // The operator's own work, which no fake does: the server's pods and claims, and the release.
    const std::string base = std::string(kCr) + "-cendrix-deploy";
    // Two pods, each with its data-dir claim Bound, for each of master and worker.
    for (const auto& part : {"-master-", "-worker-"}) {
      for (int i = 0; i < 2; i++) {
        fx.AddObject(Object("v1", "Pod", base + part + std::to_string(i), zptest::ReadyStatus("Ready")));
        fx.AddObject(Object("v1", "PersistentVolumeClaim", "data-dir-" + base + part + std::to_string(i),
                            {{"status", {{"phase", "Bound"}}}}));
      }
    }
    for (const auto& pod : {base + "-cc-server-0", std::string(kCr) + "-rabbitmq-0", std::string(kCr) + "-postgresql-0"}) {
      fx.AddObject(Object("v1", "Pod", pod, zptest::ReadyStatus("Ready")));
    }
    for (const auto& claim : {"data-" + std::string(kCr) + "-rabbitmq-0", "data-" + std::string(kCr) + "-postgresql-0"}) {
      fx.AddObject(Object("v1", "PersistentVolumeClaim", claim, {{"status", {{"phase", "Bound"}}}}));
    }
    for (const auto& ingress : {"-nginx-ingress-controller", "-nginx-ingress-controller-default-backend"}) {
      fx.AddObject(Object("apps/v1", "Deployment", kCr + std::string(ingress), zptest::ReadyStatus("Available")));
    }
    // The release is already deployed, so the "helm status" wait can succeed.
    fx.AddHelmRelease({{"name", kCr}, {"namespace", "cendrix"}, {"status", "deployed"}, {"chart", "cendrix-deploy-24.1.0"}});
    // The operator marks its resource deployed; the fake cluster does not.
    fx.On("kubectl", "wait --for condition=Deployed=True *", zptest::FakeTools::Response{"condition met\n"});
  }

  zptest::RunResult Install(std::vector<std::string> flags) {
    // The install uses the fixture repo and the install answers; the test's flags are appended
    // after.
    std::vector<std::string> args{"kube", "install", "--skip-prompts", "--repo", FixtureRepo(), "-a",
                                  FixtureAnswers("deploy-install.yaml")};
    args.insert(args.end(), flags.begin(), flags.end());
    return kube(args);
  }

  // The position of the first kubectl call that begins with the words, or -1.
  int FirstCall(const std::string& prefix) const {
    const auto calls = kube.KubectlCalls();
    for (std::size_t i = 0; i < calls.size(); i++) {
      // rfind with position 0 is a starts-with test on the call line.
      if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(KubeInstallWait, WaitForReadyCollectsFirstThenWaits) {
  // After --wait-for-ready the run first collects data as the check does, then waits.
  auto r = Install({"--wait-for-ready", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The check's collection: the cluster files and the resources of the custom resource...
  const Lines saved = Saved();
  EXPECT_NE(std::find(saved.begin(), saved.end(), "kubeversion_<t>.yaml"), saved.end());
  EXPECT_NE(std::find(saved.begin(), saved.end(), "pod_cnx-zpd-cendrix-cendrix-deploy-master-0_<t>.log"), saved.end());
  const int collected = FirstCall("describe pod cnx-zpd-cendrix-cendrix-deploy-master-0");
  const int waited = FirstCall("wait --for condition=Ready pod/cnx-zpd-cendrix-cendrix-deploy-master-0");
  ASSERT_GE(collected, 0);
  // ...then the waits, each part of the server in turn, then the helm release.
  EXPECT_GT(waited, collected);
  const Lines waits = Waits();
  ASSERT_GE(waits.size(), 4u);
  // The waits end with each worker's claim followed by its pod, worker 0 before worker 1.
  EXPECT_EQ(Lines(waits.end() - 4, waits.end()),
            (Lines{"pvc/data-dir-cnx-zpd-cendrix-cendrix-deploy-worker-0", "pod/cnx-zpd-cendrix-cendrix-deploy-worker-0",
                   "pvc/data-dir-cnx-zpd-cendrix-cendrix-deploy-worker-1", "pod/cnx-zpd-cendrix-cendrix-deploy-worker-1"}));
  EXPECT_TRUE(has(r.out, "Waiting for resources to be ready\n"));
  EXPECT_NE(std::find(fx.CallLines("helm").begin(), fx.CallLines("helm").end(), "status cnx-zpd-cendrix -n cendrix"),
            fx.CallLines("helm").end());
  EXPECT_TRUE(has(r.out, "Install finished successfully!\n"));
}

TEST_F(KubeInstallWait, WaitForOperatorAloneWaitsOnlyForTheHelmRelease) {
  // With --wait-for-operator alone, no "config view" call means no collection took place.
  auto r = Install({"--wait-for-operator", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(FirstCall("config view"), -1) << "no collection";
  EXPECT_EQ(FirstCall("wait --for condition=Ready pod/"), -1) << "no waits of the parts";
  EXPECT_FALSE(has(r.out, "Waiting for resources to be ready"));
  const Lines helm = fx.CallLines("helm");
  EXPECT_NE(std::find(helm.begin(), helm.end(), "status cnx-zpd-cendrix -n cendrix"), helm.end());
}

// Minutes beyond what a clock holds wait as long as it can: kubectl is given at most the longest
// time-out it takes, and every call passes its flag check.
class KubeInstallWaitLength : public KubeInstallWait, public ::testing::WithParamInterface<Lines> {};

TEST_P(KubeInstallWaitLength, WaitsAsLongAsTheClockCanHold) {
  // Each parameter set asks for more minutes than a time-out can hold.
  auto r = Install(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Install finished successfully!\n"));
  int waits = 0;
  for (const auto& c : fx.Calls("kubectl")) {
    if (c.argv.empty() || c.argv[0] != "wait") continue;
    waits++;
    // Each wait call has seven arguments, and argv[4] carries "--timeout=<seconds>s".
    ASSERT_EQ(c.argv.size(), 7u) << c.Line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(c.argv[4], m, std::regex("--timeout=([0-9]+)s"))) << c.Line();
    // The seconds must fall in a narrow band below 9223372036, so the request is capped rather
    // than wrapped or cut short.
    EXPECT_LE(std::stoull(m[1]), 9223372036ull) << c.Line();
    EXPECT_GT(std::stoull(m[1]), 9223372000ull) << c.Line();
  }
  EXPECT_GT(waits, 0);
}

INSTANTIATE_TEST_SUITE_P(Minutes, KubeInstallWaitLength,
                         ::testing::Values(Lines{"--wait-for-ready", "4294967296", "--wait-for-operator", "4294967296"},
                                           Lines{"--wait-for-operator", "200000000"},
                                           Lines{"--wait-for-ready", "18446744073709551615", "--wait-for-operator",
                                                 "18446744073709551615"}));

// A tool that hangs inside a wait is killed when the minutes are up, and the wait reports its
// time-out.
struct StallCase {
  // The fake tool that hangs.
  const char* tool;
  // An fnmatch pattern for the stalled call's argument line.
  const char* args;
  // Text expected on stderr once the wait times out.
  const char* failure;
};

// gtest prints a parameter through this overload, so failures show the tool and its arguments.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.tool << " " << c.args; }

class KubeInstallStall : public KubeInstallWait, public ::testing::WithParamInterface<StallCase> {};

TEST_P(KubeInstallStall, AStalledToolEndsItsWaitOnTime) {
  const StallCase& c = GetParam();
  // The matching call hangs instead of answering.
  fx.On(c.tool, c.args, zptest::FakeTools::Response::Stalled());
  auto r = Install({"--wait-for-operator", "1"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, c.failure)) << r.err;
  const auto calls = fx.Calls(c.tool);
  // The stalled call was made: some call line of the tool matches the pattern.
  EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                         [&](const auto& call) { return fnmatch(c.args, call.Line().c_str(), 0) == 0; }),
            calls.end());
  // No fake call is still running, so the hung tool was ended, not left behind.
  EXPECT_EQ(fx.RunningCalls(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Tools, KubeInstallStall,
    ::testing::Values(StallCase{"helm", "status *", "Timeout while waiting for operator cnx-zpd-cendrix to be available\n"},
                      StallCase{"kubectl", "wait --for condition=Available deployment/*",
                                "Stopping because error during wait for the resource deployment/"}),
    [](const auto& info) { return std::string(info.param.tool); });
