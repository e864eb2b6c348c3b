/*
 * Fetches a blueprint zip archive from a URL or a local path, unpacks it into the ZipRepoDir
 * folder, and hands listing and file reads to a local repository built over that folder.
 * Construction resolves a version placeholder by probing exact and lower versions, downloads
 * locations starting with "http", then unzips. During unzipping each entry name is checked, links
 * and other non-folder, non-regular entries are refused, and an Unpacking counts entries and bytes
 * while recording what it creates, so a limit breach or a fatal exit can remove it. Listing and
 * reads fail until Initialize has succeeded.
 */
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "blueprintlib/pkg/models/defaults.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/console/console.h"
#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"

namespace repository::zip {
namespace {

constexpr size_t kSlice = size_t{1} << 20;

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

void ReplaceAll(std::string& s, std::string_view what, const std::string& with) {
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
    s.replace(pos, what.size(), with);
  }
}

// Splits at either slash kind and reports whether any component is exactly "..". "x\\..\\y" is
// caught, while "a..b" and "..." are not.
bool HasDotDot(std::string_view name) {
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = name.size();
    if (name.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// True when a folder between `root` (excluded) and `target` (excluded) is a symbolic link, so
// that writing to the target could land elsewhere.
bool CrossesLink(const std::string& root, const std::string& target) {
  // Checks each prefix of target that ends at a slash after root and one separator, so neither
  // root nor the last component is inspected. An lstat failure, as for a folder not made yet,
  // counts as no link. Example: root "/d" and target "/d/a/b/f" check "/d/a" and "/d/a/b".
  for (size_t pos = target.find('/', root.size() + 1); pos != std::string::npos; pos = target.find('/', pos + 1)) {
    struct stat st;
    if (::lstat(target.substr(0, pos).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// A folder entry is created with its archived permission bits. A regular file first gets its
// parent folders at 0755 and is then written through the Unpacking; privately narrows these modes
// to 0700 and 0600. Links are refused by EntryTarget, and any type other than folder or regular
// file is refused here.
zp::Status ExtractEntry(archive* a, archive_entry* e, const std::string& root, const std::string& prefix,
                        Unpacking& unpacking, bool privately) {
  const char* raw = archive_entry_pathname(e);
  const std::string name = raw != nullptr ? raw : "";
  const auto type = archive_entry_filetype(e);
  const bool link = type == AE_IFLNK || archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr;
  auto target = EntryTarget(name, link, root, prefix);
  if (!target.ok()) return target.error();
  const mode_t perm = archive_entry_perm(e) & 0777;
  if (type == AE_IFDIR) {
    (void)unpacking.Mkdir(*target, privately ? 0700 : perm);  // a later file creation reports the problem
    return {};
  }
  if (type != AE_IFREG) return format::Errorf("%s: illegal file path", *target);
  (void)unpacking.Mkdir(target->substr(0, target->rfind('/')), privately ? 0700 : 0755);
  return unpacking.Write(a, e, *target, privately ? 0600 : perm);
}

}  // namespace

// Creates each slash-ended prefix of path and then path itself, top down; the empty first
// component of an absolute path is skipped. An existing folder is accepted, while an existing
// non-folder gives ENOTDIR. Only folders this call created go into made, in creation order, so
// Undo can remove them in reverse. Example: for "d/a/b" with only "d" present, it accepts "d",
// creates "d/a" and "d/a/b", and records those two.
zp::Status MkdirAll(const std::string& path, unsigned mode, std::vector<std::string>* made) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0) {
      const int err = errno;
      struct stat st;
      if (err != EEXIST) return format::Errorf("mkdir %s: %s", cur, ErrnoText(err));
      if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return format::Errorf("mkdir %s: %s", cur, ErrnoText(ENOTDIR));
      }
    } else if (!cur.empty() && made != nullptr) {
      made->push_back(cur);
    }
    i = j + 1;
  }
  return {};
}

// Accepts the joined path only when all of these hold: it still starts with prefix, the name is
// non-empty and relative with no ".." component, the entry is not a link, and no folder on the way
// below root is a link.
zp::Result<std::string> EntryTarget(const std::string& name, bool link, const std::string& root,
                                    const std::string& prefix) {
  std::string target = JoinPath(prefix, name);
  auto illegal = format::Errorf("%s: illegal file path", target);
  if (!StartsWith(target, prefix)) return illegal;
  // Only plain relative names: no absolute paths, no "..", no links of any kind.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || HasDotDot(name) || link) return illegal;
  if (CrossesLink(root, target)) return illegal;
  return target;
}

// Every byte, holes included, is charged to unpacking when one is given, so a sparse entry cannot
// pass the byte limit unnoticed. The descriptor is closed on every path, and a close error is
// reported only when nothing failed earlier.
zp::Status WriteEntryFile(archive* a, archive_entry* entry, const std::string& target, unsigned perm,
                          Unpacking* unpacking) {
  auto file = files::OpenForWrite(target, perm & 0777);
  if (!file.ok()) return file.error();
  const int fd = file->fd;
  zp::Status result;
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  // A sparse entry's blocks come with their offsets: the holes between them stay holes, but
  // count as written, since the file is that long.
  la_int64_t at = 0;
  while (true) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      result = zp::Error(archive_error_string(a) ? archive_error_string(a) : "archive: damaged entry");
      break;
    }
    // Blocks must come in rising offset order. Example: a 10-byte block at 0 sets at to 10, and a
    // next block at 4096 leaves a 4086-byte hole that is charged and then seeked over.
    if (offset < at) {
      result = zp::Error("archive: damaged entry");
      break;
    }
    const std::uint64_t hole = static_cast<std::uint64_t>(offset - at);
    if (unpacking != nullptr && hole > 0) {
      if (result = unpacking->Bytes(hole); !result.ok()) break;
    }
    if (hole > 0 && ::lseek(fd, offset, SEEK_SET) < 0) {
      result = format::Errorf("seek %s: %s", target, ErrnoText(errno));
      break;
    }
    // Counted in slices, so that an interrupt is looked for at least once per MiB written.
    for (std::string_view data(static_cast<const char*>(buf), size); !data.empty() && result.ok();) {
      const std::string_view slice = data.substr(0, kSlice);
      if (unpacking != nullptr) result = unpacking->Bytes(slice.size());
      if (result.ok()) result = files::WriteAll(fd, slice, target);
      data.remove_prefix(slice.size());
    }
    if (!result.ok()) break;
    at = offset + static_cast<la_int64_t>(size);
  }
  // A hole at the end: the file still takes the entry's whole length.
  const la_int64_t length = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : at;
  // Example: a declared size of 8192 with data ending at 4096 charges 4096 more bytes and extends
  // the file to 8192. Without a declared size, length equals at and nothing is added.
  if (result.ok() && length > at) {
    if (unpacking != nullptr) result = unpacking->Bytes(static_cast<std::uint64_t>(length - at));
    if (result.ok() && ::ftruncate(fd, length) != 0) result = format::Errorf("truncate %s: %s", target, ErrnoText(errno));
  }
  if (::close(fd) != 0 && result.ok()) result = format::Errorf("close %s: %s", target, ErrnoText(errno));
  return result;
}

