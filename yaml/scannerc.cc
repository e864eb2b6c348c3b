// Scanner: turns decoded characters into tokens, making block structure
// explicit and inserting keys in front of simple keys once their ':' is seen.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {

namespace {

// A candidate for a simple key stays live only while it is on the current line and begins at most
// this many characters before the current position.
constexpr int64_t kMaxSimpleKeyLength = 1024;

// Shorthands for the decoded buffer and the read position within it; both are undefined again
// before the namespace closes.
#define BUF parser->buffer
#define POS parser->buffer_pos

// Records a scanner error, with the problem mark set to the current position, and always returns
// false so callers can write `return yaml_parser_set_scanner_error(...)`.
bool yaml_parser_set_scanner_error(yaml_parser_t* parser, const char* context, yaml_mark_t context_mark,
                                   const char* problem) {
  parser->error = error_scanner;
  parser->context = context;
  parser->context_mark = context_mark;
  parser->problem = problem;
  parser->problem_mark = parser->mark;
  return false;
}

bool yaml_parser_set_scanner_tag_error(yaml_parser_t* parser, bool directive, yaml_mark_t context_mark,
                                       const char* problem) {
  const char* context = directive ? "while parsing a %TAG directive" : "while parsing a tag";
  return yaml_parser_set_scanner_error(parser, context, context_mark, problem);
}

// The limit is spelled out in the message text, and the static_assert below fails the build if
// kMaxNestingDepth changes without it.
const char* kDepthProblem = "exceeded maximum nesting depth of 10000";
static_assert(kMaxNestingDepth == 10000, "keep the depth message in step");

// Nesting counts flow levels plus the saved block indents, and it is checked before each new level
// opens. With 9999 already open, the next one reaches 10000 and is refused.
bool TooDeep(const yaml_parser_t* parser) {
  return static_cast<int64_t>(parser->flow_level) + static_cast<int64_t>(parser->indents.size()) >=
         kMaxNestingDepth;
}

// Swaps field by field. The string fields exchange their buffers, so shifting a token keeps every
// slot's storage for reuse.
void SwapTokens(yaml_token_t& a, yaml_token_t& b) {
  std::swap(a.typ, b.typ);
  std::swap(a.start_mark, b.start_mark);
  std::swap(a.end_mark, b.end_mark);
  std::swap(a.encoding, b.encoding);
  a.value.swap(b.value);
  a.suffix.swap(b.suffix);
  a.prefix.swap(b.prefix);
  std::swap(a.style, b.style);
  std::swap(a.major, b.major);
  std::swap(a.minor, b.minor);
}

// Opens a token at `pos` places after the head of the queue (at its end when negative) and
// returns it: of the given kind and marks, everything else fresh, its texts empty but keeping
// the storage of the slot.
yaml_token_t& yaml_insert_token(yaml_parser_t* parser, int64_t pos, yaml_token_type_t typ, yaml_mark_t start,
                                yaml_mark_t end) {
  // An empty queue is rewound to the front, so the vector is reused instead of growing with every
  // token.
  std::vector<yaml_token_t>& tokens = parser->tokens;
  if (parser->tokens_head == parser->tokens_tail) parser->tokens_head = parser->tokens_tail = 0;
  // The new slot is always taken at the tail, and a fresh element is added only when the tail
  // reaches the vector's end.
  size_t tail = parser->tokens_tail++;
  if (tail == tokens.size()) tokens.emplace_back();
  // pos is counted from the head and must not pass the tail. The fresh slot is bubbled down by
  // swaps, pushing the tokens from `at` onward one place back. Example: with head 2, tail 5 and
  // pos 1, at is 3. Slot 5 swaps to 4, then to 3, and the old tokens 3 and 4 move to 4 and 5.
  size_t at = pos < 0 ? tail : parser->tokens_head + static_cast<size_t>(pos);
  for (size_t i = tail; i > at; --i) SwapTokens(tokens[i], tokens[i - 1]);
  yaml_token_t& t = tokens[at];
  t.typ = typ;
  t.start_mark = start;
  t.end_mark = end;
  t.encoding = encoding_any;
  // clear() keeps the capacity of the slot's strings, which a new token then fills.
  t.value.clear();
  t.suffix.clear();
  t.prefix.clear();
  t.style = scalar_style_any;
  t.major = 0;
  t.minor = 0;
  return t;
}

void SetToken(yaml_token_t* token, yaml_token_type_t typ, yaml_mark_t start, yaml_mark_t end) {
  token->typ = typ;
  token->start_mark = start;
  token->end_mark = end;
}

// ---- Simple keys ----

bool yaml_parser_stale_simple_keys(yaml_parser_t* parser) {
  // Walks the candidates from simple_keys_settled on. A possible candidate is dead once the mark
  // has moved to a later line or more than 1024 characters past it; for example, one at index 900
  // is dead at index 2000, since 900 + 1024 < 2000. A dead required candidate is an error, and any
  // other dead one is simply dropped.
  std::vector<yaml_simple_key_t>& keys = parser->simple_keys;
  for (size_t i = parser->simple_keys_settled; i < keys.size(); i++) {
    yaml_simple_key_t& key = keys[i];
    if (key.possible) {
      if (key.mark.line >= parser->mark.line && key.mark.index + kMaxSimpleKeyLength >= parser->mark.index) {
        break;  // this one is live, and every later one began after it
      }
      if (key.required) {
        return yaml_parser_set_scanner_error(parser, "while scanning a simple key", key.mark,
                                             "could not find expected ':'");
      }
      key.possible = false;
    }
    // simple_keys_settled moves forward only across an unbroken run of entries that are not
    // possible, so the next walk starts after them.
    if (i == parser->simple_keys_settled) parser->simple_keys_settled++;
  }
  return true;
}

// Acts on the candidate of the innermost level, the last entry, which stream start makes sure
// exists. A required candidate that can no longer become a key means a ':' was missing.
bool yaml_parser_remove_simple_key(yaml_parser_t* parser) {
  yaml_simple_key_t& key = parser->simple_keys.back();
  if (key.possible && key.required) {
    return yaml_parser_set_scanner_error(parser, "while scanning a simple key", key.mark,
                                         "could not find expected ':'");
  }
  key.possible = false;
  return true;
}

bool yaml_parser_save_simple_key(yaml_parser_t* parser) {
  // A candidate is required in block context when it starts exactly at the current indentation
  // column. There it can only be a mapping key, so a ':' must follow.
  bool required = parser->flow_level == 0 && parser->indent == parser->mark.column;
  if (parser->simple_key_allowed) {
    yaml_simple_key_t key;
    key.possible = true;
    key.required = required;
    // The number the next token will carry: tokens already handed out plus those still queued.
    // fetch_value later turns it back into a queue offset.
    key.token_number =
        parser->tokens_parsed + static_cast<int64_t>(parser->tokens_tail - parser->tokens_head);
    key.mark = parser->mark;
    // A level holds one candidate at a time, so the old one is dropped first; if that one was
    // required, this is an error.
    if (!yaml_parser_remove_simple_key(parser)) return false;
    parser->simple_keys.back() = key;
    // The level's slot may lie before the settled point, so the point is pulled back to include it
    // again.
    parser->simple_keys_settled = std::min(parser->simple_keys_settled, parser->simple_keys.size() - 1);
  }
  return true;
}

// Each flow level gets its own candidate slot, pushed here and popped in
// yaml_parser_decrease_flow_level.
bool yaml_parser_increase_flow_level(yaml_parser_t* parser) {
  if (TooDeep(parser)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a flow collection", parser->mark, kDepthProblem);
  }
  parser->simple_keys.emplace_back();
  parser->flow_level++;
  return true;
}

void yaml_parser_decrease_flow_level(yaml_parser_t* parser) {
  // At flow level 0 a closing bracket changes nothing, and the block-context slot is kept.
  if (parser->flow_level > 0) {
    parser->flow_level--;
    parser->simple_keys.pop_back();
    // Keeps simple_keys_settled from pointing past the shortened vector.
    parser->simple_keys_settled = std::min(parser->simple_keys_settled, parser->simple_keys.size());
  }
}

// ---- Indentation ----

bool yaml_parser_roll_indent(yaml_parser_t* parser, int64_t column, int64_t number, yaml_token_type_t typ,
                             yaml_mark_t mark) {
  // Flow context has no indentation to track. Otherwise a column deeper than the current indent
  // opens one block collection: the old indent is saved and the start token is queued.
  if (parser->flow_level > 0) return true;
  if (parser->indent < column) {
    if (TooDeep(parser)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a block collection", mark, kDepthProblem);
    }
    parser->indents.push_back(parser->indent);
    parser->indent = static_cast<int>(column);
    // An absolute token number becomes an offset from the head, placing the start token before
    // that token. Example: with tokens_parsed 10 and number 12, the offset is 2. -1 appends at the
    // end.
    if (number > -1) number -= parser->tokens_parsed;
    yaml_insert_token(parser, number, typ, mark, mark);
  }
  return true;
}

void yaml_parser_unroll_indent(yaml_parser_t* parser, int64_t column) {
  // One BLOCK-END is emitted for each saved level deeper than `column`. Passing -1 closes every
  // block collection, since stream start sets the base indent to -1.
  if (parser->flow_level > 0) return;
  while (parser->indent > column) {
    yaml_insert_token(parser, -1, token_block_end, parser->mark, parser->mark);
    parser->indent = parser->indents.back();
    parser->indents.pop_back();
  }
}

// ---- Scanning helpers ----

// Consumes `chars` characters of `bytes` bytes in all, none of them a line break.
void Advance(yaml_parser_t* parser, int64_t chars, size_t bytes) {
  // Index and column both move by characters, while the buffer moves by bytes, because UTF-8
  // characters can span several bytes.
  parser->mark.index += chars;
  parser->mark.column += chars;
  parser->unread -= chars;
  parser->buffer_pos += bytes;
}

// Consumes the spaces at buffer_pos, and the tabs too when `tabs`, while the column stays
// below `max_column`: whole runs at a time, as far as decoded, as skipping them one by one would.
bool SkipBlanks(yaml_parser_t* parser, bool tabs, int64_t max_column = INT64_MAX) {
  // Only decoded characters are examined. If every one of them was a blank, more are cached and
  // the loop goes on; once a character remains unread, the stop is certain. Blanks are single
  // bytes, so characters and bytes advance alike.
  for (;;) {
    if (!cache(parser, 1)) return false;
    const char* b = parser->buffer.data() + parser->buffer_pos;
    int64_t n = std::min(parser->unread, max_column - parser->mark.column);
    int64_t k = 0;
    while (k < n && (b[k] == ' ' || (tabs && b[k] == '\t'))) ++k;
    Advance(parser, k, static_cast<size_t>(k));
    if (parser->unread > 0) return true;
  }
}

// Consumes the characters up to the next line break or the end of the input, appending them
// to `s` when given.
bool TakeToBreak(yaml_parser_t* parser, std::string* s) {
  // Only bytes that can begin a line break or the end of the input are handed to is_breakz:
  // control bytes up to '\r', and the lead bytes 0xC2 and 0xE2. The width of each character comes
  // from its first byte.
  for (;;) {
    if (!cache(parser, 1)) return false;
    const std::string& b = parser->buffer;
    const size_t start = parser->buffer_pos;
    size_t pos = start;
    int64_t k = 0;
    for (; k < parser->unread; ++k) {
      uint8_t c = at(b, pos);
      if ((c <= '\r' || c == 0xC2 || c == 0xE2) && is_breakz(b, pos)) break;
      pos += static_cast<size_t>(width(c));
    }
    if (s != nullptr) s->append(b.data() + start, pos - start);
    Advance(parser, k, pos - start);
    if (parser->unread > 0) return true;
  }
}

bool yaml_parser_scan_to_next_token(yaml_parser_t* parser) {
  for (;;) {
    if (!cache(parser, 1)) return false;
    // A byte order mark is skipped only at the start of a line.
    if (parser->mark.column == 0 && is_bom(BUF, POS)) skip(parser);
    // Tabs count as separating blanks in flow context, or where no simple key may start. Elsewhere
    // a tab is left for the token rules to deal with.
    if (!SkipBlanks(parser, parser->flow_level > 0 || !parser->simple_key_allowed)) return false;
    if (at(BUF, POS) == '#' && !TakeToBreak(parser, nullptr)) return false;
    if (!is_break(BUF, POS)) break;
    // Two characters are cached so that skip_line sees both halves of a CR LF pair.
    if (!cache(parser, 2)) return false;
    skip_line(parser);
    // In block context a new line lets a simple key start again.
    if (parser->flow_level == 0) parser->simple_key_allowed = true;
  }
  return true;
}

// Skips blanks and a comment to the end of the line and the line break;
// anything else there is an error in `context`.
bool SkipLineEnd(yaml_parser_t* parser, const char* context, yaml_mark_t start_mark) {
  // Tabs are allowed here, since this is the tail of a line after a directive or block scalar
  // header.
  if (!SkipBlanks(parser, true)) return false;
  if (at(BUF, POS) == '#' && !TakeToBreak(parser, nullptr)) return false;
  if (!is_breakz(BUF, POS)) {
    return yaml_parser_set_scanner_error(parser, context, start_mark,
                                         "did not find expected comment or line break");
  }
  if (is_break(BUF, POS)) {
    if (!cache(parser, 2)) return false;
    skip_line(parser);
  }
  return true;
}

bool yaml_parser_scan_directive_name(yaml_parser_t* parser, yaml_mark_t start_mark, std::string* name) {
  if (!cache(parser, 1)) return false;
  std::string s;
  // The name is read with is_alpha and must end at a blank, a line break or the end of the input.
  while (is_alpha(BUF, POS)) {
    read(parser, s);
    if (!cache(parser, 1)) return false;
  }
  if (s.empty()) {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "could not find expected directive name");
  }
  if (!is_blankz(BUF, POS)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "found unexpected non-alphabetical character");
  }
  *name = std::move(s);
  return true;
}

