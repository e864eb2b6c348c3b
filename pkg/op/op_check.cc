// The check run and its zip bundle of everything in the run's kubernetes folder.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_check_context.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/zp/archive.h"
#include "platform/format/format.h"

namespace op {

namespace {

// The lock a run holds on its folder.
constexpr const char* kRunLockName = ".zp-lock";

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

  // Every file below the folder, each folder's entries in name order; a walk that fails part
  // way leaves the files found before it.
  // Only regular files: a link or a pipe is never followed or opened. The run's lock is no
  // part of what was collected.
  std::vector<std::string> files;
  zp::Status walked = walkTree(KubernetesPath, [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (repository::BaseName(path) == kRunLockName) return;
    if (!S_ISREG(st.st_mode)) {
      util::Error("Skipping %s in the zip file: not a regular file\n", path);
      return;
    }
    files.push_back(path);
  });
  for (const auto& file : files) {
    // Names relative to the kubernetes folder, the generated templates' included.
    std::string entry = file;
    for (auto at = entry.find(KubernetesPath); !KubernetesPath.empty() && at != std::string::npos;
         at = entry.find(KubernetesPath, at)) {
      entry.erase(at, KubernetesPath.size());
    }
    if (!entry.empty() && entry[0] == '/') entry.erase(0, 1);
    if (auto st = (*zip)->AddFile(entry, file); !st.ok()) {
      walked = st;
      break;
    }
  }
  (void)(*zip)->Close();
  return {name, walked};
}

}  // namespace op
