/*
 * Puts a run's generated files on the cluster. ApplyFilesToCluster first drops the CRD file if
 * asked, then runs the optional clean and patches PVCs on upgrades. It then applies the template
 * folder's YAML files, unless only the CR file applies, and applies the CR file last, all through
 * applyYamlFile; finally it looks up a CRD name for an applied kind. applyYamlFile splits a file
 * into documents and asks before replacing an existing resource, backing it up first. It hands
 * each document to kubectl apply through a private temporary file and waits on kinds listed in
 * waitConditions. helmInstallStatus polls helm status against a deadline on an injectable clock.
 */
#include "pkg/op/op_files_apply.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/tool_checks.h"
#include "pkg/op/yq_util.h"
#include "pkg/op/op_clean.h"
#include "pkg/op/op_cr_files.h"
#include "pkg/op/op_install.h"
#include "platform/files/path_guard.h"
#include "platform/format/format.h"
#include "platform/process/process.h"

namespace op {

namespace {

// Returns false when the suffix is longer than s, so compare never starts before the beginning of
// s.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutLineFeeds(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

// One document written for kubectl: created exclusively and private in the temporary folder,
// removed when the object goes, and also when the process ends on a failure before that.
class TempResourceFile {
 public:
  // Creates the file and writes the text; returns its absolute path. Failures end the run.
  std::string Create(const std::string& text) {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* dir = getenv("TMPDIR");
    std::string pattern = (std::filesystem::path(dir && *dir ? dir : "/tmp") / "resource-XXXXXX.yaml").string();
    // mkstemps rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy. The 5
    // keeps the trailing ".yaml" out of the replacement.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemps(buf.data(), 5);  // mkstemps opens O_EXCL with mode 0600
    if (fd < 0) util::Fatal("Error while creating temporary file: %s\n", util::PathError("open", pattern, errno));
    // The guard takes the path before any write, so every failure below already has the file
    // registered for removal.
    guard_ = files::PathGuard(buf.data());
    const std::string& path = guard_.path();
    const char* data = text.data();
    std::size_t left = text.size();
    // write may accept fewer bytes than asked. The loop advances by what was written and retries
    // on EINTR.
    while (left > 0) {
      ssize_t n = write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // errno is saved before close, which may overwrite it.
        int err = errno;
        close(fd);
        util::Fatal("Error while writing to temporary file: %s\n", util::PathError("write", path, err));
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
      util::Fatal("Error while writing to temporary file: %s\n", util::PathError("close", path, errno));
    }
    std::error_code ec;
    // kubectl receives an absolute path even when TMPDIR is relative.
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) util::Fatal("Error while getting absolute path of temporary file: %s\n", ec.message());
    return abs.string();
  }

  void Remove() { guard_.Remove(); }

 private:
  files::PathGuard guard_;
};

// Quotes and escapes s as a JSON string, so quotes or backslashes in a release name or namespace
// stay inside their string in the patch.
std::string json(const std::string& s) { return nlohmann::json(s).dump(); }

void walk(const std::filesystem::path& p, std::vector<std::string>& out, zp::Status& st) {
  if (!st.ok()) return;
  struct stat info {};
  if (lstat(p.c_str(), &info) != 0) {
    st = util::PathError("lstat", p.string(), errno);
    return;
  }
  const std::string text = p.string();
  if (endsWith(text, "yml") || endsWith(text, "yaml")) out.push_back(text);
  if (!S_ISDIR(info.st_mode)) return;
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error ends the loop through ec. Names are collected first and then sorted, so the
  // order never depends on the directory iterator.
  for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    // The message follows the PathError shape: operation and path, then the cause.
    st = zp::Error(format::Sprintf("open %s: %s", text, ec.message()));
    return;
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) walk(p / n, out, st);
}

}  // namespace

// A root that does not exist yields its lstat error, not an empty list.
zp::Result<std::vector<std::string>> walkFolderForYamls(const std::string& folder) {
  std::vector<std::string> out;
  zp::Status st;
  walk(std::filesystem::path(folder), out, st);
  if (!st.ok()) return st.error();
  return out;
}

