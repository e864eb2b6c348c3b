/*
 * Registers the generate parent command on the root and attaches the zp-release and zp-deploy
 * subcommands to it. The parent sets no Run of its own and only carries help text that points to
 * the subcommands.
 */
#include "cmd/zp/cmd/generate/generate.h"
#include "cmd/zp/cmd/root.h"

namespace cmd {

void initGenerateCmd() {
  static cli::Command generateCmd(
      "generate", "Generate configuration",
      "Generate configuration for ZP Product.\nThe generate command has changed. There are two sub-commands for "
      "zp-deploy and zp-release.\nFor example, if you want to generate zp-release configurations and templates inside "
      "a folder, now you can use the following command:\n\nzp generate zp-release --templates --configurations -p "
      "your/path/to/your/folder -f filename.yml");
  RootCmd().AddCommand(generateCmd);
  generate::initZprGenerateCmd(generateCmd);
  generate::initZpdGenerateCmd(generateCmd);
}

}  // namespace cmd
