// libFuzzer target: versions and constraints. The input is split at the first newline into a
// constraint and a version; a version that parses must print to a text that parses back equal,
// and comparison must agree with itself. Run with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  std::string_view constraint = nl == std::string_view::npos ? in : in.substr(0, nl);
  std::string_view version = nl == std::string_view::npos ? in : in.substr(nl + 1);
  auto v = semver::Version::Parse(version);
  if (v.ok()) {
    auto back = semver::Version::Parse(v->String());
    if (!back.ok() || back->Compare(*v) != 0) std::abort();
    if (v->Compare(*v) != 0) std::abort();
    (void)semver::Version::ParseStrict(version);
  }
  auto c = semver::Constraints::Parse(constraint);
  if (c.ok() && v.ok()) (void)c->Check(*v);
  return 0;
}
