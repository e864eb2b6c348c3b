// Fakes of the four Git hosting services on 127.0.0.1, each serving one repository over the
// REST requests our providers send, and recording every request (through FakeHttpServer):
//
//   zptest::FakeGitRepo repo{.entries = {{"a/blueprint.yaml", "def"}, {"a/x.txt", "x"}}};
//   zptest::FakeGitHub gh(repo);
//   ... NewGitHubBlueprintRepository(conf, gh.url()) ...
//   EXPECT_EQ(gh.server().Targets(), ...);
//
// With `token` set, a request without the service's form of that credential is answered 401.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace zptest {

// One entry of a repository, in listing order.
struct GitFile {
  std::string path{};
  std::string content{};
  std::string type = "blob";  // "blob", "tree" (a folder) or "commit" (a submodule)
};

struct FakeGitRepo {
  std::string owner = "owner";  // owner, workspace, or Bitbucket Server project key
  std::string name = "repo";
  std::string branch = "master";
  std::string commit = "c0ffee";
  std::string user{};   // Bitbucket Server's user for basic authentication
  std::string token{};  // when set, required on every request
  std::vector<GitFile> entries{};
};

class FakeGitHost {
 public:
  explicit FakeGitHost(FakeGitRepo repo) : repo_(std::move(repo)) {}
  virtual ~FakeGitHost() = default;
  FakeGitHost(const FakeGitHost&) = delete;
  FakeGitHost& operator=(const FakeGitHost&) = delete;

  // The REST base address the provider is given.
  virtual std::string url() const = 0;
  FakeHttpServer& server() { return server_; }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  const FakeGitRepo& repo() const { return repo_; }

 protected:
  FakeHttpServer server_;
  FakeGitRepo repo_;
};

// GitHub REST v3: branches, recursive trees, contents (Base64 in lines of 60, folders as
// listings, files over `sizeLimit` refused with "too_large") and raw downloads at "/raw/...".
class FakeGitHub : public FakeGitHost {
 public:
  explicit FakeGitHub(FakeGitRepo repo);
  std::string url() const override { return server_.url(); }

  size_t sizeLimit = 1024 * 1024;
  bool rateLimitBranch = false;  // 403 with X-RateLimit-Remaining: 0
  bool rateLimitTree = false;
  bool acceptTree = false;  // 202, work scheduled
  std::string downloadBase{};  // where "download_url" points; empty: this fake
};

// GitLab REST v4 below "/api/v4": branches, paged trees (X-Page, X-Total-Pages, X-Next-Page)
// and raw files, the project and the file path each one escaped path element.
class FakeGitLab : public FakeGitHost {
 public:
  explicit FakeGitLab(FakeGitRepo repo);
  // The server's root: the provider adds "/api/v4".
  std::string url() const override { return server_.url(); }

  bool omitTotalPages = false;
};

// Bitbucket Cloud REST 2.0 below "/2.0": commits, paged listings with "next" links (folders
// listed too, `max_depth` honoured) and raw files.
class FakeBitbucketCloud : public FakeGitHost {
 public:
  explicit FakeBitbucketCloud(FakeGitRepo repo);
  std::string url() const override { return server_.url() + "/2.0"; }

  std::string nextBase{};  // where "next" links point; empty: this fake
  bool omitHash = false;   // the commit answer lacks "hash"
  bool omitSelfLink = false;  // listing entries lack "links.self.href"
};

// Bitbucket Server REST 1.0: commits, the file listing (first `limit` paths) and raw files.
class FakeBitbucketServer : public FakeGitHost {
 public:
  explicit FakeBitbucketServer(FakeGitRepo repo);
  std::string url() const override { return server_.url(); }
};

}  // namespace zptest
