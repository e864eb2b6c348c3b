// The command tree of `zp`: the root command with its global flags, and the initialisers that
// hang each command family on it.
#pragma once

#include <string>
#include <vector>

#include "pkg/zp/context.h"
#include "platform/cli/command.h"

namespace cmd {

// Build information, fixed when the program is built.
extern const std::string CliVersion;
extern const std::string CliNightly;
extern const std::string CliSnapshot;
extern const std::string BuildVersion;
extern const std::string BuildGitCommit;
extern const std::string BuildDate;

cli::Command& RootCmd();
// The installer's command family and its deprecated twin; their subcommands hang below.
cli::Command& KubeCmd();
cli::Command& OpCmd();

// Runs one kube operation with the flags' parameters; a failure ends the process.
void DoOp(zp::Context& context, const std::string& cliVersion, const std::string& nightly,
          const std::string& snapshot);

// Runs the root command with the arguments (program name excluded). A failure ends the process
// through Fatal.
void Execute(const std::vector<std::string>& args);

// Adds the global flags to the command's persistent flags and binds them to the configuration
// store; --config goes into `cfgFile`.
void PrepareRootCmdFlags(cli::Command& cmd, std::string& cfgFile);

// The initialisers of the command families, in the order Execute calls them.
void initApplyCmd();
void initBlueprintCmd();
void initGenerateCmd();
void initLicenseCmd();
void initOpCmds();
void initPluginCmd();
void initPreviewCmd();
void initRootCmd();
void initVersionCmd();
void initWrapperCmd();

}  // namespace cmd
