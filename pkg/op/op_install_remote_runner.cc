/*
 * Installs or upgrades the release runner as one helm release. DoInstallRemoteRunner and
 * DoUpgradeRemoteRunner each hold the shared spinner for their run and go through
 * installOrUpgrade. It restricts the values file, fetches the chart and, for a cluster install,
 * writes a fresh release address and token into the values before building the helm command line.
 * runnerhelm::run checks the argument values taken from answers or files before starting helm, and
 * any failure ends the process with the step's message.
 */
#include "pkg/op/op_install_remote_runner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_clean_remote_runner.h"
#include "pkg/op/op_helm_chart.h"
#include "pkg/op/op_install_remote_runner_with_release.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/yq_util.h"
#include "platform/files/files.h"

namespace op {

namespace runnerhelm {

// The spinner is stopped before Fatal on both failure paths, so the message is not mixed into its
// output; on success it is stopped too, and the caller prints.
std::string run(const std::vector<std::string>& args,
                std::initializer_list<std::pair<std::string_view, std::string_view>> given,
                const std::string& failure) {
  if (auto st = k8s::CheckArguments(given); !st.ok()) {
    installerSpinner.Stop();
    util::Fatal(failure, st.error());
  }
  proc::Command cmd;
  cmd.Name = "helm";
  cmd.Args = args;
  util::CmdResult result = osHelper::ProcessCmdResult(cmd);
  installerSpinner.Stop();
  if (!result.status.ok()) util::Fatal(failure, result.status.error());
  return result.output;
}

}  // namespace runnerhelm

namespace {

// Stops the shared spinner whatever way the step returns.
struct SpinnerRun {
  // The label goes in as an argument to %s, so a % inside it is printed rather than read as a
  // format.
  explicit SpinnerRun(const std::string& label) {
    installerSpinner.SetLabel(osHelper::Sprintf("%s", label));
    installerSpinner.Start();
  }
  ~SpinnerRun() { installerSpinner.Stop(); }
  SpinnerRun(const SpinnerRun&) = delete;
  SpinnerRun& operator=(const SpinnerRun&) = delete;
};

// The messages of an install or an upgrade.
struct HelmTexts {
  // Each text is a format with one %s: the chart path for source, the error for failure, the
  // namespace for success.
  const char* source;
  const char* failure;
  const char* success;
};

void runHelmChart(const HelmTexts& texts, const std::vector<std::string>& args, const std::string& chart,
                  const std::string& valuesFile, const std::string& ns, const std::string& releaseName, bool dryRun) {
  // The spinner pauses while the two paths are printed in relative form, and restarts for helm's
  // run.
  installerSpinner.Stop();
  util::Info(texts.source, util::InfoColor(getRelativePath(chart)));
  util::Info("Using helm chart values from: %s\n", util::InfoColor(getRelativePath(valuesFile)));
  installerSpinner.Start();
  std::string output = runnerhelm::run(
      args, {{"RemoteRunnerReleaseName", releaseName}, {"Namespace", ns}, {"values file", valuesFile}, {"chart", chart}},
      texts.failure);
  // A dry run shows helm's rendered output in place of the success line.
  if (dryRun) {
    util::Info("%s", output);
  } else {
    util::Info(texts.success, util::InfoColor(ns));
  }
}

enum class Helm { Install, Upgrade };

// The shared part of the install and the upgrade: K, the chart, the values, helm.
void installOrUpgrade(Helm how, blueprint::BlueprintContext& ctx, const Answers& given, const OpParams& params) {
  // A copy, because updateReleaseValues stores the token and release address in the answers.
  Answers answers = given;
  const std::string ns = Answer(answers, "Namespace");
  const std::string releaseName = Answer(answers, "RemoteRunnerReleaseName");
  const bool createNamespace = AnswerOn(answers, "CreateNamespace");
  const std::string serverType = Answer(answers, "ServerType");
  const std::string stamp = Answer(answers, "GenerationDateTime");
  const std::string kubePath = getKubernetesPath(serverType, ns, stamp);
  const std::string valuesFile = getValuesFilePath(serverType, ns, stamp);
  // The blueprint run may have put a token into it already.
  restrictValuesFile(valuesFile);
  const std::string chart = fetchHelmPackage(ctx, answers, kubePath);
  updateReleaseValues(answers, valuesFile);
  if (how == Helm::Install) {
    runHelmInstall(chart, valuesFile, ns, releaseName, createNamespace, params.DryRun);
  } else {
    runHelmUpgrade(chart, valuesFile, ns, releaseName, params.DryRun);
  }
}

}  // namespace

// A missing values file is accepted (ENOENT); a link at the path, or any other chmod failure, ends
// the process.
void restrictValuesFile(const std::string& valuesFile) {
  // chmod would change what a planted link points at.
  if (auto st = files::RefuseLinkAt(valuesFile, "chmod"); !st.ok()) {
    util::Fatal("Cannot restrict access to %s: %s\n", valuesFile, st.error());
  }
  if (::chmod(valuesFile.c_str(), 0600) != 0 && errno != ENOENT) {
    util::Fatal("Cannot restrict access to %s: %s\n", valuesFile, std::string(strerror(errno)));
  }
}

void updateReleaseValues(Answers& answers, const std::string& valuesFile) {
  // Only a cluster install gets a fresh token; other types leave the values file as the blueprint
  // wrote it.
  if (Answer(answers, "RemoteRunnerInstallType") != "cluster-install") return;
  util::Verbose("Replace Release URL and Token\n");
  setupReleasePat(answers, true);
  restrictValuesFile(valuesFile);
  updateYamlFile(valuesFile, ".release.url", Answer(answers, "RemoteRunnerReleaseUrl"));
  updateYamlFile(valuesFile, ".release.registrationToken", Answer(answers, "RemoteRunnerToken"));
  // Restricted on both sides of the two writes, so the file holding the new token ends at 0600
  // whatever the writes did to its mode.
  restrictValuesFile(valuesFile);
}

void runHelmInstall(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& releaseName, bool createNamespace, bool dryRun) {
  // Order: verb, release, namespace, values, then --create-namespace, --dry-run and the chart
  // last, e.g. install release-runner --namespace rr-ns --values V --create-namespace --dry-run
  // chart.tgz.
  std::vector<std::string> args{"install", releaseName, "--namespace", ns, "--values", valuesFile};
  if (createNamespace) args.push_back("--create-namespace");
  if (dryRun) args.push_back("--dry-run");
  args.push_back(chart);
  runHelmChart({"Installing helm chart for Cendrix Release Runner from: %s\n",
                "Cannot install helm chart release-runner: %s\n", "Installed helm chart release-runner to namespace %s\n"},
               args, chart, valuesFile, ns, releaseName, dryRun);
}

void runHelmUpgrade(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& releaseName, bool dryRun) {
  // upgrade --install also installs a release that does not exist yet; this path never asks helm
  // to create the namespace.
  std::vector<std::string> args{"upgrade", "--install", releaseName, "--namespace", ns, "--values", valuesFile};
  if (dryRun) args.push_back("--dry-run");
  args.push_back(chart);
  runHelmChart({"Upgrading helm chart release-runner from: %s\n", "Cannot upgrade helm chart release-runner: %s\n",
                "Upgraded helm chart release-runner to namespace %s\n"},
               args, chart, valuesFile, ns, releaseName, dryRun);
}

void DoInstallRemoteRunner(blueprint::BlueprintContext& ctx, const Answers& answers, const OpParams& params) {
  SpinnerRun spin("Preparing installation files");
  // Cleaning runs before anything is prepared, so the install starts without the earlier release.
  if (params.CleanBefore) cleanRemoteRunnerBeforeInstall(answers, params);
  installOrUpgrade(Helm::Install, ctx, answers, params);
}

void DoUpgradeRemoteRunner(blueprint::BlueprintContext& ctx, const Answers& answers, const OpParams& params) {
  SpinnerRun spin("Preparing files for upgrade");
  installOrUpgrade(Helm::Upgrade, ctx, answers, params);
}

}  // namespace op
