/*
 * Holds the process-wide table of replaceable collaborators and prints the run context's settings.
 * Seams() builds that table from DefaultSeams on its first call and always hands back the same
 * mutable instance, which ScopedSeams swaps and restores. PrintConfiguration reports each server
 * section, or that it is absent, and then the info of the active repository.
 */
#include "pkg/zp/context.h"

#include "blueprintlib/pkg/util/status.h"
#include "pkg/zp/scm.h"
#include "pkg/zp/server.h"
#include "platform/http/http.h"

namespace zp {

namespace {

// The real collaborators; tests swap them through ScopedSeams. The repository configuration
// is wired in by the program (it lives beside the command tree).
ContextSeams DefaultSeams() {
  // ConstructBlueprintContext is left empty here, so while it stays unset BuildContext falls back
  // to a default-constructed blueprint context.
  ContextSeams s;
  s.NewDeployServer = NewZPDeployServer;
  s.NewReleaseServer = NewZPReleaseServer;
  s.PreprocessDocForServers = PreprocessDocForServers;
  s.SCMInfoForFile = SCMInfoForFile;
  return s;
}

}  // namespace

ContextSeams& Seams() {
  // A function-local static is initialised once, on the first call, and is returned by reference,
  // so an assignment through Seams() changes what every later caller sees.
  static ContextSeams seams = DefaultSeams();
  return seams;
}

void Context::PrintConfiguration() const {
  if (deploySettings) {
    // The URL goes through http::Redact, so credentials inside it print masked (a URL with
    // "user:pw@" shows as "user:*****@"). The password and token fields are never passed to the
    // format.
    util::Info(
        "Cendrix Deploy:\n  URL: %s\n  Username: %s\n  Applications home: %s\n  Environments home: %s\n"
        "  Infrastructure home: %s\n  Configuration home: %s\n",
        http::Redact(deploySettings->Url), deploySettings->Username, deployHomes.ApplicationsHome, deployHomes.EnvironmentsHome,
        deployHomes.InfrastructureHome, deployHomes.ConfigurationHome);
  } else {
    util::Info("Cendrix Deploy:\n  not configured\n");
  }
  if (releaseSettings) {
    util::Info("Cendrix Release:\n  URL: %s\n  Username: %s\n  Home: %s\n", http::Redact(releaseSettings->Url),
               releaseSettings->Username, releaseHome);
  } else {
    util::Info("Cendrix Release:\n  not configured\n");
  }
  std::string info;
  // When either pointer is null, the empty string is printed, which leaves an empty indented line
  // under the heading.
  if (BlueprintContext && BlueprintContext->ActiveRepo) info = BlueprintContext->ActiveRepo->GetInfo();
  util::Info("Active Blueprint Context:\n  %s\n", info);
}

}  // namespace zp
