// Process-wide state of the installer: the switch that answers every confirmation with yes, and
// the one spinner the steps share.
#pragma once

#include "platform/term/spinner.h"

namespace op {

// While on, every installer confirmation answers yes without asking. Set by --skip-prompts.
extern bool skipPrompts;

// Frames | / - \ at 100 ms; the steps set its label, start and stop it.
extern term::Spinner installerSpinner;

}  // namespace op
