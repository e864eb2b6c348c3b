// Server credentials on outgoing requests. Method "http" logs in once per product and process
// with a form and then sends the login cookies; "basic" and "token" send Basic authorization
// with every request and keep no state. Logins held at a normal end are logged out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/models/models.h"
#include "platform/errors/result.h"
#include "platform/http/http.h"

namespace auth {

// Adds the credentials of `method` to the request, logging in first (method "http") when this
// process holds no login for the product, and fetching an XSRF token when `xsrf` is on and none
// is held. On failure the request is left untouched.
zp::Status Authenticate(http::Request& request, const models::Product& product, const std::string& method,
                        const std::string& serverUrl, const std::string& username, const std::string& password,
                        bool xsrf);

// The text for refused credentials; never holds the password or token.
zp::Error HandleServer401Response(const models::Product& product, const std::string& method,
                                  const std::string& serverUrl, const std::string& username,
                                  const std::string& password);

// The text of a login answered with 401, which callers replace by HandleServer401Response.
inline constexpr std::string_view kLogin401 = "auth returned 401 http code on login";

// One logout request per held login; answers and failures are ignored.
void Logout();

// Forgets every login, XSRF token and cookie, so the next request logs in again.
void ResetCache();

// The login cookie name of a product: "SESSION_ZPD" or "JSESSIONID".
std::string getProductCookieName(const models::Product& product);

// `url` + path, with a "/" between unless the URL already ends with one.
std::string JoinUrl(const std::string& url, const std::string& path);

}  // namespace auth
