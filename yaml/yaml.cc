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
  long long taken = 0;    // documents the parser has gone past
  bool twoPass = false;   // set once the parser left the plain document-by-document path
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
  DecodeResult res;
  bool replay = false;
  // Untyped values over bytes in memory are decoded straight from the events. A document that
  // needs the two-pass decode is read again from a fresh parser that skips what came before.
  if (type == TypeOf<Value>() && !impl_->strict && !impl_->reader && !impl_->twoPass) {
    parser::Direct got = parser::Direct::kTwoPass;
    bool declined = false;
    zp::Status st = HandleErr([&] {
      try {
        got = impl_->p->parseValue(static_cast<Value*>(target), &res.Line, &res.Column);
      } catch (parser::Declined&) {
        declined = true;
      }
    });
    if (!st.ok()) {
      impl_->twoPass = true;
      return DecodeResult{0, 0, st};
    }
    if (got == parser::Direct::kEnd) {
      res.Err = ErrEOF();
      return res;
    }
    if (got == parser::Direct::kDone) {
      ++impl_->taken;
      return res;
    }
    if (declined) {
      replay = true;
    } else {
      impl_->twoPass = true;
    }
  }
  decoder d(impl_->strict);
  node* doc = nullptr;
  zp::Status st = HandleErr([&] {
    if (replay) {
      impl_->p = std::make_unique<parser>(std::string_view(impl_->bytes));
      for (long long i = 0; i < impl_->taken; ++i) impl_->p->parse();
    }
    doc = impl_->p->parse();
    if (doc != nullptr) ++impl_->taken;
    if (doc != nullptr) d.unmarshal(doc, target, type);
  });
  if (!st.ok()) {
    if (doc == nullptr) impl_->twoPass = true;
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
  if (type == TypeOf<Value>() && !strict) {
    // Straight from the events unless the document needs the two-pass decode.
    parser direct(bytes);
    parser::Direct got = parser::Direct::kTwoPass;
    int line = 0, column = 0;
    zp::Status st = HandleErr([&] {
      try {
        got = direct.parseValue(static_cast<Value*>(target), &line, &column);
      } catch (parser::Declined&) {
      }
    });
    if (!st.ok()) return st;
    if (got != parser::Direct::kTwoPass) return zp::Status::Ok();
  }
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
