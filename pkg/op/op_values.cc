/*
 * Fetches an installation's current values from the cluster for an upgrade and writes them as
 * YAML. GetValues chooses by UpgradeType: an operator upgrade reads the custom resource with
 * kubectl, and a helm upgrade reads the release's values with helm and renames the old queue
 * section. Command output is JSON; fromJson turns it into the untyped YAML tree, and toJson and
 * jsonToYaml carry that tree back to YAML text. The file also reads the running operator version,
 * from the helm chart name or the manager image tag, and the existing database password from a
 * cluster secret. Most failures end the process through util::Fatal or console::LogFatal rather
 * than returning an error.
 */
#include "pkg/op/op_values.h"

#include <nlohmann/json.hpp>

#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_util.h"
#include "pkg/op/yq_util.h"
#include "pkg/version/version_chooser.h"
#include "pkg/zp/http_json.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "yaml/encode.h"
#include "yaml/resolve.h"
#include "yaml/yaml.h"

namespace op {

namespace {

using Json = nlohmann::json;

// The operators' API groups; the custom resource kinds live in them.
constexpr const char* kDeployApiGroup = "zpd.cendrix.com";
// GetValuesForHelm picks this group or the deploy group by ServerType and appends the version
// suffix to form apiVersion.
constexpr const char* kReleaseApiGroup = "zpr.cendrix.com";
// Joined with a search path to point the reader of operatorValues' failure message at
// troubleshooting help.
constexpr const char* kDocumentationSite = "https://docs.kelvanor.com/";

// Fields the cluster keeps for itself; a new installation must not carry them over.
const char* const kClusterManagedMetadata[] = {"annotations",       "resourceVersion", "generation", "namespace",
                                               "selfLink",          "creationTimestamp", "finalizers", "uid"};

// JSON into the untyped tree; unlike the servers' answers, whole numbers stay integers so that
// replica counts keep their form in the YAML written from them.
yaml::Value fromJson(const Json& j) {
  // Unsigned numbers get their own case so values above the signed 64-bit range keep their value.
  // Null and any other kind become a null node.
  switch (j.type()) {
    case Json::value_t::object: {
      yaml::Map m;
      for (auto it = j.begin(); it != j.end(); ++it) m.Set(it.key(), fromJson(it.value()));
      return m;
    }
    case Json::value_t::array: {
      yaml::Value::List l;
      for (const auto& item : j) l.push_back(fromJson(item));
      return l;
    }
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<std::int64_t>();
    case Json::value_t::number_unsigned: return yaml::Value(j.get<std::uint64_t>());
    case Json::value_t::number_float: return j.get<double>();
    default: return nullptr;
  }
}

// Turns the untyped tree back into JSON. It stops at the first element that cannot be converted
// and returns that error; a map with a non-text key, such as the integer 1, fails the whole
// conversion.
zp::Result<Json> toJson(const yaml::Value& v) {
  switch (v.kind()) {
    case yaml::Kind::Null: return Json(nullptr);
    case yaml::Kind::Bool: return Json(v.AsBool());
    case yaml::Kind::Int: return Json(v.AsInt());
    case yaml::Kind::Uint: return Json(v.AsUint());
    case yaml::Kind::Float: return Json(v.AsFloat());
    case yaml::Kind::String: return Json(v.AsString());
    case yaml::Kind::List: {
      Json out = Json::array();
      for (const auto& item : v.AsList()) {
        auto j = toJson(item);
        // The partly built array is dropped; the first failure is all the caller sees.
        if (!j.ok()) return j.error();
        out.push_back(std::move(*j));
      }
      return out;
    }
    case yaml::Kind::Map: {
      Json out = Json::object();
      for (const auto& [key, value] : v.AsMap()) {
        if (!key.IsString()) return zp::Error("json: unsupported type: map key is not a string");
        auto j = toJson(value);
        if (!j.ok()) return j.error();
        out[key.AsString()] = std::move(*j);
      }
      return out;
    }
    default: return format::Errorf("json: unsupported type: %s", yaml::KindName(v.kind()));
  }
}

// Bad JSON, or JSON whose top level is not an object, ends the process; the caller always gets a
// map.
yaml::Map decodeJsonMap(const std::string& text) {
  auto parsed = zp::wire::Parse(text);
  if (!parsed.ok()) console::LogFatal(parsed.error().message());
  if (!parsed->is_object()) {
    console::LogFatal(zp::wire::TypeMismatch(*parsed, "Go value of type map[string]interface {}").message());
  }
  return fromJson(*parsed).AsMap();
}

// Builds a command from the program name and its argument list and returns the outcome through
// util::ProcessCmdResult.
util::CmdResult run(const std::string& program, std::vector<std::string> args) {
  proc::Command c;
  c.Name = program;
  c.Args = std::move(args);
  return util::ProcessCmdResult(c);
}

// Removes every occurrence of the prefix, not only a leading one. The search resumes at the same
// position after each erase, so back-to-back repeats all go. For example, a chart named as the
// prefix followed by 1.2.3 becomes 1.2.3.
std::string withoutChartPrefix(const std::string& serverType, std::string chart) {
  const std::string prefix = serverType == "cnx-deploy" ? "cendrix-deploy-" : "cendrix-release-";
  for (auto at = chart.find(prefix); at != std::string::npos; at = chart.find(prefix, at)) chart.erase(at, prefix.size());
  return chart;
}

// Ends the run when a name from the answers or a file would reach the tool as an option.
void refuseOptionLike(std::initializer_list<std::pair<std::string_view, std::string_view>> keyed,
                      const char* failure) {
  if (auto st = k8s::CheckArguments(keyed); !st.ok()) util::Fatal(failure, st.error());
}

// With whole set, the custom resource comes back as the cluster holds it. Otherwise the
// cluster-kept metadata fields and status are removed so that the result can describe a new
// installation.
yaml::Value operatorValues(const Answers& answers, bool whole) {
  const std::string crdName = Answer(answers, "CrdName");
  const std::string crName = Answer(answers, "CrName");
  refuseOptionLike({{"CrdName", crdName}, {"CrName", crName}}, "Failed to upgrade: %s\n");
  // kubectl is given the resource type first (CrdName) and then the object name (CrName).
  util::CmdResult r = run("kubectl", {"get", crdName, crName, "-n", Answer(answers, "Namespace"), "-o", "json"});
  if (!r.status.ok()) {
    util::Fatal(
        "Failed to upgrade. Specified CR and CRD resources are not found in kubernetes cluster.\n"
        "They are required to be able to fetch existing data to a new version of product.\n"
        "Verify CR and CRD names on typos.\n"
        "Run the following command to generate the crd file `kubectl get <crd name> <cr name> -n <namespace> -o yaml "
        "> cnx-deploy_cr_<version>.yaml`\n"
        "If they were deleted and you can't recreate it back, you have to follow a installation procedure instead.\n"
        "Refer Documentation %s",
        std::string(kDocumentationSite) + "search?q=Troubleshooting+Operator+Based+Installer");
  }
  yaml::Map cr = decodeJsonMap(r.output);
  if (whole) return cr;
  // Metadata that is missing or is not a map is left as it is.
  if (yaml::Value* metadata = cr.Get("metadata"); metadata != nullptr && metadata->IsMap()) {
    for (const char* field : kClusterManagedMetadata) metadata->AsMap().Erase(yaml::Value(field));
  }
  cr.Erase(yaml::Value("status"));
  return cr;
}

// The -a flag asks helm for all values, computed ones included, not only those the user supplied.
yaml::Value helmValues(const Answers& answers) {
  const std::string release = Answer(answers, "ReleaseName");
  refuseOptionLike({{"ReleaseName", release}}, "Failed to upgrade: %s\n");
  util::CmdResult r = run("helm", {"get", "values", release, "-n", Answer(answers, "Namespace"), "-a", "-o", "json"});
  if (!r.status.ok()) {
    util::Fatal(
        "Failed to upgrade. Specified ReleaseName not found.\n"
        "They are required to be able to fetch existing data to a new version of product.\n"
        "Verify helm 'ReleaseName' names on typos.\n"
        "If they were deleted and you can't recreate it back, you have to follow a installation procedure instead.\n");
  }
  yaml::Map values = decodeJsonMap(r.output);
  rewriteHelmValuesForOperator(values);
  return values;
}

// The value as indented JSON, then as YAML; a failure ends the process with the given texts.
std::string toYamlOrExit(const yaml::Value& v, const char* marshalFailure, const char* convertFailure) {
  // The JSON is dumped with an indent of one and parsed again by jsonToYaml. A failure at either
  // step ends the process with the matching text.
  auto json = toJson(v);
  if (!json.ok()) console::LogFatal(marshalFailure);
  auto text = jsonToYaml(json->dump(1));
  if (!text.ok()) console::LogFatal(convertFailure);
  return *text;
}

// A double-quoted text literal without its quotes, its escapes resolved.
zp::Result<std::string> unquote(const std::string& s) {
  const zp::Error syntax("invalid syntax");
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return syntax;
  std::string out;
  // The loop runs strictly between the two quotes. A bare quote or a line break inside them is a
  // syntax error.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\n') return syntax;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash in the last inner position has nothing to escape, so it is refused. Traced: the
    // quoted text ab, backslash, n gives "ab" and a line feed.
    if (++i + 1 >= s.size()) return syntax;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: return syntax;  // nothing else occurs in Base64 text
    }
  }
  return out;
}

}  // namespace

