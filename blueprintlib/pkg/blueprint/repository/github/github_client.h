// A small client of GitHub's REST interface (version 3): the four operations the GitHub
// repository needs, behind two narrow interfaces so tests can stand in for the host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "platform/http/http.h"

namespace repository::github {

// Error codes of the client, for callers that tell the kinds apart.
inline constexpr const char* kErrorResponse = "github-error-response";  // payload: ErrorCodes
inline constexpr const char* kRateLimitError = "github-rate-limit";
inline constexpr const char* kAcceptedError = "github-accepted";

// The "code" of every entry of the host's list of errors, in order.
using ErrorCodes = std::vector<std::string>;

struct Branch {
  std::string Name;
  std::string CommitSHA;  // empty when the answer names none
};

struct GitTreeEntry {
  std::optional<std::string> Path;
  std::optional<std::string> Type;  // "blob", "tree" or "commit"
  std::optional<std::string> Url;
};

struct GitTree {
  std::string SHA;
  std::vector<GitTreeEntry> Entries;
  bool Truncated = false;
};

struct RepositoryContent {
  std::string Type;  // "file", "dir", "symlink", "submodule"
  std::string Name;
  std::string Path;
  std::optional<std::string> Encoding;
  std::optional<std::string> Content;
  std::string DownloadURL;

  // The content, decoded from Base64 (line breaks allowed) when so encoded.
  zp::Result<std::string> GetContent() const;
};

// A contents answer: one file, or the listing of a folder.
struct Contents {
  std::optional<RepositoryContent> File;
  std::vector<RepositoryContent> Folder;
  bool IsFolder = false;
};

// Sends the requests: every address below the base URL, the token as a bearer token to the
// base URL's host only (a download link on another host is fetched without it).
class RestClient {
 public:
  RestClient(std::string baseUrl, std::string token);

  // GET of a path below the base URL ("repos/o/r/...", already escaped) or of an absolute URL.
  zp::Result<::http::Response> Get(const std::string& pathOrUrl) const;
  // As Get, then the host's error answers as errors of their kinds; 2xx other than 202 pass.
  zp::Result<::http::Response> GetChecked(const std::string& pathOrUrl) const;

  const std::string& BaseUrl() const { return baseUrl_; }

 private:
  std::string baseUrl_;  // ends with "/"
  std::string token_;
  ::http::Client http_;
};

class githubRepoService {
 public:
  virtual ~githubRepoService() = default;
  virtual zp::Result<Branch> GetBranch(const std::string& owner, const std::string& repo,
                                       const std::string& branch) = 0;
  virtual zp::Result<Contents> GetContents(const std::string& owner, const std::string& repo,
                                           const std::string& path, const std::string& ref) = 0;
  // The raw bytes of a file, through its parent folder's listing and its "download_url".
  virtual zp::Result<std::string> DownloadContents(const std::string& owner, const std::string& repo,
                                                   const std::string& path, const std::string& ref) = 0;
};

class githubGitService {
 public:
  virtual ~githubGitService() = default;
  virtual zp::Result<GitTree> GetTree(const std::string& owner, const std::string& repo, const std::string& sha,
                                      bool recursive) = 0;
};

struct GithubClient {
  std::shared_ptr<RestClient> GithubClient;
  std::shared_ptr<githubRepoService> Repositories;
  std::shared_ptr<githubGitService> Git;
};

// A client of the build's GitHub REST address; with a token every request carries
// "Authorization: Bearer <token>".
GithubClient NewGithubClient(const std::string& token);
// The same against another base address (tests use a loopback fake).
GithubClient NewGithubClient(const std::string& token, const std::string& baseUrl);

}  // namespace repository::github