namespace {

// Uses the delegate's parsed lists once Initialize has made one and otherwise parses the
// configuration, so GetInfo shows the ignore lists either way. Any key other than "ignored-dirs"
// yields the files list.
std::vector<std::string> InfoList(const local::LocalBlueprintRepository* d, const models::ConfMap& conf,
                                  const std::string& key) {
  if (d != nullptr) return key == "ignored-dirs" ? d->IgnoredDirs : d->IgnoredFiles;
  return local::SplitListSetting(conf, key);
}

}  // namespace

// An override reads as "<bytes>" or "<bytes>:<entries>"; without one, the UnpackLimits defaults
// stand.
UnpackLimits UnpackLimits::Default() {
  UnpackLimits limits;
#ifdef ZP_TEST_HOOKS
  // Test builds only: end-to-end runs of a bomb need not write the real gigabyte.
  if (const char* v = std::getenv("ZP_TEST_UNPACK_LIMITS"); v && *v) {
    char* end = nullptr;
    limits.bytes = std::strtoull(v, &end, 10);
    if (*end == ':') limits.entries = std::strtoull(end + 1, nullptr, 10);
  }
#endif
  return limits;
}

namespace {

#ifdef ZP_TEST_HOOKS
// Test builds only: ZP_TEST_UNPACK_SIGNAL ("<signal>:<bytes>") raises the signal once, when an
// unpacking has written that many bytes, so that an end-to-end run is interrupted at a known point.
void RaiseTestSignal(std::uint64_t written) {
  // The flag is shared by every Unpacking in the process, and exchange lets only one caller raise
  // the signal. The count passed in is the total before the current charge, so a value without
  // ":<bytes>" fires at the first charge.
  static std::atomic<bool> raised{false};
  const char* v = std::getenv("ZP_TEST_UNPACK_SIGNAL");
  if (v == nullptr || *v == '\0' || raised.load()) return;
  char* end = nullptr;
  const int sig = static_cast<int>(std::strtol(v, &end, 10));
  const std::uint64_t at = *end == ':' ? std::strtoull(end + 1, nullptr, 10) : 0;
  if (sig > 0 && written >= at && !raised.exchange(true)) ::raise(sig);
}
#endif

}  // namespace

