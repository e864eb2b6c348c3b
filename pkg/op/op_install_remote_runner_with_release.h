// The release runner beside a release server install: the runner's answers as a cluster secret
// (the runner then sets itself up inside the cluster), or the runner installed from here with a
// personal access token fetched through a kubectl port forward.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/op_models.h"
#include "platform/errors/result.h"

namespace op {

// The release operator's custom resource type.
inline constexpr const char* kReleaseCrType = "cendrixreleases.zpr.cendrix.com";
// The local port used when the free-port listener tells none.
inline constexpr int kDefaultForwardPort = 15516;

// The wall clock of the token's note and expiry date; tests replace it.
extern std::function<std::chrono::system_clock::time_point()> patClock;

// Creates a token for the release-server user "runner" and leaves "RemoteRunnerReleaseUrl" and
// "RemoteRunnerToken" in the answers, or ends the process.
void setupReleasePat(Answers& answers, bool inCluster);

// A wrapper of `kind` named after the first such resource whose name holds the name of a release
// custom resource of the namespace.
std::optional<k8s::Resource> resolveResource(const std::string& ns, const std::string& kind);

// Starts `kubectl port-forward` of the service from a free local port on 127.0.0.1 and returns
// the port. The forward runs until stopPortForward or the end of the process, a failure of it
// ending the process.
int startPortForward(const std::string& ns, const std::string& serviceName);
// Stops the forward and waits for its kubectl to end; nothing when none runs.
void stopPortForward();

void callPatCreateRequestWithAuth(Answers& answers, const std::string& host, int port, const std::string& ns,
                                  const std::string& serviceName, const std::string& asCodeFile);
zp::Result<std::string> callPatCreateRequest(const std::string& host, int port, const std::string& user,
                                             const std::string& password, int64_t days);

}  // namespace op
