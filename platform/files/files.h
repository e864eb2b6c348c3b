// Reading whole files whose names come from outside input (answers, value files, parameters,
// document tags): only regular files, never more than a limit, and never blocking on a pipe.
#pragma once

#include <cstddef>
#include <string>

namespace files {

// Larger files are refused; far above anything a value, answers or blueprint file holds.
inline constexpr std::size_t kReadLimit = std::size_t{256} << 20;

enum class Failure { None, Open, Stat, Read, Directory, NotRegular, TooLarge };

struct ReadOutcome {
  Failure failure = Failure::None;
  int err = 0;  // errno for Open, Stat and Read
  bool ok() const { return failure == Failure::None; }
};

// Reads the file whole into `out`. The caller words the failure.
ReadOutcome ReadRegular(const std::string& path, std::size_t limit, std::string& out);

}  // namespace files
