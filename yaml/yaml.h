// Reading YAML: a Decoder that hands out one document at a time with the position where it
// begins, and Unmarshal for the first document of a byte string. Targets are any type with a
// YAML form (see yaml/types.h): the untyped tree yaml::Value, ordered yaml::MapSlice, records.
//
//   yaml::Decoder dec = yaml::NewDecoder(bytes);
//   dec.SetStrict(true);
//   for (;;) {
//     yaml::Value doc;
//     auto [line, column, err] = dec.DecodeWithPosition(&doc);
//     if (!err.ok() && yaml::IsEOF(err.error())) break;
//     ...
//   }
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace yaml {

// Every type mismatch of one decode. As an error: code "yaml.TypeError", this as payload.
struct TypeError {
  std::vector<std::string> Errors;
  // "yaml: unmarshal errors:\n  " followed by the texts joined by "\n  ".
  std::string Error() const;
  zp::Error AsError() const;
};

// The TypeError carried by an error, or nullptr when it is another error.
const TypeError* AsTypeError(const zp::Error& err);

// The end-of-stream error ("EOF", code "EOF"), and the test for it.
zp::Error ErrEOF();
bool IsEOF(const zp::Error& err);

struct DecodeResult {
  int Line = 0;
  int Column = 0;
  zp::Status Err;
};

class Decoder {
 public:
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // Strict mode: keys matching no record field and keys given twice become type errors.
  void SetStrict(bool strict);

  // Decodes the next document into *target; returns where the document begins (0-based).
  template <class T>
  DecodeResult DecodeWithPosition(T* target) {
    return DecodeInto(target, TypeOf<T>());
  }
  template <class T>
  zp::Status Decode(T* target) {
    return DecodeInto(target, TypeOf<T>()).Err;
  }

  DecodeResult DecodeInto(void* target, const TypeInfo* type);

  struct Impl;

 private:
  friend Decoder NewDecoder(std::istream& in);
  friend Decoder NewDecoder(std::string bytes);
  explicit Decoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A decoder over a stream, read in pieces; the stream must outlive the decoder.
Decoder NewDecoder(std::istream& in);
// A decoder over bytes held in memory (kept by the decoder).
Decoder NewDecoder(std::string bytes);

// Decodes the first document of the bytes. Bytes without a document leave the target unchanged.
zp::Status UnmarshalInto(std::string_view bytes, void* target, const TypeInfo* type, bool strict);

template <class T>
zp::Status Unmarshal(std::string_view bytes, T* target) {
  return UnmarshalInto(bytes, target, TypeOf<T>(), false);
}

}  // namespace yaml
