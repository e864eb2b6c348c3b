// MD5 digests of maps over a canonical JSON text (sorted keys, compact, HTML-safe escapes),
// so that equal contents give equal digests whatever their order.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace util {

// The canonical JSON text of a value; an error for values JSON cannot hold (maps with keys
// that are not texts, any map inside the outermost value, NaN and infinities).
zp::Result<std::string> CanonicalJSON(const yaml::Value& v);

// 32 lower-case hexadecimal digits of the MD5 of the map's canonical JSON.
zp::Result<std::string> Md5HashFromMap(const yaml::Map& m);

// With an empty key list: the whole map. Otherwise only the entries whose key equals one of
// the listed values (exclude off) or none of them (exclude on). Listed values that are not
// texts match no key.
zp::Result<std::string> Md5HashFromFilteredMap(const yaml::Map& m, const std::vector<yaml::Value>& keys,
                                               bool exclude);

}  // namespace util
