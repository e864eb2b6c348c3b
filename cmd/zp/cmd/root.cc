/*
 * Defines the root `zp` command, its persistent flags and the build-information strings, and runs
 * the whole command tree. Execute calls each family's initialiser to hang commands on RootCmd(),
 * then parses the arguments. The root's PersistentPreRun reads the configuration named by --config
 * before a subcommand runs. Server flags have no variable of their own and are reachable only
 * through their configuration-store bindings.
 */
#include "cmd/zp/cmd/root.h"

#include "blueprintlib/pkg/blueprint/blueprint_config.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/zp/config.h"
#include "platform/config/config.h"
#include "zp/build_settings.h"

namespace cmd {

const std::string CliVersion = zp::build::kCliVersion;
const std::string CliNightly = zp::build::kCliNightly;
const std::string CliSnapshot = zp::build::kCliSnapshot;
const std::string BuildVersion = zp::build::kBuildVersion;
const std::string BuildGitCommit = zp::build::kBuildGitCommit;
const std::string BuildDate = zp::build::kBuildDate;

namespace {

// Receives --config. It stays empty when the flag is not given and is read in PersistentPreRun.
std::string cfgFile;

// Adds five flags per server, each named product-key and bound to store key product.key. For
// example, product "zp-deploy" with key "url" gives --zp-deploy-url, bound to "zp-deploy.url",
// with `url` as its default.
void BindServerFlags(cli::FlagSet& flags, const std::string& product, const std::string& name, const char* url) {
  config::Store& store = config::Global();
  struct Spec {
    const char* key;
    std::string def;
    std::string help;
  };
  const Spec specs[] = {
      {"url", url, "URL to access the " + name + " server"},
      {"username", zp::DefaultServerUsername, "Username to access the " + name + " server"},
      {"password", zp::build::kDefaultServerPassword, "Password to access the " + name + " server"},
      {"token", "", "Personal access token to access the " + name + " server"},
      {"authmethod", zp::DefaultAuthMethod,
       "Authentication method to access the " + name + " server, possible values are http, basic, token"},
  };
  for (const Spec& s : specs) {
    std::string key = product + "." + s.key;
    // No target variable: the value is reachable only through the store binding made next.
    cli::Flag& f = flags.String(product + "-" + s.key, "", nullptr, s.def, s.help);
    (void)store.BindFlag(key, &f);
  }
}

}  // namespace

cli::Command& RootCmd() {
  static cli::Command root("zp", "The zp command line tool interacts with  and Cendrix Deploy",
                           "ZP Cli " + CliVersion +
                               "\nThe zp command line tool provides a fast and straightforward method for provisioning\n"
                               "Cendrix Release and Cendrix Deploy with YAML files. The files can include items like\n"
                               "releases, pipelines, applications and target environments.");
  return root;
}

void PrepareRootCmdFlags(cli::Command& cmd, std::string& configFile) {
  cli::FlagSet& flags = cmd.PersistentFlags();
  flags.String("config", "", &configFile, "", "config file (default: $HOME/.kelvanor/config.yaml)");
  flags.Bool("quiet", "q", &util::IsQuiet, false, "suppress all output, except for errors");
  flags.Bool("verbose", "v", &util::IsVerbose, false, "verbose output");
  BindServerFlags(flags, "zp-deploy", "Cendrix Deploy", zp::DefaultDeployUrl);
  BindServerFlags(flags, "zp-release", "Cendrix Release", zp::DefaultReleaseUrl);
  blueprint::SetRootFlags(flags);
}

void initRootCmd() {
  // Runs after flag parsing and before the chosen subcommand, so cfgFile already holds the
  // --config value when the configuration is read.
  RootCmd().PersistentPreRun = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    zp::initConfig(cfgFile);
    return {};
  };
  PrepareRootCmdFlags(RootCmd(), cfgFile);
}

void Execute(const std::vector<std::string>& args) {
  // The families in the order their files are initialised.
  initApplyCmd();
  initBlueprintCmd();
  initGenerateCmd();
  initLicenseCmd();
  initOpCmds();
  initPluginCmd();
  initPreviewCmd();
  initRootCmd();
  initVersionCmd();
  initWrapperCmd();
  // A non-ok status from any command ends in util::Fatal; success returns normally to main.
  if (zp::Status st = RootCmd().Execute(args); !st.ok()) {
    util::Fatal("Error occurred when running command: %s\n", st.error().message());
  }
}

}  // namespace cmd
