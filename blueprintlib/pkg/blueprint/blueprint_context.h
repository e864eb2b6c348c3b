// The set of blueprint repositories one command works with, one of them active, and the
// operations instantiation uses on it: list the active repository, choose a blueprint, fetch
// files and read a definition file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/models/blueprints.h"
#include "platform/errors/result.h"

namespace blueprint {

struct AskOptions;
struct BlueprintConfig;

struct BlueprintContext {
  std::shared_ptr<repository::BlueprintRepository> ActiveRepo;
  std::vector<std::shared_ptr<repository::BlueprintRepository>> DefinedRepos;

  // Initialises the active repository and lists it (parseRepositoryTree).
  zp::Result<models::BlueprintMap> initCurrentRepoClient();
  // The listing of the active repository, keeping only folders with a definition file.
  zp::Result<models::BlueprintMap> parseRepositoryTree();
  // A given path unchanged; else the user's choice among the listed blueprints outside
  // "fragments", asked through the instantiation's prompter.
  zp::Result<std::string> askUserToChooseBlueprint(const models::BlueprintMap& blueprints,
                                                   const std::string& blueprintPath, const AskOptions& opts);
  // With `isTemplate`, ".tmpl" is appended when missing.
  zp::Result<std::string> fetchFileContents(const std::string& filePath, bool isTemplate);

  // Fetches the blueprint's definition file, reads it with `read` (data, blueprint path,
  // context) and sets every file entry's FullPath. `Config` is the definition model: it has
  // TemplateConfigs, each with Path and FullPath.
  template <class Config, class Reader>
  zp::Result<Config> parseDefinitionFile(const models::BlueprintRemote* blueprint, const std::string& blueprintPath,
                                         Reader&& read);
  // The same with the definition-file reader of both versions.
  zp::Result<BlueprintConfig> parseDefinitionFile(const models::BlueprintRemote* blueprint,
                                                  const std::string& blueprintPath);

 private:
  zp::Error blueprintNotFound(const std::string& blueprintPath) const;
};

// A context of one repository named "cmd-arg" for a folder, an archive file or an archive URL.
zp::Result<BlueprintContext> ConstructLocalBlueprintContext(const std::string& location);

// The text with the suffix appended unless it already ends with it.
std::string AddSuffixIfNeeded(const std::string& text, const std::string& suffix);

// The path of a blueprint's file from the repository root: joined by "/" and cleaned.
std::string BlueprintFileFullPath(const std::string& blueprintPath, const std::string& filePath);

template <class Config, class Reader>
zp::Result<Config> BlueprintContext::parseDefinitionFile(const models::BlueprintRemote* blueprint,
                                                          const std::string& blueprintPath, Reader&& read) {
  if (blueprint == nullptr) return blueprintNotFound(blueprintPath);
  auto data = fetchFileContents(blueprint->DefinitionFile.Path, false);
  if (!data.ok()) return data.error();
  zp::Result<Config> config = read(*data, blueprintPath, *this);
  if (!config.ok()) return config.error();
  for (auto& file : config->TemplateConfigs) file.FullPath = BlueprintFileFullPath(blueprintPath, file.Path);
  return config;
}

}  // namespace blueprint
