// Removing one installation from the cluster in a fixed order, each deletion confirmed.
#pragma once

#include "pkg/op/op_steps.h"
#include "platform/errors/result.h"

namespace op {

// The clean plan. Refused (an error, nothing deleted) when "Namespace" or "ShortServerName" is
// empty: an empty filter would match every name in the namespace.
zp::Status DoClean(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params);

}  // namespace op
