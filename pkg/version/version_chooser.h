// Product versions read from image references and chart versions, and the answers of the
// expression function `version`.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "platform/semver/semver.h"
#include "yaml/value.h"

namespace version {

// "getversionfromtag" (a text), "checkversion" (a bool), "_showapplicableversions" (a list of
// texts); the attribute's letter case does not matter.
zp::Result<yaml::Value> GetPropertyByName(const std::string& attribute, const std::vector<std::string>& args);

// The tag after the last ":" (the whole text without one), pre-release and build kept.
zp::Result<semver::Version> GetVersionFromImageTag(const std::string& text);
// major.minor[.patch] right after the first ":" followed by such numbers; whatever follows (a
// nightly suffix) is dropped. Without ":" the whole text.
zp::Result<semver::Version> GetVersionFromImageTagWithNightly(const std::string& text);

}  // namespace version
