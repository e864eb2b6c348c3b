#include "pkg/op/op_state.h"

#include <chrono>

namespace op {

bool skipPrompts = false;

term::Spinner installerSpinner(term::CharSet9(), std::chrono::milliseconds(100));

}  // namespace op
