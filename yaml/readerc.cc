// Input reader: finds the encoding, decodes and checks every character into
// UTF-8 and keeps a small buffer of decoded characters for the scanner.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {

namespace {

bool yaml_parser_set_reader_error(yaml_parser_t* parser, const char* problem, int64_t offset,
                                  int64_t value) {
  parser->error = error_reader;
  parser->problem = problem;
  parser->problem_offset = offset;
  parser->problem_value = value;
  return false;
}

constexpr uint8_t kBomUtf8[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t kBomUtf16le[] = {0xFF, 0xFE};
constexpr uint8_t kBomUtf16be[] = {0xFE, 0xFF};

bool RawStartsWith(const yaml_parser_t* parser, const uint8_t* bom, size_t n) {
  return parser->raw_buffer.size() - parser->raw_buffer_pos >= n &&
         std::memcmp(parser->raw_buffer.data() + parser->raw_buffer_pos, bom, n) == 0;
}

bool yaml_parser_update_raw_buffer(yaml_parser_t* parser) {
  std::string& raw = parser->raw_buffer;
  if ((parser->raw_buffer_pos == 0 && raw.size() == kInputRawBufferSize) || parser->eof) {
    return true;
  }
  if (parser->raw_buffer_pos > 0 && parser->raw_buffer_pos < raw.size()) {
    std::memmove(raw.data(), raw.data() + parser->raw_buffer_pos, raw.size() - parser->raw_buffer_pos);
  }
  raw.resize(raw.size() - parser->raw_buffer_pos);
  parser->raw_buffer_pos = 0;

  size_t have = raw.size();
  raw.resize(kInputRawBufferSize);  // within the reserved capacity: no allocation
  ReadResult r = parser->read_handler(parser, raw.data() + have, kInputRawBufferSize - have);
  raw.resize(have + std::min(r.n, kInputRawBufferSize - have));
  if (!r.error.empty()) {
    parser->error = error_reader;
    parser->problem = "input error: " + r.error;
    parser->problem_offset = parser->offset;
    parser->problem_value = -1;
    return false;
  }
  if (r.eof) parser->eof = true;
  return true;
}

bool yaml_parser_determine_encoding(yaml_parser_t* parser) {
  while (!parser->eof && parser->raw_buffer.size() - parser->raw_buffer_pos < 3) {
    if (!yaml_parser_update_raw_buffer(parser)) return false;
  }
  if (RawStartsWith(parser, kBomUtf16le, 2)) {
    parser->encoding = encoding_utf16le;
    parser->raw_buffer_pos += 2;
    parser->offset += 2;
  } else if (RawStartsWith(parser, kBomUtf16be, 2)) {
    parser->encoding = encoding_utf16be;
    parser->raw_buffer_pos += 2;
    parser->offset += 2;
  } else if (RawStartsWith(parser, kBomUtf8, 3)) {
    parser->encoding = encoding_utf8;
    parser->raw_buffer_pos += 3;
    parser->offset += 3;
  } else {
    parser->encoding = encoding_utf8;
  }
  return true;
}

bool IsAllowed(uint32_t v) {
  return v == 0x09 || v == 0x0A || v == 0x0D || (v >= 0x20 && v <= 0x7E) || v == 0x85 ||
         (v >= 0xA0 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

// Length in bytes of the longest prefix of `p` made of complete UTF-8 sequences of allowed
// characters; adds the number of characters to *chars.
size_t Utf8Run(const uint8_t* p, size_t n, int64_t* chars) {
  size_t i = 0;
  int64_t count = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
#endif
  while (i < n) {
#if defined(__SSE2__)
    // Allowed ASCII sixteen bytes at a time: no byte below 0x20 other than TAB, LF and CR, no
    // DEL and none from 0x80 up (those compare below 0x20 as signed bytes). Up to the first
    // other byte, which is then taken on its own below.
    if (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i ok = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
      __m128i bad = _mm_or_si128(_mm_andnot_si128(ok, _mm_cmplt_epi8(v, space)), _mm_cmpeq_epi8(v, del));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
      if (mask == 0) {
        i += 16;
        count += 16;
        continue;
      }
      unsigned z = static_cast<unsigned>(std::countr_zero(mask));
      i += z;
      count += z;
    }
#endif
    uint8_t c = p[i];
    if (c < 0x80) {
      if (c < 0x20 ? !(c == 0x09 || c == 0x0A || c == 0x0D) : c == 0x7F) break;
      ++i;
    } else if (c >= 0xC2 && c < 0xE0) {
      // U+0080..U+07FF; of these only U+0085 and U+00A0 up are allowed.
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) break;
      if (c == 0xC2 && p[i + 1] < 0xA0 && p[i + 1] != 0x85) break;
      i += 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) break;
      uint32_t v = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF) || v > 0xFFFD) break;
      i += 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      if (i + 3 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) break;
      uint32_t v = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      if (v < 0x10000 || v > 0x10FFFF) break;
      i += 4;
    } else {
      break;
    }
    ++count;
  }
  *chars += count;
  return i;
}

