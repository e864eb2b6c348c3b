// The configuration hook of `zp`: the default file, the quiet/verbose refusal, credentials from
// the environment, the file choice and the five-miss limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/program_run.h"
#include "zp/build_settings.h"

namespace {

using zptest::ModeOf;
using zptest::ZpRun;

std::string ExpectedDefaultFile() {
  return std::string(
             "zp-deploy:\n"
             "  username: admin\n"
             "  password: ") +
         zp::build::kDefaultServerPassword +
         "\n"
         "  url: http://localhost:4516/\n"
         "  authmethod: http\n"
         "zp-release:\n"
         "  username: admin\n"
         "  password: " +
         zp::build::kDefaultServerPassword +
         "\n"
         "  url: http://localhost:5516/\n"
         "  authmethod: http\n"
         "blueprint:\n"
         "  current-repository: RI Raviroravo\n"
         "  repositories:\n"
         "  - name: RI Raviroravo\n"
         "    type: http\n"
         "    url: " +
         zp::build::kDownloadHost + "/public/blueprints/${CLIVersion}/\n";
}

TEST(ProgramConfig, HelpWithoutCommandWritesNothing) {
  ZpRun zp;
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"--config", "missing.yaml", "--help"}}) {
    auto r = zp(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string("ZP Cli ") + zp::build::kCliVersion + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Available Commands:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(zp.home() / ".kelvanor"));
  }
}

TEST(ProgramConfig, HelpCommandWritesDefaultFileInOrder) {
  ZpRun zp;
  auto r = zp({"-v", "help"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path = zp.configFile().string();
  std::string lines[] = {
      "No configuration file found. Using default configuration and command line options\n",
      "Writing default configuration to " + path + "\n",
      "Using configuration file: " + path + "\n",
  };
  std::size_t at = 0;
  for (const auto& line : lines) {
    std::size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << r.out;
    at = found + line.size();
  }
  EXPECT_EQ(zptest::ReadFile(zp.configFile()), ExpectedDefaultFile());
  EXPECT_EQ(ModeOf(zp.configFile()), 0600u);
  EXPECT_EQ(ModeOf(zp.configFile().parent_path()), 0700u);

  // A second run reads the file and writes nothing new.
  r = zp({"-v", "version"});
  EXPECT_EQ(r.out.find("No configuration file found"), std::string::npos);
  EXPECT_NE(r.out.find("Using configuration file: " + path), std::string::npos);
}

TEST(ProgramConfig, QuietAndVerboseTogetherAreRefused) {
  ZpRun zp;
  auto r = zp({"-q", "-v", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot use --quiet (-q) and --verbose (-v) flags together\n");
  EXPECT_EQ(zp({"-qv", "version"}).status, 1);
  // Without an action the hook does not run.
  EXPECT_EQ(zp({"-q", "-v"}).status, 0);
}

TEST(ProgramConfig, VersionLinesAlsoWhenQuiet) {
  ZpRun zp;
  auto quiet = zp({"-q", "version"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.rfind(std::string("CLI version:             ") + zp::build::kCliVersion + "\n", 0), 0u);
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 8);
  for (const char* label : {"Git version:             ", "Deploy API version:      zp-deploy/v1\n",
                            "Release API version:     zp-release/v1\n", "Git commit:              ",
                            "Build date:              ", "OS/Arch:                 "}) {
    EXPECT_NE(quiet.out.find(label), std::string::npos) << label;
  }
  auto before = zp({"-v", "version"});
  auto after = zp({"version", "-v"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, after.out);
  EXPECT_NE(before.out.find("Using configuration file:"), std::string::npos);
}

TEST(ProgramConfig, MalformedCredentialsAreRefused) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string variable;
  };
  const Case cases[] = {
      {{{"ZP_RELEASE_CREDENTIALS", "user:pass:word"}}, "ZP_RELEASE_CREDENTIALS"},
      {{{"ZP_DEPLOY_CREDENTIALS", ""}}, "ZP_DEPLOY_CREDENTIALS"},
      {{{"ZP_DEPLOY_CREDENTIALS", "nocolon"}}, "ZP_DEPLOY_CREDENTIALS"},
      // Both malformed: DEPLOY is reported.
      {{{"ZP_DEPLOY_CREDENTIALS", "a:b:c"}, {"ZP_RELEASE_CREDENTIALS", "x"}}, "ZP_DEPLOY_CREDENTIALS"},
  };
  for (const auto& c : cases) {
    ZpRun zp;
    for (const auto& [k, v] : c.env) zp.env[k] = v;
    auto r = zp({"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error processing server credentials:\nenvironment variable " + c.variable +
                         " has an invalid format. It must container a username and a password separated by a colon");
    // Refused before anything else: no default file.
    EXPECT_FALSE(std::filesystem::exists(zp.configFile()));
  }
  ZpRun ok;
  ok.env["ZP_DEPLOY_CREDENTIALS"] = ":";
  EXPECT_EQ(ok({"version"}).status, 0);
}

TEST(ProgramConfig, NamedConfigFileMustExist) {
  ZpRun zp;
  zp.env["ZP_CONFIG"] = (zp.dir() / "also-missing.yaml").string();
  auto r = zp({"--config", "missing.yaml", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Cannot read config file missing.yaml: ", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(zp.configFile()));

  r = zp({"version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot read config file " + (zp.dir() / "also-missing.yaml").string()), std::string::npos);

  zp.Write("bad.yaml", "- a list\n- not a mapping\n");
  r = zp({"--config", "bad.yaml", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Cannot read config file bad.yaml: ", 0), 0u) << r.err;
}

TEST(ProgramConfig, UnwritableHomeGivesFiveMisses) {
  ZpRun zp;
  // HOME is a link to a folder that does not exist: the default file is missing and ".kelvanor"
  // cannot be made (the link's target is never created).
  auto home = zp.dir() / "home-link";
  std::filesystem::create_directory_symlink(zp.dir() / "absent" / "home", home);
  zp.env["HOME"] = home.string();
  auto r = zp({"version"});
  EXPECT_EQ(r.status, 1);
  std::size_t count = 0;
  for (std::size_t at = r.out.find("Could not write default configuration: "); at != std::string::npos;
       at = r.out.find("Could not write default configuration: ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 5u) << r.out;
  EXPECT_NE(r.err.find("Cannot read generated config (" + home.string() + "/.kelvanor/config.yaml) after 5 attempts: "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(zp.dir() / "absent"));
}

}  // namespace
