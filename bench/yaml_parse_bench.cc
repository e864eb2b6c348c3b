// Event parsing speed of the YAML reader over a generated multi-document
// stream, at 1x and 10x size (bytes per second should stay level).
#include <benchmark/benchmark.h>

#include <string>

#include "yaml/yamlh.h"

namespace {

// About 4 MB per unit of `scale`.
std::string MakeStream(int scale) {
  std::string out;
  // 2000 documents per unit of scale at the roughly 2,100 bytes each that the reserve assumes, so
  // scale 1 gives about 4.2 MB.
  const int docs = 2000 * scale;
  out.reserve(static_cast<size_t>(docs) * 2100);
  for (int d = 0; d < docs; d++) {
    std::string n = std::to_string(d);
    // Each document opens with a comment and an anchored '---' and closes with '...', so every
    // document has an explicit start and end marker.
    out += "# document " + n + "\n--- &doc" + n + "\n";
    out += "name: service-" + n + "\n";
    out += "title: \"Größe café ünïcödé \\u00e9 \\x41 #" + n + "\"\n";
    out += "owner: 'Zoë O''Brien' # ❤ comment\n";
    out += "enabled: true\nreplicas: " + std::to_string(d % 7) + "\nratio: 0.75\n";
    out += "labels: {app: web, tier: frontend, zone: \"eu-west-1\", idx: " + n + "}\n";
    out += "ports: [80, 443, 8080]\n";
    out += "defaults: &defaults" + n + "\n  timeout: 30s\n  retries: 3\n  path: /var/lib/data\n";
    // The override mapping merges the anchored defaults through a '<<' key before overriding
    // retries.
    out += "override:\n  <<: *defaults" + n + "\n  retries: 5\n";
    out += "containers:\n";
    for (int c = 0; c < 4; c++) {
      std::string cn = std::to_string(c);
      out += "  - name: container-" + cn + "\n";
      out += "    image: registry.example.com/team/app-" + cn + ":1.2." + n + "\n";
      out += "    args:\n    - --verbose\n    - --port=" + std::to_string(8000 + c) + "\n";
      out += "    env:\n      LANG: ja_JP.UTF-8\n      GREETING: こんにちは世界\n";
      out += "    script: |\n      #!/bin/sh\n      echo \"starting " + cn + "\"\n      exec /app --serve\n";
      out += "    description: >\n      A folded description that runs\n      over several lines, with ünïcödé\n"
             "      text and more words to fold.\n\n      A second paragraph.\n";
    }
    // The last note uses an explicit '?' key and ':' value entry.
    out += "notes:\n- plain note with spaces\n- 'single quoted: value'\n- \"double\\tquoted\\n\"\n"
           "- ? complex key\n  : complex value\n";
    out += "...\n";
  }
  return out;
}

void BM_ParseEvents(benchmark::State& state) {
  const std::string input = MakeStream(static_cast<int>(state.range(0)));
  int64_t events = 0;
  for (auto _ : state) {
    // A new parser per iteration, so each pass starts at the beginning of the input.
    yaml::yaml_parser_t parser;
    yaml::yaml_parser_set_input_string(&parser, input);
    yaml::yaml_event_t event;
    for (;;) {
      // A parse error stops the benchmark with the parser's problem text.
      if (!yaml::yaml_parser_parse(&parser, &event)) {
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      // event_none or the stream end ends the pass; the stream-end event itself is not counted.
      if (event.typ == yaml::event_none || event.typ == yaml::event_stream_end) break;
      events++;
      benchmark::DoNotOptimize(event.value.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
  state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
  // kIsRate divides the event total, summed over all iterations, by the elapsed time, giving
  // events per second.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseEvents)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
