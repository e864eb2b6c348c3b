// The custom-resource files of a run: the plain file that is applied and its suffixed versions
// side by side in the run's kubernetes folder. They hold the repository keystore, so every
// version is private to the user (0600).
#pragma once

#include <string>

#include "pkg/op/op_steps.h"
#include "platform/errors/result.h"

namespace op {

// Creates or replaces the file with the bytes, readable by the user alone.
zp::Status WritePrivateFile(const std::string& path, const std::string& bytes);

}  // namespace op
