// Removal of the release runner: its helm release, then its secrets.
#pragma once

#include <string>

#include "pkg/op/op_models.h"

namespace op {

// True exactly when helm knows the release; any failure counts as a missing release.
bool isHelmReleaseExists(const std::string& ns, const std::string& releaseName);
void runHelmClean(const std::string& ns, const std::string& releaseName, bool dryRun);
// The number of secrets whose deletion failed.
int deleteRemoteRunnerSecrets(const std::string& ns, const std::string& releaseName, const OpParams& params);
// The runner's clean before its install: a refusal ends the run; failed deletions are reported
// and the install goes on.
void cleanRemoteRunnerBeforeInstall(const Answers& answers, const OpParams& params);

}  // namespace op
