// Order of mapping keys when a plain map is written: booleans and numbers by value, then null,
// then texts in natural order ("a2" before "a10"), then tagged scalars.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "yaml/value.h"

namespace yaml {

// The keys of one map, sorted in place by `Sort`.
struct keyList {
  std::vector<const Value*> keys;

  std::size_t Len() const { return keys.size(); }
  bool Less(std::size_t i, std::size_t j) const { return KeyLess(*keys[i], *keys[j]); }
  void Swap(std::size_t i, std::size_t j) { std::swap(keys[i], keys[j]); }
  void Sort();

  // The natural text order decides at the first differing character, so it is not transitive
  // ("a1x" < "a2" < "a12" < "a1x"): keys in such a cycle have no single right order.
  static bool KeyLess(const Value& a, const Value& b);
};

// A merge sort that needs nothing of `less`: whatever it answers, every access stays within
// the n elements and the sort ends, and the same input gives the same output. (The standard
// sorts may read out of bounds when the order is not a strict weak one.) Insertion sort for
// short runs; merges go through one scratch buffer of n elements, allocated only beyond one run.
inline constexpr std::size_t kInsertionRun = 16;

template <class T, class Less>
void InsertionSort(T* first, std::size_t n, Less& less) {
  for (std::size_t i = 1; i < n; ++i) {
    T cur = first[i];
    std::size_t j = i;
    for (; j > 0 && less(cur, first[j - 1]); --j) first[j] = first[j - 1];
    first[j] = cur;
  }
}

template <class T, class Less>
void MergeSort(T* first, std::size_t n, Less less) {
  for (std::size_t lo = 0; lo < n; lo += kInsertionRun) {
    InsertionSort(first + lo, std::min(kInsertionRun, n - lo), less);
  }
  if (n <= kInsertionRun) return;
  std::unique_ptr<T[]> scratch(new T[n]);
  T* src = first;
  T* dst = scratch.get();
  for (std::size_t width = kInsertionRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = less(src[j], src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
  }
  if (src != first) std::copy(src, src + n, first);
}

// Sorts n elements by the key order of key(element).
template <class T, class KeyOf>
void SortByKey(T* first, std::size_t n, KeyOf key) {
  MergeSort(first, n, [&](const T& a, const T& b) { return keyList::KeyLess(key(a), key(b)); });
}

// The natural order of two texts, as KeyLess compares them. `TextLessExact` builds the number of
// every digit run, as runs of other scripts always are; it gives the same answers, in time that
// grows with the square of a run, and stays as the reference for tests.
bool TextLess(const std::string& a, const std::string& b);
bool TextLessExact(const std::string& a, const std::string& b);

// Unicode classes used by the natural text order.
bool IsUnicodeLetter(char32_t c);
// The digit's value 0-9, or -1 when `c` is not a decimal digit of any script.
int UnicodeDigitValue(char32_t c);

}  // namespace yaml
