// The decoding interface: Decoder, Unmarshal, the error values.
#include "yaml/yaml.h"

#include "yaml/decode.h"
#include "yaml/yamlerror.h"

namespace yaml {

std::string TypeError::Error() const {
  std::string s = "yaml: unmarshal errors:\n  ";
  for (std::size_t i = 0; i < Errors.size(); ++i) {
    if (i) s += "\n  ";
    s += Errors[i];
  }
  return s;
}

zp::Error TypeError::AsError() const {
  zp::Error e("yaml.TypeError", Error());
  e.WithPayload(*this);
  return e;
}

const TypeError* AsTypeError(const zp::Error& err) {
  return err.Is("yaml.TypeError") ? err.Payload<TypeError>() : nullptr;
}

zp::Error ErrEOF() { return zp::Error("EOF", "EOF"); }
bool IsEOF(const zp::Error& err) { return err.Is("EOF"); }

struct Decoder::Impl {
  bool strict = false;
  std::string bytes;                      // for a decoder over bytes
  std::unique_ptr<IstreamReader> reader;  // for a decoder over a stream
  std::unique_ptr<parser> p;
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

void Decoder::SetStrict(bool strict) { impl_->strict = strict; }

Decoder NewDecoder(std::istream& in) {
  auto impl = std::make_unique<Decoder::Impl>();
  impl->reader = std::make_unique<IstreamReader>(in);
  impl->p = std::make_unique<parser>(impl->reader.get());
  return Decoder(std::move(impl));
}

Decoder NewDecoder(std::string bytes) {
  auto impl = std::make_unique<Decoder::Impl>();
  impl->bytes = std::move(bytes);
  impl->p = std::make_unique<parser>(std::string_view(impl->bytes));
  return Decoder(std::move(impl));
}

DecodeResult Decoder::DecodeInto(void* target, const TypeInfo* type) {
  decoder d(impl_->strict);
  DecodeResult res;
  node* doc = nullptr;
  zp::Status st = HandleErr([&] {
    doc = impl_->p->parse();
    if (doc != nullptr) d.unmarshal(doc, target, type);
  });
  if (!st.ok()) {
    res.Err = st;
    return res;
  }
  if (doc == nullptr) {
    res.Err = ErrEOF();
    return res;
  }
  res.Line = doc->line;
  res.Column = doc->column;
  if (!d.terrors.empty()) res.Err = TypeError{std::move(d.terrors)}.AsError();
  return res;
}

zp::Status UnmarshalInto(std::string_view bytes, void* target, const TypeInfo* type, bool strict) {
  // Empty input reads as one line break, like a file holding only a newline.
  if (bytes.empty()) bytes = "\n";
  decoder d(strict);
  parser p(bytes);
  zp::Status st = HandleErr([&] {
    if (node* doc = p.parse()) d.unmarshal(doc, target, type);
  });
  if (!st.ok()) return st;
  if (!d.terrors.empty()) return TypeError{std::move(d.terrors)}.AsError();
  return zp::Status::Ok();
}

}  // namespace yaml
