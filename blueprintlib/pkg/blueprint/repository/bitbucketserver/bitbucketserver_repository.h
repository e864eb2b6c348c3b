// Blueprints kept in a repository of a Bitbucket Server installation, read with three GET
// requests of its REST interface 1.0 below the configured address.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/errors/result.h"

namespace repository::bitbucketserver {

// The answer of the file listing; only Values is used.
struct RepositoryFiles {
  std::vector<std::string> Values;  // file paths relative to the repository root
  int64_t Size = 0;
  bool IsLastPage = false;
  int64_t Start = 0;
  int64_t Limit = 0;
  int64_t NextPageStart = 0;
};

class bitbucketServerRepoService {
 public:
  virtual ~bitbucketServerRepoService() = default;
  virtual zp::Result<nlohmann::json> GetCommit(const std::string& projectKey, const std::string& repoSlug,
                                               const std::string& branch) = 0;
  virtual zp::Result<RepositoryFiles> ListFiles(const std::string& projectKey, const std::string& repoSlug,
                                                const std::string& commitId) = 0;
  virtual zp::Result<std::string> GetFileContents(const std::string& projectKey, const std::string& repoSlug,
                                                  const std::string& path, const std::string& commitId) = 0;
};

class BitbucketServerRepository;

// The REST caller's settings. Basic authentication is sent only when both user and token are
// given, and never follows a redirect to another host.
struct Client {
  std::string Url;
  std::string Username;
  std::string Token;
  std::shared_ptr<BitbucketServerRepository> Repository;

  // The one exchange: GET, status 200 with a non-empty body, else an error.
  zp::Result<std::string> createRequest(const std::string& url) const;
};

class BitbucketServerRepository : public bitbucketServerRepoService {
 public:
  explicit BitbucketServerRepository(const Client* client) : client_(client) {}
  zp::Result<nlohmann::json> GetCommit(const std::string& projectKey, const std::string& repoSlug,
                                       const std::string& branch) override;
  zp::Result<RepositoryFiles> ListFiles(const std::string& projectKey, const std::string& repoSlug,
                                        const std::string& commitId) override;
  zp::Result<std::string> GetFileContents(const std::string& projectKey, const std::string& repoSlug,
                                          const std::string& path, const std::string& commitId) override;

 private:
  const Client* client_;  // the client this belongs to
};

// The client and its repository, each pointing to the other.
std::shared_ptr<Client> NewClient(const std::string& url, const std::string& username, const std::string& token);

struct BitbucketServerClient {
  std::shared_ptr<Client> BitbucketServerClient;
  std::shared_ptr<bitbucketServerRepoService> Repository;
};

BitbucketServerClient NewBitbucketServerClient(const std::string& url, const std::string& username,
                                               const std::string& token);

class BitbucketServerBlueprintRepository : public BlueprintRepository {
 public:
  std::optional<BitbucketServerClient> Client;  // made by Initialize
  std::string Name;
  std::string Url;
  std::string RepoName;
  std::string ProjectKey;
  std::string Branch;
  std::string Username;
  std::string Token;

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderBitbucketServer; }
  zp::Status Initialize() override;
  zp::Result<Listing> ListBlueprintsFromRepo() override;

 private:
  zp::Result<std::string> commitId();
};

// Checks the entry's settings; sends nothing.
zp::Result<std::unique_ptr<BitbucketServerBlueprintRepository>> NewBitbucketServerBlueprintRepository(
    const models::ConfMap& conf);

}  // namespace repository::bitbucketserver
