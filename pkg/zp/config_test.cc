/*
 * Tests credential splitting and the precedence of configuration sources, using ScopedEnv to set
 * or remove variables and restore them afterwards.
 */
#include "pkg/zp/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/cli/flag.h"
#include "platform/config/config.h"
#include "tests/support/temp_dir.h"

namespace {

class ScopedEnv {
 public:
  // A null value removes the variable for the scope; its earlier value, or its absence, is saved
  // first.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Each variable gets back its earlier value, or is removed if it had none.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Credentials, ExistingUserNameIsKept) {
  ScopedEnv env{{"ZP_DEPLOY_CREDENTIALS", "alice:s3cret"},
                {"ZP_DEPLOY_USERNAME", "bob"},
                {"ZP_DEPLOY_PASSWORD", nullptr},
                {"ZP_RELEASE_CREDENTIALS", "carol:"},
                {"ZP_RELEASE_USERNAME", ""},
                {"ZP_RELEASE_PASSWORD", nullptr}};
  // ZP_DEPLOY_USERNAME already holds bob, so only the password is taken from the credentials.
  ASSERT_TRUE(zp::ProcessCredentials().ok());
  EXPECT_STREQ(std::getenv("ZP_DEPLOY_USERNAME"), "bob");
  EXPECT_STREQ(std::getenv("ZP_DEPLOY_PASSWORD"), "s3cret");
  // An existing empty variable is kept too; an empty password is accepted.
  EXPECT_STREQ(std::getenv("ZP_RELEASE_USERNAME"), "");
  EXPECT_STREQ(std::getenv("ZP_RELEASE_PASSWORD"), "");
}

TEST(InitConfig, FlagBeatsEnvironmentBeatsFile) {
  zptest::TempDir tmp;
  auto file = tmp.Write("cfg.yaml", "zp-deploy:\n  url: http://file/\n  username: fileuser\n");
  cli::FlagSet flags;
  cli::Flag& url = flags.String("zp-deploy-url", "", nullptr, "http://default/", "");
  cli::Flag& user = flags.String("zp-deploy-username", "", nullptr, "admin", "");
  cli::Flag& token = flags.String("zp-deploy-token", "", nullptr, "", "");
  config::Store& store = config::Global();
  ASSERT_TRUE(store.BindFlag("zp-deploy.url", &url).ok());
  ASSERT_TRUE(store.BindFlag("zp-deploy.username", &user).ok());
  ASSERT_TRUE(store.BindFlag("zp-deploy.token", &token).ok());
  // The flags live on this test's stack and the file in its folder: the process-wide store
  // starts afresh afterwards, so later tests in this process see neither.
  struct Restore {
    config::Store& s;
    ~Restore() { s = config::Store(); }
  } restore{store};
  // Both credentials variables are removed so that ProcessCredentials neither fails nor sets
  // anything here.
  ScopedEnv env{{"ZP_DEPLOY_URL", "http://env/"}, {"ZP_DEPLOY_TOKEN", ""}, {"ZP_DEPLOY_CREDENTIALS", nullptr},
                {"ZP_RELEASE_CREDENTIALS", nullptr}};
  zp::initConfig(file.string());
  // The environment value beats the file's url; username has no variable and an unset flag, so it
  // comes from the file rather than the flag's default.
  EXPECT_EQ(store.GetString("zp-deploy.url"), "http://env/");
  EXPECT_EQ(store.GetString("zp-deploy.username"), "fileuser");
  // An empty variable does not count.
  EXPECT_EQ(store.GetString("zp-deploy.token"), "");
  // Setting the flag afterwards changes the result without another initConfig, so lookups read the
  // bound flag at call time.
  ASSERT_TRUE(url.Set("http://flag/").ok());
  EXPECT_EQ(store.GetString("zp-deploy.url"), "http://flag/");
}

}  // namespace