// Returns the first successful CRD lookup for an applied kind, paired with that resource's name. A
// lookup over an empty CRD list still succeeds with an empty CRD name. Both names are empty only
// when every lookup fails or nothing was applied.
AppliedNames ApplyFilesToCluster(const Answers& answers, const OpParams& params) {
  const std::string serverType = Answer(answers, "ServerType");
  const std::string ns = getNamespace(answers);
  const std::string stamp = Answer(answers, "GenerationDateTime");
  const std::string templateDir = getTemplateDirPath(serverType, ns, stamp);
  const std::string crFile = getCrFilePath(serverType, ns, stamp, "");
  const std::string backupBase = getCrFilePath(serverType, ns, stamp, "_" + stamp);

  // The CRD file is deleted before the walk, so it is never applied. Skip mode lets a file that is
  // not there pass with a log line.
  if (AnswerOn(answers, "IsCrdReused")) {
    DeleteFile((std::filesystem::path(templateDir) / "custom-resource-definition.yaml").string(), true);
    util::Info("CRD creation will be skipped, expecting to have CRD already on cluster\n");
  }

  // A dry run never asks the clean question.
  if (params.CleanBefore && !params.DryRun) {
    const bool preservePvc = AnswerOn(answers, "PreservePvc");
    const bool crdReused = AnswerOn(answers, "IsCrdReused");
    auto yes = askStartCleaning();
    if (!yes.ok()) util::Fatal("Error while starting clean process: %s\n", yes.error());
    if (*yes) {
      // The clean's answers are refused before the helm release goes, its first deletion.
      zp::Result<int> failures = 0;
      if (auto st = CheckCleanAnswers(answers, kServerCleanAnswers); !st.ok()) {
        failures = st.error();
      } else {
        deletePreviousHelmInstall(answers, ns, params);
        failures = CleanServerAndRunner(answers, preservePvc, crdReused, params, RunnerClean::Last);
      }
      // A deletion the cluster refused leaves the rest to the apply, which puts back what the
      // clean took; stopping here would leave no installation at all.
      CleanBeforeApplyFinished(failures);
    } else {
      util::Info(util::Green.Wrap("Skipped cleaning of the resources!\n"));
    }
  }

  // On an upgrade, PVCs get their helm release labels before anything is applied.
  if (params.Upgrade() && !params.DryRun) patchPvcResources(answers);

  util::Info(util::Green.Wrap("Applying resources to the cluster!\n"));
  // For example, K8sSetup=OpenshiftCertified, EnableSCC=false and no RemoteRunnerInstallType
  // answer skip the template folder. An empty answer differs from "cluster-install", so only the
  // CR file is applied.
  const bool onlyCr = Answer(answers, "K8sSetup") == "OpenshiftCertified" && Answer(answers, "EnableSCC") == "false" &&
                      Answer(answers, "RemoteRunnerInstallType") != "cluster-install";
  if (!onlyCr) {
    auto files = walkFolderForYamls(templateDir);
    if (!files.ok()) util::Fatal("Error while getting files from %s: %s\n", templateDir, files.error());
    // Template documents get no backup base. The CR file goes last and is the only one with
    // backups.
    for (const auto& file : *files) applyYamlFile(ns, file, "", params);
  }
  const auto applied = applyYamlFile(ns, crFile, backupBase, params);

  const std::string shortName = Answer(answers, "ShortServerName");
  for (const auto& kn : applied) {
    // Each applied kind is filtered among the cluster's CRDs by the kind, a fixed word, the short
    // server name and kOperatorDomain; the first success wins.
    k8s::Resource crd = k8s::CreateResource(ns, "crd", yaml::Value());
    auto name = crd.GetFilteredResource({kn.Kind, "cendrix", shortName, kOperatorDomain}, true);
    if (name.ok()) return {*name, kn.Name};
  }
  return {};
}

