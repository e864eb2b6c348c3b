// Applying a run's generated files to the cluster one document at a time, waiting for each
// resource whose kind has a ready condition, and the operator's helm release wait.
#pragma once

#include <string>
#include <vector>

#include "pkg/op/yq_util.h"
#include "pkg/op/op_steps.h"
#include "platform/errors/result.h"

namespace op {

// The domain that the API groups of both operators end with.
inline constexpr const char* kOperatorDomain = "cendrix.com";

std::vector<ResourceKindName> applyYamlFile(const std::string& ns, const std::string& file,
                                            const std::string& backupBase, const OpParams& params);
// Every path below the folder (itself included, folders too) whose text ends with "yml" or
// "yaml", depth first, entries of a folder in name order; links are not followed.
zp::Result<std::vector<std::string>> walkFolderForYamls(const std::string& folder);
void patchPvcResources(const Answers& answers);

}  // namespace op
