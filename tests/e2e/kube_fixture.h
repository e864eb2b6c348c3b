// End-to-end runs of `zp kube ...` with the fixture operator blueprints and the fake tools.
//
//   zptest::KubeRun kube;                                     // temp folder, HOME inside it
//   auto r = kube({"kube", "install", "--dry-run", "--skip-prompts",
//                  "--repo", zptest::FixtureRepo(), "-a", zptest::FixtureAnswers("deploy-install.yaml")});
//   EXPECT_EQ(r.status, 0) << r.out << r.err;
//   kube.KubectlCalls();                                      // what the fake kubectl was asked
//   kube.GeneratedFiles();                                    // everything below "cendrix"
//
// The fake tools of tests/fakes stand first on PATH; the fake kubectl answers every call with
// success and no output unless a scenario is written with `KubectlScenario`. The tool checks of
// oc, helm, keytool and yq are skipped (ZP_SKIP_TOOL_CHECK) unless a test erases that variable.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"

namespace zptest {

// The fixture operator blueprint repository ("zp-infra", "zp-op" and their fragments).
inline std::string FixtureRepo() { return std::string(ZP_SOURCE_DIR) + "/tests/fixtures/operator-blueprints"; }

// One answers file of tests/fixtures/operator-blueprints-answers.
inline std::string FixtureAnswers(const std::string& name) {
  return std::string(ZP_SOURCE_DIR) + "/tests/fixtures/operator-blueprints-answers/" + name;
}

class KubeRun : public ZpRun {
 public:
  KubeRun() {
    std::filesystem::create_directories(dir() / "home");
    env["PATH"] = std::string(ZP_TEST_FAKES_DIR) + ":/usr/local/bin:/usr/bin:/bin";
    env["ZP_FAKE_KUBECTL_LOG"] = kubectlLog().string();
    env["ZP_SKIP_TOOL_CHECK"] = "true";
    env["TMPDIR"] = (dir() / "tmp").string();
    std::filesystem::create_directories(dir() / "tmp");
  }

  std::filesystem::path kubectlLog() const { return dir() / "kubectl.log"; }

  // The fake kubectl answers from this scenario (see tests/fakes/kubectl).
  void KubectlScenario(const std::string& json) {
    auto p = Write("kubectl-scenario.json", json);
    env["ZP_FAKE_KUBECTL_SCENARIO"] = p.string();
  }

  // One line per kubectl call: its arguments as a JSON array.
  std::vector<std::string> KubectlCalls() const { return lines(kubectlLog()); }

  // The fixture repository as a zip archive in the run's folder (entries "zp-infra/...", ...).
  std::filesystem::path FixtureZip(const std::string& name = "zp-op-blueprints.zip") const {
    std::filesystem::path zip = dir() / name;
    std::vector<std::string> args{"-m", "zipfile", "-c", zip.string()};
    for (const auto& entry : std::filesystem::directory_iterator(FixtureRepo())) args.push_back(entry.path().string());
    std::sort(args.begin() + 4, args.end());
    RunProgram("/usr/bin/python3", args, {{"PATH", "/usr/bin:/bin"}}, dir());
    return zip;
  }

  // Every file below "cendrix" of the run's folder, relative to it, in name order.
  std::vector<std::string> GeneratedFiles() const {
    std::vector<std::string> out;
    std::filesystem::path root = dir() / "cendrix";
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The one generated file whose relative path ends with `suffix`; empty when none or several.
  std::filesystem::path FindGenerated(const std::string& suffix) const {
    std::filesystem::path found;
    int n = 0;
    for (const auto& f : GeneratedFiles()) {
      if (f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found = dir() / f;
        ++n;
      }
    }
    return n == 1 ? found : std::filesystem::path();
  }

 private:
  static std::vector<std::string> lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

}  // namespace zptest
