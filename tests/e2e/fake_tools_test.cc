// Self-test of the fake tools under tests/fakes, run through the FakeTools fixture the way the
// installer's tests use them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/program_run.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"
#include "yaml/yaml.h"

namespace zptest {
namespace {

using Response = FakeTools::Response;

// Each test gets a fresh temporary folder and a FakeTools rooted in it. tmp is declared before fx
// so that the folder exists when fx is built from its path.
class FakeToolsTest : public ::testing::Test {
 protected:
  // Runs a fake tool from binDir with the fixture's environment, with the temporary folder as
  // working directory and `in` as standard input.
  RunResult Run(const std::string& tool, const std::vector<std::string>& args, const std::string& in = "") {
    return RunProgram((fx.binDir() / tool).string(), args, fx.Env(), tmp.path(), in);
  }

  TempDir tmp;
  FakeTools fx{tmp.path()};
};

// Three documents: a custom resource definition, a Deployment labelled app=op whose manager
// container names an image, and a resource of the new kind. That resource carries a finalizer,
// which the delete steps below rely on.
constexpr const char* kManifests = R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: cendrixdeploys.ops.example.com
spec:
  group: ops.example.com
  names:
    kind: CendrixDeploy
    plural: cendrixdeploys
    singular: cendrixdeploy
  scope: Namespaced
  versions:
  - name: v1
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: op-controller-manager
  labels:
    app: op
spec:
  replicas: 1
  template:
    spec:
      containers:
      - name: manager
        image: "reg.example/op:24.1.3"
---
apiVersion: ops.example.com/v1
kind: CendrixDeploy
metadata:
  name: dai
  finalizers: ["ops.example.com/cleanup"]
spec:
  size: 2
)";

TEST_F(FakeToolsTest, KubectlAppliesGetsWaitsAndDeletes) {
  fx.AddNamespace("ns");
  tmp.Write("m.yaml", kManifests);
  // Server-side apply prints one "serverside-applied" line per document, in file order, as
  // kind.group/name.
  auto r = Run("kubectl", {"apply", "--server-side", "--force-conflicts", "-f", (tmp.path() / "m.yaml").string(),
                           "-n", "ns"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "customresourcedefinition.apiextensions.k8s.io/cendrixdeploys.ops.example.com serverside-applied\n"
            "deployment.apps/op-controller-manager serverside-applied\n"
            "cendrixdeploy.ops.example.com/dai serverside-applied\n");
  auto dep = fx.Object("Deployment", "ns", "op-controller-manager");
  ASSERT_TRUE(dep);
  EXPECT_EQ((*dep)["metadata"]["labels"]["app"], "op");

  // An empty column name in custom-columns still prints a header line, hence the leading newline
  // before the single name.
  r = Run("kubectl", {"get", "crd", "-n", "ns", "-o", "custom-columns=:metadata.name", "--sort-by=metadata.name",
                      "--ignore-not-found=true"});
  EXPECT_EQ(r.out, "\ncendrixdeploys.ops.example.com\n");
  // The quotes around the jsonpath template are printed as they are, and jsonpath output has no
  // trailing newline.
  r = Run("kubectl", {"get", "deployments", "op-controller-manager", "-n", "ns",
                      "-o=jsonpath=\"{.spec.template.spec.containers[?(@.name=='manager')].image}\""});
  EXPECT_EQ(r.out, "\"reg.example/op:24.1.3\"");
  r = Run("kubectl", {"get", "cendrixdeploys.ops.example.com", "dai", "-n", "ns", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["spec"]["size"], 2);
  r = Run("kubectl", {"get", "deploy", "-n", "ns", "-l", "app=op", "-o", "name"});
  EXPECT_EQ(r.out, "deployment.apps/op-controller-manager\n");
  // A named object that is missing gives status 1 and NotFound. With --ignore-not-found, the same
  // kind of lookup gives status 0 and no output.
  r = Run("kubectl", {"get", "pod", "web", "-n", "ns"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error from server (NotFound): pods \"web\" not found\n");
  r = Run("kubectl", {"get", "sts", "web", "-n", "ns", "--ignore-not-found=true"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  r = Run("kubectl", {"wait", "--for", "condition=Available", "deployment/op-controller-manager", "--timeout=600s",
                      "-n", "ns"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deployment.apps/op-controller-manager condition met\n");
  // The Deployment's Available condition is met, but the custom resource's Deployed condition is
  // not, so this wait times out with status 1.
  r = Run("kubectl", {"wait", "--for", "condition=Deployed=True", "cendrixdeploy/dai", "--timeout=60s", "-n", "ns"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("timed out waiting for the condition"), std::string::npos);

  // A custom resource with a finalizer stays until the finalizers are patched away.
  r = Run("kubectl", {"delete", "cendrixdeploys.ops.example.com", "dai", "-n", "ns", "--wait=true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fx.Object("CendrixDeploy", "ns", "dai"));
  // A merge patch that empties the finalizers lets the pending delete finish, and the object
  // leaves the state.
  r = Run("kubectl", {"patch", "cendrixdeploys.ops.example.com", "dai", "-n", "ns", "-p",
                      "{\"metadata\":{\"finalizers\":[]}}", "--type=merge"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fx.Object("CendrixDeploy", "ns", "dai"));

  r = Run("kubectl", {"delete", "deployment", "op-controller-manager", "-n", "ns", "--wait=false", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deployment.apps \"op-controller-manager\" force deleted\n");
  EXPECT_FALSE(fx.Object("Deployment", "ns", "op-controller-manager"));
  // A second delete of the force-deleted Deployment reports NotFound.
  r = Run("kubectl", {"delete", "deployment", "op-controller-manager", "-n", "ns", "--wait=true"});
  EXPECT_NE(r.err.find("(NotFound)"), std::string::npos);

  // Each call is recorded with its arguments (without the program name), its working directory and
  // its environment. ZP_FAKE_CLUSTER names the state file that separate tool processes share.
  auto calls = fx.Calls("kubectl");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().argv.front(), "apply");
  EXPECT_EQ(calls.front().cwd, tmp.path().string());
  EXPECT_EQ(calls.front().env.at("ZP_FAKE_CLUSTER"), fx.statePath().string());
}

TEST_F(FakeToolsTest, KubectlCreatesNamespacesAndSecrets) {
  auto r = Run("kubectl", {"create", "namespace", "ns"});
  EXPECT_EQ(r.out, "namespace/ns created\n");
  // Creating the same namespace twice fails with AlreadyExists.
  r = Run("kubectl", {"create", "namespace", "ns"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(AlreadyExists)"), std::string::npos);
  tmp.Write("answers.yaml", "a: b\n");
  // With --dry-run=client and -o=yaml, the Secret is only printed, and the check below shows it is
  // not stored. The data key comes from the name before "=" in --from-file, and its value is the
  // file's content base64-encoded, as in any Secret.
  r = Run("kubectl", {"create", "secret", "generic", "rr-answers", "-n", "ns", "--from-file",
                      "generated_answers.yaml=" + (tmp.path() / "answers.yaml").string(), "--dry-run=client",
                      "-o=yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "apiVersion: v1\ndata:\n  generated_answers.yaml: YTogYgo=\nkind: Secret\nmetadata:\n"
            "  creationTimestamp: null\n  name: rr-answers\n  namespace: ns\n");
  EXPECT_FALSE(fx.Object("Secret", "ns", "rr-answers"));
}

TEST_F(FakeToolsTest, KubectlRejectsWhatARealOneRejects) {
  // Each case here fails the way the real client does: a flag it no longer has, an unknown flag,
  // and a duration without a unit.
  auto r = Run("kubectl", {"version", "--short"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unknown flag: --short\nSee 'kubectl version --help' for usage.\n");
  r = Run("kubectl", {"get", "pods", "-n", "default", "--bogus"});
  EXPECT_EQ(r.status, 1);
  r = Run("kubectl", {"wait", "--for", "condition=Ready", "pod/x", "--timeout=600", "-n", "default"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing unit"), std::string::npos);
  // Durations are nanoseconds in 64 bits: 9223372036s is the longest.
  r = Run("kubectl", {"wait", "--for", "condition=Ready", "pod/x", "--timeout=9223372037s", "-n", "default"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("time: invalid duration \"9223372037s\""), std::string::npos) << r.err;
  r = Run("kubectl", {"wait", "--for", "condition=Ready", "pod/x", "--timeout=9223372036s", "-n", "default"});
  EXPECT_EQ(r.err.find("invalid duration"), std::string::npos) << r.err;
  // A resource type the fake does not know gives the server's unknown-type error.
  r = Run("kubectl", {"get", "frobs"});
  EXPECT_EQ(r.err, "error: the server doesn't have a resource type \"frobs\"\n");
}

TEST_F(FakeToolsTest, KubectlVersionContextAndDownCluster) {
  auto r = Run("kubectl", {"version", "--client"});
  EXPECT_EQ(r.out, "Client Version: v1.32.0\nKustomize Version: v5.5.0\n");
  r = Run("kubectl", {"config", "current-context"});
  EXPECT_EQ(r.out, "fake-context\n");
  r = Run("kubectl", {"config", "view", "--minify"});
  EXPECT_NE(r.out.find("current-context: fake-context"), std::string::npos);

  nlohmann::json st = fx.State();
  // An unreachable server with an empty context is seeded into the state. version still prints the
  // client lines on stdout, but exits with 1 and a connection-refused error.
  st["serverReachable"] = false;
  st["context"] = "";
  fx.Seed(st);
  r = Run("kubectl", {"version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Client Version: v1.32.0\nKustomize Version: v5.5.0\n");
  EXPECT_NE(r.err.find("was refused"), std::string::npos);
  r = Run("kubectl", {"config", "current-context"});
  EXPECT_EQ(r.err, "error: current-context is not set\n");
}

TEST_F(FakeToolsTest, ScenarioRulesComeBeforeTheState) {
  // Scenario rules match a command pattern with a wildcard and hand out their responses in turn:
  // first a failure, then a success. Commands no rule matches fall through to the state, whose
  // namespaces are default and kube-system.
  fx.On("kubectl", "get pods *", {Response("", "boom\n", 1), Response("web\n")});
  EXPECT_EQ(Run("kubectl", {"get", "pods", "-n", "default"}).err, "boom\n");
  EXPECT_EQ(Run("kubectl", {"get", "pods", "-n", "default"}).out, "web\n");
  EXPECT_EQ(Run("kubectl", {"get", "ns", "-o", "name"}).out, "namespace/default\nnamespace/kube-system\n");
  // Default sets the answer for any helm call, here a failure with status 2.
  fx.Default("helm", Response("", "helm down\n", 2));
  EXPECT_EQ(Run("helm", {"version"}).status, 2);
}

TEST_F(FakeToolsTest, YqWritesExactTextFromTheEnvironment) {
  // The values cover quotes, backslashes, a trailing backslash, newlines, leading spaces, a word
  // YAML would read as a boolean, the empty string, a comment-like hash and a tab. Each value must
  // come back unchanged.
  const std::vector<std::string> values = {
      "plain", "a \"quoted\" \\ back\nslash\\", "trailing backslash\\", "two\nlines\n", "  lead",
      "true", "", "#hash: x", "tab\there"};
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    tmp.Write("cr.yaml", "apiVersion: v1\nkind: X\nmetadata:\n  name: n\nspec:\n  keystore:\n    keystore: \"\"\n");
    auto env = fx.Env();
    env["ZP_YQ_VALUE"] = v;
    auto r = RunProgram((fx.binDir() / "yq").string(),
                        {"-i", ".spec.keystore.keystore = strenv(ZP_YQ_VALUE)", (tmp.path() / "cr.yaml").string()},
                        env, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    yaml::Value doc;
    ASSERT_TRUE(yaml::Unmarshal(tmp.Read("cr.yaml"), &doc).ok()) << tmp.Read("cr.yaml");
    const yaml::Value* got = doc.AsMap().Get("spec")->AsMap().Get("keystore")->AsMap().Get("keystore");
    // IsString also checks that "true" stays a string and is not read back as a boolean.
    ASSERT_TRUE(got && got->IsString()) << tmp.Read("cr.yaml");
    EXPECT_EQ(got->AsString(), v);
    const auto call = fx.Calls("yq").back();
    EXPECT_EQ(call.env.at("ZP_YQ_VALUE"), v);
    // No argument may contain the value, which shows it reached yq only through the environment.
    // The empty value is skipped because find("") always matches at 0.
    if (!v.empty()) {
      for (const auto& a : call.argv) EXPECT_EQ(a.find(v), std::string::npos) << a;
    }
  }
}

TEST_F(FakeToolsTest, YqReadsAndEditsLikeVersionFour) {
  tmp.Write("cr.yaml",
            "kind: CendrixDeploy\nmetadata:\n  name: dai\nspec:\n  ingress:\n    annotations: {}\n"
            "  haproxy-ingress:\n    install: true\n  size: 3\n  block: |\n    one\n    two\n");
  const std::string file = (tmp.path() / "cr.yaml").string();
  EXPECT_EQ(Run("yq", {"--version"}).out, "yq (https://github.com/mikefarah/yq/) version v4.44.3\n");
  // SetEnv changes the version the fake reports from its default.
  fx.SetEnv("ZP_FAKE_YQ_VERSION", "4.17.9");
  EXPECT_EQ(Run("yq", {"--version"}).out, "yq (https://github.com/mikefarah/yq/) version v4.17.9\n");

  EXPECT_EQ(Run("yq", {".spec.haproxy-ingress.install", file}).out, "true\n");
  // A missing path prints null, and a block scalar prints its text with its line breaks.
  EXPECT_EQ(Run("yq", {".spec.absent", file}).out, "null\n");
  EXPECT_EQ(Run("yq", {".spec.block", file}).out, "one\ntwo\n");
  // A quoted key containing dots and a slash is one key. -i writes the edit back into the file.
  auto r = Run("yq", {"-i", ".spec.ingress.annotations.\"kubernetes.io/ingress.class\" = \"nginx-a\"", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run("yq", {".spec.ingress.annotations.\"kubernetes.io/ingress.class\"", file}).out, "nginx-a\n");

  // The three calls of a preserved-values merge: existence, values, assignments with style.
  EXPECT_EQ(Run("yq", {"eval", "[.spec.size != null, .spec.nothing != null]", file}).out, "- true\n- false\n");
  EXPECT_EQ(Run("yq", {"eval", "[.spec.size, .metadata]", file}).out, "- 3\n- name: dai\n");
  // Without -i the edited document goes to stdout. Numbers keep the text they were given
  // (3.000000), and style="double" puts the name in double quotes with its inner quote escaped.
  r = Run("yq", {"eval",
                 ".spec.size = 3.000000 | .metadata = {\"name\":\"x\\\"y\", \"n\":1.000000}| .metadata[\"name\"] "
                 "style=\"double\"",
                 file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  size: 3.000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("metadata:\n  name: \"x\\\"y\"\n  n: 1.000000\n"), std::string::npos) << r.out;

  // An unclosed expression fails with status 1, and so does reading a missing file.
  r = Run("yq", {".spec[", file});
  EXPECT_EQ(r.status, 1);
  r = Run("yq", {".a", (tmp.path() / "missing.yaml").string()});
  EXPECT_EQ(r.status, 1);
}

TEST_F(FakeToolsTest, HelmKeepsReleasesInTheState) {
  fx.AddNamespace("ns");
  fx.AddHelmRelease({{"name", "cnx-dai"}, {"namespace", "ns"}, {"chart", "cendrix-24.1.2"},
                     {"app_version", "24.1.2"}, {"values", {{"a", 1}}}, {"chartValues", {{"b", 2}}}});
  fx.AddHelmRelease({{"name", "cnx-dai-other"}, {"namespace", "ns"}, {"chart", "cendrix-23.3.0"}});
  // -f is a regular expression. Anchored, it matches only cnx-dai; unanchored, as in the next
  // call, it also matches cnx-dai-other, which gives two entries.
  auto r = Run("helm", {"list", "-n", "ns", "-o", "yaml", "-f", "^cnx-dai$"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Releases without their own revision and date print revision "1" and a fixed update time.
  EXPECT_EQ(r.out,
            "- name: cnx-dai\n  namespace: ns\n  revision: \"1\"\n  updated: 2024-01-01 00:00:00.000000 +0000 UTC\n"
            "  status: deployed\n  chart: cendrix-24.1.2\n  app_version: 24.1.2\n");
  r = Run("helm", {"list", "-n", "ns", "-o", "json", "-f", "cnx-dai"});
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 2u);
  // All values (-a) print the chart's values first, followed by the release's own values.
  EXPECT_EQ(Run("helm", {"get", "values", "cnx-dai", "-n", "ns", "-a", "-o", "json"}).out, "{\"b\":2,\"a\":1}\n");
  EXPECT_EQ(Run("helm", {"status", "nope", "-n", "ns"}).status, 1);

  tmp.Write("chart/Chart.yaml", "name: release-runner\nversion: 1.2.0\nappVersion: \"24.1\"\n");
  tmp.Write("values-cli.yaml", "release:\n  url: http://x\n");
  const std::string chart = (tmp.path() / "chart").string();
  const std::string values = (tmp.path() / "values-cli.yaml").string();
  // Installing into a missing namespace fails unless --create-namespace is given.
  r = Run("helm", {"install", "rr", "--namespace", "other", "--values", values, chart});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("namespaces \"other\" not found"), std::string::npos);
  r = Run("helm", {"install", "rr", "--namespace", "other", "--values", values, "--create-namespace", chart});
  ASSERT_EQ(r.status, 0) << r.err;
  // The dry-run upgrade leaves the stored release unchanged, so its revision below is still 1. The
  // chart's name-version comes from Chart.yaml, and the values come from the --values file.
  r = Run("helm", {"upgrade", "--install", "rr", "--namespace", "other", "--values", values, "--dry-run", chart});
  EXPECT_EQ(r.status, 0) << r.err;
  auto st = fx.State();
  auto rel = st["helm"]["releases"].back();
  EXPECT_EQ(rel["chart"], "release-runner-1.2.0");
  EXPECT_EQ(rel["revision"], 1);
  EXPECT_EQ(rel["values"]["release"]["url"], "http://x");
  // With --ignore-not-found, uninstall succeeds both when the release exists and after it is gone.
  // Without that flag, the third call fails.
  EXPECT_EQ(Run("helm", {"uninstall", "rr", "--namespace", "other", "--ignore-not-found"}).status, 0);
  EXPECT_EQ(Run("helm", {"uninstall", "rr", "--namespace", "other", "--ignore-not-found"}).status, 0);
  EXPECT_EQ(Run("helm", {"uninstall", "rr", "--namespace", "other"}).status, 1);
}

TEST_F(FakeToolsTest, OcAnswersVersionAndUser) {
  EXPECT_EQ(Run("oc", {"version"}).status, 0);
  EXPECT_EQ(Run("oc", {"whoami"}).out, "developer\n");
  EXPECT_EQ(Run("oc", {"get", "ns", "default", "-o", "name"}).out, "namespace/default\n");
}

// The entries of a plain tar file: name to content.
std::map<std::string, std::string> ReadTar(const std::filesystem::path& p) {
  // Walks 512-byte headers. The name starts each header, and the size is 12 octal digits at offset
  // 124. The data follows in 512-byte blocks.
  std::string data = ReadFile(p);
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // Stops at a header that starts with a NUL byte, which marks the end of the archive, or when
  // less than a full block is left.
  while (pos + 512 <= data.size() && data[pos] != '\0') {
    std::string name(data.c_str() + pos);
    std::size_t size = std::stoul(std::string(data, pos + 124, 12), nullptr, 8);
    out[name] = data.substr(pos + 512, size);
    // The data is padded to whole blocks: a size of 5 rounds to 512, so pos moves 1024 past the
    // header. A size of 0 moves only 512.
    pos += 512 + (size + 511) / 512 * 512;
  }
  return out;
}

TEST_F(FakeToolsTest, DockerRunsPullsSavesAndLoads) {
  tmp.Write("helm-out.txt", "---\nkind: Deployment\nimage: reg/a:1\n");
  // The fake run prints the text of the file named by ZP_FAKE_DOCKER_RUN_OUTPUT.
  fx.SetEnv("ZP_FAKE_DOCKER_RUN_OUTPUT", (tmp.path() / "helm-out.txt").string());
  auto values = tmp.Write("scratch/values-1.yaml", "x: 1\n");
  ::chmod(values.c_str(), 0600);
  const std::string cmd = "helm template cendrix /opt/charts --values /opt/helm/values1/values-1.yaml";
  // The fake records each bind mount: its target, plus the name, mode and content of every file in
  // the host folder.
  auto r = Run("docker", {"run", "--rm", "-v", (tmp.path() / "scratch").string() + ":/opt/helm/values1:ro",
                          "--entrypoint", "sh", "reg/op:1.0", "-c", cmd});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first run of an image not yet present reports the pull. The pull notice goes to stdout
  // ahead of the file's text.
  EXPECT_EQ(r.err, "Unable to find image 'reg/op:1.0' locally\n");
  EXPECT_EQ(r.out.substr(r.out.find("---")), "---\nkind: Deployment\nimage: reg/a:1\n");
  EXPECT_NE(r.out.find("Status: Downloaded newer image for reg/op:1.0\n"), std::string::npos);
  const auto dockerCalls = fx.Calls("docker");
  const auto& mounts = dockerCalls.back().raw.at("mounts");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0]["target"], "/opt/helm/values1");
  EXPECT_EQ(mounts[0]["files"][0]["name"], "values-1.yaml");
  EXPECT_EQ(mounts[0]["files"][0]["mode"], "0600");
  EXPECT_EQ(mounts[0]["files"][0]["content"], "x: 1\n");

  EXPECT_EQ(Run("docker", {"pull", "reg/a:1"}).status, 0);
  const auto pkg = tmp.path() / "images.tar.gz";
  // index.json lists the saved images in argument order, so entry 1 is the second image named.
  r = Run("docker", {"image", "save", "-o", pkg.string(), "reg/a:1", "reg/op:1.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto entries = ReadTar(pkg);
  ASSERT_TRUE(entries.count("index.json"));
  auto index = nlohmann::json::parse(entries["index.json"]);
  EXPECT_EQ(index["manifests"][1]["annotations"]["io.containerd.image.name"], "reg/op:1.0");
  // Saving an image that was never pulled fails with status 1.
  EXPECT_EQ(Run("docker", {"image", "save", "-o", pkg.string(), "reg/never:1"}).status, 1);
  r = Run("docker", {"load", "-i", pkg.string()});
  EXPECT_EQ(r.out, "Loaded image: reg/a:1\nLoaded image: reg/op:1.0\n");
}

// A one-connection echo server on 127.0.0.1.
class EchoServer {
 public:
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
  // The thread serves a single connection: one read of at most 256 bytes, answered as "echo:" plus
  // those bytes, then close.
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n > 0) {
        std::string reply = "echo:" + std::string(buf, static_cast<std::size_t>(n));
        (void)!::write(c, reply.data(), reply.size());
      }
      ::close(c);
    });
  }
  // Shutting the listening socket down before closing it makes an accept still blocked in the
  // thread return with an error, so join does not wait forever when no client ever connected.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Returns a loopback port that was free when the kernel handed it out. The socket is closed again,
// so the port is left for the forwarder to bind.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(FakeToolsTest, PortForwardReachesTheConfiguredServer) {
  EchoServer echo;
  fx.AddNamespace("ns");
  fx.AddObject({{"apiVersion", "v1"}, {"kind", "Service"}, {"metadata", {{"name", "rel"}, {"namespace", "ns"}}}});
  // Forwarding to the service rel in ns is pointed at the echo server's real address.
  fx.SetPortForward("ns/services/rel", "127.0.0.1:" + std::to_string(echo.port()));
  const int port = FreePort();

  // Start kubectl in the background with its output in a file, as the installer's task does.
  std::vector<std::string> args = {"kubectl", "port-forward", "service/rel", "-n", "ns", "--address", "127.0.0.1",
                                   std::to_string(port) + ":80"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [k, v] : fx.Env()) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto outFile = tmp.path() / "pf.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout goes to the file, where the fake prints its "Forwarding from" line; stderr stays
  // the test's own.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const std::string prog = (fx.binDir() / "kubectl").string();
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Probe until kubectl says it listens (bounded; this is readiness, not timing).
  bool ready = false;
  // Waits at most 500 × 20 ms, which is 10 seconds.
  for (int i = 0; i < 500 && !ready; ++i) {
    ready = ReadFile(outFile).find("Forwarding from") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready) << ReadFile(outFile);
  EXPECT_EQ(ReadFile(outFile).substr(0, ReadFile(outFile).find('\n')),
            "Forwarding from 127.0.0.1:" + std::to_string(port) + " -> 80");

  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bytes sent to the forwarded local port must travel through the fake to the echo server and
  // back. The read loop ends when the echo server closes after replying.
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::write(c, "ping", 4), 4);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(c);
  EXPECT_EQ(got, "echo:ping");

  ::kill(pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

}  // namespace
}  // namespace zptest
