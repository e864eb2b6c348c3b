/*
 * Tests authentication against fake deploy and release servers. They count the login, XSRF and
 * logout requests each fake receives and check the Cookie, Authorization and X-Xsrf-Token headers
 * of its work requests. Logins are held process-wide, so every test clears them with ResetCache at
 * start and end to keep state from passing between tests. Send authenticates a request and then
 * sends it with a plain client, which the fake records as work.
 */
#include "pkg/auth/auth.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "tests/support/fake_zp_servers.h"

namespace {

using zptest::FakeLogin;
using zptest::FakeZpServer;
using zptest::ZpKind;

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { auth::ResetCache(); }
  void TearDown() override { auth::ResetCache(); }

  // Authenticates and sends one GET of the apply path's neighbour, the XSRF location or another path.
  zp::Status Send(FakeZpServer& srv, const std::string& method, const std::string& path = "plexano/tasks/v2/t",
                  bool xsrf = false, std::string password = "admin") {
    http::Request r;
    r.url = auth::JoinUrl(srv.url(), path);
    std::string product = srv.kind() == ZpKind::Deploy ? "zp-deploy" : "zp-release";
    // When Authenticate fails nothing is sent, so a failed login leaves the fake's work requests
    // empty.
    auto s = auth::Authenticate(r, product, method, srv.url(), "admin", password, xsrf);
    if (!s) return s;
    // Only a transport failure fails here; the answer's HTTP status is not checked.
    auto answer = http::Client().Do(r);
    if (!answer) return answer.error();
    return zp::Status::Ok();
  }
};

// Five requests over two servers log in once per server. The extra ROUTE login cookie is replayed
// after the session cookie, and with xsrf off no XSRF request is made.
TEST_F(AuthTest, OneLoginPerServerPerRunAndCookiesOnEveryRequest) {
  FakeZpServer deploy(ZpKind::Deploy), release(ZpKind::Release);
  deploy.login.extraCookies = {{"ROUTE", "r1"}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(deploy, "http"));
  ASSERT_TRUE(Send(release, "http", "releases/r"));
  ASSERT_TRUE(Send(release, "http", "releases/r"));
  EXPECT_EQ(deploy.LoginCount(), 1);
  EXPECT_EQ(release.LoginCount(), 1);

  auto login = deploy.RequestsTo("/login")[0];
  EXPECT_EQ(login.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The default "admin" values need no escaping, so the body shows the field order directly.
  EXPECT_EQ(login.body, "password=admin&username=admin");
  for (const auto& r : deploy.WorkRequests()) {
    EXPECT_EQ(r.Header("Cookie"), "SESSION_ZPD=session-1; ROUTE=r1");
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("X-Xsrf-Token"));
  }
  EXPECT_EQ(release.WorkRequests()[0].cookies.at("JSESSIONID"), "session-1");
  EXPECT_EQ(deploy.XsrfCount(), 0);
}

// The held XSRF token comes from the login, so Authenticate skips the XSRF fetch. The Cookie order
// follows addAuthInformation: session, then XSRF, then the remaining stored cookies.
TEST_F(AuthTest, XsrfFromTheLoginAnswerIsSentAsCookieAndHeader) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.login.xsrf = true;
  deploy.login.extraCookies = {{"LB", "x"}, {"XSRF-TOKEN", "xsrf-2"}};
  ASSERT_TRUE(Send(deploy, "http", "plexano/plugin-manager/list", /*xsrf=*/true));
  ASSERT_TRUE(Send(deploy, "http", "plexano/plugin-manager/list", true));
  EXPECT_EQ(deploy.XsrfCount(), 0);  // the login answer gave it
  for (const auto& r : deploy.WorkRequests()) {
    // The last XSRF cookie of the login answer wins; stored cookies of that name are not repeated.
    EXPECT_EQ(r.Header("Cookie"), "SESSION_ZPD=session-1; XSRF-TOKEN=xsrf-2; LB=x");
    EXPECT_EQ(r.Header("X-Xsrf-Token"), "xsrf-2");
  }
}

