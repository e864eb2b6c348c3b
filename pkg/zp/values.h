// Values: named texts that "!value" and "!format" tags read. Layers, lowest first: the built-in
// values from the server settings, the value files in the order given, "ZP_VALUE_" variables of
// the environment, and the `--values` pairs of the command line.
#pragma once

#include <string>
#include <vector>

#include "pkg/zp/context.h"
#include "platform/errors/result.h"

namespace zp {

// The merged values. A value file that cannot be read or is malformed ends the process
// through the standard logger's fatal exit. An invalid value name is an error.
zp::Result<Values> mergeValues(const std::string& envPrefix, const Values* cmdValues,
                               const std::vector<std::string>& files, const Values& builtins);

// The ".zpvals" files of ~/.kelvanor, in name order; none when the folder does not exist.
zp::Result<std::vector<std::string>> ListHomeZpValsFiles();
// The ".zpvals" files of the folder, in name order; a missing folder is an error.
zp::Result<std::vector<std::string>> ListRelativeZpValsFiles(const std::string& dir);

// Whether the text is a valid value name: a letter or "_", then letters, digits or "_".
bool IsValidValueName(const std::string& name);

}  // namespace zp
