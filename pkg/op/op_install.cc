/*
 * Prepares an install by working on the run's custom resource (CR) file. DoInstall first copies
 * the default CR. Then, as the answers ask, it generates a repository keystore, creates the
 * namespace and rewrites the CR's names. createKeystore runs keytool under a 077 umask, with both
 * passwords passed through environment variables, base64-encodes the keystore into the CR and
 * deletes the file. UpdateCrNames sets the CR name and, for a switched-on nginx or haproxy
 * controller, derives the ingress class names. The steps share the global installer spinner, and
 * failures end the process through util::Fatal.
 */
#include "pkg/op/op_install.h"

#include <sys/stat.h>

#include <filesystem>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/tool_checks.h"
#include "pkg/op/yq_util.h"
#include "pkg/op/op_cr_files.h"
#include "platform/files/path_guard.h"
#include "platform/http/http.h"
#include "platform/process/process.h"
#include "zp/build_settings.h"


namespace op {

namespace {

// The names of the variables through which keytool reads the two passwords.
constexpr const char* kStorePassVar = "ZP_KEYSTORE_STORE_PASSWORD";
// keytool gets only these names after -keypass:env and -storepass:env, so the passwords never
// appear among its arguments.
constexpr const char* kKeyPassVar = "ZP_KEYSTORE_KEY_PASSWORD";

// A yq-style path: the annotation key is quoted because its dots and slash would otherwise split
// it into further path segments.
const std::string kIngressAnnotation = ".spec.ingress.annotations.\"kubernetes.io/ingress.class\"";

// Our environment with the two passwords set.
std::vector<std::string> keytoolEnvironment(const std::string& storePass, const std::string& keyPass) {
  return proc::EnvironWith({std::string(kStorePassVar) + "=" + storePass, std::string(kKeyPassVar) + "=" + keyPass});
}

// keytool creates the keystore with the process's umask: 077 while it runs keeps the file
// from ever being readable by others, even before it is complete.
class PrivateFiles {
 public:
  // umask sets the new mask and returns the previous one, which the destructor puts back; copying
  // is deleted so the old mask is restored exactly once.
  PrivateFiles() : old_(::umask(077)) {}
  ~PrivateFiles() { ::umask(old_); }
  PrivateFiles(const PrivateFiles&) = delete;
  PrivateFiles& operator=(const PrivateFiles&) = delete;

