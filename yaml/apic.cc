// Construction of the parser record, input sources and event kind names.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {

// Both buffers reserve their full sizes up front. yaml_parser_initialize resets a record by
// assigning a newly built one.
yaml_parser_t::yaml_parser_t() {
  raw_buffer.reserve(kInputRawBufferSize);
  buffer.reserve(kInputBufferSize);
}

void yaml_parser_initialize(yaml_parser_t* parser) { *parser = yaml_parser_t(); }

// Serves the string in chunks of at most len bytes, advancing input_pos. Only a call made with
// nothing left reports eof, so the last chunk and the end of input arrive in separate calls.
ReadResult yaml_string_read_handler(yaml_parser_t* parser, char* buf, size_t len) {
  ReadResult r;
  if (parser->input_pos == parser->input.size()) {
    r.eof = true;
    return r;
  }
  r.n = std::min(len, parser->input.size() - parser->input_pos);
  std::memcpy(buf, parser->input.data() + parser->input_pos, r.n);
  parser->input_pos += r.n;
  return r;
}

ReadResult yaml_reader_read_handler(yaml_parser_t* parser, char* buf, size_t len) {
  return parser->input_reader->Read(buf, len);
}

// A bad stream reports an error. An eof stream still returns the bytes gcount counted, so a short
// final read carries both data and eof.
ReadResult IstreamReader::Read(char* buf, size_t len) {
  ReadResult r;
  in_.read(buf, static_cast<std::streamsize>(len));
  r.n = static_cast<size_t>(in_.gcount());
  if (in_.bad()) {
    r.error = "read failed";
  } else if (in_.eof()) {
    r.eof = true;
  }
  return r;
}

void yaml_parser_set_input_string(yaml_parser_t* parser, std::string_view input) {
  // Each setter faults when any read handler is already present, so a parser record takes at most
  // one input source.
  if (parser->read_handler != nullptr) Fault("must set the input source only once");
  parser->read_handler = yaml_string_read_handler;
  parser->input = input;
  parser->input_pos = 0;
}

void yaml_parser_set_input_reader(yaml_parser_t* parser, ByteReader* reader) {
  if (parser->read_handler != nullptr) Fault("must set the input source only once");
  parser->read_handler = yaml_reader_read_handler;
  parser->input_reader = reader;
}

std::string String(yaml_event_type_t t) {
  switch (t) {
    case event_none: return "none";
    case event_stream_start: return "stream start";
    case event_stream_end: return "stream end";
    case event_document_start: return "document start";
    case event_document_end: return "document end";
    case event_alias: return "alias";
    case event_scalar: return "scalar";
    case event_sequence_start: return "sequence start";
    case event_sequence_end: return "sequence end";
    case event_mapping_start: return "mapping start";
    case event_mapping_end: return "mapping end";
  }
  // Values outside the enumeration fall out of the switch and are named by their number.
  return "unknown event " + std::to_string(static_cast<int>(t));
}

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "yaml: internal error: %s\n", what);
  std::abort();
}

}  // namespace yaml