// Allows at most two digits, so the value stays at 99 or below and fits an int8_t. "123" is
// refused as too long.
bool yaml_parser_scan_version_directive_number(yaml_parser_t* parser, yaml_mark_t start_mark, int8_t* number) {
  if (!cache(parser, 1)) return false;
  int value = 0;
  int length = 0;
  while (is_digit(BUF, POS)) {
    length++;
    if (length > 2) {
      return yaml_parser_set_scanner_error(parser, "while scanning a %YAML directive", start_mark,
                                           "found extremely long version number");
    }
    value = value * 10 + as_digit(BUF, POS);
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (length == 0) {
    return yaml_parser_set_scanner_error(parser, "while scanning a %YAML directive", start_mark,
                                         "did not find expected version number");
  }
  *number = static_cast<int8_t>(value);
  return true;
}

// Reads "major.minor" after the blanks; "%YAML 1.2" gives 1 and 2.
bool yaml_parser_scan_version_directive_value(yaml_parser_t* parser, yaml_mark_t start_mark, int8_t* major,
                                              int8_t* minor) {
  if (!SkipBlanks(parser, true)) return false;
  if (!yaml_parser_scan_version_directive_number(parser, start_mark, major)) return false;
  if (at(BUF, POS) != '.') {
    return yaml_parser_set_scanner_error(parser, "while scanning a %YAML directive", start_mark,
                                         "did not find expected digit or '.' character");
  }
  skip(parser);
  return yaml_parser_scan_version_directive_number(parser, start_mark, minor);
}

bool yaml_parser_scan_uri_escapes(yaml_parser_t* parser, bool directive, yaml_mark_t start_mark, std::string* s) {
  // 1024 means no lead octet has been read yet. The first octet sets w to its UTF-8 width, and
  // each octet counts it down, so exactly one whole character is read. Example: "%C3%A9" reads C3
  // (width 2) and then A9, a continuation octet. A first octet of width 0 is refused.
  int w = 1024;
  while (w > 0) {
    if (!cache(parser, 3)) return false;
    // Three characters are cached so the '%' and both hex digits can be read.
    if (!(at(BUF, POS) == '%' && is_hex(BUF, POS + 1) && is_hex(BUF, POS + 2))) {
      return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find URI escaped octet");
    }
    uint8_t octet = static_cast<uint8_t>((as_hex(BUF, POS + 1) << 4) + as_hex(BUF, POS + 2));
    if (w == 1024) {
      w = width(octet);
      if (w == 0) {
        return yaml_parser_set_scanner_tag_error(parser, directive, start_mark,
                                                 "found an incorrect leading UTF-8 octet");
      }
    } else if ((octet & 0xC0) != 0x80) {
      return yaml_parser_set_scanner_tag_error(parser, directive, start_mark,
                                               "found an incorrect trailing UTF-8 octet");
    }
    s->push_back(static_cast<char>(octet));
    skip(parser);
    skip(parser);
    skip(parser);
    w--;
  }
  return true;
}

// A set of ASCII characters, looked up by byte.
struct CharSet {
  // A 256-entry flag table, filled at compile time by the constexpr constructor.
  bool has[256] = {};
  constexpr explicit CharSet(std::string_view chars) {
    for (char c : chars) has[static_cast<uint8_t>(c)] = true;
  }
  bool operator()(uint8_t c) const { return has[c]; }
};
// Besides letters, these are the characters a tag URI may contain; '%' starts an escape.
constexpr CharSet IsUriChar(";/?:@&=+$,.!~*'()[]%");
// The indicator characters. In yaml_parser_fetch_next_token, a character in this set may begin a
// plain scalar only in the listed special cases.
constexpr CharSet IsIndicator("-?:,[]{}#&*!|>'\"%@`");

bool yaml_parser_scan_tag_uri(yaml_parser_t* parser, bool directive, std::string_view head,
                              yaml_mark_t start_mark, std::string* uri) {
  // head is a tag handle that turned out to begin the suffix. Its leading '!' is dropped and the
  // rest starts the URI. Example: head "!foo" starts s as "foo". A non-empty head counts as a tag
  // even when no URI character follows, so a lone "!" succeeds with an empty URI.
  bool has_tag = !head.empty();
  std::string s;
  if (head.size() > 1) s.append(head.substr(1));
  if (!cache(parser, 1)) return false;
  while (is_alpha(BUF, POS) || IsUriChar(at(BUF, POS))) {
    if (at(BUF, POS) == '%') {
      if (!yaml_parser_scan_uri_escapes(parser, directive, start_mark, &s)) return false;
    } else {
      read(parser, s);
    }
    has_tag = true;
    if (!cache(parser, 1)) return false;
  }
  if (!has_tag) {
    return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find expected tag URI");
  }
  *uri = std::move(s);
  return true;
}

bool yaml_parser_scan_tag_handle(yaml_parser_t* parser, bool directive, yaml_mark_t start_mark,
                                 std::string* handle) {
  // Reads '!', then is_alpha characters, then an optional closing '!', giving "!", "!!", "!name!"
  // or an unclosed "!name". In a directive only "!" may stay unclosed.
  if (!cache(parser, 1)) return false;
  if (at(BUF, POS) != '!') {
    return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find expected '!'");
  }
  std::string s;
  read(parser, s);
  if (!cache(parser, 1)) return false;
  while (is_alpha(BUF, POS)) {
    read(parser, s);
    if (!cache(parser, 1)) return false;
  }
  if (at(BUF, POS) == '!') {
    read(parser, s);
  } else if (directive && s != "!") {
    return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find expected '!'");
  }
  *handle = std::move(s);
  return true;
}

bool yaml_parser_scan_tag_directive_value(yaml_parser_t* parser, yaml_mark_t start_mark, std::string* handle,
                                          std::string* prefix) {
  // The form is a handle, blanks, then a prefix URI, with the prefix required to have at least one
  // URI character because head is empty.
  if (!SkipBlanks(parser, true)) return false;
  if (!yaml_parser_scan_tag_handle(parser, true, start_mark, handle)) return false;
  if (!cache(parser, 1)) return false;
  if (!is_blank(BUF, POS)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a %TAG directive", start_mark,
                                         "did not find expected whitespace");
  }
  if (!SkipBlanks(parser, true)) return false;
  if (!yaml_parser_scan_tag_uri(parser, true, {}, start_mark, prefix)) return false;
  if (!cache(parser, 1)) return false;
  if (!is_blankz(BUF, POS)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a %TAG directive", start_mark,
                                         "did not find expected whitespace or line break");
  }
  return true;
}