// Shared with the fatal hook through a shared_ptr, so the hook still has it after the Unpacking is
// gone. The mutex orders recording against an Undo running on another thread.
struct Unpacking::Made {
  std::mutex mu;
  std::vector<std::string> files, folders;

  // Files go first, then folders, each newest first, so nested folders are already empty when
  // rmdir reaches them. Failures are ignored, and the cleared lists make a second Undo do nothing.
  void Undo() {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = files.rbegin(); it != files.rend(); ++it) ::unlink(it->c_str());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
    files.clear();
    folders.clear();
  }
};

Unpacking::Unpacking(std::string archive, UnpackLimits limits)
    : archive_(std::move(archive)), limits_(limits), made_(std::make_shared<Made>()) {
  hook_ = console::AddFatalHook([made = made_] { made->Undo(); });
}

// Once the Unpacking ends, its creations are kept: the hook is removed and the records cleared, so
// no later fatal exit deletes a finished extraction.
Unpacking::~Unpacking() {
  console::RemoveFatalHook(hook_);
  // A hook already taken by an exit on another thread finds nothing left to remove.
  std::lock_guard<std::mutex> lock(made_->mu);
  made_->files.clear();
  made_->folders.clear();
}

// A pending interrupt exits here first. The count is raised before the comparison, so exactly
// limits_.entries entries pass and the next one sets over_.
zp::Status Unpacking::Entry() {
  interrupt::ExitIfPending();
  if (++entries_ <= limits_.entries) return {};
  over_ = true;
  return format::Errorf("archive %s holds more than %d entries", archive_, limits_.entries);
}

// Bytes are charged before they are written. Subtracting keeps bytes_ + n from overflowing, and
// bytes_ only grows while it stays within the limit, so the subtraction never wraps. Example: with
// a limit of 100 and 90 used, 10 passes and 11 is refused.
zp::Status Unpacking::Bytes(std::uint64_t n) {
#ifdef ZP_TEST_HOOKS
  RaiseTestSignal(bytes_);
#endif
  interrupt::ExitIfPending();
  if (n <= limits_.bytes - bytes_) {
    bytes_ += n;
    return {};
  }
  over_ = true;
  return format::Errorf("archive %s unpacks to more than %d bytes", archive_, limits_.bytes);
}

zp::Status Unpacking::Mkdir(const std::string& path, unsigned mode) {
  std::lock_guard<std::mutex> lock(made_->mu);
  return MkdirAll(path, mode, &made_->folders);
}

// The target is recorded before the file is opened, so an exit in mid-write still removes the
// partial file.
zp::Status Unpacking::Write(archive* a, archive_entry* entry, const std::string& target, unsigned perm) {
  {
    std::lock_guard<std::mutex> lock(made_->mu);
    made_->files.push_back(target);
  }
  return WriteEntryFile(a, entry, target, perm, this);
}

// Only a limit breach removes what was written; other errors leave earlier entries in place.
void Unpacking::UndoIfOverLimit() {
  if (over_) made_->Undo();
}

// The destination is cleaned and given a trailing slash so that EntryTarget can check containment
// by prefix. Each header is charged as an entry and then extracted, and a header read with
// ARCHIVE_WARN is still extracted. The first failure ends the unzip.
zp::Status unzip(const std::string& archivePath, const std::string& dest, bool privately, const UnpackLimits& limits) {
  const std::string root = CleanPath(dest);
  const std::string prefix = root + "/";
  util::Verbose("Unzipping file %s to the destination %s\n", archivePath, prefix);
  if (::access(archivePath.c_str(), R_OK) != 0) return format::Errorf("open %s: %s", archivePath, ErrnoText(errno));
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) {
    return zp::Error(archive_error_string(a.get()) ? archive_error_string(a.get()) : "zip: not a valid zip file");
  }
  Unpacking unpacking(archivePath, limits);
  archive_entry* e = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return zp::Error(archive_error_string(a.get()) ? archive_error_string(a.get()) : "zip: not a valid zip file");
    }
    zp::Status s = unpacking.Entry();
    if (s.ok()) s = ExtractEntry(a.get(), e, root, prefix, unpacking, privately);
    if (!s.ok()) {
      unpacking.UndoIfOverLimit();
      return s;
    }
  }
  if (archive_read_close(a.get()) != ARCHIVE_OK) return zp::Error(archive_error_string(a.get()));
  return {};
}

