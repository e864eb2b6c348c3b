/*
 * Answers Kubernetes config queries from the local kubeconfig. The file comes from KUBECONFIG or
 * the home folder and is parsed into K8sConfig. GetContext then picks one context, with its
 * cluster and user. A query flattens that result into "Record_Field" keys, matches the requested
 * name ignoring case and underscores, and by attributeKinds returns plain text, a bool word,
 * base64-decoded data or the contents of a named file. CallK8SFuncByName turns any lookup failure
 * into an empty result, for which "IsAvailable" reads "false".
 */
#include "blueprintlib/pkg/cloud/k8s/k8s_helper.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "yaml/resolve.h"
#include "yaml/yaml.h"

namespace k8s {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Lets "user_client_key" and "User_ClientKey" meet as "userclientkey".
std::string squash(const std::string& name) {
  std::string s;
  for (char c : name)
    if (c != '_') s += c;
  return lower(s);
}

// True for the empty string too, which is how an unset path or data field reads.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// How a flattened field is answered.
const std::map<std::string, std::string>& attributeKinds() {
  // Fields not listed here are returned as plain text.
  static const std::map<std::string, std::string> kinds = {
      {"Cluster_InsecureSkipTLSVerify", "bool"}, {"Cluster_CertificateAuthorityData", "encoded"},
      {"User_ClientCertificateData", "encoded"}, {"User_ClientKeyData", "encoded"},
      {"User_ClientCertificate", "path"},        {"User_ClientKey", "path"},
      {"Context_Cluster", "special_string"},
  };
  return kinds;
}

}  // namespace

// A nested record prefixes its field name, so a Cluster record's Server becomes "Cluster_Server".
// Fields that are neither record, string nor bool keep their name with an empty value.
yaml::Map FlattenFields(const yaml::TypeInfo* type, const void* record) {
  yaml::Map out;
  for (const auto& f : type->record()->fields) {
    const yaml::TypeInfo* ft = f.type();
    const void* p = f.get(const_cast<void*>(record));
    switch (ft->kind) {
      case yaml::TypeKind::Record:
        for (auto& [k, v] : FlattenFields(ft, p)) out.Set(std::string(f.name) + "_" + k.AsString(), v);
        break;
      case yaml::TypeKind::String:
        out.Set(f.name, *static_cast<const std::string*>(p));
        break;
      case yaml::TypeKind::Bool:
        out.Set(f.name, *static_cast<const bool*>(p));
        break;
      default:
        out.Set(f.name, yaml::Value());
        break;
    }
  }
  return out;
}

std::string GetKubeConfigFilePath() {
  const char* env = getenv("KUBECONFIG");
  // A non-empty KUBECONFIG is used as one path, as it stands.
  if (env && *env) return env;
  auto home = util::HomeDir();
  if (!home.ok()) return "";
  return *home + "/.kube/config";
}

zp::Result<std::string> GetKubeConfigFile() { return util::FileRead(GetKubeConfigFilePath()); }

bool IsKubeConfigFilePresent() { return util::PathExists(GetKubeConfigFilePath(), false); }

zp::Result<K8sConfig> ParseKubeConfig(std::string_view bytes) {
  K8sConfig cfg;
  if (auto st = yaml::Unmarshal(bytes, &cfg); !st.ok()) return st.error();
  return cfg;
}

zp::Result<K8SFnResult> GetContext(const std::vector<K8sCluster>& clusters, const std::vector<K8sContext>& contexts,
                                   const std::string& currentContext, const std::vector<K8sUser>& users,
                                   const std::string& contextName) {
  // An empty name means the current context; names compare case-insensitively.
  const std::string wanted = lower(contextName.empty() ? currentContext : contextName);
  const K8sContext* ctx = nullptr;
  // No break, so with duplicate names the last match wins.
  for (const auto& c : contexts)
    if (lower(c.Name) == wanted) ctx = &c;
  // A context with no cluster, namespace or user counts as missing.
  if (!ctx || (ctx->Context.Cluster.empty() && ctx->Context.Namespace.empty() && ctx->Context.User.empty())) {
    return zp::Error("Specified context was not found in the Kubernetes config file");
  }
  const K8sCluster* cluster = nullptr;
  for (const auto& c : clusters)
    if (c.Name == ctx->Context.Cluster) cluster = &c;
  if (!cluster || (cluster->Cluster.Server.empty() && cluster->Cluster.CertificateAuthorityData.empty() &&
                   !cluster->Cluster.InsecureSkipTLSVerify)) {
    return zp::Error("No cluster found for specified context in the Kubernetes config file");
  }
  K8SFnResult r;
  r.Cluster = cluster->Cluster;
  r.Context = ctx->Context;
  // A missing user is not an error; User keeps its default.
  for (const auto& u : users)
    if (u.Name == ctx->Context.User) r.User = u.User;
  return r;
}