bool yaml_parser_scan_directive(yaml_parser_t* parser, yaml_token_t* token) {
  yaml_mark_t start_mark = parser->mark;
  // Skips the '%'. The %YAML version lands in major and minor; for %TAG, the handle goes in value
  // and the prefix in prefix.
  skip(parser);
  std::string name;
  if (!yaml_parser_scan_directive_name(parser, start_mark, &name)) return false;
  if (name == "YAML") {
    int8_t major = 0, minor = 0;
    if (!yaml_parser_scan_version_directive_value(parser, start_mark, &major, &minor)) return false;
    SetToken(token, token_version_directive, start_mark, parser->mark);
    token->major = major;
    token->minor = minor;
  } else if (name == "TAG") {
    std::string handle, prefix;
    if (!yaml_parser_scan_tag_directive_value(parser, start_mark, &handle, &prefix)) return false;
    SetToken(token, token_tag_directive, start_mark, parser->mark);
    token->value = std::move(handle);
    token->prefix = std::move(prefix);
  } else {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "found unknown directive name");
  }
  // The rest of the line: blanks and a comment.
  if (!SkipLineEnd(parser, "while scanning a directive", start_mark)) return false;
  return true;
}

bool yaml_parser_scan_anchor(yaml_parser_t* parser, yaml_token_t* token, yaml_token_type_t typ) {
  yaml_mark_t start_mark = parser->mark;
  skip(parser);
  if (!cache(parser, 1)) return false;
  // The name is read straight into the token that FetchScanned queued; anchors and aliases share
  // this code and differ only in typ and the error context.
  std::string& s = token->value;
  while (is_alpha(BUF, POS)) {
    read(parser, s);
    if (!cache(parser, 1)) return false;
  }
  yaml_mark_t end_mark = parser->mark;
  uint8_t c = at(BUF, POS);
  // The name must be non-empty and end at a blank, a line break, the end of the input or one of
  // the listed characters.
  if (s.empty() || !(is_blankz(BUF, POS) || c == '?' || c == ':' || c == ',' || c == ']' || c == '}' ||
                     c == '%' || c == '@' || c == '`')) {
    const char* context = typ == token_anchor ? "while scanning an anchor" : "while scanning an alias";
    return yaml_parser_set_scanner_error(parser, context, start_mark,
                                         "did not find expected alphabetic or numeric character");
  }
  SetToken(token, typ, start_mark, end_mark);
  return true;
}

