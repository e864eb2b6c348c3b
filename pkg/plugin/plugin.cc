/*
 * Client for a plugin-manager HTTP API: it builds install, update, uninstall and listing requests,
 * sends them through an injectable HttpClient and decodes the JSON answers into PluginEntry,
 * RepositoryEntry and InstallationResponse. Every request goes through HttpManagement::doRequest,
 * which authenticates, turns 401, 403, 404 and other error statuses into errors, and records an
 * error status in lastStatus_. update reads lastStatus_ right after a failed request to decide
 * whether Install may fall back to a fresh install. The decoders accept JSON null as an empty
 * record and report a type mismatch for any other wrong type. CreateManagement chooses the server,
 * path prefix and display name from the product and the global configuration.
 */
#include "pkg/plugin/plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "pkg/models/models.h"
#include "pkg/zp/context_builder.h"
#include "pkg/zp/http_json.h"
#include "pkg/zp/server.h"
#include "platform/config/config.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/regex/regex.h"
#include "platform/term/table.h"

namespace plugin {
namespace {

using zp::wire::Json;
using repository::github::EscapeSegment;
using repository::github::QueryEscape;

// Every text that comes from the server or the user passes through this before it is logged,
// printed or put in a table.
std::string visible(const std::string& s) { return models::VisibleControls(s); }

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  // A path without '/' is its own base name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Group, name and, when given, the version, each escaped as one path segment.
std::string coordinates(const CommonPluginParams& p) {
  std::string out = EscapeSegment(p.Group) + "/" + EscapeSegment(p.Artifact);
  if (!p.Version.empty()) out += "/" + EscapeSegment(p.Version);
  return out;
}

zp::Status mustBeObject(const Json& v, std::string_view what) {
  // The error names the expected type, such as "value of type PluginEntry".
  if (!v.is_object()) return zp::wire::TypeMismatch(v, format::Sprintf("value of type %s", what));
  return zp::Status::Ok();
}

// Reads each named member as text into its target; when Text returns an empty optional the target
// becomes "". The first failing member stops the loop, and targets already written stay set.
zp::Status texts(const Json& object, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  for (auto [name, target] : fields) {
    auto t = zp::wire::Text(object, name);
    if (!t) return t.error();
    *target = t->value_or("");
  }
  return zp::Status::Ok();
}

// A list member (absent or null: empty), each item read by `one`.
template <class T, class F>
zp::Result<std::vector<T>> listOf(const Json* v, std::string_view what, F&& one) {
  std::vector<T> out;
  if (v == nullptr || v->is_null()) return out;
  // Any other JSON type is an error naming the element type, such as "value of type []Version".
  if (!v->is_array()) return zp::wire::TypeMismatch(*v, format::Sprintf("value of type []%s", what));
  for (const auto& item : *v) {
    auto r = one(item);
    // The first bad item fails the whole list.
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return out;
}

// An object member; absent or null leaves the record empty.
const Json* objectField(const Json& v, std::string_view name) {
  const Json* f = zp::wire::Field(v, name);
  // A null member is treated as absent, so callers only ever see non-null members.
  return f != nullptr && !f->is_null() ? f : nullptr;
}

zp::Result<PluginEntry> pluginEntry(const Json& v) {
  // A null array item becomes an empty entry instead of an error.
  if (v.is_null()) return PluginEntry{};
  if (auto s = mustBeObject(v, "PluginEntry"); !s) return s.error();
  PluginEntry out;
  if (const Json* p = objectField(v, "plugin")) {
    if (auto s = mustBeObject(*p, "Plugin"); !s) return s.error();
    if (auto s = texts(*p, {{"groupId", &out.Plugin.GroupId},
                            {"artifactId", &out.Plugin.ArtifactId},
                            {"packaging", &out.Plugin.Packaging}});
        !s) {
      return s.error();
    }
  }
  // status sits at the entry's top level, beside plugin and versions.
  if (auto s = texts(v, {{"status", &out.Status}}); !s) return s.error();
  auto versions = listOf<Version>(zp::wire::Field(v, "versions"), "Version", [](const Json& e) -> zp::Result<Version> {
    Version out;
    if (e.is_null()) return out;
    if (auto s = mustBeObject(e, "Version"); !s) return s.error();
    if (auto s = texts(e, {{"repository", &out.Repository}, {"version", &out.Version}}); !s) return s.error();
    return out;
  });
  if (!versions) return versions.error();
  out.Versions = std::move(*versions);
  return out;
}

zp::Result<RepositoryEntry> repositoryEntry(const Json& v) {
  if (v.is_null()) return RepositoryEntry{};
  if (auto s = mustBeObject(v, "RepositoryEntry"); !s) return s.error();
  RepositoryEntry out;
  if (const Json* c = objectField(v, "config")) {
    if (auto s = mustBeObject(*c, "RepositoryConfig"); !s) return s.error();
    if (auto s = texts(*c, {{"nexus-group-id", &out.Config.NexusGroupId},
                            {"repository-type", &out.Config.RepositoryType}});
        !s) {
      return s.error();
    }
    if (const Json* srv = objectField(*c, "server")) {
      if (auto s = mustBeObject(*srv, "RepositoryServer"); !s) return s.error();
      if (auto s = texts(*srv, {{"server-type", &out.Config.Server.ServerType}, {"url", &out.Config.Server.Url}});
          !s) {
        return s.error();
      }
    }
  }
  if (auto s = texts(v, {{"repositoryId", &out.RepositoryId}, {"repositoryType", &out.RepositoryType}}); !s) {
    return s.error();
  }
  return out;
}

void sortByArtifact(std::vector<PluginEntry>& entries) {
  // stable_sort keeps the server's order among entries that share an artifact id.
  std::stable_sort(entries.begin(), entries.end(), [](const PluginEntry& a, const PluginEntry& b) {
    return a.Plugin.ArtifactId < b.Plugin.ArtifactId;
  });
}

// Go's form of a failed open: "open <path>: no such file or directory".
std::string openError(const std::string& path, int err) {
  std::string why = std::strerror(err);
  // Only the first character of the strerror text is lowered, so a message starting "No such file"
  // becomes "no such file".
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return format::Sprintf("open %s: %s", path, why);
}

// True only for a 4xx status other than 401 and 403: 404 or 400 allow a fallback install, while
// 401, 403, any 5xx and 0 (no error status recorded) do not.
bool refusedAsNotInstalled(int status) { return status >= 400 && status < 500 && status != 401 && status != 403; }

}  // namespace

HttpClient DefaultClient() {
  return [](http::Request request) -> zp::Result<http::Response> {
    // Built on the first call and shared by every function DefaultClient returns; C++11 makes this
    // function-local static initialization thread-safe.
    static const http::Client client;
    return client.Do(std::move(request));
  };
}

ApiResponse processApiResponse(const http::Response& response) {
  util::Verbose("Response (%s): %s\n", response.statusText, visible(response.body));
  return ApiResponse{response.body};
}

zp::Error formatApiError(const http::Response& response) {
  auto parsed = zp::wire::Parse(response.body);
  std::optional<std::string> message;
  // Only a JSON object or null body is searched for a message; a body that is not JSON, or any
  // other JSON type, gets the generic text.
  if (parsed && (parsed->is_object() || parsed->is_null())) {
    if (parsed->is_null()) {
      message = "";
    } else if (auto t = zp::wire::Text(*parsed, "message"); t) {
      message = t->value_or("");
    }
  }
  if (!message) return format::Errorf("\nUnexpected response: %s", "Unknown. Please check server logs.");
  // An empty message would leave the user with nothing at all.
  if (message->empty()) return format::Errorf("the server answered %s without an error message", response.statusText);
  return zp::Error(visible(*message));
}

std::string composeVersionList(const std::vector<Version>& versions) {
  std::string out;
  // Builds "1.0 (repoA); 2.0 (repoB)" from two versions; an empty list gives "".
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i == 0) {
      out = format::Sprintf("%s (%s)", versions[i].Version, versions[i].Repository);
    } else {
      out = format::Sprintf("%s; %s (%s)", out, versions[i].Version, versions[i].Repository);
    }
  }
  return out;
}

