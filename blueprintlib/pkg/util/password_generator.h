// Random passwords from the system's cryptographically secure source.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace util {

// Fills the buffer with random bytes; false when the source fails.
using RandomSource = std::function<bool(unsigned char* buf, std::size_t n)>;

// Replaces the random source (tests); an empty function restores the system's. Returns the
// previous one.
RandomSource SetRandomSource(RandomSource source);

// n - 3 characters of letters and digits, then a digit, an upper-case and a lower-case
// letter. For n of 3 or less only the end of that tail: n = 2 gives an upper-case and a
// lower-case letter, n = 1 a lower-case letter, n <= 0 an empty text.
std::string GeneratePassword(int n);

// One character of the alphabet, uniformly at random. Ends the process through Fatal when the
// random source fails.
char randomElement(std::string_view alphabet);

}  // namespace util
