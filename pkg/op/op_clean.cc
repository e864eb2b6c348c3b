/*
 * Deletes an installed server's Kubernetes resources, as described by the install answers, and
 * reports how many deletions failed. CheckCleanAnswers first rejects empty or invalid answers,
 * because an empty filter would match everything. DoClean then removes, in order: the custom
 * resource, the postgres and rabbitmq objects, resources matched by filter lists for each kind,
 * pods, PVCs, SCCs, the CRD, and finally the operator resources listed in the template YAMLs.
 * Every step adds its failure count to one total. CleanServerAndRunner sets the remote runner
 * clean before or after the server clean, and CleanFinished and CleanBeforeApplyFinished turn the
 * total into a status or a log line, using the shared installerSpinner.
 */
#include "pkg/op/op_clean.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/tool_checks.h"
#include "pkg/op/yq_util.h"
#include "pkg/op/op_cr_files.h"
#include "pkg/op/op_files_apply.h"
#include "platform/format/format.h"

namespace op {

namespace {

using Filters = std::vector<std::string>;

// The resources of one kind in the namespace, deleted by filters; each call gives its failures.
struct Kind {
  k8s::Resource res;
  // Held by reference, so a Kind must not outlive the options it was built from; in DoClean it
  // lives only within one step.
  const k8s::DeleteOptions& opts;

