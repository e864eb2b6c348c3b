#include "pkg/zp/server.h"

#include "pkg/zp/deploy_task.h"

#include "blueprintlib/pkg/util/status.h"
#include "platform/format/format.h"

namespace zp {
namespace {

Result<std::optional<Changes>> sendDoc(HTTPServer& transport, const std::string& path, Document& doc,
                                       const SCMInfo* scm) {
  if (!doc.Zip.empty()) {
    util::Verbose("\tdocument contains !file tags, sending ZIP file with YAML document and artifacts to server\n");
    return transport.ApplyYamlZip(path, doc.Zip, scm);
  }
  auto yaml = doc.RenderYamlDocument();
  if (!yaml) return yaml.error();
  return transport.ApplyYamlDoc(path, *yaml, scm);
}

Result<std::optional<models::PreviewResponse>> previewDoc(HTTPServer& transport, const std::string& path,
                                                          Document& doc) {
  auto yaml = doc.RenderYamlDocument();
  if (!yaml) return yaml.error();
  return transport.PreviewYamlDoc(path, *yaml);
}

std::string tf(bool b) { return b ? "true" : "false"; }

const std::string& textOf(const yaml::Value& v) {
  static const std::string empty;
  return v.IsString() ? v.AsString() : empty;
}

}  // namespace

void addHomeIfMissing(Document& doc, const std::string& key, const std::string& value) {
  if (value.empty() || doc.Metadata.Contains(key)) return;
  doc.Metadata.Set(key, value);
}

// Deployment server.

bool ZPDeployServer::AcceptsDoc(const Document& doc) const { return models::InYamlDeployFormatVersions(doc.ApiVersion); }

void ZPDeployServer::PreprocessDoc(Document& doc) const {
  addHomeIfMissing(doc, "Applications-home", ApplicationsHome);
  addHomeIfMissing(doc, "Environments-home", EnvironmentsHome);
  addHomeIfMissing(doc, "Infrastructure-home", InfrastructureHome);
  addHomeIfMissing(doc, "Configuration-home", ConfigurationHome);
}

Result<std::optional<Changes>> ZPDeployServer::SendDoc(Document& doc, const SCMInfo* scm) {
  return sendDoc(*Server, "plexano/devops-as-code/apply", doc, scm);
}

Result<std::optional<models::PreviewResponse>> ZPDeployServer::PreviewDoc(Document& doc) {
  return previewDoc(*Server, "plexano/devops-as-code/preview", doc);
}

Status ZPDeployServer::GenerateDoc(const GenerateRequest& r) {
  std::string path = format::Sprintf(
      "plexano/devops-as-code/generate?path=%s&globalPermissions=%s&users=%s&roles=%s&secrets=%s&defaults=%s",
      r.serverPath, tf(r.permissions), tf(r.users), tf(r.roles), tf(r.secrets), tf(r.defaults));
  return Server->GenerateYamlDoc(r.targetFile, path, r.override);
}

Result<std::optional<TaskState>> ZPDeployServer::GetTaskStatus(const std::string& taskId) {
  if (!Server) return format::Errorf("no deployment server to follow task %s", taskId);
  if (auto st = deployTaskStatus(*Server, taskId); !st) return st.error();
  return std::optional<TaskState>();
}

// Release server.

bool ZPReleaseServer::AcceptsDoc(const Document& doc) const {
  return models::InYamlReleaseFormatVersions(doc.ApiVersion);
}

void ZPReleaseServer::PreprocessDoc(Document& doc) const { addHomeIfMissing(doc, "home", Home); }

Result<std::optional<Changes>> ZPReleaseServer::SendDoc(Document& doc, const SCMInfo* scm) {
  return sendDoc(*Server, "devops-as-code/apply", doc, scm);
}

Result<std::optional<models::PreviewResponse>> ZPReleaseServer::PreviewDoc(Document& doc) {
  return previewDoc(*Server, "devops-as-code/preview", doc);
}

Status ZPReleaseServer::GenerateDoc(const GenerateRequest& r) {
  std::string path = format::Sprintf(
      "devops-as-code/generate?path=%s&permissions=%s&users=%s&roles=%s&environments=%s&applications=%s&secrets=%s"
      "&defaults=%s&ciName=%s&templates=%s&workflows=%s&deliveryPatterns=%s&dashboards=%s&configurations=%s"
      "&settings=%s&riskProfiles=%s&variables=%s&notifications=%s&calendar=%s&triggers=%s&folderVersioning=%s",
      r.serverPath, tf(r.permissions), tf(r.users), tf(r.roles), tf(r.environments), tf(r.applications),
      tf(r.secrets), tf(r.defaults), r.ciName, tf(r.templates), tf(r.workflows), tf(r.deliveryPatterns),
      tf(r.dashboards), tf(r.configurations), tf(r.settings), tf(r.riskProfiles), tf(r.variables),
      tf(r.notifications), tf(r.calendar), tf(r.triggers), tf(r.folderVersioning));
  return Server->GenerateYamlDoc(r.targetFile, path, r.override);
}

Result<std::optional<TaskState>> ZPReleaseServer::GetTaskStatus(const std::string& taskId) {
  auto answer = Server->TaskInfo("releases/" + taskId);
  if (!answer) return answer.error();
  TaskState state;
  if (const yaml::Value* s = answer->Get("status")) state.State = textOf(*s);
  if (const yaml::Value* steps = answer->Get("currentSimpleTasks"); steps != nullptr && steps->IsList()) {
    for (const auto& step : steps->AsList()) {
      CurrentStep c;
      c.Name = textOf(step["title"]);
      c.State = textOf(step["status"]);
      c.Automated = step["automated"].IsBool() && step["automated"].AsBool();
      state.CurrentSteps.push_back(std::move(c));
    }
  }
  return std::optional<TaskState>(std::move(state));
}

// Routing.

Result<std::shared_ptr<ZPServer>> GetDocumentHandlingServer(const Context& ctx, const Document& doc) {
  if (ctx.ZPDeploy && ctx.ZPDeploy->AcceptsDoc(doc)) return ctx.ZPDeploy;
  if (ctx.ZPRelease && ctx.ZPRelease->AcceptsDoc(doc)) return ctx.ZPRelease;
  return format::Errorf("unknown apiVersion: %s", doc.ApiVersion);
}

namespace {

Result<std::shared_ptr<ZPServer>> preProcessAndGetServer(const Context& ctx, Document& doc,
                                                         const std::string& artifactsDir) {
  if (auto s = doc.Preprocess(&ctx, artifactsDir); !s) return s.error();
  if (doc.ApiVersion.empty()) return Error("apiVersion missing");
  return GetDocumentHandlingServer(ctx, doc);
}

struct CleanupOnReturn {
  Document& doc;
  ~CleanupOnReturn() { doc.Cleanup(); }
};

}  // namespace

Result<std::optional<Changes>> ProcessSingleDocument(const Context& ctx, Document& doc,
                                                     const std::string& artifactsDir) {
  CleanupOnReturn cleanup{doc};
  auto server = preProcessAndGetServer(ctx, doc, artifactsDir);
  if (!server) return server.error();
  return (*server)->SendDoc(doc, ctx.scmInfo.get());
}

Result<std::optional<models::PreviewResponse>> PreviewSingleDocument(const Context& ctx, Document& doc,
                                                                     const std::string& artifactsDir) {
  CleanupOnReturn cleanup{doc};
  auto server = preProcessAndGetServer(ctx, doc, artifactsDir);
  if (!server) return server.error();
  return (*server)->PreviewDoc(doc);
}

Result<std::string> ProcessSingleDocumentAndGetContents(const Context& ctx, Document& doc,
                                                        const std::string& artifactsDir) {
  if (auto s = doc.ConditionalPreprocess(&ctx, artifactsDir); !s) return s.error();
  auto yaml = doc.RenderYamlDocument();
  doc.Cleanup();
  if (doc.ApiVersion.empty()) return Error("apiVersion missing");
  return yaml;
}

namespace {

std::shared_ptr<SimpleHTTPServer> transportOf(const ServerSettings& settings) {
  auto t = std::make_shared<SimpleHTTPServer>();
  t->Url = settings.Url;
  t->AuthMethod = settings.AuthMethod;
  t->Username = settings.Username;
  t->Password = settings.Password;
  t->Product = settings.Product;
  return t;
}

}  // namespace

std::shared_ptr<ZPServer> NewZPDeployServer(const ServerSettings& settings, const DeployHomes& homes) {
  auto d = std::make_shared<ZPDeployServer>();
  d->Server = transportOf(settings);
  d->ApplicationsHome = homes.ApplicationsHome;
  d->ConfigurationHome = homes.ConfigurationHome;
  d->EnvironmentsHome = homes.EnvironmentsHome;
  d->InfrastructureHome = homes.InfrastructureHome;
  return d;
}

std::shared_ptr<ZPServer> NewZPReleaseServer(const ServerSettings& settings, const std::string& home) {
  auto r = std::make_shared<ZPReleaseServer>();
  r->Server = transportOf(settings);
  r->Home = home;
  return r;
}

void PreprocessDocForServers(const Context& ctx, Document& doc) {
  if (ctx.ZPDeploy && ctx.ZPDeploy->AcceptsDoc(doc)) ctx.ZPDeploy->PreprocessDoc(doc);
  if (ctx.ZPRelease && ctx.ZPRelease->AcceptsDoc(doc)) ctx.ZPRelease->PreprocessDoc(doc);
}

}  // namespace zp
