/*
 * Binds each step seam to its default function when the program starts. Callers go through these
 * variables, so a test can assign a replacement and restore the saved one afterwards, as the
 * delete-confirmation helper in the upgrade test does.
 */
#include "pkg/op/op_steps.h"

namespace op {

std::function<expr::Functions(const yaml::Map&)> kubeExpressionFunctions = KubeExpressionFunctions;
std::function<AppliedNames(const Answers&, const OpParams&)> applyFilesToCluster = ApplyFilesToCluster;
std::function<void(blueprint::BlueprintContext&, const Answers&, const OpParams&)> applyRemoteRunner =
    ApplyRemoteRunner;
std::function<zp::Status(const Answers&, const OpParams&)> cleanResources = CleanResources;
std::function<zp::Result<bool>(const std::string&, const std::string&)> askDeleteResource = AskDeleteResource;
std::function<zp::Result<bool>(const std::string&, const std::string&, const std::string&)> askReplaceResource =
    AskReplaceResource;
std::function<zp::Result<bool>(const std::string&)> askApplyPreviousRun = AskApplyPreviousRun;
std::function<zp::Result<bool>()> askStartCleaning = AskStartCleaning;
// Each variable holds its own copy of the function. Reassigning one changes every later call made
// through it.
std::function<void(const Answers&, const std::string&, bool)> updateCrNames = UpdateCrNames;

}  // namespace op
