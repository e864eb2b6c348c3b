/*
 * Re-applies a remote runner release. The namespace answer gets its default, and the kubernetes
 * folder and values file are derived from server type, namespace and stamp. An optional clean runs
 * first, then the fetched chart is installed or upgraded with helm.
 */
#include "pkg/op/op_clean_remote_runner.h"
#include "pkg/op/op_helm_chart.h"
#include "pkg/op/op_install_remote_runner.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/yq_util.h"

namespace op {

// The re-apply of an earlier runner run: its values file goes to helm as that run left it.
void ApplyRemoteRunner(blueprint::BlueprintContext& ctx, const Answers& given, const OpParams& params) {
  Answers answers = given;
  // Set before anything reads it, so the cleanup and helm calls see "cendrix" when no namespace
  // was given.
  answers["Namespace"] = getNamespace(given);
  const std::string ns = Answer(answers, "Namespace");
  const std::string serverType = Answer(answers, "ServerType");
  const std::string stamp = Answer(answers, "GenerationDateTime");
  const std::string kubePath = getKubernetesPath(serverType, ns, stamp);
  const std::string valuesFile = getValuesFilePath(serverType, ns, stamp);
  restrictValuesFile(valuesFile);
  if (params.CleanBefore) cleanRemoteRunnerBeforeInstall(answers, params);
  const std::string releaseName = Answer(answers, "RemoteRunnerReleaseName");
  const bool createNamespace = AnswerOn(answers, "CreateNamespace");
  const std::string chart = fetchHelmPackage(ctx, answers, kubePath);
  // After a clean, install is chosen even when an upgrade was asked; with neither mode, helm is
  // not run.
  if (params.Install() || params.CleanBefore) {
    runHelmInstall(chart, valuesFile, ns, releaseName, createNamespace, params.DryRun);
  } else if (params.Upgrade()) {
    runHelmUpgrade(chart, valuesFile, ns, releaseName, params.DryRun);
  }
}

}  // namespace op
