// Download of generated definitions: the server answers with a zip archive holding
// "index.yaml" and possibly further files; they are unpacked beside the target file and
// "index.yaml" becomes the target.
//
// The archive is checked whole (entry names, links, overwrite tests, "index.yaml" present) and
// unpacked into a private folder beside the target first; only a complete extraction is moved
// into place, file by file with rename, so a broken or partial archive leaves the user's files
// as they were, with -o too. The unpacking is bounded as every other one of the program, and an
// interrupt or a fatal error on the way removes the temporary archive and the staging folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "pkg/auth/auth.h"
#include "pkg/zp/http_server.h"
#include "platform/files/files.h"
#include "platform/files/path_guard.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndex = "index.yaml";
// Holds secrets: readable by the owner only.
constexpr const char* kSecrets = "secrets.zpvals";

using files::ErrnoText;

Status checkForEmptyFile(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return Status::Ok();
  return format::Errorf("file `%s` already exists. Use -o flag to overwrite it.", path.string());
}

struct Entry {
  fs::path rel;  // normalised, relative, inside the target folder
  bool folder = false;
};

// An entry name that stays inside the target folder, or an error.
Result<fs::path> entryPath(const std::string& name) {
  fs::path p(name);
  if (name.empty() || p.is_absolute() || name.find('\\') != std::string::npos) {
    return format::Errorf("archive entry %q is not allowed", name);
  }
  for (const auto& part : p) {
    if (part == "..") return format::Errorf("archive entry %q is not allowed", name);
  }
  fs::path n = p.lexically_normal();
  std::string s = n.string();
  while (!s.empty() && s.back() == '/') s.pop_back();
  return fs::path(s.empty() ? "." : s);
}

struct Reader {
  archive* a = archive_read_new();
  Reader() { archive_read_support_format_zip(a); }
  ~Reader() { archive_read_free(a); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  std::string error() const {
    const char* e = archive_error_string(a);
    return format::Sprintf("zip: %s", e != nullptr ? e : "not a valid zip file");
  }
};

// The entries of the archive, each checked; links and special files are refused. The listing
// stops at the entry limit of the unpacking.
Result<std::vector<Entry>> listEntries(const std::string& zipFile, const std::string& archiveName) {
  repository::zip::Unpacking counting(archiveName, repository::zip::UnpackLimits::Default());
  Reader r;
  if (archive_read_open_filename(r.a, zipFile.c_str(), 10240) != ARCHIVE_OK) return Error(r.error());
  std::vector<Entry> out;
  std::set<fs::path> seen;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    if (auto s = counting.Entry(); !s) return s.error();
    const char* raw = archive_entry_pathname(e);
    std::string name = raw != nullptr ? raw : "";
    auto rel = entryPath(name);
    if (!rel) return rel.error();
    auto type = archive_entry_filetype(e);
    if (type != AE_IFDIR && type != AE_IFREG) return format::Errorf("archive entry %q is not a regular file", name);
    if (*rel == ".") continue;
    if (!seen.insert(*rel).second && type != AE_IFDIR) return format::Errorf("archive entry %q appears twice", name);
    out.push_back({*rel, type == AE_IFDIR});
  }
  if (rc != ARCHIVE_EOF) return Error(r.error());
  return out;
}

// Unpacks every entry below `staging` (a fresh private folder). Past a limit it stops; the
// caller removes the staging folder.
Status extractTo(const std::string& zipFile, const fs::path& staging, const std::string& archiveName) {
  Reader r;
  if (archive_read_open_filename(r.a, zipFile.c_str(), 10240) != ARCHIVE_OK) return Error(r.error());
  repository::zip::Unpacking unpacking(archiveName, repository::zip::UnpackLimits::Default());
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    if (auto s = unpacking.Entry(); !s) return s;
    auto rel = entryPath(archive_entry_pathname(e) != nullptr ? archive_entry_pathname(e) : "");
    if (!rel) return rel.error();
    if (*rel == ".") continue;
    const fs::path out = staging / *rel;
    if (archive_entry_filetype(e) == AE_IFDIR) {
      if (auto s = unpacking.Mkdir(out.string(), 0777); !s) return s;
      continue;
    }
    if (auto s = unpacking.Mkdir(out.parent_path().string(), 0777); !s) return s;
    const unsigned mode = rel->filename() == kSecrets ? 0600 : 0666;
    if (auto s = unpacking.Write(r.a, e, out.string(), mode); !s) return s;
  }
  if (rc != ARCHIVE_EOF) return Error(r.error());
  return Status::Ok();
}

