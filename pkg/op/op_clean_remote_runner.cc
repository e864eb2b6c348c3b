/*
 * Removes the release runner in two stages: first its helm release, which is uninstalled only when
 * `helm status` finds it and the user confirms, then every secret whose name contains the release
 * name, each confirmed through askDeleteResource. DoCleanRemoteRunner checks the answers before
 * any tool runs, so an empty namespace or a flag-like name never reaches helm or kubectl. A dry
 * run only asks helm what it would uninstall. The returned count is the number of secret deletions
 * that failed, and cleanRemoteRunnerBeforeInstall passes it to CleanBeforeApplyFinished.
 */
#include "pkg/op/op_clean_remote_runner.h"

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_clean.h"
#include "pkg/op/op_install_remote_runner.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_steps.h"

namespace op {

namespace {
// The chart's name in messages, whatever the release is called.
constexpr const char* kChart = "release-runner";
}  // namespace

bool isHelmReleaseExists(const std::string& ns, const std::string& releaseName) {
  // A refused namespace or release name returns false before helm runs, so the caller treats the
  // release as missing and asks nothing.
  if (!k8s::CheckArguments({{"RemoteRunnerReleaseName", releaseName}, {"Namespace", ns}}).ok()) return false;
  proc::Command cmd;
  cmd.Name = "helm";
  cmd.Args = {"status", releaseName, "--namespace", ns};
  return osHelper::ProcessCmdResult(cmd).status.ok();
}

void runHelmClean(const std::string& ns, const std::string& releaseName, bool dryRun) {
  installerSpinner.Stop();
  util::Info("Uninstalling helm chart %s from %s\n", util::InfoColor(kChart), util::InfoColor(ns));
  installerSpinner.Start();
  // --ignore-not-found makes an already removed release an ordinary success for helm.
  std::vector<std::string> args{"uninstall", releaseName, "--namespace", ns, "--ignore-not-found"};
  if (dryRun) args.push_back("--dry-run");
  // The doubled percent survives Sprintf as a %s left for the failure text. The tests show that a
  // failed uninstall ends the run with exit code 1 and this message.
  std::string output = runnerhelm::run(args, {{"RemoteRunnerReleaseName", releaseName}, {"Namespace", ns}},
                                       format::Sprintf("Failed to uninstall helm chart %s: %%s\n", util::InfoColor(kChart)));
  // On a dry run, helm's own output shows what would be removed.
  if (dryRun) {
    util::Info("%s", output);
  } else {
    util::Info("Uninstalled helm chart %s from namespace %s\n", util::InfoColor(kChart), util::InfoColor(ns));
  }
}

int deleteRemoteRunnerSecrets(const std::string& ns, const std::string& releaseName, const OpParams& params) {
  // The name is the filter, matched anywhere in a secret's name: an empty one would take every
  // secret of the namespace.
  if (releaseName.empty()) {
    util::Info("Skipping delete of the release runner secrets: no release name is given\n");
    return 0;
  }
  util::Info("Deleting all release runner secrets\n");
  k8s::DeleteOptions options;
  // The release name matches anywhere in a secret's name: release-runner takes
  // release-runner-answers and my-release-runner-token, but not other.
  options.Contains = true;
  options.Force = params.CleanForce;
  options.Wait = true;
  options.GracePeriod = static_cast<int>(params.CleanGracePeriod);
  options.Confirm = [](const std::string& kind, const std::string& name) { return askDeleteResource(kind, name); };
  // Gives the number of failed deletions; two matched secrets that are both forbidden give 2.
  return k8s::CreateResource(ns, "secret", yaml::Value()).DeleteFilteredResources({releaseName}, options);
}

zp::Result<int> DoCleanRemoteRunner(const Answers& answers, const OpParams& params) {
  // The check runs before the dry-run branch, so even a dry run never hands a refused answer to
  // helm.
  if (auto st = CheckCleanAnswers(answers, kRunnerCleanAnswers); !st.ok()) return st.error();
  const std::string ns = Answer(answers, "Namespace");
  const std::string releaseName = Answer(answers, "RemoteRunnerReleaseName");
  // A dry run skips the status check and every prompt, and lists or deletes no secret.
  if (params.DryRun) {
    runHelmClean(ns, releaseName, true);
    return 0;
  }
  // Helm is not asked to uninstall a release it does not know, but that release's secrets are
  // still offered below.
  if (isHelmReleaseExists(ns, releaseName)) {
    auto yes = askDeleteResource("helm", releaseName);
    // A prompt that cannot be answered ends the run instead of counting as a no.
    if (!yes.ok()) util::Fatal("Error while deleting helm chart release %s: %s\n", releaseName, yes.error());
    if (*yes) {
      runHelmClean(ns, releaseName, false);
    } else {
      util::Info("Skipping delete of the helm chart release %s\n", util::InfoColor(releaseName));
    }
  }
  // This line is reached whether the release was uninstalled, declined or missing.
  return deleteRemoteRunnerSecrets(ns, releaseName, params);
}

void cleanRemoteRunnerBeforeInstall(const Answers& answers, const OpParams& params) {
  CleanBeforeApplyFinished(DoCleanRemoteRunner(answers, params));
}

}  // namespace op
