/*
 * Builds repository-listing records: AddFile appends to a blueprint's file list, and
 * NewBlueprintRemote fills only Name and Path.
 */
#include "blueprintlib/pkg/models/blueprints.h"

namespace models {

const std::vector<RemoteFile>& BlueprintRemote::AddFile(RemoteFile file) {
  Files.push_back(std::move(file));
  return Files;
}

BlueprintRemote NewBlueprintRemote(const std::string& name, const std::string& path) {
  BlueprintRemote b;
  b.Name = name;
  b.Path = path;
  return b;
}

}  // namespace models
