// The package's own error carrier. Failures deep inside the reader and writer are thrown as a
// YamlError and turned back into a returned error at the entry points (HandleErr); nothing of it
// leaves the package.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/result.h"

namespace yaml {

struct YamlError {
  zp::Error err;
};

// Raises "yaml: " + message.
[[noreturn]] void Fail(std::string_view message);
// Raises an error unchanged (errors of decoding hooks).
[[noreturn]] inline void FailErr(zp::Error err) { throw YamlError{std::move(err)}; }

// Runs fn and returns its raised YamlError as a status; other exceptions pass on.
template <class Fn>
zp::Status HandleErr(Fn&& fn) {
  try {
    fn();
  } catch (YamlError& e) {
    return zp::Status(std::move(e.err));
  }
  return zp::Status::Ok();
}

// A text in double quotes with backslash escapes, as %q prints it.
std::string Quote(std::string_view s);

}  // namespace yaml
