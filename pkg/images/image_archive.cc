// Image package files: what `docker image save` writes (a plain tar in the OCI image layout,
// whatever the ".tar.gz" in the help says) and `docker load` reads back.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/images/images.h"
#include "pkg/zp/http_json.h"
#include "platform/format/format.h"

namespace images {
namespace {

// Puts sep only between items, so {"a","b"} with ", " gives "a, b"; an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : sep) + items[i];
  return out;
}

// Runs docker pull for one reference, with stdout passed through and stderr dropped. A failure
// therefore reports only the runner's status, with the reference's control characters escaped.
zp::Status pullImage(const std::string& image) {
  proc::Command cmd = dockerCommand({"pull", image});
  // Docker's progress shows; its complaints do not.
  cmd.Stdout = proc::StreamSpec::Inherit();
  cmd.Stderr = proc::StreamSpec::Discard();
  if (auto st = util::ProcessCmdResultWithoutOutput(cmd); !st.ok()) {
    return format::Errorf("could not pull Docker image %s: %v", format::VisibleControls(image), st.error());
  }
  return {};
}

// Every reference is checked before the first pull, so one starting with '-' stops the run before
// any download. Pulls then go in list order, and the first failure ends the loop. Counters are
// 1-based: with three images, the second prints "[2/3]".
zp::Status pullImages(const std::vector<std::string>& images) {
  for (const auto& image : images) {
    if (auto st = checkImageReference(image); !st.ok()) return st;
  }
  util::Info("%s", util::Green("Pulling images\n"));
  const std::size_t n = images.size();
  for (std::size_t i = 0; i < n; ++i) {
    util::Info("Pulling Docker image [%d/%d]: %s\n", i + 1, n, util::InfoColor(format::VisibleControls(images[i])));
    if (auto st = pullImage(images[i]); !st.ok()) return st;
    util::Verbose("Pulled Docker image [%d/%d]: %s\n", i + 1, n, util::InfoColor(format::VisibleControls(images[i])));
  }
  return {};
}

// Builds one Manifest per entry of "manifests", keeping their order. A missing or null "manifests"
// yields an empty index. A null entry, an entry without annotations, or annotations without the
// name key each still add a Manifest with an empty ImageName, so positions line up with the file.
// A value of the wrong JSON kind, such as "manifests": 3, returns a TypeMismatch error.
zp::Result<Index> decodeIndex(const std::string& body) {
  auto json = zp::wire::Parse(body);
  if (!json.ok()) return json.error();
  Index index;
  if (!json->is_object()) return zp::wire::TypeMismatch(*json, "index");
  const zp::wire::Json* manifests = zp::wire::Field(*json, "manifests");
  if (manifests == nullptr || manifests->is_null()) return index;
  if (!manifests->is_array()) return zp::wire::TypeMismatch(*manifests, "manifests");
  for (const auto& m : *manifests) {
    Index::Manifest manifest;
    if (!m.is_null()) {
      if (!m.is_object()) return zp::wire::TypeMismatch(m, "manifests");
      const zp::wire::Json* annotations = zp::wire::Field(m, "annotations");
      if (annotations != nullptr && !annotations->is_null()) {
        if (!annotations->is_object()) {
          return zp::wire::TypeMismatch(*annotations, "annotations");
        }
        auto name = zp::wire::Text(*annotations, "io.containerd.image.name");
        if (!name.ok()) return name.error();
        manifest.ImageName = name->value_or("");
      }
    }
    index.Manifests.push_back(std::move(manifest));
  }
  return index;
}

// Reads the index with the default size limit, then prints one line per manifest; only the read
// can fail.
zp::Result<Index> listPackedImages(const std::string& packageFile) {
  auto index = extractIndexJsonFromTarGz(packageFile);
  if (!index.ok()) return format::Errorf("could not list images from file: %v", index.error());
  util::Info("Files to unpack:\n");
  // Names from the package file: an escape sequence in one must not drive the terminal.
  for (const auto& m : index->Manifests) util::Info("\t%s\n", util::InfoColor(format::VisibleControls(m.ImageName)));
  return index;
}

}  // namespace

