// Masking a check bundle's pod log: a 4 MiB and a 64 MiB log holding a secret once every 100
// bytes, streamed in the bundle's block size; once as written on one line, once broken over two
// lines as a YAML writer breaks a long text at a blank. The time per MiB should not grow with the
// size, and a fold should cost little more than a line.
//
//   bash scripts/build.sh bench && build/bench/mask_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pkg/op/op_mask.h"
#include "platform/http/http.h"

namespace {

const std::string kSecret = R"(Adm1n&<Pa'ss"\q)";
const std::string kBlanks = "correct horse battery staple";

// Lines of 100 bytes, each made of `head` and padding.
std::string Log(std::size_t size, const std::string& head) {
  std::string line = head;
  line.resize(99, '.');
  line += '\n';
  std::string out;
  out.reserve(size);
  while (out.size() + line.size() <= size) out += line;
  return out;
}

void MaskLog(benchmark::State& state, const std::string& head, const std::string& secret) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string log = Log(size, head);
  // The run's other secrets and a keystore of a few KiB take part in every search.
  std::string keystore;
  for (int i = 0; keystore.size() < 4096; ++i) keystore += http::Base64Encode("keystore-bytes-" + std::to_string(i));
  const op::SecretMask mask({secret, "k3ystore-Pass", "tok-1234567890", keystore});
  std::string out;
  std::size_t masked = 0;
  for (auto _ : state) {
    op::MaskStream stream(mask);
    masked = 0;
    for (std::size_t at = 0; at < log.size(); at += op::kMaskBlockSize) {
      out.clear();
      stream.Write(std::string_view(log).substr(at, op::kMaskBlockSize), out);
      masked += out.size();
    }
    out.clear();
    stream.Finish(out);
    masked += out.size();
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
  // Seconds per MiB (printed with its SI prefix: "2.5m" is 2.5 ms).
  state.counters["per_MiB"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MaskLog(benchmark::State& state) {
  MaskLog(state, "2024-01-01T00:00:00.000Z INFO operator login as admin with " + kSecret + " accepted ", kSecret);
}
BENCHMARK(BM_MaskLog)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

// The secret with blanks broken where a blank was: a line break and the next line's indentation.
void BM_MaskFoldedLog(benchmark::State& state) {
  MaskLog(state, "2024-01-01T00:00:00.000Z INFO password: correct horse battery\n      staple accepted ", kBlanks);
}
BENCHMARK(BM_MaskFoldedLog)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
