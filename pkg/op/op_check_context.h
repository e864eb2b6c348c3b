// The state of one check or wait after an install or upgrade: who and where (namespace, server,
// run folder), the run's answers and flags. Filled once by Setup and then handed by value to
// every step, so no step changes it for the next; only the answers map it points to is shared.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/op_models.h"
#include "platform/errors/result.h"

namespace op {

struct CheckContext {
  bool SkipCollecting = false;     // no CRD, CR or resource files; the cluster files and the CR file still
  std::string Namespace;
  std::string ServerType;
  std::string ShortServerName;     // prefix of the operator's own resource names
  std::string GenerationDateTime;  // the run whose folder receives every saved file
  std::string K8sSetup;
  std::string KubernetesPath;
  op::Answers* Answers = nullptr;  // the run's own map, not a copy
  OpParams Params;
  k8s::Resource resource;          // only reaches CreateResource

  void Setup(bool skip, op::Answers& answers, const OpParams& params);

  // Collection (op_check_context.cc).
  void CheckAll() const;
  void cluster() const;
  void crd() const;
  void cr(const std::string& crdName) const;
  void clusterRoles() const;
  void clusterRolebindings() const;
  void roles() const;
  void rolebindings() const;
  void deployments(const std::string& crName) const;
  void services(const std::string& crName) const;
  void secrets(const std::string& crName) const;
  void configmaps(const std::string& crName) const;
  void stses(const std::string& crName) const;
  void pods(const std::string& crName) const;
  void pvcs(const std::string& crName) const;
  void genericResource(const std::string& kind, const std::vector<std::string>& names) const;
  void genericResourceWithPrefix(const std::string& kind, const std::vector<std::string>& names,
                                 const std::string& prefix) const;
  void events(const std::string& prefix) const;
  void saveResource(k8s::Resource r, const std::string& prefix) const;

  // Waits (op_wait.cc).
  void waitAll(const std::string& crName) const;
  void operator_() const;
  void ingress(const std::string& crFile, const std::string& crName) const;
  void rabbitmq(const std::string& crFile, const std::string& crName) const;
  void postgresql(const std::string& crFile, const std::string& crName) const;
  void zpd(const std::string& crFile, const std::string& crName) const;
  void zpr(const std::string& crFile, const std::string& crName) const;
  void waitPodsAndPvcs(const std::string& crFile, const std::string& installKey, const std::string& replicaKey,
                       const std::string& podBase, const std::string& claimBase) const;
  void waitDeployment(const std::string& name) const;
  void waitPod(const std::string& name) const;
  void waitPvc(const std::string& name) const;
  std::pair<k8s::Resource, zp::Status> waitForDeployment(const std::string& name, uint64_t minutes) const;
  std::pair<k8s::Resource, zp::Status> waitForPod(const std::string& name, uint64_t minutes) const;
  std::pair<k8s::Resource, zp::Status> waitForPvc(const std::string& name, uint64_t minutes) const;
  // The end of every failed wait: the newest events, the zip when asked, the fatal message.
  [[noreturn]] void endFailedWait(std::string_view stopping, const std::string& name) const;

  // The bundle (op_check.cc).
  void DoZip() const;
  // The zip's file name, and the error that stopped filling it.
  std::pair<std::string, zp::Status> zipCollectedFiles() const;
};

// "ServerType" of the answers, empty when absent.
std::string getServerType(const op::Answers& answers);

// The short name followed by the suffix; on "OpenshiftCertified" every "-operator" of the
// suffix is dropped first.
std::string buildComponentName(const std::string& shortName, const std::string& k8sSetup, const std::string& suffix);

// "-ocp" on any OpenShift setup, else empty: the stateful sets carry it in their names.
std::string stsSuffix(const std::string& k8sSetup);

// The domain the API groups of both operators end with; their CRD names contain it.
inline constexpr const char* kOperatorDomain = "cendrix.com";

}  // namespace op
