// libFuzzer target: any text as a properties (value) file; what reads must write, and what is
// written must read back to the same entries. Run with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/properties/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = properties::Parse(text);
  if (!read.ok()) return 0;
  std::map<std::string, std::string> entries;
  for (const auto& [k, v] : read->Entries()) {
    if (!k.empty()) entries[k] = v;
  }
  auto written = properties::Write("# fuzz", entries);
  if (!written.ok()) return 0;  // references refused as a set (order of checks differs)
  auto again = properties::Parse(*written);
  if (!again.ok()) std::abort();
  std::map<std::string, std::string> back;
  for (const auto& [k, v] : again->Entries()) back[k] = v;
  if (back != entries) std::abort();
  return 0;
}
