// Placeholders until the step file exists; delete an entry when its function is built.
#include "pkg/op/op_steps.h"

namespace op {

// Each of these six entry points ignores its arguments and passes the same "release runner" label
// to NotAvailableYet. A caller gets that one outcome whichever release-runner step it asks for.
void ApplyRemoteRunner(blueprint::BlueprintContext&, const Answers&, const OpParams&) { NotAvailableYet("release runner"); }
void DoInstallRemoteRunner(blueprint::BlueprintContext&, const Answers&, const OpParams&) { NotAvailableYet("release runner"); }
void DoUpgradeRemoteRunner(blueprint::BlueprintContext&, const Answers&, const OpParams&) { NotAvailableYet("release runner"); }
void DoCleanRemoteRunner(const Answers&, const OpParams&) { NotAvailableYet("release runner"); }
void DoInstallRemoteRunnerAfterReleaseViaCluster(const Answers&, const OpParams&) { NotAvailableYet("release runner"); }
// This is the only variant that takes the generated blueprint, a text and a PreparedData pointer.
// None of them is read here.
void DoInstallRemoteRunnerAfterReleaseViaLocal(blueprint::BlueprintContext&, const Answers&, blueprint::GeneratedBlueprint&, const std::string&, const blueprint::PreparedData*, const OpParams&) { NotAvailableYet("release runner"); }

}  // namespace op