// Runs only when a non-null rabbitmq-ha entry exists. The entry moves to rabbitmq, with
// persistentVolume renamed to persistence. The whole nginx-ingress-controller entry is replaced by
// install: false.
void rewriteHelmValuesForOperator(yaml::Map& values) {
  const yaml::Value* old = values.Get("rabbitmq-ha");
  if (old == nullptr || old->IsNull()) return;
  // Copied before values is changed, because old points into values.
  yaml::Value queue = *old;
  values.Set("nginx-ingress-controller", yaml::Map{{yaml::Value("install"), yaml::Value(false)}});
  if (queue.IsMap()) {
    yaml::Map& m = queue.AsMap();
    // When persistentVolume is absent, persistence is still set, to null.
    yaml::Value persistence = m.Contains("persistentVolume") ? *m.Get("persistentVolume") : yaml::Value();
    m.Set("persistence", std::move(persistence));
    m.Erase(yaml::Value("persistentVolume"));
  }
  values.Set("rabbitmq", std::move(queue));
  values.Erase(yaml::Value("rabbitmq-ha"));
}

// Unlike toYamlOrExit, a parse error is returned to the caller instead of ending the process.
zp::Result<std::string> jsonToYaml(const std::string& json) {
  auto parsed = zp::wire::Parse(json);
  if (!parsed.ok()) return parsed.error();
  // The writer puts map keys in sorted order.
  return yaml::Marshal(fromJson(*parsed));
}

