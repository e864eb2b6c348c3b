/*
 * Registers the blueprint subcommand, which instantiates a blueprint from the configured
 * repository or, with --local-repo, from a local directory. The parser fills the namespace-level
 * flags object. Run reads the configuration into a blueprintzp::Context, prints it in verbose mode
 * and calls DoBlueprint. Any configuration or instantiation error, including an exception thrown
 * during instantiation, ends the process through util::Fatal.
 */
#include <exception>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "blueprintlib/pkg/blueprint/blueprints.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/zp/context.h"
#include "cmd/zp/cmd/root.h"
#include "platform/config/config.h"

namespace cmd {
namespace {

// Lives at namespace scope because the flag bindings point into it and DoBlueprint reads it after
// parsing.
struct BlueprintFlags {
  std::string blueprintPath;
  std::string localRepo;
  std::string answersFile;
  bool strictAnswers = false;
  bool useDefaults = false;
} flags;

void DoBlueprint(blueprintzp::Context& context) {
  // Copied, so replacing it with a local repository's context leaves the configured one untouched.
  blueprint::BlueprintContext bpContext = *context.BlueprintContext;
  if (!flags.localRepo.empty()) {
    auto local = blueprint::ConstructLocalBlueprintContext(flags.localRepo);
    if (!local.ok()) util::Fatal("Error creating local blueprint context: %s\n", local.error().message());
    bpContext = std::move(*local);
  }
  blueprint::GeneratedBlueprint generated{"kelvanor", {}};
  // A failed, fatal or interrupted run takes back what it created.
  blueprint::CleanupOnFatal cleanup(generated);
  // Set to an error only so it has a value before the try; both paths below overwrite it.
  zp::Result<blueprint::InstantiateResult> result = zp::Error("");
  try {
    result = blueprint::InstantiateBlueprint(flags.blueprintPath, flags.answersFile, flags.strictAnswers,
                                             flags.useDefaults, false, false, nullptr, nullptr, nullptr, bpContext,
                                             generated, nullptr, blueprint::AskOptions{});
  } catch (const std::exception& e) {
    // Whatever ends the run, what it created goes.
    result = zp::Error(e.what());
  }
  // The clean-up's own failure is not reported: the instantiation's is.
  if (!result.ok()) util::Fatal("Error while creating Blueprint: %s\n", result.error().message());
}

}  // namespace

void initBlueprintCmd() {
  static cli::Command cmd("blueprint", "Create a Blueprint", "Create a Blueprint for ZP Platform Releases and Deployments");
  // The configuration is read only when the command runs, not when it is registered.
  cmd.Run = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    auto context = blueprintzp::BuildContext(config::Global(), CliVersion);
    if (!context.ok()) util::Fatal("Error while reading configuration: %s\n", context.error().message());
    if (util::IsVerbose) context->PrintConfiguration();
    DoBlueprint(*context);
    return {};
  };
  cli::FlagSet& f = cmd.Flags();
  f.String("blueprint", "b", &flags.blueprintPath, "", "Blueprint path to use, relative to the active repository");
  f.String("local-repo", "l", &flags.localRepo, "", "Local repository directory to use (bypasses active repository)");
  f.String("answers", "a", &flags.answersFile, "", "The file containing answers for blueprint questions");
  f.Bool("strict-answers", "s", &flags.strictAnswers, false,
         "If flag is set, answers file will be expected to have all the variable values");
  f.Bool("use-defaults", "d", &flags.useDefaults, false,
         "If flag is set, default values for variables will be treated as value fields");
  RootCmd().AddCommand(cmd);
}

}  // namespace cmd
