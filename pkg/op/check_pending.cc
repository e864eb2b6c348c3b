// Temporary stand-ins (see check_pending.h).
#include "pkg/op/check_pending.h"

#include <filesystem>
#include <regex>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"

namespace op {
// Without a "Namespace" answer the namespace defaults to "cendrix".
std::string getNamespace(const Answers& answers) {
  auto it = answers.find("Namespace");
  return it == answers.end() ? "cendrix" : it->second;
}
// Any other server type is fatal. For "cnx-deploy", namespace "ns" and stamp "s" the result is
// <current folder>/cendrix/cnx-deploy/ns/s/kubernetes, normalised.
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  if (serverType != "cnx-deploy" && serverType != "cnx-release" && serverType != "cnx-release-runner")
    util::Fatal("Error while fetching template directory!\nUnsupported server type '%s'!\n", serverType);
  return (std::filesystem::current_path() / "cendrix" / serverType / ns / stamp / "kubernetes").lexically_normal().string();
}
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix) {
  // Unlike getKubernetesPath, this rejects "cnx-release-runner".
  if (serverType != "cnx-deploy" && serverType != "cnx-release")
    util::Fatal("Error while fetching CR file!\nUnsupported server type %s!\n", serverType);
  // With suffix "-x" the file is <kubernetes folder>/cnx-deploy_cr-x.yaml.
  return getKubernetesPath(serverType, ns, stamp) + "/" + serverType + "_cr" + suffix + ".yaml";
}
// Runs yq with the key as its expression over the file, and a failed run is fatal. Empty output or
// "null\n" gives an error; otherwise the text up to the last newline is returned.
zp::Result<std::string> getValue(const std::string& file, const std::string& key) {
  proc::Command c;
  c.Name = "yq";
  c.Args = {key, file};
  auto r = util::ProcessCmdResult(c);
  if (!r.status.ok()) {
    util::Error("%s", r.status.error());
    util::Fatal("Failed to execute getting value '%s' from the %s.\n", key, file);
  }
  if (r.output.empty() || r.output == "null\n") return format::Errorf("no value for key '%s' in the file %s", key, file);
  auto at = r.output.rfind('\n');
  return at == std::string::npos ? r.output : r.output.substr(0, at);
}
}  // namespace op
namespace version {
// A text containing ':' must have a version after a colon: "repo/img:24.1.2" gives "24.1.2". Text
// without a colon is parsed whole, and an empty text is reported as missing.
zp::Result<semver::Version> GetVersionFromImageTagWithNightly(const std::string& text) {
  std::string t = text;
  if (t.find(':') != std::string::npos) {
    std::smatch m;
    if (!std::regex_search(t, m, std::regex(R"(:(\d+\.\d+(?:\.\d+)?)(?:-\d+.\d+)?)")))
      return format::Errorf("version tag %s is not valid", text);
    t = m[1];
  }
  if (t.empty()) return zp::Error("version tag is missing");
  auto v = semver::Version::Parse(t);
  if (!v.ok()) return format::Errorf("version tag %s is not valid: %s", t, v.error());
  return *v;
}
}  // namespace version