// Any other UpgradeType gives an empty map. whole matters only on the operator path; helm values
// are always rewritten.
yaml::Value GetValues(const Answers& answers, bool whole) {
  const std::string type = Answer(answers, "UpgradeType");
  if (type == "operatorToOperator") return operatorValues(answers, whole);
  if (type == "helmToOperator") return helmValues(answers);
  return yaml::Map();
}

// The result never holds an error here, since toYamlOrExit ends the process on failure.
zp::Result<std::string> GetValuesForOperator(const Answers& answers, bool whole) {
  return toYamlOrExit(GetValues(answers, whole), "error while marshalling the json custom resource file",
                      "error while converting json cr file in yaml format");
}

// Wraps the fetched values as the spec of a new custom resource, named after ReleaseName in the
// answered namespace. The second Answers argument is not read.
zp::Result<std::string> GetValuesForHelm(const Answers& answers, const Answers&, bool whole) {
  const bool deploy = Answer(answers, "ServerType") == "cnx-deploy";
  yaml::Map load;
  load.Set("apiVersion", std::string(deploy ? kDeployApiGroup : kReleaseApiGroup) + "/v1alpha1");
  load.Set("kind", deploy ? "CendrixDeploy" : "CendrixRelease");
  load.Set("spec", GetValues(answers, whole));
  load.Set("metadata", yaml::Map{{yaml::Value("name"), yaml::Value(Answer(answers, "ReleaseName"))},
                                 {yaml::Value("namespace"), yaml::Value(Answer(answers, "Namespace"))}});
  return toYamlOrExit(load, "error while marshalling the json custom resource file\n",
                      "error while converting json cr file in yaml format\n");
}

zp::Result<semver::Version> chartVersion(const std::string& serverType, const std::string& chart) {
  return version::GetVersionFromImageTagWithNightly(withoutChartPrefix(serverType, chart));
}

// Worked cases: cnx-deploy with OpenshiftCertified gives zpd-controller-manager; any other server
// type with any other setup gives zpr-operator-controller-manager.
std::string operatorDeploymentName(const std::string& serverType, const std::string& k8sSetup) {
  return std::string(serverType == "cnx-deploy" ? "zpd" : "zpr") +
         (k8sSetup == "OpenshiftCertified" ? "-controller-manager" : "-operator-controller-manager");
}

