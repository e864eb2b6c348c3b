// Whether the product version an answers file asks for may replace the one that runs.
#pragma once

#include <map>
#include <string>

#include "platform/errors/result.h"

namespace version {

// The first of ZprOfficialVersion, ZpdOfficialVersion, ZprVersion, ZpdVersion that the new
// answers hold with a value decides, against the previous answers' value under "Prev" and that
// key. None: an empty message.
zp::Result<std::string> VersionCheck(const std::map<std::string, std::string>& previous,
                                     const std::map<std::string, std::string>& next);

// "upgrading from %s to %s" for a newer version; an error for the same or an older one; an empty
// message when the old version does not parse (a fresh installation).
zp::Result<std::string> decideVersionMatch(const std::string& oldVersion, const std::string& newVersion);

}  // namespace version
