/*
 * Lists blueprints kept under a local folder by walking it depth-first, recording each file below
 * the top level and the folder of each blueprint definition file, then grouping each recorded file
 * under the first recorded folder its path contains. The factory checks that the configured path
 * exists and is not a regular file before storing it with the two ignore lists. The walk only
 * appends, so ListBlueprintsFromRepo clears both lists before walking. File reads join the
 * repository path with the relative path they are given.
 */
#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"

namespace repository::local {
namespace {

// Strips ASCII whitespace from both ends; an empty or all-whitespace string gives "", since
// find_first_not_of then returns npos.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Entry names of a folder in byte order; nothing when it cannot be read.
std::vector<std::string> SortedEntries(const std::string& dir) {
  return ReadDirNames(dir).value_or({});
}

}  // namespace

std::vector<std::string> SplitListSetting(const models::ConfMap& conf, const std::string& key) {
  std::vector<std::string> out;
  if (!util::MapContainsKeyWithVal(conf, key)) return out;
  const std::string& v = conf.at(key);
  size_t i = 0;
  while (true) {
    // The piece after the last comma is pushed before the loop ends. Example: " x ,y," gives "x"
    // (i=0, j=3), then "y" (i=4, j=5), then "" for the trailing comma.
    size_t j = v.find(',', i);
    out.push_back(Trim(v.substr(i, j == std::string::npos ? std::string::npos : j - i)));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// Items are joined by single spaces without quoting, so an empty item shows as a double space:
// {"a", "", "b"} gives "[a  b]", and no items give "[]".
std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// A missing or empty path is refused before any file system access, and a leading "~" is expanded
// for the current user. Anything that stats and is not a regular file is accepted, and stat
// follows links, so a link to a folder works. The expanded string is stored as Path without
// cleaning. ENOENT and ENOTDIR get the not-found wording; other errors get only the stat text.
zp::Result<std::unique_ptr<LocalBlueprintRepository>> NewLocalBlueprintRepository(const models::ConfMap& conf) {
  auto repo = std::make_unique<LocalBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  if (!util::MapContainsKeyWithVal(conf, "path")) {
    return zp::Error("'path' config field must be set for Local repository type");
  }
  auto user = util::CurrentUser();
  if (!user.ok()) return format::Errorf("cannot get current user: %s", user.error().message());
  std::string path = util::ExpandHomeDirIfNeeded(conf.at("path"), *user);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    std::string why = format::Sprintf("stat %s: %s", path, ErrnoText(err));
    if (err == ENOENT || err == ENOTDIR) return format::Errorf("local repository dir [%s] not found: %s", path, why);
    return zp::Error(why);
  }
  if (S_ISREG(st.st_mode)) return format::Errorf("got file path [%s] instead of a local directory path", path);
  repo->Path = path;
  repo->IgnoredDirs = SplitListSetting(conf, "ignored-dirs");
  repo->IgnoredFiles = SplitListSetting(conf, "ignored-files");
  return repo;
}

std::string LocalBlueprintRepository::GetInfo() const {
  return format::Sprintf(
      "Provider: %s\n  Repository name: %s\n  Local path: %s\n  Ignored directories: %s\n  Ignored files: %s",
      ProviderLocal, Name, Path, FormatList(IgnoredDirs), FormatList(IgnoredFiles));
}

zp::Result<std::string> LocalBlueprintRepository::GetFileContents(const std::string& filePath) {
  return util::FileRead(JoinPath(Path, filePath));
}

// A folder recurses into its sorted entries unless its base name is in IgnoredDirs, and the root
// is checked against that list too. Anything else, including a link below the root, is handled as
// a file. A path that cannot be stat'ed and an unreadable folder are skipped silently; only a
// RelPath failure stops the walk.
zp::Status LocalBlueprintRepository::walk(const std::string& path, bool isRoot) {
  struct stat st;
  // The root is taken as configured (a link to a folder is fine); below it links are files.
  if ((isRoot ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  const std::string base = BaseName(CleanPath(path));
  if (S_ISDIR(st.st_mode)) {
    if (util::IsStringInSlice(base, IgnoredDirs)) {
      util::Verbose("[local] Ignoring local directory [%s] because it's in ignore list\n", path);
      return {};
    }
    for (const auto& name : SortedEntries(path)) {
      if (auto s = walk(JoinPath(path, name), false); !s.ok()) return s;
    }
    return {};
  }
  if (util::IsStringInSlice(base, IgnoredFiles)) {
    util::Verbose("[local] Ignoring local file [%s] because it's in ignore list\n", path);
    return {};
  }
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  auto rel = RelPath(Path, dir);
  if (!rel.ok()) return rel.error();
  if (*rel == ".") return {};  // files directly in the root belong to no blueprint
  LocalFiles.push_back(path);
  // Each definition file records its folder, so a folder holding both blueprint.yaml and
  // blueprint.yml is recorded twice.
  if (CheckIfBlueprintDefinitionFile(base)) BlueprintDirs.push_back(dir);
  return {};
}

zp::Result<Listing> LocalBlueprintRepository::ListBlueprintsFromRepo() {
  LocalFiles.clear();
  BlueprintDirs.clear();
  if (auto s = walk(Path, true); !s.ok()) return s.error();

  Listing out;
  // Files are taken in walk order. Each goes to the first folder in BlueprintDirs whose path
  // appears in its own, so a definition recorded earlier in a parent folder claims the files,
  // definitions included, of folders nested below it. Files that match no folder are dropped.
  for (const auto& file : LocalFiles) {
    std::string dir = findRelatedBlueprintDir(BlueprintDirs, file);
    if (dir.empty()) continue;
    auto bpPath = RelPath(Path, dir);
    if (!bpPath.ok()) return bpPath.error();
    const std::string base = BaseName(file);
    if (CheckIfBlueprintDefinitionFile(base)) {
      GenerateBlueprintFileDefinition(out.Blueprints, *bpPath, base, *bpPath + "/" + base, std::nullopt);
      out.Paths.push_back(*bpPath);
      continue;
    }
    auto it = out.Blueprints.find(*bpPath);
    if (it == out.Blueprints.end()) {
      it = out.Blueprints.emplace(*bpPath, models::NewBlueprintRemote(*bpPath, *bpPath)).first;
    }
    auto rel = RelPath(Path, file);
    if (!rel.ok()) return rel.error();
    it->second.AddFile({base, *rel, std::nullopt});
  }
  return out;
}

std::string findRelatedBlueprintDir(const std::vector<std::string>& blueprintDirs, const std::string& filePath) {
  for (const auto& dir : blueprintDirs) {
    if (filePath.find(dir + "/") != std::string::npos || filePath.find(dir + "\\") != std::string::npos) return dir;
  }
  return "";
}

}  // namespace repository::local
