/*
 * Builds the expression-function table. "version" checks its attribute, picks the parameters and
 * passes them to the version chooser. Both digest functions hold one shared copy of the answers,
 * so later changes to the caller's map leave their results unchanged.
 */
#include "pkg/op/expressions.h"

#include <memory>

#include "blueprintlib/pkg/util/hash.h"
#include "pkg/op/op_steps.h"
#include "pkg/version/version_chooser.h"
#include "platform/format/format.h"

namespace op {
namespace {

// The answers restricted to (or without) the keys given as arguments, digested.
expr::Function md5Function(std::shared_ptr<const yaml::Map> answers, bool exclude) {
  // The shared pointer is captured by value, keeping the copied map alive for as long as the
  // function exists.
  return [answers = std::move(answers), exclude](const std::vector<yaml::Value>& args) -> zp::Result<yaml::Value> {
    auto digest = util::Md5HashFromFilteredMap(*answers, args, exclude);
    if (!digest.ok()) return digest.error();
    return yaml::Value(*digest);
  };
}

}  // namespace

zp::Result<yaml::Value> versionFunction(const std::vector<yaml::Value>& args) {
  if (args.empty()) {
    return zp::Error("expression function 'version' needs at least 1 argument, got 0");
  }
  // The attribute is compared in its text form, so 2.0 becomes "2" and is rejected, as is any
  // capitalised name.
  const std::string attribute = format::Default(args[0]);
  if (attribute != "_showapplicableversions" && attribute != "checkversion" && attribute != "getversionfromtag") {
    return format::Errorf("attribute '%s' is not valid for expression function 'version'", attribute);
  }
  std::vector<std::string> params;
  // Parameters are passed only when the argument count is exact; otherwise none are passed, and
  // the chooser reports the wrong count.
  if ((attribute == "_showapplicableversions" || attribute == "getversionfromtag") && args.size() == 2) {
    params = {format::Default(args[1])};
  } else if (attribute == "checkversion" && args.size() == 3) {
    params = {format::Default(args[1]), format::Default(args[2])};
  }
  auto v = version::GetPropertyByName(attribute, params);
  if (!v.ok()) {
    // The chooser's message is prefixed with the attribute name.
    return format::Errorf("Error when executing expression function '%s', %s", attribute, v.error().message());
  }
  return v;
}

expr::Functions KubeExpressionFunctions(const yaml::Map& answers) {
  expr::Functions fns;
  fns["version"] = versionFunction;
  // Both digests read one copy of the values they were given.
  auto shared = std::make_shared<const yaml::Map>(answers);
  fns["md5HashOfAnswersIncluding"] = md5Function(shared, false);
  fns["md5HashOfAnswersNotIncluding"] = md5Function(shared, true);
  return fns;
}

}  // namespace op
