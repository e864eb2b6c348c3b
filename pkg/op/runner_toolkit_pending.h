// Temporary stand-ins for the installer toolkit's path and yq helpers; removed once they land.
#pragma once

#include <string>

#include "platform/errors/result.h"

namespace op {

// Absolute paths under the current directory: the run's kubernetes folder, its template folder and
// its values-cli.yaml.
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
std::string getValuesFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp);
std::string getRelativePath(const std::string& path);
// Succeeds only when exactly one generated answers file path contains search.
zp::Result<std::string> getAnswersFilePath(const std::string& search);
zp::Status copyDir(const std::string& source, const std::string& target);
// Unpacks an archive path and searches the first subdirectories for fileName.
zp::Result<std::string> searchForDirWithFile(const std::string& path, const std::string& fileName);
void updateYamlFile(const std::string& file, const std::string& key, const std::string& value);

}  // namespace op
