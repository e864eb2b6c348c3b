// An in-process HTTP server for tests, on 127.0.0.1 with a port of the system's choice.
//
// It answers from scripted routes (later routes win over earlier ones), serves folders, files
// and archives, and records every request it gets so tests can check what was sent:
//
//   zptest::FakeHttpServer srv;
//   srv.ServeFile("/repo/index.json", R"(["a"])");
//   srv.Redirect("/old", "/new");
//   srv.Respond("/flaky", {{.status = 500}, {.status = 200, .body = "ok"}});  // in turn, last repeats
//   srv.On("POST", "/api/login", [](const zptest::RecordedRequest& r) { ... return FakeResponse{...}; });
//   ... srv.url() + "/repo" ...
//   EXPECT_EQ(srv.Count("/repo/index.json"), 1);
//
// Anything without a route is answered "404 page not found".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zptest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
  std::string name{};
  std::string filename{};
  std::string contentType{};
  std::string content{};
};

struct RecordedRequest {
  std::string method{};
  std::string path{};    // raw, as sent (still escaped), without the query
  std::string query{};   // raw, without "?"
  std::string target{};  // raw path and query
  HeaderList headers{};  // in the order received
  std::map<std::string, std::string> cookies{};
  std::string body{};
  std::vector<RecordedPart> parts{};  // multipart/form-data entries

  // First value of a header (case-insensitive), empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body{};
  std::string contentType = "text/plain";
  HeaderList headers{};  // extra headers (several Set-Cookie allowed)
  std::chrono::milliseconds delay{0};  // waited before answering
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  FakeHttpServer();  // starts listening at once
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>", no final "/".
  std::string url() const;
  int port() const { return port_; }

  // A handler for one method ("" for any) and one raw path (without query). With
  // `prefix` the route also takes every path below it.
  void On(const std::string& method, const std::string& path, Handler handler, bool prefix = false);
  // Fixed answers for any method; with several, one per request in turn, the last one repeating.
  void Respond(const std::string& path, std::vector<FakeResponse> answers);
  void Respond(const std::string& path, FakeResponse answer) { Respond(path, std::vector<FakeResponse>{answer}); }
  void Status(const std::string& path, int status) { Respond(path, FakeResponse{.status = status}); }
  void ServeFile(const std::string& path, std::string content, std::string contentType = "application/octet-stream");
  // Every file below `folder`, at `prefix` + "/" + its relative path; other paths below the prefix
  // answer 404.
  void ServeFolder(const std::string& prefix, const std::filesystem::path& folder);
  void Redirect(const std::string& path, const std::string& location, int status = 302);
  // Waits before every answer of the path's route (set the route first).
  void Delay(const std::string& path, std::chrono::milliseconds delay);

  std::vector<RecordedRequest> Requests() const;
  // The requests to one raw path (without query), in order.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  int Count(const std::string& path) const { return static_cast<int>(RequestsTo(path).size()); }
  // The raw targets (path and query) of every request, in order.
  std::vector<std::string> Targets() const;
  void ClearRequests();

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix;
    Handler handler;
    std::chrono::milliseconds delay{0};
  };
  struct Impl;

  FakeResponse Dispatch(const RecordedRequest& request);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Route> routes_{};
  std::vector<RecordedRequest> requests_{};
};

// A zip archive built in memory, entries in the given order and names exactly as given (so
// tests can write "../x" or "/abs").
struct ZipEntry {
  enum class Type { File, Folder, Symlink };
  std::string name{};
  std::string content{};  // file data, or the link's target
  Type type = Type::File;
  int mode = 0644;
};
std::string MakeZip(const std::vector<ZipEntry>& entries);
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace zptest