// Returns every document's kind and name in file order, including those of a dry run and of
// skipped documents. Each document goes through an existence check, the replace question, an
// optional backup, then apply and wait. An unreadable document, a failed apply or a failed wait
// ends the run.
std::vector<ResourceKindName> applyYamlFile(const std::string& ns, const std::string& file,
                                            const std::string& backupBase, const OpParams& params) {
  auto docs = readYamlDocumentsAsStrings(file);
  if (!docs.ok()) util::Fatal("Error while getting yaml from file %s: %s\n", file, docs.error());
  std::vector<ResourceKindName> result;
  for (std::size_t j = 0; j < docs->size(); ++j) {
    const std::string& doc = (*docs)[j];
    auto kindName = findResourceNameByKinds(doc);
    if (!kindName.ok()) util::Fatal("Error while getting kind and name from file %s: %s\n", file, kindName.error());
    const std::string kind = kindName->Kind;
    const std::string name = kindName->Name;
    result.push_back(*kindName);

    k8s::Resource r = k8s::CreateResource(ns, kind, yaml::Value(name));
    const std::string shown = r.ResourceName();
    bool apply = !params.DryRun;
    // In a dry run, exists stays false and apply starts false. Nothing on the cluster is queried,
    // no question is asked, and each document is only reported as skipped.
    const bool exists = !params.DryRun && r.ExistResource();
    if (exists) {
      auto yes = askReplaceResource(kind, name, getRelativePath(file));
      if (!yes.ok()) util::Fatal("Error while applying file %s: %s\n", file, yes.error());
      apply = *yes;
      if (*yes && !backupBase.empty()) {
        // The index keeps documents of one file apart; the first document's backup is base.0.
        const std::string backup = format::Sprintf("%s.%d", backupBase, j);
        // The copy holds the keystore like the CR file itself: private before kubectl writes it.
        if (WritePrivateFile(backup, "").ok()) (void)r.SaveYamlFile(backup);
      }
    }
    installerSpinner.SetLabel(osHelper::Sprintf("Applying the resource %s", shown));
    installerSpinner.Start();
    if (!apply) {
      installerSpinner.Stop();
      util::Info("Skipping apply the file %s\n", file);
      continue;
    }

    TempResourceFile tmp;
    // Each document reaches kubectl through its own temporary file. The file is removed as soon as
    // kubectl returns, even before a failed apply ends the run.
    const std::string tmpPath = tmp.Create(doc);
    proc::Command c;
    c.Name = "kubectl";
    // --server-side with --force-conflicts takes over fields owned by other managers instead of
    // failing on the conflict.
    c.Args = {"apply", "--server-side", "--force-conflicts", "-f", tmpPath, "-n", ns};
    util::CmdResult res = util::ProcessCmdResult(c);
    tmp.Remove();
    installerSpinner.Stop();
    if (!res.status.ok()) util::Fatal("Error while applying file %s: %s\n", file, res.status.error());
    util::Info("Applied resource %s from the file %s\n", util::InfoColor(shown), getRelativePath(file));
    util::Verbose("Checking type %s: %s\n", kind, shown);

    // Only kinds listed in waitConditions are waited for. A deployment waits for Available, while
    // a service is applied and left.
    auto cond = waitConditions.find(kind);
    if (cond == waitConditions.end()) continue;
    util::Info("Waiting type %s: %s for %s\n", kind, shown, cond->second);
    // params.WaitForOperator is the wait's limit in minutes; the tests turn 3 into --timeout=180s.
    if (auto st = r.WaitForResource(params.WaitForOperator, cond->second); !st.ok()) {
      util::Error(
          "Failed with waiting for the resource %s in the namespace %s with error: %s\n For more details check:\n - "
          "Check the describe events with the describe command: %s\n - Check the logs for the more details with "
          "commands: %s\n",
          shown, ns, st.error(), r.DescribeCommand(), r.LogsCommand());
      util::Fatal("Stopping because error during wait for the resource %s\n", shown);
    }
  }
  return result;
}