bool yaml_parser_scan_tag(yaml_parser_t* parser, yaml_token_t* token) {
  yaml_mark_t start_mark = parser->mark;
  std::string handle, suffix;
  if (!cache(parser, 2)) return false;
  // Two characters are cached to look past the '!' for the '<' of a verbatim tag.
  if (at(BUF, POS + 1) == '<') {
    // Verbatim: !<uri>
    skip(parser);
    skip(parser);
    if (!yaml_parser_scan_tag_uri(parser, false, {}, start_mark, &suffix)) return false;
    if (at(BUF, POS) != '>') {
      return yaml_parser_set_scanner_error(parser, "while scanning a tag", start_mark,
                                           "did not find the expected '>'");
    }
    skip(parser);
  } else {
    // "!!x" and "!name!x" keep their handle and read x as the suffix.
    if (!yaml_parser_scan_tag_handle(parser, false, start_mark, &handle)) return false;
    if (handle[0] == '!' && handle.size() > 1 && handle.back() == '!') {
      if (!yaml_parser_scan_tag_uri(parser, false, {}, start_mark, &suffix)) return false;
    } else {
      // The handle was the start of the suffix.
      if (!yaml_parser_scan_tag_uri(parser, false, handle, start_mark, &suffix)) return false;
      // Any other form becomes handle "!" with what was read as the suffix. For "!foo" that is
      // handle "!" and suffix "foo". A lone "!" leaves the suffix empty, so the swap gives handle
      // "" and suffix "!".
      handle = "!";
      if (suffix.empty()) std::swap(handle, suffix);
    }
  }
  if (!cache(parser, 1)) return false;
  if (!is_blankz(BUF, POS)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a tag", start_mark,
                                         "did not find expected whitespace or line break");
  }
  SetToken(token, token_tag, start_mark, parser->mark);
  token->value = std::move(handle);
  token->suffix = std::move(suffix);
  return true;
}

// ---- Scalars ----

bool yaml_parser_scan_block_scalar_breaks(yaml_parser_t* parser, int64_t* indent, std::string* breaks,
                                          yaml_mark_t start_mark, yaml_mark_t* end_mark) {
  *end_mark = parser->mark;
  // Consumes the empty or blank-only lines before a content line, adding their breaks to `breaks`.
  // Leading spaces are taken up to the indent, or without limit while the indent is still unknown
  // (0). max_indent records the deepest column reached, so a detected indent is never shallower
  // than the blank lines above it.
  int64_t max_indent = 0;
  for (;;) {
    if (!SkipBlanks(parser, false, *indent == 0 ? INT64_MAX : *indent)) return false;
    if (parser->mark.column > max_indent) max_indent = parser->mark.column;
    // A tab inside the indentation, or anywhere while the indent is still being detected, is an
    // error.
    if ((*indent == 0 || parser->mark.column < *indent) && is_tab(BUF, POS)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a block scalar", start_mark,
                                           "found a tab character where an indentation space is expected");
    }
    if (!is_break(BUF, POS)) break;
    if (!cache(parser, 2)) return false;
    read_line(parser, *breaks);
    *end_mark = parser->mark;
  }
  // Detection sets the indent to the deepest column seen, but at least one past the parent's
  // indent and at least 1. Example: with the parent at indent 2 and the first text at column 4,
  // the indent becomes 4.
  if (*indent == 0) {
    *indent = max_indent;
    if (*indent < parser->indent + 1) *indent = parser->indent + 1;
    if (*indent < 1) *indent = 1;
  }
  return true;
}

