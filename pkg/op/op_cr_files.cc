#include "pkg/op/op_cr_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/tool_checks.h"
#include "pkg/op/yq_util.h"
#include "platform/format/format.h"

namespace op {

namespace {

using util::PathError;

zp::Status writeAll(int fd, const std::string& path, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return zp::Status::Ok();
}

// Opens the file for writing, emptied, and makes it private also when it existed before.
zp::Result<int> openPrivate(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return PathError("open", path, errno);
  if (fchmod(fd, 0600) != 0) {
    int err = errno;
    close(fd);
    return PathError("chmod", path, err);
  }
  return fd;
}

}  // namespace

zp::Status WritePrivateFile(const std::string& path, const std::string& bytes) {
  auto fd = openPrivate(path, O_WRONLY);
  if (!fd.ok()) return fd.error();
  zp::Status st = writeAll(*fd, path, bytes.data(), bytes.size());
  if (close(*fd) != 0 && st.ok()) st = PathError("close", path, errno);
  return st;
}

zp::Status CreateCRFile(const std::string& serverType, const std::string& ns, const std::string& stamp,
                        const std::string& bytes) {
  return WritePrivateFile(getCrFilePath(serverType, ns, stamp, ""), bytes);
}

void RenameCRFileTo(const std::string& serverType, const std::string& ns, const std::string& stamp,
                    const std::string& suffix) {
  const std::string from = getCrFilePath(serverType, ns, stamp, "");
  const std::string to = getCrFilePath(serverType, ns, stamp, suffix);
  if (rename(from.c_str(), to.c_str()) != 0) {
    util::Fatal("Error while renaming original cr file: %s\n",
                PathError("rename", from + " " + to, errno));
  }
}

void CopyCRFileTo(const std::string& serverType, const std::string& ns, const std::string& stamp,
                  const std::string& sourceSuffix, const std::string& targetSuffix) {
  const std::string source = getCrFilePath(serverType, ns, stamp, sourceSuffix);
  const std::string target = getCrFilePath(serverType, ns, stamp, targetSuffix);
  struct stat info {};
  if (stat(source.c_str(), &info) != 0) util::Fatal("Cannot find file %s: %s\n", source, PathError("stat", source, errno));
  if (!S_ISREG(info.st_mode)) util::Fatal("%s is not a regular file\n", source);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) util::Fatal("Cannot open file %s: %s\n", source, PathError("open", source, errno));
  auto out = openPrivate(target, O_RDWR);
  if (!out.ok()) {
    close(in);
    util::Fatal("Cannot create file %s: %s\n", target, out.error());
  }
  zp::Status st;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = PathError("read", source, errno);
      break;
    }
    if (n == 0) break;
    if (st = writeAll(*out, target, buf, static_cast<std::size_t>(n)); !st.ok()) break;
  }
  close(in);
  if (close(*out) != 0 && st.ok()) st = PathError("close", target, errno);
  if (!st.ok()) util::Fatal("Cannot copy file from %s to %s: %s\n", source, target, st.error());
}

void DeleteFile(const std::string& path, bool skip) {
  if (::remove(path.c_str()) == 0) return;
  zp::Error err = PathError("remove", path, errno);
  if (!skip) util::Fatal("Error while deleting file %s: %s\n", path, err);
  util::Info("Skip deleting file %s: %s\n", path, err);
}

}  // namespace op
