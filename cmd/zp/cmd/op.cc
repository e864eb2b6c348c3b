// `zp kube` and its deprecated twin `zp op`: install, upgrade, clean and check of the servers on
// a Kubernetes cluster, and the image commands. Both trees bind their flags to one process-wide
// parameter record.
#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_generated.h"
#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/op_images.h"
#include "cmd/zp/cmd/root.h"
#include "pkg/op/op_models.h"
#include "pkg/op/op_seed.h"
#include "pkg/version/operator_repo.h"
#include "pkg/zp/context_builder.h"
#include "platform/config/config.h"
#include "platform/format/format.h"

namespace cmd {

// The parameters of the one operation a process runs; the flags of both families write here.
op::OpParams opParams;

namespace {

// Ends with a no-break space, as the installer's help has always shown it.
constexpr const char* kOpShort =
    "Install, upgrade or clean Cendrix Deploy or Cendrix Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\u00a0";

// The %s is filled with repoUrl() by Sprintf in KubeCmd. kOpLong says the same with fewer
// paragraph breaks and serves OpCmd.
constexpr const char* kKubeLong =
    "\nInstall, upgrade or clean Cendrix Deploy or Cendrix Release on a Kubernetes cluster using operator "
    "technology.\n\nInstallation blueprint files are used from %s.\n\nYou need to have kubectl installed and "
    "configured for the target Kubernetes cluster.\n";

constexpr const char* kOpLong =
    "\nInstall, upgrade or clean Cendrix Deploy or Cendrix Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\nInstallation blueprint files are used from %s.\nYou need to have kubectl installed and configured "
    "for the target Kubernetes cluster.\n";

// Built from the three build strings. It is called afresh for every help text, example and flag
// description that embeds the blueprint location.
std::string repoUrl() { return version::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot); }

// One example: its comment lines and its command line.
struct Example {
  // Each entry becomes one "# " line above the command.
  std::vector<std::string> comments;
  std::string command;
};

// A line break first, every line indented by eight blanks, examples parted by an empty line.
std::string examples(const std::vector<Example>& list) {
  // Trace for two examples with one comment each: "\n        # a\n        cmd1\n\n        # b\n
  // cmd2". There is no trailing newline, and an empty list gives "".
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += i == 0 ? "\n" : "\n\n";
    for (const auto& c : list[i].comments) out += "        # " + c + "\n";
    out += "        " + list[i].command;
  }
  return out;
}

// Eight examples; the last one names the remote blueprint location in its second comment line.
std::string installExamples() {
  return examples({
      {{"Basic command to start installation"}, "zp kube install"},
      {{"Installation with the minimal amount of questions"}, "zp kube install --quick-setup"},
      {{"Do the installation and wait until all services are up and running in Kubernetes. Times out after 5 "
        "minutes."},
       "zp kube install --wait-for-ready 5"},
      {{"Remove previously installed resources from the namespace before installation."},
       "zp kube install --clean-before"},
      {{"Generate the installation files but do not install the product on the Kubernetes cluster yet. You can use "
        "the files later."},
       "zp kube install --dry-run"},
      {{"Install using files that were previously generated.",
        "For example, if you want to check the generated yaml before installation, do a dry-run first, check the "
        "files, and then use this command to do the installation."},
       "zp kube install --files 20220824-153907"},
      {{"Install using the answers file from a previous run, skipping confirmation prompts and showing debug "
        "information. This will regenerate the yaml files."},
       "zp kube install --verbose --skip-prompts --answers cendrix/generated-answers.yaml"},
      {{"Install using locally downloaded blueprints.", "Download the files from " + repoUrl()},
       "zp kube install --repo ./zp-op-blueprints"},
  });
}

// The upgrade set mirrors install's, minus quick-setup and clean-before.
std::string upgradeExamples() {
  return examples({
      {{"Basic command to start upgrade"}, "zp kube upgrade"},
      {{"Do the upgrade and wait until all services are up and running in Kubernetes. Times out after 5 minutes."},
       "zp kube upgrade --wait-for-ready 5"},
      {{"Generate the installation files but do not upgrade the product on the Kubernetes cluster yet. You can use "
        "the files later."},
       "zp kube upgrade --dry-run"},
      {{"Upgrade using files that were previously generated.",
        "For example, if you want to check the generated yaml before upgrading, do a dry run first, check the files, "
        "and then use this command to start the upgrade."},
       "zp kube upgrade --files 20220824-153907"},
      {{"Upgrade using the answers file from a previous run, skipping confirmation prompts and showing debug "
        "information. This will regenerate the yaml files."},
       "zp kube upgrade --verbose --skip-prompts --answers ./answers.yaml"},
      {{"Upgrade using locally downloaded blueprints.", "Download the files from " + repoUrl()},
       "zp kube upgrade --repo ./zp-op-blueprints"},
  });
}

