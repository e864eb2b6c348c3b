// Plug-in management of the deployment and release servers over their REST interface: list the
// installed plug-ins, the repositories and a repository's plug-ins, install or update a plug-in
// from a repository or a local file, and cancel an installation. Results are printed through
// the console layer; failures are returned.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/zp/http_server.h"
#include "platform/errors/result.h"
#include "platform/http/http.h"

namespace plugin {

struct CommonPluginParams {
  std::string Repository{};
  std::string Group{};
  std::string Artifact{};
  std::string Version{};
};

struct InstallPluginParams {
  CommonPluginParams PluginParams{};
  std::string FilePath{};  // empty: install from a repository
  bool InstallOnly = false;
  bool UpdateOnly = false;
};

struct UninstallPluginParams {
  CommonPluginParams PluginParams{};
};

struct RepositoryPluginListParams {
  std::string Repository{};
};

// The flags of one product's commands are bound into one of these.
struct Params {
  InstallPluginParams installPluginParams{};
  UninstallPluginParams uninstallPluginParams{};
  RepositoryPluginListParams repositoryPluginListParams{};
};

// Wire records.
struct Plugin {
  std::string GroupId{};
  std::string ArtifactId{};
  std::string Packaging{};
};

struct Version {
  std::string Repository{};
  std::string Version{};
};

struct PluginEntry {
  plugin::Plugin Plugin{};
  std::string Status{};
  std::vector<plugin::Version> Versions{};
};

struct RepositoryServer {
  std::string ServerType{};
  std::string Url{};
};

struct RepositoryConfig {
  std::string NexusGroupId{};
  std::string RepositoryType{};
  RepositoryServer Server{};
};

struct RepositoryEntry {
  RepositoryConfig Config{};
  std::string RepositoryId{};
  std::string RepositoryType{};
};

struct InstallationResponse {
  bool RequiresRestart = false;
  std::string Message{};
  std::vector<std::string> Errors{};
};

struct ErrorResponse {
  std::string Message{};
};

// What reading an answer yields; the decoded record, when one was asked for, is returned beside.
struct ApiResponse {
  std::string RawBody{};
};

using Rows = std::vector<std::vector<std::string>>;

class Management {
 public:
  virtual ~Management() = default;
  virtual zp::Result<InstallationResponse> Install(const InstallPluginParams& params) = 0;
  virtual zp::Result<Rows> List() = 0;
  virtual zp::Result<Rows> RepositoryList() = 0;
  virtual zp::Result<Rows> RepositoryPluginList(const RepositoryPluginListParams& params) = 0;
  virtual zp::Status Uninstall(const UninstallPluginParams& params) = 0;
  virtual zp::Result<InstallationResponse> Update(const InstallPluginParams& params) = 0;
};

// Sends one request and returns the answer, or a transport failure.
using HttpClient = std::function<zp::Result<http::Response>(http::Request)>;

// The default client: no time-out, redirects followed (credentials dropped across hosts).
HttpClient DefaultClient();

class HttpManagement : public Management {
 public:
  HttpClient Client{};
  // Shared with the run context; null when the product's server is not configured.
  std::shared_ptr<const zp::SimpleHTTPServer> HttpServer{};
  std::string Path{};  // "plexano" or "api/v1"
  // Names the server in the error of a missing configuration ("Cendrix Deploy").
  std::string ServerName{};

  zp::Result<InstallationResponse> Install(const InstallPluginParams& params) override;
  zp::Result<Rows> List() override;
  zp::Result<Rows> RepositoryList() override;
  zp::Result<Rows> RepositoryPluginList(const RepositoryPluginListParams& params) override;
  zp::Status Uninstall(const UninstallPluginParams& params) override;
  zp::Result<InstallationResponse> Update(const InstallPluginParams& params) override;

  // The answer of a status below 400 (or an error); `path` is below the prefix and already
  // escaped.
  zp::Result<http::Response> doRequest(const std::string& method, const std::string& path,
                                       const http::Headers& headers, const std::string& body,
                                       std::vector<http::MultipartPart> multipart = {});

 private:
  // The update; `mayInstall` tells whether its failure leaves room for an install: only a
  // refusal that reads as "not installed" does (an answer of 400 to 499 other than 401 and 403,
  // or a file whose name gives no plug-in name).
  zp::Result<InstallationResponse> update(const InstallPluginParams& params, bool& mayInstall);
  zp::Result<InstallationResponse> install(const InstallPluginParams& params);
  zp::Result<InstallationResponse> installFromRepository(const CommonPluginParams& p);
  zp::Result<InstallationResponse> installFromLocal(const std::string& path);
  zp::Result<InstallationResponse> updateFromRepository(const CommonPluginParams& p);
  zp::Result<InstallationResponse> updateFromLocal(const std::string& name, const std::string& path);
  zp::Result<InstallationResponse> post(const std::string& path, const std::string& body,
                                        std::vector<http::MultipartPart> multipart, bool isUpdate);
  zp::Result<std::vector<PluginEntry>> plugins(const std::string& path);

  // The status of the last answer of 400 or more; 0 when the last request got no answer.
  int lastStatus_ = 0;
};

// Builds the run context from the configuration (an unreadable one, or a product word other
// than "Deploy" and "Release", ends the run) and the manager of that product's server.
std::unique_ptr<Management> CreateManagement(const std::string& cliVersion, const std::string& product);

// Reads the whole body; in verbose mode prints its status and text.
ApiResponse processApiResponse(const http::Response& response);

// The error of a refused request from its JSON error record.
zp::Error formatApiError(const http::Response& response);

// "1.0 (a); 1.1 (b)".
std::string composeVersionList(const std::vector<Version>& versions);

// The plug-in name of a file such as "my-plugin-23.3.0.zpdp", or nothing.
std::optional<std::string> PluginNameFromFile(const std::string& baseName);

// Prints an installation result.
void installInfo(const InstallationResponse& response);

// The title and the indented table.
std::string printTable(const std::string& title, const std::vector<std::string>& header, const Rows& rows);

// Wire decoders; a body that is not the expected JSON gives the JSON reader's error.
zp::Result<std::vector<PluginEntry>> DecodePluginEntries(const std::string& body);
zp::Result<std::vector<RepositoryEntry>> DecodeRepositoryEntries(const std::string& body);
zp::Result<InstallationResponse> DecodeInstallationResponse(const std::string& body);

}  // namespace plugin
