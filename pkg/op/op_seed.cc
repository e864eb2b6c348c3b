/*
 * Drives one kube operation from its parameters to its steps. It reads the reference run and
 * answers file, then runs the infrastructure blueprint. It then locks the run folder and runs the
 * application blueprint on the first run's data and the merged answers. It guards against altered
 * secrets in the value files and applies the files. Finally it dispatches to check, install,
 * upgrade or clean, or, for a reference run, to re-applying that run. The parameters are a private
 * copy that the steps change as they go (template name, CleanBefore, SecretAnswers). Process-wide
 * flags such as skipPrompts and util::IsQuiet are switched along the way.
 */
#include "pkg/op/op_seed.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprints.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_clean.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/op/op_value_files.h"
#include "pkg/op/tool_checks.h"
#include "pkg/op/update_yaml.h"
#include "pkg/version/operator_repo.h"
#include "pkg/version/version_check.h"
#include "platform/format/format.h"
#include "platform/http/http.h"

namespace op {
namespace {

// When the first run's ServerType equals this value, install, upgrade, clean and reference applies
// go to the runner steps. An upgrade also does not force CleanBefore on.
constexpr const char* kRunner = "cnx-release-runner";

// The text form that the "CleanBefore" answer takes.
std::string boolText(bool b) { return b ? "true" : "false"; }

// The process type with its first letter in upper case.
std::string capitalised(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127. For example,
  // "install" becomes "Install".
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

void printGreen(const std::string& text) { util::Info("%s", util::Green(text)); }

// The engine hands the provider the parameter values of each expression it evaluates.
blueprint::FnProvider expressionFunctions() {
  // The lambda reads the seam at each call, not when the provider is built. A test that swaps
  // kubeExpressionFunctions later still takes effect.
  return [](const yaml::Map& values) { return kubeExpressionFunctions(values); };
}

// The overrides of the application run when the runner is set up from inside the cluster.
zp::Result<Answers> runnerClusterOverrides(const Answers& given) {
  // Only used for a cluster-install of the runner. The runner's user email, password and token
  // expiration are copied from the given answers unchanged.
  Answers overrides;
  overrides["RemoteRunnerInstallType"] = "cluster-install";
  for (const char* key : {"RemoteRunnerUserEmail", "RemoteRunnerUserPassword", "RemoteRunnerTokenExpiration"}) {
    overrides[key] = Answer(given, key);
  }
  const std::string envVar = Answer(given, "RemoteRunnerAdminPasswordEnvVar");
  // With no variable named, the admin password comes from the answers file itself.
  if (envVar.empty()) {
    overrides["AdminPassword"] = Answer(given, "AdminPassword");
    return overrides;
  }
  // An unset variable would silently give the runner an empty admin password.
  const char* value = std::getenv(envVar.c_str());
  if (value == nullptr) {
    return format::Errorf("the environment variable %s named by RemoteRunnerAdminPasswordEnvVar is not set", envVar);
  }
  // The variable's text is copied into the map, so later changes to the environment do not reach
  // it.
  overrides["AdminPassword"] = value;
  return overrides;
}

}  // namespace

std::string DumpOpParams(const OpParams& p) {
  // The fields are passed in the same order as the format string names them. Only LocalPath goes
  // through http::Redact; every other field, including any added later, is printed as it is in the
  // verbose log.
  return format::Sprintf(
      "{LocalPath:%s QuickSetup:%t BlueprintTemplate:%s AnswerFile:%s SkipContextCheck:%t CfgOverridden:%t "
      "KeepFiles:%t DryRun:%t CleanForce:%t CleanGracePeriod:%d WaitForReady:%d WaitForOperator:%d "
      "WaitForReadyCheck:%d WaitForOperatorCheck:%d LogSinceTime:%d IncludeSecrets:%t SkipCollectingResources:%t "
      "SkipPrompts:%t CleanBefore:%t SeedVersion:%s ProcessType:%s ReferenceFiles:%s GenerationDateTime:%s "
      "ZipFiles:%t}",
      http::Redact(p.LocalPath), p.QuickSetup, p.BlueprintTemplate, p.AnswerFile, p.SkipContextCheck, p.CfgOverridden,
      p.KeepFiles, p.DryRun, p.CleanForce, p.CleanGracePeriod, p.WaitForReady, p.WaitForOperator,
      p.WaitForReadyCheck, p.WaitForOperatorCheck, p.LogSinceTime, p.IncludeSecrets, p.SkipCollectingResources,
      p.SkipPrompts, p.CleanBefore, p.SeedVersion, p.ProcessType, p.ReferenceFiles, p.GenerationDateTime,
      p.ZipFiles);
}

Answers processAnswerMapFromPreparedData(const blueprint::PreparedData& data) {
  Answers out;
  // If two keys share the same default form, the one visited last wins, because assignment
  // overwrites.
  for (const auto& [key, value] : data.TemplateData) out[format::Default(key)] = format::Default(value);
  return out;
}

zp::Result<Answers> runApplicationBlueprint(OpParams& params, blueprint::BlueprintContext& ctx,
                                            blueprint::GeneratedBlueprint& generated, const std::string&,
                                            const blueprint::PreparedData* firstRunData, const Answers* givenAnswers,
                                            const Answers& infraAnswers, const Answers& overrides) {
  // The template name is derived from the first run's name by replacing its first "zp-infra" with
  // "zp-op". For example, "custom/zp-infra-v2" becomes "custom/zp-op-v2"; a name without
  // "zp-infra" gives plain "zp-op". The caller's params see the new name as well.
  std::string name = "zp-op";
  if (auto at = params.BlueprintTemplate.find("zp-infra"); at != std::string::npos) {
    name = params.BlueprintTemplate;
    name.replace(at, std::string("zp-infra").size(), "zp-op");
  }
  params.BlueprintTemplate = name;

  Answers merged;
  // Without given answers, the merged map stays empty. Otherwise the merge works on a copy, so
  // *givenAnswers is unchanged whatever the merge does to its argument. A merge refusal, such as
  // one from VersionCheck, ends the run here.
  if (givenAnswers != nullptr) {
    Answers given = *givenAnswers;
    auto m = mergeAndGetAnswers(given, infraAnswers);
    if (!m.ok()) return m.error();
    merged = std::move(*m);
  }
  auto result = blueprint::InstantiateBlueprint(name, "", false, params.QuickSetup, false, true, firstRunData,
                                                &overrides, &merged, ctx, generated, expressionFunctions(), {});
  if (!result.ok()) return format::Errorf("error while creating Blueprint: %s", result.error().message());
  const blueprint::PreparedData* own = result->Data.get();
  // Secrets of the first run go in first and this run's second. For a key in both, this run's
  // value overwrites the first one.
  for (const blueprint::PreparedData* data : {firstRunData, own}) {
    if (data == nullptr) continue;
    for (const auto& [key, value] : data->Secrets) params.SecretAnswers[format::Default(key)] = format::Default(value);
  }
  Answers answers = processAnswerMapFromPreparedData(*result->Data);
  for (const auto& [key, value] : answers) {
    // try_emplace only adds answer keys named like secrets that the prepared secrets did not
    // already supply; it never replaces them.
    if (isSecretAnswerKey(key)) params.SecretAnswers.try_emplace(key, value);
  }
  return answers;
}

void checkDoWait(const Answers& answers, const std::string& crdName, const std::string& crName,
                 const OpParams& params) {
  // A dry run never waits. For example, WaitForOperator 5 with WaitForReady 0 checks only the helm
  // release for 5 minutes. WaitForReady 3 runs the full wait whatever WaitForOperator is, and both
  // at 0 waits for nothing.
  if (params.DryRun) return;
  if (params.WaitForOperator > 0 && params.WaitForReady == 0) {
    helmInstallStatus(answers, crdName, crName, params.WaitForOperator);
  } else if (params.WaitForReady > 0) {
    DoWait(answers, params);
  }
}

zp::Status InvokeBlueprintAndSeed(blueprint::BlueprintContext& givenCtx, const std::string& toolVersion,
                                  const std::string& nightly, const std::string& snapshot,
                                  blueprint::GeneratedBlueprint& generated, OpParams params) {
  // The runs write answers, values and templates that hold passwords.
  generated.Private = true;
  // These flags are process-wide and stay on after this call returns.
  if (params.SkipPrompts) {
    skipPrompts = true;
    blueprint::SkipDeploymentPrompt = true;
  }

  std::optional<AnswersFileRef> reference;
  // A reference run supplies the answers file only when none was given. It must come from the same
  // command: an "install" reference is refused for "upgrade".
  if (!params.ReferenceFiles.empty()) {
    auto ref = getAnswersFile(params.ReferenceFiles);
    if (!ref.ok()) return ref.error();
    if (params.AnswerFile.empty()) {
      params.AnswerFile = ref->Path;
      util::Verbose("Using answers file from the reference run %s\n", ref->Path);
    }
    if (ref->Process != params.ProcessType) {
      return format::Errorf(
          "the command '%s' cannot reference run from other command '%s'. Use different command to reference files",
          params.ProcessType, ref->Process);
    }
    reference = *ref;
  }

  util::Verbose("[zp kube] Passed parameters: \n%s\n", DumpOpParams(params));
  // The blueprint runs below stay quiet. IsQuiet is lifted only around the tool checks and the
  // messages meant for the user.
  blueprint::SkipFinalPrompt = true;
  util::IsQuiet = true;

  // A local repository gives the run a context of its own; otherwise the given one is used.
  std::optional<blueprint::BlueprintContext> localCtx;
  // A local path wins over everything else. With CfgOverridden and no local path, the given
  // context is used with its repository unchanged.
  if (!params.LocalPath.empty()) {
    auto local = blueprint::ConstructLocalBlueprintContext(params.LocalPath);
    if (!local.ok()) return format::Errorf("error while creating local blueprint context: %s", local.error().message());
    localCtx = std::move(*local);
  } else if (!params.CfgOverridden) {
    auto repo = version::GetHttpRepoOperator(toolVersion, nightly, snapshot);
    if (!repo.ok()) return repo.error();
    givenCtx.ActiveRepo = std::move(*repo);
  }
  // localCtx lives until the function returns, so this reference stays valid for every step below.
  blueprint::BlueprintContext& ctx = localCtx ? *localCtx : givenCtx;

  if (params.BlueprintTemplate.empty()) params.BlueprintTemplate = "zp-infra";

  Answers given;
  if (!params.AnswerFile.empty()) {
    auto read = blueprint::GetValuesFromAnswersFile(params.AnswerFile);
    if (!read.ok()) return read.error();
    given = std::move(*read);
  }
  // A first value for the infrastructure run. It is recomputed below once the server type shows
  // whether this is a runner.
  given["CleanBefore"] = boolText(params.CleanBefore || params.Upgrade());
  given["ProcessType"] = params.ProcessType;

  util::IsQuiet = false;
  checkPrerequisitesToolsBeforeBlueprints(params.SkipContextCheck);
  util::IsQuiet = true;

  // The infrastructure run gets a pointer to a copy, so later uses of given see the answers as
  // read from the file.
  Answers givenForInfra = given;
  auto infraRun = blueprint::InstantiateBlueprint(params.BlueprintTemplate, "", false, params.QuickSetup, false,
                                                  false, nullptr, nullptr, &givenForInfra, ctx, generated,
                                                  expressionFunctions(), {});
  if (!infraRun.ok()) {
    return format::Errorf("error while creating Infrastructure Blueprint: %s", infraRun.error().message());
  }
  // This points into infraRun, which lives to the end of the function, so the application run and
  // the local runner install may keep using it.
  const blueprint::PreparedData& firstRunData = *infraRun->Data;

  util::IsQuiet = false;
  Answers infra = processAnswerMapFromPreparedData(firstRunData);
  const std::string serverType = Answer(infra, "ServerType");
  const bool runner = serverType == kRunner;

  // One run folder, one run: two runs of the same second would mix their generated files.
  if (reference) {
    // A reference run locks the referenced folder, by its own server type and stamp. Otherwise the
    // folder of this run's stamp is locked. With no stamp, nothing is locked.
    if (auto st = lockRunFolder(reference->ServerType, getNamespace(infra), reference->Stamp); !st.ok()) return st;
  } else if (const std::string stamp = Answer(infra, "GenerationDateTime"); !stamp.empty()) {
    if (auto st = lockRunFolder(serverType, getNamespace(infra), stamp); !st.ok()) return st;
  }

  const bool cleanFlag = params.CleanBefore;
  // An upgrade forces a clean except for a runner. For example, an upgrade of a deployment server
  // with the flag off still gets CleanBefore "true". Both answer maps receive the result, so the
  // application run sees it.
  params.CleanBefore = cleanFlag || (params.Upgrade() && !runner);
  given["CleanBefore"] = boolText(params.CleanBefore);
  infra["CleanBefore"] = boolText(params.CleanBefore);

  const bool clusterRunnerInstall = Answer(given, "RemoteRunnerInstallType") == "cluster-install";
  // A cluster-install of the runner skips the local tool checks that follow the first run.
  if (!clusterRunnerInstall) checkPrerequisitesToolsAfterInfraBlueprints(infra);

  util::Verbose("[zp kube] Install workflow started\n");
  util::IsQuiet = true;

  Answers overrides;
  // Overrides are set only when a runner is installed from inside the cluster; otherwise the
  // application run gets an empty map.
  if (clusterRunnerInstall && runner) {
    auto o = runnerClusterOverrides(given);
    if (!o.ok()) return o.error();
    overrides = std::move(*o);
  }

  auto opRun = runApplicationBlueprint(params, ctx, generated, toolVersion, &firstRunData, &given, infra, overrides);
  if (!opRun.ok()) return opRun.error();
  Answers answers = std::move(*opRun);

  // Before the re-render reads the value files back and anything reaches the cluster.
  if (params.Install() || params.Upgrade() || params.Check()) {
    const std::string folder =
        runValueFilesFolder(serverType, getNamespace(infra), Answer(infra, "GenerationDateTime"));
    const auto altered = folder.empty() ? std::vector<AlteredValue>() : findAlteredValues(answers, folder);
    // With no run folder, nothing is compared. An install or upgrade stops at the first altered
    // value, with its message.
    if (!altered.empty() && !params.Check()) return format::Errorf("%s", alteredValueMessage(altered.front()));
    // A check goes on, but its bundle must not show the altered secret either.
    for (const auto& a : altered) {
      if (a.ReadBack && !a.ReadBack->empty()) params.SecretAnswers[a.Key + " as read from " + a.File] = *a.ReadBack;
    }
  }

  util::IsQuiet = false;
  // A failure here ends the run before any file reaches the cluster.
  if (auto st = applyFilesAndSave(); !st.ok()) return st.error();

  // Only a run whose first run set a stamp reports its folder. If that run's answers file is
  // missing, the process ends.
  if (infra.count("GenerationDateTime") != 0) {
    const std::string stamp = Answer(infra, "GenerationDateTime");
    const std::string ns = getNamespace(infra);
    util::Info("For current process files will be generated in the: %s refrence: %s\n",
               util::InfoColor(getRelativePath(getKubernetesPath(serverType, ns, stamp))), util::InfoColor(stamp));
    auto own = getRunAnswersFile(serverType, ns, params.ProcessType, stamp);
    if (!own.ok()) util::Fatal("No generated answers file found: %s\n", own.error().message());
    util::Info("Generated answers file successfully: %s %s\n", util::InfoColor(getRelativePath(own->Path)), "");
  }

  checkPrerequisitesToolsAfterOpBlueprints(params, answers);

  if (reference) {
    util::Verbose("Starting %s processing from reference %s.\n", params.ProcessType,
                  Answer(answers, "GenerationDateTime"));
    answers["ProcessType"] = params.ProcessType;
    // The stamp is replaced with the reference's, so the steps use the referenced run's generated
    // files instead of this run's.
    answers["GenerationDateTime"] = reference->Stamp;
    util::Info("Starting '%s' processing and will use generated files from reference %s %s with files from %s.\n",
               params.ProcessType, params.ProcessType, util::InfoColor(reference->Stamp),
               util::InfoColor(getKubernetesPath(reference->ServerType, getNamespace(infra), reference->Stamp)));
    auto yes = askApplyPreviousRun(reference->Stamp);
    if (!yes.ok()) util::Fatal("Error while starting apply process: %s\n", yes.error().message());
    // Declining still returns success. A runner reference goes to applyRemoteRunner without the
    // wait, and every reference run returns before the dispatch below.
    if (!*yes) {
      printGreen(format::Sprintf("Skipped %s of the resources!\n", params.ProcessType));
    } else if (!runner) {
      AppliedNames names = applyFilesToCluster(answers, params);
      printGreen(format::Sprintf("%s finished successfully!\n", capitalised(params.ProcessType)));
      checkDoWait(answers, names.CrdName, names.CrName, params);
    } else {
      applyRemoteRunner(ctx, answers, params);
    }
    return {};
  }

  if (params.Check()) {
    // The check is given the first run's answers, not the application run's.
    DoCheck(infra, params);
    printGreen("Check finished successfully!\n");
  } else if (params.Install()) {
    util::Info("Starting install processing.\n");
    // The runner's install returns before the apply, the success message and the wait.
    if (runner) {
      DoInstallRemoteRunner(ctx, answers, params);
      return {};
    }
    DoInstall(answers);
    const bool withRunner = AnswerOn(answers, "RemoteRunnerInstall");
    const std::string runnerType = Answer(answers, "RemoteRunnerInstallType");
    // A runner installed with the release goes before the apply for "cluster-install" and after it
    // for "local-install". Any other type installs no runner.
    if (withRunner && runnerType == "cluster-install") DoInstallRemoteRunnerAfterReleaseViaCluster(answers, params);
    util::Info("Generated files successfully for %s installation.\n", Answer(answers, "K8sSetup"));
    AppliedNames names = applyFilesToCluster(answers, params);
    if (withRunner && runnerType == "local-install") {
      DoInstallRemoteRunnerAfterReleaseViaLocal(ctx, answers, generated, toolVersion, &firstRunData, params);
    }
    printGreen("Install finished successfully!\n");
    checkDoWait(answers, names.CrdName, names.CrName, params);
  } else if (params.Upgrade()) {
    util::Info("Starting upgrade processing\n");
    if (runner) {
      DoUpgradeRemoteRunner(ctx, answers, params);
      return {};
    }
    DoUpgrade(answers, infra, params);
    util::Info("Generated files successfully for %s upgrade for %s.\n", util::InfoColor(Answer(answers, "UpgradeType")),
               util::InfoColor(Answer(answers, "K8sSetup")));
    AppliedNames names = applyFilesToCluster(answers, params);
    printGreen("Upgrade finished successfully!\n");
    checkDoWait(answers, names.CrdName, names.CrName, params);
  } else if (params.Clean()) {
    util::Verbose("Starting clean processing.\n");
    // The server's clean takes the runner's along when "RemoteRunnerClean" is "true".
    zp::Status cleaned = runner ? CleanFinished(DoCleanRemoteRunner(answers, params)) : cleanResources(answers, params);
    if (!cleaned.ok()) {
      return format::Errorf("an error occurred while cleaning existing resources from kubernetes - %s",
                            cleaned.error().message());
    }
    printGreen("Clean finished successfully!\n");
  }
  // A process type that matches none of the branches ends here with success and no step run.
  return {};
}

zp::Result<std::string> VersionCheck(const Answers& previous, const Answers& next) {
  // Answers merges reach the version module through this function.
  return version::VersionCheck(previous, next);
}

}  // namespace op
