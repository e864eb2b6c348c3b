// Reading the output of a long-running `kubectl port-forward` in bounded memory: the readiness
// line is looked for only until it has come, and only the last bytes are kept for a failure
// message, however much the forward prints.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace op {

// What a failing forward shows of kubectl's output: its last 64 KiB.
inline constexpr std::size_t kForwardOutputTail = std::size_t{64} << 10;
// kubectl's line once it listens on the local port.
inline constexpr std::string_view kForwardingFrom = "Forwarding from ";

// Keeps the last `limit` bytes appended to it, in storage of at most `limit` bytes.
class OutputTail {
 public:
  explicit OutputTail(std::size_t limit) : limit_(limit) {}
  void Append(std::string_view data);
  // The kept bytes, oldest first.
  std::string Text() const;
  std::size_t Size() const { return size_; }
  // Bytes of storage held.
  std::size_t Storage() const { return buf_ ? limit_ : 0; }

 private:
  std::size_t limit_;
  std::unique_ptr<char[]> buf_;  // a ring once full
  std::size_t start_ = 0;        // oldest byte
  std::size_t size_ = 0;
};

// Finds a fixed text in a stream given in pieces, also when it is split across pieces: only the
// last len(needle)-1 bytes are carried from one piece to the next.
class StreamFinder {
 public:
  explicit StreamFinder(std::string needle) : needle_(std::move(needle)) {}
  // Whether the text has come within the bytes fed so far; once it has, pieces are not looked at.
  bool Feed(std::string_view data);
  bool Found() const { return found_; }

 private:
  std::string needle_;
  std::string carry_;
  bool found_ = false;
};

// Reads with `read` (as ::read: bytes, 0 at the end, -1 with errno) until the end or an error,
// calls `listening` once when kForwardingFrom has come, and returns the last kForwardOutputTail
// bytes read. Everything is read, so that the writer never blocks on a full pipe.
std::string ReadForwardOutput(const std::function<ssize_t(char*, std::size_t)>& read,
                              const std::function<void()>& listening);

}  // namespace op
