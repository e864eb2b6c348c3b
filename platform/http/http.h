// The one HTTP client of the program, on libcurl.
//
// Redirects are followed by our own loop (never by libcurl) so that the final URL is known and
// the credential rules hold on every hop: Authorization, Cookie, PRIVATE-TOKEN and X-Xsrf-Token
// are dropped for good once a redirect leaves the host (name and port) or goes from https to
// http, and a redirect target is sent escaped, never in decoded form.
//
// Proxies come from the environment as usual (HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy,
// NO_PROXY/no_proxy); loopback addresses never go through a proxy.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"

namespace http {

struct Header {
  std::string name{};
  std::string value{};
};
// Ordered, duplicates kept (several Set-Cookie lines stay apart).
using Headers = std::vector<Header>;

// Case-insensitive look-up in a header list: the first value, or empty.
std::string HeaderValue(const Headers& headers, std::string_view name);
bool HasHeader(const Headers& headers, std::string_view name);
// Replaces every header of that name by one with the value.
void SetHeader(Headers& headers, std::string_view name, std::string value);
void RemoveHeader(Headers& headers, std::string_view name);

// One part of a multipart/form-data body: either data in memory or a file streamed from disk.
struct MultipartPart {
  std::string name{};
  std::string data{};
  std::string filePath{};     // when set, the part's content is this file
  std::string fileName{};     // the filename parameter; empty with filePath: the file's base name
  std::string contentType{};  // empty: libcurl's default
};

struct BasicAuth {
  std::string username{};
  std::string password{};
};

struct Response;
struct Request;

// What a redirect hook sees before a redirect is followed: the answer that redirects, and the
// request that is about to be sent (method, URL and headers already adjusted); the hook may
// change that request, or stop the chain by returning an error.
struct RedirectStep {
  const Response& response;
  Request& next;
  int number;  // 1 for the first redirect
};
using RedirectHook = std::function<zp::Status(RedirectStep& step)>;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::string body{};      // sent when bodyFile and multipart are empty; no Content-Type unless a header gives one
  std::string bodyFile{};  // streamed from this file when set
  std::vector<MultipartPart> multipart{};
  std::optional<BasicAuth> basicAuth{};  // sent as an Authorization header (dropped like one)
};

struct Response {
  int status = 0;
  std::string statusText{};  // "404 Not Found"
  Headers headers{};         // of the final answer
  std::vector<std::string> setCookies{};  // every Set-Cookie value of the final answer
  std::string body{};
  std::string finalUrl{};  // the URL of the request that got this answer
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

// The reason phrase of a status code ("Not Found"), empty when unknown.
std::string StatusReason(int status);

class Client {
 public:
  struct Options {
    std::chrono::milliseconds timeout{0};  // total, redirects included; 0 = none
    bool followRedirects = true;           // false: a redirect answer is returned as is
    int maxRedirects = 10;
    RedirectHook onRedirect{};  // called before each followed redirect
    // A body (after decoding: a small gzip body may inflate to gigabytes) or headers larger
    // than these end the exchange with an error.
    std::size_t maxBodyBytes = std::size_t{256} << 20;
    std::size_t maxHeaderBytes = std::size_t{1} << 20;
    // An exchange slower than lowSpeedBytes per second for lowSpeedTime ends with an error (a
    // server that accepts and never answers, say). Not a total time-out: a slow answer that
    // keeps coming is fine.
    long lowSpeedBytes = 1;
    std::chrono::seconds lowSpeedTime{300};
  };

  Client() = default;
  explicit Client(Options options) : options_(std::move(options)) {}

  zp::Result<Response> Do(Request request) const;
  zp::Result<Response> Get(const std::string& url) const {
    Request r;
    r.url = url;
    return Do(std::move(r));
  }

  const Options& options() const { return options_; }
  Options& options() { return options_; }

 private:
  Options options_;
};

// URL helpers, on libcurl's URL parser.
struct UrlParts {
  std::string scheme{};
  std::string host{};
  std::string port{};      // as written, empty when absent
  std::string path{};      // escaped form, as it is sent
  std::string query{};     // without "?"
  std::string user{};
  std::string password{};
};
zp::Result<UrlParts> ParseUrl(const std::string& url);
// Resolves a (possibly relative) reference against a base URL; the result is escaped.
zp::Result<std::string> ResolveUrl(const std::string& base, const std::string& reference);
// Replaces the path of a URL (the path is given escaped).
zp::Result<std::string> WithPath(const std::string& url, const std::string& escapedPath);
// Escapes the bytes that may not appear in a URL as they are (blanks, controls, non-ASCII,
// quotes, angle brackets...), keeping "%XX" escapes, reserved characters and "%" before two hex
// digits as they are; a "%" that starts no escape becomes "%25".
std::string EscapeUrlText(std::string_view text);
// Escapes a decoded path for a URL: everything but letters, digits, "-._~", "/", ":", "@" and
// "!$&'()*+,;=" is written as "%XX" ("%" itself included).
std::string EscapePath(std::string_view path);
// Percent-decoding ("%41" -> "A"); invalid escapes are kept as written.
std::string Unescape(std::string_view text);
// The URL with a password inside it replaced by "*****", for messages.
std::string Redact(const std::string& url);

std::string Base64Encode(std::string_view data);

}  // namespace http
