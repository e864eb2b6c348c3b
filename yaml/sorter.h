// Order of mapping keys when a plain map is written: booleans and numbers by value, then null,
// then texts in natural order ("a2" before "a10"), then tagged scalars.
#pragma once

#include <algorithm>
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

// Sorts n elements stably by the key order of key(element): in place for a few, with a merge
// sort beyond. A strict weak order makes both give the one stable result.
template <class T, class KeyOf>
void SortByKey(T* first, std::size_t n, KeyOf key) {
  auto less = [&](const T& a, const T& b) { return keyList::KeyLess(key(a), key(b)); };
  if (n > 16) {
    std::stable_sort(first, first + n, less);
    return;
  }
  for (std::size_t i = 1; i < n; ++i) {
    T cur = first[i];
    std::size_t j = i;
    for (; j > 0 && less(cur, first[j - 1]); --j) first[j] = first[j - 1];
    first[j] = cur;
  }
}

// Unicode classes used by the natural text order.
bool IsUnicodeLetter(char32_t c);
// The digit's value 0-9, or -1 when `c` is not a decimal digit of any script.
int UnicodeDigitValue(char32_t c);

}  // namespace yaml
