// libFuzzer target for the YAML reader: input reader, scanner and event
// parser. Build and run with scripts/fuzz.sh.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "yaml/yamlh.h"

namespace {

// Hands the input out in small pieces to exercise buffer refills.
class TrickleReader : public yaml::ByteReader {
 public:
  TrickleReader(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  yaml::ReadResult Read(char* buf, size_t len) override {
    yaml::ReadResult r;
    r.n = std::min({len, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, r.n);
    pos_ += r.n;
    r.eof = pos_ == data_.size();
    return r;
  }

 private:
  std::string_view data_;
  size_t piece_;
  size_t pos_ = 0;
};

void Run(yaml::yaml_parser_t* parser) {
  yaml::yaml_event_t event;
  for (int i = 0; i < 1000000; i++) {
    if (!yaml::yaml_parser_parse(parser, &event)) {
      // An error is final.
      if (yaml::yaml_parser_parse(parser, &event) || parser->problem.empty()) std::abort();
      return;
    }
    if (event.typ == yaml::event_none) std::abort();  // no event before the stream end
    if (event.typ == yaml::event_stream_end) {
      if (!yaml::yaml_parser_parse(parser, &event) || event.typ != yaml::event_none) std::abort();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  {
    yaml::yaml_parser_t parser;
    yaml::yaml_parser_set_input_string(&parser, in);
    Run(&parser);
  }
  if (size > 0) {
    TrickleReader reader(in.substr(1), 1 + (data[0] % 7));
    yaml::yaml_parser_t parser;
    yaml::yaml_parser_set_input_reader(&parser, &reader);
    Run(&parser);
  }
  return 0;
}
