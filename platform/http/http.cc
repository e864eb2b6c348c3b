/*
 * Sends HTTP requests through libcurl's easy interface, and holds the URL, header and encoding
 * helpers those requests rely on. Client::Do escapes and parses the URL, then loops. In each pass,
 * Perform runs one exchange with redirects off and collects the body and headers through the
 * Transfer callbacks, under size, speed and time limits. Do then decides whether to follow a
 * Location answer, rewriting the method and dropping credential headers once a hop leaves the
 * first URL's trust. The total time-out is shared by all hops: what is left of it is recomputed
 * before each exchange.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/format/format.h"
#include "platform/interrupt/interrupt.h"

namespace http {
namespace {

// Compares byte by byte after tolower, with lengths checked first, so "Content-Type" matches
// "content-type" but never "Content-Type " with a trailing blank.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks, tabs, CR and LF from both ends only; "  a b\r\n" becomes "a b", and an all-blank
// input gives "".
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// call_once runs libcurl's global setup a single time, even when several threads start exchanges
// at once. Perform calls it before each easy handle is created.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one libcurl URL handle for the life of the object. Get turns a missing part or any lookup
// error into "", so an absent port reads as empty.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return "";
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// CURLU_NON_SUPPORT_SCHEME lets URLs with schemes libcurl does not handle still parse. The message
// shows the URL through Redact, so a password in it is masked.
zp::Status SetUrl(CurlUrl& u, const std::string& url) {
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return format::Errorf("parse %q: %s", Redact(url), std::string(curl_url_strerror(rc)));
  return {};
}

// The credential headers that never follow a request to another origin.
constexpr std::string_view kCredentialHeaders[] = {"Authorization", "Cookie", "PRIVATE-TOKEN", "X-Xsrf-Token"};

std::string EffectivePort(const UrlParts& u) {
  if (!u.port.empty()) return u.port;
  if (u.scheme == "https") return "443";
  if (u.scheme == "http") return "80";
  return "";
}

// True when credentials of a request to `from` may go on to `to`.
bool SameTrust(const UrlParts& from, const UrlParts& to) {
  // Going from https to http loses trust, while http to https keeps it as long as host and port
  // match; hosts are compared after lowering.
  if (from.scheme == "https" && to.scheme != "https") return false;
  return Lower(from.host) == Lower(to.host) && EffectivePort(from) == EffectivePort(to);
}

// Proxy settings from the environment, upper-case names first.
std::string EnvAny(const char* upper, const char* lower) {
  // An empty value counts as unset, so HTTPS_PROXY="" falls back to https_proxy.
  for (const char* n : {upper, lower}) {
    const char* v = std::getenv(n);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

// Per-exchange state shared by the body and header callbacks through their user pointer; it lives
// on Perform's stack while curl_easy_perform runs.
struct Transfer {
  std::string body;
  Headers headers;
  std::string statusLine;
  std::size_t maxBody = 0;
  std::size_t maxHeaders = 0;
  std::size_t headerBytes = 0;
  // Set when a limit stopped the transfer: the error to report.
  std::string overLimit;
};

// Returning less than given makes libcurl stop the transfer.
size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // body.size() never exceeds maxBody, because a chunk that would pass it is refused, so the
  // subtraction cannot wrap. With maxBody 1048576 and 1048000 bytes held, a 1000-byte chunk is
  // refused. Returning 0 makes libcurl abort, and Perform then reports overLimit.
  if (size * n > t->maxBody - t->body.size()) {
    t->overLimit = format::Sprintf("response body larger than %d bytes", static_cast<std::uint64_t>(t->maxBody));
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

// Called once per received header line, including status lines and the blank line that ends each
// block.
size_t WriteHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // headerBytes is never reset, so the limit covers every header block of the exchange, interim
  // answers included.
  if (size * n > t->maxHeaders - t->headerBytes) {
    t->overLimit = format::Sprintf("response headers larger than %d bytes", static_cast<std::uint64_t>(t->maxHeaders));
    return 0;
  }
  t->headerBytes += size * n;
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after "100 Continue", for one): start over.
    t->headers.clear();
    t->statusLine = Trim(line);
    return size * n;
  }
  // Lines without a colon, such as the closing blank line, count toward the limit but are not
  // stored.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return size * n;
}

// A recorded signal stops the transfer; the caller then ends the run.
int StopOnInterrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return interrupt::Pending() != 0 ? 1 : 0; }

// fread returns 0 at end of file or on error, which libcurl takes as the end of the upload.
size_t ReadFile(char* buffer, size_t size, size_t n, void* user) {
  return std::fread(buffer, 1, size * n, static_cast<std::FILE*>(user));
}

std::string StatusTextFrom(const std::string& statusLine, int status) {
  // "HTTP/1.1 404 Not Found" -> "404 Not Found"; HTTP/2 has no reason phrase.
  auto sp = statusLine.find(' ');
  std::string rest = sp == std::string::npos ? "" : Trim(statusLine.substr(sp + 1));
  auto sp2 = rest.find(' ');
  std::string reason = sp2 == std::string::npos ? "" : Trim(rest.substr(sp2 + 1));
  // For an HTTP/2 line "HTTP/2 404", rest is "404" with no second space, so the reason comes from
  // the table: "404 Not Found".
  if (reason.empty()) reason = StatusReason(status);
  return format::Sprintf("%d %s", status, reason);
}

// Used only in messages: "POST" and "post" both become "Post", and an empty method becomes "Get".
std::string MethodName(const std::string& m) {
  if (m.empty()) return "Get";
  std::string s = Lower(m);
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A CR or LF would end the header line early and start one of the sender's choosing; a NUL
// would cut it. Values come from outside (a remote URL, a commit, a cookie), so they are refused
// before anything is sent; the value itself is not shown, it may be a credential.
zp::Status CheckHeaders(const Request& req) {
  // A name may not hold ':' either, since that would split it into a different name and value.
  // Only the header name is quoted in the error.
  for (const auto& h : req.headers) {
    if (h.name.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos ||
        h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return format::Errorf("%s %q: refusing the header %q: it holds a line break or NUL character",
                            MethodName(req.method.empty() ? "GET" : req.method), Redact(req.url), h.name);
    }
  }
  return {};
}

// One exchange, no redirects. `timeoutMs` 0 means none.
zp::Result<Response> Perform(const Request& req, long long timeoutMs, const Client::Options& options) {
  // Headers are checked before any handle exists, so a refused request opens no connection.
  if (auto st = CheckHeaders(req); !st.ok()) return st.error();
  GlobalInit();
  // The unique_ptr with curl_easy_cleanup releases the handle on every early return below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return zp::Error("cannot create an HTTP handle");
  CURL* c = curl.get();
  Transfer t;
  t.maxBody = options.maxBodyBytes;
  t.maxHeaders = options.maxHeaderBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters when exchanges run on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Redirects stay off here because Client::Do follows them itself, hop by hop.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty string asks libcurl to offer and decode every encoding it supports. WriteBody
  // therefore sees decoded bytes, and maxBodyBytes caps the inflated size.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // libcurl calls the progress function only while NOPROGRESS is 0; that callback is what lets a
  // pending interrupt stop a stalled transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopOnInterrupt);
  // A timeoutMs of 0 or less sets no total limit, leaving only the low-speed check.
  if (timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  // With lowSpeedBytes 1 and lowSpeedTime 300, an exchange that moves under 1 byte per second for
  // 300 seconds ends with CURLE_OPERATION_TIMEDOUT.
  if (options.lowSpeedTime.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count()));
  }

  // Proxies: the environment decides, never for loopback.
  bool https = Lower(req.url.substr(0, 6)) == "https:";
  std::string proxy = https ? EnvAny("HTTPS_PROXY", "https_proxy") : EnvAny("HTTP_PROXY", "http_proxy");
  std::string noProxy = EnvAny("NO_PROXY", "no_proxy");
  noProxy += noProxy.empty() ? "" : ",";
  noProxy += "localhost,127.0.0.1,::1";
  // The proxy is set even when empty, and libcurl treats an empty proxy string as no proxy, so
  // only the lookup above decides.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());

  // libcurl reads the list during the transfer, so it must outlive curl_easy_perform. add keeps
  // ownership in the unique_ptr across each append.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  // An empty value is written as "Name;", libcurl's form for sending a header that has no value.
  for (const auto& h : req.headers) add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  // An explicit Authorization header takes precedence over basicAuth.
  if (req.basicAuth && !HasHeader(req.headers, "Authorization")) {
    add("Authorization: Basic " + Base64Encode(req.basicAuth->username + ":" + req.basicAuth->password));
  }
  // An empty Expect header stops libcurl from adding "Expect: 100-continue" and waiting for the
  // interim answer before sending a body.
  add("Expect:");

  // mime and file hold what libcurl reads during the transfer, so they live in this scope until
  // perform returns.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(nullptr, std::fclose);
  const std::string method = req.method.empty() ? "GET" : req.method;
  // Body sources are tried in a fixed order, multipart, then bodyFile, then body; once an earlier
  // one is set, the later ones are ignored.
  if (!req.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      if (!p.filePath.empty()) {
        if (curl_mime_filedata(part, p.filePath.c_str()) != CURLE_OK) {
          return format::Errorf("open %s: no such file or directory", p.filePath);
        }
        // Without an explicit fileName, the part is labelled with the base name, so
        // "/tmp/a/report.txt" is sent as "report.txt".
        std::string fn = p.fileName.empty() ? std::filesystem::path(p.filePath).filename().string() : p.fileName;
        curl_mime_filename(part, fn.c_str());
      } else {
        curl_mime_data(part, p.data.data(), p.data.size());
        if (!p.fileName.empty()) curl_mime_filename(part, p.fileName.c_str());
      }
      if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // MIMEPOST makes a POST; any other method keeps the form body and only changes the request
    // line.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (!req.bodyFile.empty()) {
    std::error_code ec;
    // The size is read first so libcurl can send a Content-Length.
    auto size = std::filesystem::file_size(req.bodyFile, ec);
    if (ec) return format::Errorf("open %s: %s", req.bodyFile, ec.message());
    file.reset(std::fopen(req.bodyFile.c_str(), "rb"));
    if (!file) return format::Errorf("open %s: cannot read the file", req.bodyFile);
    // UPLOAD alone would send a PUT; the CUSTOMREQUEST below replaces that with the caller's
    // method.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadFile);
    curl_easy_setopt(c, CURLOPT_READDATA, file.get());
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" && req.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (!req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // libcurl would label the body as a form; a body goes out with the caller's type or none.
    if (!HasHeader(req.headers, "Content-Type")) add("Content-Type:");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    // Methods such as DELETE or OPTIONS without any body only change the request line.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(c);
  // Ends the process when a signal was recorded during the transfer, before any result reaches the
  // caller.
  interrupt::ExitIfPending();
  if (rc != CURLE_OK) {
    // A refused chunk surfaces from libcurl as a generic write error, so the limit message comes
    // first. A time-out with no total limit can only come from the low-speed check, so with
    // lowSpeedTime 1 it reads "no progress for 1s".
    std::string why = !t.overLimit.empty() ? t.overLimit
                      : rc == CURLE_OPERATION_TIMEDOUT && timeoutMs <= 0
                          ? format::Sprintf("no progress for %ds", static_cast<std::int64_t>(options.lowSpeedTime.count()))
                      : errbuf[0] != '\0' ? std::string(errbuf)
                                          : std::string(curl_easy_strerror(rc));
    return format::Errorf("%s %q: %s", MethodName(method), Redact(req.url), why);
  }
  long status = 0;
  // status stays 0 if libcurl got no response code.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Response r;
  r.status = static_cast<int>(status);
  r.statusText = StatusTextFrom(t.statusLine, r.status);
  r.headers = std::move(t.headers);
  for (const auto& h : r.headers) {
    // Every Set-Cookie line becomes its own entry, in order, as HeaderValue would only return the
    // first.
    if (EqualFold(h.name, "Set-Cookie")) r.setCookies.push_back(h.value);
  }
  r.body = std::move(t.body);
  // The URL of this single exchange; after redirects it is the last hop's URL.
  r.finalUrl = req.url;
  return r;
}

// Only these codes are followed; 300 and 304 are returned as they are.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The first match wins, so with two Set-Cookie headers only the first value comes back; an absent
// header and an empty one both give "".
std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return "";
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return EqualFold(h.name, name); });
}

// Removes every header of that name in any letter case, keeping the others in order.
void RemoveHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualFold(h.name, name); });
}

// The new header goes to the end, so replacing one moves it after the headers that were there.
void SetHeader(Headers& headers, std::string_view name, std::string value) {
  RemoveHeader(headers, name);
  headers.push_back({std::string(name), std::move(value)});
}

// Codes outside the table give "", leaving StatusTextFrom without a reason phrase to append.
std::string StatusReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

zp::Result<Response> Client::Do(Request request) const {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Recomputed before each hop so the total time-out spans the whole chain. 0 means none, and a
  // used-up budget gives 1 rather than 0 or less, because 0 would mean no limit in Perform. With
  // 5000 ms set and 4990 used, the next hop gets 10 ms.
  auto remaining = [&]() -> long long {
    if (options_.timeout.count() <= 0) return 0;
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::max<long long>(1, (options_.timeout - used).count());
  };

  // Escaping first means the same string is parsed, sent and compared for trust.
  request.url = EscapeUrlText(request.url);
  auto first = ParseUrl(request.url);
  if (!first.ok()) return first.error();
  // Trust is always judged against this first URL, never against the previous hop.
  UrlParts origin = *first;
  bool credentialsDropped = false;

  for (int redirects = 0;; ++redirects) {
    auto res = Perform(request, remaining(), options_);
    if (!res.ok()) return res.error();
    Response& resp = *res;
    std::string location = resp.Header("Location");
    // A redirect status without Location, or any answer when following is off, is returned as a
    // normal answer.
    if (!options_.followRedirects || !IsRedirect(resp.status) || location.empty()) return res;
    // redirects counts the hops already followed, so maxRedirects 10 allows ten follows and fails
    // on the eleventh redirect answer.
    if (redirects >= options_.maxRedirects) {
      return format::Errorf("%s %q: stopped after %d redirects", MethodName(request.method), Redact(request.url),
                            options_.maxRedirects);
    }
    auto next = ResolveUrl(request.url, location);
    if (!next.ok()) return next.error();
    auto nextParts = ParseUrl(*next);
    if (!nextParts.ok()) return nextParts.error();

    Request follow = request;
    follow.url = *next;
    // 301, 302 and 303 turn any method but GET and HEAD into a body-less GET and drop the body's
    // type and length headers; 307 and 308 resend method and body unchanged.
    if ((resp.status == 301 || resp.status == 302 || resp.status == 303) && follow.method != "GET" &&
        follow.method != "HEAD") {
      follow.method = "GET";
      follow.body.clear();
      follow.bodyFile.clear();
      follow.multipart.clear();
      RemoveHeader(follow.headers, "Content-Type");
      RemoveHeader(follow.headers, "Content-Length");
    }
    // Once credentials have been dropped they stay dropped, even if a later hop comes back.
    if (credentialsDropped || !SameTrust(origin, *nextParts)) {
      credentialsDropped = true;
      // basicAuth is cleared as well, since Perform would otherwise turn it back into an
      // Authorization header.
      for (auto name : kCredentialHeaders) RemoveHeader(follow.headers, name);
      follow.basicAuth.reset();
    }
    if (options_.onRedirect) {
      RedirectStep step{resp, follow, redirects + 1};
      if (auto st = options_.onRedirect(step); !st.ok()) return st.error();
      // The hook may set a plain-text URL. Escaping it again keeps the next exchange and
      // ResolveUrl on an escaped URL and leaves existing %XX escapes as they are.
      follow.url = EscapeUrlText(follow.url);
    }
    request = std::move(follow);
  }
}

// Only the scheme is lowercased; the host keeps its case and is lowered when compared. User and
// password are percent-decoded, while path and query stay escaped.
zp::Result<UrlParts> ParseUrl(const std::string& url) {
  CurlUrl u;
  if (auto st = SetUrl(u, url); !st.ok()) return st.error();
  UrlParts p;
  p.scheme = Lower(u.Get(CURLUPART_SCHEME));
  p.host = u.Get(CURLUPART_HOST);
  p.port = u.Get(CURLUPART_PORT);
  p.path = u.Get(CURLUPART_PATH);
  p.query = u.Get(CURLUPART_QUERY);
  p.user = u.Get(CURLUPART_USER, CURLU_URLDECODE);
  p.password = u.Get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  return p;
}

zp::Result<std::string> ResolveUrl(const std::string& base, const std::string& reference) {
  CurlUrl u;
  if (auto st = SetUrl(u, base); !st.ok()) return st.error();
  std::string ref = EscapeUrlText(reference);
  if (auto st = SetUrl(u, ref); !st.ok()) return st.error();
  // The fragment is cleared so it is never sent in the next request.
  curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
  return u.Get(CURLUPART_URL);
}

zp::Result<std::string> WithPath(const std::string& url, const std::string& escapedPath) {
  // Plain text surgery, so the escapes stay exactly as given.
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return format::Errorf("parse %q: missing scheme", Redact(url));
  size_t pathStart = url.find_first_of("/?#", schemeEnd + 3);
  if (pathStart == std::string::npos) pathStart = url.size();
  size_t pathEnd = url.find_first_of("?#", pathStart);
  if (pathEnd == std::string::npos) pathEnd = url.size();
  // A path without a leading slash gets one, and an empty path becomes "/".
  std::string path = escapedPath.empty() || escapedPath[0] != '/' ? "/" + escapedPath : escapedPath;
  return url.substr(0, pathStart) + path + url.substr(pathEnd);
}

std::string EscapeUrlText(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool keep = std::isalnum(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
                                       std::string_view::npos;
    // A '%' is kept only when two hex digits follow, so "100%" becomes "100%25" while "%2F" stays
    // as it is.
    if (c == '%') keep = i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      // Every other byte, non-ASCII ones included, becomes an uppercase %XX escape: a space gives
      // "%20".
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Unlike EscapeUrlText, this escapes '?', '#', '[', ']' and '%', so a decoded path cannot
    // start a query or fragment: "a b?c" becomes "a%20b%3Fc".
    if (std::isalnum(c) || std::string_view("-._~/:@!$&'()*+,;=").find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes "A"; a '%' not followed by two hex digits, as in "%zz", is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && val(text[i + 1]) >= 0 && val(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(val(text[i + 1]) * 16 + val(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Redact(const std::string& url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return url;
  size_t authStart = schemeEnd + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string::npos) authEnd = url.size();
  auto at = url.rfind('@', authEnd);
  if (at == std::string::npos || at < authStart) return url;
  auto colon = url.find(':', authStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "*****" + url.substr(at);
}

// Standard base64 with '=' padding, taking three bytes at a time into four characters. A 7-byte
// input gives two full groups and one leftover byte: 8 + 4 = 12 characters, ending in "==".
std::string Base64Encode(std::string_view data) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves whole groups, rounding up: 7 bytes reserve (7 + 2) / 3 * 4 = 12.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], tbl[v & 63]};
  }
  if (i + 1 == data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace http
