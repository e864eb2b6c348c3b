/*
 * Tests the reading of a server section, the map of built-in values, and BuildContext. The
 * readServerConfig cases cover method defaulting, the token taking the password's place, and the
 * messages for required keys. BuildContextTest installs fake seams for each test that record what
 * the server kinds and the blueprint constructor were handed, so no real server is built. TearDown
 * turns verbose mode off and restores the previous seams.
 */
#include "pkg/zp/context_builder.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace zp {
namespace {

// EXPECT is used instead of ASSERT because ASSERT cannot be used in a function that returns a
// value. YAML that fails to read is reported, but a store is still returned.
config::Store StoreFrom(const std::string& yamlText) {
  config::Store store;
  EXPECT_TRUE(store.ReadConfig(yamlText).ok());
  return store;
}

TEST(ReadServerConfig, Cases) {
  struct Case {
    const char* name;
    const char* config;
    // Each case pairs a configuration text with either the exact expected error message or the
    // expected settings. The settings are ignored when err is set.
    const char* err;  // nullptr: success
    ServerSettings want;
  } cases[] = {
      {"token only: method token, password is the token, user emptied",
       "zp-deploy:\n  url: http://h:4516/\n  username: admin\n  token: tok\n", nullptr,
       {"http://h:4516/", "token", "", "tok", "zp-deploy"}},
      {"no method, no token: http", "zp-deploy:\n  url: http://h/\n  username: u\n  password: p\n", nullptr,
       {"http://h/", "http", "u", "p", "zp-deploy"}},
      {"basic kept, token ignored", "zp-deploy:\n  url: /rel\n  username: u\n  password: p\n  authmethod: basic\n  token: t\n",
       nullptr, {"/rel", "basic", "u", "p", "zp-deploy"}},
      {"other methods are taken over", "zp-deploy:\n  url: http://h/\n  username: u\n  password: p\n  authmethod: Basic\n",
       nullptr, {"http://h/", "Basic", "u", "p", "zp-deploy"}},
      {"basic with a token but no password",
       "zp-deploy:\n  url: http://h/\n  username: u\n  authmethod: basic\n  token: t\n",
       "configuration property zp-deploy.password is required if zp-deploy.url is set", {}},
      {"http without user", "zp-deploy:\n  url: http://h/\n  password: p\n",
       "configuration property zp-deploy.username is required if zp-deploy.url is set", {}},
      {"token method without token", "zp-deploy:\n  url: http://h/\n  authmethod: token\n",
       "configuration property zp-deploy.token is required if zp-deploy.url is set", {}},
      {"not a request target", "zp-deploy:\n  url: localhost:4516\n  username: u\n  password: p\n",
       "parse \"localhost:4516\": invalid URI for request", {}},
  };
  // Every case builds its own store, so no key leaks from one case into the next.
  for (const auto& c : cases) {
    config::Store store = StoreFrom(c.config);
    // The same section and product that BuildContext passes for the deploy server.
    auto got = readServerConfig(store, "zp-deploy", "zp-deploy");
    if (c.err != nullptr) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.err) << c.name;
      // Error cases stop here and never inspect the settings.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    ASSERT_TRUE(got->has_value()) << c.name;
    const ServerSettings& s = **got;
    EXPECT_EQ(s.Url, c.want.Url) << c.name;
    EXPECT_EQ(s.AuthMethod, c.want.AuthMethod) << c.name;
    EXPECT_EQ(s.Username, c.want.Username) << c.name;
    EXPECT_EQ(s.Password, c.want.Password) << c.name;
    EXPECT_EQ(s.Product, c.want.Product) << c.name;
  }
}

TEST(ReadServerConfig, EmptyUrlMeansAbsent) {
  // An explicitly empty url and a missing section both give no settings and no error, even when
  // the section has other keys.
  for (const char* cfg : {"zp-release:\n  url: \"\"\n  username: u\n", "other: 1\n"}) {
    config::Store store = StoreFrom(cfg);
    auto got = readServerConfig(store, "zp-release", "zp-release");
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->has_value());
  }
}

