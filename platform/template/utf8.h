// UTF-8 characters for the template reader and the text functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace tmpl {

using text::AppendUtf8;

// Decodes the character at s[i]; an invalid byte comes back as itself with length 1.
inline std::uint32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  std::size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return c;
  std::uint32_t r = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return c;
    r = (r << 6) | (d & 0x3F);
  }
  len = n;
  return r;
}

}  // namespace tmpl
