// Blueprints kept in a project of a GitLab server, read over its REST interface (version 4)
// below the configured address.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/errors/result.h"
#include "platform/http/http.h"

namespace repository::gitlab {

struct Branch {
  std::string Name;
  std::optional<std::string> CommitID;  // the head commit, when the answer names one
};

struct TreeNode {
  std::string Name;
  std::string Type;  // "tree" for a folder, "blob" for a file
  std::string Path;
};

struct ListTreeOptions {
  int Page = 0;
  int PerPage = 0;
  std::string Ref;
  bool Recursive = false;
};

// The paging headers of an answer; 0 where a header is missing.
struct PageInfo {
  int CurrentPage = 0;
  int TotalPages = 0;
  int NextPage = 0;
};

struct TreePage {
  std::vector<TreeNode> Nodes;
  PageInfo Page;
};

// Sends GET requests below the base address with the token as "PRIVATE-TOKEN".
class RestClient {
 public:
  RestClient(std::string baseUrl, std::string token) : baseUrl_(std::move(baseUrl)), token_(std::move(token)) {}
  // `path` is below the base address, already escaped; answers other than 2xx are errors.
  zp::Result<::http::Response> Get(const std::string& path) const;
  const std::string& BaseUrl() const { return baseUrl_; }

 private:
  std::string baseUrl_;  // ends with "/"
  std::string token_;
  ::http::Client http_;
};

// The project is named by its path ("owner/repo"), sent as one escaped path element.
class gitlabRepositoriesService {
 public:
  virtual ~gitlabRepositoriesService() = default;
  virtual zp::Result<TreePage> ListTree(const std::string& project, const ListTreeOptions& opts) = 0;
};
class gitlabBranchesService {
 public:
  virtual ~gitlabBranchesService() = default;
  virtual zp::Result<Branch> GetBranch(const std::string& project, const std::string& branch) = 0;
};
class gitlabRepositoryFilesService {
 public:
  virtual ~gitlabRepositoryFilesService() = default;
  virtual zp::Result<std::string> GetRawFile(const std::string& project, const std::string& filePath,
                                             const std::string& ref) = 0;
};

struct GitLabClient {
  std::shared_ptr<RestClient> GitLabClient;
  std::shared_ptr<gitlabRepositoriesService> Repositories;
  std::shared_ptr<gitlabBranchesService> Branches;
  std::shared_ptr<gitlabRepositoryFilesService> RepositoryFiles;
  std::string BaseURL;
};

// The base address is "<url>/api/v4/"; an error when it does not parse.
zp::Result<GitLabClient> NewGitLabClient(const std::string& token, const std::string& url);

class GitLabBlueprintRepository : public BlueprintRepository {
 public:
  std::optional<GitLabClient> Client;  // made by Initialize
  std::string Name;
  std::string Url;
  std::string RepoName;
  std::string Owner;
  std::string Branch;
  std::string Token;

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderGitLab; }
  zp::Status Initialize() override;
  zp::Result<Listing> ListBlueprintsFromRepo() override;

 private:
  std::string projectPath() const;
  zp::Result<std::string> headCommit();
};

// Checks the entry's settings; sends nothing.
zp::Result<std::unique_ptr<GitLabBlueprintRepository>> NewGitLabBlueprintRepository(const models::ConfMap& conf);

}  // namespace repository::gitlab
