/*
 * Table tests of decideVersionMatch's upgrade, same-version, downgrade, fresh-install and
 * invalid-tag cases, plus tests of VersionCheck's key precedence and of its empty result when no
 * version key is present.
 */
#include "pkg/version/version_check.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionCheck, DecideVersionMatch) {
  struct Case {
    std::string oldVersion, newVersion, message, error;
  };
  const std::vector<Case> cases = {
      {"24.1.0", "24.2.0", "upgrading from 24.1.0 to 24.2.0", ""},
      {"24.2.0-121.15", "24.2.0", "upgrading from 24.2.0-121.15 to 24.2.0", ""},  // a pre-release is below
      {"img:24.1.0", "registry:443/op:24.1.1", "upgrading from img:24.1.0 to registry:443/op:24.1.1", ""},
      {"24.1.0", "24.1.0", "", "the given version 24.1.0 already exists"},
      {"24.2.0", "24.1.0", "", "cannot downgrade the deployment from 24.2.0 to 24.1.0"},
      {"", "24.1.0", "", ""},  // nothing installed
      {"24.1.0", "latest", "", "New version tag latest is not valid: Version tag latest is not valid: Invalid Semantic Version"},
  };
  for (const auto& c : cases) {
    auto r = version::decideVersionMatch(c.oldVersion, c.newVersion);
    if (c.error.empty()) {
      // Rows with no expected error must succeed, including the fresh-install row whose expected
      // message is empty.
      ASSERT_TRUE(r.ok()) << c.oldVersion << " " << r.error().message();
      EXPECT_EQ(*r, c.message);
    } else {
      ASSERT_FALSE(r.ok()) << c.oldVersion;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(VersionCheck, FirstPresentKeyOfTheNewAnswersDecides) {
  using M = std::map<std::string, std::string>;
  // The official version wins over the plain one, and an empty value does not count.
  auto r = version::VersionCheck({{"PrevZpdOfficialVersion", "24.1.0"}, {"PrevZpdVersion", "24.3.0"}},
                                 {{"ZprOfficialVersion", ""}, {"ZpdOfficialVersion", "24.2.0"}, {"ZpdVersion", "24.2.0"}});
  // ZprOfficialVersion is empty and skipped, and ZpdOfficialVersion comes before ZpdVersion, so
  // 24.1.0 is compared with 24.2.0; PrevZpdVersion 24.3.0, which would be a downgrade, is never
  // read.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "upgrading from 24.1.0 to 24.2.0");
  // No listed key is in the new answers, so the loop ends with an empty message even though a
  // previous version exists.
  auto none = version::VersionCheck(M{{"PrevZprVersion", "24.1.0"}}, M{{"Other", "1"}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  auto same = version::VersionCheck(M{{"PrevZprVersion", "24.1.0"}}, M{{"ZprVersion", "24.1.0"}});
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().message(), "the given version 24.1.0 already exists");
}

}  // namespace