bool yaml_parser_scan_block_scalar(yaml_parser_t* parser, yaml_token_t* token, bool literal) {
  yaml_mark_t start_mark = parser->mark;
  skip(parser);
  if (!cache(parser, 1)) return false;

  // Chomping is 1 for '+' (keep), -1 for '-' (strip) and 0 to clip. An indentation digit from 1 to
  // 9 may stand before or after the chomping sign, as in "|2-" or "|-2".
  int chomping = 0;
  int64_t increment = 0;
  if (at(BUF, POS) == '+' || at(BUF, POS) == '-') {
    chomping = at(BUF, POS) == '+' ? 1 : -1;
    skip(parser);
    if (!cache(parser, 1)) return false;
    if (is_digit(BUF, POS)) {
      if (at(BUF, POS) == '0') {
        return yaml_parser_set_scanner_error(parser, "while scanning a block scalar", start_mark,
                                             "found an indentation indicator equal to 0");
      }
      increment = as_digit(BUF, POS);
      skip(parser);
    }
  } else if (is_digit(BUF, POS)) {
    if (at(BUF, POS) == '0') {
      return yaml_parser_set_scanner_error(parser, "while scanning a block scalar", start_mark,
                                           "found an indentation indicator equal to 0");
    }
    increment = as_digit(BUF, POS);
    skip(parser);
    if (!cache(parser, 1)) return false;
    if (at(BUF, POS) == '+' || at(BUF, POS) == '-') {
      chomping = at(BUF, POS) == '+' ? 1 : -1;
      skip(parser);
    }
  }

  if (!SkipLineEnd(parser, "while scanning a block scalar", start_mark)) return false;
  yaml_mark_t end_mark = parser->mark;

  int64_t indent = 0;
  // An explicit indentation is relative to the parent's indent; at top level (indent -1) it is the
  // digit itself. Example: a parent at 2 with "|2" gives 4.
  if (increment > 0) indent = parser->indent >= 0 ? parser->indent + increment : increment;

  std::string& s = token->value;
  std::string leading_break, trailing_breaks;
  if (!yaml_parser_scan_block_scalar_breaks(parser, &indent, &trailing_breaks, start_mark, &end_mark)) {
    return false;
  }
  if (!cache(parser, 1)) return false;

  bool leading_blank = false;
  // Each content line must start exactly at the indent; a shallower line or the end of the input
  // ends the scalar.
  while (parser->mark.column == indent && !is_z(BUF, POS)) {
    bool trailing_blank = is_blank(BUF, POS);
    // Folding: in folded style, a single '\n' between two lines that both start non-blank becomes
    // a space, or disappears when empty lines followed it, leaving only their breaks. Example:
    // "a\nb" gives "a b", and "a\n\nb" gives "a\nb". Literal style and more-indented lines keep
    // every break.
    if (!literal && !leading_blank && !trailing_blank && !leading_break.empty() && leading_break[0] == '\n') {
      if (trailing_breaks.empty()) s.push_back(' ');
    } else {
      s += leading_break;
    }
    leading_break.clear();
    s += trailing_breaks;
    trailing_breaks.clear();
    leading_blank = is_blank(BUF, POS);
    // The rest of the line is content, blanks included.
    if (!TakeToBreak(parser, &s)) return false;
    if (!cache(parser, 2)) return false;
    read_line(parser, leading_break);
    if (!yaml_parser_scan_block_scalar_breaks(parser, &indent, &trailing_breaks, start_mark, &end_mark)) {
      return false;
    }
  }
  // Strip drops the final break, clip keeps one, and keep also adds the trailing empty lines.
  // Example: for "a" followed by three breaks, strip gives "a", clip gives "a\n" and keep gives
  // "a\n\n\n".
  if (chomping != -1) s += leading_break;
  if (chomping == 1) s += trailing_breaks;

  SetToken(token, token_scalar, start_mark, end_mark);
  token->style = literal ? scalar_style_literal : scalar_style_folded;
  return true;
}

// Matches "---" or "..." at column 0 followed by a blank or the end of the input. Four characters
// must be cached before calling.
bool IsDocumentIndicator(const yaml_parser_t* parser) {
  const std::string& b = parser->buffer;
  size_t p = parser->buffer_pos;
  return parser->mark.column == 0 &&
         ((at(b, p) == '-' && at(b, p + 1) == '-' && at(b, p + 2) == '-') ||
          (at(b, p) == '.' && at(b, p + 1) == '.' && at(b, p + 2) == '.')) &&
         is_blankz(b, p + 3);
}

// Which characters may stand in a run of scalar text taken in one piece, by their first byte:
// printable ASCII other than the given stop characters, and characters of two to four bytes
// other than those that begin like a line break (0xC2, 0xE2). Holds the width of each.
struct RunChars {
  // A space (0x20) is never in a run, since the table starts at '!'; continuation bytes and bytes
  // 0xF5 and above are 0 too. 0xE2 is cleared after the fill loop has set it to 3.
  uint8_t width[256] = {};
  constexpr explicit RunChars(std::string_view stop) {
    for (int c = '!'; c <= '~'; ++c) width[c] = stop.find(static_cast<char>(c)) == std::string_view::npos;
    for (int c = 0xC3; c < 0xF5; ++c) width[c] = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    width[0xE2] = 0;
  }
};
// A plain scalar in block context stops only at ':', which may begin a value indicator; in flow
// context it also stops at ',', '?' and the brackets. '#' need not stop a run, because it opens a
// comment only after a blank, and blanks already end runs.
constexpr RunChars kPlainBlockRun(":");
constexpr RunChars kPlainFlowRun(":,?[]{}");
constexpr RunChars kSingleQuotedRun("'");
constexpr RunChars kDoubleQuotedRun("\"\\");

// Appends the run of such characters at buffer_pos to `s` and consumes it, as reading them one
// at a time would. The run ends while two characters still wait, so that no read of input falls
// inside it. Returns whether it took anything.
bool TakeRun(yaml_parser_t* parser, std::string& s, const RunChars& run) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(parser->buffer.data()) + parser->buffer_pos;
  // Two characters are kept back from the run. Example: with 10 characters decoded, at most 8 are
  // taken. With fewer than 3 decoded, nothing is taken, and the caller reads one character
  // instead.
  const int64_t limit = parser->unread - 2;
  int64_t k = 0;
  size_t bytes = 0;
  while (k < limit) {
    uint8_t w = run.width[b[bytes]];
    if (w == 0) break;
    bytes += w;
    ++k;
  }
  if (k == 0) return false;
  s.append(reinterpret_cast<const char*>(b), bytes);
  Advance(parser, k, bytes);
  return true;
}

// Adds the pending line breaks or blanks of a quoted or plain scalar.
void JoinRun(std::string& s, bool leading_blanks, std::string& leading_break, std::string& trailing_breaks,
             std::string& whitespaces) {
  // After line breaks, a lone '\n' folds into a space, while with empty lines after it only their
  // breaks are kept. A leading break other than '\n' is kept together with the trailing breaks.
  // Without breaks, the held blanks go in as they were.
  if (leading_blanks) {
    if (!leading_break.empty() && leading_break[0] == '\n') {
      if (trailing_breaks.empty()) {
        s.push_back(' ');
      } else {
        s += trailing_breaks;
      }
    } else {
      s += leading_break;
      s += trailing_breaks;
    }
  } else {
    s += whitespaces;
  }
  leading_break.clear();
  trailing_breaks.clear();
  whitespaces.clear();
}

// Takes one blank or line break between the runs of a quoted or plain
// scalar: a blank is held (dropped after a line break), the first break of a
// run becomes the leading break, later ones the trailing breaks.
bool TakeBlankOrBreak(yaml_parser_t* parser, bool& leading_blanks, std::string& leading_break,
                      std::string& trailing_breaks, std::string& whitespaces) {
  // Blanks seen before any break are held in whitespaces; after a break, indentation blanks are
  // consumed but not kept. k starts at 1 for the blank at buffer_pos and never passes what has
  // been decoded.
  if (is_blank(parser->buffer, parser->buffer_pos)) {
    // A run at a time, as far as decoded. After a break only spaces follow the first blank in
    // one go: a plain scalar checks each tab there.
    const char* b = parser->buffer.data() + parser->buffer_pos;
    int64_t k = 1;
    if (!leading_blanks) {
      while (k < parser->unread && (b[k] == ' ' || b[k] == '\t')) ++k;
      whitespaces.append(b, static_cast<size_t>(k));
    } else {
      while (k < parser->unread && b[k] == ' ') ++k;
    }
    Advance(parser, k, static_cast<size_t>(k));
    return true;
  }
  // Two characters are needed for a CR LF break.
  if (!cache(parser, 2)) return false;
  if (!leading_blanks) {
    // A line break cancels the blanks held before it, so trailing spaces on a line never reach the
    // value.
    whitespaces.clear();
    read_line(parser, leading_break);
    leading_blanks = true;
  } else {
    read_line(parser, trailing_breaks);
  }
  return true;
}

