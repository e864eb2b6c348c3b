/*
 * Keeps a run's custom-resource files on disk: it writes the plain file, renames it to a suffixed
 * name, copies one suffixed version over another, and deletes files. Every path comes from
 * getCrFilePath with the same server type, namespace and stamp, and the empty suffix names the
 * plain file. Files written or copied here get mode 0600. Rename and copy end the run through
 * util::Fatal on any failure, and so does delete unless skip is set. WritePrivateFile and
 * CreateCRFile return their status instead.
 */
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
#include "platform/files/files.h"
#include "platform/format/format.h"

namespace op {

namespace {

using util::PathError;

// Opens the file for writing, emptied, and makes it private also when it existed before.
zp::Result<int> openPrivate(const std::string& path, bool readToo) {
  auto file = files::OpenForWrite(path, 0600, readToo);
  if (!file.ok()) return file.error();
  // The caller owns the returned descriptor and must close it.
  return file->fd;
}

}  // namespace

zp::Status WritePrivateFile(const std::string& path, const std::string& bytes) {
  return files::WriteFile(path, bytes, 0600);
}

// A missing run folder comes back as the open error; the folder is not created.
zp::Status CreateCRFile(const std::string& serverType, const std::string& ns, const std::string& stamp,
                        const std::string& bytes) {
  return WritePrivateFile(getCrFilePath(serverType, ns, stamp, ""), bytes);
}

void RenameCRFileTo(const std::string& serverType, const std::string& ns, const std::string& stamp,
                    const std::string& suffix) {
  const std::string from = getCrFilePath(serverType, ns, stamp, "");
  const std::string to = getCrFilePath(serverType, ns, stamp, suffix);
  // The check on the target runs first, and its error ends the run before anything is moved.
  if (auto st = files::RefuseLinkAt(to); !st.ok()) util::Fatal("Error while renaming original cr file: %s\n", st.error());
  // rename replaces an existing target in one step. If there is no plain file to move, the run
  // ends with the rename error.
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
  // stat follows links, so the regular-file check applies to whatever a link points at. A folder
  // carrying the file's name ends the run as not a regular file.
  if (stat(source.c_str(), &info) != 0) util::Fatal("Cannot find file %s: %s\n", source, PathError("stat", source, errno));
  if (!S_ISREG(info.st_mode)) util::Fatal("%s is not a regular file\n", source);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) util::Fatal("Cannot open file %s: %s\n", source, PathError("open", source, errno));
  // The target is opened truncated and made 0600 even if it already existed. An older, longer,
  // world-readable plain file therefore ends up holding only the copied bytes, private to the
  // user.
  auto out = openPrivate(target, true);
  if (!out.ok()) {
    close(in);
    util::Fatal("Cannot create file %s: %s\n", target, out.error());
  }
  zp::Status st;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    // An interrupted read is retried. Any other read error stops the loop and is reported only
    // after both descriptors are closed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = PathError("read", source, errno);
      break;
    }
    if (n == 0) break;
    if (st = files::WriteAll(*out, std::string_view(buf, static_cast<std::size_t>(n)), target); !st.ok()) break;
  }
  close(in);
  // A close error on the target counts only when reading and writing succeeded, so the first error
  // is the one reported.
  if (close(*out) != 0 && st.ok()) st = PathError("close", target, errno);
  if (!st.ok()) util::Fatal("Cannot copy file from %s to %s: %s\n", source, target, st.error());
}

void DeleteFile(const std::string& path, bool skip) {
  // remove also deletes an empty folder. With skip set, a failure such as a file that is already
  // gone is only logged, and the run goes on.
  if (::remove(path.c_str()) == 0) return;
  zp::Error err = PathError("remove", path, errno);
  if (!skip) util::Fatal("Error while deleting file %s: %s\n", path, err);
  util::Info("Skip deleting file %s: %s\n", path, err);
}

}  // namespace op
