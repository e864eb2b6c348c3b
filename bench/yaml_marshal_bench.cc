// Marshal throughput over trees like the ones the program writes: as-code documents decoded from
// text, and a configuration-sized ordered mapping; and a map whose keys are long runs of digits,
// which the key order must compare in time linear in the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace {

// A multi-resource document of the shape the as-code client sends, about 200 KB of YAML.
std::string BenchmarkText() {
  std::string s;
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    s += "resource-" + n + ":\n";
    s += "  kind: Environment\n  apiVersion: xl-deploy/v1\n";
    s += "  metadata:\n    name: env-" + n + "\n    labels: {team: core, tier: \"" + n + "\"}\n";
    s += "  spec:\n";
    s += "    url: !value serverUrl\n    name: !format '{{name}}-" + n + "'\n";
    s += "    replicas: " + n + "\n    ratio: 0." + n + "5\n    enabled: true\n    empty: {}\n";
    s += "    description: a fairly long text that describes the resource in words and goes on past the "
         "width of one line so that it is wrapped\n";
    s += "    script: |\n      echo start " + n + "\n      run --all\n";
    s += "    quoted: \"yes\"\n    members:\n    - Infrastructure/host-" + n + "\n    - 2001-12-14\n    - ~\n";
  }
  return s;
}

template <class T>
void MarshalLoop(benchmark::State& state, const T& value) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = yaml::Marshal(value);
    if (!out.ok()) std::abort();
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_MarshalDecodedTree(benchmark::State& state) {
  yaml::Value tree;
  if (!yaml::Unmarshal(BenchmarkText(), &tree).ok()) std::abort();
  MarshalLoop(state, tree);
}
BENCHMARK(BM_MarshalDecodedTree);

void BM_MarshalConfiguration(benchmark::State& state) {
  yaml::MapSlice product = {{"url", "http://localhost:4516/"}, {"username", "admin"}, {"password", "admin"},
                            {"apiVersion", "v1"}};
  yaml::Map repo;
  repo.Set("name", "repository");
  repo.Set("type", "http");
  repo.Set("url", "https://dist.example.com/blueprints/${CLIVersion}/");
  yaml::MapSlice conf = {{"zp-deploy", product}, {"zp-release", product},
                         {"blueprint", yaml::Map{{"current-repository", "repository"},
                                                 {"repositories", yaml::Value::List{repo}}}}};
  MarshalLoop(state, conf);
}
BENCHMARK(BM_MarshalConfiguration);

// 8 keys of 80,000 digits that differ only in their first digit, so every comparison reads both
// runs to their end.
void BM_MarshalLongDigitKeys(benchmark::State& state) {
  std::string tail;
  for (int i = 1; i < 80000; ++i) tail += static_cast<char>('0' + (i * 7) % 10);
  yaml::Map keys;
  for (int i = 8; i >= 1; --i) keys.Set(std::to_string(i) + tail, i);
  MarshalLoop(state, keys);
}
BENCHMARK(BM_MarshalLongDigitKeys)->Unit(benchmark::kMillisecond);

}  // namespace
