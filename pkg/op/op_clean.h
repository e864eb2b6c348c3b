// Removing one installation from the cluster in a fixed order, each deletion confirmed.
#pragma once

#include <string>
#include <vector>

#include "pkg/op/op_steps.h"
#include "platform/errors/result.h"

namespace op {

// What a clean needs of the answers: texts that must not be empty (an empty filter would match
// every name in the namespace) and names that go to kubectl or helm as they are.
struct CleanAnswers {
  std::vector<std::string> required;
  std::vector<std::string> names;
};
inline const CleanAnswers kServerCleanAnswers{{"Namespace", "ShortServerName"}, {"CrdName", "CrName"}};
inline const CleanAnswers kRunnerCleanAnswers{{"Namespace"}, {"RemoteRunnerReleaseName"}};

// The refusal of answers a clean must not run with, naming the key; checked before anything
// is deleted.
zp::Status CheckCleanAnswers(const Answers& answers, const CleanAnswers& what);

// The outcome of a clean on its own: its refusal, or "Clean finished with N errors" when N
// deletions failed.
zp::Status CleanFinished(const zp::Result<int>& failures);

// The outcome of a clean before an apply: a refusal ends the run, while failed deletions are
// reported in one line and the run goes on to apply.
void CleanBeforeApplyFinished(const zp::Result<int>& failures);

// The clean plan; the number of failed deletions and finalizer patches. Refused (nothing
// deleted) on the answers of kServerCleanAnswers.
zp::Result<int> DoClean(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params);

// The server's clean together with the release runner's when "RemoteRunnerClean" is "true",
// the runner's first or last; the server's answers are checked before either starts. The
// failed deletions of both, or the first refusal.
enum class RunnerClean { First, Last };
zp::Result<int> CleanServerAndRunner(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params,
                                     RunnerClean runner);

}  // namespace op