  int Delete(const Filters& filters) const { return res.DeleteFilteredResources(filters, opts); }
  // Overrides the shared options for a single call, as the shared-namespace cluster-wide step does
  // when it turns off Contains.
  int Delete(const Filters& filters, const k8s::DeleteOptions& o) const { return res.DeleteFilteredResources(filters, o); }
};

// Whether the named resource is there, with the messages of the CR and CRD steps ("CR"/"cr",
// "CRD"/"crd"); a failed listing is reported and counts as absent.
bool available(const k8s::Resource& r, const std::string& name, const std::string& label) {
  // The label is lowercased only for the skip message, so "CRD" reads "crd deletion".
  std::string lower = label;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = r.GetFilteredResource({name}, true);
  if (!found.ok()) {
    // Two-stage format: the label is substituted first, and the escaped %%s becomes the %s that
    // receives the error.
    util::Error(format::Sprintf("Cannot clean %s: %%s\n", label), found.error());
    return false;
  }
  if (found->empty()) {
    util::Info(format::Sprintf("%s %%s not available. Skipping %s deletion\n", label, lower), util::InfoColor(name));
    return false;
  }
  util::Info(format::Sprintf("%s %%s is available, deleting\n", label), util::InfoColor(name));
  return true;
}

// The custom resource: its finalizers cleared, then deleted with a private copy of its YAML
// (it holds the keystore) in the run's kubernetes folder.
int cleanCustomResource(const Answers& answers, const std::string& ns, const k8s::DeleteOptions& opts) {
  const std::string crdName = Answer(answers, "CrdName");
  const std::string crName = Answer(answers, "CrName");
  k8s::Resource cr = k8s::CreateResource(ns, crdName, yaml::Value(crName));
  if (!available(cr, crName, "CR")) return 0;
  // Finalizers are cleared before the delete, since Kubernetes holds an object with pending
  // finalizers in deletion instead of removing it.
  int failures = cr.RemoveFinalizers("");
  k8s::DeleteOptions o = opts;
  const std::string folder = getKubernetesPath(Answer(answers, "ServerType"), Answer(answers, "Namespace"),
                                               Answer(answers, "GenerationDateTime"));
  o.BackupPath = (std::filesystem::path(folder) / cr.Filename(".yaml")).string();
  std::error_code ec;
  // The copy holds the keystore: its folder is the user's alone, like the rest of the run's.
  (void)repository::zip::MkdirAll(folder, 0700);
  // The empty placeholder is created as a private file before the delete writes the backup into
  // it. privateCopy records that this function made it, so only such a file is later removed.
  const bool privateCopy = WritePrivateFile(o.BackupPath, "").ok();
  // The empty filter list deletes just the resource named by CrName.
  failures += cr.DeleteFilteredResources({}, o);
  // Declined: no copy was taken, so the empty placeholder goes.
  if (privateCopy && std::filesystem::file_size(o.BackupPath, ec) == 0 && !ec) std::filesystem::remove(o.BackupPath, ec);
  return failures;
}

// The CRD is deleted first without waiting, so a finalizer cannot block it. Its finalizers are
// then cleared, and it is deleted again with the caller's options so any Wait applies to the final
// removal.
int cleanDefinition(const std::string& ns, const std::string& crdName, const k8s::DeleteOptions& opts) {
  k8s::Resource crd = k8s::CreateResource(ns, "crd", yaml::Value(crdName));
  if (!available(crd, crdName, "CRD")) return 0;
  k8s::DeleteOptions noWait = opts;
  noWait.Wait = false;
  int failures = crd.DeleteFilteredResources({}, noWait);
  failures += crd.RemoveFinalizers("");
  return failures + crd.DeleteFilteredResources({}, opts);
}

// Walks the run's template folder and deletes each YAML document's resource by its kind and
// metadata.name. A folder, file or document that cannot be read goes to util::Fatal instead of
// being counted.
int cleanOperatorResources(const Answers& answers, const std::string& ns, const k8s::DeleteOptions& opts) {
  util::Info("Deleting Operator resources\n");
  const std::string folder = getTemplateDirPath(Answer(answers, "ServerType"), Answer(answers, "Namespace"),
                                                Answer(answers, "GenerationDateTime"));
  auto files = walkFolderForYamls(folder);
  if (!files.ok()) util::Fatal("Error while getting files from %s: %s\n", folder, files.error());
  int failures = 0;
  for (const auto& file : *files) {
    auto docs = readYamlDocumentsAsStrings(file);
    if (!docs.ok()) util::Fatal("Error while getting yaml from file %s: %s\n", file, docs.error());
    for (const auto& doc : *docs) {
      auto kindName = findResourceNameByKinds(doc);
      // Without a kind or a name the deletion would reach every resource of a kind.
      if (kindName.ok() && (kindName->Kind.empty() || kindName->Name.empty())) {
        kindName = zp::Error("the resource has an empty kind or metadata.name");
      }
      if (!kindName.ok()) util::Fatal("Error while getting kind and name from file %s: %s\n", file, kindName.error());
      failures += k8s::CreateResource(ns, kindName->Kind, yaml::Value(kindName->Name)).DeleteFilteredResources({}, opts);
    }
  }
  return failures;
}

}  // namespace

// The first required answer that is empty, or the first name answer that k8s::CheckArgument
// rejects, ends the check with that error.
zp::Status CheckCleanAnswers(const Answers& answers, const CleanAnswers& what) {
  for (const auto& key : what.required) {
    if (Answer(answers, key).empty()) {
      return format::Errorf("refusing to clean with an empty %q answer: its filters would match every resource", key);
    }
  }
  for (const auto& key : what.names) {
    if (auto st = k8s::CheckArgument(key, Answer(answers, key)); !st.ok()) return st;
  }
  return zp::Status::Ok();
}

// An error passes through unchanged, a positive count becomes an error naming it, and zero is
// success.
zp::Status CleanFinished(const zp::Result<int>& failures) {
  if (!failures.ok()) return failures.error();
  if (*failures > 0) return format::Errorf("Clean finished with %d errors", *failures);
  return zp::Status::Ok();
}

// A count of zero stays silent. Otherwise the spinner is stopped so the error line prints cleanly,
// and it is restarted only if it was running before.
void CleanBeforeApplyFinished(const zp::Result<int>& failures) {
  if (!failures.ok()) {
    installerSpinner.Stop();
    util::Fatal("Error while cleaning the resources: %s\n", failures.error());
  }
  if (*failures == 0) return;
  const bool spinning = installerSpinner.Active();
  installerSpinner.Stop();
  util::Error("Clean finished with %d errors\n", *failures);
  if (spinning) installerSpinner.Start();
}

// The runner clean runs only when RemoteRunnerClean is on, before or after the server clean as
// runner says. An error from either side returns at once, and the counts gathered so far are
// dropped.
zp::Result<int> CleanServerAndRunner(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params,
                                     RunnerClean runner) {
  if (auto st = CheckCleanAnswers(answers, kServerCleanAnswers); !st.ok()) return st.error();
  const bool withRunner = AnswerOn(answers, "RemoteRunnerClean");
  int failures = 0;
  auto runnerClean = [&]() -> zp::Status {
    auto r = DoCleanRemoteRunner(answers, params);
    if (!r.ok()) return r.error();
    failures += *r;
    return zp::Status::Ok();
  };
  if (withRunner && runner == RunnerClean::First) {
    if (auto st = runnerClean(); !st.ok()) return st.error();
  }
  auto server = DoClean(answers, preservePvc, crdReused, params);
  if (!server.ok()) return server.error();
  failures += *server;
  if (withRunner && runner == RunnerClean::Last) {
    if (auto st = runnerClean(); !st.ok()) return st.error();
  }
  return failures;
}

// PreservePvc and IsCrdReused come from the answers themselves, and the runner is cleaned first.
zp::Status CleanResources(const Answers& answers, const OpParams& params) {
  return CleanFinished(CleanServerAndRunner(answers, AnswerOn(answers, "PreservePvc"), AnswerOn(answers, "IsCrdReused"),
                                            params, RunnerClean::First));
}

zp::Result<int> DoClean(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params) {
  if (auto st = CheckCleanAnswers(answers, kServerCleanAnswers); !st.ok()) return st.error();
  util::Info(util::Green.Wrap("Cleaning the resources on the cluster!\n"));
  // A dry run returns zero after the check and the banner, before any deletion.
  if (params.DryRun) return 0;
  // The spinner stays stopped for the rest of the clean, during which Confirm may ask about each
  // resource.
  installerSpinner.Stop();

  const std::string ns = Answer(answers, "Namespace");
  const std::string shortName = Answer(answers, "ShortServerName");
  const std::string serverType = Answer(answers, "ServerType");
  const std::string setup = Answer(answers, "K8sSetup");
  const std::string crName = Answer(answers, "CrName");
  const std::string crdName = Answer(answers, "CrdName");
  const bool certified = setup == "OpenshiftCertified";
  const std::string prefix = serverType == "cnx-deploy" ? "zpd-operator" : "zpr-operator";
  // Resources are matched on both the namespace and the short server name.
  const Filters pair = {ns, shortName};

  k8s::DeleteOptions opts;
  opts.Contains = true;
  opts.Force = params.CleanForce;
  // Waiting is done only for a plain clean; for example, a grace period of 30 or a forced clean
  // deletes without waiting.
  opts.Wait = !(params.CleanForce || params.CleanGracePeriod > 0);
  // Clamping keeps the value within int: 1<<31 becomes 1<<30 (1073741824), and -5 becomes -1.
  opts.GracePeriod = static_cast<int>(std::clamp<int64_t>(params.CleanGracePeriod, -1, 1 << 30));
  opts.Confirm = [](const std::string& kind, const std::string& name) { return askDeleteResource(kind, name); };

  int failures = 0;
  // A kind-wide resource with no name value, narrowed only by the filter lists passed to Delete.
  auto kind = [&](const std::string& type) { return Kind{k8s::CreateResource(ns, type, yaml::Value()), opts}; };
  auto named = [&](const std::string& type, const std::string& name) {
    // A single resource by its own name, with no extra filters.
    failures += k8s::CreateResource(ns, type, yaml::Value(name)).DeleteFilteredResources({}, opts);
  };
  // Filter lists in call order; the [CrName] call only with a custom resource name.
  auto withCr = [&](std::vector<Filters> lists) {
    if (!crName.empty()) lists.push_back({crName});
    return lists;
  };
  auto each = [&](const Kind& k, const std::vector<Filters>& lists) {
    for (const auto& f : lists) failures += k.Delete(f);
  };

  // The custom resource goes first, before the objects it owns.
  if (!crName.empty()) failures += cleanCustomResource(answers, ns, opts);

  util::Info("Deleting postgres cluster resources\n");
  named("Cluster", "cnx-" + shortName + "-postgres");
  if (serverType == "cnx-deploy") {
    util::Info("Deleting rabbitmq vhost resources\n");
    named("Vhost", "cnx-" + shortName + "-vhost");
    util::Info("Deleting rabbitmq user resources\n");
    named("User", "cnx-" + shortName + "-admin");
    util::Info("Deleting rabbitmq permission resources\n");
    named("Permission", "cnx-" + shortName + "-admin-permissions");
    util::Info("Deleting rabbitmq cluster resources\n");
    named("RabbitmqCluster", "cnx-" + shortName + "-rabbitmq");
  }

  util::Info("Deleting statefulsets\n");
  // Each filter list is a separate Delete call; for example, secrets with a CrName make three
  // calls: [prefix], [ns, shortName] and [CrName].
  each(kind("sts"), withCr({pair}));
  // A certified OpenShift setup skips deployments, roles, cluster-wide roles and the CRD.
  if (!certified) {
    util::Info("Deleting deployments\n");
    each(kind("deployment"), {{prefix}});
  }
  util::Info("Deleting jobs\n");
  each(kind("job"), withCr({{prefix}, pair}));
  util::Info("Deleting services\n");
  each(kind("svc"), {{prefix}});
  util::Info("Deleting secrets\n");
  each(kind("secret"), withCr({{prefix}, pair}));
  util::Info("Deleting configmaps\n");
  each(kind("configmap"), withCr({{prefix}, pair}));
  each(kind("ingressclass"), withCr({pair}));
  if (!certified) {
    util::Info("Deleting roles\n");
    each(kind("role"), withCr({{prefix}}));
    // In the "default" or "cendrix" namespace, the pair filter is replaced for cluster-wide
    // objects by a non-Contains match on the operator prefix plus the nginx ingress controller
    // name.
    const bool sharedNamespace = ns == "default" || ns == "cendrix";
    auto clusterWide = [&](const std::string& type) {
      Kind k = kind(type);
      if (!sharedNamespace) {
        failures += k.Delete(pair);
        return;
      }
      k8s::DeleteOptions beginning = opts;
      beginning.Contains = false;
      failures += k.Delete({prefix}, beginning);
      failures += k.Delete({"cnx-" + shortName + "-nginx-ingress-controller"});
    };
    clusterWide("clusterrole");
    each(kind("rolebinding"), withCr({{prefix}, pair}));
    clusterWide("clusterrolebinding");
  }
  // Pods are deleted only when PVCs go and the clean is forced or has a grace period. With no
  // CrName, withCr({}) is empty and no pod call is made.
  if (!preservePvc && (params.CleanForce || params.CleanGracePeriod > 0)) {
    util::Info("Deleting pods\n");
    each(kind("pod"), withCr({}));
  }
  if (!preservePvc) {
    util::Info("Deleting PVCs\n");
    // PVCs match the short server name, plus CrName when it is set.
    each(kind("pvc"), withCr({{shortName}}));
  }
  // rfind at position 0 is a prefix test, so both "Openshift" setups and "OpenshiftCertified"
  // delete SCCs.
  if (setup.rfind("Openshift", 0) == 0) {
    util::Info("Deleting SCCs\n");
    each(kind("scc"), {{"cnx", shortName}});
  }

  // The CRD is removed only when it is named, not reused by another install, and the setup is not
  // certified.
  if (!certified && !crdReused && !crdName.empty()) failures += cleanDefinition(ns, crdName, opts);

  // Any one of the three operator-clean answers triggers deletion of every resource in the
  // template folder.
  if (AnswerOn(answers, "PostgresqlOperatorClean") || AnswerOn(answers, "RabbitmqOperatorClean") ||
      AnswerOn(answers, "IngressNginxControllerClean")) {
    failures += cleanOperatorResources(answers, ns, opts);
  }
  return failures;
}

}  // namespace op