 private:
  mode_t old_;
};

// Reads back a value just written, so a second field gets exactly the stored text; an unreadable
// value ends the process.
std::string readBack(const std::string& crFile, const std::string& key) {
  auto v = getValue(crFile, key);
  if (!v.ok()) {
    util::Fatal("Cannot access value .spec.ingress.annotations.\"kubernetes.io/ingress.class\" in the file %s", crFile);
  }
  return *v;
}

// Only the exact text true counts as on: a missing key, an unreadable file or a spelling such as
// True gives false.
bool switchOn(const std::string& crFile, const std::string& key) {
  auto v = getValue(crFile, key);
  return v.ok() && *v == "true";
}

}  // namespace

// The CR copy comes first because the keystore and name steps both write into it; StopSpinner
// stops the shared spinner on every return.
void DoInstall(const Answers& answers) {
  installerSpinner.SetLabel(osHelper::Sprintf("Preparing installation files"));
  installerSpinner.Start();
  struct StopSpinner {
    ~StopSpinner() { installerSpinner.Stop(); }
  } stop;

  const std::string serverType = Answer(answers, "ServerType");
  const std::string ns = Answer(answers, "Namespace");
  const std::string stamp = Answer(answers, "GenerationDateTime");
  CopyCRFileTo(serverType, ns, stamp, "_default", "");

  if (Answer(answers, "RepositoryKeystoreSource") == "generate") {
    installerSpinner.SetLabel(osHelper::Sprintf("Create keystore."));
    createKeystore(answers);
  }
  if (AnswerOn(answers, "CreateNamespace")) {
    installerSpinner.SetLabel(osHelper::Sprintf("Create namespace %s", ns));
    createNamespace(ns);
    // createNamespace stops the spinner on both of its paths, so it is started again here.
    installerSpinner.Start();
  }
  if (AnswerOn(answers, "UseCustomNamespace")) {
    installerSpinner.SetLabel(osHelper::Sprintf("Update CR with namespace"));
    updateCrNames(answers, getCrFilePath(serverType, ns, stamp, ""), false);
  }
}

// The keystore file lives in the run's kubernetes folder only until it is read back; its bytes end
// up base64-encoded in the CR.
void createKeystore(const Answers& answers) {
  const std::string serverType = Answer(answers, "ServerType");
  const std::string ns = getNamespace(answers);
  const std::string stamp = Answer(answers, "GenerationDateTime");
  const std::string path = (std::filesystem::path(getKubernetesPath(serverType, ns, stamp)) / kKeystoreFileName).string();
  const std::string storePass = Answer(answers, "KeystorePassphrase");
  const std::string keyPass = zp::build::kRepositoryKeyPassword;

  proc::Command c;
  c.Name = "keytool";
  // An AES secret key of 128 bits under the fixed alias in a JCEKS store; the two :env options
  // name variables that keytool resolves from c.Env.
  c.Args = {"-genseckey", "-alias",  kKeystoreAlias,  "-keyalg",   "aes",       "-keysize",
            "128",        "-keypass:env", kKeyPassVar, "-storetype", "jceks", "-keystore",
            path,         "-storepass:env", kStorePassVar};
  c.Env = keytoolEnvironment(storePass, keyPass);
  c.Secrets = {storePass, keyPass};
  // A keystore left by an interrupted run would make keytool fail on its alias.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // The keystore stays nowhere: removed below, and by a failure or an interrupt first.
  files::PathGuard guard(path);
  // Run without the verbose command echo: the command line is never shown.
  util::CmdResult r = [&] {
    PrivateFiles privateFiles;
    return osHelper::ProcessCmdResultWithoutLog(c);
  }();
  if (!r.status.ok()) util::Fatal("Cannot create keystore %s: %s\n", path, r.output);
  installerSpinner.Stop();
  util::Info("Created keystore %s\n", util::InfoColor(getRelativePath(path)));

  // A successful exit is not taken as proof: the file must exist and be readable before its bytes
  // go into .spec.keystore.keystore.
  if (!util::PathExists(path, false)) util::Fatal("Cannot find generated %s file\n", path);
  auto bytes = util::FileRead(path);
  if (!bytes.ok()) util::Fatal("Cannot find generated %s file: %s\n", path, bytes.error());
  updateYamlFile(getCrFilePath(serverType, ns, stamp, ""), ".spec.keystore.keystore", http::Base64Encode(*bytes));
  // Removed here, where a file that cannot be is noted.
  guard.Keep();
  cleanCreateKeystore(path);
}

// remove returns false when nothing was there and sets ec on an error; both are only logged
// verbosely, so a leftover keystore never stops the install.
void cleanCreateKeystore(const std::string& keystorePath) {
  std::error_code ec;
  if (!std::filesystem::remove(keystorePath, ec) || ec) {
    util::Verbose("Cannot remove %s\n", keystorePath);
  }
}

void createNamespace(const std::string& ns) {
  installerSpinner.SetLabel(osHelper::Sprintf("Creating namespace %s", ns));
  installerSpinner.Start();
  // The resource is only asked whether the namespace exists; an existing one is reported and left
  // as it is.
  k8s::Resource r = k8s::CreateResource(ns, "namespace", yaml::Value(ns));
  if (r.ExistResource()) {
    installerSpinner.Stop();
    util::Info("Skip creating namespace %s, already exists\n", util::InfoColor(ns));
    return;
  }
  // CheckArgument refuses a name kubectl could read as an option, before any command runs.
  if (auto st = k8s::CheckArgument("namespace", ns); !st.ok()) {
    util::Fatal("Cannot create namespace %s: %s\n", ns, st.error());
  }
  proc::Command c;
  c.Name = "kubectl";
  c.Args = {"create", "namespace", ns};
  util::CmdResult res = util::ProcessCmdResult(c);
  if (!res.status.ok()) util::Fatal("Cannot create namespace %s: %s\n", ns, res.status.error());
  installerSpinner.Stop();
  util::Info("Created namespace %s\n", util::InfoColor(ns));
  util::Verbose("%s\n", res.output);
}

// With keepName true, .metadata.name is left alone; otherwise a CrName answer is reused or a name
// is built. The ingress names are updated in either case.
void UpdateCrNames(const Answers& answers, const std::string& crFile, bool keepName) {
  const std::string ns = getNamespace(answers);
  const std::string shortName = Answer(answers, "ShortServerName");
  const std::string kept = Answer(answers, "CrName");
  const std::string ocp = Answer(answers, "K8sSetup").rfind("Openshift", 0) == 0 ? "ocp-" : "";

  if (!keepName) {
    if (!kept.empty()) {
      updateYamlFile(crFile, ".metadata.name", kept);
      util::Info("Using same custom resource name %s\n", util::InfoColor(kept));
    } else {
      // Example: ShortServerName dai, namespace prod and a K8sSetup starting with Openshift give
      // cnx-ocp-dai-prod; any other setup gives cnx-dai-prod.
      updateYamlFile(crFile, ".metadata.name", "cnx-" + ocp + shortName + "-" + ns);
      auto name = getValue(crFile, ".metadata.name");
      if (!name.ok()) util::Fatal("Cannot get custom resource name from the CR file %s\n", crFile);
      util::Info("Using custom resource name %s\n", util::InfoColor(*name));
    }
  }

  const bool nginx = switchOn(crFile, ".spec.nginx-ingress-controller.install");
  const bool haproxy = switchOn(crFile, ".spec.haproxy-ingress.install");
  if (!nginx && !haproxy) return;
  // With both on, haproxy is written first and nginx then overwrites the shared annotation, so it
  // ends up holding the nginx class.
  if (haproxy) {
    const std::string cls = "haproxy-cnx-" + shortName + "-" + ns;
    updateYamlFile(crFile, kIngressAnnotation, cls);
    updateYamlFile(crFile, ".spec.haproxy-ingress.controller.ingressClass", readBack(crFile, kIngressAnnotation));
  }
  if (nginx) {
    const std::string cls = "nginx-cnx-" + shortName + "-" + ns;
    updateYamlFile(crFile, kIngressAnnotation, cls);
    updateYamlFile(crFile, ".spec.nginx-ingress-controller.extraArgs.ingress-class",
                   readBack(crFile, kIngressAnnotation));
    // These two are set from computed strings, e.g. nginx-cnx-dai-prod and
    // k8s.io/ingress-nginx-cnx-dai-prod for short name dai in namespace prod.
    updateYamlFile(crFile, ".spec.nginx-ingress-controller.ingressClassResource.name", cls);
    updateYamlFile(crFile, ".spec.nginx-ingress-controller.ingressClassResource.controllerClass",
                   "k8s.io/ingress-nginx-cnx-" + shortName + "-" + ns);
  }
}

}  // namespace op
