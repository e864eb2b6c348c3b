// Character classes and helpers shared by the reader, scanner, parser and
// writer. Every test looks at the UTF-8 bytes of `b` at byte position `i`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"
#include "yaml/yamlh.h"

namespace yaml {

// Stops the program on a fault that no input can cause.
[[noreturn]] void Fault(const char* what);

// Reads the byte as unsigned so that tests against values of 0x80 and above work. There is no
// bounds check, and the look-ahead tests below also read the bytes at i+1 and i+2.
inline uint8_t at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

// Besides digits and ASCII letters, '_' and '-' count as well.
inline bool is_alpha(std::string_view b, size_t i) {
  uint8_t c = at(b, i);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}
inline bool is_ascii(std::string_view b, size_t i) { return at(b, i) <= 0x7F; }
inline bool is_digit(std::string_view b, size_t i) { return at(b, i) >= '0' && at(b, i) <= '9'; }
inline int as_digit(std::string_view b, size_t i) { return at(b, i) - '0'; }
inline bool is_hex(std::string_view b, size_t i) {
  uint8_t c = at(b, i);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline int as_hex(std::string_view b, size_t i) {
  uint8_t c = at(b, i);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}
inline bool is_space(std::string_view b, size_t i) { return at(b, i) == ' '; }
inline bool is_tab(std::string_view b, size_t i) { return at(b, i) == '\t'; }
inline bool is_blank(std::string_view b, size_t i) { return at(b, i) == ' ' || at(b, i) == '\t'; }
// Matches CR, LF and the UTF-8 forms of U+0085 (C2 85), U+2028 (E2 80 A8) and U+2029 (E2 80 A9).
inline bool is_break(std::string_view b, size_t i) {
  uint8_t c = at(b, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && at(b, i + 1) == 0x85) ||
         (c == 0xE2 && at(b, i + 1) == 0x80 && (at(b, i + 2) == 0xA8 || at(b, i + 2) == 0xA9));
}
inline bool is_crlf(std::string_view b, size_t i) { return at(b, i) == '\r' && at(b, i + 1) == '\n'; }
inline bool is_z(std::string_view b, size_t i) { return at(b, i) == 0; }
inline bool is_breakz(std::string_view b, size_t i) { return is_z(b, i) || is_break(b, i); }
inline bool is_spacez(std::string_view b, size_t i) { return is_space(b, i) || is_breakz(b, i); }
inline bool is_blankz(std::string_view b, size_t i) { return is_blank(b, i) || is_breakz(b, i); }
// Matches the UTF-8 byte order mark U+FEFF.
inline bool is_bom(std::string_view b, size_t i) {
  return at(b, i) == 0xEF && at(b, i + 1) == 0xBB && at(b, i + 2) == 0xBF;
}
// Gives the byte length of a UTF-8 character from its lead byte. For example, 0xE2 & 0xF0 is 0xE0,
// which gives 3. A continuation byte or an invalid lead gives 0.
inline int width(uint8_t c) {
  if ((c & 0x80) == 0x00) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}
// Accepts LF, ASCII 0x20 to 0x7E, and characters from U+00A0 up through the three-byte range. It
// leaves out surrogates (ED A0 and above), the BOM and U+FFFE/U+FFFF. Tab, CR and every four-byte
// lead (F0 and above) are not printable here.
inline bool is_printable(std::string_view b, size_t i) {
  uint8_t c = at(b, i);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && at(b, i + 1) >= 0xA0) ||
         (c > 0xC2 && c < 0xED) || (c == 0xED && at(b, i + 1) < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(at(b, i + 1) == 0xBB && at(b, i + 2) == 0xBF) &&
          !(at(b, i + 1) == 0xBF && (at(b, i + 2) == 0xBE || at(b, i + 2) == 0xBF)));
}

}  // namespace yaml

namespace yaml {

// Makes sure `n` decoded characters wait at buffer_pos.
inline bool cache(yaml_parser_t* parser, int64_t n) {
  // Calls the refill only when fewer than n decoded characters are pending. It is false only when
  // the refill fails.
  return parser->unread >= n || yaml_parser_update_buffer(parser, n);
}

// Consumes the character at buffer_pos.
inline void skip(yaml_parser_t* parser) {
  // Marks and unread count characters, while buffer_pos counts bytes. Skipping "é" (C3 A9) moves
  // index by 1 but buffer_pos by 2.
  parser->mark.index++;
  parser->mark.column++;
  parser->unread--;
  parser->buffer_pos += static_cast<size_t>(width(at(parser->buffer, parser->buffer_pos)));
}

// Consumes one line break, if one stands at buffer_pos.
inline void skip_line(yaml_parser_t* parser) {
  // CRLF counts as two characters in index and unread but as a single line. If no break stands
  // here, nothing is consumed.
  if (is_crlf(parser->buffer, parser->buffer_pos)) {
    parser->mark.index += 2;
    parser->mark.column = 0;
    parser->mark.line++;
    parser->unread -= 2;
    parser->buffer_pos += 2;
  } else if (is_break(parser->buffer, parser->buffer_pos)) {
    parser->mark.index++;
    parser->mark.column = 0;
    parser->mark.line++;
    parser->unread--;
    parser->buffer_pos += static_cast<size_t>(width(at(parser->buffer, parser->buffer_pos)));
  }
}

// Appends the character at buffer_pos to `s` and consumes it.
inline void read(yaml_parser_t* parser, std::string& s) {
  // A width of 0 means the decoded buffer holds a byte that cannot start a character, so the
  // program stops.
  int w = width(at(parser->buffer, parser->buffer_pos));
  if (w == 0) Fault("invalid character sequence");
  // Reserves room on the first append so that short tokens do not grow the string several times.
  if (s.empty()) s.reserve(32);
  s.append(parser->buffer.data() + parser->buffer_pos, static_cast<size_t>(w));
  parser->mark.index++;
  parser->mark.column++;
  parser->unread--;
  parser->buffer_pos += static_cast<size_t>(w);
}

// Consumes one line break and appends its normal form to `s`.
inline void read_line(yaml_parser_t* parser, std::string& s) {
  // CR, LF, CRLF and U+0085 all become '\n', while U+2028 and U+2029 keep their three bytes.
  const std::string& b = parser->buffer;
  size_t pos = parser->buffer_pos;
  uint8_t c = at(b, pos);
  // CRLF steps index and unread once here and once more in the shared tail. So "\r\n" consumes 2
  // characters and 2 bytes but appends a single '\n'.
  if (c == '\r' && at(b, pos + 1) == '\n') {
    s.push_back('\n');
    parser->buffer_pos += 2;
    parser->mark.index++;
    parser->unread--;
  } else if (c == '\r' || c == '\n') {
    s.push_back('\n');
    parser->buffer_pos += 1;
  } else if (c == 0xC2 && at(b, pos + 1) == 0x85) {
    s.push_back('\n');
    parser->buffer_pos += 2;
  } else if (c == 0xE2 && at(b, pos + 1) == 0x80 && (at(b, pos + 2) == 0xA8 || at(b, pos + 2) == 0xA9)) {
    s.append(b.data() + pos, 3);
    parser->buffer_pos += 3;
  } else {
    return;
  }
  // This tail is shared by every break form. When no break was found, the function returned
  // earlier without consuming anything.
  parser->mark.index++;
  parser->mark.column = 0;
  parser->mark.line++;
  parser->unread--;
}

}  // namespace yaml
