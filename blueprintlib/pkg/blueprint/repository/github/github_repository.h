// Blueprints kept in a repository on GitHub, read over its REST interface.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/blueprint/repository/github/github_client.h"
#include "zp/build_settings.h"

namespace repository::github {

class GitHubBlueprintRepository : public BlueprintRepository {
 public:
  std::optional<GithubClient> Client;  // made by Initialize
  std::string Name;
  std::string RepoName;
  std::string Owner;
  std::string Branch;
  std::string Token;
  std::string ApiUrl;  // the REST base address; not a user setting

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderGitHub; }
  zp::Status Initialize() override;
  zp::Result<Listing> ListBlueprintsFromRepo() override;

  // Files the contents request refuses as too large, through the parent folder's listing.
  zp::Result<std::string> GetLargeFileContents(const std::string& filePath);
};

// Checks the entry's settings; sends nothing. `apiUrl` is the build's GitHub address unless a
// test hands another.
zp::Result<std::unique_ptr<GitHubBlueprintRepository>> NewGitHubBlueprintRepository(
    const models::ConfMap& conf, const std::string& apiUrl = zp::build::kGithubApiUrl);

// True for the host's refusal of a file over its size limit.
bool isTooLargeBlobError(const zp::Error& err);

}  // namespace repository::github
