// Masking a check bundle's pod log: a 4 MiB and a 64 MiB log holding a secret once every 100
// bytes, streamed in the bundle's block size. The time per MiB should not grow with the size.
//
//   bash scripts/build.sh bench && build/bench/mask_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pkg/op/op_mask.h"
#include "platform/http/http.h"

namespace {

const std::string kSecret = R"(Adm1n&<Pa'ss"\q)";

// Lines of 100 bytes, each holding the secret once.
std::string Log(std::size_t size) {
  std::string line = "2024-01-01T00:00:00.000Z INFO operator login as admin with " + kSecret + " accepted ";
  line.resize(99, '.');
  line += '\n';
  std::string out;
  out.reserve(size);
  while (out.size() + line.size() <= size) out += line;
  return out;
}

void BM_MaskLog(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string log = Log(size);
  // The run's other secrets and a keystore of a few KiB take part in every search.
  std::string keystore;
  for (int i = 0; keystore.size() < 4096; ++i) keystore += http::Base64Encode("keystore-bytes-" + std::to_string(i));
  const op::SecretMask mask({kSecret, "k3ystore-Pass", "tok-1234567890", keystore});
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
BENCHMARK(BM_MaskLog)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
