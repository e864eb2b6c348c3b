// `zp wrapper`: two scripts that fetch and run the pinned version of the tool, and their
// configuration file, written into the current folder.
#pragma once

#include <string>

#include "platform/errors/result.h"

namespace cmd {

// The download server's folder of the command-line tool.
std::string WrapperBaseUrl();

zp::Status writeFiles(const std::string& version, const std::string& baseUrl, const std::string& configName);
zp::Status writeWrapperScripts(const std::string& version, const std::string& baseUrl, const std::string& configName);
zp::Status writeConfigFile(const std::string& version, const std::string& baseUrl, const std::string& configName);
// Parses the template, creates or truncates the file, gives it `mode`, and writes the rendered
// text; the first failure (a parse failure before the file is touched).
zp::Status writeTemplateFile(const std::string& fileName, const std::string& templateText, const std::string& version,
                             const std::string& baseUrl, const std::string& configName, unsigned mode);

}  // namespace cmd
