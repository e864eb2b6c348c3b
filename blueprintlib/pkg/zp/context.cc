/*
 * Prints, through util::Info, the active repository's description from the blueprint context.
 */
#include "blueprintlib/pkg/zp/context.h"

#include "blueprintlib/pkg/util/status.h"

namespace blueprintzp {

void Context::PrintConfiguration() const {
  util::Info("Active Blueprint Context:\n  %s\n", BlueprintContext->ActiveRepo->GetInfo());
}

}  // namespace blueprintzp
