// Placeholders until the step file exists; delete an entry when its function is built.
#include "pkg/op/op_steps.h"

namespace op {

zp::Result<Answers> runApplicationBlueprint(OpParams&, blueprint::BlueprintContext&, blueprint::GeneratedBlueprint&, const std::string&, const blueprint::PreparedData*, const Answers*, const Answers&, const Answers&) { NotAvailableYet("application blueprint"); }
// No version compared until the driver's check exists.
zp::Result<std::string> VersionCheck(const Answers&, const Answers&) { return std::string(); }

}  // namespace op
