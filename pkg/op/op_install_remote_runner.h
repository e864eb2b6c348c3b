// The release runner is one helm release, installed or upgraded from a chart and the values
// file "values-cli.yaml" of the run's kubernetes folder.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/op/op_models.h"

namespace op {

// For "cluster-install": a token from the release server, and its address and the token written
// into the values file.
void updateReleaseValues(Answers& answers, const std::string& valuesFile);

void runHelmInstall(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& releaseName, bool createNamespace, bool dryRun);
void runHelmUpgrade(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& releaseName, bool dryRun);

// The values file may hold the runner's token: readable by its owner only, when it exists.
void restrictValuesFile(const std::string& valuesFile);

// What the runner's helm steps share.
namespace runnerhelm {

// Runs helm with the arguments, the shared spinner running meanwhile, and stops the spinner. A
// failure ends the process with `failure` (one %s: the error with the command line and helm's
// output). `given` are the arguments that come from the answers or files, by key: one that helm
// would read as an option is refused the same way before anything runs. Returns helm's output.
std::string run(const std::vector<std::string>& args,
                std::initializer_list<std::pair<std::string_view, std::string_view>> given,
                const std::string& failure);

}  // namespace runnerhelm

}  // namespace op
