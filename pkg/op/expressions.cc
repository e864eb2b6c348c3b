#include "pkg/op/expressions.h"

#include "blueprintlib/pkg/util/hash.h"
#include "pkg/op/op_steps.h"
#include "pkg/version/version_chooser.h"
#include "platform/format/format.h"

namespace op {
namespace {

// The answers restricted to (or without) the keys given as arguments, digested.
expr::Function md5Function(const Answers& answers, bool exclude) {
  yaml::Map m;
  for (const auto& [key, value] : answers) m.Set(key, value);
  return [m = std::move(m), exclude](const std::vector<yaml::Value>& args) -> zp::Result<yaml::Value> {
    auto digest = util::Md5HashFromFilteredMap(m, args, exclude);
    if (!digest.ok()) return digest.error();
    return yaml::Value(*digest);
  };
}

}  // namespace

zp::Result<yaml::Value> versionFunction(const std::vector<yaml::Value>& args) {
  if (args.empty()) {
    return zp::Error("expression function 'version' needs at least 1 argument, got 0");
  }
  const std::string attribute = format::Default(args[0]);
  if (attribute != "_showapplicableversions" && attribute != "checkversion" && attribute != "getversionfromtag") {
    return format::Errorf("attribute '%s' is not valid for expression function 'version'", attribute);
  }
  std::vector<std::string> params;
  if ((attribute == "_showapplicableversions" || attribute == "getversionfromtag") && args.size() == 2) {
    params = {format::Default(args[1])};
  } else if (attribute == "checkversion" && args.size() == 3) {
    params = {format::Default(args[1]), format::Default(args[2])};
  }
  auto v = version::GetPropertyByName(attribute, params);
  if (!v.ok()) {
    return format::Errorf("Error when executing expression function '%s', %s", attribute, v.error().message());
  }
  return v;
}

expr::Functions KubeExpressionFunctions(const Answers& answers) {
  expr::Functions fns;
  fns["version"] = versionFunction;
  fns["md5HashOfAnswersIncluding"] = md5Function(answers, false);
  fns["md5HashOfAnswersNotIncluding"] = md5Function(answers, true);
  return fns;
}

}  // namespace op
