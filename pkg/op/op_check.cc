// The check run and its zip bundle of everything in the run's kubernetes folder.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_check_context.h"
#include "pkg/op/op_mask.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/zp/archive.h"
#include "platform/files/files.h"
#include "platform/files/path_guard.h"
#include "platform/format/format.h"
#include "platform/interrupt/interrupt.h"
#include "yaml/yaml.h"

namespace op {

namespace {

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The keystore of a custom resource: ".spec.keystore.keystore" of any document of the text that
// holds one.
void keystoresIn(const std::string& text, std::vector<std::string>& out) {
  yaml::Decoder dec = yaml::NewDecoder(text);
  for (;;) {
    yaml::Value doc;
    if (!dec.DecodeWithPosition(&doc).Err.ok()) return;
    const yaml::Value* v = &doc;
    for (const char* key : {"spec", "keystore", "keystore"}) {
      v = v->IsMap() ? v->AsMap().Get(key) : nullptr;
      if (v == nullptr) break;
    }
    if (v != nullptr && v->IsString() && !v->AsString().empty()) out.push_back(v->AsString());
  }
}

bool isYaml(const std::string& path) { return endsWith(path, ".yaml") || endsWith(path, ".yml"); }

// The run's secret answers: the secret parameters' and those named like a password or token.
std::vector<std::string> secretAnswers(const Answers& answers, const OpParams& params) {
  std::vector<std::string> out;
  for (const auto& [key, value] : params.SecretAnswers) out.push_back(value);
  for (const auto& [key, value] : answers) {
    if (isSecretAnswerKey(key)) out.push_back(value);
  }
  return out;
}

// The largest YAML file read whole for the keystores it holds; test builds may lower it.
std::size_t keystoreReadLimit() {
#ifdef ZP_TEST_HOOKS
  if (const char* v = std::getenv("ZP_TEST_READ_LIMIT"); v && *v) return std::strtoull(v, nullptr, 10);
#endif
  return util::kFileReadLimit;
}

// One collected file into the bundle, read and masked in blocks: any size fits.
zp::Status addMasked(zp::TempZipArchive& zip, const std::string& entry, const std::string& path,
                     const SecretMask& mask) {
  // Never through a link or into a pipe put there since the walk.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return format::Errorf("open %s: %s", path, files::ErrnoText(errno));
  struct stat st {};
  zp::Status result;
  if (::fstat(fd, &st) != 0) {
    result = format::Errorf("stat %s: %s", path, files::ErrnoText(errno));
  } else if (!S_ISREG(st.st_mode)) {
    result = format::Errorf("read %s: not a regular file", path);
  } else {
    result = zip.StartEntry(entry);
    if (result.ok()) result = MaskFile(mask, fd, path, [&](std::string_view bytes) { return zip.AddData(bytes); });
  }
  ::close(fd);
  return result;
}

// The lock a run holds on its folder.
constexpr const char* kRunLockName = ".zp-lock";

}  // namespace

bool isSecretAnswerKey(const std::string& key) {
  return endsWith(key, "Password") || endsWith(key, "Passphrase") || endsWith(key, "Token");
}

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
  // A run that ends before the bundle is complete leaves none.
  std::error_code ec;
  const std::string whole = std::filesystem::absolute(name, ec).string();
  files::PathGuard partial(ec ? name : whole);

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
  // Without --include-secrets the copies hold no secret answer and no keystore, in any of the
  // forms they take in the files.
  std::vector<std::string> secrets;
  if (!Params.IncludeSecrets) {
    secrets = secretAnswers(Answers ? *Answers : op::Answers{}, Params);
    const std::size_t limit = keystoreReadLimit();
    for (const auto& file : files) {
      interrupt::ExitIfPending();
      if (!isYaml(file)) continue;
      if (auto text = util::FileRead(file, limit); text.ok()) keystoresIn(*text, secrets);
    }
  }
  const SecretMask mask(secrets);
  for (const auto& file : files) {
    interrupt::ExitIfPending();
    // Names relative to the kubernetes folder, the generated templates' included.
    std::string entry = file;
    for (auto at = entry.find(KubernetesPath); !KubernetesPath.empty() && at != std::string::npos;
         at = entry.find(KubernetesPath, at)) {
      entry.erase(at, KubernetesPath.size());
    }
    if (!entry.empty() && entry[0] == '/') entry.erase(0, 1);
    if (zp::Status st = addMasked(**zip, entry, file, mask); !st.ok()) {
      walked = st;
      break;
    }
  }
  (void)(*zip)->Close();
  partial.Keep();
  return {name, walked};
}

}  // namespace op
