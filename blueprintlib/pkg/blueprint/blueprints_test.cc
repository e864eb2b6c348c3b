/*
 * Runs InstantiateBlueprint end to end in a temporary folder, reading blueprints from an in-memory
 * repository, capturing console output and answering prompts from a script. Fixture links a
 * MemoryRepo into a BlueprintContext, sets the output folder to "kelvanor" and resets the two
 * process-wide prompt flags, because those globals persist between tests and each test depends on
 * its own values. Header builds a minimal blueprint document from parameter and file list bodies.
 * The cases cover rendering, renaming and skipping of files, value and secret files, refused
 * paths, cleanup after failure, include order and limits, prompts, and a bundled example.
 */
#include "blueprintlib/pkg/blueprint/blueprints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/properties/properties.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace blueprint {
namespace {

namespace fs = std::filesystem;

// A repository held in memory: every "<folder>/blueprint.yaml" makes a blueprint.
class MemoryRepo : public repository::BlueprintRepository {
 public:
  // Keys are repository-relative paths such as "bp/blueprint.yaml"; tests assign the whole map
  // before a run.
  std::map<std::string, std::string> files;
  // Lookup is an exact string match; a missing path gives an error whose message names that path.
  zp::Result<std::string> GetFileContents(const std::string& p) override {
    if (auto it = files.find(p); it != files.end()) return it->second;
    return zp::Error("file not found: " + p);
  }
  std::string GetInfo() const override { return "Provider: memory"; }
  std::string GetName() const override { return "memory"; }
  std::string GetProvider() const override { return "memory"; }
  zp::Status Initialize() override { return {}; }
  // Each "<folder>/blueprint.yaml" key yields one blueprint named after its folder, so
  // "b0/blueprint.yaml" gives "b0". The std::map keeps keys sorted, so listing order is
  // lexicographic. Other files can only be reached through GetFileContents.
  zp::Result<repository::Listing> ListBlueprintsFromRepo() override {
    repository::Listing l;
    for (const auto& [path, _] : files) {
      if (!path.ends_with("/blueprint.yaml")) continue;
      std::string folder = path.substr(0, path.size() - std::string("/blueprint.yaml").size());
      repository::GenerateBlueprintFileDefinition(l.Blueprints, folder, "blueprint.yaml", path, std::nullopt);
      l.Paths.push_back(folder);
    }
    return l;
  }
};

// script is declared before kit, so it is constructed first and kit can hold its address.
struct Fixture {
  std::shared_ptr<MemoryRepo> repo = std::make_shared<MemoryRepo>();
  BlueprintContext ctx;
  GeneratedBlueprint generated;
  zptest::ScriptedPrompter script;
  KitPrompter kit{&script};
  // SkipFinalPrompt is set to true so no confirmation is asked, and SkipDeploymentPrompt to false
  // so the deployment question can be tested in up mode.
  Fixture() {
    ctx.ActiveRepo = repo;
    ctx.DefinedRepos = {repo};
    generated.OutputDir = "kelvanor";
    SkipFinalPrompt = true;
    SkipDeploymentPrompt = false;
  }
  // The answers are stored in a member so the pointer passed as answersMap stays valid for the
  // whole call, even though InstantiateBlueprint may remove entries from it. Other arguments: no
  // answers file, strict answers on, defaults not used as values, no prior data, no override
  // defaults and no function provider.
  zp::Result<InstantiateResult> Go(const std::string& path, std::map<std::string, std::string> answers,
                                   bool upMode = false, bool summary = false) {
    answers_ = std::move(answers);
    return InstantiateBlueprint(path, "", true, false, upMode, summary, nullptr, nullptr, &answers_, ctx, generated,
                                nullptr, AskOptions{&kit});
  }

