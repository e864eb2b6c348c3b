// The parameters of one kube operation. One process-wide record receives the `kube` and `op`
// flags; the driver and every step get a copy.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace op {

// Answers of the operator blueprint runs: a switch is on only when its text is exactly "true";
// a missing key reads as the empty text.
using Answers = std::map<std::string, std::string>;

struct OpParams {
  std::string LocalPath;
  bool QuickSetup = false;
  std::string BlueprintTemplate;
  std::string AnswerFile;
  bool SkipContextCheck = false;
  bool CfgOverridden = false;
  bool KeepFiles = false;
  bool DryRun = false;
  bool CleanForce = false;
  int64_t CleanGracePeriod = -1;
  uint64_t WaitForReady = 0;
  uint64_t WaitForOperator = 2;
  uint64_t WaitForReadyCheck = 2;
  uint64_t WaitForOperatorCheck = 2;
  int32_t LogSinceTime = 60;
  bool IncludeSecrets = false;
  bool SkipCollectingResources = false;
  bool SkipPrompts = false;
  bool CleanBefore = false;
  std::string SeedVersion;
  std::string ProcessType;
  std::string ReferenceFiles;
  std::string GenerationDateTime;
  bool ZipFiles = false;
  // Not a flag: the values of the secret parameters of the run's blueprints, by name, which the
  // driver fills so that the check bundle can leave them out.
  Answers SecretAnswers;

  bool Install() const { return ProcessType == "install"; }
  bool Upgrade() const { return ProcessType == "upgrade"; }
  bool Clean() const { return ProcessType == "clean"; }
  bool Check() const { return ProcessType == "check"; }
  uint64_t WaitForOperatorOrWaitForReady() const { return WaitForOperator != 0 ? WaitForOperator : WaitForReady; }
};

// The text of an answer, empty when absent.
inline std::string Answer(const Answers& answers, const std::string& key) {
  auto it = answers.find(key);
  return it == answers.end() ? std::string() : it->second;
}
// A switch answer: on only when exactly "true".
inline bool AnswerOn(const Answers& answers, const std::string& key) { return Answer(answers, key) == "true"; }

}  // namespace op
