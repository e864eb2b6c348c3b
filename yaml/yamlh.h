// Shared records of the YAML reader and writer: marks, tokens, events, the
// parser record and the error kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yaml {

// A position in the input; all 0-based and counted in characters.
struct yaml_mark_t {
  int64_t index = 0;
  int64_t line = 0;
  int64_t column = 0;

  bool operator==(const yaml_mark_t&) const = default;
};

enum yaml_encoding_t : int {
  encoding_any = 0,
  encoding_utf8 = 1,
  encoding_utf16le = 2,
  encoding_utf16be = 3,
};

enum yaml_error_type_t : int {
  error_none = 0,
  error_reader = 2,
  error_scanner = 3,
  error_parser = 4,
  error_writer = 6,
  error_emitter = 7,
};

using yaml_style_t = int8_t;

enum yaml_scalar_style_t : int8_t {
  scalar_style_any = 0,
  scalar_style_plain = 1,
  scalar_style_single_quoted = 2,
  scalar_style_double_quoted = 3,
  scalar_style_literal = 4,
  scalar_style_folded = 5,
};

enum yaml_sequence_style_t : int8_t {
  sequence_style_any = 0,
  sequence_style_block = 1,
  sequence_style_flow = 2,
};

enum yaml_mapping_style_t : int8_t {
  mapping_style_any = 0,
  mapping_style_block = 1,
  mapping_style_flow = 2,
};

enum yaml_token_type_t : int {
  token_none = 0,
  token_stream_start,
  token_stream_end,
  token_version_directive,
  token_tag_directive,
  token_document_start,
  token_document_end,
  token_block_sequence_start,
  token_block_mapping_start,
  token_block_end,
  token_flow_sequence_start,
  token_flow_sequence_end,
  token_flow_mapping_start,
  token_flow_mapping_end,
  token_block_entry,
  token_flow_entry,
  token_key,
  token_value,
  token_alias,
  token_anchor,
  token_tag,
  token_scalar,
};

struct yaml_token_t {
  yaml_token_type_t typ = token_none;
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  yaml_encoding_t encoding = encoding_any;  // stream start
  std::string value;   // anchor/alias name, tag handle, %TAG handle, scalar text
  std::string suffix;  // tag
  std::string prefix;  // %TAG
  yaml_scalar_style_t style = scalar_style_any;
  int8_t major = 0;  // %YAML
  int8_t minor = 0;
};

enum yaml_event_type_t : int8_t {
  event_none = 0,
  event_stream_start,
  event_stream_end,
  event_document_start,
  event_document_end,
  event_alias,
  event_scalar,
  event_sequence_start,
  event_sequence_end,
  event_mapping_start,
  event_mapping_end,
};

// The name of an event kind as messages print it ("mapping start", ...).
std::string String(yaml_event_type_t t);

struct yaml_version_directive_t {
  int8_t major = 0;
  int8_t minor = 0;
};

struct yaml_tag_directive_t {
  std::string handle;
  std::string prefix;
};

// One event. It owns its texts: they are moved out of the scanner's tokens.
struct yaml_event_t {
  yaml_event_type_t typ = event_none;
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  yaml_encoding_t encoding = encoding_any;                    // stream start
  std::optional<yaml_version_directive_t> version_directive;  // document start
  std::vector<yaml_tag_directive_t> tag_directives;           // document start
  std::string anchor;  // alias (referred to), scalar and collection starts (defined)
  std::string tag;     // full tag after handle expansion; empty when none written
  std::string value;   // scalar text
  bool implicit = false;
  bool quoted_implicit = false;
  yaml_style_t style = 0;

  yaml_scalar_style_t scalar_style() const { return static_cast<yaml_scalar_style_t>(style); }
  yaml_sequence_style_t sequence_style() const { return static_cast<yaml_sequence_style_t>(style); }
  yaml_mapping_style_t mapping_style() const { return static_cast<yaml_mapping_style_t>(style); }

  // Back to a fresh event, field by field: cheaper than assigning a new one, and the texts keep
  // their storage.
  void reset() {
    typ = event_none;
    start_mark = yaml_mark_t();
    end_mark = yaml_mark_t();
    encoding = encoding_any;
    version_directive.reset();
    tag_directives.clear();
    anchor.clear();
    tag.clear();
    value.clear();
    implicit = false;
    quoted_implicit = false;
    style = 0;
  }
};

struct yaml_simple_key_t {
  bool possible = false;
  bool required = false;
  int64_t token_number = 0;
  yaml_mark_t mark;
};

