// The two server kinds behind ZPServer: which documents each accepts, the home folders it adds
// to a document's metadata and the REST paths of its server; and the routing of one document
// to the server its apiVersion names.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/models/models.h"
#include "pkg/zp/http_server.h"
#include "pkg/zp/scm.h"
#include "pkg/zp/context.h"
#include "pkg/zp/document.h"

namespace zp {

struct CurrentStep {
  std::string Name{};
  std::string State{};
  bool Automated = false;
};

struct TaskState {
  std::string State{};
  std::vector<CurrentStep> CurrentSteps{};
};

// What a generate request asks for; the switches that one server kind has no use for are
// ignored by it.
struct GenerateRequest {
  std::string targetFile{};
  std::string serverPath{};  // already escaped as a query component
  bool override = false;
  bool permissions = false, users = false, roles = false, environments = false, applications = false;
  bool secrets = false, defaults = false;
  std::string ciName{};  // already escaped as a query component
  bool templates = false, workflows = false, deliveryPatterns = false, dashboards = false;
  bool configurations = false, settings = false, riskProfiles = false, variables = false;
  bool notifications = false, calendar = false, triggers = false, folderVersioning = false;
};

class ZPServer {
 public:
  virtual ~ZPServer() = default;
  virtual bool AcceptsDoc(const Document& doc) const = 0;
  virtual Status GenerateDoc(const GenerateRequest& request) = 0;
  virtual Result<std::optional<TaskState>> GetTaskStatus(const std::string& taskId) = 0;
  virtual void PreprocessDoc(Document& doc) const = 0;
  virtual Result<std::optional<models::PreviewResponse>> PreviewDoc(Document& doc) = 0;
  virtual Result<std::optional<Changes>> SendDoc(Document& doc, const SCMInfo* scm) = 0;
};

class ZPDeployServer : public ZPServer {
 public:
  std::shared_ptr<HTTPServer> Server{};
  std::string ApplicationsHome{};
  std::string ConfigurationHome{};
  std::string EnvironmentsHome{};
  std::string InfrastructureHome{};

  bool AcceptsDoc(const Document& doc) const override;
  Status GenerateDoc(const GenerateRequest& request) override;
  // Follows the task to its end (with the live summary in verbose mode): no state is returned.
  Result<std::optional<TaskState>> GetTaskStatus(const std::string& taskId) override;
  void PreprocessDoc(Document& doc) const override;
  Result<std::optional<models::PreviewResponse>> PreviewDoc(Document& doc) override;
  Result<std::optional<Changes>> SendDoc(Document& doc, const SCMInfo* scm) override;
};

class ZPReleaseServer : public ZPServer {
 public:
  std::shared_ptr<HTTPServer> Server{};
  std::string Home{};

  bool AcceptsDoc(const Document& doc) const override;
  Status GenerateDoc(const GenerateRequest& request) override;
  Result<std::optional<TaskState>> GetTaskStatus(const std::string& taskId) override;
  void PreprocessDoc(Document& doc) const override;
  Result<std::optional<models::PreviewResponse>> PreviewDoc(Document& doc) override;
  Result<std::optional<Changes>> SendDoc(Document& doc, const SCMInfo* scm) override;
};

// Sets metadata[key] to the configured value when that is not empty and the key is missing.
void addHomeIfMissing(Document& doc, const std::string& key, const std::string& value);

// Routing of one document within a run context: the deployment server first, then the release
// server; a server that is not configured is skipped.
Result<std::shared_ptr<ZPServer>> GetDocumentHandlingServer(const Context& ctx, const Document& doc);
// Resolves the document, sends it to its server with the context's source-control facts, and
// removes its temporary archive whatever happened.
Result<std::optional<Changes>> ProcessSingleDocument(const Context& ctx, Document& doc,
                                                     const std::string& artifactsDir);
Result<std::optional<models::PreviewResponse>> PreviewSingleDocument(const Context& ctx, Document& doc,
                                                                     const std::string& artifactsDir);
// The resolved document as YAML, without contacting a server.
Result<std::string> ProcessSingleDocumentAndGetContents(const Context& ctx, Document& doc,
                                                        const std::string& artifactsDir);

// The server kinds made from the settings the context read, and the home step of document
// resolution; the context's seams use them.
std::shared_ptr<ZPServer> NewZPDeployServer(const ServerSettings& settings, const DeployHomes& homes);
std::shared_ptr<ZPServer> NewZPReleaseServer(const ServerSettings& settings, const std::string& home);
void PreprocessDocForServers(const Context& ctx, Document& doc);

}  // namespace zp
