// Blueprints kept in a repository on Bitbucket Cloud, read over its REST interface 2.0.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/errors/result.h"
#include "platform/http/http.h"

namespace repository::bitbucket {

// The public REST address, unless BITBUCKET_API_BASE_URL names another.
inline constexpr const char* kDefaultApiUrl = "https://api.bitbucket.org/2.0";

// Sends GET requests; basic authentication goes only to the base address's host (a "next" link
// elsewhere is fetched without it). Answers other than 2xx are errors.
class RestClient {
 public:
  RestClient(std::string baseUrl, std::optional<::http::BasicAuth> auth)
      : baseUrl_(std::move(baseUrl)), auth_(std::move(auth)) {}
  // A path below the base address ("/repositories/...", escaped) or an absolute URL.
  zp::Result<::http::Response> Get(const std::string& pathOrUrl) const;
  const std::string& BaseUrl() const { return baseUrl_; }

 private:
  std::string baseUrl_;  // no final "/"
  std::optional<::http::BasicAuth> auth_;
  ::http::Client http_;
};

class bitbucketCommitService {
 public:
  virtual ~bitbucketCommitService() = default;
  // The commit answer as it came (a JSON value).
  virtual zp::Result<nlohmann::json> GetCommit(const std::string& owner, const std::string& slug,
                                               const std::string& revision) = 0;
};

class bitbucketRepoService {
 public:
  virtual ~bitbucketRepoService() = default;
  // The entries of every page, following "next" links, in the order of the answers.
  virtual zp::Result<std::vector<nlohmann::json>> ListFiles(const std::string& owner, const std::string& slug,
                                                            const std::string& ref) = 0;
  virtual zp::Result<std::string> GetFileBlob(const std::string& owner, const std::string& slug,
                                              const std::string& ref, const std::string& path) = 0;
};

struct BitbucketClient {
  std::shared_ptr<RestClient> BitbucketClient;
  std::shared_ptr<bitbucketCommitService> Commits;
  std::shared_ptr<bitbucketRepoService> Repository;
};

// Basic authentication with owner and token when both are given; pages of 100 entries, 10
// folder levels. A BITBUCKET_API_BASE_URL that does not parse ends the process.
BitbucketClient NewBitbucketClient(const std::string& owner, const std::string& token);

class BitbucketBlueprintRepository : public BlueprintRepository {
 public:
  std::optional<BitbucketClient> Client;  // made by Initialize
  std::string Name;
  std::string RepoName;
  std::string Owner;
  std::string Branch;
  std::string Token;

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderBitbucket; }
  zp::Status Initialize() override;
  zp::Result<Listing> ListBlueprintsFromRepo() override;
};

// Checks the entry's settings; sends nothing.
zp::Result<std::unique_ptr<BitbucketBlueprintRepository>> NewBitbucketBlueprintRepository(
    const models::ConfMap& conf);

}  // namespace repository::bitbucket
