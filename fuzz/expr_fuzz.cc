// libFuzzer target: any text as a blueprint expression with the built-in functions (less those
// that reach the cluster, the network or the file system), evaluated over a few parameters.
// Run with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blueprintlib/pkg/blueprint/blueprint_expressions.h"
#include "platform/expr/expr.h"

namespace {

const yaml::Map& Params() {
  static const yaml::Map params = [] {
    yaml::Map m;
    m.Set("Name", "app");
    m.Set("Count", 3);
    m.Set("Ratio", 0.5);
    m.Set("On", true);
    m.Set("Date", "2024-05-01");
    m.Set("List", yaml::Value::List{yaml::Value("a"), yaml::Value(2)});
    return m;
  }();
  return params;
}

const expr::Functions& Functions() {
  static const expr::Functions fns = [] {
    expr::Functions f = blueprint::getExpressionFunctions(Params(), nullptr);
    for (const char* outside : {"k8sResources", "k8sResource", "k8sConfig", "isValidUrl", "isFile", "isDir",
                                "ifFileReadBytes", "randPassword"}) {
      f.erase(outside);
    }
    return f;
  }();
  return fns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto e = expr::Expression::Parse(text, Functions());
  if (!e.ok()) return 0;
  (void)e->Evaluate(Params());
  return 0;
}