 private:
  std::map<std::string, std::string> answers_;
};

// params and files are indented YAML list bodies, where "    []\n" means an empty list; extra is
// added at spec level, for example "  includeAfter:" blocks.
std::string Header(const std::string& params, const std::string& files, const std::string& extra = "") {
  return "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: t\nspec:\n  parameters:\n" + params +
         "  files:\n" + files + extra;
}

// Expected renames: "x.tmpl.tmpl" loses one ".tmpl" suffix and its trailing blank lines; the
// folder "d.tmpl" loses its suffix; renameTo evaluates app + '.txt' to "MyApp.txt". off.txt is
// skipped because writeIf enabled is false.
TEST(Instantiate, FileLoopRendersRenamesAndSkips) {
  zptest::TempDir dir;
  console::ScopedCapture cap;
  Fixture run;
  run.repo->files = {
      {"bp/blueprint.yaml",
       Header("    - name: app\n      type: Input\n      prompt: App?\n"
              "    - name: pw\n      type: SecretInput\n      prompt: Pw?\n"
              "    - name: enabled\n      type: Confirm\n      prompt: On?\n",
              "    - path: x.tmpl.tmpl\n    - path: d.tmpl/y.yaml.tmpl\n    - path: a.tmpl\n"
              "      renameTo: !expr app + '.txt'\n    - path: off.txt\n      writeIf: enabled\n"
              "    - path: __test__/plain.txt\n    - path: __test__/t.txt.tmpl\n"
              "    - path: __test__/sub/kept.txt\n    - path: copy.bin\n")},
      {"bp/x.tmpl.tmpl", "x={{ .app }}\n\n"},
      {"bp/d.tmpl/y.yaml.tmpl", "pw: {{ .pw }}"},
      {"bp/a.tmpl", "{{ .app | kebabcase }} {{ .missing }}"},
      {"bp/off.txt", "never"},
      {"bp/__test__/plain.txt", "fixture"},
      {"bp/__test__/t.txt.tmpl", "rendered"},
      {"bp/__test__/sub/kept.txt", "kept"},
      {"bp/copy.bin", std::string("\0raw\n ", 6)},
  };
  auto r = run.Go("bp", {{"app", "MyApp"}, {"pw", "s3cret"}, {"enabled", "false"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(zptest::ReadFile("x.tmpl"), "x=MyApp");
  // The secret is rendered as a "!value pw" reference, so "s3cret" reaches neither the project
  // file nor the console.
  EXPECT_EQ(zptest::ReadFile("d/y.yaml.tmpl"), "pw: !value pw");
  // kebabcase turns "MyApp" into "my-app", and a key that is not in the data renders as "<no
  // value>".
  EXPECT_EQ(zptest::ReadFile("MyApp.txt"), "my-app <no value>");
  EXPECT_FALSE(fs::exists("off.txt"));
  // Under __test__, a plain top-level file is left out, a template there is rendered, and a file
  // in a subfolder is copied.
  EXPECT_FALSE(fs::exists("__test__/plain.txt"));
  EXPECT_EQ(zptest::ReadFile("__test__/t.txt"), "rendered");
  EXPECT_EQ(zptest::ReadFile("__test__/sub/kept.txt"), "kept");
  // Six bytes beginning with a NUL must be copied unchanged.
  EXPECT_EQ(zptest::ReadFile("copy.bin"), std::string("\0raw\n ", 6));
  EXPECT_EQ(*r->Data->TemplateData.Get("pw"), yaml::Value("!value pw"));
  // Template data holds the reference, while summary data masks the secret as "*****".
  EXPECT_EQ(*r->Data->SummaryData.Get("pw"), yaml::Value("*****"));
  EXPECT_NE(cap.out().find("Please refer to file 'kelvanor/secrets.zpvals' for the default secrets\n"),
            std::string::npos);
  EXPECT_EQ(cap.out().find("s3cret"), std::string::npos);
}

// Only parameters marked saveInZpvals reach values.zpvals, with keys sorted. Secret inputs go to
// secrets.zpvals, which gets mode 0600 and is listed in .gitignore.
TEST(Instantiate, ValueAndSecretFiles) {
  zptest::TempDir dir;
  console::ScopedCapture cap;
  Fixture run;
  run.repo->files = {
      {"bp/blueprint.yaml",
       Header("    - name: app name\n      type: Input\n      prompt: A?\n      saveInZpvals: true\n"
              "    - name: lead\n      type: Input\n      prompt: L?\n      saveInZpvals: true\n"
              "    - name: notSaved\n      type: Input\n      prompt: N?\n"
              "    - name: flag\n      type: Confirm\n      prompt: F?\n      saveInZpvals: true\n"
              "    - name: token\n      type: SecretInput\n      prompt: T?\n",
              "    []\n")},
  };
  auto r = run.Go("bp", {{"app name", "c:d"}, {"lead", " x y"}, {"notSaved", "n"}, {"flag", "true"}, {"token", "t0k=n"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::string values = zptest::ReadFile("kelvanor/values.zpvals");
  EXPECT_EQ(values,
            "# This file includes all non-secret values, you can add variables here and then refer them with '!value' "
            "tag in YAML files\napp\\ name = c:d\nflag = true\nlead = \\ x y\n");
  std::string secrets = zptest::ReadFile("kelvanor/secrets.zpvals");
  EXPECT_EQ(zptest::ReadFile("kelvanor/.gitignore"), "secrets.zpvals");
  struct stat st;
  ASSERT_EQ(::stat("kelvanor/secrets.zpvals", &st), 0);
  // The 0777 mask keeps only the permission bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Both read back equal with the properties reader.
  auto readValues = properties::Parse(values);
  ASSERT_TRUE(readValues.ok());
  EXPECT_EQ(*readValues->Get("app name"), "c:d");
  EXPECT_EQ(*readValues->Get("lead"), " x y");
  EXPECT_EQ(*readValues->Get("flag"), "true");
  EXPECT_EQ(readValues->Get("notSaved"), nullptr);
  auto readSecrets = properties::Parse(secrets);
  ASSERT_TRUE(readSecrets.ok());
  EXPECT_EQ(readSecrets->size(), 1u);
  EXPECT_EQ(*readSecrets->Get("token"), "t0k=n");
}

// With suppressKelvanorFolder no output folder is created, yet the console message still names the
// secrets file path inside it.
TEST(Instantiate, SuppressedOutputFolderAndMalformedValue) {
  zptest::TempDir dir;
  console::ScopedCapture cap;
  Fixture run;
  run.repo->files = {{"bp/blueprint.yaml",
                      "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  suppressKelvanorFolder: true\nspec:\n"
                      "  parameters:\n    - name: v\n      type: Input\n      prompt: V?\n"}};
  auto r = run.Go("bp", {{"v", "x"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(fs::exists("kelvanor"));
  EXPECT_NE(cap.out().find("Please refer to file 'kelvanor/secrets.zpvals'"), std::string::npos);

  // A value file whose reference is malformed fails before the file exists.
  GeneratedBlueprint g;
  // The "${open" reference has no closing brace; the test expects the error before any folder in
  // the path is created.
  auto st = writeConfigToFile("# c", yaml::Map{{"a", "${open"}}, g, "out/v.zpvals");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "malformed expression");
  EXPECT_FALSE(fs::exists("out"));
}

// Each case uses its own temporary folder and fixture. first.txt comes before the refused entry,
// yet the test expects it unwritten and nothing recorded in GeneratedFiles.
TEST(Instantiate, RefusedOutputPathsLeaveNoFiles) {
  struct Case {
    std::string file;
    std::string wantError;
  };
  // For a.tmpl the reported path is "../escape", with the template suffix already removed;
  // "sub/../../up.txt" is refused because it leads one level above the current folder.
  const Case cases[] = {
      {"    - path: a.tmpl\n      renameTo: ../escape.tmpl\n", "output path ../escape is outside the current folder"},
      {"    - path: a.txt\n      renameTo: /tmp/abs.txt\n", "output path /tmp/abs.txt is outside the current folder"},
      {"    - path: a.txt\n      renameTo: sub/../../up.txt\n",
       "output path sub/../../up.txt is outside the current folder"},
  };
  for (const auto& c : cases) {
    zptest::TempDir dir;
    console::ScopedCapture cap;
    Fixture run;
    run.repo->files = {{"bp/blueprint.yaml", Header("    []\n", "    - path: first.txt\n" + c.file)},
                       {"bp/first.txt", "1"},
                       {"bp/a.tmpl", "a"},
                       {"bp/a.txt", "a"}};
    auto r = run.Go("bp", {});
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().message(), c.wantError);
    EXPECT_TRUE(run.generated.GeneratedFiles.empty()) << c.file;
    EXPECT_FALSE(fs::exists("kelvanor"));
    EXPECT_FALSE(fs::exists("first.txt"));
  }
}

// src/mine.txt exists before the run and survives Cleanup, while src/new.txt, created by the run,
// is removed. The render fails on the unterminated action in bad.tmpl, and the error names that
// file.
TEST(Instantiate, FailedRunRemovesExactlyWhatItCreated) {
  zptest::TempDir dir;
  dir.Write("src/mine.txt", "user");
  console::ScopedCapture cap;
  Fixture run;
  run.repo->files = {{"bp/blueprint.yaml",
                      Header("    []\n", "    - path: src/new.txt\n    - path: src/mine.txt\n    - path: bad.tmpl\n")},
                     {"bp/src/new.txt", "n"},
                     {"bp/src/mine.txt", "overwritten"},
                     {"bp/bad.tmpl", "{{ .x "}};
  auto r = run.Go("bp", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("bad.tmpl"), std::string::npos) << r.error().message();
  // The failed run leaves cleanup to its caller, which calls Cleanup on the recorded
  // GeneratedBlueprint.
  ASSERT_TRUE(run.generated.Cleanup({}).ok());
  EXPECT_FALSE(fs::exists("kelvanor"));
  EXPECT_FALSE(fs::exists("src/new.txt"));
  EXPECT_TRUE(fs::exists("src/mine.txt"));
}

// The expected variable order a, m, useB, c shows includeBefore blueprints first, then the
// blueprint's own parameters, then includeAfter blueprints. b is skipped because useB is false,
// and bafter, included only by b, is skipped with it.
TEST(Instantiate, IncludesRunInOrderAndCyclesAreRefused) {
  zptest::TempDir dir;
  console::ScopedCapture cap;
  Fixture run;
  auto param = [](const std::string& name) {
    return "    - name: " + name + "\n      type: Input\n      prompt: " + name + "?\n";
  };
  run.repo->files = {
      {"main/blueprint.yaml",
       Header(param("m") + "    - name: useB\n      type: Confirm\n      prompt: B?\n", "    - path: m.txt\n",
              "  includeBefore:\n    - blueprint: a\n"
              "  includeAfter:\n    - blueprint: b\n      includeIf: useB\n      parameterOverrides:\n"
              "        - name: b\n          default: fromParent\n    - blueprint: c\n")},
      {"main/m.txt", "m"},
      {"a/blueprint.yaml", Header(param("a"), "    - path: a.txt\n")},
      {"a/a.txt", "a"},
      {"b/blueprint.yaml", Header(param("b"), "    - path: b.txt\n", "  includeAfter:\n    - blueprint: bafter\n")},
      {"b/b.txt", "b"},
      {"bafter/blueprint.yaml", Header(param("ba"), "    - path: ba.txt\n")},
      {"bafter/ba.txt", "ba"},
      {"c/blueprint.yaml", Header(param("c"), "    - path: c.txt\n")},
      {"c/c.txt", "c"},
  };
  auto r = run.Go("main", {{"m", "1"}, {"useB", "false"}, {"a", "2"}, {"c", "3"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> names;
  for (const auto& v : r->Config->Variables) names.push_back(v.Name.Value);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "m", "useB", "c"}));
  EXPECT_TRUE(fs::exists("a.txt"));
  EXPECT_FALSE(fs::exists("b.txt"));
  EXPECT_FALSE(fs::exists("ba.txt"));  // included after a skipped blueprint
  EXPECT_TRUE(fs::exists("c.txt"));

  // With b used, its override default and its own after-include apply.
  fs::remove_all("kelvanor");
  // The second run turns strict answers off and uses defaults as values, so b, which has no
  // answer, takes the override default "fromParent" from the parent's include entry.
  Fixture again;
  again.repo->files = run.repo->files;
  std::map<std::string, std::string> answers = {{"m", "1"}, {"useB", "true"}, {"a", "2"}, {"c", "3"}, {"ba", "4"}};
  auto r2 = InstantiateBlueprint("main", "", false, true, false, false, nullptr, nullptr, &answers, again.ctx,
                                 again.generated, nullptr, AskOptions{&again.kit});
  ASSERT_TRUE(r2.ok()) << r2.error().message();
  EXPECT_EQ(*r2->Data->TemplateData.Get("b"), yaml::Value("fromParent"));
  EXPECT_TRUE(fs::exists("ba.txt"));

  // x includes y after itself and y includes x before itself; the error shows the full include
  // path and no file is recorded.
  Fixture cyc;
  cyc.repo->files = {
      {"x/blueprint.yaml", Header("    []\n", "    - path: x.txt\n", "  includeAfter:\n    - blueprint: y\n")},
      {"y/blueprint.yaml", Header("    []\n", "    - path: y.txt\n", "  includeBefore:\n    - blueprint: x\n")},
  };
  auto rc = cyc.Go("x", {});
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().message(), "blueprint [x] includes itself: x -> y -> x");
  EXPECT_TRUE(cyc.generated.GeneratedFiles.empty());
}

// Includes from a repository we do not control: a long chain and a diamond (each level
// including the next twice) end at once with an error, before anything is written.
TEST(Instantiate, IncludeChainsAndDiamondsAreBounded) {
  // The chain case has 10000 levels and is stopped at the 64-level depth limit, with b64 named in
  // the error. In the diamond case each level includes the next one twice, so 26 levels would give
  // 2^26 - 1 copies, far above the 1000-blueprint limit reported for the root b0.
  zptest::TempDir dir;
  console::ScopedCapture cap;
  auto include = [](int next, int times) {
    std::string out = "  includeAfter:\n";
    for (int i = 0; i < times; ++i) out += "    - blueprint: b" + std::to_string(next) + "\n";
    return out;
  };
  struct Case {
    const char* name;
    int levels;
    int includesPerLevel;
    std::string message;
  } cases[] = {
      {"chain", 10000, 1, "blueprint [b64] is included more than 64 levels deep"},
      {"diamond", 26, 2, "blueprint [b0] makes the composition hold more than 1000 blueprints"},
  };
  for (const auto& c : cases) {
    Fixture run;
    // The last level has no includes, because i + 1 < levels fails there.
    for (int i = 0; i < c.levels; ++i) {
      run.repo->files["b" + std::to_string(i) + "/blueprint.yaml"] =
          Header("    []\n", "    []\n", i + 1 < c.levels ? include(i + 1, c.includesPerLevel) : "");
    }
    auto r = run.Go("b0", {});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_TRUE(run.generated.GeneratedFiles.empty()) << c.name;
  }
}

// A blueprint included twice is still composed twice, each copy with its own overrides.
TEST(Instantiate, BlueprintIncludedTwiceKeepsEachIncludesOverrides) {
  // Calls getBlueprintConfig directly with the listing from initCurrentRepoClient. Blueprints[0]
  // is top, followed by the two copies of d in include order, each with its own default, which
  // shows the copies do not share one config.
  console::ScopedCapture cap;
  Fixture run;
  run.repo->files = {
      {"top/blueprint.yaml",
       Header("    []\n", "    []\n",
              "  includeAfter:\n    - blueprint: d\n      parameterOverrides:\n        - name: p\n          default: one\n"
              "    - blueprint: d\n      parameterOverrides:\n        - name: p\n          default: two\n")},
      {"d/blueprint.yaml", Header("    - name: p\n      type: Input\n      prompt: p?\n", "    []\n")},
  };
  auto listing = run.ctx.initCurrentRepoClient();
  ASSERT_TRUE(listing.ok());
  auto composed = getBlueprintConfig(run.ctx, *listing, "top", {VarField{}}, "");
  ASSERT_TRUE(composed.ok()) << composed.error().message();
  ASSERT_EQ(composed->Blueprints.size(), 3u);
  EXPECT_EQ(composed->Blueprints[1].BlueprintConfig->Variables[0].Default.Value, "one");
  EXPECT_EQ(composed->Blueprints[2].BlueprintConfig->Variables[0].Default.Value, "two");
}

// SkipFinalPrompt is turned off to enable the confirmation. With no answers map, the single
// scripted "n" is taken by "V?", so the confirmation finds no reply and the prompter's error is
// returned.
TEST(Instantiate, ConfirmationsAndDeploymentQuestion) {
  zptest::TempDir dir;
  console::ScopedCapture cap;
  Fixture run;
  run.repo->files = {{"bp/blueprint.yaml", Header("    - name: v\n      type: Input\n      prompt: V?\n",
                                                  "    - path: f.txt\n")},
                     {"bp/f.txt", "f"}};
  SkipFinalPrompt = false;
  run.script.Then("n");
  auto r = InstantiateBlueprint("bp", "", false, false, false, false, nullptr, nullptr, nullptr, run.ctx,
                                run.generated, nullptr, AskOptions{&run.kit});
  // No answers: the question is asked first ("n" is the reply to V?), then the confirmation.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no scripted reply for \"Confirm to generate blueprint files?\"");
  // "val" answers "V?" and "n" declines the confirmation, so the run is cancelled before any file
  // is written.
  run.script.Then("val").Then("n");
  r = InstantiateBlueprint("bp", "", false, false, false, false, nullptr, nullptr, nullptr, run.ctx, run.generated,
                           nullptr, AskOptions{&run.kit});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "blueprint generation cancelled");
  EXPECT_EQ(run.script.asked.back().message, "Confirm to generate blueprint files?");
  EXPECT_FALSE(fs::exists("f.txt"));

  // Deployment question answered no: every file is written, then the run fails.
  SkipFinalPrompt = true;
  // In up mode with a summary, the deployment question comes after every file has been written;
  // "n" fails the run and leaves those files in place.
  run.script.Then("n");
  r = run.Go("bp", {{"v", "x"}}, true, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "zp execution cancelled");
  EXPECT_EQ(run.script.asked.back().message, "Do you want to proceed to the deployment with these values?");
  EXPECT_TRUE(fs::exists("f.txt"));
  EXPECT_TRUE(fs::exists("kelvanor/values.zpvals"));
  EXPECT_NE(cap.out().find("Generating all files and exiting..."), std::string::npos);
}

// Uses the example blueprints on disk with an answers file and strict answers. The test expects no
// prompt at all, not even the final confirmation, although SkipFinalPrompt is false.
TEST(Instantiate, BundledExample) {
  zptest::TempDir dir;
  console::ScopedCapture cap;
  auto ctx = ConstructLocalBlueprintContext(std::string(ZP_SOURCE_DIR) + "/examples/blueprints");
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  SkipFinalPrompt = false;
  GeneratedBlueprint generated;
  generated.OutputDir = "kelvanor";
  zptest::ScriptedPrompter script;  // strict answers: nothing is asked
  KitPrompter kit(&script);
  auto r = InstantiateBlueprint(
      "hello-service", std::string(ZP_SOURCE_DIR) + "/examples/blueprints/hello-service/__test__/answers.yaml", true,
      false, false, false, nullptr, nullptr, nullptr, *ctx, generated, nullptr, AskOptions{&kit});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(script.asked.empty());
  EXPECT_NE(zptest::ReadFile("k8s/deployment.yaml").find("replicas: 3"), std::string::npos);
  EXPECT_NE(zptest::ReadFile("k8s/database.yaml").find("password: !value DatabasePassword"), std::string::npos);
  EXPECT_NE(zptest::ReadFile("config/hello-service.properties").find("app.environment=prod"), std::string::npos);
  EXPECT_NE(zptest::ReadFile("README.md").find("# hello-service"), std::string::npos);
  EXPECT_EQ(zptest::ReadFile(".dockerignore"), "kelvanor/secrets.zpvals\n*.log\n");
  // answers.yaml sits under __test__ in the example, so it is not copied to the output.
  EXPECT_FALSE(fs::exists("answers.yaml"));
  EXPECT_NE(zptest::ReadFile("kelvanor/secrets.zpvals").find("DatabasePassword = change-me"), std::string::npos);
  EXPECT_NE(zptest::ReadFile("kelvanor/values.zpvals").find("AppName = hello-service"), std::string::npos);
  EXPECT_NE(cap.out().find("Apply the manifests"), std::string::npos);
}

}  // namespace
}  // namespace blueprint
