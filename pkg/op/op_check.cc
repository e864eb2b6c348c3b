// The check run and its zip bundle of everything in the run's kubernetes folder.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_check_context.h"
#include "pkg/op/op_steps.h"
#include "pkg/zp/archive.h"
#include "platform/format/format.h"

namespace op {

namespace fs = std::filesystem;

namespace {

// Every file below the folder, depth first, each folder's entries in name order. A folder that
// cannot be read stops the walk with its error; the files found before it stay in `files`.
zp::Status walkFiles(const fs::path& dir, std::vector<fs::path>* files) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return format::Errorf("lstat %s: %s", dir.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(dir);
    return zp::Status::Ok();
  }
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  if (ec) return format::Errorf("open %s: %s", dir.string(), ec.message());
  std::sort(names.begin(), names.end(),
            [](const fs::path& x, const fs::path& y) { return x.filename().string() < y.filename().string(); });
  for (const auto& p : names) {
    if (auto s = walkFiles(p, files); !s.ok()) return s;
  }
  return zp::Status::Ok();
}

}  // namespace

void DoCheck(const Answers& answers, const OpParams& params) {
  // The collection adds the names it found to the answers; they stay with this run.
  Answers own = answers;
  CheckContext ctx;
  ctx.Setup(params.SkipCollectingResources, own, params);
  ctx.CheckAll();
}

void CheckContext::DoZip() const {
  if (!Params.ZipFiles) return;
  auto [name, st] = zipCollectedFiles();
  if (!st.ok()) {
    util::Error("Cannot save zip file %s: %s\n", name, st.error());
    return;
  }
  util::Info("Saved all collected files to the zip file: %s\n", util::InfoColor(name));
}

std::pair<std::string, zp::Status> CheckContext::zipCollectedFiles() const {
  const std::string name = format::Sprintf("%s-%s-operator-check-%s.zip", Namespace, ShortServerName,
                                           GenerationDateTime);
  auto zip = zp::TempZipArchive::CreateAt(name);
  if (!zip.ok()) return {name, zip.error()};

  std::vector<fs::path> files;
  zp::Status walked = walkFiles(KubernetesPath, &files);
  for (const auto& file : files) {
    // Names relative to the kubernetes folder, the generated templates' included.
    std::string entry = file.string();
    for (auto at = entry.find(KubernetesPath); !KubernetesPath.empty() && at != std::string::npos;
         at = entry.find(KubernetesPath, at)) {
      entry.erase(at, KubernetesPath.size());
    }
    if (!entry.empty() && entry[0] == '/') entry.erase(0, 1);
    if (auto st = (*zip)->AddFile(entry, file.string()); !st.ok()) {
      walked = st;
      break;
    }
  }
  (void)(*zip)->Close();
  return {name, walked};
}

}  // namespace op
