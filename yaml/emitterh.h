// The emitter: turns a stream of events into YAML text, deciding layout and scalar styles, and
// hands the bytes to a write handler through a small buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/yamlh.h"

namespace yaml {

enum yaml_break_t : int {
  any_break = 0,
  cr_break = 1,
  ln_break = 2,
  crln_break = 3,
};

enum yaml_emitter_state_t : int {
  yaml_emit_state_stream_start = 0,
  yaml_emit_state_first_document_start,
  yaml_emit_state_document_start,
  yaml_emit_state_document_content,
  yaml_emit_state_document_end,
  yaml_emit_state_flow_sequence_first_item,
  yaml_emit_state_flow_sequence_item,
  yaml_emit_state_flow_mapping_first_key,
  yaml_emit_state_flow_mapping_key,
  yaml_emit_state_flow_mapping_simple_value,
  yaml_emit_state_flow_mapping_value,
  yaml_emit_state_block_sequence_first_item,
  yaml_emit_state_block_sequence_item,
  yaml_emit_state_block_mapping_first_key,
  yaml_emit_state_block_mapping_key,
  yaml_emit_state_block_mapping_simple_value,
  yaml_emit_state_block_mapping_value,
  yaml_emit_state_end,
};

struct yaml_emitter_t;

// An event as the emitter queues it: its texts are views. Events handed over whole keep their
// texts in the emitter; a caller of yaml_emitter_emit_view keeps them alive until the queue has
// drained (yaml_emitter_idle).
struct yaml_emitter_event_t {
  yaml_event_type_t typ = event_none;
  yaml_encoding_t encoding = encoding_any;
  std::string_view anchor;
  std::string_view tag;
  std::string_view value;
  bool implicit = false;
  bool quoted_implicit = false;
  // The caller has checked that the value is UTF-8 and, with value_is_simple, that it is simple
  // text for output that may hold any character (see yaml_emitter_scan_text).
  bool value_is_utf8 = false;
  bool value_is_simple = false;
  yaml_style_t style = 0;
  // The whole event this one was made from, for the document start's directives; else null.
  const yaml_event_t* owned = nullptr;

  yaml_scalar_style_t scalar_style() const { return static_cast<yaml_scalar_style_t>(style); }
  yaml_sequence_style_t sequence_style() const { return static_cast<yaml_sequence_style_t>(style); }
  yaml_mapping_style_t mapping_style() const { return static_cast<yaml_mapping_style_t>(style); }
};

// Receives each filled part of the buffer; returns an error text, empty on success.
using yaml_write_handler_t = std::string (*)(yaml_emitter_t* emitter, std::string_view bytes);

inline constexpr std::size_t kOutputBufferSize = 16384;

struct yaml_emitter_t {
  yaml_error_type_t error = error_none;
  std::string problem;

  yaml_write_handler_t write_handler = nullptr;
  std::string* output_buffer = nullptr;

  std::string buffer;  // kOutputBufferSize bytes once initialized
  std::size_t buffer_pos = 0;

  yaml_encoding_t encoding = encoding_any;

  bool canonical = false;
  int64_t best_indent = 0;
  int64_t best_width = 0;
  bool unicode = false;
  yaml_break_t line_break = any_break;

  yaml_emitter_state_t state = yaml_emit_state_stream_start;
  std::vector<yaml_emitter_state_t> states;

  std::vector<yaml_emitter_event_t> events;
  std::size_t events_head = 0;
  // The whole events behind queued ones, in queue order.
  std::deque<yaml_event_t> owned_events;

  std::vector<int64_t> indents;

  std::vector<yaml_tag_directive_t> tag_directives;

  int64_t indent = 0;
  int64_t flow_level = 0;

  bool root_context = false;
  bool sequence_context = false;
  bool mapping_context = false;
  bool simple_key_context = false;

  int64_t line = 0;
  int64_t column = 0;
  bool whitespace = false;
  bool indention = false;
  bool open_ended = false;

  // The views below point into the event being handled (or into the directives in force) and
  // are valid only while that event is handled.
  struct {
    std::string_view anchor;
    bool alias = false;
  } anchor_data;

  struct {
    std::string_view handle;
    std::string_view suffix;
  } tag_data;

  struct {
    std::string_view value;
    bool multiline = false;
    bool flow_plain_allowed = false;
    bool block_plain_allowed = false;
    bool single_quoted_allowed = false;
    bool block_allowed = false;
    yaml_scalar_style_t style = scalar_style_any;
  } scalar_data;
};

void yaml_emitter_initialize(yaml_emitter_t* emitter);
void yaml_emitter_delete(yaml_emitter_t* emitter);
// Output goes to the end of `output`, which must outlive the emitter.
void yaml_emitter_set_output_string(yaml_emitter_t* emitter, std::string* output);
void yaml_emitter_set_unicode(yaml_emitter_t* emitter, bool unicode);
std::string yaml_string_write_handler(yaml_emitter_t* emitter, std::string_view bytes);

// Queues the event (its contents are moved out) and handles every queued event that has enough
// look-ahead. False on failure, with `error` and `problem` filled; the emitter is then spent.
bool yaml_emitter_emit(yaml_emitter_t* emitter, yaml_event_t* event);
// A view of the event's texts and flags (without its directives).
yaml_emitter_event_t yaml_emitter_view_of(const yaml_event_t& event);
// Handles the queued events that have enough look-ahead.
bool yaml_emitter_drain(yaml_emitter_t* emitter);
// The same as yaml_emitter_emit for an event whose texts the caller keeps alive until the
// emitter is idle. Inline, so that the event is built right in the queue.
inline bool yaml_emitter_emit_view(yaml_emitter_t* emitter, const yaml_emitter_event_t& event) {
  emitter->events.push_back(event);
  emitter->events.back().owned = nullptr;
  return yaml_emitter_drain(emitter);
}
// Whether no event waits in the queue, so no view handed over is still in use.
inline bool yaml_emitter_idle(const yaml_emitter_t* emitter) { return emitter->events.empty(); }

// What one pass over a text tells: whether it is UTF-8, whether it holds a line feed, and
// whether it is simple text, which every scalar style carries as it is (printable, no indicator
// or space first, no space last, no line break, no indicator character past the first; with
// `unicode`, characters past ASCII count as printable when they are). On text that is not UTF-8
// the scan stops, and the other two answers are false.
struct yaml_text_scan_t {
  bool utf8 = true;
  bool newline = false;
  bool simple = true;
};
yaml_text_scan_t yaml_emitter_scan_text(std::string_view text, bool unicode);
bool yaml_emitter_flush(yaml_emitter_t* emitter);

// Analysis steps, also reachable on their own for checks that no event sequence can trigger.
bool yaml_emitter_analyze_anchor(yaml_emitter_t* emitter, std::string_view anchor, bool alias);
bool yaml_emitter_analyze_tag(yaml_emitter_t* emitter, std::string_view tag);
bool yaml_emitter_analyze_tag_directive(yaml_emitter_t* emitter, const yaml_tag_directive_t& directive);
bool yaml_emitter_analyze_scalar(yaml_emitter_t* emitter, std::string_view value);

bool yaml_emitter_set_emitter_error(yaml_emitter_t* emitter, std::string problem);
bool yaml_emitter_set_writer_error(yaml_emitter_t* emitter, std::string problem);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUTF8(std::string_view s);

// What a double-quoted scalar holds between its quotes when no line is folded (Unicode kept).
std::string DoubleQuotedText(std::string_view value);

}  // namespace yaml
