// Order of mapping keys when a plain map is written: booleans and numbers by value, then null,
// then texts in natural order ("a2" before "a10"), then tagged scalars.
#pragma once

#include <cstddef>
#include <vector>

#include "yaml/value.h"

namespace yaml {

// The keys of one map, sorted in place by `Sort`. The order is a strict weak ordering and the
// sort is stable, so keys that compare equal keep their map order and output is deterministic.
struct keyList {
  std::vector<const Value*> keys;

  std::size_t Len() const { return keys.size(); }
  bool Less(std::size_t i, std::size_t j) const { return KeyLess(*keys[i], *keys[j]); }
  void Swap(std::size_t i, std::size_t j) { std::swap(keys[i], keys[j]); }
  void Sort();

  static bool KeyLess(const Value& a, const Value& b);
};

// Unicode classes used by the natural text order.
bool IsUnicodeLetter(char32_t c);
// The digit's value 0-9, or -1 when `c` is not a decimal digit of any script.
int UnicodeDigitValue(char32_t c);

}  // namespace yaml