// Clean has no wait or files examples, because those flags are not registered on clean.
std::string cleanExamples() {
  return examples({
      {{"Basic command to remove a product"}, "zp kube clean"},
      {{"Create an answers file but do not perform the cleaning"}, "zp kube clean --dry-run"},
      {{"Remove the installation, using an answers file from a previous run and skipping confirmation prompts and "
        "showing debug information"},
       "zp kube clean --verbose --skip-prompts --answers ./answers.yaml"},
      {{"Clean using locally downloaded blueprints.", "Download the files from " + repoUrl()},
       "zp kube clean --repo ./zp-op-blueprints"},
  });
}

// The check example uses check's own wait flags and --zip-files, which exist only on check.
std::string checkExamples() {
  return examples({
      {{"Basic command to check installation"}, "zp kube check"},
      {{"Check installation, allowing 5 minutes for all resources to come up. Save the collected data as a zip file "
        "in the current directory."},
       "zp kube check --wait-for-ready 5 --wait-for-operator 5 --zip-files"},
      {{"Check using locally downloaded blueprints.", "Download the files from " + repoUrl()},
       "zp kube check --repo ./zp-op-blueprints"},
  });
}

// Attached to the `images` parent; each child carries its own example text.
std::string imagesExamples() {
  return examples({
      {{"List all images used by the operator installation"}, "zp kube images list --server-type deploy"},
      {{"Pack all images used by the operator installation into a tar.gz package file"},
       "zp kube images pack --server-type deploy --output-package-file deploy-images.tar.gz"},
      {{"Unpack the tar.gz package file with images into local docker"},
       "zp kube images unpack --input-package-file deploy-images.tar.gz"},
  });
}

// The action of install, upgrade, clean and check; positional arguments are ignored.
zp::Status runOperation(cli::Command& cmd, const std::vector<std::string>&) {
  // The context comes from the global configuration, with null and empty arguments otherwise. If
  // it cannot be built, the process ends through Fatal with the reason.
  auto context = zp::BuildContext(config::Global(), nullptr, {}, nullptr, CliVersion);
  if (!context.ok()) util::Fatal("Error while reading configuration: %s\n", context.error().message());
  if (util::IsVerbose) context->PrintConfiguration();
  // The name of the subcommand that actually ran becomes the process type, so `kube install` and
  // `op install` both yield "install".
  opParams.ProcessType = cmd.Name();
  // Check binds its wait flags to separate fields with defaults of 2 and 2, because install,
  // upgrade and images bind WaitForReady with a default of 0. Copying them here lets the code
  // after this read the usual fields whichever command ran.
  if (opParams.ProcessType == "check") {
    opParams.WaitForOperator = opParams.WaitForOperatorCheck;
    opParams.WaitForReady = opParams.WaitForReadyCheck;
  }
  // Failures inside DoOp end the process, so reaching the return means success.
  DoOp(*context, CliVersion, CliNightly, CliSnapshot);
  return {};
}