zp::Result<K8SFnResult> GetK8SConfigFromSystem(const std::string& contextName) {
  auto bytes = GetKubeConfigFile();
  if (!bytes.ok()) return bytes.error();
  auto cfg = ParseKubeConfig(*bytes);
  if (!cfg.ok()) return cfg.error();
  if (cfg->Contexts.empty() || cfg->Clusters.empty()) {
    return zp::Error("Kubernetes configuration file does not have any context/cluster defined");
  }
  return GetContext(cfg->Clusters, cfg->Contexts, cfg->CurrentContext, cfg->Users, contextName);
}

zp::Result<std::shared_ptr<FnResult>> CallK8SFuncByName(const std::string& module,
                                                        const std::vector<std::string>& params) {
  if (lower(module) != "config") return format::Errorf("%s is not a valid Kubernetes module", module);
  // The first parameter, when given, names the context.
  auto r = GetK8SConfigFromSystem(params.empty() ? std::string() : params[0]);
  if (!r.ok()) {
    util::Verbose("[k8s] Error while processing function [%s] is: %v\n", module, r.error());
    // The failure is only logged verbosely; the empty result has no server, so IsAvailable answers
    // "false".
    return std::shared_ptr<FnResult>(std::make_shared<K8SFnResult>());
  }
  return std::shared_ptr<FnResult>(std::make_shared<K8SFnResult>(std::move(*r)));
}

zp::Result<std::vector<std::string>> K8SFnResult::GetResult(const std::string& module, const std::string& attr,
                                                            int) const {
  if (lower(module) != "config") return format::Errorf("%s is not a valid Kubernetes module", module);
  if (attr.empty()) return zp::Error("required attribute is not set");
  // Availability is only whether the chosen cluster has a server.
  if (attr == "IsAvailable") return std::vector<std::string>{Cluster.Server.empty() ? "false" : "true"};
  return std::vector<std::string>{GetConfigField(attr, true)};
}

std::string K8SFnResult::GetConfigField(const std::string& name, bool fallback) const {
  const std::string wanted = squash(name);
  const yaml::Map fields = FlattenFields(*this);
  std::string field;
  const yaml::Value* value = nullptr;
  // The first key whose squashed form matches is taken.
  for (const auto& [k, v] : fields) {
    if (squash(k.AsString()) == wanted) {
      field = k.AsString();
      value = &v;
      break;
    }
  }
  // An unknown name yields "" rather than an error.
  if (!value) return "";
  auto kind = attributeKinds().find(field);
  if (kind == attributeKinds().end()) return value->IsString() ? value->AsString() : format::Default(*value);
  // Anything but a true boolean reads "false".
  if (kind->second == "bool") return value->IsBool() && value->AsBool() ? "true" : "false";
  const std::string text = value->AsString();
  if (kind->second == "path") {
    // An empty path falls back to its inline data counterpart; passing false there keeps the two
    // kinds from bouncing the call back and forth.
    if (blank(text) && fallback) {
      return GetConfigField(field == "User_ClientKey" ? "User_ClientKeyData" : "User_ClientCertificateData", false);
    }
    auto content = util::FileRead(text);
    if (!content.ok()) {
      util::Verbose("[k8s] Error while reading k8s client cert is: %v\n", content.error());
      // An unreadable path is returned as written.
      return text;
    }
    return *content;
  }
  if (kind->second == "encoded") {
    if (blank(text) && fallback) {
      // An empty data field falls back to its path counterpart; CA data has none and yields "".
      if (field == "User_ClientKeyData") return GetConfigField("User_ClientKey", false);
      if (field == "User_ClientCertificateData") return GetConfigField("User_ClientCertificate", false);
      return "";
    }
    auto decoded = yaml::DecodeBase64(text);
    if (!decoded) {
      util::Verbose("[k8s] Error while decoding value for [%s] is: %v\n", field, "illegal base64 data");
      // Text that is not base64 is returned undecoded.
      return text;
    }
    return *decoded;
  }
  // special_string: the name inside an AWS cluster ARN ("arn:aws:eks:...:cluster/name").
  if (text.find("arn:aws") != std::string::npos) {
    auto first = text.find('/');
    if (first == std::string::npos) return text;
    auto second = text.find('/', first + 1);
    // "arn:aws:eks:r:1:cluster/web" yields "web", the text from the first slash to the next one or
    // the end.
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  return text;
}

}  // namespace k8s
