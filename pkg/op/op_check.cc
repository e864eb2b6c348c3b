// The check run and its zip bundle of everything in the run's kubernetes folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_check_context.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/zp/archive.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "yaml/yaml.h"

namespace op {

namespace {

constexpr const char* kMask = "********";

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

std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
  // Each secret as written and in Base64 (a Secret's "data"); the longest first, so a secret
  // that holds another is masked whole.
  std::vector<std::string> forms;
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    forms.push_back(s);
    forms.push_back(http::Base64Encode(s));
  }
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + std::strlen(kMask))) {
      text.replace(at, form.size(), kMask);
    }
  }
  return text;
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
  // Without --include-secrets the copies hold no secret answer and no keystore.
  std::vector<std::string> secrets;
  if (!Params.IncludeSecrets) {
    secrets = secretAnswers(Answers ? *Answers : op::Answers{}, Params);
    for (const auto& file : files) {
      if (!isYaml(file)) continue;
      if (auto text = util::FileRead(file); text.ok()) keystoresIn(*text, secrets);
    }
  }
  for (const auto& file : files) {
    // Names relative to the kubernetes folder, the generated templates' included.
    std::string entry = file;
    for (auto at = entry.find(KubernetesPath); !KubernetesPath.empty() && at != std::string::npos;
         at = entry.find(KubernetesPath, at)) {
      entry.erase(at, KubernetesPath.size());
    }
    if (!entry.empty() && entry[0] == '/') entry.erase(0, 1);
    zp::Status st;
    if (Params.IncludeSecrets) {
      st = (*zip)->AddFile(entry, file);
    } else if (auto text = util::FileRead(file); !text.ok()) {
      st = text.error();
    } else {
      st = (*zip)->AddBytes(entry, maskSecrets(std::move(*text), secrets));
    }
    if (!st.ok()) {
      walked = st;
      break;
    }
  }
  (void)(*zip)->Close();
  return {name, walked};
}

}  // namespace op
