// Run contexts over the fake servers for the tests of this folder.
#pragma once

#include <memory>
#include <string>

#include "pkg/zp/context.h"
#include "pkg/zp/server.h"
#include "tests/support/fake_zp_servers.h"

namespace apply::testing {

inline std::shared_ptr<zp::SimpleHTTPServer> Transport(const zptest::FakeZpServer& srv) {
  auto s = std::make_shared<zp::SimpleHTTPServer>();
  s->Url = srv.url();
  s->AuthMethod = "basic";
  s->Username = "admin";
  s->Password = "admin";
  s->Product = srv.kind() == zptest::ZpKind::Deploy ? "zp-deploy" : "zp-release";
  return s;
}

// A context whose servers are the fakes given (either may be null).
inline zp::Context ContextFor(const zptest::FakeZpServer* deploy, const zptest::FakeZpServer* release) {
  zp::Context ctx;
  if (deploy != nullptr) {
    auto d = std::make_shared<zp::ZPDeployServer>();
    d->Server = Transport(*deploy);
    ctx.ZPDeploy = d;
  }
  if (release != nullptr) {
    auto r = std::make_shared<zp::ZPReleaseServer>();
    r->Server = Transport(*release);
    ctx.ZPRelease = r;
  }
  return ctx;
}

inline zp::Document DocFor(std::string apiVersion, std::string kind = "Applications") {
  zp::Document d;
  d.Kind = std::move(kind);
  d.ApiVersion = std::move(apiVersion);
  return d;
}

// Changes that report a task of the server.
inline zp::Changes TaskChanges(const zptest::FakeZpServer& srv, std::string id, bool started = true) {
  zp::Changes c;
  c.Server = Transport(srv);
  c.Task = zp::TaskInfo{std::move(id), "Deploy app", started};
  return c;
}

}  // namespace apply::testing
