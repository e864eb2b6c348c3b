// Checks that the external tools the installer runs are present and usable. A failed check asks
// the user to install the tool and press Enter, then checks again.
#pragma once

#include <istream>
#include <string>

#include "pkg/op/op_models.h"

namespace op {

// Where the wait for Enter reads from (standard input unless a test set another).
extern std::istream* toolCheckInput;

// kubectl, with the context question unless `skipContextCheck`.
void checkPrerequisitesToolsBeforeBlueprints(bool skipContextCheck);
// oc, helm and yq as the infrastructure answers need them.
void checkPrerequisitesToolsAfterInfraBlueprints(const Answers& infra);
// keytool and helm as the operation's answers need them.
void checkPrerequisitesToolsAfterOpBlueprints(const OpParams& params, const Answers& answers);

// Single checks: true when the tool passes. All but Kubectl pass at once with
// ZP_SKIP_TOOL_CHECK=true.
bool Kubectl(bool skipContextCheck);
bool Oc();
bool Helm();
bool Keytool();
bool Yq();

// The install hint and the wait for Enter; ends the run when the input is at its end, since no
// Enter can come.
void toolMissingInfo(const std::string& name);

}  // namespace op
