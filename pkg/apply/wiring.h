// The run context's seams filled with the real modules where nothing else was put in.
#pragma once

namespace apply {

// Members already set (tests, another caller) are kept.
void UseRealModules();

}  // namespace apply
