// The HTTP transport to one deployment or release server: joins a path to the server URL,
// authenticates, sends, turns failure statuses into the texts a user reads and decodes the
// JSON answers of the as-code interface.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/models/models.h"
#include "pkg/zp/scm.h"
#include "platform/errors/result.h"
#include "platform/http/http.h"
#include "yaml/value.h"

namespace zp {

class SimpleHTTPServer;

struct ChangedIds {
  std::string Kind{};
  std::optional<std::vector<std::string>> Created{};
  std::optional<std::vector<std::string>> Updated{};
};

struct TaskInfo {
  std::string Id{};
  std::string Description{};
  bool Started = false;
};

struct Changes {
  // The transport that sent the request (a copy, so it outlives the context).
  std::shared_ptr<const SimpleHTTPServer> Server{};
  std::optional<std::vector<ChangedIds>> Ids{};
  std::optional<zp::TaskInfo> Task{};
};

struct CiValidationError {
  std::string CiId{};
  std::string PropertyName{};
  std::string Message{};
};

struct PermissionError {
  std::string CiId{};
  std::string Permission{};
};

struct DocumentFieldError {
  std::string Field{};
  std::string Problem{};
};

struct Errors {
  std::optional<std::vector<CiValidationError>> Validation{};
  std::optional<std::vector<PermissionError>> Permission{};
  std::optional<DocumentFieldError> Document{};
  std::optional<std::string> Generic{};
};

struct AsCodeResponse {
  std::optional<zp::Changes> Changes{};
  std::optional<zp::Errors> Errors{};
  std::string RawBody{};
};

// Operations of a server transport, as the server kinds use them.
class HTTPServer {
 public:
  virtual ~HTTPServer() = default;
  virtual Result<std::optional<Changes>> ApplyYamlDoc(const std::string& path, const std::string& yaml,
                                                      const SCMInfo* scm) = 0;
  virtual Result<std::optional<Changes>> ApplyYamlZip(const std::string& path, const std::string& zipFile,
                                                      const SCMInfo* scm) = 0;
  virtual Status GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery, bool override) = 0;
  virtual Result<std::optional<models::PreviewResponse>> PreviewYamlDoc(const std::string& path,
                                                                        const std::string& yaml) = 0;
  virtual Result<yaml::Map> TaskInfo(const std::string& path) = 0;
};

class SimpleHTTPServer : public HTTPServer {
 public:
  std::string Url{};  // the server URL in text form
  std::string AuthMethod{};
  std::string Username{};
  std::string Password{};  // the token for method "token"
  models::Product Product{};

  Result<std::optional<Changes>> ApplyYamlDoc(const std::string& path, const std::string& yaml,
                                              const SCMInfo* scm) override;
  Result<std::optional<Changes>> ApplyYamlZip(const std::string& path, const std::string& zipFile,
                                              const SCMInfo* scm) override;
  Status GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery, bool override) override;
  Result<std::optional<models::PreviewResponse>> PreviewYamlDoc(const std::string& path,
                                                                const std::string& yaml) override;
  Result<yaml::Map> TaskInfo(const std::string& path) override;

  // Method, path (may carry a query), headers and body in; the answer of a status below 400 out.
  Result<http::Response> doRequest(const std::string& method, const std::string& path,
                                   const http::Headers& headers, std::string body = "",
                                   std::string bodyFile = "") const;

 private:
  Result<std::optional<Changes>> apply(const std::string& path, const std::string& contentType, std::string body,
                                       std::string bodyFile, const SCMInfo* scm) const;
};

// The answer itself below 400; the fixed texts of 401, 403 and 404; formatAsCodeError else.
Result<http::Response> handleServerResponse(http::Response answer, const SimpleHTTPServer& server);

// The error of a failed as-code request, from its JSON errors record.
Error formatAsCodeError(const http::Response& answer);

// An error whose text is the title and an indented table of the rows.
Error printTable(const std::string& title, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows);

http::Headers buildHeaders(const std::string& contentType, const std::string& acceptType, const SCMInfo* scm);

Result<AsCodeResponse> processAsCodeResponse(const std::string& body);
Result<models::PreviewResponse> processPreviewResponse(const std::string& body);

}  // namespace zp
