// Blueprints served as plain files below one base URL, with an "index.json" that names the
// blueprint folders.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/http/http.h"

namespace repository::http {

class HttpBlueprintRepository : public BlueprintRepository {
 public:
  std::optional<::http::Client> Client;  // made by Initialize
  std::string Name;
  std::string RepoUrl;  // "${CLIVersion}" resolved, escaped
  std::string Username;
  std::string Password;

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderHttp; }
  zp::Status Initialize() override;
  zp::Result<Listing> ListBlueprintsFromRepo() override;

  // The name of the folder's definition file ("blueprint.yaml", else "blueprint.yml").
  zp::Result<std::string> checkBlueprintDefinitionFile(const std::string& folder);
  zp::Result<::http::Response> getResponseFromUrl(const std::string& relativePath);
};

// Probes "${CLIVersion}" candidates; sends nothing else.
zp::Result<std::unique_ptr<HttpBlueprintRepository>> NewHttpBlueprintRepository(const models::ConfMap& conf,
                                                                                 const std::string& version);
std::string getCLIVersionURL(const std::string& url, const std::string& version);

}  // namespace repository::http
