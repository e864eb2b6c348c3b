/*
 * Reads and writes whole files through POSIX descriptors. ReadRegular opens without blocking,
 * checks kind and size, then reads in chunks under the limit; the writers go through OpenForWrite,
 * which refuses a symbolic link at the final path, and failures are worded with ErrnoText.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/format/format.h"

namespace files {

ReadOutcome ReadRegular(const std::string& path, std::size_t limit, std::string& out) {
  out.clear();
  // Non-blocking open: a named pipe must not hold the run before it is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {Failure::Open, errno};
  // Closes the descriptor on every return below, success or failure.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return {Failure::Stat, errno};
  if (S_ISDIR(st.st_mode)) return {Failure::Directory, EISDIR};
  if (!S_ISREG(st.st_mode)) return {Failure::NotRegular, 0};
  // fstat's size refuses an oversized file before any read; the loop checks again.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return {Failure::TooLarge, 0};
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Failure::Read, errno};
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > limit - out.size()) return {Failure::TooLarge, 0};
    out.append(buf, static_cast<std::size_t>(n));
  }
  return {};
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Lowers the first letter of the errno text, as the messages need: "open x: no such file or
  // directory".
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

namespace {

constexpr const char* kLinkRefused = "refusing to write through a symbolic link";

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

zp::Error OpenError(const std::string& path, int err) {
  // O_NOFOLLOW reports a link at the final path as ELOOP; lstat tells that apart from a loop of
  // links in the folders above.
  if (err == ELOOP && IsLink(path)) return format::Errorf("open %s: %s", path, kLinkRefused);
  return format::Errorf("open %s: %s", path, ErrnoText(err));
}

}  // namespace

zp::Result<OpenedFile> OpenForWrite(const std::string& path, mode_t mode, bool readToo) {
  const int access = (readToo ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOFOLLOW;
  // An exclusive create first: it tells a new file from an existing one, and like O_NOFOLLOW it
  // never goes through a link.
  int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL, mode);
  if (fd >= 0) return OpenedFile{fd, true};
  // O_EXCL does not follow a link, so even a dangling one gives EEXIST; the second open then fails
  // with ELOOP through O_NOFOLLOW.
  if (errno != EEXIST) return OpenError(path, errno);
  fd = ::open(path.c_str(), access | O_TRUNC);
  if (fd < 0) return OpenError(path, errno);
  // Only a private mode replaces an existing file's mode; 0664 stays when 0644 is asked.
  if ((mode & 077) == 0 && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return format::Errorf("chmod %s: %s", path, ErrnoText(err));
  }
  return OpenedFile{fd, false};
}

zp::Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return format::Errorf("write %s: %s", path, ErrnoText(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

zp::Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  auto file = OpenForWrite(path, mode);
  if (!file.ok()) return file.error();
  zp::Status st = WriteAll(file->fd, bytes, path);
  // A close failure is reported only when the write succeeded, so the first error wins.
  if (::close(file->fd) != 0 && st.ok()) st = format::Errorf("close %s: %s", path, ErrnoText(errno));
  return st;
}

zp::Status RefuseLinkAt(const std::string& path, std::string_view op) {
  // lstat fails on a missing path, so that path passes.
  if (IsLink(path)) return format::Errorf("%s %s: %s", op, path, kLinkRefused);
  return {};
}

}  // namespace files
