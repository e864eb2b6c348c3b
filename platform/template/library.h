// The function library's outside world, which tests replace: the clock, the random source and
// the environment; and the YAML codec that toYaml/fromYaml go through (our YAML writer and
// reader unless replaced).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "platform/template/value.h"
#include "yaml/value.h"

namespace tmpl {

struct LibraryOptions {
  std::function<Time()> now;                                           // default: the system clock, local zone
  std::function<void(unsigned char*, std::size_t)> random;             // default: the system's secure source
  std::function<std::optional<std::string>(const std::string&)> getenv;  // default: the process environment
};

struct YamlCodec {
  // One document, without the final line break.
  std::function<zp::Result<std::string>(const yaml::Value&)> marshal;
  std::function<zp::Result<yaml::Value>(std::string_view)> unmarshal;
};

// Sets the codec for every later toYaml/fromYaml call; an empty codec restores our own.
void SetYamlCodec(YamlCodec codec);

}  // namespace tmpl
