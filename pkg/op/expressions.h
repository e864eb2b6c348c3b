// Expression functions the installer offers to the operator blueprints: `version` (the version
// chooser) and MD5 digests over the current answers. KubeExpressionFunctions is declared with the
// seams in op_steps.h.
#pragma once

#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace op {

// version(attribute, ...): "_showapplicableversions", "checkversion" or "getversionfromtag".
zp::Result<yaml::Value> versionFunction(const std::vector<yaml::Value>& args);

}  // namespace op