// For text given as a string: takes whole raw-sized pieces of it straight into the decoded
// buffer while each is made of allowed characters only, as many as fit. A piece that holds
// anything else is left to the general path, which then meets it exactly where it would have
// with raw pieces alone, so errors come at the same point of the scan.
void TakeCleanPieces(yaml_parser_t* parser) {
  std::string& buf = parser->buffer;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(parser->input.data());
  while (buf.size() + kInputRawBufferSize + 64 <= kInputBufferSize) {
    size_t have = parser->input.size() - parser->input_pos;
    size_t len = std::min(have, kInputRawBufferSize);
    if (len == 0) return;
    const uint8_t* p = in + parser->input_pos;
    int64_t chars = 0;
    size_t n = Utf8Run(p, len, &chars);
    if (n < len) {
      // A piece may end inside a character only when more input follows: that character then
      // starts the next piece. Anything else is for the general path.
      size_t w = static_cast<size_t>(width(p[n]));
      bool cut = len < have && w > 0 && n + w > len;
      if (!cut || n == 0) return;
    }
    buf.append(reinterpret_cast<const char*>(p), n);
    parser->input_pos += n;
    parser->offset += static_cast<int64_t>(n);
    parser->unread += chars;
  }
}

}  // namespace

bool yaml_parser_update_buffer(yaml_parser_t* parser, int64_t length) {
  if (parser->read_handler == nullptr) Fault("read handler must be set");

  if (parser->unread >= length) return true;

  if (parser->encoding == encoding_any) {
    if (!yaml_parser_determine_encoding(parser)) return false;
  }

  // Move the unread characters to the front.
  std::string& buf = parser->buffer;
  if (parser->buffer_pos > 0) {
    if (parser->buffer_pos < buf.size()) {
      std::memmove(buf.data(), buf.data() + parser->buffer_pos, buf.size() - parser->buffer_pos);
      buf.resize(buf.size() - parser->buffer_pos);
    } else {
      buf.clear();
    }
    parser->buffer_pos = 0;
  }
  bool first = true;
  const bool direct = parser->read_handler == yaml_string_read_handler && parser->encoding == encoding_utf8;
  while (parser->unread < length) {
    if (direct && !parser->eof && parser->raw_buffer_pos == parser->raw_buffer.size()) {
      TakeCleanPieces(parser);
      if (parser->unread >= length) break;
    }
    if (!first || parser->raw_buffer_pos == parser->raw_buffer.size()) {
      if (!yaml_parser_update_raw_buffer(parser)) return false;
    }
    first = false;

    const std::string& raw = parser->raw_buffer;
    while (parser->raw_buffer_pos != raw.size()) {
      if (parser->encoding == encoding_utf8) {
        // Runs of well-formed allowed characters are copied as they are, which is what decoding
        // and encoding them again gives; anything else takes the checks below.
        size_t n = Utf8Run(reinterpret_cast<const uint8_t*>(raw.data()) + parser->raw_buffer_pos,
                           raw.size() - parser->raw_buffer_pos, &parser->unread);
        if (n > 0) {
          buf.append(raw.data() + parser->raw_buffer_pos, n);
          parser->raw_buffer_pos += n;
          parser->offset += static_cast<int64_t>(n);
          continue;
        }
      }
      const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + parser->raw_buffer_pos;
      size_t raw_unread = raw.size() - parser->raw_buffer_pos;
      uint32_t value = 0;
      size_t w = 0;

      switch (parser->encoding) {
        case encoding_utf8: {
          uint8_t octet = p[0];
          w = static_cast<size_t>(width(octet));
          if (w == 0) {
            return yaml_parser_set_reader_error(parser, "invalid leading UTF-8 octet", parser->offset, octet);
          }
          if (w > raw_unread) {
            if (parser->eof) {
              return yaml_parser_set_reader_error(parser, "incomplete UTF-8 octet sequence", parser->offset, -1);
            }
            goto need_more;
          }
          if ((octet & 0x80) == 0x00) {
            value = octet & 0x7F;
          } else if ((octet & 0xE0) == 0xC0) {
            value = octet & 0x1F;
          } else if ((octet & 0xF0) == 0xE0) {
            value = octet & 0x0F;
          } else {
            value = octet & 0x07;
          }
          for (size_t k = 1; k < w; k++) {
            octet = p[k];
            if ((octet & 0xC0) != 0x80) {
              return yaml_parser_set_reader_error(parser, "invalid trailing UTF-8 octet",
                                                  parser->offset + static_cast<int64_t>(k), octet);
            }
            value = (value << 6) + (octet & 0x3F);
          }
          if (!((w == 1) || (w == 2 && value >= 0x80) || (w == 3 && value >= 0x800) ||
                (w == 4 && value >= 0x10000))) {
            return yaml_parser_set_reader_error(parser, "invalid length of a UTF-8 sequence", parser->offset, -1);
          }
          if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return yaml_parser_set_reader_error(parser, "invalid Unicode character", parser->offset, value);
          }
          break;
        }
        case encoding_utf16le:
        case encoding_utf16be: {
          int low = parser->encoding == encoding_utf16le ? 0 : 1;
          int high = 1 - low;
          if (raw_unread < 2) {
            if (parser->eof) {
              return yaml_parser_set_reader_error(parser, "incomplete UTF-16 character", parser->offset, -1);
            }
            goto need_more;
          }
          value = p[low] + (static_cast<uint32_t>(p[high]) << 8);
          if ((value & 0xFC00) == 0xDC00) {
            return yaml_parser_set_reader_error(parser, "unexpected low surrogate area", parser->offset, value);
          }
          w = 2;
          if ((value & 0xFC00) == 0xD800) {
            w = 4;
            if (raw_unread < 4) {
              if (parser->eof) {
                return yaml_parser_set_reader_error(parser, "incomplete UTF-16 surrogate pair", parser->offset,
                                                    -1);
              }
              goto need_more;
            }
            uint32_t value2 = p[low + 2] + (static_cast<uint32_t>(p[high + 2]) << 8);
            if ((value2 & 0xFC00) != 0xDC00) {
              return yaml_parser_set_reader_error(parser, "expected low surrogate area", parser->offset + 2,
                                                  value2);
            }
            value = 0x10000 + ((value & 0x3FF) << 10) + (value2 & 0x3FF);
          }
          break;
        }
        default:
          Fault("invalid input encoding");
      }

      if (!IsAllowed(value)) {
        return yaml_parser_set_reader_error(parser, "control characters are not allowed", parser->offset, value);
      }
      parser->raw_buffer_pos += w;
      parser->offset += static_cast<int64_t>(w);
      text::AppendUtf8(buf, value);
      parser->unread++;
    }
    if (parser->eof) {
      buf.push_back('\0');
      parser->unread++;
      break;
    }
  need_more:;
  }
  // Pad so that a lookahead of `length` positions never reads past the end.
  while (buf.size() < static_cast<size_t>(length)) buf.push_back('\0');
  return true;
}

}  // namespace yaml
