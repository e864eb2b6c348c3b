// The zip archives of "!file" tags: a temporary archive file that receives the named files and
// folders and then the document, and the nested archive that stands for one folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/result.h"
#include "platform/files/path_guard.h"

struct archive;

namespace zp {

class TempZipArchive {
 public:
  // A new file "yaml<digits>" in the system's temporary folder, created exclusively with mode
  // 0600. Guarded from its creation: removed when the run ends through a fatal error or an
  // interrupt, and when the archive goes while it still holds the guard (TakeGuard).
  static zp::Result<std::unique_ptr<TempZipArchive>> Create();
  // The same writer on the named file, created or emptied (never through a link at the path),
  // mode 0600 (what it packs may hold secrets). Not guarded: its owner decides what stays.
  static zp::Result<std::unique_ptr<TempZipArchive>> CreateAt(const std::string& path);
  ~TempZipArchive();  // closes what is still open; removes only a file it still guards
  TempZipArchive(const TempZipArchive&) = delete;
  TempZipArchive& operator=(const TempZipArchive&) = delete;

  const std::string& path() const { return path_; }

  // Deflate entries without time stamp or permission bits.
  zp::Status AddFile(const std::string& entryName, const std::string& sourcePath);
  zp::Status AddBytes(const std::string& entryName, std::string_view bytes);
  // An entry whose size is not known in advance (its sizes follow its data), filled by AddData.
  zp::Status StartEntry(const std::string& entryName);
  zp::Status AddData(std::string_view bytes);
  // Writes the zip directory and closes the file.
  zp::Status Close();
  // Closes and removes the file.
  void Discard();
  // Hands the guard of a temporary archive to whoever keeps the file past this writer; empty
  // for CreateAt.
  files::PathGuard TakeGuard() { return std::move(guard_); }

 private:
  TempZipArchive(std::string path, int fd, ::archive* a) : path_(std::move(path)), fd_(fd), a_(a) {}
  // Takes the open file; on failure closes it and removes the path.
  static zp::Result<std::unique_ptr<TempZipArchive>> Start(std::string path, int fd);
  void CloseQuietly();

  std::string path_;
  int fd_ = -1;
  ::archive* a_ = nullptr;
  std::string entry_;  // the entry being filled
  files::PathGuard guard_;
};

// A complete zip archive of everything below the folder, depth-first and in name order, each
// entry named by its path below the folder; sub-folders have entries of their own ("name/",
// stored); files are Deflate; every entry keeps its modification time and permission bits.
zp::Result<std::string> ZipFolder(const std::string& dir);

}  // namespace zp
