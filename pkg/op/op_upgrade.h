// Upgrade of the deployment or release server: the output the operator blueprints generated for
// the new version carries over the running installation's settings. `DoUpgrade` and
// `deletePreviousHelmInstall` are declared with the other steps in op_steps.h.
#pragma once

#include <string>

#include "pkg/op/op_models.h"

namespace op {

// Sets the new image tags, the database listen address and, for a former Helm installation with
// its own database, that database's password in the custom-resource file. Failures end the run.
void overrideValuesInCrFile(const Answers& answers, const std::string& crFile);

// Runs "helm uninstall"; a failure ends the run.
void UninstallHelm(const std::string& releaseName, const std::string& ns);

}  // namespace op
