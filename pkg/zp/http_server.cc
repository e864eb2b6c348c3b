/*
 * Talks to a server's as-code endpoints and decodes their JSON answers into response structures.
 * doRequest authenticates each request, sends it through one shared client and hands the answer to
 * handleServerResponse. That function maps 401, 403 and 404 to fixed messages and turns other
 * error statuses into text drawn from the body's errors object. The decoders check that each level
 * is an object and read members through the case-insensitive wire helpers. They stop at the first
 * member of the wrong type, so an error names the first bad field.
 */
#include "pkg/zp/http_server.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "pkg/zp/http_json.h"
#include "platform/format/format.h"
#include "platform/term/table.h"

namespace zp {
namespace {

using wire::Json;

// Redirects follow the platform client's rules, which drop credentials across hosts.
const http::Client& asCodeClient() {
  // Built once, on first use, and shared by every request; the language runs a function-local
  // static's initialisation once.
  static const http::Client client;
  return client;
}

// Absent or null gives an empty optional, and a non-array gives a type error. Elements are
// converted by `one` in order, and the first failure is returned as is.
template <class T, class F>
Result<std::optional<std::vector<T>>> list(const Json& object, std::string_view name, F&& one) {
  const Json* v = wire::Field(object, name);
  if (v == nullptr || v->is_null()) return std::optional<std::vector<T>>();
  if (!v->is_array()) return wire::TypeMismatch(*v, format::Sprintf("field %s of type list", name));
  std::vector<T> out;
  for (const auto& item : *v) {
    auto r = one(item);
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return std::optional<std::vector<T>>(std::move(out));
}

// Reads the named text members of an object into the given fields.
Status texts(const Json& object, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  // A missing or null member overwrites its field with the empty string. On an error, the fields
  // read before it keep their new values.
  for (auto [name, target] : fields) {
    auto t = wire::Text(object, name);
    if (!t) return t.error();
    *target = t->value_or("");
  }
  return Status::Ok();
}

// Null elements of a string list become empty strings rather than errors.
Result<std::string> item(const Json& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return wire::TypeMismatch(v, "string");
  return v.get<std::string>();
}

Status mustBeObject(const Json& v, std::string_view what) {
  if (!v.is_object()) return wire::TypeMismatch(v, format::Sprintf("value of type %s", what));
  return Status::Ok();
}

// Created and Updated stay unset when their members are absent, so an absent list is told apart
// from an empty one.
Result<ChangedIds> changedIds(const Json& v) {
  if (auto s = mustBeObject(v, "ChangedIds"); !s) return s.error();
  ChangedIds out;
  if (auto s = texts(v, {{"kind", &out.Kind}}); !s) return s.error();
  auto created = list<std::string>(v, "created", item);
  if (!created) return created.error();
  auto updated = list<std::string>(v, "updated", item);
  if (!updated) return updated.error();
  out.Created = std::move(*created);
  out.Updated = std::move(*updated);
  return out;
}

Result<Changes> changes(const Json& v) {
  if (auto s = mustBeObject(v, "Changes"); !s) return s.error();
  Changes out;
  auto ids = list<ChangedIds>(v, "ids", changedIds);
  if (!ids) return ids.error();
  out.Ids = std::move(*ids);
  // The task is optional, but when present it must be an object; a missing started reads as false.
  if (const Json* t = wire::Field(v, "task"); t != nullptr && !t->is_null()) {
    if (auto s = mustBeObject(*t, "TaskInfo"); !s) return s.error();
    zp::TaskInfo task;
    if (auto s = texts(*t, {{"id", &task.Id}, {"description", &task.Description}}); !s) return s.error();
    auto started = wire::Bool(*t, "started");
    if (!started) return started.error();
    task.Started = *started;
    out.Task = task;
  }
  return out;
}

Result<Errors> errors(const Json& v) {
  if (auto s = mustBeObject(v, "Errors"); !s) return s.error();
  Errors out;
  auto validation = list<CiValidationError>(v, "validation", [](const Json& e) -> Result<CiValidationError> {
    if (auto s = mustBeObject(e, "CiValidationError"); !s) return s.error();
    CiValidationError out;
    if (auto s = texts(e, {{"ciId", &out.CiId}, {"propertyName", &out.PropertyName}, {"message", &out.Message}});
        !s) {
      return s.error();
    }
    return out;
  });
  if (!validation) return validation.error();
  out.Validation = std::move(*validation);
  auto permission = list<PermissionError>(v, "permission", [](const Json& e) -> Result<PermissionError> {
    if (auto s = mustBeObject(e, "PermissionError"); !s) return s.error();
    PermissionError out;
    if (auto s = texts(e, {{"ciId", &out.CiId}, {"permission", &out.Permission}}); !s) return s.error();
    return out;
  });
  if (!permission) return permission.error();
  out.Permission = std::move(*permission);
  if (const Json* d = wire::Field(v, "document"); d != nullptr && !d->is_null()) {
    if (auto s = mustBeObject(*d, "DocumentFieldError"); !s) return s.error();
    DocumentFieldError doc;
    if (auto s = texts(*d, {{"field", &doc.Field}, {"problem", &doc.Problem}}); !s) return s.error();
    out.Document = doc;
  }
  // An absent or null generic leaves Generic unset, which formatAsCodeError replaces with its own
  // fallback text.
  auto generic = wire::Text(v, "generic");
  if (!generic) return generic.error();
  out.Generic = *generic;
  return out;
}

Result<models::TaskPreviewItem> previewItem(const Json& v) {
  if (auto s = mustBeObject(v, "TaskPreviewItem"); !s) return s.error();
  models::TaskPreviewItem out;
  if (auto s = texts(v, {{"name", &out.Name}}); !s) return s.error();
  // Recurses into children, whose depth wire::Parse has already bounded. An absent children list
  // becomes an empty vector.
  auto children = list<models::TaskPreviewItem>(v, "children", previewItem);
  if (!children) return children.error();
  out.Children = children->value_or(std::vector<models::TaskPreviewItem>{});
  auto parallel = wire::Bool(v, "isParallel");
  if (!parallel) return parallel.error();
  out.IsParallel = *parallel;
  return out;
}

std::string openError(const std::string& path, int err) {
  std::string why = std::strerror(err);
  // strerror text starts with a capital, as in "No such file or directory", which becomes "no such
  // file or directory" here.
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return format::Sprintf("open %s: %s", path, why);
}

}  // namespace

Result<AsCodeResponse> processAsCodeResponse(const std::string& body) {
  auto parsed = wire::Parse(body);
  if (!parsed) return parsed.error();
  AsCodeResponse out;
  out.RawBody = body;
  // A body of JSON null gives a response holding only RawBody; any other non-object is a type
  // error.
  if (parsed->is_null()) return out;
  if (auto s = mustBeObject(*parsed, "AsCodeResponse"); !s) return s.error();
  if (const Json* c = wire::Field(*parsed, "changes"); c != nullptr && !c->is_null()) {
    auto ch = changes(*c);
    if (!ch) return ch.error();
    out.Changes = std::move(*ch);
  }
  if (const Json* e = wire::Field(*parsed, "errors"); e != nullptr && !e->is_null()) {
    auto er = errors(*e);
    if (!er) return er.error();
    out.Errors = std::move(*er);
  }
  return out;
}

Result<models::PreviewResponse> processPreviewResponse(const std::string& body) {
  auto parsed = wire::Parse(body);
  if (!parsed) return parsed.error();
  models::PreviewResponse out;
  out.RawBody = body;
  if (parsed->is_null()) return out;
  if (auto s = mustBeObject(*parsed, "PreviewResponse"); !s) return s.error();
  if (const Json* t = wire::Field(*parsed, "task"); t != nullptr && !t->is_null()) {
    if (auto s = mustBeObject(*t, "TaskInfo"); !s) return s.error();
    models::TaskInfo task;
    if (auto s = texts(*t, {{"description", &task.Description}}); !s) return s.error();
    auto steps = list<models::TaskPreviewItem>(*t, "steps", previewItem);
    if (!steps) return steps.error();
    task.Steps = steps->value_or(std::vector<models::TaskPreviewItem>{});
    out.Task = std::move(task);
  }
  return out;
}

// Empty content or accept types add no header; SCM headers, when given, follow them.
http::Headers buildHeaders(const std::string& contentType, const std::string& acceptType, const SCMInfo* scm) {
  http::Headers h;
  if (!contentType.empty()) h.push_back({"Content-Type", contentType});
  if (!acceptType.empty()) h.push_back({"Accept", acceptType});
  if (scm != nullptr) {
    for (auto& header : ScmHeaders(*scm)) h.push_back(std::move(header));
  }
  return h;
}

Result<http::Response> SimpleHTTPServer::doRequest(const std::string& method, const std::string& path,
                                                   const http::Headers& headers, std::string body,
                                                   std::string bodyFile) const {
  http::Request request;
  request.method = method;
  request.url = auth::JoinUrl(Url, path);
  request.body = std::move(body);
  request.bodyFile = std::move(bodyFile);
  // A kLogin401 failure from authentication goes to the same handler as a 401 answer from the
  // server.
  if (auto s = auth::Authenticate(request, Product, AuthMethod, Url, Username, Password, false); !s) {
    if (s.error().message() == auth::kLogin401) {
      return auth::HandleServer401Response(Product, AuthMethod, Url, Username, Password);
    }
    return s.error();
  }
  for (const auto& h : headers) http::SetHeader(request.headers, h.name, h.value);
  auto answer = asCodeClient().Do(std::move(request));
  if (!answer) return answer.error();
  return handleServerResponse(std::move(*answer), *this);
}

Result<http::Response> handleServerResponse(http::Response answer, const SimpleHTTPServer& server) {
  // Statuses below 400 are returned unchanged. A 500 whose body is {"errors":{"generic":"boom"}}
  // passes the switch, fails the under-400 test and becomes "\nUnexpected response: boom".
  switch (answer.status) {
    case 401:
      return auth::HandleServer401Response(server.Product, server.AuthMethod, server.Url, server.Username,
                                           server.Password);
    case 403: return Error("403 Request forbidden. Please check your permissions on the server.");
    case 404: return Error("404 Not found. Please specify the correct url.");
    default: break;
  }
  if (answer.status < 400) return answer;
  return formatAsCodeError(answer);
}

// Checks run in a fixed order: a document error, then a non-empty validation list, then a
// non-empty permission list, then the generic text. Empty lists fall through to the next check. If
// the body is not valid JSON, the parse error itself is returned. Every server text goes through
// VisibleControls before it is shown.
Error formatAsCodeError(const http::Response& answer) {
  auto decoded = processAsCodeResponse(answer.body);
  if (!decoded) return decoded.error();
  // Without an errors object, the raw body appears only in verbose output, and the user is told to
  // rerun with the verbose flag.
  if (!decoded->Errors) {
    util::Verbose("Unexpected response: %s \n", models::VisibleControls(decoded->RawBody));
    return Error(
        "Unexpected server problem. Please contact your system administrator. Run with verbose flag for more details");
  }
  const Errors& e = *decoded->Errors;
  auto visible = [](const std::string& s) { return models::VisibleControls(s); };
  if (e.Document) {
    return format::Errorf("\nMalformed YAML document.\nProblematic field: [%s], problem: %s", visible(e.Document->Field),
                          visible(e.Document->Problem));
  }
  if (e.Validation && !e.Validation->empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& v : *e.Validation) rows.push_back({visible(v.CiId), visible(v.PropertyName), visible(v.Message)});
    return printTable("Validation failed for the following CIs:", {"ID", "Property", "Problem"}, rows);
  }
  if (e.Permission && !e.Permission->empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : *e.Permission) rows.push_back({visible(p.CiId), visible(p.Permission)});
    return printTable("Following permissions are not granted to you:", {"ID", "Permission"}, rows);
  }
  return format::Errorf("\nUnexpected response: %s",
                        e.Generic ? visible(*e.Generic) : std::string("Unknown. Please check server logs."));
}

