#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace files {

ReadOutcome ReadRegular(const std::string& path, std::size_t limit, std::string& out) {
  out.clear();
  // Non-blocking open: a named pipe must not hold the run before it is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {Failure::Open, errno};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return {Failure::Stat, errno};
  if (S_ISDIR(st.st_mode)) return {Failure::Directory, EISDIR};
  if (!S_ISREG(st.st_mode)) return {Failure::NotRegular, 0};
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

}  // namespace files
