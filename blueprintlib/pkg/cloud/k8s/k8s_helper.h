// The user's kubeconfig: where it is, the records read from it, the selection of one context
// with its cluster and user, and answers about them by flattened field names. Also the
// cluster module behind the "k8s.config(...)" function references of blueprints.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace k8s {

struct K8sClusterItem {
  std::string Server;
  std::string CertificateAuthorityData;
  bool InsecureSkipTLSVerify = false;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sClusterItem",
            {yaml::Field<&K8sClusterItem::Server>("Server", R"(yaml:"server")"),
             yaml::Field<&K8sClusterItem::CertificateAuthorityData>("CertificateAuthorityData",
                                                                    R"(yaml:"certificate-authority-data")"),
             yaml::Field<&K8sClusterItem::InsecureSkipTLSVerify>("InsecureSkipTLSVerify",
                                                                 R"(yaml:"insecure-skip-tls-verify")")}};
  }
};

struct K8sCluster {
  std::string Name;
  K8sClusterItem Cluster;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sCluster",
            {yaml::Field<&K8sCluster::Name>("Name", R"(yaml:"name")"),
             yaml::Field<&K8sCluster::Cluster>("Cluster", R"(yaml:"cluster")")}};
  }
};

struct K8sContextItem {
  std::string Cluster;
  std::string Namespace;
  std::string User;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sContextItem",
            {yaml::Field<&K8sContextItem::Cluster>("Cluster", R"(yaml:"cluster")"),
             yaml::Field<&K8sContextItem::Namespace>("Namespace", R"(yaml:"namespace")"),
             yaml::Field<&K8sContextItem::User>("User", R"(yaml:"user")")}};
  }
};

struct K8sContext {
  std::string Name;
  K8sContextItem Context;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sContext",
            {yaml::Field<&K8sContext::Name>("Name", R"(yaml:"name")"),
             yaml::Field<&K8sContext::Context>("Context", R"(yaml:"context")")}};
  }
};

struct K8sUserItem {
  std::string ClientCertificateData;
  std::string ClientKeyData;
  std::string ClientCertificate;
  std::string ClientKey;
  std::string Token;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sUserItem",
            {yaml::Field<&K8sUserItem::ClientCertificateData>("ClientCertificateData",
                                                              R"(yaml:"client-certificate-data")"),
             yaml::Field<&K8sUserItem::ClientKeyData>("ClientKeyData", R"(yaml:"client-key-data")"),
             yaml::Field<&K8sUserItem::ClientCertificate>("ClientCertificate", R"(yaml:"client-certificate")"),
             yaml::Field<&K8sUserItem::ClientKey>("ClientKey", R"(yaml:"client-key")"),
             yaml::Field<&K8sUserItem::Token>("Token", R"(yaml:"token")")}};
  }
};

struct K8sUser {
  std::string Name;
  K8sUserItem User;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sUser",
            {yaml::Field<&K8sUser::Name>("Name", R"(yaml:"name")"),
             yaml::Field<&K8sUser::User>("User", R"(yaml:"user")")}};
  }
};

struct K8sConfig {
  std::string APIVersion;
  std::vector<K8sCluster> Clusters;
  std::vector<K8sContext> Contexts;
  std::string CurrentContext;
  std::vector<K8sUser> Users;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sConfig",
            {yaml::Field<&K8sConfig::APIVersion>("APIVersion", R"(yaml:"apiVersion")"),
             yaml::Field<&K8sConfig::Clusters>("Clusters", R"(yaml:"clusters")"),
             yaml::Field<&K8sConfig::Contexts>("Contexts", R"(yaml:"contexts")"),
             yaml::Field<&K8sConfig::CurrentContext>("CurrentContext", R"(yaml:"current-context")"),
             yaml::Field<&K8sConfig::Users>("Users", R"(yaml:"users")")}};
  }
};

// The result of a function module: a list of texts for a module name, an attribute and an index.
class FnResult {
 public:
  virtual ~FnResult() = default;
  virtual zp::Result<std::vector<std::string>> GetResult(const std::string& module, const std::string& attr,
                                                         int index) const = 0;
};

// The selection of one context: its cluster, the context and its user.
struct K8SFnResult : FnResult {
  K8sClusterItem Cluster;
  K8sContextItem Context;
  K8sUserItem User;

  zp::Result<std::vector<std::string>> GetResult(const std::string& module, const std::string& attr,
                                                 int index) const override;
  // The answer for one flattened field ("ClusterServer", "cluster_server", ...); "" when no
  // field has that name. With `fallback`, an empty certificate or key is answered from its
  // other form (data <-> file).
  std::string GetConfigField(const std::string& name, bool fallback) const;

  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8SFnResult",
            {yaml::Field<&K8SFnResult::Cluster>("Cluster"), yaml::Field<&K8SFnResult::Context>("Context"),
             yaml::Field<&K8SFnResult::User>("User")}};
  }
};

// KUBECONFIG when set and not empty (one path, not split), else ~/.kube/config; "" without a home.
std::string GetKubeConfigFilePath();
zp::Result<std::string> GetKubeConfigFile();
bool IsKubeConfigFilePresent();
// Lenient: keys without a field are ignored.
zp::Result<K8sConfig> ParseKubeConfig(std::string_view bytes);
zp::Result<K8SFnResult> GetContext(const std::vector<K8sCluster>& clusters, const std::vector<K8sContext>& contexts,
                                   const std::string& currentContext, const std::vector<K8sUser>& users,
                                   const std::string& contextName);
// The selection for the context (empty: the current one).
zp::Result<K8SFnResult> GetK8SConfigFromSystem(const std::string& contextName);
// The module "config" (any letter case); a failure to read the kubeconfig gives an empty result.
zp::Result<std::shared_ptr<FnResult>> CallK8SFuncByName(const std::string& module,
                                                        const std::vector<std::string>& params);

// A described record as a map from flattened field names ("Cluster_Server") to values.
yaml::Map FlattenFields(const yaml::TypeInfo* type, const void* record);
template <yaml::DescribedRecord T>
yaml::Map FlattenFields(const T& record) {
  return FlattenFields(yaml::TypeOf<T>(), &record);
}

}  // namespace k8s