bool locationExists(const std::string& location) {
  if (StartsWith(location, "http")) return util::URLExists(location);
  return util::FileExists(location);
}

std::string getCLIVersionLocation(const std::string& location, const std::string& version) {
  return getCLIVersionLocation(location, version, locationExists);
}

// Without the placeholder, the location is returned as is. Otherwise the exact version is tried
// first. If the version begins with three numbers, the search then goes through each minor from
// the given one down to 0, trying every patch from the given one down to 0 and then major.minor.
// Example: 1.2.1 tries 1.2.1, then 1.2.1, 1.2.0, 1.2, 1.1.1, 1.1.0, 1.1, 1.0.1, 1.0.0, 1.0. If
// none exists, the unsubstituted location comes back.
std::string getCLIVersionLocation(const std::string& location, const std::string& version, const ExistsFunc& exists) {
  const std::string placeholder = models::CLIVersionPlaceholder;
  if (location.find(placeholder) == std::string::npos) return location;
  auto with = [&](const std::string& v) {
    std::string s = location;
    ReplaceAll(s, placeholder, v);
    return s;
  };
  if (std::string exact = with(version); exists(exact)) return exact;
  static const RE2 re("^([0-9]+).([0-9]+).([0-9]+)");
  std::string major, minorText, patchText;
  if (!RE2::PartialMatch(version, re, &major, &minorText, &patchText)) return location;
  auto toInt = [](const std::string& s) {
    long long v = 0;
    for (char c : s) {
      v = v * 10 + (c - '0');
      if (v > 1000000) return 1000000LL;  // keeps the count finite for absurd versions
    }
    return v;
  };
  const long long minor = toInt(minorText), patch = toInt(patchText);
  for (long long n = minor; n >= 0; --n) {
    for (long long q = patch; q >= 0; --q) {
      if (std::string c = with(format::Sprintf("%s.%d.%d", major, n, q)); exists(c)) return c;
    }
    if (std::string c = with(format::Sprintf("%s.%d", major, n)); exists(c)) return c;
  }
  return location;
}

// Local paths pass through with any placeholder still in them; Construct resolves them after "~"
// expansion.
std::string readHttpZipContent(const std::string& path, const std::string& version) {
  if (!StartsWith(path, "http")) return path;
  return readDirectHttpZipContent(getCLIVersionLocation(path, version));
}

// Holds the whole body in memory and writes it into ZipRepoDir under the last path segment of the
// final URL. Each failure goes to util::Fatal instead of being returned, and messages show only
// the redacted URL.
std::string readDirectHttpZipContent(const std::string& location) {
  if (!StartsWith(location, "http")) return location;
  const std::string shown = http::Redact(location);
  util::Verbose("Downloading kube blueprints zip %s to %s\n", shown, models::ZipRepoDir);
  auto res = http::Client().Get(location);
  if (!res.ok()) util::Fatal("Cannot download kube blueprints zip file [%s]: %s\n", shown, res.error().message());
  if (res->status != 200) {
    util::Fatal("Cannot download kube blueprints zip file [%s]: status response %s\n", shown, res->statusText);
  }
  // The name comes from the server (after redirects): only a plain file name is used.
  std::string name;
  // A final URL that cannot be parsed leaves the name empty, which is refused below. The check
  // runs on the unescaped name, where an encoded separator or NUL shows up.
  if (auto parts = http::ParseUrl(res->finalUrl); parts.ok()) name = http::Unescape(BaseName(parts->path));
  const std::string target = std::string(models::ZipRepoDir) + "/" + name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    util::Fatal("Cannot create kube blueprints zip file [%s] on filesystem: %s\n", target,
                format::Sprintf("%q is not a plain file name", name));
  }
  auto file = files::OpenForWrite(target, 0666);
  if (!file.ok()) util::Fatal("Cannot create kube blueprints zip file [%s] on filesystem: %s\n", target, file.error());
  zp::Status written = files::WriteAll(file->fd, res->body, target);
  ::close(file->fd);
  if (!written.ok()) util::Fatal("Cannot save kube blueprints zip file [%s] on filesystem: %s\n", target, written.error());
  util::Verbose("Downloaded a kube blueprints zip %s with size %d\n", target, static_cast<std::int64_t>(res->body.size()));
  return target;
}

