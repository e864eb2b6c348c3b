#include "pkg/op/forward_output.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace op {
namespace {

TEST(OutputTail, KeepsExactlyTheLastBytesInBoundedStorage) {
  std::mt19937 rng(7);
  for (std::size_t limit : {1u, 7u, 64u}) {
    OutputTail tail(limit);
    EXPECT_EQ(tail.Text(), "");
    EXPECT_EQ(tail.Storage(), 0u);
    std::string all;
    for (int i = 0; i < 400; ++i) {
      // Pieces shorter than, as long as and longer than the limit, and empty ones.
      std::string piece(rng() % (2 * limit + 3), '\0');
      for (char& c : piece) c = static_cast<char>('a' + rng() % 26);
      tail.Append(piece);
      all += piece;
      const std::string want = all.size() > limit ? all.substr(all.size() - limit) : all;
      ASSERT_EQ(tail.Text(), want) << "limit " << limit << ", piece " << i;
      ASSERT_EQ(tail.Size(), want.size());
      ASSERT_LE(tail.Storage(), limit);
    }
  }
}

TEST(StreamFinder, FindsTheTextSplitAtAnyPlaceAndAcrossManyPieces) {
  const std::string needle = "Forwarding from ";
  const std::string text = "E0101 noise Forwarding fro\nForwarding from 127.0.0.1:4000 -> 80\n";
  const std::size_t at = text.find(needle, 20);
  // Split in two at every place.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    StreamFinder f(needle);
    bool first = f.Feed(std::string_view(text).substr(0, cut));
    EXPECT_EQ(first, cut >= at + needle.size()) << cut;
    EXPECT_TRUE(f.Feed(std::string_view(text).substr(cut))) << cut;
  }
  // One byte at a time, and in pieces of three: found with the piece that holds its last byte.
  for (std::size_t step : {1u, 3u}) {
    StreamFinder f(needle);
    std::size_t pos = 0, foundAt = 0;
    while (pos < text.size() && foundAt == 0) {
      std::string_view piece = std::string_view(text).substr(pos, step);
      pos += piece.size();
      if (f.Feed(piece)) foundAt = pos;
    }
    EXPECT_EQ(foundAt, (at + needle.size() + step - 1) / step * step) << step;
  }
}

TEST(StreamFinder, AnAlmostMatchOrAMatchOnlyAcrossTooFarApartPiecesIsNoMatch) {
  StreamFinder f("Forwarding from ");
  EXPECT_FALSE(f.Feed("Forwarding fro"));
  EXPECT_FALSE(f.Feed("m"));  // "from" but no blank
  EXPECT_FALSE(f.Feed("Forwarding"));
  EXPECT_FALSE(f.Feed(std::string(100, 'x')));
  EXPECT_FALSE(f.Feed(" from "));  // its start is more than len-1 bytes back
  EXPECT_FALSE(f.Found());
  EXPECT_TRUE(f.Feed("Forwarding from 127.0.0.1"));
  EXPECT_TRUE(f.Feed("anything"));
}

// kubectl's output made up as it is read: `total` bytes of chatter with the readiness line at
// `markAt`, never held whole.
class Chatter {
 public:
  Chatter(std::uint64_t total, std::uint64_t markAt) : total_(total), markAt_(markAt) {}
  char At(std::uint64_t i) const {
    if (i >= markAt_ && i < markAt_ + kForwardingFrom.size()) return kForwardingFrom[i - markAt_];
    return static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  }
  // Reads of varying size, some cut short and some interrupted, like a pipe's.
  ssize_t Read(char* buf, std::size_t size) {
    if (++calls_ % 97 == 0) {
      errno = EINTR;
      return -1;
    }
    if (pos_ == total_) return 0;
    std::size_t n = std::min<std::uint64_t>({size, total_ - pos_, 1 + (calls_ * 7919) % 70000});
    for (std::size_t k = 0; k < n; ++k) buf[k] = At(pos_ + k);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  std::string Tail(std::uint64_t n) const {
    std::string out;
    for (std::uint64_t i = total_ - n; i < total_; ++i) out += At(i);
    return out;
  }
  std::uint64_t pos() const { return pos_; }

 private:
  std::uint64_t total_, markAt_;
  std::uint64_t pos_ = 0;
  std::uint64_t calls_ = 0;
};

TEST(ReadForwardOutput, ReadsEverythingAndKeepsOnlyTheLast64KiB) {
  const std::uint64_t total = std::uint64_t{48} << 20;
  Chatter chatter(total, (std::uint64_t{20} << 20) + 65530);  // straddles reads of most sizes
  int told = 0;
  std::uint64_t toldAt = 0;
  std::string kept = ReadForwardOutput([&](char* buf, std::size_t size) { return chatter.Read(buf, size); },
                                       [&] {
                                         ++told;
                                         toldAt = chatter.pos();
                                       });
  EXPECT_EQ(chatter.pos(), total);
  EXPECT_EQ(told, 1);
  EXPECT_GE(toldAt, (std::uint64_t{20} << 20) + 65530 + kForwardingFrom.size());
  ASSERT_EQ(kept.size(), kForwardOutputTail);
  EXPECT_TRUE(kept == chatter.Tail(kForwardOutputTail));
}

TEST(ReadForwardOutput, ShortOutputIsKeptWholeAndAReadErrorEndsTheReading) {
  struct Case {
    std::vector<std::string> pieces;
    int err;  // errno of the read after the pieces; 0: the end
    int told;
  } cases[] = {
      {{}, 0, 0},
      {{"Forwarding ", "from 127.0.0.1:4000 -> 80\n", "Handling connection for 4000\n"}, 0, 1},
      {{"error: unable to listen on any of the requested ports\n"}, EIO, 0},
  };
  for (const auto& tc : cases) {
    std::size_t next = 0;
    int told = 0;
    std::string kept = ReadForwardOutput(
        [&](char* buf, std::size_t size) -> ssize_t {
          if (next == tc.pieces.size()) {
            if (tc.err == 0) return 0;
            errno = tc.err;
            return -1;
          }
          const std::string& p = tc.pieces[next++];
          EXPECT_LE(p.size(), size);
          p.copy(buf, p.size());
          return static_cast<ssize_t>(p.size());
        },
        [&] { ++told; });
    std::string all;
    for (const auto& p : tc.pieces) all += p;
    EXPECT_EQ(kept, all);
    EXPECT_EQ(told, tc.told) << all;
  }
}

}  // namespace
}  // namespace op
