// Where the release runner's helm chart comes from: the operator blueprint repository, a local
// folder or packaged file, or a download; what is copied or downloaded goes into the run's
// kubernetes folder.
#pragma once

#include <string>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "pkg/op/op_models.h"
#include "platform/http/http.h"

namespace op {

// The chart location handed to helm: a packaged chart file or a folder holding "Chart.yaml".
// Every failure ends the process.
std::string fetchHelmPackage(blueprint::BlueprintContext& ctx, const Answers& answers, const std::string& kubePath);
// The repository's packaged chart named by "build/charts/versions.yaml", written into the folder.
std::string readHelmPackage(::repository::BlueprintRepository& repo, const std::string& kubePath);
// A redirect hook: a download that began on HTTPS stays on HTTPS.
zp::Status refuseDowngrade(http::RedirectStep& step);
// Downloads the URL into the folder under the last segment of the final URL's path.
std::string readHttpZipContent(const std::string& url, const std::string& folder);

}  // namespace op