semver::Version getCurrentOperatorVersion(const Answers& answers) {
  const std::string ns = Answer(answers, "Namespace");
  const std::string serverType = Answer(answers, "ServerType");
  if (Answer(answers, "UpgradeType") == "helmToOperator") {
    const std::string release = Answer(answers, "ReleaseName");
    if (auto st = k8s::CheckArgument("ReleaseName", release); !st.ok()) {
      util::Fatal("Failed to get chart version from the helm release %s in the namespace %s: %s\n", release, ns,
                  st.error());
    }
    // helm's -f filter matches release names as a pattern, so more than one release can come back;
    // hence the count check below.
    util::CmdResult r = run("helm", {"list", "-n", ns, "-o", "yaml", "-f", release});
    if (!r.status.ok()) {
      util::Fatal("Failed to get chart version from the helm release %s in the namespace %s: %s\n", release, ns,
                  r.status.error());
    }
    std::vector<yaml::Value> releases;
    if (auto dec = yaml::Unmarshal(r.output, &releases); !dec.ok()) {
      util::Fatal("Failed to parse chart version from the helm release %s in the namespace %s: %s\n", release, ns,
                  dec.error());
    }
    if (releases.size() != 1) {
      util::Fatal("Failed to get chart version from the helm release yaml %s in the namespace %s: %s\n", release, ns,
                  format::Sprintf("expected exactly one release, found %d", releases.size()));
    }
    // A missing or non-text chart field is caught by the IsString test rather than read.
    const yaml::Value& chart = releases[0]["chart"];
    if (!chart.IsString()) {
      util::Fatal("Failed to get chart version from the helm release yaml %s in the namespace %s: %s\n", release, ns,
                  "the release has no chart");
    }
    auto v = chartVersion(serverType, chart.AsString());
    if (!v.ok()) {
      // The chart name and the error come from the cluster, so control characters are made visible
      // before printing.
      util::Fatal("Failed to parse current version from the helm release %s with chart %s in the namespace %s: %s\n",
                  release, format::VisibleControls(withoutChartPrefix(serverType, chart.AsString())), ns,
                  format::VisibleControls(v.error().message()));
    }
    return *v;
  }
  const std::string name = operatorDeploymentName(serverType, Answer(answers, "K8sSetup"));
  // Selects the image of the container named manager; its tag carries the operator version.
  util::CmdResult r = run("kubectl", {"get", "deployments", name, "-n", ns,
                                     "-o=jsonpath=\"{.spec.template.spec.containers[?(@.name=='manager')].image}\""});
  if (!r.status.ok()) {
    util::Fatal("Failed to get current version from the deployment resource %s in the namespace %s: %s\n", name, ns,
                r.status.error());
  }
  auto v = version::GetVersionFromImageTagWithNightly(r.output);
  if (!v.ok()) {
    // The error names the image the cluster gave.
    util::Fatal("Failed to get current version from the deployment resource %s in the namespace %s: %s\n", name, ns,
                format::VisibleControls(v.error().message()));
  }
  return *v;
}

// The secret's name is the metadata.name from the saved original custom resource followed by
// "-postgresql". If that name cannot be read, only the suffix remains.
std::string getExistingPostgresPassword(const Answers& answers) {
  const std::string ns = Answer(answers, "Namespace");
  const std::string crFile = getCrFilePath(Answer(answers, "ServerType"), ns, Answer(answers, "GenerationDateTime"),
                                           "_original");
  auto name = getValue(crFile, ".metadata.name");
  const std::string secret = (name.ok() ? *name : std::string()) + "-postgresql";
  refuseOptionLike({{"metadata.name", secret}}, "Error while getting Existing Postgres password: %s\n");
  util::CmdResult r = run("kubectl", {"get", "secret", "-n", ns, secret, "-o", "jsonpath=\"{.data.postgresql-password}\""});
  if (!r.status.ok()) util::Fatal("Error while getting Existing Postgres password\n");
  // The jsonpath template is wrapped in double quotes, so the output comes back quoted; unquote
  // strips the quotes before the Base64 text is decoded.
  auto unquoted = unquote(r.output);
  if (!unquoted.ok()) util::Fatal("Error while unquoting base64 postgres password %s\n", unquoted.error());
  auto password = yaml::DecodeBase64(*unquoted);
  // An empty result from DecodeBase64 means the secret's data was not valid Base64.
  if (!password) util::Fatal("Error while decoding Existing Postgres password %s\n", "illegal base64 data");
  return *password;
}

}  // namespace op
