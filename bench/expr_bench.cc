// One parsed expression evaluated a million times, as a blueprint with many conditions would.
#include <benchmark/benchmark.h>

#include "platform/expr/expr.h"

namespace {

// Builds the parameter map the expressions read: the four names they use, plus forty filler
// entries Param0 to Param39, so each lookup searches a map of 44 entries.
yaml::Map Params() {
  yaml::Map p;
  p.Set("Replicas", 3.0);
  p.Set("Name", "release-server");
  p.Set("UseIngress", true);
  p.Set("Port", 8080);
  for (int i = 0; i < 40; ++i) p.Set("Param" + std::to_string(i), "value");
  return p;
}

expr::Functions Fns() {
  expr::Functions f;
  // Returns the byte length of its first argument as a number, so 'release-server' gives 14; a
  // missing or non-text first argument yields an error result instead.
  f["strlen"] = [](const std::vector<yaml::Value>& args) -> zp::Result<yaml::Value> {
    if (args.empty() || !args[0].IsString()) return zp::Error("strlen: expected a text");
    return yaml::Value(static_cast<double>(args[0].AsString().size()));
  };
  return f;
}

void Evaluate(benchmark::State& state, const char* text) {
  // Parsing happens once, outside the timed loop, so only Evaluate is measured; a parse error
  // marks the benchmark skipped.
  auto e = expr::Expression::Parse(text, Fns());
  if (!e.ok()) {
    state.SkipWithError(e.error().message().c_str());
    return;
  }
  const yaml::Map params = Params();
  for (auto _ : state) {
    auto r = e->Evaluate(params);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// With Replicas 3 and Port 8080 this is (6 + 80) / 4 = 21.5 >= 2, so true.
void BM_Arithmetic(benchmark::State& s) { Evaluate(s, "(Replicas * 2 + Port % 100) / 4 >= 2"); }
void BM_Condition(benchmark::State& s) {
  // With the parameters from Params, UseIngress is true, 3 > 1 and Name is in the list, so the
  // result is 'ha'.
  Evaluate(s, "UseIngress && Replicas > 1 && Name in ('deploy-server', 'release-server') ? 'ha' : 'single'");
}
void BM_TextAndRegex(benchmark::State& s) { Evaluate(s, "strlen(Name) > 3 && Name =~ '^[a-z-]+$'"); }

BENCHMARK(BM_Arithmetic)->Iterations(1000000);
BENCHMARK(BM_Condition)->Iterations(1000000);
BENCHMARK(BM_TextAndRegex)->Iterations(1000000);

}  // namespace
