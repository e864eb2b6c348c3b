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

// How a YAML writer's line folds read: a line break (LF or CR LF) and the blanks (spaces, tabs)
// after it are one blank, and a backslash and a space right after such a break are a blank (a
// double-quoted scalar's escaped space). Indentation past kMaxFoldIndent blanks ends the fold:
// the blanks beyond it stand as themselves, so one byte read stands for a bounded run of text.
inline constexpr uint32_t kMaxFoldIndent = 1024;

class LineFolds {
 public:
  enum State : uint8_t { kText, kCr, kIndent, kBackslash };

  // Feeds byte `c` found at `at`; `emit(byte, at)` receives each byte read, at the position of
  // the text it begins at. A CR or a backslash is held until the next byte tells what it is.
  template <class Emit>
  void Step(unsigned char c, uint64_t at, Emit&& emit);
  // Gives what is held as it stands (the end of the text).
  template <class Emit>
  void Flush(Emit&& emit);

  State state = kText;
  uint32_t indent = 0;
  uint64_t heldAt = 0;  // where the held CR or backslash is
};

// The search over every form of every secret, shared by the streams that use it. Each form's
// core (the form read through line folds, blanks at both ends removed) is looked for in the text
// read the same way, so a form a writer broke over lines is found; a form with outer blanks or
// line breaks is also looked for as it is, up to a line break at its end.
class SecretMask {
 public:
  explicit SecretMask(const std::vector<std::string>& secrets);

  // No secret to look for: a stream passes its text through unchanged.
  bool Empty() const { return fold_.Empty() && exact_.Empty(); }

 private:
  friend class MaskStream;

  // Aho-Corasick: a trie of the patterns with failure links.
  struct Search {
    void Build(std::vector<std::string> patterns);
    bool Empty() const { return depth_.size() <= 1; }
    uint32_t Next(uint32_t state, unsigned char c) const;

    // Per state: its depth in the trie, its failure link, the length of the longest pattern
    // that ends there (0 for none), and its edges [edgeBegin_[s], edgeBegin_[s + 1]).
    std::vector<uint32_t> depth_{0}, fail_, match_{0}, edgeBegin_;
    std::vector<unsigned char> edgeByte_;
    std::vector<uint32_t> edgeTarget_;
    uint32_t root_[256] = {};
    // The same as a table: state x byte class, when it has at most kDenseLimit cells.
    static constexpr std::size_t kDenseLimit = std::size_t{4} << 20;
    uint16_t class_[256] = {};
    uint32_t classes_ = 0;
    std::vector<uint32_t> dense_;
  };

  Search fold_;   // cores, over the text read through line folds
  Search exact_;  // forms (up to a line break at their end) longer than their cores, as they are
};

// One text masked as it streams through: every place a form occurs, as it is or broken over
// lines, becomes "REDACTED"; overlapping places become one, so no part of a secret is left beside
// it. A place split across two writes is found; what is held back is bounded by the longest form
// (times the longest fold a byte of it can stand for).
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
  // From the read position `read` on, the text position is read + delta.
  struct Anchor {
    uint64_t read, delta;
  };
  template <bool kExact>
  void scan(std::string_view in);
  void feedFold(unsigned char c, uint64_t at);
  uint64_t textPosition(uint64_t read) const;
  void addRun(uint64_t start, uint64_t end);
  void Settle(uint64_t safe, std::string& out);

  const SecretMask& mask_;
  uint32_t foldState_ = 0, exactState_ = 0;
  uint64_t pos_ = 0;        // input taken so far
  uint64_t read_ = 0;       // bytes read through the folds so far
  uint64_t delta_ = 0;      // the last anchor's delta
  LineFolds folds_;
  std::deque<Anchor> anchors_{Anchor{0, 0}};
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
