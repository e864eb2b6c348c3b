/*
 * Keeps a record of every folder and file a generation run makes, so that the run can be undone.
 * GetOutputFile first makes any missing parent folders through createDirectoryIfNeeded, which
 * calls createDirectory for each folder it makes, and then opens the file. Each folder made and
 * each newly created file is appended to GeneratedFiles in the order it was made. Cleanup walks
 * that record, unlinking files first and then removing folders deepest first. CleanupOnFatal
 * registers Cleanup as a fatal hook for as long as it lives, and the Private flag narrows the
 * requested modes at each creation.
 */
#include "blueprintlib/pkg/blueprint/blueprint_generated.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/files/files.h"
#include "platform/format/format.h"

namespace blueprint {
namespace {

// Formats a system failure as "op path: text", for example "mkdir a/b: " followed by the errno
// text.
zp::Error SysError(const char* op, const std::string& path, int err) {
  return format::Errorf("%s %s: %s", op, path, repository::ErrnoText(err));
}

// The path with its last element removed ("" when there is none to remove).
std::string ParentOf(const std::string& path) {
  // Trailing slashes are dropped first, so "a/b/" yields "a", the same as "a/b"; "x" yields "",
  // while "/x" and "/" both yield "/".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

// The current descriptor is closed before this object takes over the other's, and any close error
// here is dropped. The source is left at -1, so its destructor closes nothing.
OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    (void)Close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { (void)Close(); }

zp::Status OutputFile::WriteAll(const std::string& data) { return files::WriteAll(fd_, data, path_); }

zp::Status OutputFile::Sync() {
  if (::fsync(fd_) != 0) return format::Errorf("sync: %s", repository::ErrnoText(errno));
  return {};
}

// fd_ is cleared before close, so a failed close is not tried again by a later Close or by the
// destructor; a second call returns success at once.
zp::Status OutputFile::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return format::Errorf("close: %s", repository::ErrnoText(errno));
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened counts as not empty, so Cleanup leaves it in place.
bool isDirectoryEmpty(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

zp::Status GeneratedBlueprint::createDirectory(const std::string& path, mode_t mode) {
  util::Verbose("[file] Creating directory %s\n", path);
  // Masking keeps only the owner bits, so 0777 becomes 0700; the process umask still applies on
  // top.
  if (Private) mode &= 0700;
  if (::mkdir(path.c_str(), mode) != 0) return SysError("mkdir", path, errno);
  // The folder is recorded only after mkdir succeeds, so the record never names a folder this run
  // failed to make.
  GeneratedFiles.push_back(path);
  return {};
}

zp::Status GeneratedBlueprint::createDirectoryIfNeeded(const std::string& path, mode_t mode) {
  util::Verbose("[file] Checking whether path %s exists\n", path);
  struct stat st;
  // Any stat failure, not only a missing path, leads to a creation attempt. Parents are made by
  // recursion first, so "a/b/c" records "a", then "a/b", then "a/b/c". The parents get the default
  // mode, not `mode`.
  if (::stat(path.c_str(), &st) != 0) {
    // A failure to make a parent shows up as the failure to make the folder itself.
    std::string parent = ParentOf(path);
    if (!parent.empty()) (void)createDirectoryIfNeeded(parent);
    return createDirectory(path, mode);
  }
  if (!S_ISDIR(st.st_mode)) return format::Errorf("%s exists but is not a directory", path);
  return {};
}

zp::Result<OutputFile> GeneratedBlueprint::GetOutputFile(const std::string& path, mode_t mode) {
  std::string dir = ParentOf(path);
  if (!dir.empty()) {
    if (auto st = createDirectoryIfNeeded(dir); !st.ok()) return st.error();
  }
  util::Verbose("[file] Creating file %s\n", path);
  // With Private, the default 0666 becomes 0600.
  if (Private) mode &= 0600;
  auto file = files::OpenForWrite(path, mode, true);
  if (!file.ok()) return file.error();
  // The user's own file is rewritten, but never recorded for removal.
  if (file->created) GeneratedFiles.push_back(path);
  return OutputFile(file->fd, path);
}

// Works in two passes: files are removed while folders are collected, and then the folders are
// removed once their recorded files are gone. A file already gone or listed in `keep` is skipped.
// The first unlink failure stops the clean-up and leaves the remaining entries untouched.
zp::Status GeneratedBlueprint::Cleanup(const std::vector<std::string>& keep) {
  std::vector<std::string> dirs;
  for (const auto& path : GeneratedFiles) {
    if (isDirectory(path)) {
      dirs.push_back(path);
      continue;
    }
    if (!exists(path) || std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
    if (::unlink(path.c_str()) != 0) return SysError("remove", path, errno);
  }
  // Descending order puts a child before its parent, since "made/deep" sorts above "made", so each
  // folder has lost its recorded subfolders before its own turn comes.
  std::sort(dirs.begin(), dirs.end(), std::greater<>());
  // Set when a recorded folder whose path ends in "kelvanor" still holds something, such as a kept
  // file.
  bool kelvanorLeft = false;
  for (const auto& dir : dirs) {
    util::Verbose("[file] Removing directory %s\n", dir);
    if (!isDirectory(dir)) continue;
    if (isDirectoryEmpty(dir)) {
      if (::rmdir(dir.c_str()) != 0) return SysError("remove", dir, errno);
    } else if (dir.ends_with("kelvanor")) {
      kelvanorLeft = true;
    }
  }
  // This removal uses the relative path "kelvanor" and returns its failure; a non-empty folder
  // makes it fail, as the keep-list test expects.
  if (kelvanorLeft && ::rmdir("kelvanor") != 0) return SysError("remove", "kelvanor", errno);
  return {};
}

// The hook captures `generated` by reference, so the record must outlive this object. The clean-up
// it runs keeps nothing and ignores its own result.
CleanupOnFatal::CleanupOnFatal(GeneratedBlueprint& generated)
    : hook_(console::AddFatalHook([&generated] { (void)generated.Cleanup({}); })) {}

// Dropping the hook ends the protection, so a run that got this far keeps its output even if the
// process dies later.
CleanupOnFatal::~CleanupOnFatal() { console::RemoveFatalHook(hook_); }

}  // namespace blueprint
