/*
 * Shared helpers for the blueprint repository providers: recognising a definition file by name,
 * recording a blueprint's definition file in a map, mapping a configured type to a provider name,
 * lexical "/" path handling, and reading a folder's entry names. The providers call these while
 * turning their own listings into blueprints.
 */
#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>

#include "blueprintlib/pkg/models/defaults.h"
#include "platform/files/files.h"
#include "platform/format/format.h"

namespace repository {
namespace {

// Each byte goes through unsigned char before tolower, since tolower is undefined for negative
// values other than EOF.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool CheckIfBlueprintDefinitionFile(const std::string& filename) {
  std::string ext;
  auto dot = filename.rfind('.');
  // The extension is taken only when the last dot follows every slash, so "dir/blueprint.yaml"
  // gives stem "dir/blueprint" and is refused, and ".yaml" gives an empty stem.
  if (dot != std::string::npos && filename.find('/', dot) == std::string::npos) ext = filename.substr(dot);
  std::string stem = filename.substr(0, filename.size() - ext.size());
  if (Lower(stem) != "blueprint") return false;
  const auto& exts = models::BlueprintFileExtensions;
  return std::find(exts.begin(), exts.end(), Lower(ext)) != exts.end();
}

void GenerateBlueprintFileDefinition(models::BlueprintMap& blueprints, const std::string& blueprintPath,
                                     const std::string& fileName, const std::string& path,
                                     const std::optional<std::string>& url) {
  auto it = blueprints.find(blueprintPath);
  if (it == blueprints.end()) {
    // A new entry gets the blueprint path as both name and path; an existing entry keeps its files
    // and only its definition file is replaced.
    it = blueprints.emplace(blueprintPath, models::NewBlueprintRemote(blueprintPath, blueprintPath)).first;
  }
  it->second.DefinitionFile = models::RemoteFile{fileName, path, url};
}

zp::Result<std::string> GetRepoProvider(const std::string& repoType) {
  const std::string lower = Lower(repoType);
  // Exact match after lowering with no trimming, so " Local" is refused.
  for (const char* p : {ProviderMock, ProviderLocal, ProviderGitHub, ProviderBitbucket, ProviderBitbucketServer,
                        ProviderGitLab, ProviderHttp, ProviderZip}) {
    if (lower == p) return std::string(p);
  }
  return format::Errorf("%s is not supported as repository provider", repoType);
}

// Segments are read one at a time: empty and "." ones are dropped, ".." removes the previous kept
// segment unless that is itself "..". Worked: "a/x/../y.tmpl" keeps a and x, drops x at "..", then
// keeps y.tmpl, giving "a/y.tmpl".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= lets the text after the last slash be read as a final segment; a trailing slash yields
  // an empty one, which is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.emplace_back("..");
      }
    } else {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += "/";
    out += parts[k];
  }
  // A rooted path with no segments left stays "/"; a relative one with none becomes ".".
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // b is appended even when it starts with "/", so "ziprepo/" and "/abs" give "ziprepo/abs" rather
  // than "/abs".
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

zp::Result<std::string> RelPath(std::string_view base, std::string_view target) {
  // Both sides are cleaned first, so "./repo/" and "repo" compare equal.
  std::string b = CleanPath(base), t = CleanPath(target);
  if (b == t) return std::string(".");
  if (b == ".") {
    // Against "." any relative target that does not climb is returned as is; t is never empty
    // since CleanPath gives at least ".".
    if (t[0] != '/' && t != ".." && t.rfind("../", 0) != 0) return t;
  } else if (t.size() > b.size() && t.compare(0, b.size(), b) == 0 && (b == "/" || t[b.size()] == '/')) {
    return t.substr(b == "/" ? 1 : b.size() + 1);
  }
  return format::Errorf("Rel: can't make %s relative to %s", target, base);
}

zp::Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // errno is read straight after opendir fails, before another call can change it.
  if (d == nullptr) return format::Errorf("open %s: %s", dir, ErrnoText(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  // readdir gives no set order, so names are sorted by byte to make the result stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ErrnoText(int err) { return files::ErrnoText(err); }

std::string BaseName(std::string_view path) {
  // A path ending in "/" gives an empty name.
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace repository
