/*
 * Prepares the process-wide configuration before a command runs. initConfig loops: it turns
 * ZP_*_CREDENTIALS into username and password variables, refuses --quiet together with --verbose,
 * picks the configuration file, and reads it. The file is the flag value, then ZP_CONFIG, then the
 * default path if that exists or cannot be checked. When no file is found it writes a default one
 * and tries again, ending the run after five misses counted in missCount.
 */
#include "pkg/zp/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "blueprintlib/pkg/blueprint/blueprint_config.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/config/config.h"
#include "platform/format/format.h"
#include "yaml/encode.h"
#include "zp/build_settings.h"

namespace zp {
namespace {

// Misses of the configuration file in this process; the fifth ends the run.
int missCount = 0;

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

yaml::Value ServerSection(const char* url) {
  return yaml::MapSlice{
      {"username", DefaultServerUsername},
      {"password", zp::build::kDefaultServerPassword},
      {"url", url},
      {"authmethod", DefaultAuthMethod},
  };
}

yaml::Value BlueprintSection(const blueprint::ConfData& data) {
  return yaml::MapSlice{{"current-repository", data.CurrentRepo},
                        {"repositories", blueprint::ConfMapsToValue(data.Repositories)}};
}

}  // namespace

void setEnvVariableIfNotPresent(const std::string& name, const std::string& value) {
  // Only an absent variable is set, so an existing value, even an empty one, is kept.
  if (std::getenv(name.c_str()) == nullptr) ::setenv(name.c_str(), value.c_str(), 1);
}

Status processServerCredentials(const std::string& product) {
  std::string credentials = format::Sprintf("ZP_%s_CREDENTIALS", product);
  const char* value = std::getenv(credentials.c_str());
  if (value == nullptr) return {};
  std::string text(value);
  // Exactly one colon is required, so "a:b:c" and "ab" are refused, while "carol:" with an empty
  // password passes.
  if (std::count(text.begin(), text.end(), ':') != 1) {
    return format::Errorf(
        "environment variable %s has an invalid format. It must container a username and a password separated by "
        "a colon",
        credentials);
  }
  std::size_t colon = text.find(':');
  // Text before the colon is the username and text after it the password: "alice:s3cret" gives
  // alice and s3cret.
  setEnvVariableIfNotPresent(format::Sprintf("ZP_%s_USERNAME", product), text.substr(0, colon));
  setEnvVariableIfNotPresent(format::Sprintf("ZP_%s_PASSWORD", product), text.substr(colon + 1));
  return {};
}

Status ProcessCredentials() {
  // Deploy is checked first, and its error is returned without looking at release.
  if (Status st = processServerCredentials("DEPLOY"); !st.ok()) return st;
  return processServerCredentials("RELEASE");
}

yaml::Value DefaultConfiguration() {
  return yaml::MapSlice{
      {"zp-deploy", ServerSection(DefaultDeployUrl)},
      {"zp-release", ServerSection(DefaultReleaseUrl)},
      {"blueprint", BlueprintSection(blueprint::GetDefaultBlueprintConfData())},
  };
}

Status writeDefaultConfigurationFile() {
  auto path = util::DefaultConfigfilePath();
  if (!path.ok()) return path.error();
  // The file holds credentials: its folder is private (0700) and the file 0600.
  ::mkdir(util::AbsoluteFileDir(*path).c_str(), 0700);
  util::Verbose("Writing default configuration to %s\n", *path);
  auto text = yaml::Marshal(DefaultConfiguration());
  if (!text.ok()) return text.error();
  return config::WriteConfigFile(*path, *text);
}

void initConfig(const std::string& cfgFile) {
  config::Store& store = config::Global();
  while (true) {
    if (Status st = ProcessCredentials(); !st.ok()) {
      util::Fatal("Error processing server credentials:\n%s", st.error().message());
    }
    if (util::IsQuiet && util::IsVerbose) util::Fatal("Cannot use --quiet (-q) and --verbose (-v) flags together\n");

    std::string chosen = cfgFile;
    if (chosen.empty()) chosen = EnvOrEmpty("ZP_CONFIG");
    if (chosen.empty()) {
      auto path = util::DefaultConfigfilePath();
      if (!path.ok()) util::Fatal("Could not get config file location:\n%s", path.error().message());
      struct stat st {};
      // The default path is used when it exists or when stat fails for a reason other than
      // absence; when it is simply missing, chosen stays empty.
      if (::stat(path->c_str(), &st) == 0 || errno != ENOENT) chosen = *path;
    }

    store.AutomaticEnv();
    store.SetConfigFile(chosen);
    Status read = store.ReadInConfig();
    if (read.ok()) {
      util::Verbose("Using configuration file: %s\n", chosen);
      return;
    }
    // Only a not-found error leads to writing the default file; any other read error ends the run.
    if (read.error().code() != config::kConfigFileNotFound) {
      util::Fatal("Cannot read config file %s: %s\n", chosen, read.error().message());
    }

    util::Verbose("No configuration file found. Using default configuration and command line options\n");
    Status written = writeDefaultConfigurationFile();
    if (!written.ok()) util::Info("Could not write default configuration: %s/n", written.error().message());
    // missCount lives at file level, so misses from every pass add up; the fifth miss, seen as 4
    // before the increment, ends the run.
    if (missCount++ == 4) {
      auto path = util::DefaultConfigfilePath();
      util::Fatal("Cannot read generated config (%s) after 5 attempts: %s\n", path.ok() ? *path : std::string(),
                  written.ok() ? std::string("<nil>") : written.error().message());
    }
  }
}

}  // namespace zp
