/*
 * Lets a test script the fake kubectl. The constructor points PATH and three variables at files in
 * dir, every rule change rewrites the scenario JSON, and Calls reads the log the fake appends. The
 * destructor puts back the variables as they were before construction.
 */
#include "tests/support/fake_kubectl.h"

#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zptest {

nlohmann::json ToJson(const FakeKubectl::Response& r) {
  nlohmann::json j = {{"stdout", r.Stdout}, {"stderr", r.Stderr}, {"exit", r.Exit}};
  if (r.Stall) j["stall"] = true;
  if (!r.Endless.empty()) j["endless"] = r.Endless;
  return j;
}

FakeKubectl::FakeKubectl(const std::filesystem::path& dir)
    : log_(dir / "kubectl.log"), scenario_(dir / "kubectl-scenario.json"), state_(dir / "kubectl.state") {
  // Saved before any setenv, so the destructor restores the earlier values, or unsets the names
  // that were absent.
  for (const char* name : {"PATH", "ZP_FAKE_KUBECTL_LOG", "ZP_FAKE_KUBECTL_SCENARIO", "ZP_FAKE_KUBECTL_STATE"}) {
    const char* v = getenv(name);
    savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  const char* path = getenv("PATH");
  // The fakes folder goes first so it shadows any real kubectl; with PATH unset, /usr/bin:/bin
  // follows it.
  setenv("PATH", (std::string(ZP_TEST_FAKES_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  setenv("ZP_FAKE_KUBECTL_LOG", log_.c_str(), 1);
  setenv("ZP_FAKE_KUBECTL_SCENARIO", scenario_.c_str(), 1);
  setenv("ZP_FAKE_KUBECTL_STATE", state_.c_str(), 1);
  // Writes the scenario at once, so the fake finds one before any rule is added.
  Save();
}

FakeKubectl::~FakeKubectl() {
  for (const auto& [name, value] : savedEnv_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

FakeKubectl& FakeKubectl::On(const std::string& argsGlob, std::vector<Response> responses) {
  rules_.emplace_back(argsGlob, std::move(responses));
  Save();
  return *this;
}

FakeKubectl& FakeKubectl::Default(Response response) {
  default_ = std::move(response);
  Save();
  return *this;
}

void FakeKubectl::Save() const {
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& [glob, responses] : rules_) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : responses) list.push_back(ToJson(r));
    rules.push_back({{"args", glob}, {"responses", list}});
  }
  nlohmann::json doc = {{"rules", rules}};
  // A default is always written; with none set, it is Response(), which exits 0 with no output.
  doc["default"] = ToJson(default_ ? *default_ : Response());
  std::ofstream(scenario_) << doc.dump(2);
  // The state file is deleted whenever the scenario is rewritten.
  std::filesystem::remove(state_);
}

std::vector<std::vector<std::string>> FakeKubectl::Calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    // Each non-empty line holds one call as a JSON array of strings; a missing log gives no calls.
    if (!line.empty()) calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return calls;
}

std::vector<std::string> FakeKubectl::CallLines() const {
  std::vector<std::string> lines;
  for (const auto& call : Calls()) {
    std::string s;
    for (const auto& a : call) s += (s.empty() ? "" : " ") + a;
    lines.push_back(s);
  }
  return lines;
}

}  // namespace zptest
