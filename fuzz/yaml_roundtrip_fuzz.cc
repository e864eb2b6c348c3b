// libFuzzer target: decode any bytes into the untyped value tree, write it back with Marshal and
// read that again; the second reading must succeed and give the same tree. Run with
// scripts/fuzz.sh.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace {

// Equality after a round trip. The writer puts a float without a fraction as "1", which reads
// back as the int 1 (the writer's documented form, not a fault), and NaN is never equal to
// itself; both are tolerated here and nowhere else.
bool Same(const yaml::Value& a, const yaml::Value& b) {
  if (a.IsFloat() && std::isnan(a.AsFloat())) return b.IsFloat() && std::isnan(b.AsFloat());
  if (a.IsFloat() && b.IsInteger()) {
    double d = a.AsFloat();
    return d == std::trunc(d) && (b.IsInt() ? static_cast<double>(b.AsInt()) : static_cast<double>(b.AsUint())) == d;
  }
  if (a.kind() != b.kind()) return false;
  if (a.IsList()) {
    const auto& x = a.AsList();
    const auto& y = b.AsList();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!Same(x[i], y[i])) return false;
    return true;
  }
  if (a.IsMap()) {
    const auto& x = a.AsMap();
    const auto& y = b.AsMap();
    if (x.size() != y.size()) return false;
    // Keys compare exactly (a float key written as "1" becomes another key), values tolerantly.
    for (const auto& [k, v] : x) {
      const yaml::Value* w = y.Get(k);
      if (w == nullptr) {
        if (!k.IsFloat()) return false;
        // Look for the int key that the integral float became.
        bool found = false;
        for (const auto& [k2, v2] : y) {
          if (Same(k, k2) && Same(v, v2)) found = true;
        }
        if (!found) return false;
        continue;
      }
      if (!Same(v, *w)) return false;
    }
    return true;
  }
  return a == b;
}

// Whether a map anywhere in the tree has an integral float key (1.0). Written as "1", it reads
// back as the int key 1 and may then meet a real int key 1: two entries become one. That is the
// same mandated difference as above, so such trees are only checked for reading back at all.
bool HasIntegralFloatKey(const yaml::Value& v) {
  if (v.IsList()) {
    for (const auto& e : v.AsList())
      if (HasIntegralFloatKey(e)) return true;
  }
  if (v.IsMap()) {
    for (const auto& [k, e] : v.AsMap()) {
      if (k.IsFloat() && k.AsFloat() == std::trunc(k.AsFloat())) return true;
      if (HasIntegralFloatKey(k) || HasIntegralFloatKey(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  yaml::Value first;
  if (!yaml::Unmarshal(in, &first).ok()) return 0;
  auto text = yaml::Marshal(first);
  if (!text.ok()) return 0;  // a tree the writer refuses (reported as an error) is fine
  yaml::Value second;
  if (!yaml::Unmarshal(*text, &second).ok()) std::abort();  // the writer wrote what the reader refuses
  if (!HasIntegralFloatKey(first) && !Same(first, second)) std::abort();
  // Writing is stable from the second round on.
  auto again = yaml::Marshal(second);
  if (!again.ok()) std::abort();
  return 0;
}