// Every existing folder between `folder` and `dest` must be a real folder, so that a link in
// the user's tree cannot lead a write elsewhere; and what is at `dest` must be of the kind the
// entry replaces.
Status checkPlace(const fs::path& folder, const fs::path& rel, bool isFolder) {
  fs::path at = folder;
  std::error_code ec;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    at /= *it;
    auto st = fs::symlink_status(at, ec);
    bool last = std::next(it) == rel.end();
    if (st.type() == fs::file_type::not_found) return Status::Ok();
    if (!last && st.type() != fs::file_type::directory) {
      return format::Errorf("cannot write %s: %s is not a folder", (folder / rel).string(), at.string());
    }
    if (last && isFolder && st.type() != fs::file_type::directory) {
      return format::Errorf("cannot create folder %s: a file of that name exists", at.string());
    }
    if (last && !isFolder && st.type() == fs::file_type::directory) {
      return format::Errorf("cannot write %s: it is a folder", at.string());
    }
    // Checked before anything is written: a file is renamed onto the place, never through a link.
    if (last && !isFolder) {
      if (auto s = files::RefuseLinkAt(at.string()); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

}  // namespace

Status SimpleHTTPServer::GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery,
                                         bool override) {
  if (!override) {
    if (auto s = checkForEmptyFile(targetFile); !s) return s;
  }
  auto answer = doRequest("GET", pathWithQuery, {});
  if (!answer) return answer.error();

  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/tempArchiveXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return format::Errorf("open %s: %s", pattern, ErrnoText(errno));
  // Removed when the generation returns, and by a fatal error or an interrupt before that.
  files::PathGuard temp(pattern);
  Status written = files::WriteAll(fd, answer->body, pattern);
  ::close(fd);
  if (!written) return written;

  fs::path target = fs::absolute(targetFile).lexically_normal();
  fs::path folder = target.parent_path();

  // The archive is named by the request's URL, without its password.
  const std::string archiveName = http::Redact(auth::JoinUrl(Url, pathWithQuery));

  // Everything is checked before anything is written.
  auto entries = listEntries(pattern, archiveName);
  if (!entries) return entries.error();
  bool hasIndex = false;
  for (const auto& e : *entries) {
    if (e.rel == kIndex) {
      if (e.folder) return format::Errorf("archive entry %q is a folder", std::string(kIndex));
      hasIndex = true;
      continue;  // becomes the target; never written under its own name
    }
    if (!override) {
      if (auto s = checkForEmptyFile(folder / e.rel); !s) return s;
    }
    if (auto s = checkPlace(folder, e.rel, e.folder); !s) return s;
  }
  if (!hasIndex) return format::Errorf("open %s: no such file or directory", (folder / kIndex).string());
  if (auto s = checkPlace(folder, target.filename(), false); !s) return s;

  std::string stagingPattern = (folder / ".zp-generate-XXXXXX").string();
  if (mkdtemp(stagingPattern.data()) == nullptr) {
    return format::Errorf("mkdir %s: %s", stagingPattern, ErrnoText(errno));
  }
  files::PathGuard staging(stagingPattern, files::PathGuard::Kind::Folder);
  const fs::path stagingDir = stagingPattern;
  if (auto s = extractTo(pattern, stagingDir, archiveName); !s) return s;
  // Only a complete extraction is moved into place, and once the renames begin they run to their end.
  interrupt::ExitIfPending();

  std::error_code ec;
  for (const auto& e : *entries) {
    if (e.rel == kIndex) continue;
    fs::path dest = folder / e.rel;
    if (e.folder) {
      fs::create_directories(dest, ec);
      if (ec) return format::Errorf("mkdir %s: %s", dest.string(), ec.message());
      continue;
    }
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return format::Errorf("mkdir %s: %s", dest.parent_path().string(), ec.message());
    fs::rename(stagingDir / e.rel, dest, ec);
    if (ec) return format::Errorf("rename %s: %s", dest.string(), ec.message());
  }
  fs::rename(stagingDir / kIndex, target, ec);
  if (ec) return format::Errorf("rename %s: %s", target.string(), ec.message());
  return Status::Ok();
}

}  // namespace zp
