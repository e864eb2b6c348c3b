// The commands that talk to the servers need the real server kinds in the run context; fill
// those seams when nothing else has.
#pragma once

#include "pkg/zp/context.h"
#include "pkg/zp/server.h"

namespace cmd {

inline void EnsureServerKinds() {
  zp::ContextSeams& s = zp::Seams();
  if (!s.NewDeployServer) s.NewDeployServer = zp::NewZPDeployServer;
  if (!s.NewReleaseServer) s.NewReleaseServer = zp::NewZPReleaseServer;
}

}  // namespace cmd
