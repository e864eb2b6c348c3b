// TEMPORARY STAND-IN (untracked) until the foundation branch lands util.
#include "blueprintlib/pkg/util/util.h"
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include "platform/format/format.h"
#include "platform/http/http.h"
namespace util {
// With isDir false any existing entry counts, directories too; with isDir true only a directory
// does. A failed stat gives false.
bool PathExists(const std::string& path, bool isDir) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return !isDir || S_ISDIR(st.st_mode);
}
// True for any existing entry that is not a directory, so pipes and devices pass as well.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
// Uses a two-second timeout; a transport failure or any status but 200 gives false.
bool URLExists(const std::string& url) {
  http::Client c(http::Client::Options{.timeout = std::chrono::seconds(2)});
  auto r = c.Get(url);
  return r.ok() && r->status == 200;
}
// The name is always "me", and an unset HOME gives an empty home.
zp::Result<UserAccount> CurrentUser() {
  const char* h = getenv("HOME");
  return UserAccount{"me", h ? h : ""};
}
// Only "~" and a leading "~/" expand: "~/a" with home /h gives "/h/a", while "~bob/x" comes back
// unchanged.
std::string ExpandHomeDirIfNeeded(const std::string& path, const UserAccount& user) {
  if (path == "~" || path == "~/") return user.HomeDir;
  if (path.rfind("~/", 0) == 0) return user.HomeDir + "/" + path.substr(2);
  return path;
}
zp::Result<std::string> FileRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return format::Errorf("open %s: no such file or directory", path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
bool IsStringInSlice(std::string_view s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace util
