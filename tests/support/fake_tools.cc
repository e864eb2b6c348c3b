/*
 * Builds a folder of links to the fake tools and exports the variables that tell each fake where
 * its log, cluster state and scenario files are, restoring the old environment on destruction. The
 * cluster state is one JSON file: helpers read it whole, change it and write it back through Seed.
 * Scenario rules are kept per tool in memory and written to that tool's file on each change. Calls
 * parses the shared JSON-lines log, and the other readers filter or format its records.
 */
#include "tests/support/fake_tools.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zptest {

namespace {

// ASCII upper case, used to build names such as ZP_FAKE_KUBECTL_SCENARIO.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A missing or blank file reads as an empty object, so State() works before any seeding; any other
// content must be valid JSON or parse throws.
nlohmann::json ReadJson(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return nlohmann::json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  if (ss.str().find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  return nlohmann::json::parse(ss.str());
}

// Writes a sibling .tmp file and renames it over p, so a fake reading at the same moment sees the
// old file or the new one, not a partial write.
void WriteJson(const std::filesystem::path& p, const nlohmann::json& j) {
  std::filesystem::path tmp = p;
  tmp += ".tmp";
  std::ofstream(tmp) << j.dump(2);
  std::filesystem::rename(tmp, p);
}

nlohmann::json Namespace(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Namespace"},
          {"metadata", {{"name", name}, {"creationTimestamp", "2024-01-01T00:00:00Z"}}},
          {"status", {{"phase", "Active"}}}};
}

// Objects without a string namespace give "", which Object matches with ns "".
std::string ObjectNamespace(const nlohmann::json& o) {
  const auto& md = o.value("metadata", nlohmann::json::object());
  return md.contains("namespace") && md["namespace"].is_string() ? md["namespace"].get<std::string>() : "";
}

std::string ObjectName(const nlohmann::json& o) {
  const auto& md = o.value("metadata", nlohmann::json::object());
  return md.value("name", "");
}

}  // namespace

