// Whole installer flows on one fake cluster: install, check, upgrade and clean of each server one
// after another, each step reading what the earlier ones left (answers, files, cluster objects).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;
using Response = zptest::FakeTools::Response;
using zptest::FixtureAnswers;
using zptest::FixtureRepo;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Flow {
  std::string name;
  std::string serverType;  // "cnx-deploy"
  std::string shortName;   // "zpd"
  std::string kind;        // of the custom resource
  std::string crd;
};

class KubeFlow : public ::testing::TestWithParam<Flow> {
 protected:
  void SetUp() override {
    // No operator runs in the fake cluster: every wait is answered at once.
    fx.On("kubectl", "wait *", Response{"condition met\n"});
    kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
    // The helm release the operator makes of the custom resource.
    const Flow& f = GetParam();
    fx.AddHelmRelease({{"name", "cnx-" + f.shortName + "-cendrix"},
                       {"namespace", "cendrix"},
                       {"chart", (f.name == "deploy" ? "cendrix-deploy-" : "cendrix-release-") + std::string("24.1.0")}});
  }

  zptest::RunResult Run(const std::string& op, const std::string& answers, Lines extra = {}) {
    Lines args{"kube", op, "--skip-prompts", "--repo", FixtureRepo(), "-a", FixtureAnswers(answers)};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }
  // The run folders of the server, oldest first.
  std::vector<fs::path> Runs() const {
    std::vector<fs::path> out;
    fs::path root = kube.dir() / "cendrix" / GetParam().serverType / "cendrix";
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The objects of the fake cluster in the namespace, as "Kind/name".
  Lines ObjectsIn(const std::string& ns) const {
    Lines out;
    Json state = fx.State();
    for (const auto& o : state["objects"]) {
      if (o["metadata"].value("namespace", "") == ns) {
        out.push_back(o["kind"].get<std::string>() + "/" + o["metadata"]["name"].get<std::string>());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  zptest::KubeRun kube;
  zptest::FakeTools& fx = kube.tools;
};

TEST_P(KubeFlow, InstallCheckUpgradeClean) {
  const Flow& f = GetParam();
  const std::string cr = "cnx-" + f.shortName + "-cendrix";

  auto r = Run("install", f.name + "-install.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(fx.Object(f.kind, "cendrix", cr)) << r.out;
  ADD_FAILURE() << "INSTALL\n" << r.out << r.err;

  r = Run("check", f.name + "-check.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ADD_FAILURE() << "CHECK\n" << r.out << r.err;

  r = Run("upgrade", f.name + "-upgrade.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ADD_FAILURE() << "UPGRADE\n" << r.out << r.err;

  r = Run("clean", f.name + "-clean.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ADD_FAILURE() << "CLEAN\n" << r.out << r.err;
  EXPECT_EQ(ObjectsIn("cendrix"), Lines{});
  for (const auto& c : fx.CallLines("kubectl")) ADD_FAILURE() << c;
  EXPECT_FALSE(has(r.out, "adm1n-Secret"));
}

INSTANTIATE_TEST_SUITE_P(Servers, KubeFlow,
                         ::testing::Values(Flow{"deploy", "cnx-deploy", "zpd", "CendrixDeploy",
                                                "cendrixdeploys.zpd.cendrix.com"},
                                           Flow{"release", "cnx-release", "zpr", "CendrixRelease",
                                                "cendrixreleases.zpr.cendrix.com"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
