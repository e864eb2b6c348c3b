// `zp apply` and `zp preview` run as a user would, against in-process fake servers on 127.0.0.1
// named in the configuration file of a temporary HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/fake_zp_servers.h"

namespace zptest {

// Each test gets fake deploy and release servers plus a program run. SetUp runs after all three
// members are built, so the servers' URLs are known when the configuration is written.
class ApplyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(zp_.dir() / "bp");
    std::filesystem::create_directories(zp_.dir() / "tmp");
    // TMPDIR sends the program's temporary files into tmp, which is the folder TempLeft inspects.
    zp_.env["TMPDIR"] = (zp_.dir() / "tmp").string();
    // Both server sections and a local blueprint repository rooted at bp go into one configuration
    // file below the run's HOME.
    zp_.Write("home/.kelvanor/config.yaml", Section("zp-deploy", deploy_) + Section("zp-release", release_) +
                                                "blueprint:\n  current-repository: local\n  repositories:\n"
                                                "  - name: local\n    type: local\n    path: " +
                                                (zp_.dir() / "bp").string() + "\n");
  }
  static std::string Section(const std::string& name, const FakeZpServer& srv) {
    return name + ":\n  url: " + srv.url() + "/\n  username: admin\n  password: admin\n  authmethod: http\n";
  }
  RunResult Run(const std::vector<std::string>& args) { return zp_(args); }
  std::string Write(const std::string& rel, const std::string& text) { return zp_.Write(rel, text).string(); }
  // Files left in the temporary folder of the run.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> names;
    // Only direct entries are listed, in the iterator's unspecified order.
    for (const auto& e : std::filesystem::directory_iterator(zp_.dir() / "tmp")) names.push_back(e.path().string());
    return names;
  }
  static std::vector<RecordedRequest> ScmHeaders(const std::vector<RecordedRequest>& requests) {
    std::vector<RecordedRequest> with;
    for (const auto& r : requests) {
      for (const auto& h : r.headers) {
        // rfind with position 0 is a prefix test. The break adds a request once, however many
        // matching headers it carries.
        if (h.first.rfind("X-Kelvanor-Scm", 0) == 0) {
          with.push_back(r);
          break;
        }
      }
    }
    return with;
  }

  FakeZpServer deploy_{ZpKind::Deploy};
  FakeZpServer release_{ZpKind::Release};
  ZpRun zp_;
};

}  // namespace zptest
