/*
 * Decides whether a new product version may replace the previous one. VersionCheck takes the first
 * version key that has a value in the new answers and passes it, with its "Prev" counterpart, to
 * decideVersionMatch, which parses both as image tags and compares them.
 */
#include "pkg/version/version_check.h"

#include "pkg/version/version_chooser.h"
#include "platform/format/format.h"

namespace version {

zp::Result<std::string> VersionCheck(const std::map<std::string, std::string>& previous,
                                     const std::map<std::string, std::string>& next) {
  for (const char* key : {"ZprOfficialVersion", "ZpdOfficialVersion", "ZprVersion", "ZpdVersion"}) {
    auto it = next.find(key);
    if (it == next.end() || it->second.empty()) continue;
    auto prev = previous.find(std::string("Prev") + key);
    // A missing "Prev" value becomes empty text, which fails parsing and so yields an empty
    // message rather than an error.
    return decideVersionMatch(prev == previous.end() ? std::string() : prev->second, it->second);
  }
  return std::string();
}

zp::Result<std::string> decideVersionMatch(const std::string& oldVersion, const std::string& newVersion) {
  auto next = GetVersionFromImageTag(newVersion);
  if (!next.ok()) return format::Errorf("New version tag %s is not valid: %s", newVersion, next.error().message());
  auto old = GetVersionFromImageTag(oldVersion);
  if (!old.ok()) return std::string();
  int cmp = old->Compare(*next);
  if (cmp > 0) return format::Errorf("cannot downgrade the deployment from %s to %s", oldVersion, newVersion);
  if (cmp < 0) return format::Sprintf("upgrading from %s to %s", oldVersion, newVersion);
  return format::Errorf("the given version %s already exists", oldVersion);
}

}  // namespace version
