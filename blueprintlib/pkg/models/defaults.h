// Fixed names shared by the repositories and their callers.
#pragma once

#include <string>
#include <vector>

namespace models {

// Extensions of a definition file, in the order they are tried.
inline const std::vector<std::string> BlueprintFileExtensions{".yaml", ".yml"};

// The working folder of the archive repositories, relative to the current folder.
inline constexpr const char* ZipRepoDir = "ziprepo";

// The placeholder of the tool's version in repository locations.
inline constexpr const char* CLIVersionPlaceholder = "${CLIVersion}";

}  // namespace models
