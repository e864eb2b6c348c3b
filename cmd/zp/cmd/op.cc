#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "pkg/version/operator_repo.h"
#include "platform/format/format.h"

namespace cmd {
namespace {

// Ends with a no-break space, as the installer's help has always shown it.
constexpr const char* kOpShort =
    "Install, upgrade or clean Cendrix Deploy or Cendrix Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\u00a0";

constexpr const char* kKubeLong =
    "\nInstall, upgrade or clean Cendrix Deploy or Cendrix Release on a Kubernetes cluster using operator "
    "technology.\n\nInstallation blueprint files are used from %s.\n\nYou need to have kubectl installed and "
    "configured for the target Kubernetes cluster.\n";

constexpr const char* kOpLong =
    "\nInstall, upgrade or clean Cendrix Deploy or Cendrix Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\nInstallation blueprint files are used from %s.\nYou need to have kubectl installed and configured "
    "for the target Kubernetes cluster.\n";

}  // namespace

cli::Command& KubeCmd() {
  static cli::Command kube("kube", kOpShort,
                           format::Sprintf(kKubeLong, version::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot)));
  return kube;
}

cli::Command& OpCmd() {
  static cli::Command op("op", kOpShort,
                         format::Sprintf(kOpLong, version::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot)));
  return op;
}

void initOpCmds() {
  OpCmd().Deprecated = "and will be removed in the next release. Please use \"kube\" command instead.\n";
  RootCmd().AddCommand(KubeCmd());
  RootCmd().AddCommand(OpCmd());
}

}  // namespace cmd