TEST(ServerConfigDefaults, RawAnswersOfTheStore) {
  config::Store store = StoreFrom(
      "zp-deploy:\n  url: http://d/\n  username: du\n  password: dp\n  token: dt\n"
      "zp-release:\n  url: http://r/\n");
  Values want{{"ZP_DEPLOY_URL", "http://d/"}, {"ZP_DEPLOY_USERNAME", "du"}, {"ZP_DEPLOY_PASSWORD", "dp"},
              {"ZP_DEPLOY_PAT", "dt"},       {"ZP_DEPLOY_AUTHMETHOD", ""},  {"ZP_RELEASE_URL", "http://r/"},
              {"ZP_RELEASE_USERNAME", ""},   {"ZP_RELEASE_PASSWORD", ""},   {"ZP_RELEASE_PAT", ""},
              {"ZP_RELEASE_AUTHMETHOD", ""}};
  // All ten names are present. Unset keys map to empty strings, and authmethod is not defaulted
  // here the way readServerConfig defaults it.
  EXPECT_EQ(getServerConfigDefaults(store), want);
}

class BuildContextTest : public ::testing::Test {
 protected:
  // ScopedSeams saves the seams in force before the test. TearDown's reset puts them back, which
  // also undoes any direct assignment to Seams() made inside a test.
  void SetUp() override { seams_ = std::make_unique<ScopedSeams>(FakeSeams()); }
  void TearDown() override {
    util::IsVerbose = false;
    seams_.reset();
  }

  ContextSeams FakeSeams() {
    ContextSeams s;
    s.ConstructBlueprintContext = [this](config::Store&, const std::string& path, const std::string& version) {
      // Path and version are joined with "|" so one string checks both arguments.
      blueprintCalls.push_back(path + "|" + version);
      return zp::Result<blueprint::BlueprintContext>(blueprint::BlueprintContext{});
    };
    // The server kinds are built elsewhere; here only what they are built from is recorded.
    s.NewDeployServer = [this](const ServerSettings& settings, const DeployHomes& homes) {
      deployMade.emplace_back(settings, homes);
      // A null server is returned because the tests only look at the recorded arguments.
      return std::shared_ptr<ZPServer>();
    };
    s.NewReleaseServer = [this](const ServerSettings& settings, const std::string& home) {
      releaseMade.emplace_back(settings, home);
      return std::shared_ptr<ZPServer>();
    };
    return s;
  }

  zptest::TempDir dir_;
  std::unique_ptr<ScopedSeams> seams_;
  std::vector<std::string> blueprintCalls;
  std::vector<std::pair<ServerSettings, DeployHomes>> deployMade;
  std::vector<std::pair<ServerSettings, std::string>> releaseMade;
};

TEST_F(BuildContextTest, ServersBlueprintsAndValues) {
  config::Store store = StoreFrom(
      "zp-deploy:\n  url: http://d:4516/\n  username: admin\n  password: pw\n"
      "  applications-home: Applications/A\n  environments-home: Environments/E\n"
      "zp-release:\n  url: http://r:5516/\n  token: rt\n  home: Folder\n");
  const std::string file = dir_.Write("v.zpvals", "greeting=hello\n").string();
  const Values cmd{{"extra", "1"}};
  // One command-line value, one value file, no SCM info and version "1.2.3".
  auto ctx = BuildContext(store, &cmd, {file}, nullptr, "1.2.3");
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();

  ASSERT_EQ(deployMade.size(), 1u);
  EXPECT_EQ(deployMade[0].first.Url, "http://d:4516/");
  EXPECT_EQ(deployMade[0].first.Product, "zp-deploy");
  EXPECT_EQ(deployMade[0].second.ApplicationsHome, "Applications/A");
  EXPECT_EQ(deployMade[0].second.EnvironmentsHome, "Environments/E");
  // Homes missing from the section come through as empty strings.
  EXPECT_EQ(deployMade[0].second.ConfigurationHome, "");
  ASSERT_EQ(releaseMade.size(), 1u);
  // The release section has only a token, so the method defaults to "token", the username is empty
  // and the password is the token "rt".
  EXPECT_EQ(releaseMade[0].first.AuthMethod, "token");
  EXPECT_EQ(releaseMade[0].first.Username, "");
  EXPECT_EQ(releaseMade[0].first.Password, "rt");
  EXPECT_EQ(releaseMade[0].first.Product, "zp-release");
  EXPECT_EQ(releaseMade[0].second, "Folder");

  // The config path the builder resolved is expected under dir_.home(), paired with the version
  // passed in.
  EXPECT_EQ(blueprintCalls, (std::vector<std::string>{(dir_.home() / ".kelvanor/config.yaml").string() + "|1.2.3"}));
  ASSERT_TRUE(ctx->BlueprintContext);

  EXPECT_EQ(ctx->values.at("greeting"), "hello");
  EXPECT_EQ(ctx->values.at("extra"), "1");
  // The store's own answers are values too: the deploy password, the release token under
  // ZP_RELEASE_PAT, and the unset authmethod as an empty string.
  EXPECT_EQ(ctx->values.at("ZP_DEPLOY_PASSWORD"), "pw");
  EXPECT_EQ(ctx->values.at("ZP_RELEASE_PAT"), "rt");
  EXPECT_EQ(ctx->values.at("ZP_RELEASE_AUTHMETHOD"), "");
}

