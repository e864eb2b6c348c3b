/*
 * Tests the configuration store. The cases cover layer precedence, the environment switch,
 * case-insensitive and dotted keys, text forms, list-of-map decoding, gathering all settings, list
 * flags, read errors, reading named files, and writing files with private permissions. Fixture
 * supplies a store with one bound text flag and a map that stands for the environment. Tests that
 * touch disk use zptest::TempDir.
 */
#include "platform/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using yaml::Value;

// A store over a fake environment with one bound text flag.
struct Fixture {
  config::Store store;
  cli::FlagSet flags;
  std::map<std::string, std::string> env;
  // Points into flags, where the bound flag lives.
  cli::Flag* url;

  Fixture() {
    // The flag's own name differs from the key it is bound to; the store finds it only through the
    // bound key.
    url = &flags.String("zp-deploy-url", "", nullptr, "http://localhost:4516/", "URL");
    EXPECT_TRUE(store.BindFlag("zp-deploy.url", url).ok());
    // The lookup reads the env map at call time, so a test can add variables after the fixture is
    // built.
    store.SetEnvLookup([this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    store.AutomaticEnv();
  }
};

// Each row adds one more layer, and want is the value of the highest layer present. In "empty
// environment is skipped", ZP_DEPLOY_URL is "", so FromEnv returns nothing and the file answers.
TEST(ConfigStore, Precedence) {
  struct Case {
    const char* name;
    bool file, envSet, envEmpty, flagGiven, runtime;
    const char* want;
  };
  const Case cases[] = {
      {"flag default only", false, false, false, false, false, "http://localhost:4516/"},
      {"file over flag default", true, false, false, false, false, "http://file/"},
      {"environment over file", true, true, false, false, false, "http://env/"},
      {"empty environment is skipped", true, false, true, false, false, "http://file/"},
      {"flag given over environment", true, true, false, true, false, "http://flag/"},
      {"run-time value over everything", true, true, false, true, true, "http://runtime/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.file) {
      ASSERT_TRUE(f.store.ReadConfig("zp-deploy:\n  url: http://file/\n").ok());
    }
    if (c.envSet) f.env["ZP_DEPLOY_URL"] = "http://env/";
    if (c.envEmpty) f.env["ZP_DEPLOY_URL"] = "";
    if (c.flagGiven) {
      // Setting the flag marks it changed, which lifts it above environment and file.
      ASSERT_TRUE(f.url->Set("http://flag/").ok());
    }
    if (c.runtime) f.store.Set("zp-deploy.url", "http://runtime/");
    EXPECT_EQ(f.store.GetString("zp-deploy.url"), c.want);
  }
}

TEST(ConfigStore, EnvironmentOnlyWhenConnected) {
  config::Store store;
  std::map<std::string, std::string> env{{"ZP_RELEASE_TOKEN", "t"}, {"ZP_DEPLOY_APPLICATIONS_HOME", "Apps"}};
  store.SetEnvLookup([&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  // Before AutomaticEnv the variable is ignored, even though the lookup has it.
  EXPECT_EQ(store.GetString("zp-release.token"), "");
  store.AutomaticEnv();
  EXPECT_EQ(store.GetString("zp-release.token"), "t");
  // A mixed-case key is lowered before EnvName, which gives ZP_DEPLOY_APPLICATIONS_HOME.
  EXPECT_EQ(store.GetString("ZP-Deploy.Applications-Home"), "Apps");
  EXPECT_EQ(config::EnvName("zp-deploy.applications-home"), "ZP_DEPLOY_APPLICATIONS_HOME");
}

TEST(ConfigStore, KeysAreCaseInsensitiveAtEveryDepth) {
  config::Store store;
  // Keys are mixed case at the top, nested and inside list items; values such as "Local" and
  // "/Some/Where" must keep their case.
  ASSERT_TRUE(store
                  .ReadConfig("ZP-Deploy:\n  URL: http://X/\nBlueprint:\n  Current-Repository: Mine\n"
                              "  Repositories:\n  - Name: Mine\n    TYPE: Local\n    Path: /Some/Where\n")
                  .ok());
  EXPECT_EQ(store.GetString("zp-deploy.url"), "http://X/");
  EXPECT_EQ(store.GetString("ZP-DEPLOY.Url"), "http://X/");
  EXPECT_EQ(store.GetString("blueprint.current-repository"), "Mine");
  auto repos = store.UnmarshalKey("blueprint.repositories");
  ASSERT_TRUE(repos.ok()) << repos.error().message();
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ((*repos)[0], (config::TextMap{{"name", "Mine"}, {"type", "Local"}, {"path", "/Some/Where"}}));
}

TEST(ConfigStore, DottedKeyWrittenWhole) {
  config::Store store;
  // The whole dotted key is a single top-level entry, which Search finds by trying the joined key
  // first.
  ASSERT_TRUE(store.ReadConfig("zp-deploy.url: http://whole/\n").ok());
  EXPECT_EQ(store.GetString("zp-deploy.url"), "http://whole/");
}

TEST(ConfigStore, TextForms) {
  config::Store store;
  // Covers int, float with and without a fraction, bool, list, mapping, null and a negative int.
  ASSERT_TRUE(store.ReadConfig("a: 5\nb: 1.5\nc: 1000000.0\nd: true\ne: [x]\nf: {g: h}\ni: ~\nj: -7\n").ok());
  const std::pair<const char*, const char*> cases[] = {
      {"a", "5"}, {"b", "1.5"}, {"c", "1000000"}, {"d", "true"}, {"e", ""},
      {"f", ""},  {"i", ""},    {"j", "-7"},      {"missing", ""},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(store.GetString(key), want) << key;
  // Get keeps the decoded type; only GetString turns it into text.
  EXPECT_EQ(store.Get("a"), Value(5));
  EXPECT_TRUE(store.Get("missing").IsNull());
}

TEST(ConfigStore, UnmarshalKeyShapes) {
  struct Case {
    const char* yaml;
    std::vector<config::TextMap> want;
    // The test checks for success by looking at the first character of this string.
    const char* error;  // empty: success
  };
  const Case cases[] = {
      {"r:\n- {name: a, port: 80, enabled: true, ratio: 0.5, none: ~}\n- ~\n",
       {{{"name", "a"}, {"port", "80"}, {"enabled", "true"}, {"ratio", "0.5"}, {"none", ""}}, {}},
       ""},
      {"r: {name: single}\n", {{{"name", "single"}}}, ""},
      {"other: 1\n", {}, ""},
      {"r: []\n", {}, ""},
      {"r: text\n", {}, "'r' expected a list of maps, got 'string'"},
      {"r:\n- plain\n", {}, "'r[0]' expected a map, got 'string'"},
      {"r:\n- {name: a}\n- {name: [x]}\n", {}, "'r[1][name]' expected type 'string', got 'list'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    config::Store store;
    ASSERT_TRUE(store.ReadConfig(c.yaml).ok());
    auto got = store.UnmarshalKey("r");
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Combines every layer in one store. ZP_DEPLOY_USERNAME is set after reading and beats the file's
// "admin". The token flag's empty default still counts as a value. The file's null password is
// listed by AllKeys but dropped by AllSettings.
TEST(ConfigStore, RunTimeValuesAndAllSettings) {
  Fixture f;
  cli::Flag& token = f.flags.String("zp-deploy-token", "", nullptr, "", "token");
  ASSERT_TRUE(f.store.BindFlag("zp-deploy.token", &token).ok());
  ASSERT_TRUE(f.store.ReadConfig("zp-deploy:\n  username: admin\n  password: ~\nblueprint:\n  current-repository: A\n").ok());
  // A run-time list of maps: keys lower-cased, values kept.
  yaml::Map repo;
  repo.Set("Name", "RI Raviroravo");
  // Both the key and the map's own key are mixed case; the store keeps them lower-cased.
  f.store.Set("Blueprint.Repositories", Value(Value::List{Value(repo)}));
  f.env["ZP_DEPLOY_USERNAME"] = "envuser";

  Value all = f.store.AllSettings();
  ASSERT_TRUE(all.IsMap());
  const Value& d = all["zp-deploy"];
  EXPECT_EQ(d["username"], Value("envuser"));
  EXPECT_EQ(d["url"], Value("http://localhost:4516/"));
  EXPECT_EQ(d["token"], Value(""));
  EXPECT_FALSE(d.AsMap().Contains("password"));  // no value in any layer
  EXPECT_EQ(all["blueprint"]["current-repository"], Value("A"));
  yaml::Map lowered;
  lowered.Set("name", "RI Raviroravo");
  EXPECT_EQ(all["blueprint"]["repositories"], Value(Value::List{Value(lowered)}));
  EXPECT_EQ(f.store.AllKeys(),
            (std::vector<std::string>{"blueprint.current-repository", "blueprint.repositories", "zp-deploy.password",
                                      "zp-deploy.token", "zp-deploy.url", "zp-deploy.username"}));
  // The parent key answers from the first layer that has it.
  EXPECT_TRUE(f.store.Get("blueprint")["repositories"].IsList());
}

TEST(ConfigStore, ListAndMapFlags) {
  config::Store store;
  cli::FlagSet flags;
  cli::Flag& files = flags.StringArray("file", "f", nullptr, {}, "files");
  ASSERT_TRUE(store.BindFlag("files", &files).ok());
  // Each Set adds one item to the array flag, and Get returns the two items as a list.
  ASSERT_TRUE(files.Set("a").ok());
  ASSERT_TRUE(files.Set("b").ok());
  EXPECT_EQ(store.Get("files"), Value(Value::List{"a", "b"}));
  // A null flag is rejected.
  EXPECT_FALSE(store.BindFlag("x", nullptr).ok());
}

TEST(ConfigStore, ReadErrors) {
  config::Store store;
  ASSERT_TRUE(store.ReadConfig("a: 1\n").ok());
  // The unclosed list fails parsing and is reported with the parser's message after the prefix.
  zp::Status st = store.ReadConfig("a: [1\n");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), StartsWith("While parsing config: yaml: "));
  // A top-level list parses but is rejected as not a mapping.
  st = store.ReadConfig("- a\n- b\n");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "While parsing config: the configuration is a list, not a mapping");
  // A failed read leaves the earlier content.
  EXPECT_EQ(store.GetString("a"), "1");
  // An empty file is an empty configuration.
  ASSERT_TRUE(store.ReadConfig("").ok());
  EXPECT_EQ(store.GetString("a"), "");
}

TEST(ConfigStore, ReadInConfig) {
  zptest::TempDir dir;
  config::Store store;
  // With no file named, the error is the coded one.
  zp::Status st = store.ReadInConfig();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(config::kConfigFileNotFound));

  std::string missing = (dir.path() / "missing.yaml").string();
  store.SetConfigFile(missing);
  st = store.ReadInConfig();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "open " + missing + ": no such file or directory");

  // A directory opens but fails on reading.
  store.SetConfigFile(dir.path().string());
  st = store.ReadInConfig();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("is a directory"));

  // Read as YAML whatever the extension.
  auto path = dir.Write("conf.txt", "zp-release:\n  url: http://r/\n");
  store.SetConfigFile(path.string());
  ASSERT_TRUE(store.ReadInConfig().ok());
  EXPECT_EQ(store.GetString("zp-release.url"), "http://r/");
  EXPECT_EQ(store.ConfigFileUsed(), path.string());
}

// A second store read from a file's bytes, completed at run time and written back: keys lower
// case and in the writer's order, values set at run time included.
TEST(ConfigFile, RoundTripThroughSecondStore) {
  zptest::TempDir dir;
  // Mixed-case keys and a null password go in. The output has lower-case keys, sorted map entries,
  // the run-time value added and no password.
  auto path = dir.Write("config.yaml",
                        "Blueprint:\n  Repositories:\n  - Name: mine\n    Type: local\n    Path: /x\n"
                        "zp-deploy:\n  URL: http://d/\n  password: ~\n");
  config::Store fresh;
  fresh.SetConfigFile(path.string());
  ASSERT_TRUE(fresh.ReadInConfig().ok());
  fresh.Set("blueprint.current-repository", "RI Raviroravo");
  ASSERT_TRUE(fresh.WriteConfigAs(path.string()).ok());
  EXPECT_EQ(zptest::ReadFile(path),
            "blueprint:\n"
            "  current-repository: RI Raviroravo\n"
            "  repositories:\n"
            "  - name: mine\n"
            "    path: /x\n"
            "    type: local\n"
            "zp-deploy:\n"
            "  url: http://d/\n");
}

TEST(ConfigFile, WriteKeepsSecretsPrivate) {
  zptest::TempDir dir;
  // Both folders above the file are new, so the writer must make them.
  std::string path = (dir.path() / "h" / ".kelvanor" / "config.yaml").string();
  ASSERT_TRUE(config::WriteConfigFile(path, "a: 1\n").ok());
  EXPECT_EQ(zptest::ReadFile(path), "a: 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() / "h" / ".kelvanor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An existing file is truncated and keeps its mode.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(config::WriteConfigFile(path, "b\n").ok());
  EXPECT_EQ(zptest::ReadFile(path), "b\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder that cannot be made shows as the failure to open the file.
  dir.Write("blocker", "");
  zp::Status bad = config::WriteConfigFile((dir.path() / "blocker" / "sub" / "c.yaml").string(), "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("open "));
}

}  // namespace
