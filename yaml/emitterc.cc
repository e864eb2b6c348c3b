// The emitter's state machine, event analysis, scalar styles and low-level output.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "yaml/emitterh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {
namespace {

// Bounds-checked byte tests for look-ahead past the current character.
bool SpaceAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] == ' '; }

// Keeps more than five bytes free: when five or fewer remain it asks yaml_emitter_flush to empty
// the buffer. Once the flush has made room, callers may store one whole UTF-8 character of up to
// four bytes, or a CR LF pair, without checking again. With a 16-byte buffer and buffer_pos 11, 11
// + 5 >= 16 triggers the flush.
bool FlushIfNeeded(yaml_emitter_t* e) {
  if (e->buffer_pos + 5 >= e->buffer.size()) return yaml_emitter_flush(e);
  return true;
}

// Counts one column per byte, so it suits single ASCII bytes such as spaces, quotes and escape
// characters.
bool put(yaml_emitter_t* e, char c) {
  if (!FlushIfNeeded(e)) return false;
  e->buffer[e->buffer_pos++] = c;
  e->column++;
  return true;
}

// The configured style picks one or two bytes; whichever is used, column restarts at 0 and line
// advances by one.
bool put_break(yaml_emitter_t* e) {
  if (!FlushIfNeeded(e)) return false;
  switch (e->line_break) {
    case cr_break: e->buffer[e->buffer_pos++] = '\r'; break;
    case ln_break: e->buffer[e->buffer_pos++] = '\n'; break;
    case crln_break:
      e->buffer[e->buffer_pos++] = '\r';
      e->buffer[e->buffer_pos++] = '\n';
      break;
    default: Fault("unknown line break setting");
  }
  e->column = 0;
  e->line++;
  return true;
}

// Writes the whole character at s[*i] and advances past it.
bool write(yaml_emitter_t* e, std::string_view s, std::size_t* i) {
  // Copies every byte of the character, sized by the width of its first byte, but adds only one
  // column, so columns count characters rather than bytes. A zero width, or a character running
  // past the end of s, is a fatal fault rather than an error return.
  if (!FlushIfNeeded(e)) return false;
  const int w = width(at(s, *i));
  if (w == 0 || *i + static_cast<std::size_t>(w) > s.size()) Fault("unknown character width");
  for (int k = 0; k < w; ++k) e->buffer[e->buffer_pos++] = s[(*i)++];
  e->column++;
  return true;
}

// Writes the run of printable ASCII other than the space that starts at s[*i], in pieces as
// large as the buffer takes, and advances past it. One byte is one column there.
bool write_ascii_run(yaml_emitter_t* e, std::string_view s, std::size_t* i) {
  // Finds the end of the run first, then copies it in chunks. After FlushIfNeeded at least six
  // bytes are free, so the chunk size (free space minus five) is at least one. For example, with
  // 20 free bytes and a 40-byte run, 15 bytes are copied before the next flush.
  std::size_t end = *i;
  while (end < s.size() && static_cast<unsigned char>(s[end]) > 0x20 && static_cast<unsigned char>(s[end]) < 0x7F) ++end;
  while (*i < end) {
    if (!FlushIfNeeded(e)) return false;
    const std::size_t n = std::min(e->buffer.size() - e->buffer_pos - 5, end - *i);
    std::memcpy(&e->buffer[e->buffer_pos], s.data() + *i, n);
    e->buffer_pos += n;
    e->column += static_cast<int64_t>(n);
    *i += n;
  }
  return true;
}

// Goes through write character by character, so a multi-byte character counts as one column; it
// stops at the first failed flush.
bool write_all(yaml_emitter_t* e, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!write(e, s, &i)) return false;
  }
  return true;
}

// A '\n' becomes the configured line break. Any other break character is copied as it is with
// write, and column and line are then reset by hand, because write alone would count it as one
// more column.
bool write_break(yaml_emitter_t* e, std::string_view s, std::size_t* i) {
  if (s[*i] == '\n') {
    if (!put_break(e)) return false;
    ++*i;
    return true;
  }
  if (!write(e, s, i)) return false;
  e->column = 0;
  e->line++;
  return true;
}

// A negative indent, which holds before the first node is opened, counts as 0. A new line is
// started unless the output already sits at an indention point not past the indent. Being exactly
// at the indent after non-space output also forces a break. The spaces are then filled in chunks,
// as in write_ascii_run, and the position counts as both whitespace and indention afterwards.
bool write_indent(yaml_emitter_t* e) {
  const int64_t indent = e->indent >= 0 ? e->indent : 0;
  if (!e->indention || e->column > indent || (e->column == indent && !e->whitespace)) {
    if (!put_break(e)) return false;
  }
  while (e->column < indent) {
    if (!FlushIfNeeded(e)) return false;
    const std::size_t n = std::min(e->buffer.size() - e->buffer_pos - 5, static_cast<std::size_t>(indent - e->column));
    std::memset(&e->buffer[e->buffer_pos], ' ', n);
    e->buffer_pos += n;
    e->column += static_cast<int64_t>(n);
  }
  e->whitespace = true;
  e->indention = true;
  return true;
}