enum yaml_parser_state_t : int {
  yaml_state_stream_start = 0,
  yaml_state_implicit_document_start,
  yaml_state_document_start,
  yaml_state_document_content,
  yaml_state_document_end,
  yaml_state_block_node,
  yaml_state_block_node_or_indentless_sequence,
  yaml_state_flow_node,
  yaml_state_block_sequence_first_entry,
  yaml_state_block_sequence_entry,
  yaml_state_indentless_sequence_entry,
  yaml_state_block_mapping_first_key,
  yaml_state_block_mapping_key,
  yaml_state_block_mapping_value,
  yaml_state_flow_sequence_first_entry,
  yaml_state_flow_sequence_entry,
  yaml_state_flow_sequence_entry_mapping_key,
  yaml_state_flow_sequence_entry_mapping_value,
  yaml_state_flow_sequence_entry_mapping_end,
  yaml_state_flow_mapping_first_key,
  yaml_state_flow_mapping_key,
  yaml_state_flow_mapping_value,
  yaml_state_flow_mapping_empty_value,
  yaml_state_end,
};

// Flow and block collections may nest this deep; deeper input is refused so
// that hostile text cannot exhaust memory or the stack of the tree builder.
inline constexpr int kMaxNestingDepth = 10000;

// Result of one read from a byte source. `eof` marks the end of the input
// (bytes may come with it); a non-empty `error` is a failure of the source.
struct ReadResult {
  size_t n = 0;
  bool eof = false;
  std::string error;
};

// A source of input bytes.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual ReadResult Read(char* buf, size_t len) = 0;
};

// A byte source over a standard input stream.
class IstreamReader : public ByteReader {
 public:
  explicit IstreamReader(std::istream& in) : in_(in) {}
  ReadResult Read(char* buf, size_t len) override;

 private:
  std::istream& in_;
};

struct yaml_parser_t;
using yaml_read_handler_t = ReadResult (*)(yaml_parser_t* parser, char* buf, size_t len);

inline constexpr size_t kInputRawBufferSize = 512;
// Text given as a string is decoded several raw pieces at a time.
inline constexpr size_t kInputBufferSize = kInputRawBufferSize * 8;

struct yaml_parser_t {
  yaml_parser_t();

  // Error record, shared by the reader, the scanner and the parser.
  yaml_error_type_t error = error_none;
  std::string problem;
  int64_t problem_offset = 0;
  int64_t problem_value = 0;
  yaml_mark_t problem_mark;
  std::string context;
  yaml_mark_t context_mark;

  // Input source.
  yaml_read_handler_t read_handler = nullptr;
  ByteReader* input_reader = nullptr;
  std::string_view input;
  size_t input_pos = 0;
  bool eof = false;

  // Decoded UTF-8 text.
  std::string buffer;
  size_t buffer_pos = 0;
  int64_t unread = 0;

  // Raw bytes as read.
  std::string raw_buffer;
  size_t raw_buffer_pos = 0;
  yaml_encoding_t encoding = encoding_any;
  int64_t offset = 0;

  yaml_mark_t mark;

  // Scanner.
  bool stream_start_produced = false;
  bool stream_end_produced = false;
  int flow_level = 0;
  // The queue is tokens[tokens_head, tokens_tail). Slots past it keep their texts' storage for
  // reuse; the queue starts again at slot 0 whenever it runs empty.
  std::vector<yaml_token_t> tokens;
  size_t tokens_head = 0;
  size_t tokens_tail = 0;
  int64_t tokens_parsed = 0;
  bool token_available = false;
  int indent = 0;
  std::vector<int> indents;
  bool simple_key_allowed = false;
  std::vector<yaml_simple_key_t> simple_keys;
  // Candidates below this level are known not to be possible. Possible
  // candidates are ordered by position from level to level, so the key
  // checks can start here and stop at the first live one.
  size_t simple_keys_settled = 0;

  // Parser.
  yaml_parser_state_t state = yaml_state_stream_start;
  std::vector<yaml_parser_state_t> states;
  std::vector<yaml_mark_t> marks;
  std::vector<yaml_tag_directive_t> tag_directives;
};

// Resets the record to a fresh state (the constructor does the same).
void yaml_parser_initialize(yaml_parser_t* parser);
// The source is `input`, which must outlive the parser and stay unchanged.
void yaml_parser_set_input_string(yaml_parser_t* parser, std::string_view input);
// The source is `reader`, which must outlive the parser.
void yaml_parser_set_input_reader(yaml_parser_t* parser, ByteReader* reader);

ReadResult yaml_string_read_handler(yaml_parser_t* parser, char* buf, size_t len);
ReadResult yaml_reader_read_handler(yaml_parser_t* parser, char* buf, size_t len);

// Makes sure `length` decoded characters wait after buffer_pos.
bool yaml_parser_update_buffer(yaml_parser_t* parser, int64_t length);

// Scanner entry points (the parser pulls tokens through these).
bool yaml_parser_fetch_more_tokens(yaml_parser_t* parser);

// Produces the next event. False with the error record filled on failure; once
// an error is recorded every later call returns false and keeps that error.
// After the stream end, returns true with an empty event.
bool yaml_parser_parse(yaml_parser_t* parser, yaml_event_t* event);

}  // namespace yaml
