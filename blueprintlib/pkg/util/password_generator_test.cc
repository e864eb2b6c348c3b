/*
 * Checks the positions in passwords of several lengths, the redrawing of biased bytes with a
 * scripted source, and that all 62 characters appear over 200 passwords. It also checks that a
 * failing source ends the process through Fatal, whose message is wrapped in terminal colour
 * sequences.
 */
#include "blueprintlib/pkg/util/password_generator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace {

TEST(GeneratePasswordTest, Shapes) {
  for (int round = 0; round < 50; ++round) {
    std::string p = util::GeneratePassword(16);
    ASSERT_EQ(p.size(), 16u);
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(p[i]))) << p;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(p[13]))) << p;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(p[14]))) << p;
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(p[15]))) << p;
  }
  std::string two = util::GeneratePassword(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(two[0])));
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(two[1])));
  std::string one = util::GeneratePassword(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(one[0])));
  EXPECT_EQ(util::GeneratePassword(0), "");
  EXPECT_EQ(util::GeneratePassword(-3), "");
}

TEST(GeneratePasswordTest, BiasedBytesAreDrawnAgain) {
  // 62 letters and digits: 248 = 4 * 62 is the first byte that would favour the first few.
  std::vector<unsigned char> bytes = {255, 248, 1, 10};
  std::size_t next = 0;
  auto old = util::SetRandomSource([&](unsigned char* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) buf[i] = bytes[next++ % bytes.size()];
    return true;
  });
  // 255 and 248 both reach the limit and are drawn again; byte 1 then gives 'b', after three bytes
  // in all.
  EXPECT_EQ(util::randomElement("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), 'b');
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(util::randomElement("0123456789"), '0');  // 10 % 10
  // Restores the earlier source so that later tests use the system's.
  util::SetRandomSource(old);
}

TEST(GeneratePasswordTest, UsesEveryCharacter) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (char c : util::GeneratePassword(20)) seen.insert(c);
  }
  // 200 passwords of 20 characters each are enough to meet every letter and digit.
  EXPECT_EQ(seen.size(), 62u);
}

TEST(GeneratePasswordDeathTest, FailingSourceEndsThroughFatal) {
  // The replaced source lives only in the child process of the death test.
  EXPECT_EXIT(
      {
        util::SetRandomSource([](unsigned char*, std::size_t) { return false; });
        util::GeneratePassword(16);
      },
      ::testing::ExitedWithCode(1), "^\x1b\\[1;33m\x1b\\[1;31mError generating random password\x1b\\[0m\x1b\\[0m$");
}

}  // namespace