// need_whitespace adds one space only when the last output was not whitespace. is_whitespace says
// whether the indicator itself leaves whitespace behind, as opening brackets do. is_indention
// keeps the indention flag only if it was already set, which lets a nested block node follow "-"
// or "?" on the same line. Any indicator clears open_ended.
bool write_indicator(yaml_emitter_t* e, std::string_view indicator, bool need_whitespace, bool is_whitespace,
                     bool is_indention) {
  if (need_whitespace && !e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  if (!write_all(e, indicator)) return false;
  e->whitespace = is_whitespace;
  e->indention = e->indention && is_indention;
  e->open_ended = false;
  return true;
}

// The anchor name follows its indicator with no space; afterwards the output is neither whitespace
// nor an indention point.
bool write_anchor(yaml_emitter_t* e, std::string_view value) {
  if (!write_all(e, value)) return false;
  e->whitespace = false;
  e->indention = false;
  return true;
}

// A space goes before the handle only when the previous output was not whitespace, as in "&a
// !!str".
bool write_tag_handle(yaml_emitter_t* e, std::string_view value) {
  if (!e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  if (!write_all(e, value)) return false;
  e->whitespace = false;
  e->indention = false;
  return true;
}

// These characters may stand in a tag unescaped: ASCII letters, digits, '_', '-' and the listed
// URI punctuation. write_tag_content percent-encodes everything else.
bool IsTagChar(char c) {
  switch (c) {
    case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$': case ',':
    case '.': case '~': case '*': case '\'': case '(': case ')': case '[': case ']':
      return true;
    default:
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  }
}

// Each byte of a disallowed character becomes '%' plus two upper-case hex digits, so a space
// becomes "%20" and a two-byte UTF-8 character becomes two such triples. A zero width is taken as
// one byte so the loop still moves forward, and the inner bound stops at the end of value.
bool write_tag_content(yaml_emitter_t* e, std::string_view value, bool need_whitespace) {
  if (need_whitespace && !e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < value.size();) {
    if (IsTagChar(value[i])) {
      if (!write(e, value, &i)) return false;
      continue;
    }
    int w = width(at(value, i));
    if (w == 0) w = 1;
    for (int k = 0; k < w && i < value.size(); ++k) {
      const uint8_t octet = at(value, i++);
      if (!put(e, '%') || !put(e, kHex[octet >> 4]) || !put(e, kHex[octet & 0x0F])) return false;
    }
  }
  e->whitespace = false;
  e->indention = false;
  return true;
}

// The text itself is written unchanged; only its layout changes. When breaks are allowed, a single
// space past best_width is replaced by a line break plus indentation, which reads back as that
// space. A space followed by another space is kept, so runs of spaces survive. The first '\n' of a
// run of breaks gets an extra break, because one lone break inside plain text would read back as a
// space.
bool write_plain_scalar(yaml_emitter_t* e, std::string_view value, bool allow_breaks) {
  if (!e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  bool spaces = false;
  bool breaks = false;
  for (std::size_t i = 0; i < value.size();) {
    if (is_space(value, i)) {
      if (allow_breaks && !spaces && e->column > e->best_width && !SpaceAt(value, i + 1)) {
        if (!write_indent(e)) return false;
        i += width(at(value, i));
      } else if (!write(e, value, &i)) {
        return false;
      }
      spaces = true;
    } else if (is_break(value, i)) {
      if (!breaks && value[i] == '\n') {
        if (!put_break(e)) return false;
      }
      if (!write_break(e, value, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks && !write_indent(e)) return false;
      // After the current character, the rest of its printable ASCII run is copied in bulk.
      if (!write(e, value, &i) || !write_ascii_run(e, value, &i)) return false;
      e->indention = false;
      spaces = false;
      breaks = false;
    }
  }
  e->whitespace = false;
  e->indention = false;
  // A plain scalar at the document root leaves the document open-ended, so emit_document_start
  // writes "..." before any directives of the next document.
  if (e->root_context) e->open_ended = true;
  return true;
}

// Uses the same folding scheme as write_plain_scalar inside single quotes, with two differences.
// The very first and last characters of the value are never turned into a break, and each "'" is
// written twice. For example, it's becomes 'it''s'.
bool write_single_quoted_scalar(yaml_emitter_t* e, std::string_view value, bool allow_breaks) {
  if (!write_indicator(e, "'", true, false, false)) return false;
  bool spaces = false;
  bool breaks = false;
  for (std::size_t i = 0; i < value.size();) {
    if (is_space(value, i)) {
      if (allow_breaks && !spaces && e->column > e->best_width && i != 0 && i != value.size() - 1 &&
          !SpaceAt(value, i + 1)) {
        if (!write_indent(e)) return false;
        i += width(at(value, i));
      } else if (!write(e, value, &i)) {
        return false;
      }
      spaces = true;
    } else if (is_break(value, i)) {
      if (!breaks && value[i] == '\n') {
        if (!put_break(e)) return false;
      }
      if (!write_break(e, value, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks && !write_indent(e)) return false;
      if (value[i] == '\'' && !put(e, '\'')) return false;
      if (!write(e, value, &i)) return false;
      e->indention = false;
      spaces = false;
      breaks = false;
    }
  }
  if (!write_indicator(e, "'", false, false, false)) return false;
  e->whitespace = false;
  e->indention = false;
  return true;
}

// A character a double-quoted scalar cannot hold as it is.
bool NeedsEscape(std::string_view value, std::size_t i, bool unicode) {
  // The unicode flag decides whether printable non-ASCII characters may stay as they are. Quotes,
  // backslashes, line breaks, a byte-order mark and unprintable characters are escaped in every
  // mode.
  return !is_printable(value, i) || (!unicode && !is_ascii(value, i)) || is_bom(value, i) || is_break(value, i) ||
         value[i] == '"' || value[i] == '\\';
}

// Appends the escape (without its backslash) of the character at byte i and steps past it.
void AppendEscape(std::string_view value, std::size_t& i, std::string& out) {
  // Decodes the UTF-8 character at i by hand from its lead and continuation bytes. It then maps
  // the code point to a short escape if one exists, or else to x, u or U followed by 2, 4 or 8 hex
  // digits. For example, bytes C3 A9 give w = 2 and v = 0x03, then (0x03 << 6) + 0x29 = 0xE9,
  // written as "xE9". A byte that is no multi-byte lead counts as a character with its own value.
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t octet = at(value, i);
  int w = 1;
  char32_t v = octet;
  if ((octet & 0xE0) == 0xC0) {
    w = 2;
    v = octet & 0x1F;
  } else if ((octet & 0xF0) == 0xE0) {
    w = 3;
    v = octet & 0x0F;
  } else if ((octet & 0xF8) == 0xF0) {
    w = 4;
    v = octet & 0x07;
  }
  for (int k = 1; k < w; ++k) v = (v << 6) + (at(value, i + k) & 0x3F);
  i += static_cast<std::size_t>(w);
  switch (v) {
    case 0x00: out += '0'; break;
    case 0x07: out += 'a'; break;
    case 0x08: out += 'b'; break;
    case 0x09: out += 't'; break;
    case 0x0A: out += 'n'; break;
    case 0x0B: out += 'v'; break;
    case 0x0C: out += 'f'; break;
    case 0x0D: out += 'r'; break;
    case 0x1B: out += 'e'; break;
    case 0x22: out += '"'; break;
    case 0x5C: out += '\\'; break;
    case 0x85: out += 'N'; break;
    case 0xA0: out += '_'; break;
    case 0x2028: out += 'L'; break;
    case 0x2029: out += 'P'; break;
    default: {
      int digits = 8;
      if (v <= 0xFF) {
        out += 'x';
        digits = 2;
      } else if (v <= 0xFFFF) {
        out += 'u';
        digits = 4;
      } else {
        out += 'U';
      }
      for (int s = (digits - 1) * 4; s >= 0; s -= 4) out += kHex[(v >> s) & 0x0F];
    }
  }
}

// Each character NeedsEscape picks goes out as a backslash escape, one put per byte. Folding
// replaces a space between characters with a break plus indentation. If another space follows, a
// backslash is written first so that space becomes an escaped space at the start of the new line.
// spaces is cleared after an escape, so the next space may fold again.
bool write_double_quoted_scalar(yaml_emitter_t* e, std::string_view value, bool allow_breaks) {
  if (!write_indicator(e, "\"", true, false, false)) return false;
  bool spaces = false;
  for (std::size_t i = 0; i < value.size();) {
    if (NeedsEscape(value, i, e->unicode)) {
      std::string esc = "\\";
      AppendEscape(value, i, esc);
      for (char c : esc) {
        if (!put(e, c)) return false;
      }
      spaces = false;
    } else if (is_space(value, i)) {
      if (allow_breaks && !spaces && e->column > e->best_width && i != 0 && i != value.size() - 1) {
        if (!write_indent(e)) return false;
        if (SpaceAt(value, i + 1) && !put(e, '\\')) return false;
        i += width(at(value, i));
      } else if (!write(e, value, &i)) {
        return false;
      }
      spaces = true;
    } else {
      if (!write(e, value, &i)) return false;
      spaces = false;
    }
  }
  if (!write_indicator(e, "\"", false, false, false)) return false;
  e->whitespace = false;
  e->indention = false;
  return true;
}

// Steps back from byte i over UTF-8 continuation bytes to the start of its character.
std::size_t CharStart(std::string_view s, std::size_t i) {
  while (i > 0 && (at(s, i) & 0xC0) == 0x80) --i;
  // Lets write_block_scalar_hints find the last and the next-to-last character without decoding
  // forward. At index 0 it stops even on a continuation byte.
  return i;
}

// The indentation digit is written only when the text starts with a space or break; best_indent,
// which emit_stream_start keeps within 2 to 9, supplies it. The chomping indicator follows from
// the tail: "a" gets "-", "a\n" gets none, and "a\n\n" or a lone "\n" gets "+". The "+" cases
// leave the document open-ended. An empty value also gets "-".
bool write_block_scalar_hints(yaml_emitter_t* e, std::string_view value) {
  if (!value.empty() && (is_space(value, 0) || is_break(value, 0))) {
    const char hint[2] = {static_cast<char>('0' + e->best_indent), 0};
    if (!write_indicator(e, std::string_view(hint, 1), false, false, false)) return false;
  }
  e->open_ended = false;
  const char* chomp = nullptr;
  if (value.empty()) {
    chomp = "-";
  } else {
    std::size_t i = CharStart(value, value.size() - 1);
    if (!is_break(value, i)) {
      chomp = "-";
    } else if (i == 0) {
      chomp = "+";
      e->open_ended = true;
    } else {
      i = CharStart(value, i - 1);
      if (is_break(value, i)) {
        chomp = "+";
        e->open_ended = true;
      }
    }
  }
  if (chomp != nullptr && !write_indicator(e, chomp, false, false, false)) return false;
  return true;
}

// After the header and a break, each line is preceded by the current indentation, and breaks are
// written as they stand, so the content reads back unchanged.
bool write_literal_scalar(yaml_emitter_t* e, std::string_view value) {
  if (!write_indicator(e, "|", true, false, false)) return false;
  if (!write_block_scalar_hints(e, value)) return false;
  if (!put_break(e)) return false;
  e->indention = true;
  e->whitespace = true;
  bool breaks = true;
  for (std::size_t i = 0; i < value.size();) {
    if (is_break(value, i)) {
      if (!write_break(e, value, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks && !write_indent(e)) return false;
      if (!write(e, value, &i)) return false;
      e->indention = false;
      breaks = false;
    }
  }
  return true;
}

// Works like the literal form, except that a single break between two text lines would fold to a
// space on reading. So an extra break is written before a '\n' that ends a line not starting with
// a blank and is followed, after any further breaks, by non-blank text. Long lines are folded at a
// single space past best_width, as in plain scalars.
bool write_folded_scalar(yaml_emitter_t* e, std::string_view value) {
  if (!write_indicator(e, ">", true, false, false)) return false;
  if (!write_block_scalar_hints(e, value)) return false;
  if (!put_break(e)) return false;
  e->indention = true;
  e->whitespace = true;
  bool breaks = true;
  bool leading_spaces = true;
  for (std::size_t i = 0; i < value.size();) {
    if (is_break(value, i)) {
      if (!breaks && !leading_spaces && value[i] == '\n') {
        std::size_t k = i;
        while (k < value.size() && is_break(value, k)) k += width(at(value, k));
        if (k < value.size() && !is_blankz(value, k)) {
          if (!put_break(e)) return false;
        }
      }
      if (!write_break(e, value, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!write_indent(e)) return false;
        leading_spaces = is_blank(value, i);
      }
      if (!breaks && is_space(value, i) && !SpaceAt(value, i + 1) && e->column > e->best_width) {
        if (!write_indent(e)) return false;
        i += width(at(value, i));
      } else if (!write(e, value, &i)) {
        return false;
      }
      e->indention = false;
      breaks = false;
    }
  }
  return true;
}

// Saves the current indent on indents so pop_indent can restore it. From the starting -1, a flow
// context starts at best_indent and a block one at 0. Otherwise the indent grows by best_indent
// unless indentless is set, which keeps a block sequence under a mapping key at the key's column,
// as in "key:\n- a".
bool increase_indent(yaml_emitter_t* e, bool flow, bool indentless) {
  e->indents.push_back(e->indent);
  if (e->indent < 0) {
    e->indent = flow ? e->best_indent : 0;
  } else if (!indentless) {
    e->indent += e->best_indent;
  }
  return true;
}

void pop_indent(yaml_emitter_t* e) {
  e->indent = e->indents.back();
  e->indents.pop_back();
}

void pop_state(yaml_emitter_t* e) {
  e->state = e->states.back();
  e->states.pop_back();
}

// Tells yaml_emitter_drain to wait until enough look-ahead is queued for check_empty_sequence,
// check_empty_mapping and check_simple_key. That means one extra event after DOCUMENT-START, two
// after SEQUENCE-START and three after MAPPING-START. Waiting ends early once the queued events
// close the node: [SEQUENCE-START, SEQUENCE-END] reaches level 0 and returns false. Any other head
// event is handled at once, and an empty queue waits.
bool need_more_events(yaml_emitter_t* e) {
  if (e->events_head == e->events.size()) return true;
  std::size_t accumulate;
  switch (e->events[e->events_head].typ) {
    case event_document_start: accumulate = 1; break;
    case event_sequence_start: accumulate = 2; break;
    case event_mapping_start: accumulate = 3; break;
    default: return false;
  }
  if (e->events.size() - e->events_head > accumulate) return false;
  int level = 0;
  for (std::size_t i = e->events_head; i < e->events.size(); ++i) {
    switch (e->events[i].typ) {
      case event_stream_start:
      case event_document_start:
      case event_sequence_start:
      case event_mapping_start: level++; break;
      case event_stream_end:
      case event_document_end:
      case event_sequence_end:
      case event_mapping_end: level--; break;
      default: break;
    }
    if (level == 0) return false;
  }
  return true;
}

// Handles are compared exactly. A repeat is either skipped, when allow_duplicates is set as for
// the default "!" and "!!", or reported as an emitter error.
bool append_tag_directive(yaml_emitter_t* e, const yaml_tag_directive_t& value, bool allow_duplicates) {
  for (const auto& d : e->tag_directives) {
    if (d.handle == value.handle) {
      if (allow_duplicates) return true;
      return yaml_emitter_set_emitter_error(e, "duplicate %TAG directive");
    }
  }
  e->tag_directives.push_back(value);
  return true;
}

// Peeks one event past the head, which need_more_events keeps queued while the head opens a
// collection; with fewer than two events queued the answer is no.
bool check_empty_sequence(yaml_emitter_t* e) {
  if (e->events.size() - e->events_head < 2) return false;
  return e->events[e->events_head].typ == event_sequence_start &&
         e->events[e->events_head + 1].typ == event_sequence_end;
}

bool check_empty_mapping(yaml_emitter_t* e) {
  if (e->events.size() - e->events_head < 2) return false;
  return e->events[e->events_head].typ == event_mapping_start &&
         e->events[e->events_head + 1].typ == event_mapping_end;
}

// Decides whether the head event may be written as a key without "?". Only aliases, single-line
// scalars and empty collections qualify, with anchor, tag and value together at most 128 bytes. It
// reads anchor_data, tag_data and scalar_data, so analyze_event must already have run on this
// event.
bool check_simple_key(yaml_emitter_t* e) {
  const yaml_emitter_event_t& event = e->events[e->events_head];
  std::size_t length = 0;
  switch (event.typ) {
    case event_alias: length += e->anchor_data.anchor.size(); break;
    case event_scalar:
      if (e->scalar_data.multiline) return false;
      length += e->anchor_data.anchor.size() + e->tag_data.handle.size() + e->tag_data.suffix.size() +
                e->scalar_data.value.size();
      break;
    case event_sequence_start:
      if (!check_empty_sequence(e)) return false;
      length += e->anchor_data.anchor.size() + e->tag_data.handle.size() + e->tag_data.suffix.size();
      break;
    case event_mapping_start:
      if (!check_empty_mapping(e)) return false;
      length += e->anchor_data.anchor.size() + e->tag_data.handle.size() + e->tag_data.suffix.size();
      break;
    default: return false;
  }
  return length <= 128;
}

// Starts from the requested style (plain for any) and only ever moves towards more quoting.
// Canonical output and multiline keys force double quotes. Plain falls back to single quotes when
// the analysis forbids it in this context, for an empty value in flow or in a key, or when no tag
// is written and plain implicit is not set. Single quotes fall back to double when forbidden.
// Block styles fall back to double inside flow, in keys, or when forbidden; an empty scalar inside
// "[ ]" becomes ''.
bool select_scalar_style(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  const bool no_tag = e->tag_data.handle.empty() && e->tag_data.suffix.empty();
  if (no_tag && !event.implicit && !event.quoted_implicit) {
    return yaml_emitter_set_emitter_error(e, "neither tag nor implicit flags are specified");
  }
  yaml_scalar_style_t style = event.scalar_style();
  if (style == scalar_style_any) style = scalar_style_plain;
  if (e->canonical) style = scalar_style_double_quoted;
  if (e->simple_key_context && e->scalar_data.multiline) style = scalar_style_double_quoted;

  if (style == scalar_style_plain) {
    if ((e->flow_level > 0 && !e->scalar_data.flow_plain_allowed) ||
        (e->flow_level == 0 && !e->scalar_data.block_plain_allowed)) {
      style = scalar_style_single_quoted;
    }
    if (e->scalar_data.value.empty() && (e->flow_level > 0 || e->simple_key_context)) {
      style = scalar_style_single_quoted;
    }
    if (no_tag && !event.implicit) style = scalar_style_single_quoted;
  }
  if (style == scalar_style_single_quoted && !e->scalar_data.single_quoted_allowed) {
    style = scalar_style_double_quoted;
  }
  if (style == scalar_style_literal || style == scalar_style_folded) {
    if (!e->scalar_data.block_allowed || e->flow_level > 0 || e->simple_key_context) {
      style = scalar_style_double_quoted;
    }
  }
  // The non-specific "!" tag is written before a non-plain scalar that has no tag and whose quoted
  // form is not implicit.
  if (no_tag && !event.quoted_implicit && style != scalar_style_plain) e->tag_data.handle = "!";
  e->scalar_data.style = style;
  return true;
}

// Writes "&name" for a node anchor or "*name" for an alias, with a space before it when needed;
// without an anchor nothing is written.
bool process_anchor(yaml_emitter_t* e) {
  if (e->anchor_data.anchor.empty()) return true;
  if (!write_indicator(e, e->anchor_data.alias ? "*" : "&", true, false, false)) return false;
  return write_anchor(e, e->anchor_data.anchor);
}

// With a handle, the tag is written as the handle plus the percent-encoded suffix, as in "!!str".
// Without a handle, when no prefix matched in yaml_emitter_analyze_tag, the verbatim form
// "!<suffix>" is used.
bool process_tag(yaml_emitter_t* e) {
  if (e->tag_data.handle.empty() && e->tag_data.suffix.empty()) return true;
  if (!e->tag_data.handle.empty()) {
    if (!write_tag_handle(e, e->tag_data.handle)) return false;
    if (!e->tag_data.suffix.empty() && !write_tag_content(e, e->tag_data.suffix, false)) return false;
    return true;
  }
  if (!write_indicator(e, "!<", true, false, false)) return false;
  if (!write_tag_content(e, e->tag_data.suffix, false)) return false;
  return write_indicator(e, ">", false, false, false);
}

// Breaks are allowed only outside simple-key context, so keys stay on one line; block styles need
// no such flag because select_scalar_style never leaves them on a key.
bool process_scalar(yaml_emitter_t* e) {
  const std::string_view v = e->scalar_data.value;
  switch (e->scalar_data.style) {
    case scalar_style_plain: return write_plain_scalar(e, v, !e->simple_key_context);
    case scalar_style_single_quoted: return write_single_quoted_scalar(e, v, !e->simple_key_context);
    case scalar_style_double_quoted: return write_double_quoted_scalar(e, v, !e->simple_key_context);
    case scalar_style_literal: return write_literal_scalar(e, v);
    case scalar_style_folded: return write_folded_scalar(e, v);
    default: Fault("unknown scalar style");
  }
}

// Declared ahead because the emit_* functions below call emit_node, and emit_node calls back into
// them.
bool emit_node(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool root, bool sequence, bool mapping,
               bool simple_key);

// Settles the defaults before the first output. Encoding falls back to UTF-8, an indent outside 2
// to 9 becomes 2, a width not above twice the indent becomes 80, and a negative width means no
// limit. For example, best_indent 4 with best_width 8 gives width 80, since 8 <= 4 * 2. An indent
// of -1 marks that no node has been opened yet.
bool emit_stream_start(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  if (event.typ != event_stream_start) return yaml_emitter_set_emitter_error(e, "expected STREAM-START");
  if (e->encoding == encoding_any) {
    e->encoding = event.encoding;
    if (e->encoding == encoding_any) e->encoding = encoding_utf8;
  }
  if (e->best_indent < 2 || e->best_indent > 9) e->best_indent = 2;
  if (e->best_width >= 0 && e->best_width <= e->best_indent * 2) e->best_width = 80;
  if (e->best_width < 0) e->best_width = 2147483647;
  if (e->line_break == any_break) e->line_break = ln_break;
  e->indent = -1;
  e->line = 0;
  e->column = 0;
  e->whitespace = true;
  e->indention = true;
  if (e->encoding != encoding_utf8) {
    if (!FlushIfNeeded(e)) return false;
    e->buffer[e->buffer_pos++] = '\xEF';
    e->buffer[e->buffer_pos++] = '\xBB';
    e->buffer[e->buffer_pos++] = '\xBF';
  }
  e->state = yaml_emit_state_first_document_start;
  return true;
}

bool analyze_version_directive(yaml_emitter_t* e, const yaml_version_directive_t& v) {
  if (v.major != 1 || v.minor != 1) return yaml_emitter_set_emitter_error(e, "incompatible %YAML directive");
  return true;
}

// Handles both DOCUMENT-START and STREAM-END. The document's own directives are checked and
// recorded before the defaults are added, so a %TAG for "!" or "!!" replaces the default, whose
// duplicate is then skipped. "---" may be left out only for the first document, outside canonical
// mode, and only for an implicit start without directives. If the previous document was
// open-ended, "..." comes before any directives.
bool emit_document_start(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool first) {
  if (event.typ == event_document_start) {
    // Directives come only with whole events.
    static const yaml_event_t kNoDirectives;
    const yaml_event_t& whole = event.owned != nullptr ? *event.owned : kNoDirectives;
    if (whole.version_directive && !analyze_version_directive(e, *whole.version_directive)) return false;
    for (const auto& d : whole.tag_directives) {
      if (!yaml_emitter_analyze_tag_directive(e, d)) return false;
      if (!append_tag_directive(e, d, false)) return false;
    }
    static const yaml_tag_directive_t kDefaults[] = {{"!", "!"}, {"!!", "tag:yaml.org,2002:"}};
    for (const auto& d : kDefaults) {
      if (!append_tag_directive(e, d, true)) return false;
    }
    bool implicit = event.implicit && first && !e->canonical;
    if (e->open_ended && (whole.version_directive || !whole.tag_directives.empty())) {
      if (!write_indicator(e, "...", true, false, false) || !write_indent(e)) return false;
    }
    if (whole.version_directive) {
      implicit = false;
      if (!write_indicator(e, "%YAML", true, false, false) || !write_indicator(e, "1.1", true, false, false) ||
          !write_indent(e)) {
        return false;
      }
    }
    for (const auto& d : whole.tag_directives) {
      implicit = false;
      if (!write_indicator(e, "%TAG", true, false, false) || !write_tag_handle(e, d.handle) ||
          !write_tag_content(e, d.prefix, true) || !write_indent(e)) {
        return false;
      }
    }
    if (!implicit) {
      if (!write_indent(e) || !write_indicator(e, "---", true, false, false)) return false;
      if (e->canonical && !write_indent(e)) return false;
    }
    e->state = yaml_emit_state_document_content;
    return true;
  }
  // At the end of the stream, an open-ended last document is closed with "..." and the buffer is
  // flushed. The end state then rejects any further event.
  if (event.typ == event_stream_end) {
    if (e->open_ended) {
      if (!write_indicator(e, "...", true, false, false) || !write_indent(e)) return false;
    }
    if (!yaml_emitter_flush(e)) return false;
    e->state = yaml_emit_state_end;
    return true;
  }
  return yaml_emitter_set_emitter_error(e, "expected DOCUMENT-START or STREAM-END");
}

// Pushes the document-end state before emitting the root node, so pop_state returns there once the
// node is complete.
bool emit_document_content(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  e->states.push_back(yaml_emit_state_document_end);
  return emit_node(e, event, true, false, false, false);
}

// Writes "..." only for an explicit end and flushes after every document. It clears
// tag_directives, so the next document starts with only its own directives and the defaults.
bool emit_document_end(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  if (event.typ != event_document_end) return yaml_emitter_set_emitter_error(e, "expected DOCUMENT-END");
  if (!write_indent(e)) return false;
  if (!event.implicit) {
    if (!write_indicator(e, "...", true, false, false) || !write_indent(e)) return false;
  }
  if (!yaml_emitter_flush(e)) return false;
  e->state = yaml_emit_state_document_start;
  e->tag_directives.clear();
  return true;
}

// What flow sequences and flow mappings share: the opening bracket before the first entry, the
// closing bracket at the end event, and the comma (and a line break past the width) before each
// later entry. Sets *closed when the collection ended.
bool flow_collection_entry(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool first, yaml_event_type_t end,
                           std::string_view open, std::string_view close, bool* closed) {
  *closed = false;
  // On the first call the bracket is written, counting as whitespace, and indent and flow_level
  // are raised. The end event undoes both, adds a trailing comma in canonical mode when there were
  // entries, and pops the state saved before the collection node. If the first call already brings
  // the end event, the output is just "[]" or "{}". Later entries get a comma first and move to a
  // new line past best_width, or always in canonical mode.
  if (first) {
    if (!write_indicator(e, open, true, true, false)) return false;
    increase_indent(e, true, false);
    e->flow_level++;
  }
  if (event.typ == end) {
    e->flow_level--;
    pop_indent(e);
    if (e->canonical && !first) {
      if (!write_indicator(e, ",", false, false, false) || !write_indent(e)) return false;
    }
    if (!write_indicator(e, close, false, false, false)) return false;
    pop_state(e);
    *closed = true;
    return true;
  }
  if (!first && !write_indicator(e, ",", false, false, false)) return false;
  if ((e->canonical || e->column > e->best_width) && !write_indent(e)) return false;
  return true;
}

// Pushes the return state before emitting the item, so the next event comes back here as a later
// item.
bool emit_flow_sequence_item(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool first) {
  bool closed;
  if (!flow_collection_entry(e, event, first, event_sequence_end, "[", "]", &closed)) return false;
  if (closed) return true;
  e->states.push_back(yaml_emit_state_flow_sequence_item);
  return emit_node(e, event, false, true, false, false);
}

// Keys that pass check_simple_key are written bare and followed by the simple-value state, which
// puts ":" right after them. Other keys, and every key in canonical mode, get an explicit "?"
// indicator first.
bool emit_flow_mapping_key(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool first) {
  bool closed;
  if (!flow_collection_entry(e, event, first, event_mapping_end, "{", "}", &closed)) return false;
  if (closed) return true;
  if (!e->canonical && check_simple_key(e)) {
    e->states.push_back(yaml_emit_state_flow_mapping_simple_value);
    return emit_node(e, event, false, false, true, true);
  }
  if (!write_indicator(e, "?", true, false, false)) return false;
  e->states.push_back(yaml_emit_state_flow_mapping_value);
  return emit_node(e, event, false, false, true, false);
}

// After a simple key, ":" follows directly, as in "{a: 1}". After an explicit key, the ":" may
// move to a new line past the width and gets a space before it.
bool emit_flow_mapping_value(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool simple) {
  if (simple) {
    if (!write_indicator(e, ":", false, false, false)) return false;
  } else {
    if ((e->canonical || e->column > e->best_width) && !write_indent(e)) return false;
    if (!write_indicator(e, ":", true, false, false)) return false;
  }
  e->states.push_back(yaml_emit_state_flow_mapping_key);
  return emit_node(e, event, false, false, true, false);
}

// A block sequence that is a mapping value and does not start at an indention point is indentless,
// so its "-" lines sit at the key's indent. Each item starts on its own line, and "-" keeps the
// indention flag so a nested block collection can start right after it.
bool emit_block_sequence_item(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool first) {
  if (first) increase_indent(e, false, e->mapping_context && !e->indention);
  if (event.typ == event_sequence_end) {
    pop_indent(e);
    pop_state(e);
    return true;
  }
  if (!write_indent(e) || !write_indicator(e, "-", true, false, true)) return false;
  e->states.push_back(yaml_emit_state_block_sequence_item);
  return emit_node(e, event, false, true, false, false);
}

// Every key starts on a new indented line; short single-line keys are written bare, and others
// follow an explicit "?".
bool emit_block_mapping_key(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool first) {
  if (first) increase_indent(e, false, false);
  if (event.typ == event_mapping_end) {
    pop_indent(e);
    pop_state(e);
    return true;
  }
  if (!write_indent(e)) return false;
  if (check_simple_key(e)) {
    e->states.push_back(yaml_emit_state_block_mapping_simple_value);
    return emit_node(e, event, false, false, true, true);
  }
  if (!write_indicator(e, "?", true, false, true)) return false;
  e->states.push_back(yaml_emit_state_block_mapping_value);
  return emit_node(e, event, false, false, true, false);
}

// After a simple key, ":" is written right after it; after a "?" key, the ":" goes on its own
// indented line, matching the "?".
bool emit_block_mapping_value(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool simple) {
  if (simple) {
    if (!write_indicator(e, ":", false, false, false)) return false;
  } else {
    if (!write_indent(e) || !write_indicator(e, ":", true, false, true)) return false;
  }
  e->states.push_back(yaml_emit_state_block_mapping_key);
  return emit_node(e, event, false, false, true, false);
}

// An alias is only its "*name", taken from the anchor_data that analyze_event stored, and it
// completes its node at once.
bool emit_alias(yaml_emitter_t* e) {
  if (!process_anchor(e)) return false;
  pop_state(e);
  return true;
}

// The order matters: select_scalar_style may set the "!" handle in tag_data, so it must run before
// process_tag. The indent is raised around the scalar so that broken lines sit one step deeper
// than the parent; at the root, where indent is -1, this gives best_indent.
bool emit_scalar(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  if (!select_scalar_style(e, event)) return false;
  if (!process_anchor(e) || !process_tag(e)) return false;
  increase_indent(e, true, false);
  if (!process_scalar(e)) return false;
  pop_indent(e);
  pop_state(e);
  return true;
}

// Only writes the anchor and tag and picks the next state; later events bring the items. Empty
// sequences take flow style, since block style has no form for them, and inside flow or in
// canonical mode block style is not used.
bool emit_sequence_start(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  if (!process_anchor(e) || !process_tag(e)) return false;
  if (e->flow_level > 0 || e->canonical || event.sequence_style() == sequence_style_flow ||
      check_empty_sequence(e)) {
    e->state = yaml_emit_state_flow_sequence_first_item;
  } else {
    e->state = yaml_emit_state_block_sequence_first_item;
  }
  return true;
}

// Mappings use the same choice, so an empty mapping becomes "{}".
bool emit_mapping_start(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  if (!process_anchor(e) || !process_tag(e)) return false;
  if (e->flow_level > 0 || e->canonical || event.mapping_style() == mapping_style_flow ||
      check_empty_mapping(e)) {
    e->state = yaml_emit_state_flow_mapping_first_key;
  } else {
    e->state = yaml_emit_state_block_mapping_first_key;
  }
  return true;
}

// Records the context flags that select_scalar_style, the scalar writers and
// emit_block_sequence_item read, then dispatches on the event. Any event other than a node start
// or alias is an emitter error that names what arrived.
bool emit_node(yaml_emitter_t* e, const yaml_emitter_event_t& event, bool root, bool sequence, bool mapping,
               bool simple_key) {
  e->root_context = root;
  e->sequence_context = sequence;
  e->mapping_context = mapping;
  e->simple_key_context = simple_key;
  switch (event.typ) {
    case event_alias: return emit_alias(e);
    case event_scalar: return emit_scalar(e, event);
    case event_sequence_start: return emit_sequence_start(e, event);
    case event_mapping_start: return emit_mapping_start(e, event);
    default:
      return yaml_emitter_set_emitter_error(
          e, "expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got " + String(event.typ));
  }
}

// Each call handles one event. States that expect children push their follow-up state on states
// before calling emit_node, and pop_state restores it when a node is complete. An unknown state
// value is a fatal fault.
bool state_machine(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  switch (e->state) {
    case yaml_emit_state_stream_start: return emit_stream_start(e, event);
    case yaml_emit_state_first_document_start: return emit_document_start(e, event, true);
    case yaml_emit_state_document_start: return emit_document_start(e, event, false);
    case yaml_emit_state_document_content: return emit_document_content(e, event);
    case yaml_emit_state_document_end: return emit_document_end(e, event);
    case yaml_emit_state_flow_sequence_first_item: return emit_flow_sequence_item(e, event, true);
    case yaml_emit_state_flow_sequence_item: return emit_flow_sequence_item(e, event, false);
    case yaml_emit_state_flow_mapping_first_key: return emit_flow_mapping_key(e, event, true);
    case yaml_emit_state_flow_mapping_key: return emit_flow_mapping_key(e, event, false);
    case yaml_emit_state_flow_mapping_simple_value: return emit_flow_mapping_value(e, event, true);
    case yaml_emit_state_flow_mapping_value: return emit_flow_mapping_value(e, event, false);
    case yaml_emit_state_block_sequence_first_item: return emit_block_sequence_item(e, event, true);
    case yaml_emit_state_block_sequence_item: return emit_block_sequence_item(e, event, false);
    case yaml_emit_state_block_mapping_first_key: return emit_block_mapping_key(e, event, true);
    case yaml_emit_state_block_mapping_key: return emit_block_mapping_key(e, event, false);
    case yaml_emit_state_block_mapping_simple_value: return emit_block_mapping_value(e, event, true);
    case yaml_emit_state_block_mapping_value: return emit_block_mapping_value(e, event, false);
    case yaml_emit_state_end: return yaml_emitter_set_emitter_error(e, "expected nothing after STREAM-END");
  }
  Fault("invalid emitter state");
}

// Defined below the public analysis functions and declared here for analyze_event.
bool analyze_scalar(yaml_emitter_t* emitter, std::string_view value, bool utf8, bool simple);

// Clears the per-event anchor, tag and scalar data first, so nothing from an earlier event reaches
// check_simple_key or the process_* writers. A tag is analyzed only when it will be written. That
// is every time in canonical mode; otherwise only when the node may not be resolved implicitly,
// which for scalars means neither implicit flag is set.
bool analyze_event(yaml_emitter_t* e, const yaml_emitter_event_t& event) {
  e->anchor_data.anchor = {};
  e->anchor_data.alias = false;
  e->tag_data.handle = {};
  e->tag_data.suffix = {};
  e->scalar_data.value = {};
  switch (event.typ) {
    case event_alias: return yaml_emitter_analyze_anchor(e, event.anchor, true);
    case event_scalar:
      if (!event.anchor.empty() && !yaml_emitter_analyze_anchor(e, event.anchor, false)) return false;
      if (!event.tag.empty() && (e->canonical || (!event.implicit && !event.quoted_implicit)) &&
          !yaml_emitter_analyze_tag(e, event.tag)) {
        return false;
      }
      return analyze_scalar(e, event.value, event.value_is_utf8, event.value_is_simple);
    case event_sequence_start:
    case event_mapping_start:
      if (!event.anchor.empty() && !yaml_emitter_analyze_anchor(e, event.anchor, false)) return false;
      if (!event.tag.empty() && (e->canonical || !event.implicit) && !yaml_emitter_analyze_tag(e, event.tag)) {
        return false;
      }
      return true;
    default: return true;
  }
}

}  // namespace

// Validity comes from the strict scan of yaml_emitter_scan_text; its unicode flag affects only the
// simple result.
bool IsValidUTF8(std::string_view s) { return yaml_emitter_scan_text(s, false).utf8; }

// Resets every field, then sizes the output buffer to kOutputBufferSize, the capacity
// FlushIfNeeded measures against; the reserve calls only preallocate.
void yaml_emitter_initialize(yaml_emitter_t* emitter) {
  *emitter = yaml_emitter_t();
  emitter->buffer.assign(kOutputBufferSize, '\0');
  emitter->states.reserve(16);
  emitter->events.reserve(16);
}

// Drops all queued events, stacks and buffered bytes without flushing them.
void yaml_emitter_delete(yaml_emitter_t* emitter) { *emitter = yaml_emitter_t(); }

// The output target can be set only once; a second call while a write handler is set is a fatal
// fault. The string is kept by pointer, so it must outlive its use by the emitter.
void yaml_emitter_set_output_string(yaml_emitter_t* emitter, std::string* output) {
  if (emitter->write_handler != nullptr) Fault("must set the output target only once");
  emitter->write_handler = yaml_string_write_handler;
  emitter->output_buffer = output;
}

void yaml_emitter_set_unicode(yaml_emitter_t* emitter, bool unicode) { emitter->unicode = unicode; }

// Returns false in every case, so callers can record the problem and fail in one statement; a
// later problem replaces an earlier one.
bool yaml_emitter_set_emitter_error(yaml_emitter_t* emitter, std::string problem) {
  emitter->error = error_emitter;
  emitter->problem = std::move(problem);
  return false;
}

// Handles queued events from the head for as long as need_more_events allows: each one is analyzed
// and then passed to the state machine. On failure, the failing event stays at the head. Views
// point into owned_events, so one deque entry is popped for each dropped view that holds an owned
// event, which keeps both queues aligned at the front.
bool yaml_emitter_drain(yaml_emitter_t* emitter) {
  while (!need_more_events(emitter)) {
    const yaml_emitter_event_t& head = emitter->events[emitter->events_head];
    if (!analyze_event(emitter, head)) return false;
    if (!state_machine(emitter, head)) return false;
    emitter->events_head++;
    // Handled events are dropped once the queue drains, or in a batch when many have piled up.
    if (emitter->events_head == emitter->events.size()) {
      emitter->events.clear();
      emitter->owned_events.clear();
      emitter->events_head = 0;
    } else if (emitter->events_head >= 64) {
      // For example, with 100 events queued and 64 handled, the first 64 views and their owned
      // events are removed, and events_head restarts at 0.
      const auto done = emitter->events.begin() + static_cast<std::ptrdiff_t>(emitter->events_head);
      for (auto it = emitter->events.begin(); it != done; ++it) {
        if (it->owned != nullptr) emitter->owned_events.pop_front();
      }
      emitter->events.erase(emitter->events.begin(), done);
      emitter->events_head = 0;
    }
  }
  return true;
}

// Copies the fields the state machine reads; directives are not copied, because
// emit_document_start reaches them through owned.
yaml_emitter_event_t yaml_emitter_view_of(const yaml_event_t& event) {
  yaml_emitter_event_t view;
  view.typ = event.typ;
  view.encoding = event.encoding;
  view.anchor = event.anchor;
  view.tag = event.tag;
  view.value = event.value;
  view.implicit = event.implicit;
  view.quoted_implicit = event.quoted_implicit;
  view.style = event.style;
  return view;
}

// Moves the caller's event into owned_events, resets the caller's copy, queues a view of the
// stored event, and emits as far as the look-ahead allows.
bool yaml_emitter_emit(yaml_emitter_t* emitter, yaml_event_t* event) {
  // The deque keeps each element in place, so views into it stay valid while it grows.
  const yaml_event_t& ev = emitter->owned_events.emplace_back(std::move(*event));
  event->reset();
  yaml_emitter_event_t view = yaml_emitter_view_of(ev);
  view.owned = &ev;
  emitter->events.push_back(view);
  return yaml_emitter_drain(emitter);
}

// Every byte must pass is_alpha. On success, the anchor and whether it is an alias are kept in
// anchor_data for process_anchor.
bool yaml_emitter_analyze_anchor(yaml_emitter_t* emitter, std::string_view anchor, bool alias) {
  if (anchor.empty()) {
    return yaml_emitter_set_emitter_error(emitter, alias ? "alias value must not be empty"
                                                         : "anchor value must not be empty");
  }
  for (std::size_t i = 0; i < anchor.size(); ++i) {
    if (!is_alpha(anchor, i)) {
      return yaml_emitter_set_emitter_error(emitter, alias ? "alias value must contain alphanumerical characters only"
                                                           : "anchor value must contain alphanumerical characters only");
    }
  }
  emitter->anchor_data.anchor = anchor;
  emitter->anchor_data.alias = alias;
  return true;
}

// The first directive whose prefix starts the tag wins. tag_directives holds the document's own
// directives ahead of the defaults, so those are tried first. For example, "tag:yaml.org,2002:str"
// gives handle "!!" and suffix "str", written as "!!str". A tag that matches no prefix keeps an
// empty handle and is written in the verbatim "!<...>" form.
bool yaml_emitter_analyze_tag(yaml_emitter_t* emitter, std::string_view tag) {
  if (tag.empty()) return yaml_emitter_set_emitter_error(emitter, "tag value must not be empty");
  // Tags reach the emitter unchecked from tagged scalars; refuse what cannot be written.
  if (!IsValidUTF8(tag)) return yaml_emitter_set_emitter_error(emitter, "tag value must be valid UTF-8");
  for (const auto& d : emitter->tag_directives) {
    if (tag.substr(0, d.prefix.size()) == d.prefix) {
      emitter->tag_data.handle = d.handle;
      emitter->tag_data.suffix = tag.substr(d.prefix.size());
      return true;
    }
  }
  emitter->tag_data.suffix = tag;
  return true;
}

// A handle must begin and end with '!' with only is_alpha characters between, so "!" and "!!"
// pass. The prefix may be any non-empty text.
bool yaml_emitter_analyze_tag_directive(yaml_emitter_t* emitter, const yaml_tag_directive_t& directive) {
  const std::string& handle = directive.handle;
  if (handle.empty()) return yaml_emitter_set_emitter_error(emitter, "tag handle must not be empty");
  if (handle.front() != '!') return yaml_emitter_set_emitter_error(emitter, "tag handle must start with '!'");
  if (handle.back() != '!') return yaml_emitter_set_emitter_error(emitter, "tag handle must end with '!'");
  for (std::size_t i = 1; i + 1 < handle.size(); ++i) {
    if (!is_alpha(handle, i)) {
      return yaml_emitter_set_emitter_error(emitter, "tag handle must contain alphanumerical characters only");
    }
  }
  if (directive.prefix.empty()) return yaml_emitter_set_emitter_error(emitter, "tag prefix must not be empty");
  return true;
}

namespace {

// Printable ASCII that is no indicator anywhere past the first character.
struct SimpleChars {
  // Bytes 0x20 to 0x7E count, except the flow and comment indicators. Control bytes, DEL and
  // non-ASCII stay false, so a '\n' makes text non-simple. A space counts inside text; a trailing
  // space is ruled out in yaml_emitter_scan_text and a leading one in SimpleStart.
  bool ok[256] = {};
  SimpleChars() {
    for (int c = 0x20; c <= 0x7E; ++c) ok[c] = true;
    for (unsigned char c : std::string_view(",?[]{}:#")) ok[c] = false;
  }
};

// Whether the first character keeps text simple: no indicator and no space.
bool SimpleStart(std::string_view v) {
  // Called only on non-empty text. A leading '-' is fine only before a non-space, as in "-1"; "-",
  // "- x" and "---" all fail. A leading '.' rules out only "...".
  switch (v[0]) {
    case ' ': case '#': case '&': case '*': case '!': case '|': case '>': case '\'': case '"': case '%':
    case '@': case '`':
      return false;
    case '-': return v.size() > 1 && v[1] != ' ' && v.substr(0, 3) != "---";
    case '.': return v.substr(0, 3) != "...";
    default: return true;
  }
}

}  // namespace

// One pass checks strict UTF-8 and decides whether text is simple, meaning analyze_scalar may
// allow every style without its full analysis. Any malformed sequence sets all three results false
// at once. For example, C0 80 decodes to 0, below the two-byte minimum 0x80, so it fails as
// overlong. ED A0 80 decodes to 0xD800 and fails as a surrogate.
yaml_text_scan_t yaml_emitter_scan_text(std::string_view v, bool unicode) {
  static const SimpleChars table;
  // Plain locals, gathered into the answer once at the end.
  bool simple = !v.empty() && v.back() != ' ' && SimpleStart(v);
  bool newline = false;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      if (!table.ok[c]) {
        simple = false;
        if (c == '\n') newline = true;
      }
      ++i;
      continue;
    }
    // One character past ASCII: no overlong form, no surrogate, at most U+10FFFF.
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
      min = 0x10000;
    } else {
      // A byte that cannot start a character, such as a stray continuation byte or 0xF8 and above,
      // ends the scan here.
      return yaml_text_scan_t{false, false, false};
    }
    if (i + len > n) return yaml_text_scan_t{false, false, false};
    for (std::size_t k = 1; k < len; ++k) {
      const uint8_t cb = at(v, i + k);
      if ((cb & 0xC0) != 0x80) return yaml_text_scan_t{false, false, false};
      cp = (cp << 6) | (cb & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return yaml_text_scan_t{false, false, false};
    // Non-ASCII text stays simple only in unicode mode, and only for printable characters that are
    // not line breaks.
    if (simple && (!unicode || !is_printable(v, i) || is_break(v, i))) simple = false;
    i += len;
  }
  return yaml_text_scan_t{true, newline, simple};
}

namespace {

// Fills scalar_data with the styles the value allows. Text already known to be UTF-8 and simple
// takes the fast path, allowing every style. Unchecked text is scanned first. Outside unicode
// mode, the caller's simple flag is not trusted, because its scan may have let non-ASCII
// characters count as printable. An empty value allows only block plain and single quotes.
bool analyze_scalar(yaml_emitter_t* emitter, std::string_view value, bool utf8, bool simple) {
  auto& sd = emitter->scalar_data;
  if (!utf8) {
    const yaml_text_scan_t scan = yaml_emitter_scan_text(value, emitter->unicode);
    // Values reach the emitter unchecked from tagged scalars; the writer needs whole characters.
    if (!scan.utf8) return yaml_emitter_set_emitter_error(emitter, "scalar value must be valid UTF-8");
    simple = scan.simple;
  } else if (!emitter->unicode) {
    // The caller's scan let characters past ASCII count as printable; the full analysis decides.
    simple = false;
  }
  if (simple) {
    sd.value = value;
    sd.multiline = false;
    sd.flow_plain_allowed = true;
    sd.block_plain_allowed = true;
    sd.single_quoted_allowed = true;
    sd.block_allowed = true;
    return true;
  }
  sd.value = value;
  if (value.empty()) {
    sd.multiline = false;
    sd.flow_plain_allowed = false;
    sd.block_plain_allowed = true;
    sd.single_quoted_allowed = true;
    sd.block_allowed = false;
    return true;
  }
  bool block_indicators = false, flow_indicators = false, line_breaks = false, special_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, previous_space = false, previous_break = false;

  // A value starting with "---" or "..." would read as a document marker, so plain style is ruled
  // out in both contexts.
  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    block_indicators = true;
    flow_indicators = true;
  }
  bool preceded_by_whitespace = true;
  for (std::size_t i = 0, w = 0; i < value.size(); i += w) {
    w = static_cast<std::size_t>(width(at(value, i)));
    const bool followed_by_whitespace = i + w >= value.size() || is_blank(value, i + w);
    const char c = value[i];
    // At the start, most indicators rule out plain style everywhere. '?' and ':' always rule it
    // out in flow but in block only before whitespace, and '-' only before whitespace, so "-1"
    // stays plain.
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!': case '|':
        case '>': case '\'': case '"': case '%': case '@': case '`':
          flow_indicators = true;
          block_indicators = true;
          break;
        case '?': case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default: break;
      }
    } else {
      // Inside the text, flow punctuation matters only in flow context, ':' before whitespace also
      // matters in block, and '#' after whitespace would start a comment. For example, "a #b"
      // rules out plain, while "a#b" does not.
      switch (c) {
        case ',': case '?': case '[': case ']': case '{': case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '#':
          if (preceded_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default: break;
      }
    }
    if (!is_printable(value, i) || (!is_ascii(value, i) && !emitter->unicode)) special_characters = true;
    // These flags track leading and trailing spaces and breaks, and whether a space directly
    // follows a break (break_space) or directly precedes one (space_break).
    if (is_space(value, i)) {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(value, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    preceded_by_whitespace = is_blankz(value, i);
  }

  sd.multiline = line_breaks;
  sd.flow_plain_allowed = true;
  sd.block_plain_allowed = true;
  sd.single_quoted_allowed = true;
  sd.block_allowed = true;
  // Leading or trailing whitespace rules out plain style. A trailing space rules out block styles.
  // A break followed by a space rules out single quotes too. A space before a break, or any
  // special character, leaves only double quotes; for example, "a \nb" has space_break, so it is
  // double-quoted.
  if (leading_space || leading_break || trailing_space || trailing_break) {
    sd.flow_plain_allowed = false;
    sd.block_plain_allowed = false;
  }
  if (trailing_space) sd.block_allowed = false;
  if (break_space) {
    sd.flow_plain_allowed = false;
    sd.block_plain_allowed = false;
    sd.single_quoted_allowed = false;
  }
  if (space_break || special_characters) {
    sd.flow_plain_allowed = false;
    sd.block_plain_allowed = false;
    sd.single_quoted_allowed = false;
    sd.block_allowed = false;
  }
  if (line_breaks) {
    sd.flow_plain_allowed = false;
    sd.block_plain_allowed = false;
  }
  if (flow_indicators) sd.flow_plain_allowed = false;
  if (block_indicators) sd.block_plain_allowed = false;
  return true;
}

}  // namespace

// Scans and validates the value first; if the scan finds it simple, the fast path still applies.
bool yaml_emitter_analyze_scalar(yaml_emitter_t* emitter, std::string_view value) {
  return analyze_scalar(emitter, value, false, false);
}

// Returns the escaped body of a double-quoted scalar, without the surrounding quotes and without
// folding; printable non-ASCII stays as it is. For example, a tab becomes a backslash and 't', and
// '"' becomes a backslash and '"'.
std::string DoubleQuotedText(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (NeedsEscape(value, i, true)) {
      out += '\\';
      AppendEscape(value, i, out);
    } else {
      // A zero width is taken as one byte, so the loop always moves forward.
      const std::size_t w = std::max<std::size_t>(1, width(at(value, i)));
      out.append(value.substr(i, w));
      i += w;
    }
  }
  return out;
}

}  // namespace yaml
