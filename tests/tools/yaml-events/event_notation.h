// Prints YAML events in the one-line-per-event notation of the YAML test
// suite (+STR, +DOC ---, =VAL :text, +MAP {}, =ALI *a, -DOC ..., ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "yaml/yamlh.h"

namespace yamlevents {

inline std::string EscapeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\x1b': out += "\\e"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string MarkText(const yaml::yaml_mark_t& m) {
  return std::to_string(m.line) + ":" + std::to_string(m.column) + "@" + std::to_string(m.index);
}

// Byte offset in `input` of the character number `index` (UTF-8 input; a
// leading byte-order mark is not counted, as the reader does not count it).
inline size_t ByteOffsetOfChar(std::string_view input, int64_t index) {
  size_t pos = 0;
  if (input.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  for (int64_t i = 0; i < index && pos < input.size(); i++) {
    unsigned char c = static_cast<unsigned char>(input[pos]);
    pos += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  }
  return pos;
}

// The notation of one event. `input` (UTF-8 text, may be empty) tells an
// explicit "---" apart from an implicit document start.
inline std::string EventLine(const yaml::yaml_event_t& e, std::string_view input) {
  auto props = [&e]() {
    std::string s;
    if (!e.anchor.empty()) s += " &" + e.anchor;
    if (!e.tag.empty()) s += " <" + e.tag + ">";
    return s;
  };
  switch (e.typ) {
    case yaml::event_stream_start: return "+STR";
    case yaml::event_stream_end: return "-STR";
    case yaml::event_document_start: {
      // An explicit start ends right after its "---".
      size_t end = ByteOffsetOfChar(input, e.end_mark.index);
      bool explicit_start = end >= 3 && e.end_mark.column == 3 && input.substr(end - 3, 3) == "---";
      return explicit_start ? "+DOC ---" : "+DOC";
    }
    case yaml::event_document_end: return e.implicit ? "-DOC" : "-DOC ...";
    case yaml::event_mapping_start:
      return std::string("+MAP") + (e.style == yaml::mapping_style_flow ? " {}" : "") + props();
    case yaml::event_mapping_end: return "-MAP";
    case yaml::event_sequence_start:
      return std::string("+SEQ") + (e.style == yaml::sequence_style_flow ? " []" : "") + props();
    case yaml::event_sequence_end: return "-SEQ";
    case yaml::event_alias: return "=ALI *" + e.anchor;
    case yaml::event_scalar: {
      char style = ':';
      switch (e.style) {
        case yaml::scalar_style_single_quoted: style = '\''; break;
        case yaml::scalar_style_double_quoted: style = '"'; break;
        case yaml::scalar_style_literal: style = '|'; break;
        case yaml::scalar_style_folded: style = '>'; break;
        default: break;
      }
      return "=VAL" + props() + " " + style + EscapeValue(e.value);
    }
    default: return "?" + yaml::String(e.typ);
  }
}

struct EventsResult {
  std::vector<std::string> lines;
  bool ok = true;
  yaml::yaml_parser_t parser;  // holds the error record when !ok
};

// Parses `input` to its end or to the first error. With `marks`, every line
// ends with the start and end marks as " line:column@index-line:column@index".
inline void ParseEvents(std::string_view input, bool marks, EventsResult* out) {
  yaml::yaml_parser_set_input_string(&out->parser, input);
  yaml::yaml_event_t e;
  for (;;) {
    if (!yaml::yaml_parser_parse(&out->parser, &e)) {
      out->ok = false;
      return;
    }
    if (e.typ == yaml::event_none) return;
    std::string line = EventLine(e, input);
    if (marks) line += " " + MarkText(e.start_mark) + "-" + MarkText(e.end_mark);
    out->lines.push_back(std::move(line));
    if (e.typ == yaml::event_stream_end) return;
  }
}

inline std::string ErrorText(const yaml::yaml_parser_t& p) {
  std::string s = "error: " + p.problem + " at " + MarkText(p.problem_mark);
  if (p.error == yaml::error_reader) {
    s += " (offset " + std::to_string(p.problem_offset) + ", value " + std::to_string(p.problem_value) + ")";
  }
  if (!p.context.empty()) s += "; " + p.context + " at " + MarkText(p.context_mark);
  return s;
}

}  // namespace yamlevents
