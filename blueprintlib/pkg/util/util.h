// TEMPORARY STAND-IN (untracked) until the foundation branch lands util.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "platform/errors/result.h"
namespace util {
bool PathExists(const std::string& path, bool isDir);
bool FileExists(const std::string& path);
bool URLExists(const std::string& url);
struct UserAccount {
  std::string Username;
  std::string HomeDir;
};
zp::Result<UserAccount> CurrentUser();
std::string ExpandHomeDirIfNeeded(const std::string& path, const UserAccount& user);
zp::Result<std::string> FileRead(const std::string& path);
template <class M>
bool MapContainsKeyWithVal(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && !it->second.empty();
}
bool IsStringInSlice(std::string_view s, const std::vector<std::string>& list);
}  // namespace util
