// Blueprints delivered as one zip archive, local or downloaded, unpacked into "ziprepo" in the
// current folder and then read through a local folder repository over "ziprepo".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"

struct archive;
struct archive_entry;

namespace repository::zip {

class ZipBlueprintRepository : public BlueprintRepository {
 public:
  std::string Name;
  std::string Path;  // the "path" setting as written

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderZip; }
  zp::Status Initialize() override;
  zp::Result<Listing> ListBlueprintsFromRepo() override;

  const local::LocalBlueprintRepository* delegate() const { return delegateRepository.get(); }

 private:
  friend zp::Result<std::unique_ptr<ZipBlueprintRepository>> newZipBlueprintRepository(const models::ConfMap&);
  std::unique_ptr<local::LocalBlueprintRepository> delegateRepository;
  models::ConfMap confMap;
};

// Resolves "${CLIVersion}" and downloads a URL; unpacks into "ziprepo". Download failures end
// the process.
zp::Result<std::unique_ptr<ZipBlueprintRepository>> NewDefaultZipBlueprintRepository(const models::ConfMap& conf,
                                                                                     const std::string& version);
// The same without resolving the placeholder.
zp::Result<std::unique_ptr<ZipBlueprintRepository>> NewCustomZipBlueprintRepository(const models::ConfMap& conf);
zp::Result<std::unique_ptr<ZipBlueprintRepository>> newZipBlueprintRepository(const models::ConfMap& conf);

using ExistsFunc = std::function<bool(const std::string&)>;
// The location with "${CLIVersion}" replaced by the version, or by the nearest lower version
// M.n.q / M.n that exists; unchanged when none does.
std::string getCLIVersionLocation(const std::string& location, const std::string& version);
std::string getCLIVersionLocation(const std::string& location, const std::string& version, const ExistsFunc& exists);
// A URL (beginning with "http") answering 200 within 2 seconds, else an existing file.
bool locationExists(const std::string& location);
std::string readHttpZipContent(const std::string& path, const std::string& version);
// Downloads a location beginning with "http" into "ziprepo" and returns the saved file's path;
// any other location is returned unchanged.
std::string readDirectHttpZipContent(const std::string& location);
// Pieces shared by the archive unpackers of the program.
// Like mkdir -p; each missing folder gets `mode` (before the file-creation mask). An existing
// folder, or a link to one, is fine. The folders made are added to `made` when given.
zp::Status MkdirAll(const std::string& path, unsigned mode, std::vector<std::string>* made = nullptr);
// The path an entry named `name` unpacks to below `prefix` (the cleaned destination `root`
// followed by "/"), or "%s: illegal file path" with that path: for names that leave the
// destination or name it itself, absolute names, names with "..", links, and targets below an
// existing link.
zp::Result<std::string> EntryTarget(const std::string& name, bool link, const std::string& root,
                                    const std::string& prefix);

// Bounds of one unpacking. Charts and blueprint archives are far smaller; a bomb stops here.
struct UnpackLimits {
  std::uint64_t bytes = std::uint64_t{1} << 30;
  std::uint64_t entries = 100000;
  // The bounds every unpacking uses unless a caller gives its own; a test build takes lower ones
  // from ZP_TEST_UNPACK_LIMITS ("<bytes>:<entries>").
  static UnpackLimits Default();
};

// One unpacking of an archive: counts its entries and the bytes written against the limits, and
// keeps the files and folders it made, so that an archive past a limit leaves nothing behind.
// Each entry and each MiB written first looks for a recorded interrupt; while the unpacking lives,
// a fatal error or an interrupt removes what it wrote. Once it is gone, what it wrote is the
// caller's.
class Unpacking {
 public:
  Unpacking(std::string archive, UnpackLimits limits);
  ~Unpacking();
  Unpacking(const Unpacking&) = delete;
  Unpacking& operator=(const Unpacking&) = delete;
  // One more entry; past the limit an error naming the archive.
  zp::Status Entry();
  // `n` more bytes to write; past the limit an error naming the archive.
  zp::Status Bytes(std::uint64_t n);
  // MkdirAll, noting the folders it made.
  zp::Status Mkdir(const std::string& path, unsigned mode);
  // WriteEntryFile, noting the file and counting its bytes.
  zp::Status Write(archive* a, archive_entry* entry, const std::string& target, unsigned perm);
  // After a limit was passed: removes the files written and the folders made, newest first.
  void UndoIfOverLimit();

 private:
  // The files and folders made, shared with the fatal hook, which may run on another thread.
  struct Made;

  std::string archive_;
  UnpackLimits limits_;
  std::uint64_t entries_ = 0, bytes_ = 0;
  bool over_ = false;
  std::shared_ptr<Made> made_;
  int hook_ = 0;
};

// Creates or truncates the target (never through a link) with the permission bits of `perm` only,
// and copies the current entry's bytes into it, counted by `unpacking` when given.
zp::Status WriteEntryFile(archive* a, archive_entry* entry, const std::string& target, unsigned perm,
                          Unpacking* unpacking = nullptr);
// Unpacks the archive below `dest`. Absolute, ".." and link entries are refused; past a limit
// the unpacking stops and what it wrote is removed. Privately, every folder made is 0700 and
// every file 0600, whatever the entries say.
zp::Status unzip(const std::string& archivePath, const std::string& dest, bool privately = false,
                 const UnpackLimits& limits = UnpackLimits::Default());

}  // namespace repository::zip
