// Where the operator blueprints come from: the Maven cache for snapshot builds, the artifact
// repository for nightly builds, the download server otherwise.
#pragma once

#include <memory>
#include <string>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/errors/result.h"

namespace version {

// The location with "${CLIVersion}" replaced by the version (the Maven path keeps its "~").
// The switches count only when they are exactly "true"; snapshot is tested first.
std::string GetHttpRepoUrl(const std::string& cliVersion, const std::string& nightly, const std::string& snapshot);

// The repository of that location, named "zp-op-blueprint": a zip repository for the first two,
// an HTTP folder repository for the download server.
zp::Result<std::shared_ptr<repository::BlueprintRepository>> GetHttpRepoOperator(const std::string& cliVersion,
                                                                                 const std::string& nightly,
                                                                                 const std::string& snapshot);

}  // namespace version