TEST_F(BuildContextTest, AbsentServerAndPrintedConfiguration) {
  // Credentials inside the deploy URL, plus two password strings containing "secret", let the
  // printout be checked for leaks.
  config::Store store = StoreFrom(
      "zp-deploy:\n  url: http://user:pw@d/\n  username: admin\n  password: very-secret\n"
      "  applications-home: A\n  configuration-home: C\n  environments-home: E\n  infrastructure-home: I\n"
      "zp-release:\n  url: \"\"\n  password: other-secret\n");
  auto ctx = BuildContext(store, nullptr, {}, nullptr, "");
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  EXPECT_TRUE(ctx->deploySettings.has_value());
  EXPECT_EQ(deployMade.size(), 1u);
  EXPECT_FALSE(ctx->releaseSettings.has_value());
  EXPECT_TRUE(releaseMade.empty());
  EXPECT_FALSE(ctx->ZPRelease);

  // The printout is checked with verbose mode on. TearDown turns it off again.
  util::IsVerbose = true;
  console::ScopedCapture capture;
  ctx->PrintConfiguration();
  // The homes print in the format's order (Applications, Environments, Infrastructure,
  // Configuration), not in the struct's field order.
  EXPECT_EQ(capture.out(),
            "Cendrix Deploy:\n  URL: http://user:*****@d/\n  Username: admin\n  Applications home: A\n"
            "  Environments home: E\n  Infrastructure home: I\n  Configuration home: C\n"
            "Cendrix Release:\n  not configured\n"
            "Active Blueprint Context:\n  \n");
  // Neither password string appears anywhere in the output.
  EXPECT_EQ(capture.out().find("secret"), std::string::npos);
}

TEST_F(BuildContextTest, FirstFailureIsReturned) {
  // This overrides only the blueprint seam of the fixture's fakes. The server fakes keep
  // recording.
  Seams().ConstructBlueprintContext = [](config::Store&, const std::string&, const std::string&) {
    return zp::Result<blueprint::BlueprintContext>(
        zp::Error("current repository name 'x' is not matching with any of the defined repositories"));
  };

  // A missing username fails the deploy section first, so the failing blueprint seam does not
  // decide the result.
  config::Store bad = StoreFrom("zp-deploy:\n  url: http://d/\n  password: p\n");
  auto ctx = BuildContext(bad, nullptr, {}, nullptr, "");
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().message(), "configuration property zp-deploy.username is required if zp-deploy.url is set");

  config::Store good = StoreFrom("zp-deploy:\n  url: http://d/\n  username: u\n  password: p\n");
  // With a valid section the build reaches the blueprint seam, and that seam's error is returned
  // unchanged.
  ctx = BuildContext(good, nullptr, {}, nullptr, "");
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().message(), "current repository name 'x' is not matching with any of the defined repositories");
}

TEST_F(BuildContextTest, InvalidValueNameFailsTheBuild) {
  config::Store store = StoreFrom("{}");
  // The value file defines a name that begins with a digit. The test only checks that the expected
  // phrase appears inside the message.
  const std::string file = dir_.Write("v.zpvals", "9lives=cat\n").string();
  auto ctx = BuildContext(store, nullptr, {file}, nullptr, "");
  ASSERT_FALSE(ctx.ok());
  EXPECT_NE(ctx.error().message().find("the name of the value 9lives is invalid"), std::string::npos);
}

}  // namespace
}  // namespace zp
