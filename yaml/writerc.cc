// The writer: hands the emitter's buffer to its write handler.
#include <string>
#include <string_view>
#include <utility>

#include "yaml/emitterh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {

// Records a writer error and returns false, so a caller can return its result directly.
bool yaml_emitter_set_writer_error(yaml_emitter_t* emitter, std::string problem) {
  emitter->error = error_writer;
  emitter->problem = std::move(problem);
  return false;
}

bool yaml_emitter_flush(yaml_emitter_t* emitter) {
  if (emitter->write_handler == nullptr) Fault("write handler not set");
  if (emitter->buffer_pos == 0) return true;
  // The handler returns an empty string on success and an error text otherwise. On failure
  // buffer_pos is not reset, so the bytes stay pending.
  std::string err =
      emitter->write_handler(emitter, std::string_view(emitter->buffer.data(), emitter->buffer_pos));
  if (!err.empty()) return yaml_emitter_set_writer_error(emitter, "write error: " + err);
  emitter->buffer_pos = 0;
  return true;
}

std::string yaml_string_write_handler(yaml_emitter_t* emitter, std::string_view bytes) {
  // Appends to output_buffer and never reports an error.
  emitter->output_buffer->append(bytes);
  return {};
}

}  // namespace yaml
