/*
 * Shared helpers for the operations. Paths are built below a "cendrix" folder in the current
 * working directory, and YAML files are read and edited through the yq command. Multi-document
 * files are split on "---" lines, and a document's lower-cased kind and metadata name are taken
 * for lookup in waitConditions. The file also holds the default namespace, the helm check and one
 * spinner shared by the installers.
 */
#include "pkg/op/install_pending.h"

#include <unistd.h>

#include <cctype>

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "yaml/yaml.h"

namespace op {

std::string getRootPath() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return "";
  // An unreadable working directory gives an empty root, so the paths built on it come out
  // relative.
  return (cwd / "cendrix").lexically_normal().string();
}

std::string getRelativePath(const std::string& path) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec).string();
  if (ec) return path;
  std::string p = path;
  // Only the first occurrence of the working directory is removed, wherever it stands, then one
  // leading slash. With cwd /w, "/w/cendrix/a" gives "cendrix/a", and a lone "/" is kept.
  auto at = p.find(cwd);
  if (at != std::string::npos) p.erase(at, cwd.size());
  if (p.size() > 1 && p[0] == '/') p.erase(0, 1);
  return p;
}

std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  // Any other server type ends the program through util::Fatal instead of returning an error.
  if (serverType != "cnx-deploy" && serverType != "cnx-release" && serverType != "cnx-release-runner") {
    util::Fatal("Error while fetching template directory!\nUnsupported server type '%s'!\n", serverType);
  }
  return (std::filesystem::path(getRootPath()) / serverType / ns / stamp / "kubernetes").lexically_normal().string();
}

std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  return (std::filesystem::path(getKubernetesPath(serverType, ns, stamp)) / "template").string();
}

std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix) {
  // The CR file is named after the type: cnx-deploy with suffix "-2" gives
  // kubernetes/cnx-deploy_cr-2.yaml. The runner type is refused here.
  if (serverType != "cnx-deploy" && serverType != "cnx-release") {
    util::Fatal("Error while fetching CR file!\nUnsupported server type %s!\n", serverType);
  }
  return (std::filesystem::path(getKubernetesPath(serverType, ns, stamp)) / (serverType + "_cr" + suffix + ".yaml"))
      .string();
}

void updateYamlFile(const std::string& file, const std::string& key, const std::string& value) {
  proc::Command c;
  c.Name = "yq";
  // The value reaches yq through ZP_YQ_VALUE and strenv, so it is set as a string and never parsed
  // as part of the expression.
  c.Args = {"-i", key + " = strenv(ZP_YQ_VALUE)", file};
  std::vector<std::string> env;
  // The child gets this process's whole environment plus that one variable.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ZP_YQ_VALUE=" + value);
  c.Env = env;
  auto r = util::ProcessCmdResult(c);
  if (!r.status.ok()) util::Fatal("Failed to update %s in %s\n", key, file);
}

zp::Result<std::string> getValue(const std::string& file, const std::string& key) {
  proc::Command c;
  c.Name = "yq";
  c.Args = {key, file};
  auto r = util::ProcessCmdResult(c);
  if (!r.status.ok()) util::Fatal("Failed to execute getting value '%s' from the %s.\n", key, file);
  // An empty output or yq's "null" counts as no value. Otherwise everything from the last newline
  // on is dropped, so "a\n" gives "a".
  if (r.output.empty() || r.output == "null\n") return format::Errorf("no value for key '%s' in the file %s", key, file);
  auto nl = r.output.rfind('\n');
  return nl == std::string::npos ? r.output : r.output.substr(0, nl);
}

zp::Result<std::vector<std::string>> readYamlDocumentsAsStrings(const std::string& file) {
  auto bytes = util::FileRead(file);
  if (!bytes.ok()) return bytes.error();
  std::vector<std::string> docs;
  std::string cur;
  std::size_t pos = 0;
  const std::string& s = *bytes;
  // Only a line that is exactly "---" separates documents, empty lines are dropped and empty
  // documents are skipped. For example, "a: 1\n---\n\nb: 2" gives "a: 1\n" and "b: 2\n".
  while (pos <= s.size()) {
    auto nl = s.find('\n', pos);
    std::string line = s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line == "---") {
      if (!cur.empty()) docs.push_back(cur);
      cur.clear();
    } else if (!line.empty()) {
      cur += line + "\n";
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!cur.empty()) docs.push_back(cur);
  return docs;
}

zp::Result<ResourceKindName> findResourceNameByKinds(const std::string& bytes) {
  yaml::Value v;
  if (auto st = yaml::Unmarshal(bytes, &v); !st.ok()) return format::Errorf("failed to decode YAML: %s", st.error());
  if (!v.IsMap()) return format::Errorf("failed to get resource values");
  const yaml::Map& m = v.AsMap();
  const yaml::Value* kind = m.Get("kind");
  const yaml::Value* meta = m.Get("metadata");
  if (!kind || !kind->IsString() || !meta || !meta->IsMap()) return format::Errorf("failed to get resource values");
  const yaml::Value* name = meta->AsMap().Get("name");
  if (!name || !name->IsString()) return format::Errorf("failed to get resource values");
  std::string k = kind->AsString();
  // Kind is lower-cased, so "Deployment" becomes "deployment", which matches the keys of
  // waitConditions.
  for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ResourceKindName{k, name->AsString()};
}

bool Helm() { return proc::LookPath("helm").ok(); }

std::string getNamespace(const Answers& answers) {
  // A missing Namespace answer falls back to "cendrix"; an empty one is returned as it is.
  auto it = answers.find("Namespace");
  return it == answers.end() ? std::string("cendrix") : it->second;
}

term::Spinner installerSpinner(term::CharSet9(), std::chrono::milliseconds(100));

const std::map<std::string, std::string> waitConditions = {
    {"deployment", "Available"},       {"statefulset", "Ready"},         {"pod", "Ready"},
    {"job", "Complete"},               {"cluster", "Ready=True"},        {"rabbitmqcluster", "AllReplicasReady=True"},
    {"cendrixrelease", "Deployed=True"}, {"cendrixdeploy", "Deployed=True"},
};

}  // namespace op