std::optional<std::string> PluginNameFromFile(const std::string& name) {
  // Compiled once; the pattern is not anchored at the end. "my-plugin-1.2.3-SNAPSHOT.jar" gives
  // "my-plugin", and because (.+) is greedy, "a-1.2.3-4.5.6" gives "a-1.2.3".
  static const auto pattern = regex::Regexp::Compile(R"(^(.+)-(\d+)\.(\d+)\.(\d+)(?:-(\w+))?)");
  auto m = pattern->FindSubmatch(name);
  if (!m) return std::nullopt;
  return (*m)[1];
}

void installInfo(const InstallationResponse& response) {
  util::Info("%s\n", visible(response.Message));
  if (response.Errors.empty()) return;
  util::Info("Errors:\n");
  for (const auto& e : response.Errors) util::Info("\t- %s\n", visible(e));
}

std::string printTable(const std::string& title, const std::vector<std::string>& header, const Rows& rows) {
  return term::TitledTable(title, header, rows);
}

zp::Result<std::vector<PluginEntry>> DecodePluginEntries(const std::string& body) {
  auto parsed = zp::wire::Parse(body);
  if (!parsed) return parsed.error();
  // The body must be a JSON array; null gives an empty list.
  return listOf<PluginEntry>(&*parsed, "plugin.PluginEntry", pluginEntry);
}

