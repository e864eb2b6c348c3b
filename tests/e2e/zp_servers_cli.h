// `zp` run against the in-process fake deployment and release servers: the server flags of
// both are added to every command line.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/fake_zp_servers.h"

namespace zptest {

class ZpWithServers {
 public:
  ZpWithServers() : deploy(ZpKind::Deploy), release(ZpKind::Release) {}

  FakeZpServer deploy;
  FakeZpServer release;
  ZpRun zp;
  std::string authMethod = "basic";

  RunResult operator()(std::vector<std::string> args) const {
    for (const auto& [product, fake] : {std::pair<std::string, const FakeZpServer*>{"zp-deploy", &deploy},
                                       std::pair<std::string, const FakeZpServer*>{"zp-release", &release}}) {
      args.insert(args.end(), {"--" + product + "-url", fake->url(), "--" + product + "-username", fake->username,
                               "--" + product + "-password", fake->password, "--" + product + "-authmethod",
                               authMethod});
    }
    return zp(args);
  }
};

}  // namespace zptest
