// Blueprints kept in a folder of the local file system. Nothing is cached: the folder is
// walked at each listing and files are read at each fetch.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"

namespace repository::local {

class LocalBlueprintRepository : public BlueprintRepository {
 public:
  std::string Name;
  std::string Path;  // after "~" expansion, otherwise as configured
  std::vector<std::string> IgnoredDirs;
  std::vector<std::string> IgnoredFiles;
  std::vector<std::string> LocalFiles;     // recorded by the last walk
  std::vector<std::string> BlueprintDirs;  // recorded by the last walk

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderLocal; }
  zp::Status Initialize() override { return {}; }
  zp::Result<Listing> ListBlueprintsFromRepo() override;

 private:
  zp::Status walk(const std::string& path, bool isRoot);
};

zp::Result<std::unique_ptr<LocalBlueprintRepository>> NewLocalBlueprintRepository(const models::ConfMap& conf);

// The first blueprint folder the file lies below (its path followed by a separator occurs in
// the file's path), or "".
std::string findRelatedBlueprintDir(const std::vector<std::string>& blueprintDirs, const std::string& filePath);

// A comma-separated list setting, items trimmed, empty items kept; absent or empty: no items.
std::vector<std::string> SplitListSetting(const models::ConfMap& conf, const std::string& key);

// "[a b]"
std::string FormatList(const std::vector<std::string>& items);

}  // namespace repository::local
