/*
 * Keeps the tail of a stream and watches it for one fixed text, both in bounded memory. OutputTail
 * holds the last limit bytes in a ring allocated on the first non-empty append, and StreamFinder
 * carries needle-size-minus-one bytes between pieces. ReadForwardOutput hands each piece to the
 * finder until it matches, then to the tail, and returns the tail's text when reading ends.
 */
#include "pkg/op/forward_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace op {

void OutputTail::Append(std::string_view data) {
  if (limit_ == 0 || data.empty()) return;
  if (!buf_) buf_ = std::make_unique<char[]>(limit_);
  if (data.size() >= limit_) {
    std::memcpy(buf_.get(), data.data() + data.size() - limit_, limit_);
    start_ = 0;
    size_ = limit_;
    return;
  }
  // Write behind the newest byte, over the oldest ones once full.
  std::size_t end = (start_ + size_) % limit_;
  // Example: limit 8, full with start_ 6, and 3 new bytes. Then end is 6, 2 bytes go to 6..7 and 1
  // to 0, total is 11, and start_ moves to (6+3)%8 = 1.
  const std::size_t first = std::min(data.size(), limit_ - end);
  std::memcpy(buf_.get() + end, data.data(), first);
  std::memcpy(buf_.get(), data.data() + first, data.size() - first);
  const std::size_t total = size_ + data.size();
  if (total > limit_) {
    start_ = (start_ + total - limit_) % limit_;
    size_ = limit_;
  } else {
    size_ = total;
  }
}

std::string OutputTail::Text() const {
  std::string out;
  if (size_ == 0) return out;
  out.reserve(size_);
  const std::size_t first = std::min(size_, limit_ - start_);
  out.append(buf_.get() + start_, first);
  out.append(buf_.get(), size_ - first);
  return out;
}

bool StreamFinder::Feed(std::string_view data) {
  if (found_) return true;
  if (needle_.empty()) return found_ = true;
  const std::size_t keep = needle_.size() - 1;
  // A match that begins in the carried bytes ends within the first len-1 bytes of this piece.
  if (!carry_.empty()) {
    std::string joint = carry_;
    joint.append(data.substr(0, keep));
    if (joint.find(needle_) != std::string::npos) return found_ = true;
  }
  if (data.find(needle_) != std::string_view::npos) return found_ = true;
  // Carry stays at most keep bytes. With a 16-byte needle, a 3-byte piece after 15 carried bytes
  // makes 18, which is trimmed to the newest 15.
  if (data.size() >= keep) {
    carry_.assign(data.substr(data.size() - keep));
  } else {
    carry_.append(data);
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }
  return false;
}

std::string ReadForwardOutput(const std::function<ssize_t(char*, std::size_t)>& read,
                              const std::function<void()>& listening) {
  OutputTail tail(kForwardOutputTail);
  StreamFinder marker{std::string(kForwardingFrom)};
  std::vector<char> buf(std::size_t{64} << 10);
  for (;;) {
    ssize_t n = read(buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // Interrupted reads are retried; a 0 or any other error ends the loop, and the tail is
    // returned as it is.
    if (n <= 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    // Found() short-circuits, so listening runs at most once and later pieces skip the finder.
    if (!marker.Found() && marker.Feed(piece)) listening();
    tail.Append(piece);
  }
  return tail.Text();
}

}  // namespace op
