/*
 * Writes zip archives through libarchive. TempZipArchive owns an open descriptor and a zip writer
 * until Close, Discard or destruction; callers add entries with AddFile, AddBytes or the
 * StartEntry/AddData pair, each header followed by its data, then call Close to write the
 * directory. Create makes an exclusively created temporary file held by a PathGuard, while
 * CreateAt opens a path the caller names without a guard; both go through Start. ZipFolder builds
 * a whole archive in memory by walking a folder recursively with AddTree.
 */
#include "pkg/zp/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/files/files.h"
#include "platform/format/format.h"

namespace zp {

namespace fs = std::filesystem;

namespace {

// Block size for the writer; setting bytes_in_last_block to 1 keeps the final block from being
// padded to this size.
constexpr int kBlockSize = 4096;

struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

// archive_error_string can return null, so a fixed text is used then.
zp::Error ArchiveError(::archive* a, std::string_view what) {
  const char* msg = archive_error_string(a);
  return format::Errorf("%s: %s", what, msg != nullptr ? msg : "zip write failed");
}

// A zip writer: Deflate by default (folders are always stored) and no padding after the
// directory.
::archive* NewZipWriter() {
  ::archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate");
  archive_write_set_bytes_per_block(a, kBlockSize);
  archive_write_set_bytes_in_last_block(a, 1);
  return a;
}

zp::Status WriteData(::archive* a, std::string_view bytes, std::string_view name) {
  while (!bytes.empty()) {
    // archive_write_data may take fewer bytes than given; the loop resubmits the rest, and a zero
    // or negative count ends with the writer's error.
    la_ssize_t n = archive_write_data(a, bytes.data(), bytes.size());
    if (n <= 0) return ArchiveError(a, name);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Copies a file's bytes into the current entry.
zp::Status CopyFile(::archive* a, const std::string& path, std::string_view name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return format::Errorf("open %s: %s", path, repository::ErrnoText(errno));
  std::vector<char> buf(64 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (auto s = WriteData(a, std::string_view(buf.data(), static_cast<std::size_t>(got)), name); !s.ok()) return s;
  }
  // Only bad() counts as an error; eof and fail after the last partial read are the normal end of
  // the loop.
  if (in.bad()) return format::Errorf("read %s: %s", path, repository::ErrnoText(errno));
  return {};
}

// Entries of the folder `dir` (shown as `prefix`), sorted by name, sub-folders before their
// content.
zp::Status AddTree(::archive* a, const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> names;
  // Iterator errors land in ec instead of being thrown; the loop stops at the first one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  if (ec) return format::Errorf("open %s: %s", dir.string(), ec.message());
  // Sorting by file name makes entry order independent of the order in which the directory is
  // listed.
  std::sort(names.begin(), names.end(),
            [](const fs::path& x, const fs::path& y) { return x.filename().string() < y.filename().string(); });

  for (const auto& p : names) {
    std::string name = prefix + p.filename().string();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return format::Errorf("lstat %s: %s", p.string(), repository::ErrnoText(errno));
    // A link is packed as the file it points to; a link to a folder is not followed (no loops).
    if (S_ISLNK(st.st_mode)) {
      // st is overwritten with the target's data, so the entry below gets the target's size, mode
      // and time.
      if (::stat(p.c_str(), &st) != 0) return format::Errorf("stat %s: %s", p.string(), repository::ErrnoText(errno));
      if (S_ISDIR(st.st_mode)) return format::Errorf("read %s: is a directory", p.string());
    }
    // Refused before it is opened: a pipe or a device would be read without end.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return format::Errorf("read %s: not a regular file", p.string());
    EntryPtr e(archive_entry_new());
    archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    archive_entry_set_perm(e.get(), st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      // A trailing slash marks the folder entry; its children follow right after it under the same
      // prefix, which gives the depth-first order.
      archive_entry_set_pathname(e.get(), (name + "/").c_str());
      archive_entry_set_filetype(e.get(), AE_IFDIR);
      archive_entry_set_size(e.get(), 0);
      if (archive_write_header(a, e.get()) != ARCHIVE_OK) return ArchiveError(a, name);
      if (auto s = AddTree(a, p, name + "/"); !s.ok()) return s;
    } else {
      archive_entry_set_pathname(e.get(), name.c_str());
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_size(e.get(), st.st_size);
      if (archive_write_header(a, e.get()) != ARCHIVE_OK) return ArchiveError(a, name);
      if (auto s = CopyFile(a, p.string(), name); !s.ok()) return s;
    }
  }
  return {};
}

// Write callback for ZipFolder: appends each block to the std::string passed as user data and
// reports all of it consumed.
la_ssize_t AppendToString(::archive*, void* user, const void* buf, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// A value from 0 to 9999999999 written in decimal without padding, so the generated names vary in
// length.
std::string RandomDigits() {
  std::random_device rd;
  return std::to_string(std::uniform_int_distribution<std::uint64_t>(0, 9999999999ULL)(rd));
}

}  // namespace

zp::Result<std::unique_ptr<TempZipArchive>> TempZipArchive::Create() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // /tmp is used when the system's temporary folder cannot be determined.
  if (ec) dir = "/tmp";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = (dir / ("yaml" + RandomDigits())).string();
    // O_EXCL makes creation fail if the name exists, so an existing file is never reused; EEXIST
    // moves on to another name, up to 100 attempts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return format::Errorf("open %s: %s", path, repository::ErrnoText(errno));
    }
    files::PathGuard guard(path);
    auto started = Start(std::move(path), fd);
    // On success the guard moves into the archive, so the file stays covered for as long as the
    // archive holds it.
    if (started.ok()) (*started)->guard_ = std::move(guard);
    return started;
  }
  return format::Errorf("open %s: could not create a temporary file", (dir / "yaml*").string());
}

zp::Result<std::unique_ptr<TempZipArchive>> TempZipArchive::CreateAt(const std::string& path) {
  auto file = files::OpenForWrite(path, 0600);
  if (!file.ok()) return file.error();
  return Start(path, file->fd);
}

zp::Result<std::unique_ptr<TempZipArchive>> TempZipArchive::Start(std::string path, int fd) {
  ::archive* a = NewZipWriter();
  // On failure Start releases everything it was given: the writer, the descriptor and the file
  // itself.
  if (archive_write_open_fd(a, fd) != ARCHIVE_OK) {
    zp::Error err = ArchiveError(a, path);
    archive_write_free(a);
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  }
  return std::unique_ptr<TempZipArchive>(new TempZipArchive(std::move(path), fd, a));
}

TempZipArchive::~TempZipArchive() {
  CloseQuietly();
  guard_.Remove();
}

void TempZipArchive::CloseQuietly() {
  if (a_ != nullptr) {
    // archive_write_close writes the zip directory, so it must run before the descriptor is closed
    // below; its errors are ignored here.
    archive_write_close(a_);
    archive_write_free(a_);
    a_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

zp::Status TempZipArchive::AddFile(const std::string& entryName, const std::string& sourcePath) {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return format::Errorf("stat %s: %s", sourcePath, repository::ErrnoText(errno));
  EntryPtr e(archive_entry_new());
  archive_entry_set_pathname(e.get(), entryName.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  // Permission 0 and no mtime; the size comes from stat so that the header is complete before
  // CopyFile streams the data.
  archive_entry_set_perm(e.get(), 0);
  archive_entry_set_size(e.get(), st.st_size);
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return ArchiveError(a_, entryName);
  return CopyFile(a_, sourcePath, entryName);
}

zp::Status TempZipArchive::AddBytes(const std::string& entryName, std::string_view bytes) {
  EntryPtr e(archive_entry_new());
  archive_entry_set_pathname(e.get(), entryName.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return ArchiveError(a_, entryName);
  return WriteData(a_, bytes, entryName);
}

zp::Status TempZipArchive::StartEntry(const std::string& entryName) {
  EntryPtr e(archive_entry_new());
  archive_entry_set_pathname(e.get(), entryName.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0);
  // The name is kept so that AddData can name the entry in its errors.
  entry_ = entryName;
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return ArchiveError(a_, entryName);
  return {};
}

zp::Status TempZipArchive::AddData(std::string_view bytes) { return WriteData(a_, bytes, entry_); }

zp::Status TempZipArchive::Close() {
  zp::Status result;
  if (a_ != nullptr) {
    if (archive_write_close(a_) != ARCHIVE_OK) result = ArchiveError(a_, path_);
    archive_write_free(a_);
    // Nulling a_ and fd_ means a later Close, Discard or the destructor does not touch them again.
    a_ = nullptr;
  }
  if (fd_ >= 0) {
    // The first failure wins: a close error is reported only when the writer itself closed
    // cleanly.
    if (::close(fd_) != 0 && result.ok()) result = format::Errorf("close %s: %s", path_, repository::ErrnoText(errno));
    fd_ = -1;
  }
  return result;
}

void TempZipArchive::Discard() {
  CloseQuietly();
  std::error_code ec;
  // Removal errors are ignored; the file is removed by path even for CreateAt archives, which hold
  // no guard.
  fs::remove(path_, ec);
  guard_.Remove();
}

zp::Result<std::string> ZipFolder(const std::string& dir) {
  std::string out;
  ::archive* a = NewZipWriter();
  // The writer appends into out through AppendToString; no open or close callbacks are needed.
  if (archive_write_open(a, &out, nullptr, AppendToString, nullptr) != ARCHIVE_OK) {
    zp::Error err = ArchiveError(a, dir);
    archive_write_free(a);
    return err;
  }
  zp::Status s = AddTree(a, fs::path(dir), "");
  // The directory is written only if the whole tree was added, and the writer is freed in every
  // case.
  if (s.ok() && archive_write_close(a) != ARCHIVE_OK) s = ArchiveError(a, dir);
  archive_write_free(a);
  if (!s.ok()) return s.error();
  return out;
}

}  // namespace zp
