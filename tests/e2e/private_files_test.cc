// Who may read what the program writes: the installer's working folder is the user's alone
// (answers, values and custom resources there hold passwords), while an ordinary `zp blueprint`
// run keeps the usual modes; no run writes through a link planted at a path it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/kube_fixture.h"
#include "tests/e2e/program_run.h"
#include "tests/support/fake_tools.h"

namespace {

namespace fs = std::filesystem;
using Response = zptest::FakeTools::Response;

// Sets the file-creation mask of the test, and so of the runs, for its life.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Every folder and file below `root` that group or others may use, with its mode.
std::vector<std::string> OpenToOthers(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      out.push_back(fs::relative(e.path(), root).string() + " " + std::to_string(st.st_mode & 0777));
    }
  }
  return out;
}

TEST(KubePrivateFiles, InstallUpgradeAndCheckLeaveNothingReadableByOthers) {
  ScopedUmask mask(022);
  zptest::KubeRun kube;
  // The operator is not there to mark the custom resource deployed: its wait is answered.
  kube.tools.On("kubectl", "wait --for condition=Deployed=True *", Response{"condition met\n"});
  // Without helm (noticed by the tool checks) the operator's release is not waited for.
  kube.tools.Remove("helm");
  kube.env.erase("ZP_SKIP_TOOL_CHECK");
  kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
  const std::vector<std::vector<std::string>> runs = {
      {"kube", "install", "--skip-prompts", "--repo", zptest::FixtureRepo(), "-a",
       zptest::FixtureAnswers("deploy-install.yaml")},
      {"kube", "upgrade", "--skip-prompts", "--dry-run", "--repo", zptest::FixtureRepo(), "-a",
       zptest::FixtureAnswers("deploy-upgrade.yaml")},
      {"kube", "check", "--skip-prompts", "-z", "-w", "0", "-o", "0", "--repo", zptest::FixtureRepo(), "-a",
       zptest::FixtureAnswers("deploy-check.yaml")},
  };
  for (const auto& args : runs) {
    auto r = kube(args);
    ASSERT_EQ(r.status, 0) << args[1] << "\n" << r.out << r.err;
  }
  // Three runs, each with its answers file, custom resource files, templates and values.
  std::size_t answers = 0;
  for (const auto& f : kube.GeneratedFiles()) answers += f.find("/generated_answers_") != std::string::npos;
  EXPECT_EQ(answers, 3u) << ::testing::PrintToString(kube.GeneratedFiles());
  EXPECT_EQ(zptest::ModeOf(kube.dir() / "cendrix"), 0700u);
  EXPECT_EQ(OpenToOthers(kube.dir() / "cendrix"), std::vector<std::string>{});
}

std::string Blueprint(const std::string& params, const std::string& files) {
  return "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: t\nspec:\n  parameters:\n" + params + "  files:\n" +
         files;
}

struct BlueprintRun : zptest::ZpRun {
  BlueprintRun() {
    Write("bps/t/blueprint.yaml",
          Blueprint("    - name: P\n      type: Input\n      prompt: P?\n      saveInZpvals: true\n"
                    "    - name: S\n      type: SecretInput\n      prompt: S?\n",
                    "    - path: deep/out.txt.tmpl\n"));
    Write("bps/t/deep/out.txt.tmpl", "{{ .P }}");
    Write("answers.yaml", "P: x\nS: hidden\n");
  }
  zptest::RunResult Run() {
    return (*this)({"blueprint", "-l", (dir() / "bps").string(), "-b", "t", "-a", "answers.yaml", "-s"});
  }
};

TEST(ProgramBlueprintFiles, OrdinaryRunKeepsTheUsualModes) {
  ScopedUmask mask(022);
  BlueprintRun zp;
  auto r = zp.Run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(zptest::ReadFile(zp.dir() / "deep/out.txt"), "x");
  EXPECT_EQ(zptest::ModeOf(zp.dir() / "deep"), 0755u);
  EXPECT_EQ(zptest::ModeOf(zp.dir() / "deep/out.txt"), 0644u);
  EXPECT_EQ(zptest::ModeOf(zp.dir() / "kelvanor/values.zpvals"), 0644u);
  // The secret file and its folder are the user's alone, as always.
  EXPECT_EQ(zptest::ModeOf(zp.dir() / "kelvanor"), 0700u);
  EXPECT_EQ(zptest::ModeOf(zp.dir() / "kelvanor/secrets.zpvals"), 0600u);
}

TEST(ProgramBlueprintFiles, PlantedLinkAtAnOutputPathEndsTheRunAndLeavesItsTarget) {
  for (const std::string planted : {"kelvanor/secrets.zpvals", "deep/out.txt"}) {
    BlueprintRun zp;
    const fs::path victim = zp.Write("victim.txt", "keep");
    fs::permissions(victim, fs::perms(0644));
    fs::create_directories(zp.dir() / fs::path(planted).parent_path());
    fs::create_symlink(victim, zp.dir() / planted);
    auto r = zp.Run();
    EXPECT_EQ(r.status, 1) << planted;
    EXPECT_NE(r.err.find("open " + planted + ": refusing to write through a symbolic link"), std::string::npos)
        << planted << "\n" << r.err;
    EXPECT_EQ(zptest::ReadFile(victim), "keep") << planted;
    EXPECT_EQ(zptest::ModeOf(victim), 0644u) << planted;
    EXPECT_TRUE(fs::is_symlink(zp.dir() / planted));
  }
}

}  // namespace
