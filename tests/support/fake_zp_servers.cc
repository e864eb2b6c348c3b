/*
 * Serves scripted deployment or release endpoints on a FakeHttpServer below a base path that the
 * constructor normalizes. Every handler except login first checks Authorized, then asks Answer for
 * the response Set stored under its path below the base path, falling back to a built-in default
 * when nothing is scripted. Scripted lists are handed out in turn, and the last one repeats. Login
 * issues numbered session ids into sessions_, which Authorized later accepts as cookies; mu_
 * guards sessions_ and answers_. Free helpers build the as-code error bodies and read zip archives
 * back into entries.
 */
#include "tests/support/fake_zp_servers.h"

#include <archive.h>
#include <archive_entry.h>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"

namespace zptest {
namespace {

using nlohmann::json;

// Finds the first '&'-separated pair whose raw name equals key, turns '+' into blanks and passes
// the value through http::Unescape; for "username=a+b&password=x" and key "username" the value is
// "a b" before unescaping. A missing key gives "", the same as an empty value.
std::string formValue(const std::string& body, const std::string& key) {
  size_t start = 0;
  // Using <= lets an empty body or a trailing empty segment be scanned once; end + 1 past the size
  // ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == key) {
      std::string v = pair.substr(eq + 1);
      for (auto& c : v) {
        if (c == '+') c = ' ';
      }
      return http::Unescape(v);
    }
    start = end + 1;
  }
  return "";
}

FakeResponse jsonAnswer(const json& body, int status = 200) {
  return FakeResponse{.status = status, .body = body.dump(), .contentType = "application/json"};
}

}  // namespace

FakeZpServer::FakeZpServer(ZpKind kind, std::string basePath) : kind_(kind), basePath_(std::move(basePath)) {
  while (!basePath_.empty() && basePath_.back() == '/') basePath_.pop_back();
  if (!basePath_.empty() && basePath_.front() != '/') basePath_.insert(0, "/");

  // Login goes straight on http_ with no credential check, since it is where credentials are first
  // given.
  http_.On("POST", basePath_ + "/login", [this](const RecordedRequest& r) { return Login(r); });
  Route("GET", "/logout", false, [](const RecordedRequest&, const std::string&) { return FakeResponse{.status = 200}; });
  // The XSRF location sets the XSRF-TOKEN cookie only for authorized callers; XsrfCount and
  // WorkRequests use the same per-kind path.
  std::string xsrfPath = kind_ == ZpKind::Deploy ? "/zpdeploy/auth" : "/profile";
  Route("GET", xsrfPath, false, [this](const RecordedRequest& r, const std::string&) {
    if (!Authorized(r)) return FakeResponse{.status = 401};
    return FakeResponse{.status = 200, .headers = {{"Set-Cookie", "XSRF-TOKEN=" + xsrfToken + "; Path=/"}}};
  });
  Route("POST", ApplyPath(), false, [this](const RecordedRequest& r, const std::string&) {
    if (!Authorized(r)) return FakeResponse{.status = 401};
    return Answer(ApplyPath(), jsonAnswer({{"changes", {{"ids", json::array()}}}}));
  });
  Route("POST", PreviewPath(), false, [this](const RecordedRequest& r, const std::string&) {
    if (!Authorized(r)) return FakeResponse{.status = 401};
    return Answer(PreviewPath(), jsonAnswer({{"task", {{"description", "preview"}, {"steps", json::array()}}}}));
  });
  Route("GET", GeneratePath(), false, [this](const RecordedRequest& r, const std::string&) {
    if (!Authorized(r)) return FakeResponse{.status = 401};
    std::string zip = MakeZip({{.name = "index.yaml", .content = "kind: Generated\n"}});
    return Answer(GeneratePath(), FakeResponse{.status = 200, .body = zip, .contentType = "application/zip"});
  });
  std::string tasks = kind_ == ZpKind::Deploy ? "/plexano/tasks/v2/" : "/releases/";
  // This is a prefix route, so rest is whatever follows the prefix: a request to base +
  // "/releases/t1" looks up "/releases/t1", the key SetTaskAnswers stores. Unscripted tasks get
  // 404 with "{}".
  Route("GET", tasks, true, [this, tasks](const RecordedRequest& r, const std::string& rest) {
    if (!Authorized(r)) return FakeResponse{.status = 401};
    FakeResponse fallback{.status = 404, .body = "{}", .contentType = "application/json"};
    return Answer(tasks + rest, fallback);
  });
  std::string plugins = PluginPrefix() + "/plugin-manager/";
  Route("", plugins, true, [this, plugins](const RecordedRequest& r, const std::string& rest) {
    if (!Authorized(r)) return FakeResponse{.status = 401};
    FakeResponse fallback = jsonAnswer(json::array());
    // A rest beginning "install" or "update", or containing "/install/" or "/update/", gets an
    // installed message; "delete/..." gets an empty 200; anything else gets an empty JSON array.
    if (rest.rfind("install", 0) == 0 || rest.rfind("update", 0) == 0 || rest.find("/install/") != std::string::npos ||
        rest.find("/update/") != std::string::npos) {
      fallback = jsonAnswer({{"requiresRestart", false}, {"message", "Plugin installed"}, {"errors", json::array()}});
    } else if (rest.rfind("delete/", 0) == 0) {
      fallback = FakeResponse{.status = 200};
    }
    return Answer(plugins + rest, fallback);
  });
  // Only the release kind answers the token endpoint.
  if (kind_ == ZpKind::Release) {
    std::string pat = "/api/v1/personal-access-tokens/";
    Route("POST", pat, true, [this, pat](const RecordedRequest& r, const std::string& rest) {
      if (!Authorized(r)) return FakeResponse{.status = 401};
      return Answer(pat + rest, jsonAnswer({{"token", "pat-token-1"}}));
    });
  }
}

