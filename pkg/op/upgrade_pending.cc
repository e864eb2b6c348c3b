// Temporary stand-ins for toolkit pieces not merged yet; removed once they land.
#include "pkg/op/upgrade_pending.h"

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"

extern char** environ;

namespace op {
term::Spinner installerSpinner(term::CharSet9(), std::chrono::milliseconds(100));
std::string getServerType(const Answers& a) { return Answer(a, "ServerType"); }
std::string getNamespace(const Answers& a) {
  auto it = a.find("Namespace");
  return it == a.end() ? "cendrix" : it->second;
}
std::string getCrFilePath(const std::string& st, const std::string& ns, const std::string& stamp,
                          const std::string& suffix) {
  if (st != "cnx-deploy" && st != "cnx-release") util::Fatal("Error while fetching CR file!\nUnsupported server type %s!\n", st);
  return (std::filesystem::current_path() / "cendrix" / st / ns / stamp / "kubernetes" / (st + "_cr" + suffix + ".yaml")).lexically_normal().string();
}
void updateYamlFile(const std::string& file, const std::string& key, const std::string& value) {
  proc::Command cmd;
  cmd.Name = "yq";
  cmd.Args = {"-i", key + " = strenv(ZP_YQ_VALUE)", file};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ZP_YQ_VALUE=" + value);
  cmd.Env = env;
  auto r = util::ProcessCmdResult(cmd);
  if (!r.status.ok()) util::Fatal("Failed to update %s in %s\n", key, file);
}
zp::Result<std::string> getValue(const std::string& file, const std::string& key) {
  proc::Command cmd;
  cmd.Name = "yq";
  cmd.Args = {key, file};
  auto r = util::ProcessCmdResult(cmd);
  if (!r.status.ok()) util::Fatal("Failed to execute getting value '%s' from the %s.\n", key, file);
  if (r.output.empty() || r.output == "null\n") return format::Errorf("no value for key '%s' in the file %s", key, file);
  auto nl = r.output.rfind('\n');
  return nl == std::string::npos ? r.output : r.output.substr(0, nl);
}
}  // namespace op

#include "pkg/op/op_steps.h"
#include "pkg/op/op_values.h"
namespace op {
zp::Result<std::string> GetValuesForOperator(const Answers&, bool) { NotAvailableYet("values"); }
zp::Result<std::string> GetValuesForHelm(const Answers&, const Answers&, bool) { NotAvailableYet("values"); }
semver::Version getCurrentOperatorVersion(const Answers&) { NotAvailableYet("values"); }
std::string getExistingPostgresPassword(const Answers&) { NotAvailableYet("values"); }
}  // namespace op
