// Waiting for an installation, one custom resource at a time: the operator, the ingress
// controllers, RabbitMQ, PostgreSQL and the server's stateful sets, each up to WaitForReady
// minutes. A failed wait saves the failed resource and the newest events, zips them when asked,
// and ends the process.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_check_context.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/op/yq_util.h"
#include "platform/format/format.h"

namespace op {

namespace {

// kubectl wait condition for a claim: status.phase must equal Bound. It is passed to
// WaitForResourceComplex because Bound is a phase, not a named condition.
constexpr const char* kBound = "jsonpath=.status.phase=Bound";
// Files of a failed wait carry this prefix.
constexpr const char* kFailed = "failed_";

// The value of a key that must be in the CR file; a missing or unreadable one ends the process.
std::string requiredValue(const std::string& crFile, const std::string& key) {
  auto v = getValue(crFile, key);
  // Fatal ends the process, so the dereference below is reached only with a value.
  if (!v.ok()) util::Fatal("Cannot read %s from the CR file %s: %s\n", key, crFile, v.error());
  return *v;
}

// A replica count as a 32-bit float, truncated towards zero ("2.9" waits for two replicas).
zp::Result<long> replicaCount(const std::string& text) {
  // strtof skips leading blanks and stops at the first unusable character. A leading blank is
  // rejected explicitly and trailing text fails the end check, so " 3" and "3x" are both invalid.
  // Empty text leaves end at begin, which equals begin + size, so emptiness is tested separately.
  // errno is cleared first so that ERANGE can come only from this call: "1e40" reports out of
  // range, "nan" gives 0, "2.9" gives 2 and "-2" gives -2, which later waits for nothing.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  float f = std::strtof(begin, &end);
  if (text.empty() || end != begin + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return format::Errorf("strconv.ParseFloat: parsing %q: invalid syntax", text);
  }
  if (errno == ERANGE || std::isinf(f)) return format::Errorf("strconv.ParseFloat: parsing %q: value out of range", text);
  if (std::isnan(f)) return 0L;
  return static_cast<long>(std::trunc(f));
}

}  // namespace

// Each stateful set name joins crName, a fixed server part, the stsSuffix of the setup and, for
// deploy servers, the role: for crName dai the master set is dai-cendrix-deploy, then the suffix,
// then -master.
std::string stsReleaseServerName(const std::string& k8sSetup, const std::string& crName) {
  return format::Sprintf("%s-cendrix-release%s", crName, stsSuffix(k8sSetup));
}

std::string stsDeployCcName(const std::string& k8sSetup, const std::string& crName) {
  return format::Sprintf("%s-cendrix-deploy%s-cc-server", crName, stsSuffix(k8sSetup));
}

std::string stsDeployMasterName(const std::string& k8sSetup, const std::string& crName) {
  return format::Sprintf("%s-cendrix-deploy%s-master", crName, stsSuffix(k8sSetup));
}

std::string stsDeployWorkerName(const std::string& k8sSetup, const std::string& crName) {
  return format::Sprintf("%s-cendrix-deploy%s-worker", crName, stsSuffix(k8sSetup));
}

void DoWait(const Answers& answers, const OpParams& params) {
  // The collection adds the names it found to the answers; they stay with this run.
  Answers own = answers;
  // CheckAll uses what Setup stored from the copied answers, so Setup must run first.
  CheckContext ctx;
  ctx.Setup(false, own, params);
  ctx.CheckAll();
}

// The waits run in a fixed order: the operator, the ingress controllers, RabbitMQ for the deploy
// server only, PostgreSQL, then the server's stateful sets. Every failed wait ends the process, so
// a later wait runs only after all earlier ones succeeded.
void CheckContext::waitAll(const std::string& crName) const {
  util::Info(util::Green("Waiting for resources to be ready\n"));
  const std::string crFile = getCrFilePath(ServerType, Namespace, GenerationDateTime, "");
  operator_();
  ingress(crFile, crName);
  const bool deploy = ServerType == "cnx-deploy";
  if (deploy) rabbitmq(crFile, crName);
  postgresql(crFile, crName);
  if (deploy) {
    zpd(crFile, crName);
  } else {
    zpr(crFile, crName);
  }
}

void CheckContext::operator_() const {
  waitDeployment(buildComponentName(ShortServerName, K8sSetup, "-operator-controller-manager"));
}

// A missing or unreadable install key counts as not installed here, unlike the required keys read
// for pods. nginx needs both the controller and its default backend.
void CheckContext::ingress(const std::string& crFile, const std::string& crName) const {
  if (auto v = getValue(crFile, ".spec.haproxy-ingress.install"); v.ok() && *v == "true") {
    waitDeployment(crName + "-haproxy-ingress");
  }
  if (auto v = getValue(crFile, ".spec.nginx-ingress-controller.install"); v.ok() && *v == "true") {
    waitDeployment(crName + "-nginx-ingress-controller");
    waitDeployment(crName + "-nginx-ingress-controller-default-backend");
  }
}

void CheckContext::rabbitmq(const std::string& crFile, const std::string& crName) const {
  waitPodsAndPvcs(crFile, ".spec.rabbitmq.install", ".spec.rabbitmq.replicaCount",
                  format::Sprintf("%s-rabbitmq", crName), format::Sprintf("data-%s-rabbitmq", crName));
}

// No replica key means a count of one: for crName dai it waits for data-dai-postgresql-0, then the
// pod dai-postgresql-0.
void CheckContext::postgresql(const std::string& crFile, const std::string& crName) const {
  waitPodsAndPvcs(crFile, ".spec.postgresql.install", "", format::Sprintf("%s-postgresql", crName),
                  format::Sprintf("data-%s-postgresql", crName));
}

// The central configuration pods are waited on without claims, while master and worker pods each
// need their own data-dir claim.
void CheckContext::zpd(const std::string& crFile, const std::string& crName) const {
  waitPodsAndPvcs(crFile, "", ".spec.centralConfiguration.replicaCount", stsDeployCcName(K8sSetup, crName), "");
  const std::string master = stsDeployMasterName(K8sSetup, crName);
  waitPodsAndPvcs(crFile, "", ".spec.master.replicaCount", master, format::Sprintf("data-dir-%s", master));
  const std::string worker = stsDeployWorkerName(K8sSetup, crName);
  waitPodsAndPvcs(crFile, "", ".spec.worker.replicaCount", worker, format::Sprintf("data-dir-%s", worker));
}

void CheckContext::zpr(const std::string& crFile, const std::string& crName) const {
  const std::string name = stsReleaseServerName(K8sSetup, crName);
  // A claim named after the stateful set itself is waited on first; per-pod claims are not waited
  // on.
  waitPvc(name);
  waitPodsAndPvcs(crFile, "", ".spec.replicaCount", name, "");
}

// Only the text "false" skips the component; any other value, "False" included, goes on. With
// replica count "3" and claimBase data-dai-rabbitmq, it waits for data-dai-rabbitmq-0 and then pod
// dai-rabbitmq-0, and so on through index 2. A count of zero or less waits for nothing.
void CheckContext::waitPodsAndPvcs(const std::string& crFile, const std::string& installKey,
                                   const std::string& replicaKey, const std::string& podBase,
                                   const std::string& claimBase) const {
  if (!installKey.empty() && requiredValue(crFile, installKey) == "false") return;
  long count = 1;
  if (!replicaKey.empty()) {
    auto n = replicaCount(requiredValue(crFile, replicaKey));
    if (!n.ok()) util::Fatal("Cannot read %s from the CR file %s: %s\n", replicaKey, crFile, n.error());
    count = *n;
  }
  for (long i = 0; i < count; i++) {
    if (!claimBase.empty()) waitPvc(format::Sprintf("%s-%d", claimBase, i));
    waitPod(format::Sprintf("%s-%d", podBase, i));
  }
}

// The resource is returned with the status so that the caller can print its describe and logs
// commands on failure.
std::pair<k8s::Resource, zp::Status> CheckContext::waitForDeployment(const std::string& name, uint64_t minutes) const {
  k8s::Resource r = resource.CreateResource(Namespace, "deployment", name);
  zp::Status st = r.WaitForResource(minutes, "Available");
  return {r, st};
}

std::pair<k8s::Resource, zp::Status> CheckContext::waitForPod(const std::string& name, uint64_t minutes) const {
  k8s::Resource r = resource.CreateResource(Namespace, "pod", name);
  zp::Status st = r.WaitForResource(minutes, "Ready");
  return {r, st};
}

std::pair<k8s::Resource, zp::Status> CheckContext::waitForPvc(const std::string& name, uint64_t minutes) const {
  k8s::Resource r = resource.CreateResource(Namespace, "pvc", name);
  zp::Status st = r.WaitForResourceComplex(minutes, kBound);
  return {r, st};
}

// Events are saved and DoZip runs before Fatal because Fatal ends the process; stopping is the
// format that receives name.
void CheckContext::endFailedWait(std::string_view stopping, const std::string& name) const {
  events(kFailed);
  DoZip();
  util::Fatal(stopping, name);
}

void CheckContext::waitDeployment(const std::string& name) const {
  auto [r, st] = waitForDeployment(name, Params.WaitForReady);
  if (st.ok()) {
    util::Info("Deployment %s is available in the namespace %s\n", util::InfoColor(r.ResourceName()),
               util::InfoColor(Namespace));
    return;
  }
  util::Error(
      "Failed with waiting for the deployment %s in the namespace %s with error: %s\n For more details check:\n"
      " - Check the deployment describe events with the describe command: %s\n"
      " - Check the deployment logs for the more details with commands: %s\n",
      name, Namespace, st.error(), r.DescribeCommand(), r.LogsCommand());
  genericResourceWithPrefix("deployment", {name}, kFailed);
  // Pods are selected by the deployment name through GetFilteredResources. If listing fails, that
  // is reported and the run still ends below.
  auto pods = resource.CreateResource(Namespace, "pod", "").GetFilteredResources({name}, true);
  if (!pods.ok()) {
    util::Error("Cannot get pods: %s\n", pods.error());
  } else {
    for (const auto& pod : *pods) {
      util::Error(" - Check the operator pod events with the describe command: %s\n",
                  resource.CreateResource(Namespace, "pod", pod).DescribeCommand());
    }
    genericResourceWithPrefix("pod", *pods, kFailed);
  }
  endFailedWait("Stopping because error during wait for the deployment %s\n", name);
}

void CheckContext::waitPod(const std::string& name) const {
  auto [r, st] = waitForPod(name, Params.WaitForReady);
  if (st.ok()) {
    util::Info("Pod %s is available in the namespace %s\n", util::InfoColor(r.ResourceName()),
               util::InfoColor(Namespace));
    return;
  }
  util::Error(
      "Failed with waiting for the pod %s in the namespace %s with error: %s\n For more details check:\n"
      " - Check the pod describe events with the describe command: %s\n"
      " - Check the pod logs for the more details with commands: %s\n"
      " - Check if cluster nodes can provide the pod requests for memory and CPU\n",
      name, Namespace, st.error(), r.DescribeCommand(), r.LogsCommand());
  genericResourceWithPrefix("pod", {name}, kFailed);
  endFailedWait("Stopping because error during wait for the pod %s\n", name);
}

void CheckContext::waitPvc(const std::string& name) const {
  auto [r, st] = waitForPvc(name, Params.WaitForReady);
  if (st.ok()) {
    util::Info("PVC %s is bound in the namespace %s\n", util::InfoColor(r.ResourceName()), util::InfoColor(Namespace));
    return;
  }
  util::Error(
      "Failed with waiting for the persitent volume claim %s in the namespace %s with error: %s\n"
      " For more details check:\n"
      " - Check the PVC describe events with the describe command: %s\n"
      " - Check the PVC StorageClass if it is compatible with the defined persitence access mode\n"
      " - Check the cluster resources for the StorageClass can provide the defined storage size\n",
      name, Namespace, st.error(), r.DescribeCommand());
  // The failed claim is saved with the failed_ prefix before the events and the archive.
  genericResourceWithPrefix("pvc", {name}, kFailed);
  endFailedWait("Stopping because error during wait for the persitent volume claim %s\n", name);
}

}  // namespace op
