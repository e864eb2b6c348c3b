/*
 * Fills each seam of the shared run context with its real module only where the seam is still
 * empty. A seam that a test or another caller set beforehand is kept, and a second call changes
 * nothing.
 */
#include "pkg/apply/wiring.h"

#include "blueprintlib/pkg/blueprint/blueprint_config.h"
#include "pkg/zp/context.h"
#include "pkg/zp/scm.h"
#include "pkg/zp/server.h"

namespace apply {

void UseRealModules() {
  zp::ContextSeams& s = zp::Seams();
  if (!s.ConstructBlueprintContext) s.ConstructBlueprintContext = blueprint::ConstructBlueprintContext;
  if (!s.NewDeployServer) s.NewDeployServer = zp::NewZPDeployServer;
  if (!s.NewReleaseServer) s.NewReleaseServer = zp::NewZPReleaseServer;
  if (!s.PreprocessDocForServers) s.PreprocessDocForServers = zp::PreprocessDocForServers;
  if (!s.SCMInfoForFile) s.SCMInfoForFile = zp::SCMInfoForFile;
}

}  // namespace apply