zp::Result<std::vector<RepositoryEntry>> DecodeRepositoryEntries(const std::string& body) {
  auto parsed = zp::wire::Parse(body);
  if (!parsed) return parsed.error();
  return listOf<RepositoryEntry>(&*parsed, "plugin.RepositoryEntry", repositoryEntry);
}

zp::Result<InstallationResponse> DecodeInstallationResponse(const std::string& body) {
  auto parsed = zp::wire::Parse(body);
  if (!parsed) return parsed.error();
  InstallationResponse out;
  // A null body is a successful, empty response with RequiresRestart false.
  if (parsed->is_null()) return out;
  if (auto s = mustBeObject(*parsed, "plugin.InstallationResponse"); !s) return s.error();
  auto restart = zp::wire::Bool(*parsed, "requiresRestart");
  if (!restart) return restart.error();
  out.RequiresRestart = *restart;
  if (auto s = texts(*parsed, {{"message", &out.Message}}); !s) return s.error();
  auto errors = listOf<std::string>(zp::wire::Field(*parsed, "errors"), "string", [](const Json& e) -> zp::Result<std::string> {
    if (e.is_null()) return std::string();
    if (!e.is_string()) return zp::wire::TypeMismatch(e, "string");
    return e.get<std::string>();
  });
  if (!errors) return errors.error();
  out.Errors = std::move(*errors);
  return out;
}

// Requests.

