// The `images` subcommands (list, pack, unpack) of `kube` and `op`.
#pragma once

#include "platform/cli/command.h"

namespace cmd {

// Adds `list`, `pack` and `unpack` with their flags to one family's `images` command.
void initImagesCommand(cli::Command& images);

}  // namespace cmd
