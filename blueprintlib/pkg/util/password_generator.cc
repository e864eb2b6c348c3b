/*
 * Builds passwords one character at a time from fixed alphabets. Each character is drawn by
 * randomElement from a shared, replaceable random source that a mutex guards; when none is set,
 * OpenSSL's RAND_bytes is used.
 */
#include "blueprintlib/pkg/util/password_generator.h"

#include <openssl/rand.h>

#include <climits>
#include <mutex>

#include "blueprintlib/pkg/util/status.h"

namespace util {
namespace {

constexpr std::string_view kAlphanumeric = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";

bool SystemRandom(unsigned char* buf, std::size_t n) {
  // RAND_bytes takes an int count, so a larger request is treated as a failure.
  return n <= static_cast<std::size_t>(INT_MAX) && RAND_bytes(buf, static_cast<int>(n)) == 1;
}

std::mutex g_mu;
RandomSource g_source;

}  // namespace

RandomSource SetRandomSource(RandomSource source) {
  std::lock_guard<std::mutex> lock(g_mu);
  RandomSource old = std::move(g_source);
  g_source = std::move(source);
  return old;
}

char randomElement(std::string_view alphabet) {
  RandomSource source;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The source is copied under the lock and called outside it, so a slow source does not hold
    // the mutex.
    source = g_source;
  }
  if (!source) source = SystemRandom;
  // Bytes at or above the largest multiple of the alphabet size are drawn again, so every
  // position is equally likely.
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // For 62 characters, 256 % 62 = 8 gives a limit of 248, so bytes 248 to 255 are drawn again; for
  // 10 digits the limit is 250.
  const unsigned limit = 256 - 256 % n;
  while (true) {
    unsigned char b = 0;
    if (!source(&b, 1)) Fatal("Error generating random password");
    if (b < limit) return alphabet[b % n];
  }
}

std::string GeneratePassword(int n) {
  std::string out;
  if (n <= 0) return out;
  // The letters and digits come first, then the fixed tail of a digit, an upper-case letter and a
  // lower-case letter.
  if (n > 3) {
    for (int i = 0; i < n - 3; ++i) out.push_back(randomElement(kAlphanumeric));
  }
  if (n >= 3) out.push_back(randomElement(kDigits));
  if (n >= 2) out.push_back(randomElement(kUpper));
  out.push_back(randomElement(kLower));
  return out;
}

}  // namespace util
