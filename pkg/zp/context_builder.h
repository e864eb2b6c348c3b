// Building the run context from the configuration store: the two server sections, the
// blueprint context and the merged values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/zp/context.h"
#include "platform/config/config.h"
#include "platform/errors/result.h"

namespace zp {

// The settings of the section "zp-deploy" or "zp-release"; none when its URL is empty.
zp::Result<std::optional<ServerSettings>> readServerConfig(const config::Store& store, const std::string& section,
                                                           const std::string& product);

// The ten built-in values, as the store answers the keys.
Values getServerConfigDefaults(const config::Store& store);

// A context is returned only when both server sections, the blueprint configuration and every
// value source were read; the first failure otherwise.
zp::Result<Context> BuildContext(config::Store& store, const Values* cmdValues, const std::vector<std::string>& valueFiles,
                                 std::shared_ptr<SCMInfo> scmInfo, const std::string& cliVersion);

}  // namespace zp
