// Decoding a generated multi-document stream into the untyped tree.
#include <benchmark/benchmark.h>

#include <string>

#include "yaml/yaml.h"

namespace {

// One as-code-like document: a header, nested mappings, lists, quoted and tagged scalars.
std::string Document(int i) {
  // Each document starts with '---', so the stream decodes as one document per Decode call; n
  // appears in names, a flow-map value and a literal block, so no two documents are alike.
  std::string n = std::to_string(i);
  return "---\n"
         "apiVersion: zp-deploy/v1\n"
         "kind: Applications\n"
         "metadata:\n"
         "  name: app-" + n + "\n"
         "  labels: {team: core, tier: \"backend\", index: " + n + "}\n"
         "spec:\n"
         "  - name: Applications/demo-" + n + "\n"
         "    type: udm.Application\n"
         "    children:\n"
         "      - name: '1.0." + n + "'\n"
         "        type: udm.DeploymentPackage\n"
         "        deployables:\n"
         "          - name: config\n"
         "            type: file.File\n"
         "            file: !file config-" + n + ".properties\n"
         "            password: !value db.password\n"
         "            replicas: 3\n"
         "            ratio: 0.75\n"
         "            enabled: true\n"
         "            ports: [8080, 8443, 9090]\n"
         "            description: |\n"
         "              A literal block with a few lines\n"
         "              of text for document " + n + ".\n";
}

// Appends whole documents until the size reaches at least bytes, so the stream may overshoot by
// part of one document but never ends inside one.
std::string Stream(std::size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += Document(i);
  return s;
}

void BM_DecodeStream(benchmark::State& state) {
  const std::string text = Stream(static_cast<std::size_t>(state.range(0)));
  std::size_t docs = 0;
  for (auto _ : state) {
    // A fresh decoder each iteration reads the stream again from its start.
    auto dec = yaml::NewDecoder(text);
    for (;;) {
      yaml::Value v;
      auto err = dec.Decode(&v);
      // After the last document Decode returns an EOF error, which ends the pass normally; any
      // other error skips the benchmark.
      if (!err.ok()) {
        if (!yaml::IsEOF(err.error())) state.SkipWithError(err.error().message().c_str());
        break;
      }
      benchmark::DoNotOptimize(v);
      ++docs;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  // docs is summed over all iterations, so dividing by the iteration count gives the documents in
  // one stream.
  state.counters["docs"] = static_cast<double>(docs) / static_cast<double>(state.iterations());
}
// The two sizes are 1 MiB and 8 MiB.
BENCHMARK(BM_DecodeStream)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
