// The operation driver: from the parameters of one kube operation through both operator
// blueprint runs and the re-rendering to the steps of the operation.
#pragma once

#include <string>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "blueprintlib/pkg/blueprint/blueprint_doc.h"
#include "blueprintlib/pkg/blueprint/blueprint_generated.h"
#include "pkg/op/op_models.h"
#include "platform/errors/result.h"

namespace op {

// Runs one operation on its own copy of the parameters. Without a local repository and without
// dev mode, the context's active repository becomes the operator blueprint repository.
zp::Status InvokeBlueprintAndSeed(blueprint::BlueprintContext& ctx, const std::string& toolVersion,
                                  const std::string& nightly, const std::string& snapshot,
                                  blueprint::GeneratedBlueprint& generated, OpParams params);

// Every template data entry in its default text form ("true"/"false", decimal numbers, texts as
// they are, "<nil>" for an empty value).
Answers processAnswerMapFromPreparedData(const blueprint::PreparedData& data);

// The wait after an apply: the operator's helm release alone, or the whole installation, or none.
void checkDoWait(const Answers& answers, const std::string& crdName, const std::string& crName,
                 const OpParams& params);

// The record with its field names in declaration order, as "{LocalPath:... QuickSetup:... ...}".
std::string DumpOpParams(const OpParams& params);

}  // namespace op
