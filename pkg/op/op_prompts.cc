/*
 * Builds each yes/no question of the installer from its arguments and passes it to one shared
 * helper. While the process-wide `skipPrompts` is on, the helper answers yes without asking.
 * Otherwise it asks the current prompter with yes as the default and hands back the reply or the
 * prompter's failure.
 */
#include "pkg/op/op_prompts.h"

#include "pkg/op/op_state.h"
#include "pkg/op/op_steps.h"
#include "platform/format/format.h"
#include "platform/prompt/prompt.h"

namespace op {
namespace {

zp::Result<bool> confirm(std::string message, std::string help) {
  // Returns before any prompter is touched, so with skipPrompts on nothing is recorded and no
  // failure can come back.
  if (skipPrompts) return true;
  prompt::ConfirmPrompt p;
  p.Message = std::move(message);
  // An empty reply takes this default, so just pressing enter means yes.
  p.Default = true;
  p.Help = std::move(help);
  // The reply or the failure is returned unchanged; callers must check ok() before reading the
  // bool.
  return prompt::Default().Confirm(p, {});
}

}  // namespace

zp::Result<bool> askForCorrectKubectlContext(const std::string& context) {
  // The context name goes between backquotes, so "kind-dev" gives "Following kubectl context will
  // be used during execution: `kind-dev`?".
  return confirm(format::Sprintf("Following kubectl context will be used during execution: `%s`?", context), "");
}

zp::Result<bool> askOverrideAnswerFile() {
  return confirm(
      "Parameters in the existing answer file will be overridden by the answer file saved in  Kubernetes, Do you "
      "want to continue?",
      "");
}

zp::Result<bool> AskDeleteResource(const std::string& kind, const std::string& name) {
  return confirm("Do you want to delete the resource " + kind + "/" + name + ":",
                 "If yes the resource will be not any more available, it will not exist on the cluster.");
}

// The file path starts on a new line after kind/name and is followed by a colon, so "crd", "x.io"
// and "/w/x.yaml" ask "...resource crd/x.io with specification from file\n/w/x.yaml:".
zp::Result<bool> AskReplaceResource(const std::string& kind, const std::string& name, const std::string& file) {
  return confirm(
      "Do you want to replace the resource " + kind + "/" + name + " with specification from file\n" + file + ":",
      "If yes the file will be applyed and the resource will be replaced with the new specification from file.");
}

zp::Result<bool> AskApplyPreviousRun(const std::string& stamp) {
  return confirm("Do you want to apply resources from previous run '" + stamp + "':",
                 "If yes the files from the previous run will be applyed on the cluster.");
}

zp::Result<bool> AskStartCleaning() {
  return confirm(
      "We are now starting to clean the cluster from the resources with the old version of the product.\n"
      "For each resource you will be asked to confirm to delete the resource.\n"
      "If you skip deleting of some resources the upgrade process will try to apply the resource (if the resource "
      "has some non-updatable parts the update of the resource will fail).\n"
      "Continue?\n",
      "If yes the process of cleanup will continue");
}

}  // namespace op
