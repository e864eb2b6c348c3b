// Writing YAML: Marshal turns one value into the text of one YAML document (block style,
// indentation 2, no "---" before it and no "..." after it).
//
//   auto text = yaml::Marshal(value);   // value: yaml::Value, a described record, a MapSlice, ...
//   if (!text.ok()) return text.error();
//
// Records are written with their fields in declaration order, leaving out empty `omitempty`
// fields; plain maps with their keys in natural order (see yaml/sorter.h); a MapSlice in its own
// order; a CustomTag as one scalar carrying its tag. Texts that would read back as another type
// are quoted, and bytes that are not UTF-8 are written as !!binary. A value nested deeper than
// anything the decoder accepts (with room for the records around it) is an error, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors/result.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace yaml {

zp::Result<std::string> MarshalValue(const void* value, const TypeInfo* type);

template <class T>
zp::Result<std::string> Marshal(const T& value) {
  return MarshalValue(&value, TypeOf<T>());
}
// A reference: null is written "null".
template <class T>
zp::Result<std::string> Marshal(const T* value) {
  if (value == nullptr) return MarshalValue(nullptr, nullptr);
  return Marshal(*value);
}
inline zp::Result<std::string> Marshal(std::nullptr_t) { return MarshalValue(nullptr, nullptr); }
inline zp::Result<std::string> Marshal(const char* text) { return Marshal(std::string(text)); }

// Shortest text that reads back as the same float at the given width (32 or 64 bits), in
// positional notation for decimal exponents -4 to 5 ("1", "100000", "0.0001") and exponent
// notation otherwise ("1e+06", "1.5e-07"); ".nan", ".inf", "-.inf".
std::string FormatFloat(double value, int bits);

// Text form of a span of nanoseconds: "0s", "1.5µs", "2ms", "1m30s", "1h0m0s", "-1.5s".
std::string DurationString(std::int64_t nanos);

// RFC 3339 text of a point in time (nanoseconds since 1970, UTC), fraction without trailing zeros.
std::string FormatTime(std::int64_t unixNanos);

}  // namespace yaml