// The table is returned as the error's message, not printed here.
Error printTable(const std::string& title, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows) {
  return Error(term::TitledTable(title, header, rows));
}

Result<std::optional<Changes>> SimpleHTTPServer::apply(const std::string& path, const std::string& contentType,
                                                       std::string body, std::string bodyFile,
                                                       const SCMInfo* scm) const {
  auto answer = doRequest("POST", path, buildHeaders(contentType, "", scm), std::move(body), std::move(bodyFile));
  if (!answer) return answer.error();
  auto decoded = processAsCodeResponse(answer->body);
  if (!decoded) return decoded.error();
  // Changes keeps its own copy of this server, held through a shared_ptr, so it stays reachable
  // after this object is gone.
  if (decoded->Changes) decoded->Changes->Server = std::make_shared<const SimpleHTTPServer>(*this);
  // When the answer has no changes object, the result is an empty optional, not an error.
  return std::move(decoded->Changes);
}

Result<std::optional<Changes>> SimpleHTTPServer::ApplyYamlDoc(const std::string& path, const std::string& yaml,
                                                              const SCMInfo* scm) {
  return apply(path, "text/vnd.yaml", yaml, "", scm);
}

Result<std::optional<Changes>> SimpleHTTPServer::ApplyYamlZip(const std::string& path, const std::string& zipFile,
                                                              const SCMInfo* scm) {
  {
    // Opening the file before the request makes a missing or unreadable zip fail locally with an
    // open error, without contacting the server. The body itself is sent from the file.
    std::ifstream probe(zipFile, std::ios::binary);
    if (!probe) return Error(openError(zipFile, errno));
  }
  return apply(path, "application/zip", "", zipFile, scm);
}

Result<std::optional<models::PreviewResponse>> SimpleHTTPServer::PreviewYamlDoc(const std::string& path,
                                                                                const std::string& yaml) {
  auto answer = doRequest("POST", path, buildHeaders("text/vnd.yaml", "", nullptr), yaml);
  if (!answer) return answer.error();
  auto decoded = processPreviewResponse(answer->body);
  if (!decoded) return decoded.error();
  // On success the optional is always filled; only an error leaves no value.
  return std::optional<models::PreviewResponse>(std::move(*decoded));
}

Result<yaml::Map> SimpleHTTPServer::TaskInfo(const std::string& path) {
  auto answer = doRequest("GET", path, buildHeaders("application/json", "application/json", nullptr));
  if (!answer) return answer.error();
  auto parsed = wire::Parse(answer->body);
  if (!parsed) return parsed.error();
  // A null body gives an empty map. An object is converted whole through ToValue, so its numbers
  // arrive as doubles.
  if (parsed->is_null()) return yaml::Map();
  if (!parsed->is_object()) return wire::TypeMismatch(*parsed, "value of type map[string]interface {}");
  return wire::ToValue(*parsed).AsMap();
}

}  // namespace zp