// Marks matching PVCs with helm's managed-by label and release annotations in one merge patch
// each. The release is CrName, or ReleaseName for a helmToOperator upgrade.
void patchPvcResources(const Answers& answers) {
  std::string release = Answer(answers, "CrName");
  if (Answer(answers, "UpgradeType") == "helmToOperator") release = Answer(answers, "ReleaseName");
  const std::string ns = getNamespace(answers);
  util::Info("Patch PVCs\n");
  k8s::Resource pvc = k8s::CreateResource(ns, "pvc", yaml::Value());
  auto names = pvc.GetResources();
  if (!names.ok()) util::Fatal("%s\n", names.error());
  // A PVC matches when its name contains release-namespace anywhere. For example, release r in ns1
  // gives r-ns1, which data-r-ns1-0 contains; a-other does not. Names holding a slash are skipped.
  const std::string prefix = release + "-" + ns;
  const std::string patch = format::Sprintf(
      R"({"metadata": {"labels": {"app.kubernetes.io/managed-by": "Helm"}, "annotations": {"meta.helm.sh/release-name": %s, "meta.helm.sh/release-namespace": %s}}})",
      json(release), json(ns));
  for (const auto& name : *names) {
    if (name.find(prefix) == std::string::npos || name.find('/') != std::string::npos) continue;
    util::Info("Patching resource pvc/%s with release labels and annotations\n", util::InfoColor(name));
    // A name refused by k8s::CheckArgument is reported and skipped, never passed to kubectl.
    if (auto st = k8s::CheckArgument("resource name", name); !st.ok()) {
      util::Error("\nError while patching %s/%s: %s\n", "pvc", name, st.error());
      continue;
    }
    k8s::Command c = pvc;
    c.Args = {"patch", "pvc", name, "-n", ns, "--type=merge", "--patch", patch};
    k8s::RunResult r = c.Run();
    // A PVC deleted since the listing (NotFound in the output) counts as done. Any other failure
    // is logged, and the loop goes on to the remaining claims.
    if (r.Ok || r.Output.find("(NotFound)") != std::string::npos) {
      util::Verbose("%s\n", withoutLineFeeds(r.Output));
    } else {
      util::Error("\nError while patching %s/%s: %s\n", "pvc", name, r.Output);
    }
  }
}

// Without helm on PATH, returns after a log line. Otherwise it prints the status and the restart
// hints that match the server type.
void helmInstallStatus(const Answers& answers, const std::string& crdName, const std::string& crName,
                       uint64_t minutes) {
  if (!Helm()) {
    util::Info("Skipping checking helm installation status, there is no helm in the path on the local system\n");
    return;
  }
  util::Info(util::Green.Wrap("Checking helm installation status\n"));
  installerSpinner.SetLabel(osHelper::Sprintf("Waiting for %s operator to be available", crName));
  const std::string ns = getNamespace(answers);
  if (auto st = k8s::CheckArgument("release name", crName); !st.ok()) {
    util::Fatal("Timeout while waiting for operator %s to be available\n", crName);
  }
  k8s::Clock& clock = k8s::DefaultClock();
  // The deadline is fixed once, from the injectable clock, so tests move time only through Sleep.
  const auto deadline = k8s::MinutesAfter(clock.Now(), minutes);
  std::string status;
  for (;;) {
    // The deadline is checked before each attempt. With minutes=1 and one-second sleeps, a helm
    // that keeps failing gets about 61 attempts before the run ends.
    if (clock.Now() > deadline) util::Fatal("Timeout while waiting for operator %s to be available\n", crName);
    proc::Command c;
    c.Name = "helm";
    c.Args = {"status", crName, "-n", ns};
    // A helm that stalls is killed at the deadline.
    util::CmdResult r = util::ProcessCmdResult(c, clock, deadline);
    if (r.status.ok()) {
      status = r.output;
      break;
    }
    clock.Sleep(std::chrono::seconds(1));
  }
  util::Info("Operator's %s helm status in the namespace %s for the installation:\n%s\n", util::InfoColor(crName),
             util::InfoColor(ns), status);
  util::Info("## To edit custom resource %s\n", crName);
  util::Info("kubectl edit %s %s -n %s\n", crdName, crName, ns);
  const std::string serverType = Answer(answers, "ServerType");
  const std::string setup = Answer(answers, "K8sSetup");
  // Any other server type gets only the edit hint.
  if (serverType == "cnx-release") {
    util::Info("\n");
    util::Info("## To restart release pods use restart of the statefulset\n");
    util::Info("kubectl rollout restart sts %s -n %s\n\n", stsReleaseServerName(setup, crName), ns);
  } else if (serverType == "cnx-deploy") {
    util::Info("\n");
    util::Info("## To restart deploy central configuration pods use restart of the statefulset\n");
    util::Info("kubectl rollout restart sts %s -n %s\n", stsDeployCcName(setup, crName), ns);
    util::Info("\n");
    util::Info("## To restart deploy master pods use restart of the statefulset\n");
    util::Info("kubectl rollout restart sts %s -n %s\n", stsDeployMasterName(setup, crName), ns);
    util::Info("\n");
    util::Info("## To restart deploy worker pods use restart of the statefulset\n");
    util::Info("kubectl rollout restart sts %s -n %s\n\n", stsDeployWorkerName(setup, crName), ns);
  }
}

}  // namespace op
