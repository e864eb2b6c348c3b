// The installer's yes/no questions. Each answers yes at once while `skipPrompts` is on; otherwise
// it asks through the process's prompter (default yes) and returns the reply or the prompt's
// failure. The four confirmations of the steps (delete, replace, apply previous run, start
// cleaning) are declared with the seams in op_steps.h.
#pragma once

#include <string>

#include "platform/errors/result.h"

namespace op {

zp::Result<bool> askForCorrectKubectlContext(const std::string& context);
zp::Result<bool> askOverrideAnswerFile();

}  // namespace op