// These paths are relative to the base path and are also the answers_ keys for SetApply,
// SetPreview and SetGenerate.
std::string FakeZpServer::ApplyPath() const {
  return kind_ == ZpKind::Deploy ? "/plexano/devops-as-code/apply" : "/devops-as-code/apply";
}
std::string FakeZpServer::PreviewPath() const {
  return kind_ == ZpKind::Deploy ? "/plexano/devops-as-code/preview" : "/devops-as-code/preview";
}
std::string FakeZpServer::GeneratePath() const {
  return kind_ == ZpKind::Deploy ? "/plexano/devops-as-code/generate" : "/devops-as-code/generate";
}

// Registers basePath_ + path and hands the handler the request path after it. std::min keeps
// substr from throwing when the request path is shorter, which gives "", and exact routes also get
// "".
void FakeZpServer::Route(const std::string& method, const std::string& path, bool prefix,
                         std::function<FakeResponse(const RecordedRequest&, const std::string&)> answer) {
  std::string full = basePath_ + path;
  http_.On(method, full, [full, answer = std::move(answer)](const RecordedRequest& r) {
    return answer(r, r.path.substr(std::min(full.size(), r.path.size())));
  }, prefix);
}

void FakeZpServer::Set(const std::string& path, std::vector<FakeResponse> answers) {
  // An empty list becomes one default FakeResponse, so size() - 1 in Answer never wraps.
  if (answers.empty()) answers.push_back({});
  std::lock_guard<std::mutex> lock(mu_);
  // Setting a path again replaces its list and restarts it at the first answer.
  answers_[path] = {std::move(answers), 0};
}

FakeResponse FakeZpServer::Answer(const std::string& path, FakeResponse fallback) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = answers_.find(path);
  if (it == answers_.end()) return fallback;
  auto& [list, next] = it->second;
  // next keeps counting while the index stops at the last answer: with two answers, calls get 0,
  // 1, 1, 1.
  return list[std::min(next++, list.size() - 1)];
}

void FakeZpServer::SetGenerate(const std::vector<ZipEntry>& entries) {
  SetGenerate(FakeResponse{.status = 200, .body = MakeZip(entries), .contentType = "application/zip"});
}

void FakeZpServer::SetTaskStates(const std::string& taskId, const std::vector<std::string>& states) {
  std::vector<FakeResponse> answers;
  for (const auto& s : states) {
    // Each state becomes a whole body in the kind's shape; an empty state list leaves one default
    // answer.
    json body = kind_ == ZpKind::Deploy ? json{{"state", s}} : json{{"status", s}, {"currentSimpleTasks", json::array()}};
    answers.push_back(jsonAnswer(body));
  }
  SetTaskAnswers(taskId, std::move(answers));
}

void FakeZpServer::SetTaskAnswers(const std::string& taskId, std::vector<FakeResponse> answers) {
  // The key matches what the task prefix route looks up, prefix + rest.
  Set((kind_ == ZpKind::Deploy ? "/plexano/tasks/v2/" : "/releases/") + taskId, std::move(answers));
}

void FakeZpServer::SetBlockSteps(const std::string& taskId, const std::string& blockId, std::string body) {
  Set("/plexano/tasks/v2/" + taskId + "/block/" + blockId,
      {FakeResponse{.status = 200, .body = std::move(body), .contentType = "application/json"}});
}