// The login answer has no XSRF cookie here, so the first xsrf request fetches one from
// zpdeploy/auth with only the session cookie, and the second request reuses it.
TEST_F(AuthTest, XsrfFetchedOnceWhenTheLoginGaveNone) {
  FakeZpServer deploy(ZpKind::Deploy);
  ASSERT_TRUE(Send(deploy, "http", "plexano/plugin-manager/list", true));
  ASSERT_TRUE(Send(deploy, "http", "plexano/plugin-manager/list", true));
  EXPECT_EQ(deploy.XsrfCount(), 1);
  auto xsrf = deploy.RequestsTo("/zpdeploy/auth")[0];
  EXPECT_EQ(xsrf.Header("Cookie"), "SESSION_ZPD=session-1");
  for (const auto& r : deploy.WorkRequests()) {
    EXPECT_EQ(r.Header("Cookie"), "SESSION_ZPD=session-1; XSRF-TOKEN=xsrf-1");
    EXPECT_EQ(r.Header("X-Xsrf-Token"), "xsrf-1");
  }
  // Without the switch no XSRF request is made.
  FakeZpServer release(ZpKind::Release);
  ASSERT_TRUE(Send(release, "http", "api/v1/plugin-manager/list"));
  EXPECT_EQ(release.XsrfCount(), 0);
}

// The XSRF fetch applies only to "http", so basic and token fill Authorization even with xsrf on.
// Logout afterwards finds no held session and sends nothing.
TEST_F(AuthTest, BasicAndTokenSendAuthorizationAndNoCookies) {
  FakeZpServer deploy(ZpKind::Deploy);
  ASSERT_TRUE(Send(deploy, "basic", "plexano/tasks/v2/t", /*xsrf=*/true));
  ASSERT_TRUE(Send(deploy, "token", "plexano/tasks/v2/t", true, "tok"));
  ASSERT_TRUE(Send(deploy, "HTTP"));  // not a known method: nothing added, no login
  auto sent = deploy.WorkRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Basic " + http::Base64Encode("admin:admin"));
  // The token method sends an empty user, so ":tok" is what gets encoded.
  EXPECT_EQ(sent[1].Header("Authorization"), "Basic " + http::Base64Encode(":tok"));
  EXPECT_FALSE(sent[2].HasHeader("Authorization"));
  for (const auto& r : sent) EXPECT_FALSE(r.HasHeader("Cookie"));
  EXPECT_EQ(deploy.LoginCount(), 0);
  EXPECT_EQ(deploy.XsrfCount(), 0);
  auth::Logout();
  EXPECT_EQ(deploy.LogoutCount(), 0);
}

// A 303 to the error location fails with the 303 status text, prints the reason through
// util::Error, and sends no work request.
TEST_F(AuthTest, ErrorRedirectPrintsTheReasonAndFails) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.login.mode = FakeLogin::Mode::ErrorRedirect;
  deploy.login.reason = "Bad%20credentials";
  console::ScopedCapture capture;
  auto s = Send(deploy, "http");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "auth returned 303 http code on login");
  EXPECT_EQ(capture.err(), "\x1b[1;33mBad%20credentials\n\x1b[0m");
  EXPECT_TRUE(deploy.WorkRequests().empty());
  // Nothing was held, so the next request logs in again.
  deploy.login.mode = FakeLogin::Mode::Ok;
  ASSERT_TRUE(Send(deploy, "http"));
  // The refused attempt counts as a login too, hence two.
  EXPECT_EQ(deploy.LoginCount(), 2);
}

TEST_F(AuthTest, ReasonWithControlCharactersIsMadeVisible) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.login.mode = FakeLogin::Mode::ErrorRedirect;
  // The reason holds raw ESC and BEL bytes.
  deploy.login.reason = "x\x1b]0;owned\x07y";
  console::ScopedCapture capture;
  ASSERT_FALSE(Send(deploy, "http"));
  // The output shows those bytes as the literal text \x1b and \x07.
  EXPECT_NE(capture.err().find("x\\x1b]0;owned\\x07y"), std::string::npos) << capture.err();
}

// Each case starts from an empty cache and a fresh fake. A 401 or 500 fails on its status, and a
// missing login cookie fails by name. A 302 or 303 to /welcome succeeds because its Location lacks
// the error marker.
TEST_F(AuthTest, LoginFailuresByStatusAndCookie) {
  struct Case {
    ZpKind kind;
    FakeLogin::Mode mode;
    int status;
    std::string want;
  } cases[] = {
      {ZpKind::Deploy, FakeLogin::Mode::Unauthorized, 0, "auth returned 401 http code on login"},
      {ZpKind::Deploy, FakeLogin::Mode::ServerError, 0, "auth returned 500 http code on login"},
      {ZpKind::Deploy, FakeLogin::Mode::MissingCookie, 0, "can't find cookie 'SESSION_ZPD'"},
      {ZpKind::Release, FakeLogin::Mode::MissingCookie, 0, "can't find cookie 'JSESSIONID'"},
      // A redirect to another place is not followed and not an error when the cookie is set.
      {ZpKind::Deploy, FakeLogin::Mode::Redirect, 302, ""},
      {ZpKind::Release, FakeLogin::Mode::Redirect, 303, ""},
  };
  for (const auto& c : cases) {
    auth::ResetCache();
    FakeZpServer srv(c.kind);
    srv.login.mode = c.mode;
    srv.login.status = c.status;
    srv.login.location = "/welcome";
    auto s = Send(srv, "http", c.kind == ZpKind::Deploy ? "plexano/tasks/v2/t" : "releases/r");
    SCOPED_TRACE(c.want);
    if (c.want.empty()) {
      EXPECT_TRUE(s);
      // No request reached /welcome, so the auth client did not follow the redirect.
      EXPECT_EQ(srv.RequestsTo("/welcome").size(), 0u);
      EXPECT_EQ(srv.WorkRequests().size(), 1u);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.want);
      EXPECT_TRUE(srv.WorkRequests().empty());
    }
  }
}

