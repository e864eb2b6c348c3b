// Repository configuration as `zp blueprint` builds it: the built-in entry, the rewrite of the
// default configuration file, the choice of the active repository and the errors of a bad entry.
// The built-in repository's probe goes to the test build's closed loopback port.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/program_run.h"
#include "zp/build_settings.h"

namespace {

using zptest::ZpRun;

const std::string kBuiltinUrl = std::string(zp::build::kDownloadHost) + "/public/blueprints/${CLIVersion}/";

// A run of `zp -v blueprint` that stops at the instantiation (no blueprint folder given), with
// the configuration output of the context build.
struct BlueprintRun : ZpRun {
  BlueprintRun() { std::filesystem::create_directories(dir() / "bps"); }
  zptest::RunResult Context(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-v", "blueprint", "-b", "nothing-here"};
    args.insert(args.end(), extra.begin(), extra.end());
    return (*this)(args);
  }
  void WriteDefault(const std::string& text) { Write("home/.kelvanor/config.yaml", text); }
  std::string Default() const { return zptest::ReadFile(configFile()); }
  std::string Local(const std::string& name, const std::string& folder) const {
    return "  - name: " + name + "\n    type: local\n    path: " + (dir() / folder).string() + "\n";
  }
};

TEST(ProgramBlueprint, WithoutSectionTheBuiltinRepositoryIsActiveAndWrittenBack) {
  BlueprintRun zp;
  zp.WriteDefault("zp-deploy:\n  url: http://127.0.0.1:9/\n");
  auto r = zp.Context();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Updating CLI config " + zp.configFile().string() + " with blueprint configuration\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Creating blueprint repo configuration map[name:RI Raviroravo type:http url:" + kBuiltinUrl +
                       "]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Active Blueprint Context:\n  Provider: http\n  Name: RI Raviroravo\n  Repository URL: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(zp.Default(), "blueprint:\n  current-repository: RI Raviroravo\n  repositories:\n  - name: RI Raviroravo\n"
                          "    type: http\n    url: " +
                              kBuiltinUrl + "\nzp-deploy:\n  url: http://127.0.0.1:9/\n");
}

TEST(ProgramBlueprint, BuiltinEntryIsCorrectedAndConfiguredRepositoryIsActive) {
  BlueprintRun zp;
  zp.WriteDefault("blueprint:\n  Current-Repository: Mine\n  repositories:\n" + zp.Local("mine", "bps") +
                  "  - name: RI Raviroravo\n    url: https://elsewhere.example/\n    Extra: kept\n"
                  "  - name: secret\n    type: http\n    url: http://u:urlpw@127.0.0.1:9/x/\n    password: hunter2\n"
                  "    token: tok3n\n");
  auto r = zp.Context();
  EXPECT_NE(r.out.find("Active Blueprint Context:\n  Provider: local\n  Repository name: mine\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("map[name:secret password:***** token:***** type:http url:http://u:*****@127.0.0.1:9/x/]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  EXPECT_EQ((r.out + r.err).find("urlpw"), std::string::npos);
  EXPECT_EQ(r.out.find("tok3n"), std::string::npos);
  std::string file = zp.Default();
  EXPECT_NE(file.find("  - extra: kept\n    name: RI Raviroravo\n    type: http\n    url: " + kBuiltinUrl + "\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("current-repository: Mine\n"), std::string::npos) << file;
}

TEST(ProgramBlueprint, ActiveRepositoryChoice) {
  struct Case {
    std::string name;
    std::string repos;  // below "repositories:"
    std::string current;
    std::vector<std::string> flags;
    std::string expected;  // in the output
  };
  BlueprintRun zp;
  std::filesystem::create_directories(zp.dir() / "other");
  const Case cases[] = {
      {"flag picks a repository", zp.Local("mine", "bps") + zp.Local("other", "other"), "mine",
       {"--blueprint-current-repository", "OTHER"}, "Repository name: other\n  Local path: " + (zp.dir() / "other").string()},
      {"later of two equal names", zp.Local("twin", "bps") + zp.Local("twin", "other"), "twin", {},
       "Local path: " + (zp.dir() / "other").string()},
      {"built-in appended after its lower-case twin", zp.Local("ri raviroravo", "bps"), "RI Raviroravo", {},
       "Active Blueprint Context:\n  Provider: http\n  Name: RI Raviroravo"},
  };
  for (const auto& c : cases) {
    zp.WriteDefault("blueprint:\n  current-repository: " + c.current + "\n  repositories:\n" + c.repos);
    auto r = zp.Context(c.flags);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << r.out << r.err;
    // The flag does not reach the file.
    EXPECT_NE(zp.Default().find("current-repository: " + c.current + "\n"), std::string::npos) << c.name;
  }
}

TEST(ProgramBlueprint, BadConfigurationsFailTheBuild) {
  BlueprintRun zp;
  struct Case {
    std::string name;
    std::string section;
    std::vector<std::string> flags;
    std::string error;
  };
  const Case cases[] = {
      {"no match", "  current-repository: nope\n  repositories:\n" + zp.Local("mine", "bps"), {},
       "current repository name 'nope' is not matching with any of the defined repositories"},
      {"flag names no repository", "  repositories:\n" + zp.Local("mine", "bps"),
       {"--blueprint-current-repository", "ghost"},
       "current repository name 'ghost' is not matching with any of the defined repositories"},
      {"entry without type", "  repositories:\n" + zp.Local("mine", "bps") + "  - name: typeless\n", {},
       "repository with index 1 doesn't have all mandatory fields set [type, name]"},
      {"unknown provider", "  repositories:\n  - name: x\n    type: ftp\n", {}, ""},
      {"local folder missing", "  repositories:\n" + zp.Local("gone", "missing-folder"), {},
       "local repository dir [" + (zp.dir() / "missing-folder").string() + "] not found: "},
  };
  for (const auto& c : cases) {
    zp.WriteDefault("blueprint:\n" + c.section);
    auto r = zp.Context(c.flags);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind("Error while reading configuration: " + c.error, 0), 0u) << c.name << "\n" << r.err;
  }
}

TEST(ProgramBlueprint, NamedConfigFileLeavesDefaultFileToItsOwnContent) {
  BlueprintRun zp;
  zp.WriteDefault("zp-release:\n  url: http://127.0.0.1:9/\n");
  zp.Write("named.yaml", "blueprint:\n  current-repository: mine\n  repositories:\n" + zp.Local("mine", "bps"));
  auto r = zp.Context({"--config", "named.yaml"});
  EXPECT_NE(r.out.find("Using configuration file: named.yaml\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Active Blueprint Context:\n  Provider: local\n  Repository name: mine\n"), std::string::npos)
      << r.out;
  std::string file = zp.Default();
  EXPECT_EQ(file.find("mine"), std::string::npos) << file;
  EXPECT_NE(file.find("current-repository: RI Raviroravo\n"), std::string::npos) << file;
  EXPECT_NE(file.find("zp-release:\n  url: http://127.0.0.1:9/\n"), std::string::npos) << file;
  // The named file is never rewritten.
  EXPECT_EQ(zptest::ReadFile(zp.dir() / "named.yaml"),
            "blueprint:\n  current-repository: mine\n  repositories:\n" + zp.Local("mine", "bps"));
}

TEST(ProgramBlueprint, UnreadableRepositoryListInDefaultFileIsNotRewritten) {
  BlueprintRun zp;
  zp.Write("named.yaml", "blueprint:\n  current-repository: mine\n  repositories:\n" + zp.Local("mine", "bps"));
  std::string text = "blueprint:\n  repositories:\n  - just a text\n";
  zp.WriteDefault(text);
  auto r = zp.Context({"--config", "named.yaml"});
  EXPECT_NE(r.out.find("Failed to update default configuration for blueprint. Please update ~/.kelvanor/config.yaml "
                       "manually."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(zp.Default(), text);
}

}  // namespace

namespace {

// `zp` under a pseudo-terminal (the final confirmation needs one), answering "y".
zptest::RunResult RunWithTerminal(const ZpRun& zp, const std::string& args) {
  std::string cmd = std::string(ZP_BINARY) + " " + args;
  return zptest::RunProgram("/usr/bin/script", {"-qec", cmd, "/dev/null"},
                            {{"HOME", zp.home().string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}}, zp.dir(),
                            "y\n");
}

TEST(ProgramBlueprint, GeneratesTheBundledExample) {
  ZpRun zp;
  std::string examples = std::string(ZP_SOURCE_DIR) + "/examples/blueprints";
  auto r = RunWithTerminal(zp, "blueprint -l " + examples + " -b hello-service -a " + examples +
                                   "/hello-service/__test__/answers.yaml");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* f : {"README.md", "k8s/deployment.yaml", "k8s/database.yaml", "config/hello-service.properties",
                        ".dockerignore", "kelvanor/values.zpvals", "kelvanor/secrets.zpvals", "kelvanor/.gitignore"}) {
    EXPECT_TRUE(std::filesystem::exists(zp.dir() / f)) << f << "\n" << r.out;
  }
  EXPECT_NE(zptest::ReadFile(zp.dir() / "k8s/deployment.yaml").find("hello-service"), std::string::npos);
}

TEST(ProgramBlueprint, FailedRunRemovesWhatItCreated) {
  ZpRun zp;
  zp.Write("repo/broken/blueprint.yaml",
           "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: broken\nspec:\n  parameters:\n"
           "    - name: Name\n      type: Input\n      prompt: Name?\n  files:\n"
           "    - path: out/first.txt.tmpl\n    - path: out/deeper/second.txt.tmpl\n");
  zp.Write("repo/broken/out/first.txt.tmpl", "hello {{ .Name }}\n");
  zp.Write("repo/broken/out/deeper/second.txt.tmpl", "{{ .Name | noSuchFunction }}\n");
  zp.Write("answers.yaml", "Name: x\n");
  zp.Write("kept.txt", "mine\n");
  auto r = RunWithTerminal(zp, "blueprint -l repo -b broken -a answers.yaml");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(zptest::StripColors(r.out).find("Error while creating Blueprint: "), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(zp.dir() / "out")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(zp.dir() / "kelvanor")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(zp.dir() / "kept.txt"));
}

// A secret answer that refers to its own key cannot go into the secret file: the message names the
// key and never shows the answer, verbose or not, and no secret file is left behind.
TEST(ProgramBlueprint, CircularSecretAnswerNamesTheKeyOnly) {
  ZpRun zp;
  zp.Write("repo/admin/blueprint.yaml",
           "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: admin\nspec:\n  parameters:\n"
           "    - name: AdminPassword\n      type: SecretInput\n      prompt: Admin password?\n  files:\n"
           "    - path: out/admin.yaml.tmpl\n");
  zp.Write("repo/admin/out/admin.yaml.tmpl", "password: {{ .AdminPassword }}\n");
  zp.Write("answers.yaml", "AdminPassword: x${AdminPassword}y\n");
  for (const std::string flags : {"", "-v "}) {
    auto r = RunWithTerminal(zp, flags + "blueprint -l repo -b admin -a answers.yaml");
    const std::string out = zptest::StripColors(r.out + r.err);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(out.find("Error while creating Blueprint: circular reference in:"), std::string::npos) << out;
    EXPECT_NE(out.find("AdminPassword=REDACTED"), std::string::npos) << out;
    EXPECT_EQ(out.find("${AdminPassword}"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(zp.dir() / "kelvanor/secrets.zpvals")) << flags;
  }
}

}  // namespace