// Checks run in order. With requireAuth off, everything passes. A present Authorization header
// decides alone, matching Basic of "username:password" or, when token is set, Basic of ":" +
// token. Otherwise the kind's session cookie must hold an id Login issued.
bool FakeZpServer::Authorized(const RecordedRequest& r) {
  if (!requireAuth) return true;
  std::string authz = r.Header("Authorization");
  if (!authz.empty()) {
    if (authz == "Basic " + http::Base64Encode(username + ":" + password)) return true;
    return !token.empty() && authz == "Basic " + http::Base64Encode(":" + token);
  }
  auto c = r.cookies.find(SessionCookieName());
  if (c == r.cookies.end()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(sessions_.begin(), sessions_.end(), c->second) != sessions_.end();
}

FakeResponse FakeZpServer::Login(const RecordedRequest& r) {
  using Mode = FakeLogin::Mode;
  FakeLogin l;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Settings are copied once under the lock, so the whole answer uses one snapshot.
    l = login;
  }
  // A nonzero status overrides the mode's own status; reason goes into the Location as given.
  auto status = [&](int dflt) { return l.status != 0 ? l.status : dflt; };
  auto errorRedirect = [&] {
    return FakeResponse{.status = 303, .headers = {{"Location", "/login?error=" + l.reason}}};
  };
  // Failure modes answer before the form is read, so they ignore the credentials; MissingCookie
  // sets only an unrelated cookie.
  switch (l.mode) {
    case Mode::ErrorRedirect: return errorRedirect();
    case Mode::Unauthorized: return FakeResponse{.status = 401};
    case Mode::ServerError: return FakeResponse{.status = 500, .body = "internal error"};
    case Mode::MissingCookie: return FakeResponse{.status = status(200), .headers = {{"Set-Cookie", "OTHER=1; Path=/"}}};
    default: break;
  }
  // Only Ok and Redirect reach this check, and wrong credentials give the 303 error redirect
  // whatever status is set.
  if (formValue(r.body, "username") != username || formValue(r.body, "password") != password) return errorRedirect();
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Ids count issued sessions, so the first login gets "session-1" and the second "session-2".
    // Nothing here removes them, so earlier sessions stay valid.
    session = "session-" + std::to_string(sessions_.size() + 1);
    sessions_.push_back(session);
  }
  FakeResponse answer{.status = status(l.mode == Mode::Redirect ? 302 : 200)};
  if (l.mode == Mode::Redirect) answer.headers.push_back({"Location", l.location});
  answer.headers.push_back({"Set-Cookie", SessionCookieName() + "=" + session + "; Path=/; HttpOnly"});
  if (l.xsrf) answer.headers.push_back({"Set-Cookie", "XSRF-TOKEN=" + xsrfToken + "; Path=/"});
  for (const auto& [name, value] : l.extraCookies) answer.headers.push_back({"Set-Cookie", name + "=" + value + "; Path=/"});
  return answer;
}

int FakeZpServer::XsrfCount() const {
  // Counts requests of any method to the kind's XSRF location.
  return static_cast<int>(RequestsTo(kind_ == ZpKind::Deploy ? "/zpdeploy/auth" : "/profile").size());
}

std::vector<RecordedRequest> FakeZpServer::WorkRequests() const {
  std::vector<RecordedRequest> out;
  std::string xsrf = basePath_ + (kind_ == ZpKind::Deploy ? "/zpdeploy/auth" : "/profile");
  for (auto& r : Requests()) {
    // Whole paths are compared, so only the exact login, logout and XSRF locations are left out.
    if (r.path == basePath_ + "/login" || r.path == basePath_ + "/logout" || r.path == xsrf) continue;
    out.push_back(std::move(r));
  }
  return out;
}

std::string GenericErrorBody(const std::string& text) { return json{{"errors", {{"generic", text}}}}.dump(); }

std::string DocumentErrorBody(const std::string& field, const std::string& problem) {
  return json{{"errors", {{"document", {{"field", field}, {"problem", problem}}}}}}.dump();
}

// Each row needs at least three strings, or two for PermissionErrorBody. at() throws
// std::out_of_range on a shorter row, and extra strings are ignored.
std::string ValidationErrorBody(const std::vector<std::vector<std::string>>& rows) {
  json list = json::array();
  for (const auto& r : rows) list.push_back({{"ciId", r.at(0)}, {"propertyName", r.at(1)}, {"message", r.at(2)}});
  return json{{"errors", {{"validation", list}}}}.dump();
}

std::string PermissionErrorBody(const std::vector<std::vector<std::string>>& rows) {
  json list = json::array();
  for (const auto& r : rows) list.push_back({{"ciId", r.at(0)}, {"permission", r.at(1)}});
  return json{{"errors", {{"permission", list}}}}.dump();
}

// Reads the archive from memory. An archive that fails to open gives an empty list, and a header
// read error ends the list early without any error.
std::vector<ZipEntry> ArchiveEntries(const std::string& zip) {
  std::vector<ZipEntry> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      ZipEntry entry;
      entry.name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
      // Only permission bits are kept; entries that are neither folders nor symlinks keep
      // ZipEntry's default type.
      entry.mode = static_cast<int>(archive_entry_perm(e));
      if (archive_entry_filetype(e) == AE_IFDIR) entry.type = ZipEntry::Type::Folder;
      if (archive_entry_filetype(e) == AE_IFLNK) entry.type = ZipEntry::Type::Symlink;
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // Content is all data blocks concatenated; the loop stops at the end of the entry or on a
      // read error.
      while (archive_read_data_block(a, &buf, &size, &offset) == ARCHIVE_OK) {
        entry.content.append(static_cast<const char*>(buf), size);
      }
      out.push_back(std::move(entry));
    }
  }
  // The reader is freed on every path, including a failed open.
  archive_read_free(a);
  return out;
}

}  // namespace zptest
