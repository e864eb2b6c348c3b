/*
 * Carries a running installation's settings into the custom-resource file that the operator
 * blueprints generated for an upgrade. DoUpgrade fetches the current values for operator or Helm
 * upgrades and stores the original CR file. It then sets tags and passwords through
 * overrideValuesInCrFile, and renames for a custom namespace. deletePreviousHelmInstall later asks
 * before removing a former Helm release. The steps share installerSpinner and change only its
 * label.
 */
#include "pkg/op/op_upgrade.h"

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/op/op_values.h"
#include "pkg/op/upgrade_utils.h"
#include "pkg/op/yq_util.h"

namespace op {

namespace {

void spinnerText(const std::string& text) { installerSpinner.SetLabel(osHelper::Sprintf("%s", text)); }

// Stops the shared spinner when the step returns.
struct SpinnerStop {
  // Declared after Start, so every return from DoUpgrade stops the spinner.
  ~SpinnerStop() { installerSpinner.Stop(); }
};

}  // namespace

void DoUpgrade(const Answers& answers, const Answers& infraAnswers, const OpParams&) {
  const std::string ns = Answer(answers, "Namespace");
  spinnerText("Fetching values from cluster");
  installerSpinner.Start();
  SpinnerStop stop;

  const std::string upgradeType = Answer(answers, "UpgradeType");
  if (upgradeType == "operatorToOperator" || upgradeType == "helmToOperator") {
    const bool helm = upgradeType == "helmToOperator";
    // Both value sets are fetched before either is checked. A failure of either ends the process
    // before any file is written.
    auto asStored = helm ? GetValuesForHelm(answers, infraAnswers, true) : GetValuesForOperator(answers, true);
    auto withoutManaged = helm ? GetValuesForHelm(answers, infraAnswers, false) : GetValuesForOperator(answers, false);
    if (!asStored.ok()) util::Fatal("%s\n", asStored.error().message());
    if (!withoutManaged.ok()) util::Fatal("%s\n", withoutManaged.error().message());
    spinnerText("Creating original custom resource file");
    storeCrFile(answers, *asStored, *withoutManaged);
  }

  const std::string serverType = Answer(answers, "ServerType");
  // An empty suffix names the CR file itself, as opposed to a copy of it.
  const std::string crFile = getCrFilePath(serverType, ns, Answer(answers, "GenerationDateTime"), "");
  spinnerText("Override CR values");
  overrideValuesInCrFile(answers, crFile);

  spinnerText("Updating central configuration values");
  const bool keepName = isPreserveMetadataName(answers, serverType);
  // Names are rewritten when a custom namespace is requested, or when the namespace differs from
  // "cendrix".
  if (AnswerOn(answers, "UseCustomNamespace") || getNamespace(answers) != "cendrix") {
    spinnerText("Updating CR with namespace");
    updateCrNames(answers, crFile, keepName);
  }
}

void overrideValuesInCrFile(const Answers& answers, const std::string& crFile) {
  // A release server has one image tag. Otherwise the central configuration, master and worker all
  // take the same ImageTagDeploy value.
  if (Answer(answers, "ServerType") == "cnx-release") {
    updateYamlFile(crFile, ".spec.image.tag", Answer(answers, "ImageTagRelease"));
  } else {
    const std::string tag = Answer(answers, "ImageTagDeploy");
    for (const char* path : {".spec.centralConfiguration.image.tag", ".spec.master.image.tag", ".spec.worker.image.tag"}) {
      updateYamlFile(crFile, path, tag);
    }
  }
  updateYamlFile(crFile, ".spec.postgresql.postgresqlExtendedConf.listenAddresses", "*");

  const std::string original = getCrOriginalFilePath(answers);
  // The original file is read, not crFile. When the current key is missing, the older
  // ".spec.UseExistingDB.Enabled" key is tried, and if neither exists the process ends.
  auto externalDb = getValue(original, ".spec.external.db.enabled");
  if (!externalDb.ok()) {
    externalDb = getValue(original, ".spec.UseExistingDB.Enabled");
    if (!externalDb.ok()) {
      util::Fatal("Error while getting: Existing DB enables property in the file %s: %s\n", original,
                  externalDb.error().message());
    }
  }
  // Only the exact text "false" counts, so any other value keeps the password untouched.
  if (Answer(answers, "UpgradeType") == "helmToOperator" && *externalDb == "false") {
    // Reaches yq only through the child's environment; never printed.
    const std::string password = getExistingPostgresPassword(answers);
    updateYamlFile(crFile, ".spec.postgresql.postgresqlPassword", password);
    updateYamlFile(crFile, ".spec.postgresql.global.postgresql.postgresqlPassword", password);
  }
}

void deletePreviousHelmInstall(const Answers& answers, const std::string& ns, const OpParams& params) {
  // A non-Helm upgrade or a dry run returns here without asking. In that case the spinner is left
  // as it is.
  if (Answer(answers, "UpgradeType") != "helmToOperator" || params.DryRun) return;
  const std::string release = Answer(answers, "ReleaseName");
  auto yes = askDeleteResource("release", release);
  if (!yes.ok()) util::Fatal("Error while uninstalling: %s\n", yes.error().message());
  if (*yes) {
    UninstallHelm(release, ns);
    util::Info("Uninstalled %s successfully.\n", util::InfoColor(release));
  }
  // The spinner stops whether or not the release was removed.
  installerSpinner.Stop();
}

void UninstallHelm(const std::string& releaseName, const std::string& ns) {
  // The release name is checked before it reaches helm. For example, "--all" is refused because it
  // begins with a dash, and nothing runs.
  if (auto st = k8s::CheckArgument("ReleaseName", releaseName); !st.ok()) {
    util::Fatal("Error while uninstalling helm: %s\n", st.error());
  }
  proc::Command cmd;
  cmd.Name = "helm";
  cmd.Args = {"uninstall", releaseName, "-n", ns};
  auto r = util::ProcessCmdResult(std::move(cmd));
  if (!r.status.ok()) util::Fatal("Error while uninstalling helm: %s\n", r.status.error().message());
  spinnerText("Uninstalling helm");
}

}  // namespace op