zp::Result<http::Response> HttpManagement::doRequest(const std::string& method, const std::string& path,
                                                     const http::Headers& headers, const std::string& body,
                                                     std::vector<http::MultipartPart> multipart) {
  // Reset first so that a failed call never leaves an earlier request's status for update to read.
  lastStatus_ = 0;
  // HttpServer is null when CreateManagement found no simple HTTP server for the product.
  if (!HttpServer) {
    return format::Errorf("%s is not configured: set its URL in the configuration or with the command-line flag",
                          ServerName.empty() ? std::string("the server") : ServerName);
  }
  const zp::SimpleHTTPServer& s = *HttpServer;
  http::Request request;
  request.method = method;
  request.url = auth::JoinUrl(s.Url, Path + path);
  request.body = body;
  request.multipart = std::move(multipart);
  // The xsrf flag passed to Authenticate is set only for models::DeployProduct.
  bool xsrf = s.Product == models::DeployProduct;
  if (auto st = auth::Authenticate(request, s.Product, s.AuthMethod, s.Url, s.Username, s.Password, xsrf); !st) {
    // A login failure carrying the 401 marker is handled exactly as a server 401 answer would be.
    if (st.error().message() == auth::kLogin401) {
      return auth::HandleServer401Response(s.Product, s.AuthMethod, s.Url, s.Username, s.Password);
    }
    return st.error();
  }
  for (const auto& h : headers) http::SetHeader(request.headers, h.name, h.value);
  util::Verbose("Request: %s %s\n", method, http::Redact(request.url));
  // An unset Client falls back to the shared default client.
  auto answer = (Client ? Client : DefaultClient())(std::move(request));
  if (!answer) return answer.error();
  // Recorded before the switch so that 401, 403 and 404 answers also leave their status for update
  // to read.
  if (answer->status >= 400) lastStatus_ = answer->status;
  switch (answer->status) {
    case 401: return auth::HandleServer401Response(s.Product, s.AuthMethod, s.Url, s.Username, s.Password);
    case 403: return zp::Error("403 Request forbidden. Please check your permissions on the server.");
    case 404: return zp::Error("404 Not found. Please specify the correct url.");
    default: break;
  }
  if (answer->status < 400) return answer;
  // Logs the error body in verbose mode before turning it into an error.
  processApiResponse(*answer);
  return formatApiError(*answer);
}

zp::Result<InstallationResponse> HttpManagement::post(const std::string& path, const std::string& body,
                                                      std::vector<http::MultipartPart> multipart, bool isUpdate) {
  auto answer = doRequest("POST", path, {}, body, std::move(multipart));
  if (!answer) return answer.error();
  auto read = processApiResponse(*answer);
  auto decoded = DecodeInstallationResponse(read.RawBody);
  if (!decoded) return decoded.error();
  // With a restart needed, only the message is shown, not the Errors list.
  if (decoded->RequiresRestart) {
    util::Info(isUpdate ? "%s\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed "
                          "for the update to be completed."
                        : "%s\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed "
                          "for the installation to be completed.",
               visible(decoded->Message));
  } else {
    installInfo(*decoded);
  }
  return decoded;
}

zp::Result<InstallationResponse> HttpManagement::installFromRepository(const CommonPluginParams& p) {
  // The repository id is also sent as the request body.
  return post(format::Sprintf("/plugin-manager/repositories/%s/install/%s", EscapeSegment(p.Repository), coordinates(p)),
              p.Repository, {}, false);
}

zp::Result<InstallationResponse> HttpManagement::updateFromRepository(const CommonPluginParams& p) {
  return post(format::Sprintf("/plugin-manager/repositories/%s/update/%s", EscapeSegment(p.Repository), coordinates(p)),
              p.Repository, {}, true);
}

namespace {

// The whole file as the one form part "file".
zp::Result<http::MultipartPart> filePart(const std::string& path, const char* formError) {
  std::ifstream in(path, std::ios::binary);
  // errno is read right after the failed open and gives text such as "error opening file: open
  // /x.jar: no such file or directory".
  if (!in) return format::Errorf("error opening file: %s", openError(path, errno));
  // The whole file is held in memory as one part.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return format::Errorf(formError, format::Sprintf("read %s: input/output error", path));
  http::MultipartPart part;
  part.name = "file";
  part.data = std::move(content);
  part.fileName = baseName(path);
  part.contentType = "application/octet-stream";
  return part;
}

}  // namespace

