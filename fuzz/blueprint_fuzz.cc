// libFuzzer target: any bytes as a blueprint definition file (either version), read and checked
// as the engine reads a definition from a repository. Run with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)blueprint::parseTemplateMetadata(text, "fuzz/bp", nullptr);
  return 0;
}
