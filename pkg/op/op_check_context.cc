/*
 * Gathers the state of one install into the run's kubernetes folder and then bundles it. CheckAll
 * runs cluster, crd and DoZip in that order. crd lists the matching custom resource definitions
 * and hands each one to cr. For every custom resource, cr saves it, rebuilds the CR file when it
 * is absent, collects the related kinds and can then wait. Each per-kind collector goes through
 * genericResourceWithPrefix to saveResource, which writes a describe file, a YAML file and, for
 * pods, a log under KubernetesPath. Setup has to run first, since every step reads the names and
 * path it fills, and cr writes into the answers map it points to.
 */
#include "pkg/op/op_check_context.h"

#include <filesystem>

#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/op/op_values.h"

namespace op {

namespace {

// Suffix for buildComponentName: with ShortServerName "zpd" it gives
// "zpd-operator-controller-manager", or "zpd-controller-manager" on OpenshiftCertified.
constexpr const char* kControllerManager = "-operator-controller-manager";
// Same rule: "zpd" gives "zpd-operator-controller-manager-metrics-service", shortened to
// "zpd-controller-manager-metrics-service" on OpenshiftCertified.
constexpr const char* kMetricsService = "-operator-controller-manager-metrics-service";

// The events listing keeps this many of the newest.
constexpr std::size_t kNewestEvents = 10;

}  // namespace

std::string getServerType(const op::Answers& answers) { return Answer(answers, "ServerType"); }

std::string buildComponentName(const std::string& shortName, const std::string& k8sSetup, const std::string& suffix) {
  std::string s = suffix;
  // Only this exact setup drops the word; plain "Openshift" keeps "-operator-controller-manager"
  // whole.
  if (k8sSetup == "OpenshiftCertified") {
    const std::string drop = "-operator";
    // After an erase the search resumes at the same index, because the text that followed has
    // moved into it; "-operator-controller-manager" becomes "-controller-manager".
    for (auto at = s.find(drop); at != std::string::npos; at = s.find(drop, at)) s.erase(at, drop.size());
  }
  return shortName + s;
}

// rfind from position 0 only matches at the start, so this is a prefix test: "Openshift4" and
// "OpenshiftCertified" give "-ocp", while "PlainK8s" and "GKE" give an empty string.
std::string stsSuffix(const std::string& k8sSetup) { return k8sSetup.rfind("Openshift", 0) == 0 ? "-ocp" : ""; }

// The answers are copied into fields once, so later edits to the map reach this context only
// through the Answers pointer.
void CheckContext::Setup(bool skip, op::Answers& answers, const OpParams& params) {
  SkipCollecting = skip;
  Namespace = getNamespace(answers);
  ServerType = getServerType(answers);
  ShortServerName = Answer(answers, "ShortServerName");
  GenerationDateTime = Answer(answers, "GenerationDateTime");
  K8sSetup = Answer(answers, "K8sSetup");
  // Built from the fields read above, so those are read first; the tests show it ending in
  // <ServerType>/<Namespace>/<GenerationDateTime>/kubernetes.
  KubernetesPath = getKubernetesPath(ServerType, Namespace, GenerationDateTime);
  // The caller's map is kept by address, so it has to outlive this context; cr writes CrdName,
  // CrName and UpgradeType into it.
  Answers = &answers;
  Params = params;
}

// DoZip bundles whatever cluster and crd wrote to the run folder, so it has to come last.
void CheckContext::CheckAll() const {
  cluster();
  crd();
  DoZip();
}

void CheckContext::cluster() const {
  util::Info("Collecting the cluster config data\n");
  k8s::Resource config = resource.CreateResource("", "config", nullptr);
  config.Private = true;  // the run's folder is kept from other users
  util::Verbose("Saving resource for %s to the directory %s\n", "config", KubernetesPath);
  // The file name starts with the setup, e.g. "PlainK8sconfig_<stamp>.yaml"; a failed save is only
  // reported, and the version is still collected.
  const std::string configPath = KubernetesPath + "/" + K8sSetup + config.Filename(".yaml");
  if (auto st = config.SaveKubeConfigYamlFile(configPath); !st.ok()) {
    util::Error("Cannot save cluster config yaml file: %s\n", st.error());
  }

  util::Info("Collecting the cluster server version data\n");
  k8s::Resource version = resource.CreateResource("", "version", nullptr);
  version.Private = true;
  util::Verbose("Saving resource for %s to the directory %s\n", "version", KubernetesPath);
  // "kube" plus the version file name gives "kubeversion_<stamp>.yaml".
  const std::string versionPath = KubernetesPath + "/kube" + version.Filename(".yaml");
  if (auto st = version.SaveKubeVersionYamlFile(versionPath); !st.ok()) {
    util::Error("Cannot save cluster kubernetes version yaml file: %s\n", st.error());
  }
}

void CheckContext::crd() const {
  k8s::Resource crds = resource.CreateResource(Namespace, "crd", nullptr);
  // Only definitions passing these filters come back; in the tests another product's definition
  // does not.
  auto names = crds.GetFilteredResources({"cendrix", ShortServerName, kOperatorDomain}, true);
  // If the listing fails, nothing is collected or waited for, and CheckAll goes on to the bundle.
  if (!names.ok()) {
    util::Error("Cannot do check on CRD: %s\n", names.error());
    return;
  }
  util::Info(util::Green("Collecting the CRD and CR data\n"));
  for (const auto& name : *names) {
    // SkipCollecting leaves out only the definition's files; cr still runs, so the CR file can be
    // rebuilt and waits still happen.
    if (!SkipCollecting) saveResource(resource.CreateResource(Namespace, "crd", name), "");
    cr(name);
  }
}

void CheckContext::cr(const std::string& crdName) const {
  k8s::Resource crs = resource.CreateResource(Namespace, crdName, nullptr);
  // Every custom resource of this definition in Namespace; with none, no CR file is rebuilt and
  // nothing is waited for.
  auto names = crs.GetResources();
  if (!names.ok()) {
    util::Error("Cannot do check on CR: %s\n", names.error());
    return;
  }
  for (const auto& crName : *names) {
    if (!SkipCollecting) {
      saveResource(resource.CreateResource(Namespace, crdName, crName), "");
    }

    // The path does not depend on crName, so with several custom resources only the first pass can
    // rebuild the file; a failed write ends the run before a second pass.
    const std::string crFile = getCrFilePath(ServerType, Namespace, GenerationDateTime, "");
    std::error_code ec;
    // With an error_code overload, a path that cannot be checked counts as absent and is rebuilt
    // instead of throwing.
    if (!std::filesystem::exists(crFile, ec)) {
      util::Info(util::Green("Collecting the CR data\n"));
      (*Answers)["CrdName"] = crdName;
      (*Answers)["CrName"] = crName;
      (*Answers)["UpgradeType"] = "operatorToOperator";
      // The three answers are set in the shared map before it is passed on, and they stay there
      // after this loop.
      auto content = GetValuesForOperator(*Answers, false);
      // The CR file's folder is created owner-only; a failure here is only reported, and
      // CreateCRFile then decides.
      if (auto st = repository::zip::MkdirAll(std::filesystem::path(crFile).parent_path().string(), 0700); !st.ok()) {
        util::Error("Error while creating directory: %s", st.error());
      }
      // If the values cannot be built, empty content is written; a failed write ends the run.
      if (auto st = CreateCRFile(ServerType, Namespace, GenerationDateTime, content.ok() ? *content : ""); !st.ok()) {
        util::Fatal("Error while creating custom resource file: %s", st.error());
      }
    }

    // The cluster-wide kinds are collected again for each custom resource.
    if (!SkipCollecting) {
      util::Info(util::Green("Collecting the resource data\n"));
      clusterRoles();
      clusterRolebindings();
      roles();
      rolebindings();
      deployments(crName);
      services(crName);
      // Secrets are collected only on request, and then only those matching the custom resource's
      // name.
      if (Params.IncludeSecrets) secrets(crName);
      configmaps(crName);
      stses(crName);
      pods(crName);
      pvcs(crName);
    }

    if (Params.WaitForReady != 0) waitAll(crName);
    // A nonzero minute count from the params runs helmInstallStatus with that limit.
    if (uint64_t minutes = Params.WaitForOperatorOrWaitForReady(); minutes != 0) {
      helmInstallStatus(*Answers, crdName, crName, minutes);
    }
  }
}

void CheckContext::clusterRoles() const {
  const std::string& s = ShortServerName;
  genericResource("clusterrole",
                  {s + "-operator-proxy-role", s + "-operator-manager-role", s + "-operator-metrics-reader"});
}

void CheckContext::clusterRolebindings() const {
  const std::string& s = ShortServerName;
  genericResource("clusterrolebinding", {s + "-operator-manager-rolebinding", s + "-operator-proxy-rolebinding"});
}

void CheckContext::roles() const { genericResource("role", {ShortServerName + "-operator-leader-election-role"}); }

void CheckContext::rolebindings() const {
  genericResource("rolebinding", {ShortServerName + "-operator-leader-election-rolebinding"});
}

void CheckContext::deployments(const std::string& crName) const {
  // Both the custom resource's own deployment and the operator's controller manager, named per
  // setup.
  genericResource("deployment", {crName, buildComponentName(ShortServerName, K8sSetup, kControllerManager)});
}

void CheckContext::services(const std::string& crName) const {
  genericResource("service", {crName, buildComponentName(ShortServerName, K8sSetup, kMetricsService)});
}

// The only filter is the custom resource's name, so a secret such as "other-token" is left out.
void CheckContext::secrets(const std::string& crName) const { genericResource("secret", {crName}); }

void CheckContext::configmaps(const std::string& crName) const {
  genericResource("configmap", {crName, ShortServerName + "-configuration-management-script",
                                buildComponentName(ShortServerName, K8sSetup, kControllerManager)});
}

void CheckContext::stses(const std::string& crName) const { genericResource("sts", {crName}); }

void CheckContext::pods(const std::string& crName) const {
  genericResource("pod", {crName, buildComponentName(ShortServerName, K8sSetup, kControllerManager)});
}

// A bare crName filter; the tests show it also finding names that merely contain it, such as the
// claim "data-dir-dai-...".
void CheckContext::pvcs(const std::string& crName) const { genericResource("pvc", {crName}); }

void CheckContext::genericResource(const std::string& kind, const std::vector<std::string>& names) const {
  genericResourceWithPrefix(kind, names, "");
}

void CheckContext::genericResourceWithPrefix(const std::string& kind, const std::vector<std::string>& names,
                                             const std::string& prefix) const {
  // One listing object per kind; each filter is queried on its own, so a resource matching two
  // filters is saved once per filter.
  k8s::Resource all = resource.CreateResource(Namespace, kind, nullptr);
  for (const auto& filter : names) {
    auto found = all.GetFilteredResources({filter}, true);
    // A failed query skips only its own filter.
    if (!found.ok()) {
      util::Error("Cannot get resource: %s\n", found.error());
      continue;
    }
    for (const auto& name : *found) saveResource(resource.CreateResource(Namespace, kind, name), prefix);
  }
}

void CheckContext::events(const std::string& prefix) const {
  k8s::Resource all = resource.CreateResource(Namespace, "events", nullptr);
  // Oldest first by creation time, and an empty listing is not an error.
  auto names = all.GetResourcesWithCustomAttrs({"--sort-by=metadata.creationTimestamp", "--ignore-not-found=true"});
  if (!names.ok()) {
    util::Error("Cannot get events: %s\n", names.error());
    return;
  }
  // The guard keeps the unsigned subtraction from wrapping: 12 events give first = 2 and save
  // indices 2 to 11, the ten newest in creation order; 7 events give first = 0 and all seven are
  // saved.
  const std::size_t first = names->size() > kNewestEvents ? names->size() - kNewestEvents : 0;
  for (std::size_t i = first; i < names->size(); i++) {
    saveResource(resource.CreateResource(Namespace, "events", (*names)[i]), prefix);
  }
}

// The resource is taken by value, so setting Private leaves the caller's copy alone.
void CheckContext::saveResource(k8s::Resource r, const std::string& prefix) const {
  // The run's folder is kept from other users, and a custom resource's spec holds passwords.
  r.Private = true;
  const std::string shown = r.ResourceName();
  util::Verbose("Saving resource for %s to the directory %s\n", shown, KubernetesPath);
  // A failed describe or YAML file ends the run.
  if (auto st = r.SaveDescribeFile(KubernetesPath + "/" + prefix + r.Filename(".desc.txt")); !st.ok()) {
    util::Fatal("Cannot save resource's %s description file: %s\n", shown, st.error());
  }
  if (auto st = r.SaveYamlFile(KubernetesPath + "/" + prefix + r.Filename(".yaml")); !st.ok()) {
    util::Fatal("Cannot save resource's %s yaml file: %s\n", shown, st.error());
  }
  // Only pods get a log, limited by LogSinceTime; a failed log is not fatal but prints the skipped
  // message instead of the saved one, and the describe and YAML files already written stay.
  if (r.Type == "pod") {
    if (auto st = r.SaveLogFile(Params.LogSinceTime, KubernetesPath + "/" + prefix + r.Filename(".log")); !st.ok()) {
      util::Verbose("Failed saving resource data %s: %s\n", shown, st.error());
      util::Info("Skiped saving resource data for %s\n", util::InfoColor(shown));
      return;
    }
  }
  util::Info("Saved resource data for %s\n", util::InfoColor(shown));
}

}  // namespace op
