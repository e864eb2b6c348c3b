// The configuration file and the server credentials: the hook that runs before every command's
// action (credentials from the environment, the quiet/verbose refusal, the choice and reading of
// the configuration file, the default file written when there is none).
#pragma once

#include <string>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace zp {

// Built-in server settings: the flags' defaults and the content of the default file.
inline constexpr const char* DefaultServerUsername = "admin";
inline constexpr const char* DefaultDeployUrl = "http://localhost:4516/";
inline constexpr const char* DefaultReleaseUrl = "http://localhost:5516/";
inline constexpr const char* DefaultAuthMethod = "http";

// The hook: ends the process through Fatal on every failure. `cfgFile` is the --config value.
void initConfig(const std::string& cfgFile);

// "ZP_DEPLOY_CREDENTIALS" then "ZP_RELEASE_CREDENTIALS"; the first error.
Status ProcessCredentials();
// "user:password" in ZP_<product>_CREDENTIALS fills ZP_<product>_USERNAME and _PASSWORD unless
// they exist already.
Status processServerCredentials(const std::string& product);
// Sets the variable only when it does not exist at all (an empty one is kept).
void setEnvVariableIfNotPresent(const std::string& name, const std::string& value);

// The default file's content, in its fixed key order.
yaml::Value DefaultConfiguration();
Status writeDefaultConfigurationFile();

}  // namespace zp
