// Temporary stand-ins for toolkit pieces not merged yet; removed once they land.
#pragma once

#include <string>

#include "pkg/op/op_models.h"
#include "platform/errors/result.h"
#include "platform/term/spinner.h"

namespace op {
extern term::Spinner installerSpinner;
std::string getServerType(const Answers& answers);
std::string getNamespace(const Answers& answers);
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix);
void updateYamlFile(const std::string& file, const std::string& key, const std::string& value);
zp::Result<std::string> getValue(const std::string& file, const std::string& key);
}  // namespace op