bool yaml_parser_scan_flow_scalar(yaml_parser_t* parser, yaml_token_t* token, bool single) {
  yaml_mark_t start_mark = parser->mark;
  skip(parser);
  std::string& s = token->value;
  std::string leading_break, trailing_breaks, whitespaces;
  for (;;) {
    // Each round reads one stretch of non-blank text, then the blanks and breaks after it. Four
    // characters are cached for the document-indicator test, so "---" at column 0 inside quotes is
    // an error, as is the end of the stream.
    if (!cache(parser, 4)) return false;
    if (IsDocumentIndicator(parser)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a quoted scalar", start_mark,
                                           "found unexpected document indicator");
    }
    if (is_z(BUF, POS)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a quoted scalar", start_mark,
                                           "found unexpected end of stream");
    }
    bool leading_blanks = false;
    while (!is_blankz(BUF, POS)) {
      uint8_t c = at(BUF, POS);
      // Within single quotes, "''" stands for one quote, and a lone quote closes the scalar.
      if (single && c == '\'' && at(BUF, POS + 1) == '\'') {
        s.push_back('\'');
        skip(parser);
        skip(parser);
      } else if (single && c == '\'') {
        break;
      } else if (!single && c == '"') {
        break;
      } else if (!single && c == '\\' && is_break(BUF, POS + 1)) {
        if (!cache(parser, 3)) return false;
        skip(parser);
        skip_line(parser);
        leading_blanks = true;
        break;
      } else if (!single && c == '\\') {
        int code_length = 0;
        switch (at(BUF, POS + 1)) {
          case '0': s.push_back('\0'); break;
          case 'a': s.push_back('\x07'); break;
          case 'b': s.push_back('\x08'); break;
          case 't':
          case '\t': s.push_back('\x09'); break;
          case 'n': s.push_back('\x0A'); break;
          case 'v': s.push_back('\x0B'); break;
          case 'f': s.push_back('\x0C'); break;
          case 'r': s.push_back('\x0D'); break;
          case 'e': s.push_back('\x1B'); break;
          case ' ': s.push_back(' '); break;
          case '"': s.push_back('"'); break;
          case '\'': s.push_back('\''); break;
          case '\\': s.push_back('\\'); break;
          case 'N': s += "\xC2\x85"; break;
          case '_': s += "\xC2\xA0"; break;
          case 'L': s += "\xE2\x80\xA8"; break;
          case 'P': s += "\xE2\x80\xA9"; break;
          case 'x': code_length = 2; break;
          case 'u': code_length = 4; break;
          case 'U': code_length = 8; break;
          default:
            return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                 "found unknown escape character");
        }
        // Skips the backslash and the escape letter; the hex digits are skipped after they have
        // been read.
        skip(parser);
        skip(parser);
        if (code_length > 0) {
          if (!cache(parser, code_length)) return false;
          uint32_t value = 0;
          for (int k = 0; k < code_length; k++) {
            if (!is_hex(BUF, POS + static_cast<size_t>(k))) {
              return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                   "did not find expected hexdecimal number");
            }
            value = (value << 4) + static_cast<uint32_t>(as_hex(BUF, POS + static_cast<size_t>(k)));
          }
          if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                 "found invalid Unicode character escape code");
          }
          text::AppendUtf8(s, value);
          for (int k = 0; k < code_length; k++) skip(parser);
        }
      } else if (!TakeRun(parser, s, single ? kSingleQuotedRun : kDoubleQuotedRun)) {
        read(parser, s);
      }
      // Two characters are kept cached for the "''" and backslash lookahead.
      if (!cache(parser, 2)) return false;
    }
    if (!cache(parser, 1)) return false;
    // Stops at the closing quote; otherwise the position is at a blank or a break.
    if (at(BUF, POS) == (single ? '\'' : '"')) break;

    // Gathers the gap between stretches and folds it, so "a\n  b" inside quotes becomes "a b".
    while (is_blank(BUF, POS) || is_break(BUF, POS)) {
      if (!TakeBlankOrBreak(parser, leading_blanks, leading_break, trailing_breaks, whitespaces)) return false;
      if (!cache(parser, 1)) return false;
    }
    JoinRun(s, leading_blanks, leading_break, trailing_breaks, whitespaces);
  }
  // Consumes the closing quote, so the token's end mark lies after it.
  skip(parser);
  SetToken(token, token_scalar, start_mark, parser->mark);
  token->style = single ? scalar_style_single_quoted : scalar_style_double_quoted;
  return true;
}

