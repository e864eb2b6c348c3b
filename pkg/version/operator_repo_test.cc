/*
 * Checks the location each switch pair selects for version 26.1.0, including the case where either
 * switch is not exactly "true", and that the download-server choice opens an HTTP repository under
 * the fixed name.
 */
#include "pkg/version/operator_repo.h"

#include <gtest/gtest.h>

#include "zp/build_settings.h"

namespace {

TEST(OperatorRepo, LocationFollowsTheBuildSwitches) {
  const std::string group = zp::build::kMakerGroupPath;
  struct Case {
    const char* nightly;
    const char* snapshot;
    std::string expected;
  };
  // Both switches true follows the snapshot rule, and "TRUE" or "yes" fall through to the download
  // server.
  const Case cases[] = {
      {"false", "false", std::string(zp::build::kDownloadHost) + "/public/zp-op-blueprints/26.1.0/"},
      {"true", "false",
       std::string(zp::build::kArtifactHost) + "/nexus/service/local/repositories/cendrix-public/content/" + group +
           "/zp-op-blueprints/26.1.0/zp-op-blueprints-26.1.0.zip"},
      {"true", "true", "~/.m2/repository/" + group + "/zp-op-blueprints/26.1.0/zp-op-blueprints-26.1.0.zip"},
      {"false", "true", "~/.m2/repository/" + group + "/zp-op-blueprints/26.1.0/zp-op-blueprints-26.1.0.zip"},
      // Only the exact text counts.
      {"TRUE", "yes", std::string(zp::build::kDownloadHost) + "/public/zp-op-blueprints/26.1.0/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version::GetHttpRepoUrl("26.1.0", c.nightly, c.snapshot), c.expected) << c.nightly << c.snapshot;
  }
}

// Only the download-server branch is built here; the zip branches would need the archive on disk
// or on the artifact host.
TEST(OperatorRepo, DownloadServerGivesAnHttpRepository) {
  auto repo = version::GetHttpRepoOperator("26.1.0", "false", "false");
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  EXPECT_EQ((*repo)->GetName(), "zp-op-blueprint");
  EXPECT_EQ((*repo)->GetProvider(), "http");
}

}  // namespace
