// libFuzzer target: any text as a template of the full function library, run over small data
// with bounds on output and steps. Parse and execution errors are fine; crashes, hangs and
// unbounded memory are not. Run with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/template/template.h"
#include "yaml/yaml.h"

namespace {

const yaml::Value& Data() {
  static const yaml::Value data = [] {
    yaml::Value v;
    (void)yaml::Unmarshal(
        "name: app\nn: 3\nf: 1.5\nyes: true\nlist: [a, 2, {k: v}]\nmap: {a: 1, b: [x, y], c: {d: e}}\nnil: null\n"
        "text: \"line one\\nline two\"\n",
        &v);
    return v;
  }();
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tmpl::Template t("fuzz");
  t.Funcs(tmpl::Library()).OutputLimit(1 << 20).StepLimit(100000);
  if (!t.Parse(text).ok()) return 0;
  (void)t.Execute(Data());
  return 0;
}