zp::Result<InstallationResponse> HttpManagement::installFromLocal(const std::string& path) {
  auto part = filePart(path, "error installing form file: %s");
  if (!part) return part.error();
  std::string base = baseName(path);
  std::vector<http::MultipartPart> parts{std::move(*part)};
  // The file's base name is sent as the plugin id.
  return post(format::Sprintf("/plugin-manager/install?pluginId=%s", QueryEscape(base)), "", std::move(parts), false);
}

zp::Result<InstallationResponse> HttpManagement::updateFromLocal(const std::string& name, const std::string& path) {
  auto part = filePart(path, "error updating form file: %s");
  if (!part) return part.error();
  std::string base = baseName(path);
  std::vector<http::MultipartPart> parts{std::move(*part)};
  return post(format::Sprintf("/plugin-manager/update?existingPluginName=%s&newPluginId=%s", QueryEscape(name),
                              QueryEscape(base)),
              "", std::move(parts), true);
}

zp::Result<InstallationResponse> HttpManagement::install(const InstallPluginParams& params) {
  // A file path takes precedence over repository coordinates.
  if (!params.FilePath.empty()) return installFromLocal(params.FilePath);
  return installFromRepository(params.PluginParams);
}

zp::Result<InstallationResponse> HttpManagement::update(const InstallPluginParams& params, bool& mayInstall) {
  // Cleared first so that every return, success included, leaves a defined answer.
  mayInstall = false;
  if (params.FilePath.empty()) {
    auto r = updateFromRepository(params.PluginParams);
    if (!r) mayInstall = refusedAsNotInstalled(lastStatus_);
    return r;
  }
  std::string name = params.PluginParams.Artifact;
  if (name.empty()) {
    std::string base = baseName(params.FilePath);
    auto derived = PluginNameFromFile(base);
    // When no name can be derived, Install may still try a fresh install, which needs no name.
    if (!derived) {
      mayInstall = true;
      return format::Errorf(
          "Cannot get the plugin name from provided filename %s, use -p flag to define plugin name", base);
    }
    name = *derived;
  }
  auto r = updateFromLocal(name, params.FilePath);
  if (!r) mayInstall = refusedAsNotInstalled(lastStatus_);
  return r;
}

zp::Result<InstallationResponse> HttpManagement::Update(const InstallPluginParams& params) {
  bool mayInstall = false;
  return update(params, mayInstall);
}

zp::Result<InstallationResponse> HttpManagement::Install(const InstallPluginParams& params) {
  // InstallOnly skips the update attempt entirely.
  if (params.InstallOnly) return install(params);
  bool mayInstall = false;
  auto updated = update(params, mayInstall);
  // Falls back to install only when the update failed with a refusal that refusedAsNotInstalled
  // accepts and UpdateOnly is not set: a 404 leads to install, while a 403 returns the update
  // error.
  if (params.UpdateOnly || updated || !mayInstall) return updated;
  return install(params);
}

zp::Status HttpManagement::Uninstall(const UninstallPluginParams& params) {
  const CommonPluginParams& p = params.PluginParams;
  // The message text uses the unescaped parts, unlike the request path.
  std::string text = format::Sprintf("%s/%s/%s", p.Repository, p.Group, p.Artifact);
  if (!p.Version.empty()) text += "/" + p.Version;
  auto answer = doRequest("DELETE", "/plugin-manager/delete/" + EscapeSegment(p.Repository) + "/" + coordinates(p), {},
                          p.Repository);
  if (!answer) return answer.error();
  processApiResponse(*answer);
  // Printed without a trailing line break.
  util::Info("Uninstalled plugin %s", text);
  return zp::Status::Ok();
}

zp::Result<std::vector<PluginEntry>> HttpManagement::plugins(const std::string& path) {
  auto answer = doRequest("GET", path, {}, "");
  if (!answer) return answer.error();
  auto read = processApiResponse(*answer);
  auto entries = DecodePluginEntries(read.RawBody);
  if (!entries) return entries.error();
  // Both listings rely on this sort, so their table rows come out ordered by artifact id.
  sortByArtifact(*entries);
  return entries;
}

