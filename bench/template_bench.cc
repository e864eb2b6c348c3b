// Rendering time grows linearly with the data: a range over N items, each printed with a few
// fields, pipelines and a condition.
#include <benchmark/benchmark.h>

#include "platform/template/template.h"

namespace {

// Each item holds a name, a port of 8000 + i, an Enabled flag that is false for every third index
// (0, 3, 6, ...), and a two-entry label map that the inner range walks.
yaml::Value Items(int n) {
  yaml::Value::List items;
  items.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    yaml::Map m;
    m.Set("Name", "item-" + std::to_string(i));
    m.Set("Port", 8000 + i);
    m.Set("Enabled", i % 3 != 0);
    m.Set("Labels", yaml::Map{{"tier", "backend"}, {"zone", "a"}});
    items.emplace_back(std::move(m));
  }
  yaml::Map data;
  data.Set("Items", std::move(items));
  data.Set("Namespace", "prod");
  return yaml::Value(std::move(data));
}

// Per item the template writes name, index and namespace lines, a port line only when Enabled is
// true, and one line per label; the {{- actions trim the whitespace before them so each item's
// lines come out without blank lines between them.
const char* kText = R"({{- range $i, $item := .Items }}
- name: {{ $item.Name | upper | quote }}
  index: {{ $i }}
  namespace: {{ $.Namespace | default "default" }}
  {{- if $item.Enabled }}
  port: {{ $item.Port }}
  {{- end }}
  {{- range $k, $v := $item.Labels }}
  {{ $k }}: {{ $v }}
  {{- end }}
{{- end }}
)";

void BM_RenderRange(benchmark::State& state) {
  tmpl::Template t("bench.tmpl");
  // The function library is attached before Parse, because the pipelines in kText name upper,
  // quote and default.
  t.Funcs(tmpl::Library());
  if (!t.Parse(kText).ok()) {
    state.SkipWithError("parse failed");
    return;
  }
  yaml::Value data = Items(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = t.Execute(data);
    if (!r.ok()) {
      state.SkipWithError("execute failed");
      return;
    }
    benchmark::DoNotOptimize(r->size());
  }
  // SetComplexityN with the item count lets Complexity(oN) fit the time against N; items processed
  // counts every item of every iteration.
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderRange)->Arg(1000)->Arg(10000)->Arg(40000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_ParseLarge(benchmark::State& state) {
  std::string text;
  // N identical lines, each with a pipeline and an if block; a fresh Template per iteration makes
  // each Parse start from nothing.
  for (int i = 0; i < state.range(0); ++i) text += "line {{ .Name | upper }} {{ if .X }}x{{ end }}\n";
  for (auto _ : state) {
    tmpl::Template t("big.tmpl");
    t.Funcs(tmpl::Library());
    benchmark::DoNotOptimize(t.Parse(text).ok());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseLarge)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
