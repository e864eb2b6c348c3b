// The `kube` and `op` command trees: subcommands, flags per subcommand, their defaults as the
// driver receives them, the deprecation notice of the bare `op`, and the help texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"
#include "zp/build_settings.h"

namespace {

using zptest::KubeRun;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KubeCommands, FlagsThatASubcommandDoesNotHaveAreRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {"kube", "check", "--dry-run"},
      {"kube", "clean", "--wait-for-ready", "1"},
      {"kube", "upgrade", "--clean-before"},
      {"op", "check", "--files", "20240101-120000"},
  };
  for (const auto& args : refused) {
    KubeRun kube;
    auto r = kube(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_TRUE(has(r.err, "unknown flag: " + args[2])) << r.err;
    EXPECT_TRUE(kube.KubectlCalls().empty());
  }
}

// The verbose dump of the parameters the driver received; the missing answers file ends the
// run right after it.
TEST(KubeCommands, WaitDefaultsReachTheDriver) {
  struct Case {
    std::vector<std::string> args;
    std::string waits;
  };
  const std::vector<Case> cases = {
      {{"kube", "check"}, "WaitForReady:2 WaitForOperator:2 WaitForReadyCheck:2 WaitForOperatorCheck:2"},
      {{"kube", "check", "-w", "7", "-o", "0"}, "WaitForReady:7 WaitForOperator:0 WaitForReadyCheck:7 WaitForOperatorCheck:0"},
      {{"kube", "install"}, "WaitForReady:0 WaitForOperator:2 WaitForReadyCheck:2 WaitForOperatorCheck:2"},
      {{"op", "upgrade", "--wait-for-ready", "5"}, "WaitForReady:5 WaitForOperator:2"},
      {{"kube", "clean"}, "WaitForReady:0 WaitForOperator:2"},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const auto& a : {"--repo", "x", "--local-repo", "./repo", "-a", "missing.yaml", "ignored-argument"}) args.push_back(a);
    auto r = kube(args);
    const std::string process = c.args[1];
    EXPECT_TRUE(has(r.out, "[zp kube] Passed parameters: \n{LocalPath:./repo QuickSetup:false BlueprintTemplate: "
                           "AnswerFile:missing.yaml SkipContextCheck:false CfgOverridden:false KeepFiles:true "))
        << r.out;
    EXPECT_TRUE(has(r.out, c.waits)) << process << "\n" << r.out;
    EXPECT_TRUE(has(r.out, " ProcessType:" + process + " ReferenceFiles: GenerationDateTime: ZipFiles:false}\n"))
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Error while invoking blueprint: error while creating local blueprint context: error: "
                           "provided local repository directory [./repo] is not valid\n"))
        << r.err;
  }
}

TEST(KubeCommands, BareOpPrintsTheNoticeAndTheHelp) {
  KubeRun kube;
  auto r = kube({"op"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "Command \"op\" is deprecated, and will be removed in the next release. Please use \"kube\" "
                         "command instead.\n"))
      << r.err;
  EXPECT_TRUE(has(r.out, "Installation blueprint files are used from " + std::string(zp::build::kDownloadHost) +
                             "/public/zp-op-blueprints/"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Available Commands:")) << r.out;

  auto sub = kube({"op", "install", "--help"});
  EXPECT_FALSE(has(sub.err, "deprecated")) << sub.err;
  auto root = kube({"--help"});
  EXPECT_TRUE(has(root.out, "\n  kube ")) << root.out;
  EXPECT_FALSE(has(root.out, "\n  op ")) << root.out;
}

TEST(KubeCommands, HelpShowsTheFlagsOfEachSubcommand) {
  KubeRun kube;
  auto install = kube({"kube", "install", "--help"});
  EXPECT_TRUE(has(install.out, "Do the installation using previously generated yaml files.")) << install.out;
  EXPECT_TRUE(has(install.out, "      # Install using locally downloaded blueprints.\n        # Download the files from ")) << install.out;
  EXPECT_FALSE(has(install.out, "--dev")) << install.out;
  auto upgrade = kube({"kube", "upgrade", "--help"});
  EXPECT_TRUE(has(upgrade.out, "Do the upgrade using previously generated yaml files.")) << upgrade.out;
  EXPECT_FALSE(has(upgrade.out, "--clean-before")) << upgrade.out;
  auto check = kube({"kube", "check", "--help"});
  EXPECT_TRUE(has(check.out, "Wait for availability of the Cendrix operator")) << check.out;
  EXPECT_TRUE(has(check.out, "(default 2)")) << check.out;
  auto images = kube({"kube", "images", "--answers", "a.yaml"});
  EXPECT_EQ(images.status, 0);
  EXPECT_TRUE(has(images.out, "List the images used by the operator installation")) << images.out;
}

}  // namespace