bool yaml_parser_scan_plain_scalar(yaml_parser_t* parser, yaml_token_t* token) {
  std::string& s = token->value;
  std::string leading_break, trailing_breaks, whitespaces;
  bool leading_blanks = false;
  // In block context a continuation line must be indented deeper than the parent's indent.
  int64_t indent = parser->indent + 1;
  yaml_mark_t start_mark = parser->mark;
  yaml_mark_t end_mark = parser->mark;
  for (;;) {
    if (!cache(parser, 4)) return false;
    // A document indicator or a '#' at the start of a stretch, after a blank or a line start, ends
    // the scalar.
    if (IsDocumentIndicator(parser)) break;
    if (at(BUF, POS) == '#') break;
    while (!is_blankz(BUF, POS)) {
      uint8_t c = at(BUF, POS);
      // ':' ends the content only before a blank or the end of the input, so "a:b" stays one
      // scalar. Flow indicators end it only in flow context.
      if ((c == ':' && is_blankz(BUF, POS + 1)) ||
          (parser->flow_level > 0 &&
           (c == ',' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}'))) {
        break;
      }
      // Pending blanks and breaks are joined only when more content follows, so trailing blanks
      // and breaks never become part of the value.
      if (leading_blanks || !whitespaces.empty()) {
        JoinRun(s, leading_blanks, leading_break, trailing_breaks, whitespaces);
        leading_blanks = false;
      }
      if (TakeRun(parser, s, parser->flow_level > 0 ? kPlainFlowRun : kPlainBlockRun)) {
        // end_mark follows the last content character, so the token excludes trailing blanks and
        // breaks.
        end_mark = parser->mark;
        continue;
      }
      read(parser, s);
      end_mark = parser->mark;
      // Two characters are cached for the ':'-then-blank test.
      if (!cache(parser, 2)) return false;
    }
    if (!(is_blank(BUF, POS) || is_break(BUF, POS))) break;
    if (!cache(parser, 1)) return false;
    while (is_blank(BUF, POS) || is_break(BUF, POS)) {
      // A tab in the indentation of a continuation line, before the scalar's indent, is an error.
      if (leading_blanks && parser->mark.column < indent && is_tab(BUF, POS)) {
        return yaml_parser_set_scanner_error(parser, "while scanning a plain scalar", start_mark,
                                             "found a tab character that violates indentation");
      }
      if (!TakeBlankOrBreak(parser, leading_blanks, leading_break, trailing_breaks, whitespaces)) return false;
      if (!cache(parser, 1)) return false;
    }
    // In block context, a line that starts left of the indent ends the scalar.
    if (parser->flow_level == 0 && parser->mark.column < indent) break;
  }
  SetToken(token, token_scalar, start_mark, end_mark);
  token->style = scalar_style_plain;
  // The scalar ended after a line break, so the next token starts a line where a simple key may
  // begin.
  if (leading_blanks) parser->simple_key_allowed = true;
  return true;
}

// ---- Fetchers ----

// Consumes a one-character indicator and appends its token.
void FetchIndicator(yaml_parser_t* parser, yaml_token_type_t typ) {
  // The token spans exactly the one consumed character.
  yaml_mark_t start_mark = parser->mark;
  skip(parser);
  yaml_insert_token(parser, -1, typ, start_mark, parser->mark);
}

// Runs `scan` to fill a token and appends it.
template <typename Scan>
bool FetchScanned(yaml_parser_t* parser, Scan scan) {
  // The token is queued first and filled in place, so the scanners write into the slot's reused
  // strings. It was appended at the tail, so decrementing the tail removes it.
  yaml_token_t& token = yaml_insert_token(parser, -1, token_none, parser->mark, parser->mark);
  if (scan(&token)) return true;
  parser->tokens_tail--;  // the unfinished token is dropped
  return false;
}

bool yaml_parser_fetch_stream_start(yaml_parser_t* parser) {
  // Indent -1 lets content at column 0 open a top-level block collection. The pushed entry is the
  // candidate slot for block context, which later code expects to exist.
  parser->indent = -1;
  parser->simple_keys.emplace_back();
  parser->simple_key_allowed = true;
  parser->stream_start_produced = true;
  yaml_insert_token(parser, -1, token_stream_start, parser->mark, parser->mark).encoding = parser->encoding;
  return true;
}

bool yaml_parser_fetch_stream_end(yaml_parser_t* parser) {
  // The end token is marked at the start of the line after the input's last line.
  if (parser->mark.column != 0) {
    parser->mark.column = 0;
    parser->mark.line++;
  }
  // Closes every open block collection before the STREAM-END. A pending required key is an error
  // here.
  yaml_parser_unroll_indent(parser, -1);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  yaml_insert_token(parser, -1, token_stream_end, parser->mark, parser->mark);
  return true;
}

bool yaml_parser_fetch_directive(yaml_parser_t* parser) {
  // Directives and document markers first close all block collections and cancel the pending
  // candidate.
  yaml_parser_unroll_indent(parser, -1);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  return FetchScanned(parser, [&](yaml_token_t* t) { return yaml_parser_scan_directive(parser, t); });
}

bool yaml_parser_fetch_document_indicator(yaml_parser_t* parser, yaml_token_type_t typ) {
  yaml_parser_unroll_indent(parser, -1);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  yaml_mark_t start_mark = parser->mark;
  skip(parser);
  skip(parser);
  skip(parser);
  yaml_insert_token(parser, -1, typ, start_mark, parser->mark);
  return true;
}

bool yaml_parser_fetch_flow_collection_start(yaml_parser_t* parser, yaml_token_type_t typ) {
  // The candidate is saved before the level rises, so a whole flow collection can be the key of
  // the enclosing level, as in "[a, b]: c".
  if (!yaml_parser_save_simple_key(parser)) return false;
  if (!yaml_parser_increase_flow_level(parser)) return false;
  parser->simple_key_allowed = true;
  FetchIndicator(parser, typ);
  return true;
}

bool yaml_parser_fetch_flow_collection_end(yaml_parser_t* parser, yaml_token_type_t typ) {
  // The inner level's candidate is settled before its slot is popped. No simple key may start
  // right after the bracket.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  yaml_parser_decrease_flow_level(parser);
  parser->simple_key_allowed = false;
  FetchIndicator(parser, typ);
  return true;
}

bool yaml_parser_fetch_flow_entry(yaml_parser_t* parser) {
  // A ',' ends the current entry's candidate, and the next entry may start a key.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser->simple_key_allowed = true;
  FetchIndicator(parser, token_flow_entry);
  return true;
}

// In block context "-", "?" and a ":" without a simple key need a place where
// a simple key may begin, and open a collection at their column.
bool CheckBlockIndicator(yaml_parser_t* parser, const char* problem, yaml_token_type_t start) {
  // In flow context no collection is opened. In block context the indicator must stand where a
  // simple key could start, and it may open a collection at its column.
  if (parser->flow_level > 0) return true;
  if (!parser->simple_key_allowed) return yaml_parser_set_scanner_error(parser, "", parser->mark, problem);
  return yaml_parser_roll_indent(parser, parser->mark.column, -1, start, parser->mark);
}

bool yaml_parser_fetch_block_entry(yaml_parser_t* parser) {
  // "-" opens a block sequence at its column if that column is deeper than the current indent.
  if (!CheckBlockIndicator(parser, "block sequence entries are not allowed in this context",
                           token_block_sequence_start)) {
    return false;
  }
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser->simple_key_allowed = true;
  FetchIndicator(parser, token_block_entry);
  return true;
}

bool yaml_parser_fetch_key(yaml_parser_t* parser) {
  if (!CheckBlockIndicator(parser, "mapping keys are not allowed in this context", token_block_mapping_start)) {
    return false;
  }
  if (!yaml_parser_remove_simple_key(parser)) return false;
  // After "?" in block context, a simple key may start on the same line.
  parser->simple_key_allowed = parser->flow_level == 0;
  FetchIndicator(parser, token_key);
  return true;
}

bool yaml_parser_fetch_value(yaml_parser_t* parser) {
  // A possible candidate at this level becomes a key after the fact. A KEY token is put before the
  // candidate's first token. roll_indent may then put a BLOCK-MAPPING-START at the same offset,
  // ahead of the KEY. Example: "a: 1" at column 0 gives BLOCK-MAPPING-START, KEY, SCALAR, then the
  // VALUE appended here.
  yaml_simple_key_t& key = parser->simple_keys.back();
  if (key.possible) {
    yaml_mark_t key_mark = key.mark;
    int64_t number = key.token_number;
    yaml_insert_token(parser, number - parser->tokens_parsed, token_key, key_mark, key_mark);
    // roll_indent is given the absolute token number and turns it into an offset itself.
    if (!yaml_parser_roll_indent(parser, key_mark.column, number, token_block_mapping_start, key_mark)) {
      return false;
    }
    // The candidate is used up and cannot make a second KEY.
    parser->simple_keys.back().possible = false;
    parser->simple_key_allowed = false;
  } else {
    // With no candidate, the value belongs to a complex key or to an empty key. In block context
    // it needs a place where a key could start.
    if (!CheckBlockIndicator(parser, "mapping values are not allowed in this context",
                             token_block_mapping_start)) {
      return false;
    }
    parser->simple_key_allowed = parser->flow_level == 0;
  }
  FetchIndicator(parser, token_value);
  return true;
}

bool yaml_parser_fetch_anchor(yaml_parser_t* parser, yaml_token_type_t typ) {
  // Anchors, tags, quoted scalars and plain scalars may each begin a simple key, so each saves a
  // candidate. After them, no new candidate starts until a separator allows one.
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  return FetchScanned(parser, [&](yaml_token_t* t) { return yaml_parser_scan_anchor(parser, t, typ); });
}

bool yaml_parser_fetch_tag(yaml_parser_t* parser) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  return FetchScanned(parser, [&](yaml_token_t* t) { return yaml_parser_scan_tag(parser, t); });
}

