// The record of what one instantiation put on disk, so that a failed run can be taken back.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/errors/result.h"

namespace blueprint {

// An open output file; closed when it goes out of scope.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OutputFile(OutputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_; }
  zp::Status WriteAll(const std::string& data);
  zp::Status Sync();
  zp::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

struct GeneratedBlueprint {
  std::string OutputDir;                    // receives the value and secret files
  std::vector<std::string> GeneratedFiles;  // every folder and file this run created, in order
  // Everything written is kept from other users (folders 0700, files 0600), whatever the path:
  // the installer's runs write answers and values that hold passwords.
  bool Private = false;

  // Makes the missing folders above the path and opens the file, created or truncated, never
  // through a link at the path. Only a file this run created is recorded, so a clean-up never
  // removes a file the user already had.
  zp::Result<OutputFile> GetOutputFile(const std::string& path, mode_t mode = 0666);
  // Makes the folder and its missing parents, recording each one made.
  zp::Status createDirectoryIfNeeded(const std::string& path, mode_t mode = 0777);
  zp::Status createDirectory(const std::string& path, mode_t mode = 0777);
  // Removes the recorded files not in `keep`, then the recorded folders that are empty.
  zp::Status Cleanup(const std::vector<std::string>& keep);
};

// While it lives, a fatal error or an interrupt removes what the run has created so far.
class CleanupOnFatal {
 public:
  explicit CleanupOnFatal(GeneratedBlueprint& generated);
  ~CleanupOnFatal();
  CleanupOnFatal(const CleanupOnFatal&) = delete;
  CleanupOnFatal& operator=(const CleanupOnFatal&) = delete;

 private:
  int hook_;
};

bool isDirectory(const std::string& path);
bool isDirectoryEmpty(const std::string& path);
bool exists(const std::string& path);

}  // namespace blueprint
