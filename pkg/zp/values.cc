/*
 * Merges named values from value files, prefixed environment variables and command-line pairs over
 * the built-in values, checks their names, and lists value files of the home folder or of a given
 * folder. mergeValues builds the user layers in one map where later writes win, validates every
 * name in that map, then writes the map over a copy of the built-ins, so built-in names are never
 * checked. Only names are ever logged, because texts may be secrets.
 */
#include "pkg/zp/values.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "platform/properties/properties.h"

// The process environment, walked directly to find the prefixed variables.
extern char** environ;

namespace zp {

namespace {

constexpr std::string_view kValueFileExt = ".zpvals";

// ASCII only: a byte of a multi-byte character such as "é" counts as neither letter nor digit.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Names only: the texts may be passwords.
void PrintValueNames(const Values& values) {
  // Returns before building any output unless verbose mode is on.
  if (!util::IsVerbose) return;
  util::Verbose("%sValues:\n", util::Indent1());
  if (values.empty()) {
    util::Verbose("%sEMPTY\n", util::Indent2());
  } else {
    for (const auto& [name, text] : values) util::Verbose("%s%s\n", util::Indent2(), name);
  }
  util::Verbose("\n");
}

}  // namespace

bool IsValidValueName(const std::string& name) {
  if (name.empty() || !(IsLetter(name[0]) || name[0] == '_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; });
}

zp::Result<Values> mergeValues(const std::string& envPrefix, const Values* cmdValues,
                               const std::vector<std::string>& files, const Values& builtins) {
  for (const auto& file : files) util::Verbose("Using value file %s\n", file);

  auto props = properties::LoadFiles(files);
  if (!props.ok()) console::LogFatal(props.error().message());

  Values working;
  for (const auto& [key, text] : props->Entries()) working[key] = text;

  // Each entry has the form NAME=text. With prefix "ZP_VALUE_" (9 characters) the entry
  // "ZP_VALUE_x=a=b" gives eq = 10, name "x" and text "a=b", since only the first "=" splits.
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    std::string_view entry(*env);
    if (!entry.starts_with(envPrefix)) continue;
    auto eq = entry.find('=');
    // Guards entries whose first "=" falls inside the prefix, which would otherwise give a
    // negative length.
    if (eq == std::string_view::npos || eq < envPrefix.size()) continue;
    working[std::string(entry.substr(envPrefix.size(), eq - envPrefix.size()))] = std::string(entry.substr(eq + 1));
  }

  if (cmdValues != nullptr) {
    for (const auto& [name, text] : *cmdValues) working[name] = text;
  }

  // Runs before the built-ins are added, so only names from files, environment and command line
  // are validated.
  for (const auto& [name, text] : working) {
    if (!IsValidValueName(name)) {
      return format::Errorf(
          "the name of the value %s is invalid. It must start with an alphabetical character or an underscore and "
          "be followed by zero or more alphanumerical characters or underscores",
          name);
    }
  }

  PrintValueNames(working);

  // User layers override built-ins of the same name.
  Values merged = builtins;
  for (auto& [name, text] : working) merged[name] = std::move(text);
  return merged;
}

zp::Result<std::vector<std::string>> ListHomeZpValsFiles() {
  auto home = util::HomeDir();
  if (!home.ok()) return home.error();
  std::string dir = (std::filesystem::path(*home) / ".kelvanor").string();
  std::error_code ec;
  // Only a folder that is plainly absent means "no home values"; anything else is listed and
  // may fail.
  if (!std::filesystem::exists(dir, ec) && !ec) return std::vector<std::string>{};
  return util::FindByExtInDirSorted(dir, kValueFileExt);
}

zp::Result<std::vector<std::string>> ListRelativeZpValsFiles(const std::string& dir) {
  return util::FindByExtInDirSorted(dir, kValueFileExt);
}

}  // namespace zp