// The flags of one subcommand, chosen by its name; each one writes into `opParams`.
void addCommonOpFlags(cli::Command& cmd) {
  // One function serves all five subcommands of both families, and the name picks which flags are
  // added. Any other name gets only the flags common to all.
  const std::string name = cmd.Name();
  const bool install = name == "install", upgrade = name == "upgrade", clean = name == "clean",
             check = name == "check", images = name == "images";
  cli::FlagSet& fs = cmd.Flags();
  op::OpParams& p = opParams;
  // Computed once and used in both repository flag descriptions.
  const std::string url = repoUrl();

  // --local-repo and --repo both bind LocalPath, so either spelling feeds the same field.
  fs.String("local-repo", "l", &p.LocalPath, "",
            format::Sprintf("Provide local folder or zip path where blueprints are located. By default a remote "
                            "repository is used %s. (The flag has same functionality as --repo, but is deprecated)",
                            url));
  fs.String("repo", "r", &p.LocalPath, "",
            format::Sprintf("Provide local folder or zip path or URL to the remote zip where blueprints are located. "
                            "By default a default remote repository is used %s. (The flag is replacing --local-repo "
                            "flag)",
                            url));
  fs.String("answers", "a", &p.AnswerFile, "",
            "The file containing answers for the questions. When using an answers file, new yaml files will be "
            "generated from the installation blueprints");
  fs.Bool("skip-context-check", "", &p.SkipContextCheck, false,
          "Skip the context check during command start. Usefull in case of running the kubectl with container service "
          "account");
  fs.Bool("quick-setup", "Q", &p.QuickSetup, false,
          "Do the installation with the minimal amount of questions, using default values where possible.");
  // Install and upgrade each register "files" with their own help text. The two names are
  // exclusive, so a command never gets "files" twice.
  if (install) {
    fs.String("files", "f", &p.ReferenceFiles, "",
              "Do the installation using previously generated yaml files. Use the unique part of any generated answers "
              "file in the 'cendrix' folder as the argument. For example: \"--files 20220824-153907\". The yaml files "
              "from in the same folder will be applied to the cluster. Use this option after customizing the "
              "generated yaml files.");
  }
  if (upgrade) {
    fs.String("files", "f", &p.ReferenceFiles, "",
              "Do the upgrade using previously generated yaml files. Use the unique part of any generated answers file "
              "in the 'cendrix' folder as the argument. For example: \"--files 20220824-153907\" . The yaml files from "
              "in the same folder will be applied to the cluster. Use this option after customizing the generated yaml "
              "files.");
  }
  if (install) {
    fs.Bool("clean-before", "C", &p.CleanBefore, false, "Before install do clean of the resources from the cluster");
  }
  // Only check gets these, and its wait flags write to the *Check fields that runOperation copies
  // over.
  if (check) {
    fs.Bool("include-secrets", "i", &p.IncludeSecrets, false, "Also do a dump of the secrets data, by default disabled");
    fs.Bool("skip-collecting", "s", &p.SkipCollectingResources, false,
            "Do no collect the describe details, yaml and logs from the resources available in the deployment");
    fs.Bool("zip-files", "z", &p.ZipFiles, false,
            "Store the results of the check and all collected files as a zip file in the working directory");
    fs.Uint("wait-for-operator", "o", &p.WaitForOperatorCheck, 2,
            "Wait for availability of the Cendrix operator that manages product installation. Specify the time to "
            "wait in minutes before timing out.");
    fs.Uint("wait-for-ready", "w", &p.WaitForReadyCheck, 2,
            "Wait for jobs, statefullsets, deployments and pods to be started. Specify the time to wait in minutes "
            "before timing out.");
  }
  // Images is included, so the `images` parent carries the wait flags too, bound to the shared
  // fields.
  if (install || upgrade || images) {
    fs.Uint("wait-for-operator", "o", &p.WaitForOperator, 2,
            "Wait for availability of operator that manages product installation. Specify the time to wait in "
            "minutes before timing out.");
    fs.Uint("wait-for-ready", "w", &p.WaitForReady, 0,
            "Wait for jobs, statefullsets, deployments and pods to be started. Specify the time to wait in minutes "
            "before timing out.");
  }
  // Check is the only one of the five without --dry-run.
  if (install || upgrade || clean || images) {
    fs.Bool("dry-run", "D", &p.DryRun, false,
            "Create files only. Nothing will be applied to the Kubernetes cluster. Apply the generated files to the "
            "cluster by using the --files");
  }
  // Per the help text, the default of -1 means no grace period is passed on.
  if (install || clean) {
    fs.Int("clean-grace-period", "G", &p.CleanGracePeriod, -1,
           "Period of time in seconds given to the resource to terminate gracefully. Ignored if negative. Set to 1 for "
           "immediate shutdown. Can only be set to 0 when --clean-force is true (force deletion).");
    fs.Bool("clean-force", "F", &p.CleanForce, false,
            "If true, immediately remove resources from API and bypass graceful deletion. Note that immediate "
            "deletion of some resources may result in inconsistency or data loss and requires confirmation.");
  }
  // Clean does not get log collection; the default is 60 minutes.
  if (install || upgrade || check || images) {
    fs.Int32("log-since-time", "t", &p.LogSinceTime, 60,
             "Collect Kubernetes logs for the specified time when waiting for resources or running the check "
             "command. Specify time in minutes.");
  }
  fs.Bool("dev", "d", &p.CfgOverridden, false, "Enable dev mode, uses repository config from your local config instead");
  // A failure to hide the flag is only reported through Error, so flag setup goes on and the flag
  // stays visible.
  if (auto st = fs.MarkHidden("dev"); !st.ok()) util::Error("error setting op cmd flags: %s\n", st.error().message());
  fs.Bool("skip-prompts", "S", &p.SkipPrompts, false, "Skip confirmation prompts");
}