// Walks header by header until an entry named exactly "index.json". Names such as "x/index.json"
// are skipped, and reaching the end without a match is an error. Only that entry's data is read,
// and the first match ends the function either way.
zp::Result<Index> extractIndexJsonFromTarGz(const std::string& packageFile, std::size_t indexLimit) {
  // Opened here, not by the archive reader, which would take an empty name for standard input.
  // Without blocking, so that a FIFO is refused rather than waited on.
  int fd = ::open(packageFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return format::Errorf("could not open tar.gz file %s: %v", packageFile,
                          format::Sprintf("open %s: %s", packageFile, repository::ErrnoText(errno)));
  }
  // Closes the descriptor on every return below. The archive reader is declared later and so is
  // destroyed first, before the descriptor it reads from is closed.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st;
  // A directory or FIFO is refused here. The non-blocking open has already returned, so a FIFO
  // with no writer never stalls the run.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return format::Errorf("could not open tar.gz file %s: %v", packageFile,
                          format::Sprintf("open %s: not a regular file", packageFile));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Built once, so the header-size check and the streaming check report the same text.
  const zp::Error tooLarge = format::Errorf("could not decode index.json from file %s: %v", packageFile,
                                            format::Sprintf("index.json is larger than %d bytes", indexLimit));
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  // A plain tar only: a compressed file is not a package docker wrote.
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) {
    return format::Errorf("could not read tar header from file %s: %v", packageFile, archive_error_string(a.get()));
  }
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return format::Errorf("index.json not found in tar.gz file %s", packageFile);
    // ARCHIVE_WARN still lets the entry be used. Any other failure ends the read, with a fallback
    // text when libarchive gives no message.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* why = archive_error_string(a.get());
      return format::Errorf("could not read tar header from file %s: %v", packageFile,
                            why != nullptr ? why : "unreadable archive");
    }
    const char* name = archive_entry_pathname(e);
    if (name == nullptr || std::string(name) != "index.json") continue;
    // The size a header gives counts holes of a sparse entry too.
    if (archive_entry_size_is_set(e) && static_cast<std::uint64_t>(archive_entry_size(e)) > indexLimit) {
      return tooLarge;
    }
    std::string body;
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        return format::Errorf("could not decode index.json from file %s: %v", packageFile,
                              archive_error_string(a.get()));
      }
      // Written as a subtraction because body.size() never exceeds indexLimit here, so it cannot
      // underflow. For example, with limit 1024 and 1000 bytes held, a 100-byte chunk is refused.
      if (static_cast<std::size_t>(n) > indexLimit - body.size()) return tooLarge;
      body.append(buf, static_cast<std::size_t>(n));
    }
    auto index = decodeIndex(body);
    if (!index.ok()) return format::Errorf("could not decode index.json from file %s: %v", packageFile, index.error());
    return index;
  }
}

// Lists and pulls all images, then runs a single docker image save with -o ahead of the
// references. pullImages has already refused any reference starting with '-', so none can be read
// as an option here.
zp::Status PackImagesFromList(const std::string& outputPackageFile, const ListImageParams& params,
                              const std::string& cliVersion, const std::string& nightly, const std::string& snapshot) {
  auto images = ListImages(params, cliVersion, nightly, snapshot);
  if (!images.ok()) return images.error();
  if (auto st = pullImages(*images); !st.ok()) return st;
  util::Info("%s", util::Green("Packing images\n"));
  proc::Command save = dockerCommand({"image", "save", "-o", outputPackageFile});
  save.Args.insert(save.Args.end(), images->begin(), images->end());
  if (auto st = util::ProcessCmdResultWithoutOutput(save); !st.ok()) {
    return format::Errorf("could not pack Docker images: %s to %s: %v", format::VisibleControls(join(*images, ", ")),
                          outputPackageFile, st.error());
  }
  util::Info("Packed Docker images in file %s\n", util::InfoColor(outputPackageFile));
  return {};
}

// Listing comes first, so a file that is not a regular plain tar, or whose index.json is missing,
// oversized or malformed, is refused before docker load runs. The decoded index is only printed.
zp::Status UnpackImages(const std::string& inputPackageFile) {
  if (auto index = listPackedImages(inputPackageFile); !index.ok()) {
    return format::Errorf("could not unpack Docker images from %s: %v", inputPackageFile, index.error());
  }
  util::Info("%s", util::Green("\nUnpacking images\n"));
  util::CmdResult load = util::ProcessCmdResult(dockerCommand({"load", "-i", inputPackageFile}));
  if (!load.status.ok()) {
    return format::Errorf("could not unpack Docker images from %s: %v", inputPackageFile, load.status.error());
  }
  util::Info("Unpacked Docker images from %s\n", util::InfoColor(inputPackageFile));
  return {};
}

}  // namespace images
