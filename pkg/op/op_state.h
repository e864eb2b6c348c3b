// Process-wide state of the installer: the switch that answers every confirmation with yes, and
// the one spinner the steps share.
#pragma once

#include <map>
#include <string>

#include "platform/term/spinner.h"

namespace op {

// While on, every installer confirmation answers yes without asking. Set by --skip-prompts.
extern bool skipPrompts;

// Frames | / - \ at 100 ms; the steps set its label, start and stop it.
extern term::Spinner installerSpinner;

// The ready condition that `kubectl wait` is given after an apply, by lower-cased kind; a kind
// without an entry is not waited for.
extern const std::map<std::string, std::string> waitConditions;

}  // namespace op