// Every operation subcommand built here shares runOperation as its action.
std::unique_ptr<cli::Command> operation(const std::string& use, const std::string& shortHelp,
                                        const std::string& longHelp, const std::string& example) {
  auto cmd = std::make_unique<cli::Command>(use, shortHelp, longHelp);
  cmd->Example = example;
  cmd->Run = runOperation;
  return cmd;
}

// Hangs the family on the root with its five subcommands.
void initCommand(cli::Command& family) {
  // The family joins the root before its children are built; for `op`, initOpCmds has already set
  // the deprecation text.
  RootCmd().AddCommand(family);
  std::vector<std::unique_ptr<cli::Command>> subs;
  subs.push_back(operation("install", "Install Deploy or Release on a Kubernetes cluster",
                           "\nInstall Deploy or Release on a Kubernetes cluster.\nYou need to have kubectl installed and "
                           "configured for the target Kubernetes cluster.",
                           installExamples()));
  subs.push_back(operation("upgrade", "Upgrade Deploy or Release from a previous version already running on a Kubernetes cluster",
                           "\nUpgrade an existing installation of Deploy or Release on a Kubernetes cluster. Supports "
                           "upgrades from both operator and helm chart installations. Running the command will "
                           "generate new files in the cendrix folder.",
                           upgradeExamples()));
  subs.push_back(operation("clean", "Remove Deploy or Release and the associated resources from a Kubernetes cluster",
                           "\nRemove Deploy or Release products and the associated resources from a Kubernetes cluster",
                           cleanExamples()));
  subs.push_back(operation(
      "check", "Check if the installation of Deploy or Release was successful and collect troubleshooting information",
      "\nCheck if the installation of Deploy or Release was successful and collect troubleshooting information in "
      "case of errors.",
      checkExamples()));
  // Images is built by hand rather than by operation(), so it gets no runOperation action. Its
  // list, pack and unpack children are attached before it joins the family.
  auto images = std::make_unique<cli::Command>(
      "images", "Manage images used by the operator installation",
      "List the images used by the operator installation, pack them into a tar.gz package file, or unpack the package "
      "file into local docker.");
  images->Example = imagesExamples();
  initImagesCommand(*images);
  subs.push_back(std::move(images));
  // Flags are added through the reference that AddCommand returns, after the move, so
  // addCommonOpFlags works on the command that now belongs to the family.
  for (auto& sub : subs) addCommonOpFlags(family.AddCommand(std::move(sub)));
}

}  // namespace

// A function-local static is built once, on the first call, and the URL in its long help is fixed
// at that time. Every caller gets the same instance.
cli::Command& KubeCmd() {
  static cli::Command kube("kube", kOpShort, format::Sprintf(kKubeLong, repoUrl()));
  return kube;
}

cli::Command& OpCmd() {
  static cli::Command op("op", kOpShort, format::Sprintf(kOpLong, repoUrl()));
  return op;
}

// KeepFiles is forced on in the shared record, and a copy goes to the blueprint call, so changes
// that call makes to its parameters do not reach opParams. The output directory of the generated
// files is fixed here, not taken from a flag.
void DoOp(zp::Context& context, const std::string& cliVersion, const std::string& nightly,
          const std::string& snapshot) {
  blueprint::GeneratedBlueprint generated;
  generated.OutputDir = "kelvanor";
  opParams.KeepFiles = true;
  op::OpParams copy = opParams;
  blueprint::BlueprintContext none;
  // Without a blueprint context in the run context, a default-constructed local one is used in its
  // place.
  blueprint::BlueprintContext& blueprints = context.BlueprintContext ? *context.BlueprintContext : none;
  if (auto st = op::InvokeBlueprintAndSeed(blueprints, cliVersion, nightly, snapshot, generated, copy);
      !st.ok()) {
    util::Fatal("Error while invoking blueprint: %s\n", st.error().message());
  }
}

// Kube is set up first and op second. Both trees bind their flags to the one opParams record,
// which holds the parameters of the single operation a process runs.
void initOpCmds() {
  OpCmd().Deprecated = "and will be removed in the next release. Please use \"kube\" command instead.\n";
  initCommand(KubeCmd());
  initCommand(OpCmd());
}

}  // namespace cmd
