// The small commands of `zp`: kube and op help, mistyped subcommands, wrapper, license, completion.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/program_run.h"
#include "zp/build_settings.h"

namespace {

using zptest::ModeOf;
using zptest::ZpRun;

std::string OperatorLocation() {
  return std::string(zp::build::kDownloadHost) + "/public/zp-op-blueprints/" + zp::build::kCliVersion + "/";
}

TEST(ProgramCommands, KubeAndOpHelpNameTheBlueprintLocation) {
  ZpRun zp;
  auto kube = zp({"kube"});
  EXPECT_EQ(kube.status, 0) << kube.err;
  EXPECT_EQ(kube.err, "");
  EXPECT_NE(kube.out.find("\nInstallation blueprint files are used from " + OperatorLocation() + ".\n\n"),
            std::string::npos)
      << kube.out;

  auto op = zp({"op"});
  EXPECT_EQ(op.status, 0) << op.err;
  EXPECT_EQ(op.err,
            "Command \"op\" is deprecated, and will be removed in the next release. Please use \"kube\" command "
            "instead.\n\n");
  EXPECT_NE(op.out.find("right order.\nInstallation blueprint files are used from " + OperatorLocation() + ".\n"),
            std::string::npos)
      << op.out;

  auto root = zp({"help"});
  EXPECT_EQ(root.out.find("\n  op "), std::string::npos) << root.out;
  EXPECT_FALSE(std::filesystem::exists(zp.configFile().string() + ".none"));
}

// A word that names no subcommand of a help-only parent fails like one unknown to the root, with
// the parent's usage; the parent alone, its help and its flags still show the help.
TEST(ProgramCommands, HelpOnlyParentsRefuseAnUnknownSubcommand) {
  const struct {
    std::vector<std::string> args;
    std::string refused;  // empty: the help of `parent` is shown
    std::string parent;
  } cases[] = {
      {{"kube", "instal"}, "instal", "zp kube"},
      {{"plugin", "deploy", "lst"}, "lst", "zp plugin deploy"},
      {{"generate", "zp-deplyo"}, "zp-deplyo", "zp generate"},
      {{"kube", "images", "lst"}, "lst", "zp kube images"},
      {{"kube", "instal", "--help"}, "instal", "zp kube"},
      {{"completion", "bsh"}, "bsh", "zp completion"},
      {{"instal"}, "instal", "zp"},
      {{"kube"}, "", "zp kube"},
      {{"kube", "images"}, "", "zp kube images"},
      {{"plugin"}, "", "zp plugin"},
      {{"plugin", "deploy"}, "", "zp plugin deploy"},
      {{"generate"}, "", "zp generate"},
      {{"kube", "help"}, "", "zp kube"},
      {{"kube", "--help"}, "", "zp kube"},
      {{"kube", "images", "--answers", "f.yaml"}, "", "zp kube images"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += " " + a;
    SCOPED_TRACE("zp" + label);
    ZpRun zp;
    auto r = zp(c.args);
    std::string usage = "Usage:\n  " + c.parent + " [command]\n";
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
    } else {
      std::string message = "unknown command \"" + c.refused + "\" for \"" + c.parent + "\"";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("Error: " + message + "\n" + usage, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("Error occurred when running command: " + message + "\n"), std::string::npos) << r.err;
    }
    // Neither path reads or writes the configuration.
    EXPECT_FALSE(std::filesystem::exists(zp.configFile()));
  }
}

TEST(ProgramCommands, HelpAndCompletionLookPastAMistypedSubcommand) {
  ZpRun zp;
  auto help = zp({"help", "kube", "instal"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage:\n  zp kube [command]\n"), std::string::npos) << help.out;

  auto choices = zp({"__complete", "kube", "ins"});
  EXPECT_EQ(choices.status, 0) << choices.err;
  EXPECT_EQ(choices.out, "install\tInstall Deploy or Release on a Kubernetes cluster\n:4\n");
}

TEST(ProgramCommands, WrapperRewritesItsFilesWithSafeModes) {
  ZpRun zp;
  for (int run = 0; run < 2; ++run) {
    auto r = zp({"wrapper"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ModeOf(zp.dir() / "zpw"), 0755u);
    EXPECT_EQ(ModeOf(zp.dir() / "zpw.bat"), 0755u);
    EXPECT_EQ(ModeOf(zp.dir() / ".kelvanor"), 0755u);
    EXPECT_EQ(ModeOf(zp.dir() / ".kelvanor" / "wrapper.conf"), 0644u);
    EXPECT_EQ(zptest::ReadFile(zp.dir() / ".kelvanor" / "wrapper.conf"),
              std::string("CLI_BASE_URL=\"") + zp::build::kDownloadHost + "/public/zp-cli\"\nCLI_VERSION=\"" +
                  zp::build::kCliVersion + "\"");
    std::string script = zptest::ReadFile(zp.dir() / "zpw");
    EXPECT_NE(script.find("\"${ZPW_DIR}/.kelvanor/wrapper.conf\""), std::string::npos);
    EXPECT_NE(script.find("--proto '=https'"), std::string::npos);
    EXPECT_NE(zptest::ReadFile(zp.dir() / "zpw.bat").find(".kelvanor\\\\wrapper.conf"), std::string::npos);
    // Spoil the files between runs: the second run truncates and rewrites them.
    zp.Write("zpw", std::string(20000, 'x'));
    std::filesystem::permissions(zp.dir() / "zpw", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  auto r = zp({"-v", "wrapper"});
  EXPECT_NE(r.out.find("Generating wrapper files... done.\n"), std::string::npos) << r.out;
}

TEST(ProgramCommands, WrapperScriptRefusesPlainHttpDownloads) {
  ZpRun zp;
  ASSERT_EQ(zp({"wrapper"}).status, 0);
  zp.Write(".kelvanor/wrapper.conf", "CLI_BASE_URL=\"http://127.0.0.1:9/public/zp-cli\"\nCLI_VERSION=\"1.2.3\"");
  auto r = zptest::RunProgram("/bin/bash", {(zp.dir() / "zpw").string(), "version"},
                              {{"HOME", zp.home().string()}, {"PATH", "/usr/bin:/bin"}}, zp.dir());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Could not download zp binary from: http://127.0.0.1:9/public/zp-cli/1.2.3/linux-amd64/zp"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(zp.home() / ".kelvanor/wrapper/1.2.3/zp"));
}

TEST(ProgramCommands, WrapperRunsThePinnedBinaryOnceInstalled) {
  ZpRun zp;
  ASSERT_EQ(zp({"wrapper"}).status, 0);
  auto pinned = zp.home() / ".kelvanor/wrapper" / zp::build::kCliVersion / "zp";
  std::filesystem::create_directories(pinned.parent_path());
  std::filesystem::copy_file(ZP_BINARY, pinned);
  auto r = zptest::RunProgram("/bin/bash", {(zp.dir() / "zpw").string(), "-q", "version"},
                              {{"HOME", zp.home().string()}, {"PATH", "/usr/bin:/bin"}}, zp.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(std::string("CLI version:             ") + zp::build::kCliVersion, 0), 0u) << r.out;
}

TEST(ProgramCommands, LicenseListsTheLinkedComponents) {
  ZpRun zp;
  auto r = zp({"license"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("## Licenses information\n\nThis notice contains information about the OSS software used in "
                        "the ZP CLI.\nThe ZP CLI uses the following Open source components. Visit the respective URL "
                        "to view their licence\n" +
                            std::string(104, '-') + "\n\n",
                        0),
            0u);
  for (const char* c : {"libcurl", "libarchive", "libgit2", "nlohmann/json", "OpenSSL", "PCRE2", "RE2", "libstdc++",
                        "libgcc", "GCC Runtime Library Exception"}) {
    EXPECT_NE(r.out.find(c), std::string::npos) << c;
  }
  // One web address per line.
  std::string body = r.out.substr(r.out.find("\n\n", r.out.find("----")) + 2);
  std::size_t lines = std::count(body.begin(), body.end(), '\n');
  std::size_t urls = 0;
  for (std::size_t at = body.find("https://"); at != std::string::npos; at = body.find("https://", at + 1)) ++urls;
  EXPECT_EQ(lines, urls);
}

TEST(ProgramCommands, BashCompletionCompletesVersion) {
  ZpRun zp;
  auto script = zp({"completion", "bash"});
  ASSERT_EQ(script.status, 0) << script.err;
  zp.Write("zp-completion.bash", script.out);
  std::string bin = std::filesystem::path(ZP_BINARY).parent_path().string();
  std::string test =
      "source ./zp-completion.bash\n"
      "COMP_WORDS=(zp vers); COMP_CWORD=1; COMP_LINE='zp vers'; COMP_POINT=${#COMP_LINE}\n"
      "complete -p zp >/dev/null || exit 3\n"
      "fn=$(complete -p zp | sed -E 's/.*-F ([^ ]+).*/\\1/')\n"
      "$fn zp vers zp\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  zp.Write("t.sh", test);
  auto r = zptest::RunProgram("/bin/bash", {"t.sh"}, {{"HOME", zp.home().string()}, {"PATH", bin + ":/usr/bin:/bin"}},
                              zp.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "version\n") << r.err;
}

}  // namespace
