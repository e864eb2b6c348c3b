// Masking the secrets of a check bundle: every text a secret takes in the collected files is found
// in one pass over a stream (a multi-pattern search over all those texts) and replaced by
// "REDACTED", which stays a valid plain YAML scalar and keeps a quoted JSON or YAML string intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"

namespace op {

inline constexpr std::string_view kRedacted = "REDACTED";

// The texts a secret takes in files: as written; inside a JSON string, with the short escapes or
// \u00XX for \b and \f, with or without the HTML (\u0026 \u003c \u003e) and line-separator
// (\u2028 \u2029) escapes of Go's encoder; inside YAML single- and double-quoted scalars, of the
// secret and of each JSON text (JSON held in a YAML string); and its Base64 as a whole. Each
// text once; none for an empty secret.
std::vector<std::string> SecretForms(std::string_view secret);

// The search over every form of every secret (Aho-Corasick: a trie of the forms with failure
// links), shared by the streams that use it.
class SecretMask {
 public:
  explicit SecretMask(const std::vector<std::string>& secrets);

  // No secret to look for: a stream passes its text through unchanged.
  bool Empty() const { return depth_.size() <= 1; }

 private:
  friend class MaskStream;
  uint32_t Next(uint32_t state, unsigned char c) const;

  // Per state: its depth in the trie, its failure link, the length of the longest form that ends
  // there (0 for none), and its edges [edgeBegin_[s], edgeBegin_[s + 1]).
  std::vector<uint32_t> depth_, fail_, match_, edgeBegin_;
  std::vector<unsigned char> edgeByte_;
  std::vector<uint32_t> edgeTarget_;
  uint32_t root_[256] = {};
  // The same as a table: state x byte class, when it has at most kDenseLimit cells.
  static constexpr std::size_t kDenseLimit = std::size_t{4} << 20;
  uint16_t class_[256] = {};
  uint32_t classes_ = 0;
  std::vector<uint32_t> dense_;
};

// One text masked as it streams through: every place a form occurs becomes "REDACTED";
// overlapping places become one, so no part of a secret is left beside it. A place split across
// two writes is found; what is held back is never longer than the longest form.
class MaskStream {
 public:
  explicit MaskStream(const SecretMask& mask) : mask_(mask) {}

  // Appends to `out` the masked text that no later input can change.
  void Write(std::string_view in, std::string& out);
  // Appends the rest; the stream is then done.
  void Finish(std::string& out);

 private:
  struct Run {
    uint64_t start, end;  // positions in the input
    bool shown;           // its "REDACTED" is already out
  };
  void Settle(uint64_t safe, std::string& out);

  const SecretMask& mask_;
  uint32_t state_ = 0;
  uint64_t pos_ = 0;        // input taken so far
  uint64_t held_ = 0;       // position of heldText_[0]: everything before it is out
  std::string heldText_;
  std::deque<Run> runs_;    // disjoint, in order; only those not fully out
};

// The whole text masked (small texts and tests).
std::string MaskText(const SecretMask& mask, std::string_view text);

// Bytes read at a time; with "REDACTED" at most eight times as long as the shortest form, a
// block writes well under a MiB.
inline constexpr std::size_t kMaskBlockSize = std::size_t{64} << 10;

// Reads the open file `fd` (named `path` in errors) to its end in blocks of `blockSize` and hands
// the masked text to `sink`. Before each block a pending interrupt ends the run.
zp::Status MaskFile(const SecretMask& mask, int fd, const std::string& path,
                    const std::function<zp::Status(std::string_view)>& sink, std::size_t blockSize = kMaskBlockSize);

}  // namespace op
