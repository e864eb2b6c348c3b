// Puts the fake kubectl, oc, helm, yq and docker (tests/fakes; keytool on request) first on PATH
// through a bin folder of links, points their log and cluster-state variables into the test's
// folder, and lets a test seed the cluster, add scenario rules and read back every call. The
// variables are set in this process for its lifetime (unit tests) and `Env`/`ApplyTo` give them
// for a child (end-to-end tests of the built binary). Create it after the test's TempDir.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_kubectl.h"

namespace zptest {

class FakeTools {
 public:
  using Response = FakeKubectl::Response;

  struct Options {
    // The fakes that get a link in the bin folder.
    std::vector<std::string> tools{"kubectl", "oc", "helm", "yq", "docker"};
    // PATH is the bin folder alone, so a tool left out of `tools` is missing for real.
    bool isolatePath = false;
    // With isolatePath: link the machine's keytool into the bin folder when there is one.
    bool realKeytool = true;
  };

  // One logged call of a fake.
  struct Call {
    std::string tool;
    std::vector<std::string> argv;
    std::string cwd;
    std::map<std::string, std::string> env;
    nlohmann::json raw;  // the whole log record (docker adds "mounts")
    // The arguments joined by blanks.
    std::string Line() const;
  };

  explicit FakeTools(const std::filesystem::path& dir) : FakeTools(dir, Options()) {}
  FakeTools(const std::filesystem::path& dir, Options options);
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  const std::filesystem::path& binDir() const { return bin_; }
  const std::filesystem::path& statePath() const { return state_; }
  const std::filesystem::path& logPath() const { return log_; }

  // PATH and the fakes' variables (plus those given to SetEnv) for a child process.
  std::map<std::string, std::string> Env() const;
  // Adds them to an environment map: the bin folder goes in front of its PATH.
  void ApplyTo(std::map<std::string, std::string>& env) const;
  // Sets a variable for the fakes (here and in Env), e.g. ZP_FAKE_YQ_VERSION.
  void SetEnv(const std::string& name, const std::string& value);

  // Links a fake in after the start, e.g. "keytool", which is left out by default so that the
  // machine's keytool serves the runs that make a real keystore.
  void Add(const std::string& tool);
  // Removes a tool's link (it is then missing when isolatePath is on).
  void Remove(const std::string& tool);

  // Cluster state (format in tests/fakes/fakecluster.py). The start state has the context
  // "fake-context" and the namespaces "default" and "kube-system".
  void Seed(const nlohmann::json& state);
  nlohmann::json State() const;
  void AddNamespace(const std::string& name);
  // Adds an object (apiVersion, kind, metadata.name[, metadata.namespace], ...), replacing one
  // of the same kind, namespace and name.
  void AddObject(const nlohmann::json& object);
  // Finds an object by kind (as in the manifest, e.g. "Deployment"), namespace and name.
  std::optional<nlohmann::json> Object(const std::string& kind, const std::string& ns, const std::string& name) const;
  // Where `kubectl port-forward` of "<ns>/<plural>/<name>" (or "*") sends connections.
  void SetPortForward(const std::string& key, const std::string& hostPort);
  // Adds a helm release to the state.
  void AddHelmRelease(const nlohmann::json& release);

  // Scenario rules of one tool, tried before the state answers.
  FakeTools& On(const std::string& tool, const std::string& argsGlob, std::vector<Response> responses);
  FakeTools& On(const std::string& tool, const std::string& argsGlob, Response response) {
    return On(tool, argsGlob, std::vector{response});
  }
  FakeTools& Default(const std::string& tool, Response response);

  // Every call so far, in order, of one tool or (empty) of all.
  std::vector<Call> Calls(const std::string& tool = "") const;
  std::vector<std::string> CallLines(const std::string& tool = "") const;
  // The calls of one tool (or of all) whose process is still running: none once a run has
  // ended the tools it started.
  std::vector<std::string> RunningCalls(const std::string& tool = "") const;

 private:
  struct Scenario {
    std::vector<std::pair<std::string, std::vector<Response>>> rules;
    std::optional<Response> fallback;
  };
  void SaveScenario(const std::string& tool) const;
  void Export(const std::string& name, const std::string& value);

  std::filesystem::path dir_, bin_, log_, state_;
  Options options_;
  std::map<std::string, Scenario> scenarios_;
  std::map<std::string, std::string> env_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace zptest
