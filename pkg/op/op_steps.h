// The installer's steps as they call one another: the seams (package-level function variables,
// always called through the variable so a test can replace a step as a whole) and the functions
// one step file offers another. Each function lives in the step file named beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "blueprintlib/pkg/blueprint/blueprint_doc.h"
#include "blueprintlib/pkg/blueprint/blueprint_generated.h"
#include "pkg/op/op_models.h"
#include "platform/errors/result.h"
#include "platform/expr/expr.h"

namespace op {

// What the apply of a run's files found: the CRD name and the custom resource name (both empty
// when none was found).
struct AppliedNames {
  std::string CrdName;
  std::string CrName;
};

// ---- Seams (op_seams.cc sets each to its function) ----
// Called by the blueprint engine for every expression, with the parameter values of that moment.
extern std::function<expr::Functions(const yaml::Map&)> kubeExpressionFunctions;
extern std::function<AppliedNames(const Answers&, const OpParams&)> applyFilesToCluster;
extern std::function<void(blueprint::BlueprintContext&, const Answers&, const OpParams&)> applyRemoteRunner;
extern std::function<zp::Status(const Answers&, const OpParams&)> cleanResources;
extern std::function<zp::Result<bool>(const std::string& kind, const std::string& name)> askDeleteResource;
extern std::function<zp::Result<bool>(const std::string& kind, const std::string& name, const std::string& file)>
    askReplaceResource;
extern std::function<zp::Result<bool>(const std::string& stamp)> askApplyPreviousRun;
extern std::function<zp::Result<bool>()> askStartCleaning;
extern std::function<void(const Answers&, const std::string& crFile, bool keepName)> updateCrNames;

// ---- The seams' own functions ----
expr::Functions KubeExpressionFunctions(const yaml::Map& answers);                          // expressions
AppliedNames ApplyFilesToCluster(const Answers& answers, const OpParams& params);           // op_files_apply
void ApplyRemoteRunner(blueprint::BlueprintContext& ctx, const Answers& answers,
                       const OpParams& params);                                             // op_apply_remote_runner
zp::Status CleanResources(const Answers& answers, const OpParams& params);                  // op_clean
zp::Result<bool> AskDeleteResource(const std::string& kind, const std::string& name);       // op_prompts
zp::Result<bool> AskReplaceResource(const std::string& kind, const std::string& name,
                                    const std::string& file);                               // op_prompts
zp::Result<bool> AskApplyPreviousRun(const std::string& stamp);                             // op_prompts
zp::Result<bool> AskStartCleaning();                                                        // op_prompts
void UpdateCrNames(const Answers& answers, const std::string& crFile, bool keepName);      // op_install

// ---- Steps called across step files ----

// Driver (op_seed): the second blueprint run; also the runner's extra run.
zp::Result<Answers> runApplicationBlueprint(OpParams& params, blueprint::BlueprintContext& ctx,
                                            blueprint::GeneratedBlueprint& generated, const std::string& toolVersion,
                                            const blueprint::PreparedData* firstRunData, const Answers* givenAnswers,
                                            const Answers& infraAnswers, const Answers& overrides);

// Version check (driver): compares the product version the new answers ask for with the
// previous answers' "Prev" one; a message (possibly empty) or the refusal. Used by the answers
// merge (op_util).
zp::Result<std::string> VersionCheck(const Answers& previous, const Answers& next);

// Install (op_install, op_files_apply, op_clean). Failures end the process.
void DoInstall(const Answers& answers);
void helmInstallStatus(const Answers& answers, const std::string& crdName, const std::string& crName,
                       uint64_t minutes);

// Custom-resource files of a run (op_cr_files).
void CopyCRFileTo(const std::string& serverType, const std::string& ns, const std::string& stamp,
                  const std::string& sourceSuffix, const std::string& targetSuffix);
zp::Status CreateCRFile(const std::string& serverType, const std::string& ns, const std::string& stamp,
                        const std::string& bytes);
void RenameCRFileTo(const std::string& serverType, const std::string& ns, const std::string& stamp,
                    const std::string& suffix);
void DeleteFile(const std::string& path, bool skip);

// Check and waits (op_check, op_wait).
void DoCheck(const Answers& answers, const OpParams& params);
// An answer whose value the check bundle leaves out: named like a password, passphrase or token.
bool isSecretAnswerKey(const std::string& key);
void DoWait(const Answers& answers, const OpParams& params);
// Stateful-set names by setup ("K8sSetup") and custom resource name.
std::string stsReleaseServerName(const std::string& k8sSetup, const std::string& crName);
std::string stsDeployCcName(const std::string& k8sSetup, const std::string& crName);
std::string stsDeployMasterName(const std::string& k8sSetup, const std::string& crName);
std::string stsDeployWorkerName(const std::string& k8sSetup, const std::string& crName);

// Upgrade (op_upgrade).
void DoUpgrade(const Answers& answers, const Answers& infraAnswers, const OpParams& params);
void deletePreviousHelmInstall(const Answers& answers, const std::string& ns, const OpParams& params);

// Release runner (op_install_remote_runner, op_install_remote_runner_with_release,
// op_clean_remote_runner).
void DoInstallRemoteRunner(blueprint::BlueprintContext& ctx, const Answers& answers, const OpParams& params);
void DoUpgradeRemoteRunner(blueprint::BlueprintContext& ctx, const Answers& answers, const OpParams& params);
// The runner's clean: the number of failed deletions, or its refusal of the answers.
zp::Result<int> DoCleanRemoteRunner(const Answers& answers, const OpParams& params);
void DoInstallRemoteRunnerAfterReleaseViaCluster(const Answers& answers, const OpParams& params);
void DoInstallRemoteRunnerAfterReleaseViaLocal(blueprint::BlueprintContext& ctx, const Answers& answers,
                                               blueprint::GeneratedBlueprint& generated,
                                               const std::string& toolVersion,
                                               const blueprint::PreparedData* firstRunData, const OpParams& params);

}  // namespace op
