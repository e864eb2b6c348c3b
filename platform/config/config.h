// The configuration store: settings under dotted, case-insensitive keys ("zp-deploy.url"),
// answered from layers in this order of precedence:
//
//   1. a value set by the program at run time (Set);
//   2. a bound flag given on this run;
//   3. a non-empty environment variable named after the key (upper case, "-" and "." become
//      "_"), once AutomaticEnv is on;
//   4. the configuration file (YAML; keys lower-cased on reading, also inside lists);
//   5. the bound flag's value when it was not given (its default).
//
// The program keeps one process-wide store (Global); a fresh Store reads another file's bytes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flag.h"
#include "platform/errors/result.h"
#include "yaml/value.h"

namespace config {

// The settings of one list entry, such as one blueprint repository.
using TextMap = std::map<std::string, std::string>;

// Code of the error ReadInConfig gives when no file was named.
inline constexpr const char* kConfigFileNotFound = "config.FileNotFound";

// The environment variable that answers for a key: "zp-deploy.url" -> "ZP_DEPLOY_URL".
std::string EnvName(std::string_view key);

class Store {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

  Store();

  // A value set at run time; it wins over flags, environment and file for the rest of the
  // process. Mapping keys inside the value are lower-cased.
  void Set(std::string_view key, yaml::Value value);

  // Answers the key from the flag: when given on this run, above the environment and the file;
  // otherwise with the flag's value as the last resort. The flag must outlive the store.
  zp::Status BindFlag(std::string_view key, const cli::Flag* flag);

  // Turns on the environment layer.
  void AutomaticEnv() { automaticEnv_ = true; }
  // Where environment variables are read from (the process environment by default).
  void SetEnvLookup(EnvLookup lookup) { env_ = std::move(lookup); }

  // The file ReadInConfig reads.
  void SetConfigFile(std::string path) { configFile_ = std::move(path); }
  const std::string& ConfigFileUsed() const { return configFile_; }
  // Reads the file named by SetConfigFile as YAML into the file layer. No file named: an error
  // with the code kConfigFileNotFound. A missing or unreadable file, or text that is not a YAML
  // mapping, is an error and leaves the file layer as it was.
  zp::Status ReadInConfig();
  // Reads YAML bytes into the file layer, replacing what it held.
  zp::Status ReadConfig(std::string_view bytes);
  // The same for an already decoded tree (a mapping, or null for none).
  zp::Status ReadConfigValue(const yaml::Value& tree);

  // The answer for a key, or null when no layer has one.
  yaml::Value Get(std::string_view key) const;
  // The answer as text: texts as they are, numbers and booleans in their usual text form,
  // everything else (null, lists, mappings) empty.
  std::string GetString(std::string_view key) const;
  // The key decoded as a list of text maps: a list of mappings (a null item gives an empty
  // map), a single mapping as a one-item list, or nothing (an empty list). Scalars inside become
  // texts; any other shape is an error.
  zp::Result<std::vector<TextMap>> UnmarshalKey(std::string_view key) const;

  // Every key that some layer knows (environment variables aside), lower case, sorted.
  std::vector<std::string> AllKeys() const;
  // All settings as one nested mapping, each key answered as Get does; keys without a value are
  // left out.
  yaml::Value AllSettings() const;
  // Writes AllSettings as a YAML file, through WriteConfigFile.
  zp::Status WriteConfigAs(const std::string& path) const;

 private:
  std::optional<yaml::Value> FromEnv(const std::string& key) const;

  yaml::Value override_;  // nested mapping
  yaml::Value file_;      // nested mapping
  std::map<std::string, const cli::Flag*> flags_;
  bool automaticEnv_ = false;
  EnvLookup env_;
  std::string configFile_;
};

// The process-wide store.
Store& Global();

// Writes a configuration file, which may hold credentials: an existing file is truncated and
// keeps its permissions; a new one is created with mode 0600, its missing folders with 0700.
zp::Status WriteConfigFile(const std::string& path, std::string_view bytes);

}  // namespace config