// Keeps the whole configuration for Initialize and GetInfo and requires a non-empty path. It makes
// sure ZipRepoDir exists as a folder, accepting one already there, while an existing non-folder
// fails as ENOTDIR. Nothing is downloaded or unzipped here.
zp::Result<std::unique_ptr<ZipBlueprintRepository>> newZipBlueprintRepository(const models::ConfMap& conf) {
  auto repo = std::make_unique<ZipBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  repo->confMap = conf;
  if (!util::MapContainsKeyWithVal(conf, "path")) {
    return zp::Error("'path' config field must be set for Zip repository type");
  }
  repo->Path = conf.at("path");
  if (::mkdir(models::ZipRepoDir, 0755) != 0) {
    int err = errno;
    struct stat st;
    if (err == EEXIST && (::stat(models::ZipRepoDir, &st) != 0 || !S_ISDIR(st.st_mode))) err = ENOTDIR;
    if (err != EEXIST) {
      return format::Errorf("cannot make local direactory %s: %s", models::ZipRepoDir,
                            format::Sprintf("mkdir %s: %s", models::ZipRepoDir, ErrnoText(err)));
    }
  }
  return repo;
}

namespace {

// With a version, an HTTP location is resolved and downloaded, while a local one has "~" expanded
// and is then resolved. Without a version, the path is used as given and downloaded if it is HTTP.
// The archive is then unzipped into ZipRepoDir without clearing that folder first.
zp::Result<std::unique_ptr<ZipBlueprintRepository>> Construct(const models::ConfMap& conf, const std::string* version) {
  auto repo = newZipBlueprintRepository(conf);
  if (!repo.ok()) return repo.error();
  auto user = util::CurrentUser();
  if (!user.ok()) return format::Errorf("cannot get current user: %s", user.error().message());
  const std::string& path = (*repo)->Path;
  std::string location = version ? readHttpZipContent(path, *version) : readDirectHttpZipContent(path);
  location = util::ExpandHomeDirIfNeeded(location, *user);
  if (version) location = getCLIVersionLocation(location, *version);
  if (auto s = unzip(location, models::ZipRepoDir); !s.ok()) {
    return format::Errorf("cannot unzip file %s: %s", http::Redact(location), s.error().message());
  }
  return repo;
}

}  // namespace

zp::Result<std::unique_ptr<ZipBlueprintRepository>> NewDefaultZipBlueprintRepository(const models::ConfMap& conf,
                                                                                     const std::string& version) {
  return Construct(conf, &version);
}

zp::Result<std::unique_ptr<ZipBlueprintRepository>> NewCustomZipBlueprintRepository(const models::ConfMap& conf) {
  return Construct(conf, nullptr);
}

// The delegate gets a copy of the configuration, so the ignore lists carry over while name and
// path are replaced. Each call replaces the delegate.
zp::Status ZipBlueprintRepository::Initialize() {
  models::ConfMap conf = confMap;
  conf["name"] = "Delegate - " + Name;
  conf["path"] = models::ZipRepoDir;
  auto d = local::NewLocalBlueprintRepository(conf);
  if (!d.ok()) return d.error();
  delegateRepository = std::move(*d);
  return {};
}

std::string ZipBlueprintRepository::GetInfo() const {
  const auto* d = delegateRepository.get();
  return format::Sprintf(
      "Provider: %s\n  Repository name: %s\n Path: %s\n Local path: %s\n  Ignored directories: %s\n  Ignored files: %s",
      ProviderZip, Name, http::Redact(Path), models::ZipRepoDir,
      local::FormatList(InfoList(d, confMap, "ignored-dirs")), local::FormatList(InfoList(d, confMap, "ignored-files")));
}

zp::Result<Listing> ZipBlueprintRepository::ListBlueprintsFromRepo() {
  if (!delegateRepository) return zp::Error("zip repository is not initialized");
  return delegateRepository->ListBlueprintsFromRepo();
}

zp::Result<std::string> ZipBlueprintRepository::GetFileContents(const std::string& filePath) {
  if (!delegateRepository) return zp::Error("zip repository is not initialized");
  return delegateRepository->GetFileContents(filePath);
}

}  // namespace repository::zip
