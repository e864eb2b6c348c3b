/*
 * Runs a loopback HTTP server on its own thread for tests. Every request is copied into a
 * RecordedRequest and appended to a shared log before Dispatch picks the newest matching route,
 * whose handler builds the answer. Routes and the log share one mutex, since the test thread
 * writes them while the server's request threads read them. Respond, ServeFile, ServeFolder and
 * Redirect all end in On, and Delay changes routes already added. MakeZip and WriteZip build zip
 * archives in memory or on disk for a test to serve.
 */
#include "tests/support/fake_http_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zptest {
namespace {

bool EqualFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs, at both ends; e.g. " a b\t" gives "a b", and a string of blanks
// alone gives "".
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Merges every Cookie header. A later pair with the same name overwrites an earlier one, and
// pieces without "=" are skipped; e.g. "a=1; b = 2;c" gives {a: 1, b: 2}.
std::map<std::string, std::string> ParseCookies(const HeaderList& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : headers) {
    if (!EqualFold(k, "Cookie")) continue;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ';')) {
      auto eq = item.find('=');
      if (eq == std::string::npos) continue;
      out[TrimBlanks(item.substr(0, eq))] = TrimBlanks(item.substr(eq + 1));
    }
  }
  return out;
}

// Decodes %XX only when both following characters are hex digits, so "%zz" or a trailing "%4" is
// copied as is; e.g. "a%2Fb" becomes "a/b", and "+" stays "+".
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// Returns the first match in received order, so an absent header and an empty one both give "".
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualFold(h.first, name); });
}

struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  // Runs on the server's threads for every registered method and captures `this`, so the server
  // has to stop before the object is destroyed.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target.empty() ? req.path : req.target;
    auto q = r.target.find('?');
    // With no '?', find gives npos and substr keeps the whole target, so path equals target and
    // query is empty.
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // The server library adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.cookies = ParseCookies(r.headers);
    r.body = req.body;
    for (const auto& [name, f] : req.files) r.parts.push_back({name, f.filename, f.content_type, f.content});
    {
      // Recorded before dispatch, so requests answered 404 are logged too, and a request is
      // visible while its delayed answer is still pending.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
    }
    // Called with mu_ released, so a handler may itself call On, Requests or other members that
    // lock.
    FakeResponse answer = Dispatch(r);
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.headers.emplace(k, v);
    // contentType is applied only with a non-empty body; status-only and redirect answers skip
    // set_content.
    if (!answer.body.empty()) res.set_content(answer.body, answer.contentType.c_str());
  };
  auto& s = impl_->server;
  // The catch-all pattern for each method leaves all route matching to Dispatch.
  s.Get(".*", handle);
  s.Post(".*", handle);
  s.Put(".*", handle);
  s.Patch(".*", handle);
  s.Delete(".*", handle);
  s.Options(".*", handle);
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake HTTP server: cannot bind 127.0.0.1");
  // listen_after_bind serves until stop(); the loop below waits until the server reports running,
  // so the constructor returns only once requests can be answered.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() ends listen_after_bind so the join can finish before the routes and mutex the handler
// uses are destroyed.
FakeHttpServer::~FakeHttpServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::On(const std::string& method, const std::string& path, Handler handler, bool prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_.push_back({method, path, prefix, std::move(handler)});
}

// An empty list becomes one default answer (200, empty text). The counter is shared by the
// handler's copies and has its own lock because requests can arrive on several threads; e.g. with
// two answers, requests 1, 2, 3 get answers 0, 1, 1.
void FakeHttpServer::Respond(const std::string& path, std::vector<FakeResponse> answers) {
  if (answers.empty()) answers.push_back({});
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  On("", path, [answers = std::move(answers), state](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(state->first);
    size_t i = std::min(state->second++, answers.size() - 1);
    return answers[i];
  });
}

void FakeHttpServer::ServeFile(const std::string& path, std::string content, std::string contentType) {
  Respond(path, FakeResponse{.status = 200, .body = std::move(content), .contentType = std::move(contentType)});
}

void FakeHttpServer::ServeFolder(const std::string& prefix, const std::filesystem::path& folder) {
  On("", prefix, [prefix, folder](const RecordedRequest& r) {
    std::string rel = PercentDecode(r.path.substr(prefix.size()));
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    auto p = folder / rel;
    std::error_code ec;
    // Gives 404 for the prefix itself, for any relative path containing "..", and for anything not
    // a regular file; passing ec keeps a failed status check from throwing.
    if (rel.empty() || rel.find("..") != std::string::npos || !std::filesystem::is_regular_file(p, ec)) {
      return FakeResponse{.status = 404, .body = "404 page not found\n"};
    }
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return FakeResponse{.status = 200, .body = ss.str(), .contentType = "application/octet-stream"};
  }, true);
}

void FakeHttpServer::Redirect(const std::string& path, const std::string& location, int status) {
  Respond(path, FakeResponse{.status = status, .headers = {{"Location", location}}});
}

// Changes the newest route with exactly this path, whatever its method; with none, it adds a route
// answering an empty 200 after the delay.
void FakeHttpServer::Delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->path == path) {
      it->delay = delay;
      return;
    }
  }
  routes_.push_back({"", path, false, [](const RecordedRequest&) { return FakeResponse{}; }, delay});
}

// Tries routes newest first, so a later route for the same path shadows earlier ones. An empty
// method matches any, and a GET route also takes HEAD. A prefix route compares only the start,
// e.g. "/repo" matches "/repo/x". The handler is copied under the lock and run after it is
// released.
FakeResponse FakeHttpServer::Dispatch(const RecordedRequest& request) {
  Handler handler;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (!it->method.empty() && it->method != request.method &&
          !(it->method == "GET" && request.method == "HEAD")) {
        continue;
      }
      bool match = it->prefix ? request.path.compare(0, it->path.size(), it->path) == 0 : request.path == it->path;
      if (match) {
        handler = it->handler;
        delay = it->delay;
        break;
      }
    }
  }
  if (!handler) return FakeResponse{.status = 404, .body = "404 page not found\n"};
  FakeResponse answer = handler(request);
  // The route delay adds to the handler's own, e.g. 100 ms plus 50 ms waits 150 ms.
  answer.delay += delay;
  return answer;
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Compares the raw path exactly, so "/a?x=1" counts for "/a" but an escaped "/%61" does not.
std::vector<RecordedRequest> FakeHttpServer::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<std::string> FakeHttpServer::Targets() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.target);
  return out;
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

// Collects the archive in `out` through a write callback that appends each block libarchive hands
// it.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    switch (e.type) {
      case ZipEntry::Type::File:
        archive_entry_set_filetype(en, AE_IFREG);
        // The size is set before the header is written, and exactly that many bytes follow as
        // data.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case ZipEntry::Type::Folder:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case ZipEntry::Type::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
    }
    archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
    archive_write_header(a, en);
    if (e.type == ZipEntry::Type::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing flushes the archive's remaining bytes into `out` before it is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << MakeZip(entries);
}

}  // namespace zptest
