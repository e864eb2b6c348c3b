/*
 * Attaches server credentials to outgoing requests. For method "http", Authenticate logs in once
 * per product with a form POST and keeps the session token, any XSRF token and every cookie of the
 * login answer in process-wide maps. addAuthInformation then replays them on later requests as a
 * Cookie header. An XSRF token is fetched separately only when asked for and not already held.
 * "basic" and "token" only set Basic authorization and keep nothing. Logout walks the held
 * sessions, and ResetCache empties all three maps without contacting any server.
 */
#include "pkg/auth/auth.h"

#include <cctype>
#include <map>
#include <optional>

#include "blueprintlib/pkg/util/status.h"
#include "platform/format/format.h"

namespace auth {
namespace {

// A held login or XSRF token and the server URL it came from; Logout uses ServerUrl to reach the
// same server again.
struct session {
  std::string Token;
  std::string ServerUrl;
};

using Cookie = std::pair<std::string, std::string>;
using Cookies = std::vector<Cookie>;

// Used both as a cookie name and as the source of the X-Xsrf-Token header value.
constexpr std::string_view kXsrfCookie = "XSRF-TOKEN";

// Process-wide; only the main task touches them.
std::map<models::Product, session>& sessions() {
  // Allocated once and never destroyed, so the map stays usable while other static objects are
  // torn down at exit.
  static auto* m = new std::map<models::Product, session>();
  return *m;
}
std::map<models::Product, session>& xsrfSessions() {
  static auto* m = new std::map<models::Product, session>();
  return *m;
}
// All cookies of the last successful login answer per product, replayed on every later "http"
// request to that product.
std::map<models::Product, Cookies>& serverCookies() {
  static auto* m = new std::map<models::Product, Cookies>();
  return *m;
}

// The login, XSRF and logout requests never follow a redirect: a redirect is the answer.
const http::Client& authClient() {
  static const http::Client client(http::Client::Options{.followRedirects = false});
  return client;
}

// Deploy fetches its XSRF token from "zpdeploy/auth"; every other product fetches it from
// "profile".
std::string xsrfLocation(const models::Product& product) {
  return product == models::DeployProduct ? "zpdeploy/auth" : "profile";
}

// "name=value; Path=/; HttpOnly" -> {name, value}.
std::optional<Cookie> parseSetCookie(const std::string& line) {
  // Only the part before the first ';' counts, so attributes such as Path are dropped. A line
  // without '=' or with an empty name gives nothing. Example: ` a = "b" ; Path=/` gives {"a",
  // "b"}.
  std::string first = line.substr(0, line.find(';'));
  auto eq = first.find('=');
  if (eq == std::string::npos) return std::nullopt;
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    s = s.substr(b, e - b + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
  };
  std::string name = trim(first.substr(0, eq));
  if (name.empty()) return std::nullopt;
  return Cookie{name, trim(first.substr(eq + 1))};
}

Cookies answerCookies(const http::Response& response) {
  Cookies out;
  // Unparsable lines are skipped; order and duplicates are kept, so a repeated name appears once
  // per Set-Cookie line in answer order.
  for (const auto& line : response.setCookies) {
    if (auto c = parseSetCookie(line)) out.push_back(*c);
  }
  return out;
}

void addCookie(http::Request& request, const std::string& name, const std::string& value) {
  std::string pair = name + "=" + value;
  // Appends to any existing Cookie header with "; ", so the order of calls is the order the server
  // sees, e.g. "SESSION_ZPD=s; XSRF-TOKEN=x".
  std::string current = http::HeaderValue(request.headers, "Cookie");
  http::SetHeader(request.headers, "Cookie", current.empty() ? pair : current + "; " + pair);
}

void addAuthInformation(http::Request& request, const models::Product& product, const std::string& method,
                        const std::string& username, const std::string& password) {
  // Methods are matched exactly, so any other string, including "HTTP", adds nothing to the
  // request.
  if (method == "basic") {
    request.basicAuth = http::BasicAuth{username, password};
  } else if (method == "token") {
    // A token is sent as the Basic password with an empty user, which encodes as ":token".
    request.basicAuth = http::BasicAuth{"", password};
  } else if (method == "http") {
    std::string cookieName = getProductCookieName(product);
    auto s = sessions().find(product);
    // For "http" the session cookie is always added, with an empty value when no login is held for
    // the product.
    addCookie(request, cookieName, s == sessions().end() ? "" : s->second.Token);
    if (auto x = xsrfSessions().find(product); x != xsrfSessions().end()) {
      addCookie(request, std::string(kXsrfCookie), x->second.Token);
      http::SetHeader(request.headers, "X-Xsrf-Token", x->second.Token);
    }
    if (auto c = serverCookies().find(product); c != serverCookies().end()) {
      for (const auto& [name, value] : c->second) {
        // These two names were already added above from the session maps, so stored copies are
        // skipped to avoid sending either name twice.
        if (name == kXsrfCookie || name == cookieName) continue;
        addCookie(request, name, value);
      }
    }
  }
}

struct loginResult {
  std::string token;
  std::string xsrf;
};

// Redirects are not followed, so a 303 whose Location holds "/login?error=" marks a refused login:
// the reason is printed and the 303 becomes the error. Any other answer below 400, redirects
// included, succeeds when it sets cookieName.
zp::Result<loginResult> doLogin(const http::Request& request, const models::Product& product,
                                const std::string& cookieName) {
  auto answer = authClient().Do(request);
  if (!answer) return answer.error();
  const http::Response& r = *answer;
  if (r.status == 303) {
    std::string location = r.Header("Location");
    constexpr std::string_view marker = "/login?error=";
    if (auto at = location.find(marker); at != std::string::npos) {
      // The reason stays percent-encoded, as the server wrote it.
      std::string reason = location.substr(at + marker.size());
      // When the marker occurs again inside the reason, only the text before its second occurrence
      // is kept.
      if (auto next = reason.find(marker); next != std::string::npos) reason.resize(next);
      // The reason passes through models::VisibleControls before printing; the tests expect
      // control bytes to appear as escaped text.
      util::Error("%s\n", models::VisibleControls(reason));
      return format::Errorf("auth returned %d http code on login", r.status);
    }
  }
  if (r.status >= 400) return format::Errorf("auth returned %d http code on login", r.status);
  Cookies cookies = answerCookies(r);
  loginResult out;
  bool found = false;
  // If a name repeats in the answer, the last value wins, for both the session and the XSRF
  // cookie.
  for (const auto& [name, value] : cookies) {
    if (name == cookieName) {
      out.token = value;
      found = true;
    }
    if (name == kXsrfCookie) out.xsrf = value;
  }
  if (!found) return format::Errorf("can't find cookie '%s'", cookieName);
  // Cookies are stored only on success, so a failed login leaves cookies from an earlier login
  // unchanged.
  serverCookies()[product] = std::move(cookies);
  return out;
}

// Form encoding: letters, digits and "-._~" stay, a space becomes '+', and every other byte
// becomes %XX in upper-case hex. Example: "a b&" gives "a+b%26".
std::string formEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

zp::Result<loginResult> login(const models::Product& product, const std::string& serverUrl,
                              const std::string& username, const std::string& password) {
  http::Request request;
  request.method = "POST";
  request.url = JoinUrl(serverUrl, "login");
  // Password first, then username; the tests check this exact body.
  request.body = "password=" + formEscape(password) + "&username=" + formEscape(username);
  http::SetHeader(request.headers, "Content-Type", "application/x-www-form-urlencoded");
  return doLogin(request, product, getProductCookieName(product));
}

zp::Result<std::string> xsrfToken(const models::Product& product, const std::string& serverUrl,
                                  const std::string& method, const std::string& username,
                                  const std::string& password) {
  http::Request request;
  request.url = JoinUrl(serverUrl, xsrfLocation(product));
  // Built with addAuthInformation, so for "http" the XSRF request already carries the session
  // cookie of the login just made.
  addAuthInformation(request, product, method, username, password);
  auto answer = authClient().Do(request);
  if (!answer) return answer.error();
  if (answer->status >= 400) return format::Errorf("auth returned %d http code on login", answer->status);
  for (const auto& [name, value] : answerCookies(*answer)) {
    // The first XSRF-TOKEN cookie of the answer is returned; the answer's other cookies are not
    // stored.
    if (name == kXsrfCookie) return value;
  }
  return format::Errorf("can't find cookie '%s'", kXsrfCookie);
}

}  // namespace

std::string getProductCookieName(const models::Product& product) {
  return product == models::DeployProduct ? "SESSION_ZPD" : "JSESSIONID";
}

std::string JoinUrl(const std::string& url, const std::string& path) {
  if (!url.empty() && url.back() == '/') return url + path;
  return url + "/" + path;
}

zp::Status Authenticate(http::Request& request, const models::Product& product, const std::string& method,
                        const std::string& serverUrl, const std::string& username, const std::string& password,
                        bool xsrf) {
  // Login happens only when no session is held for the product; the URL is not compared, so
  // another URL for the same product reuses the first login.
  if (method == "http" && !sessions().contains(product)) {
    auto logged = login(product, serverUrl, username, password);
    if (!logged) return logged.error();
    sessions()[product] = session{logged->token, serverUrl};
    // An XSRF token from the login answer is held at once, which makes the separate XSRF request
    // below unnecessary.
    if (!logged->xsrf.empty()) xsrfSessions()[product] = session{logged->xsrf, serverUrl};
  }
  // Runs after the login so the XSRF request carries the session cookie; if it fails, the login
  // just stored is still held.
  if (xsrf && method == "http" && !xsrfSessions().contains(product)) {
    auto token = xsrfToken(product, serverUrl, method, username, password);
    if (!token) return token.error();
    xsrfSessions()[product] = session{*token, serverUrl};
  }
  // Credentials are added only after every step above succeeded.
  addAuthInformation(request, product, method, username, password);
  return zp::Status::Ok();
}

zp::Error HandleServer401Response(const models::Product& product, const std::string& method,
                                  const std::string& serverUrl, const std::string& username,
                                  const std::string& password) {
  // Only whether the secret is empty is reported, never its value, and the URL goes through
  // http::Redact first.
  std::string set = password.empty() ? "not set" : "set";
  std::string detail =
      method == "token"
          ? format::Sprintf("Using %s on URL: %s auth method: %s and token is %s", product, http::Redact(serverUrl), method, set)
          : format::Sprintf("Using for product %s on URL: %s auth method: %s with user: %s and password is %s",
                            product, http::Redact(serverUrl), method, username, set);
  return format::Errorf("401 Request unauthorized. Please check your credentials.\n%s", detail);
}

void Logout() {
  // Only "http" logins enter this map, so basic and token never log out; the sessions stay held
  // until ResetCache.
  for (const auto& [product, s] : sessions()) {
    http::Request request;
    request.url = JoinUrl(s.ServerUrl, "logout");
    addCookie(request, getProductCookieName(product), s.Token);
    (void)authClient().Do(request);
  }
}

// Clears without sending any logout, so logins held at that point are never logged out by Logout.
void ResetCache() {
  sessions().clear();
  xsrfSessions().clear();
  serverCookies().clear();
}

}  // namespace auth