bool yaml_parser_fetch_block_scalar(yaml_parser_t* parser, bool literal) {
  // A block scalar cannot be a simple key. It ends at a line start, where a new key may begin.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser->simple_key_allowed = true;
  return FetchScanned(parser, [&](yaml_token_t* t) { return yaml_parser_scan_block_scalar(parser, t, literal); });
}

bool yaml_parser_fetch_flow_scalar(yaml_parser_t* parser, bool single) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  return FetchScanned(parser, [&](yaml_token_t* t) { return yaml_parser_scan_flow_scalar(parser, t, single); });
}

bool yaml_parser_fetch_plain_scalar(yaml_parser_t* parser) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser->simple_key_allowed = false;
  return FetchScanned(parser, [&](yaml_token_t* t) { return yaml_parser_scan_plain_scalar(parser, t); });
}

bool yaml_parser_fetch_next_token(yaml_parser_t* parser) {
  // The first call only produces STREAM-START.
  if (!cache(parser, 1)) return false;
  if (!parser->stream_start_produced) return yaml_parser_fetch_stream_start(parser);
  if (!yaml_parser_scan_to_next_token(parser)) return false;
  // Expired candidates are settled before the indentation closes. A required key with no ':' is
  // reported here, before any BLOCK-END.
  if (!yaml_parser_stale_simple_keys(parser)) return false;
  // Returning to a shallower column closes one block collection per level left.
  yaml_parser_unroll_indent(parser, parser->mark.column);
  // Four characters cover "---" or "..." plus the blank after it.
  if (!cache(parser, 4)) return false;

  const std::string& b = parser->buffer;
  size_t p = parser->buffer_pos;
  uint8_t c = at(b, p);
  if (is_z(b, p)) return yaml_parser_fetch_stream_end(parser);
  if (parser->mark.column == 0 && c == '%') return yaml_parser_fetch_directive(parser);
  if (parser->mark.column == 0 && c == '-' && at(b, p + 1) == '-' && at(b, p + 2) == '-' && is_blankz(b, p + 3)) {
    return yaml_parser_fetch_document_indicator(parser, token_document_start);
  }
  if (parser->mark.column == 0 && c == '.' && at(b, p + 1) == '.' && at(b, p + 2) == '.' && is_blankz(b, p + 3)) {
    return yaml_parser_fetch_document_indicator(parser, token_document_end);
  }
  switch (c) {
    case '[': return yaml_parser_fetch_flow_collection_start(parser, token_flow_sequence_start);
    case '{': return yaml_parser_fetch_flow_collection_start(parser, token_flow_mapping_start);
    case ']': return yaml_parser_fetch_flow_collection_end(parser, token_flow_sequence_end);
    case '}': return yaml_parser_fetch_flow_collection_end(parser, token_flow_mapping_end);
    case ',': return yaml_parser_fetch_flow_entry(parser);
    default: break;
  }
  if (c == '-' && is_blankz(b, p + 1)) return yaml_parser_fetch_block_entry(parser);
  if (c == '?' && (parser->flow_level > 0 || is_blankz(b, p + 1))) return yaml_parser_fetch_key(parser);
  if (c == ':' && (parser->flow_level > 0 || is_blankz(b, p + 1))) return yaml_parser_fetch_value(parser);
  if (c == '*') return yaml_parser_fetch_anchor(parser, token_alias);
  if (c == '&') return yaml_parser_fetch_anchor(parser, token_anchor);
  if (c == '!') return yaml_parser_fetch_tag(parser);
  if (c == '|' && parser->flow_level == 0) return yaml_parser_fetch_block_scalar(parser, true);
  if (c == '>' && parser->flow_level == 0) return yaml_parser_fetch_block_scalar(parser, false);
  if (c == '\'') return yaml_parser_fetch_flow_scalar(parser, true);
  if (c == '"') return yaml_parser_fetch_flow_scalar(parser, false);

  // A plain scalar starts with any character that is neither a blank nor an indicator. It may also
  // start with '-' followed by a non-blank, as in "-1", or in block context with '?' or ':'
  // followed by a non-blank, as in ":x".
  bool indicator = IsIndicator(c);
  if (!(is_blankz(b, p) || indicator) || (c == '-' && !is_blank(b, p + 1)) ||
      (parser->flow_level == 0 && (c == '?' || c == ':') && !is_blankz(b, p + 1))) {
    return yaml_parser_fetch_plain_scalar(parser);
  }
  // Anything else, such as '@' or '`' at a token start, is an error.
  return yaml_parser_set_scanner_error(parser, "while scanning for the next token", parser->mark,
                                       "found character that cannot start any token");
}

#undef BUF
#undef POS

}  // namespace

// Fetches until the queue holds a token that can be handed out. The head must not be the first
// token of a live candidate, because a KEY, and maybe a BLOCK-MAPPING-START, could still be
// inserted before it. Expired candidates are pruned first so they do not hold the queue.
bool yaml_parser_fetch_more_tokens(yaml_parser_t* parser) {
  for (;;) {
    bool need_more = false;
    if (parser->tokens_head == parser->tokens_tail) {
      need_more = true;
    } else {
      if (!yaml_parser_stale_simple_keys(parser)) return false;
      // The first possible candidate has the lowest token number.
      for (size_t i = parser->simple_keys_settled; i < parser->simple_keys.size(); i++) {
        const yaml_simple_key_t& key = parser->simple_keys[i];
        if (key.possible) {
          need_more = key.token_number == parser->tokens_parsed;
          break;
        }
      }
    }
    if (!need_more) break;
    if (!yaml_parser_fetch_next_token(parser)) return false;
  }
  parser->token_available = true;
  return true;
}

}  // namespace yaml