// Checks both message shapes, and that neither the token nor a password embedded in the URL
// appears in the text.
TEST_F(AuthTest, Handle401TextNeverShowsTheSecret) {
  EXPECT_EQ(auth::HandleServer401Response("zp-deploy", "http", "http://h:1/", "admin", "pw").message(),
            "401 Request unauthorized. Please check your credentials.\n"
            "Using for product zp-deploy on URL: http://h:1/ auth method: http with user: admin and password is set");
  EXPECT_EQ(auth::HandleServer401Response("zp-release", "token", "http://h:1", "", "").message(),
            "401 Request unauthorized. Please check your credentials.\n"
            "Using zp-release on URL: http://h:1 auth method: token and token is not set");
  std::string withToken = auth::HandleServer401Response("zp-release", "token", "http://h:1", "", "secret").message();
  EXPECT_EQ(withToken.find("secret"), std::string::npos);
  EXPECT_NE(withToken.find("token is set"), std::string::npos);
  // A password inside the URL is not shown either.
  std::string inUrl = auth::HandleServer401Response("zp-deploy", "basic", "http://u:pw@h/", "u", "pw").message();
  EXPECT_EQ(inUrl.find(":pw@"), std::string::npos) << inUrl;
}

// Only the deploy "http" login is held, since basic on release holds nothing, so Logout sends one
// GET carrying the deploy session cookie.
TEST_F(AuthTest, LogoutOnlyForHeldHttpLoginsAndNotAfterReset) {
  FakeZpServer deploy(ZpKind::Deploy), release(ZpKind::Release);
  ASSERT_TRUE(Send(deploy, "http"));
  ASSERT_TRUE(Send(release, "basic", "releases/r"));
  auth::Logout();
  EXPECT_EQ(deploy.LogoutCount(), 1);
  EXPECT_EQ(release.LogoutCount(), 0);
  auto logout = deploy.RequestsTo("/logout")[0];
  EXPECT_EQ(logout.method, "GET");
  EXPECT_EQ(logout.Header("Cookie"), "SESSION_ZPD=session-1");

  // After a reset the next request logs in again and only that login is logged out.
  deploy.ClearRequests();
  // Forgets the deploy login without logging out, so the next Logout reaches only the release
  // login made afterwards.
  auth::ResetCache();
  ASSERT_TRUE(Send(release, "http", "releases/r"));
  ASSERT_TRUE(Send(release, "http", "releases/r"));
  auth::Logout();
  EXPECT_EQ(deploy.LogoutCount(), 0);
  // Two requests after the reset still log in only once.
  EXPECT_EQ(release.LoginCount(), 1);
  EXPECT_EQ(release.LogoutCount(), 1);
}

// The fake serves under /deploy. With or without a trailing slash, login, XSRF and logout each
// reach it once, and JoinUrl yields the same request URL.
TEST_F(AuthTest, BasePathAndTrailingSlashGiveTheSameRequests) {
  for (std::string suffix : {"", "/"}) {
    auth::ResetCache();
    FakeZpServer deploy(ZpKind::Deploy, "/deploy");
    http::Request r;
    std::string url = deploy.url() + suffix;
    r.url = auth::JoinUrl(url, "x");
    ASSERT_TRUE(auth::Authenticate(r, "zp-deploy", "http", url, "admin", "admin", true));
    EXPECT_EQ(deploy.LoginCount(), 1);
    EXPECT_EQ(deploy.XsrfCount(), 1);
    EXPECT_EQ(r.url, deploy.url() + "/x");
    auth::Logout();
    EXPECT_EQ(deploy.LogoutCount(), 1);
  }
}

}  // namespace
