// The blueprint section of the configuration: the built-in repository, the completion of the
// section (and its writing back into the default configuration file), and the construction of
// every configured repository into a BlueprintContext.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "blueprintlib/pkg/models/blueprints.h"
#include "platform/cli/flag.h"
#include "platform/config/config.h"
#include "platform/errors/result.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace blueprint {

// Name of the built-in repository, also the default current repository.
inline constexpr const char* DefaultBlueprintRepoName = "RI Raviroravo";

// The blueprint section as written in the default configuration file.
struct ConfData {
  std::string CurrentRepo;
  std::vector<models::ConfMap> Repositories;

  static yaml::RecordDesc YamlRecord() {
    return {"blueprint.ConfData",
            {
                yaml::Field<&ConfData::CurrentRepo>("CurrentRepo", R"(yaml:"current-repository")"),
                yaml::Field<&ConfData::Repositories>("Repositories", R"(yaml:"repositories")"),
            }};
  }
};

// The built-in repository entry: an HTTP folder on the download server.
const models::ConfMap& DefaultBlueprintRepo();

// Adds --blueprint-current-repository and binds it to "blueprint.current-repository" of the
// process-wide store.
void SetRootFlags(cli::FlagSet& flags);

ConfData GetDefaultBlueprintConfData();

// "blueprint.repositories" of the store, completed with the built-in entry.
std::vector<models::ConfMap> GetRepositoriesWithDefault(const config::Store& store);

struct BlueprintStoreConfig {
  std::unique_ptr<config::Store> fileStore;  // the default file's own settings; none without file
  std::string currentRepo;
};
// Completes the blueprint section in the store and, when the file exists, in a second store read
// from it. `currentRepo` is set also on failure.
zp::Status GetDefaultBlueprintStoreConfig(config::Store& store, const std::string& path, BlueprintStoreConfig& out);

// As above, then writes the second store back to the file. Returns the current repository name;
// `currentRepo` is set also on failure.
zp::Status CreateOrUpdateBlueprintConfig(config::Store& store, const std::string& path, std::string& currentRepo);

// Builds one repository from its settings. The Git hosting providers are added through
// SetRepositoryConstructor so that this file does not depend on them.
using RepoConstructor =
    std::function<zp::Result<std::shared_ptr<repository::BlueprintRepository>>(const models::ConfMap&)>;
void SetRepositoryConstructor(const std::string& provider, RepoConstructor ctor);

zp::Result<BlueprintContext> ConstructBlueprintContext(config::Store& store, const std::string& defaultConfigPath,
                                                       const std::string& version);

// Repository entries as an untyped list of mappings (keys in byte order).
yaml::Value ConfMapsToValue(const std::vector<models::ConfMap>& repos);

// "map[k:v ...]" with keys in byte order and the values of "password" and "token" masked.
std::string FormatConfMapMasked(const models::ConfMap& conf);

}  // namespace blueprint
