// Fake deployment and release servers for tests, on FakeHttpServer (127.0.0.1, port 0).
//
// They answer the login form (session cookie "SESSION_ZPD" or "JSESSIONID", optional
// "XSRF-TOKEN" and extra cookies, or a scripted failure), logout, the XSRF location, apply and
// preview, generate (a zip archive), task states in scripted sequences, the plug-in endpoints and
// the token endpoint, below a configurable base path. Every request is recorded.
//
//   zptest::FakeZpServer deploy(zptest::ZpKind::Deploy);
//   deploy.login.xsrf = true;
//   deploy.SetApply({.body = R"({"changes":{"task":{"id":"t1","started":true}}})"});
//   deploy.SetTaskStates("t1", {"EXECUTING", "DONE"});
//   ... deploy.url() ...   // "http://127.0.0.1:<port><basePath>", no final "/"
//   EXPECT_EQ(deploy.LoginCount(), 1);
//   auto entries = zptest::ArchiveEntries(deploy.RequestsTo("/plexano/devops-as-code/apply")[0].body);
//
// As-code, task, plug-in and XSRF requests need credentials (Basic with the user name and password,
// Basic with an empty user and the token, or an issued session cookie) unless `requireAuth` is off;
// without them the answer is 401.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace zptest {

enum class ZpKind { Deploy, Release };

// How the login form is answered.
struct FakeLogin {
  enum class Mode {
    Ok,             // 200 (or `status`) with the cookies; wrong credentials give the error redirect
    ErrorRedirect,  // 303 to "/login?error=" + reason
    Redirect,       // 302 (or `status`) to `location`, with the cookies
    Unauthorized,   // 401
    ServerError,    // 500
    MissingCookie,  // 200 without the session cookie
  };
  Mode mode = Mode::Ok;
  std::string reason = "Bad%20credentials";
  std::string location = "/";
  int status = 0;  // 0: the mode's own status
  bool xsrf = false;  // the answer also sets "XSRF-TOKEN"
  std::vector<std::pair<std::string, std::string>> extraCookies{};
};

class FakeZpServer {
 public:
  explicit FakeZpServer(ZpKind kind, std::string basePath = "");
  FakeZpServer(const FakeZpServer&) = delete;
  FakeZpServer& operator=(const FakeZpServer&) = delete;

  ZpKind kind() const { return kind_; }
  std::string url() const { return http_.url() + basePath_; }
  FakeHttpServer& http() { return http_; }
  std::string SessionCookieName() const { return kind_ == ZpKind::Deploy ? "SESSION_ZPD" : "JSESSIONID"; }
  // The REST prefix of the plug-in endpoints: "/plexano" or "/api/v1".
  std::string PluginPrefix() const { return kind_ == ZpKind::Deploy ? "/plexano" : "/api/v1"; }
  std::string ApplyPath() const;    // below the base path
  std::string PreviewPath() const;
  std::string GeneratePath() const;

  // Settings, read at each request.
  std::string username = "admin";
  std::string password = "admin";
  std::string token{};  // accepted as Basic with an empty user when not empty
  std::string xsrfToken = "xsrf-1";
  bool requireAuth = true;
  FakeLogin login{};

  // Answers of the as-code endpoints, after the credential check.
  void SetApply(FakeResponse answer) { Set(ApplyPath(), {std::move(answer)}); }
  void SetApply(std::vector<FakeResponse> answers) { Set(ApplyPath(), std::move(answers)); }
  void SetPreview(FakeResponse answer) { Set(PreviewPath(), {std::move(answer)}); }
  void SetGenerate(const std::vector<ZipEntry>& entries);
  void SetGenerate(FakeResponse answer) { Set(GeneratePath(), {std::move(answer)}); }
  // Task states answered in turn, the last repeating ({"state": s} or {"status": s}).
  void SetTaskStates(const std::string& taskId, const std::vector<std::string>& states);
  // Whole JSON bodies for a task (deployment "plexano/tasks/v2/<id>" or release "releases/<id>").
  void SetTaskAnswers(const std::string& taskId, std::vector<FakeResponse> answers);
  // The body of "plexano/tasks/v2/<task>/block/<block>".
  void SetBlockSteps(const std::string& taskId, const std::string& blockId, std::string body);
  // Any path below the base path (with the plug-in prefix where it applies), e.g.
  // SetAnswer("/plexano/plugin-manager/list", {.body = "[...]"}).
  void SetAnswer(const std::string& path, FakeResponse answer) { Set(path, {std::move(answer)}); }
  void SetAnswers(const std::string& path, std::vector<FakeResponse> answers) { Set(path, std::move(answers)); }

  // Every request, and those to one path below the base path (without query).
  std::vector<RecordedRequest> Requests() const { return http_.Requests(); }
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const { return http_.RequestsTo(basePath_ + path); }
  int LoginCount() const { return static_cast<int>(RequestsTo("/login").size()); }
  int LogoutCount() const { return static_cast<int>(RequestsTo("/logout").size()); }
  int XsrfCount() const;
  // Requests other than login, logout and the XSRF location.
  std::vector<RecordedRequest> WorkRequests() const;
  void ClearRequests() { http_.ClearRequests(); }

 private:
  bool Authorized(const RecordedRequest& r);
  FakeResponse Login(const RecordedRequest& r);
  void Set(const std::string& path, std::vector<FakeResponse> answers);
  FakeResponse Answer(const std::string& path, FakeResponse fallback);
  void Route(const std::string& method, const std::string& path, bool prefix,
             std::function<FakeResponse(const RecordedRequest&, const std::string& rest)> answer);

  ZpKind kind_;
  std::string basePath_;
  FakeHttpServer http_;
  std::mutex mu_;
  std::vector<std::string> sessions_{};
  std::map<std::string, std::pair<std::vector<FakeResponse>, size_t>> answers_{};
};

// The error bodies of as-code answers.
std::string GenericErrorBody(const std::string& text);
std::string DocumentErrorBody(const std::string& field, const std::string& problem);
std::string ValidationErrorBody(const std::vector<std::vector<std::string>>& rows);  // ciId, propertyName, message
std::string PermissionErrorBody(const std::vector<std::vector<std::string>>& rows);  // ciId, permission

// The entries of a zip archive (for example a recorded request body), in archive order.
std::vector<ZipEntry> ArchiveEntries(const std::string& zip);

}  // namespace zptest
