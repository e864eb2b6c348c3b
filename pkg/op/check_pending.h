// Temporary: toolkit functions this file set needs until they land.
#pragma once
#include <string>
#include "pkg/op/op_models.h"
#include "platform/errors/result.h"
#include "platform/semver/semver.h"
namespace op {
// The "Namespace" answer, or the default when it is absent.
std::string getNamespace(const Answers& answers);
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix);
// A yq lookup: it errors when the output is empty or null, and a failure to run yq is fatal.
zp::Result<std::string> getValue(const std::string& file, const std::string& key);
}  // namespace op
namespace version {
// Accepts a bare version or an image reference with a tag.
zp::Result<semver::Version> GetVersionFromImageTagWithNightly(const std::string& text);
}
