// Reading whole files whose names come from outside input (answers, value files, parameters,
// document tags): only regular files, never more than a limit, and never blocking on a pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/result.h"

namespace files {

// Larger files are refused; far above anything a value, answers or blueprint file holds.
inline constexpr std::size_t kReadLimit = std::size_t{256} << 20;

enum class Failure { None, Open, Stat, Read, Directory, NotRegular, TooLarge };

struct ReadOutcome {
  Failure failure = Failure::None;
  int err = 0;  // errno for Open, Stat and Read
  bool ok() const { return failure == Failure::None; }
};

// Reads the file whole into `out`. The caller words the failure.
ReadOutcome ReadRegular(const std::string& path, std::size_t limit, std::string& out);

// ---- Writing ----
//
// Every file the program creates or replaces is opened here, so that a symbolic link planted at
// the final path is an error naming the path instead of a write to wherever it points. Links in
// the parent folders are followed as usual.

struct OpenedFile {
  int fd = -1;
  bool created = false;  // false: an existing file was emptied
};

// Opens the file for writing, created with `mode` (before the file-creation mask) or emptied.
// A private mode (no group or other bits) is also set on a file that existed. `readToo` opens
// it for reading as well. Errors: "open <path>: <reason>", "chmod <path>: <reason>".
zp::Result<OpenedFile> OpenForWrite(const std::string& path, mode_t mode, bool readToo = false);

// Writes all bytes to the open file; "write <path>: <reason>" on failure.
zp::Status WriteAll(int fd, std::string_view bytes, const std::string& path);

// OpenForWrite, WriteAll and close: the whole file replaced by the bytes.
zp::Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// For a file that is renamed into place or changed by its name (`op`, "rename" or "chmod"): a
// symbolic link at the path is refused ("<op> <path>: ..."); a missing path or a plain file is fine.
zp::Status RefuseLinkAt(const std::string& path, std::string_view op = "rename");

// The lower-case text of an errno value ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace files