std::string FakeTools::Call::Line() const {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

FakeTools::FakeTools(const std::filesystem::path& dir, Options options)
    : dir_(dir / ".fakes"),
      bin_(dir / ".fakes" / "bin"),
      log_(dir / ".fakes" / "calls.jsonl"),
      state_(dir / ".fakes" / "cluster.json"),
      options_(std::move(options)) {
  std::filesystem::create_directories(bin_);
  for (const auto& tool : options_.tools) {
    std::filesystem::create_symlink(std::filesystem::path(ZP_TEST_FAKES_DIR) / tool, bin_ / tool);
  }
  // Only with isolatePath, since otherwise the machine's keytool is still found through the rest
  // of PATH.
  if (options_.isolatePath && options_.realKeytool && std::filesystem::exists("/usr/bin/keytool")) {
    std::filesystem::create_symlink("/usr/bin/keytool", bin_ / "keytool");
  }
  const char* path = getenv("PATH");
  std::string basePath = path ? path : "/usr/bin:/bin";
  // Isolated, PATH is the bin folder alone; otherwise the bin folder goes before the PATH at
  // construction, or before /usr/bin:/bin when PATH is unset.
  Export("PATH", options_.isolatePath ? bin_.string() : bin_.string() + ":" + basePath);
  Export("ZP_FAKE_LOG", log_.string());
  Export("ZP_FAKE_CLUSTER", state_.string());
  // Scenario and counts variables are exported for every fake, linked or not, so one linked later
  // by Add finds them already set.
  for (const auto& tool : {"kubectl", "oc", "helm", "yq", "docker", "keytool"}) {
    std::string upper = Upper(tool);
    Export("ZP_FAKE_" + upper + "_SCENARIO", (dir_ / (std::string(tool) + "-scenario.json")).string());
    Export("ZP_FAKE_" + upper + "_STATE", (dir_ / (std::string(tool) + "-scenario.counts")).string());
  }
  Seed({{"context", "fake-context"}, {"objects", {Namespace("default"), Namespace("kube-system")}}});
}

FakeTools::~FakeTools() {
  // Restores in reverse order of saving, each name once: back to its earlier value, or unset.
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
}

void FakeTools::Export(const std::string& name, const std::string& value) {
  // Only a name's first export saves the old value, so later SetEnv calls keep the value the
  // destructor restores.
  if (!env_.count(name)) {
    const char* old = getenv(name.c_str());
    savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  env_[name] = value;
  setenv(name.c_str(), value.c_str(), 1);
}

void FakeTools::SetEnv(const std::string& name, const std::string& value) { Export(name, value); }

std::map<std::string, std::string> FakeTools::Env() const { return env_; }

void FakeTools::ApplyTo(std::map<std::string, std::string>& env) const {
  for (const auto& [k, v] : env_) {
    if (k == "PATH") {
      auto it = env.find("PATH");
      // With isolatePath, or when the map has no PATH, the stored value is used as is; otherwise
      // the bin folder goes before the map's own PATH, e.g. "/t/.fakes/bin:/usr/bin".
      env["PATH"] = options_.isolatePath || it == env.end() ? v : bin_.string() + ":" + it->second;
    } else {
      env[k] = v;
    }
  }
}

void FakeTools::Add(const std::string& tool) {
  std::error_code ec;
  // The old link goes first because create_symlink fails on an existing name; removal errors, such
  // as no link, are ignored.
  std::filesystem::remove(bin_ / tool, ec);
  std::filesystem::create_symlink(std::filesystem::path(ZP_TEST_FAKES_DIR) / tool, bin_ / tool);
}

void FakeTools::Remove(const std::string& tool) {
  std::error_code ec;
  std::filesystem::remove(bin_ / tool, ec);
}

void FakeTools::Seed(const nlohmann::json& state) { WriteJson(state_, state); }

nlohmann::json FakeTools::State() const { return ReadJson(state_); }

void FakeTools::AddNamespace(const std::string& name) { AddObject(Namespace(name)); }

// Reads the whole state, drops at most one object with the same kind, namespace and name, appends
// the new one at the end and writes all back. A missing or non-array objects entry becomes an
// empty array.
void FakeTools::AddObject(const nlohmann::json& object) {
  nlohmann::json st = State();
  auto& objects = st["objects"];
  if (!objects.is_array()) objects = nlohmann::json::array();
  const std::string kind = object.value("kind", "");
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    if (it->value("kind", "") == kind && ObjectNamespace(*it) == ObjectNamespace(object) &&
        ObjectName(*it) == ObjectName(object)) {
      objects.erase(it);
      break;
    }
  }
  objects.push_back(object);
  Seed(st);
}

std::optional<nlohmann::json> FakeTools::Object(const std::string& kind, const std::string& ns,
                                                const std::string& name) const {
  nlohmann::json st = State();
  if (!st.contains("objects")) return std::nullopt;
  for (const auto& o : st["objects"]) {
    if (o.value("kind", "") == kind && ObjectNamespace(o) == ns && ObjectName(o) == name) return o;
  }
  return std::nullopt;
}

// Creates portForward as an object when absent; a repeated key overwrites its earlier target.
void FakeTools::SetPortForward(const std::string& key, const std::string& hostPort) {
  nlohmann::json st = State();
  st["portForward"][key] = hostPort;
  Seed(st);
}

void FakeTools::AddHelmRelease(const nlohmann::json& release) {
  nlohmann::json st = State();
  auto& releases = st["helm"]["releases"];
  if (!releases.is_array()) releases = nlohmann::json::array();
  releases.push_back(release);
  Seed(st);
}

FakeTools& FakeTools::On(const std::string& tool, const std::string& argsGlob, std::vector<Response> responses) {
  scenarios_[tool].rules.emplace_back(argsGlob, std::move(responses));
  SaveScenario(tool);
  return *this;
}

FakeTools& FakeTools::Default(const std::string& tool, Response response) {
  scenarios_[tool].fallback = std::move(response);
  SaveScenario(tool);
  return *this;
}

// Called only after scenarios_ has an entry for tool, so at() finds it. The default is written
// only when set, and the tool's counts file is deleted on every save.
void FakeTools::SaveScenario(const std::string& tool) const {
  const Scenario& sc = scenarios_.at(tool);
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& [glob, responses] : sc.rules) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : responses) list.push_back(ToJson(r));
    rules.push_back({{"args", glob}, {"responses", list}});
  }
  nlohmann::json doc = {{"rules", rules}};
  if (sc.fallback) doc["default"] = ToJson(*sc.fallback);
  WriteJson(dir_ / (tool + "-scenario.json"), doc);
  std::error_code ec;
  std::filesystem::remove(dir_ / (tool + "-scenario.counts"), ec);
}

std::vector<FakeTools::Call> FakeTools::Calls(const std::string& tool) const {
  std::vector<Call> calls;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    nlohmann::json j = nlohmann::json::parse(line);
    // With a tool given, other tools' records are skipped; missing fields become empty values.
    if (!tool.empty() && j.value("tool", "") != tool) continue;
    Call c;
    c.tool = j.value("tool", "");
    c.argv = j.value("argv", std::vector<std::string>{});
    c.cwd = j.value("cwd", "");
    c.env = j.value("env", std::map<std::string, std::string>{});
    c.raw = std::move(j);
    calls.push_back(std::move(c));
  }
  return calls;
}

std::vector<std::string> FakeTools::CallLines(const std::string& tool) const {
  std::vector<std::string> lines;
  for (const auto& c : Calls(tool)) lines.push_back(c.Line());
  return lines;
}

std::vector<std::string> FakeTools::RunningCalls(const std::string& tool) const {
  std::vector<std::string> out;
  for (const auto& c : Calls(tool)) {
    // Signal 0 sends nothing and only checks the pid: 0 means a process with that pid exists and
    // may be signalled. Records without a pid are never listed.
    if (c.raw.contains("pid") && ::kill(c.raw["pid"].get<pid_t>(), 0) == 0) out.push_back(c.tool + " " + c.Line());
  }
  return out;
}

}  // namespace zptest