zp::Result<Rows> HttpManagement::List() {
  auto entries = plugins("/plugin-manager/list");
  if (!entries) return entries.error();
  Rows rows;
  for (const auto& e : *entries) {
    rows.push_back({visible(e.Plugin.GroupId), visible(e.Plugin.ArtifactId), visible(e.Plugin.Packaging),
                    visible(composeVersionList(e.Versions)), visible(e.Status)});
  }
  util::Info("%s", printTable("List of plugins", {"Group", "Plugin", "Pack", "Version", "Status"}, rows));
  return rows;
}

zp::Result<Rows> HttpManagement::RepositoryPluginList(const RepositoryPluginListParams& params) {
  auto entries = plugins(format::Sprintf("/plugin-manager/repositories/%s/list", EscapeSegment(params.Repository)));
  if (!entries) return entries.error();
  Rows rows;
  for (const auto& e : *entries) {
    rows.push_back({visible(e.Plugin.GroupId), visible(e.Plugin.ArtifactId), visible(e.Plugin.Packaging),
                    visible(composeVersionList(e.Versions))});
  }
  util::Info("%s", printTable(format::Sprintf("List of plugins in repository %s", visible(params.Repository)),
                              {"Group", "Plugin", "Pack", "Version"}, rows));
  return rows;
}

zp::Result<Rows> HttpManagement::RepositoryList() {
  auto answer = doRequest("GET", "/plugin-manager/repositories", {}, "");
  if (!answer) return answer.error();
  auto read = processApiResponse(*answer);
  auto entries = DecodeRepositoryEntries(read.RawBody);
  if (!entries) return entries.error();
  std::stable_sort(entries->begin(), entries->end(),
                   [](const RepositoryEntry& a, const RepositoryEntry& b) { return a.RepositoryId < b.RepositoryId; });
  Rows rows;
  for (const auto& e : *entries) {
    // The server URL is redacted before it is shown.
    rows.push_back({visible(e.RepositoryType), visible(e.RepositoryId), visible(http::Redact(e.Config.Server.Url)),
                    visible(e.Config.NexusGroupId)});
  }
  util::Info("%s", printTable("List of repositories", {"Type", "Repository", "URL", "Group"}, rows));
  return rows;
}

std::unique_ptr<Management> CreateManagement(const std::string& cliVersion, const std::string& product) {
  auto ctx = zp::BuildContext(config::Global(), nullptr, {}, nullptr, cliVersion);
  // Configuration errors end the run here instead of returning a null Management.
  if (!ctx) util::Fatal("Error while reading configuration: %s\n", ctx.error().message());
  if (util::IsVerbose) ctx->PrintConfiguration();
  auto m = std::make_unique<HttpManagement>();
  m->Client = DefaultClient();
  std::shared_ptr<zp::HTTPServer> transport;
  if (product == "Deploy") {
    // The cast yields null when the configured server has a different type; transport then stays
    // empty and the later cast leaves HttpServer null, so doRequest reports the server as not
    // configured.
    if (auto kind = std::dynamic_pointer_cast<zp::ZPDeployServer>(ctx->ZPDeploy)) transport = kind->Server;
    m->Path = "plexano";
    m->ServerName = "Cendrix Deploy";
  } else if (product == "Release") {
    if (auto kind = std::dynamic_pointer_cast<zp::ZPReleaseServer>(ctx->ZPRelease)) transport = kind->Server;
    m->Path = "api/v1";
    m->ServerName = "Cendrix Release";
  } else {
    // Any product other than "Deploy" or "Release" ends the run.
    util::Fatal("Not supported product %s", product);
  }
  m->HttpServer = std::dynamic_pointer_cast<const zp::SimpleHTTPServer>(transport);
  return m;
}

}  // namespace plugin
