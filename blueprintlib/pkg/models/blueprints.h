// The records of a repository listing: one blueprint (its folder, definition file and other
// files) and one file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace models {

// The text-to-text settings of one repository entry of the configuration.
using ConfMap = std::map<std::string, std::string>;

struct RemoteFile {
  std::string Filename;  // base name
  std::string Path;      // relative to the repository root, "/"-separated
  std::optional<std::string> Url;  // the file at its host, for the providers that have one
};

struct BlueprintRemote {
  std::string Name;  // the blueprint path
  std::string Path;  // the same text as Name
  RemoteFile DefinitionFile;
  std::vector<RemoteFile> Files;

  // Appends the file and returns the resulting list.
  const std::vector<RemoteFile>& AddFile(RemoteFile file);
};

BlueprintRemote NewBlueprintRemote(const std::string& name, const std::string& path);

// Blueprint path -> blueprint.
using BlueprintMap = std::map<std::string, BlueprintRemote>;

}  // namespace models
