/*
 * Tests the image-listing code in two layers: first the standalone helpers, then whole ListImages
 * runs. The helpers pull image texts out of rendered output, cut text before the first delimiter,
 * fill missing params from a versions map and render values texts. In the whole runs, every docker
 * call goes through RecordingDocker, which a scoped runner installs. It records each command's
 * arguments and snapshots the files of the mounted folder at run time. Tests can therefore check
 * what docker was given, what remains in the scratch folder afterwards and with which permission
 * bits. ListImagesTest gives each test its own temporary folder, points TMPDIR into it, captures
 * console output and restores the quiet flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/images/images.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "yaml/yaml.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Masks with 07777, so the result holds the permission bits plus setuid, setgid and sticky. A
// failed stat gives 0, which never equals an expected mode such as 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Answers docker in-process and keeps, for each run, the mounted files as they were then.
class RecordingDocker : public proc::Runner {
 public:
  // One file of the mounted folder, as read at the moment of a run.
  struct Mounted {
    std::string name, content;
    unsigned mode;
  };
  // Arguments of every command in call order, including commands other than "run".
  std::vector<std::vector<std::string>> calls;
  std::vector<Mounted> mounted;
  std::string renderOutput;
  // Exit code given only to "run" commands; every other command exits 0.
  int runExit = 0;
  std::function<void()> duringRun;  // as if something happened while the container runs

  // Every tool resolves to a path under "/fake/", so no real binary is searched for.
  zp::Result<std::string> LookPath(const std::string& name) override { return "/fake/" + name; }
  proc::Outcome Run(const proc::Command& cmd) override {
    calls.push_back(cmd.Args);
    proc::Outcome o;
    o.started = true;
    o.exitCode = 0;
    if (!cmd.Args.empty() && cmd.Args[0] == "run") {
      // The bound "i + 1 < size" guarantees a value after "-v". The host folder is the text before
      // the first ':', so "/t/x:/work" yields "/t/x".
      for (std::size_t i = 0; i + 1 < cmd.Args.size(); ++i) {
        if (cmd.Args[i] != "-v") continue;
        std::string folder = cmd.Args[i + 1].substr(0, cmd.Args[i + 1].find(':'));
        for (const auto& e : fs::directory_iterator(folder)) {
          mounted.push_back({e.path().filename().string(), zptest::ReadFile(e.path()), modeOf(e.path())});
        }
        break;  // every file shares the one folder
      }
      // Called after the snapshot and before the outcome is filled in, so the hook acts while the
      // mounted files still exist, as during a real run.
      if (duringRun) duringRun();
      o.exitCode = runExit;
      o.output = renderOutput;
    }
    return o;
  }
};

// Writes the text to dir/zp-op/override-defaults.yaml, replacing any earlier file, and returns dir
// unchanged, so dir can serve as LocalPath.
std::string versionsBlueprint(const std::string& dir, const std::string& text) {
  fs::create_directories(fs::path(dir) / "zp-op");
  std::FILE* f = std::fopen((fs::path(dir) / "zp-op" / "override-defaults.yaml").c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return dir;
}

TEST(FindImageKeys, CollectsImageTextsAtAnyDepth) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> expected;
  };
  // Covers sorting and duplicates, leading docker chatter, nested mappings, non-text values, empty
  // documents and input without any delimiter.
  const Case cases[] = {
      {"sorted and unique",
       "---\nkind: A\nspec:\n  containers:\n  - image: b/x:1\n  - image: a/y:2\n---\nimage: b/x:1\n",
       {"a/y:2", "b/x:1"}},
      {"docker messages before the first delimiter",
       "Unable to find image 'r/op:1' locally\n1: Pulling from r/op\nStatus: Downloaded newer image\n---\nimage: a:1\n",
       {"a:1"}},
      {"a mapping under image gives only the texts below it",
       "---\nimage:\n  repository: r/x\n  tag: \"1\"\n  image: nested:2\n",
       {"nested:2"}},
      {"non-text values and keys are skipped",
       "---\nimage: 12\nlist: [image, {image: l:1}]\n1: {image: k:1}\n", {"k:1", "l:1"}},
      {"empty documents and scalars", "---\n---\nplain\n---\n- 1\n", {}},
      {"no delimiter keeps the text whole", "image: whole:1\n", {"whole:1"}},
  };
  // Each case is checked on its own, and its name labels any failure.
  for (const auto& c : cases) {
    auto r = images::findImageKeys(c.output);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

// The unterminated flow list cannot be decoded, and the error carries the decoder's "yaml: "
// prefix.
TEST(FindImageKeys, UndecodableOutputFails) {
  auto r = images::findImageKeys("---\na: [b\n");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), HasSubstr("yaml: "));
}

TEST(RemoveBeforeFirstDelimiter, DropsThroughTheFirstOccurrenceOnly) {
  // Only the first delimiter and the text before it go, so the later "---" stays. Text without the
  // marker is returned unchanged, and the marker alone gives an empty text.
  EXPECT_EQ(images::removeBeforeFirstDelimiter("x\n---\na\n---\nb", "---"), "\na\n---\nb");
  EXPECT_EQ(images::removeBeforeFirstDelimiter("no marker", "---"), "no marker");
  EXPECT_EQ(images::removeBeforeFirstDelimiter("---", "---"), "");
}

// The keys are built from the capitalised server type. For example, "deploy" reads
// RepositoryNameDeploy and OperatorImageTagDeploy, which yield "downer/deploy-operator" and
// "24.1.0".
TEST(ResolveMissingParams, FillsFromTheKeysOfTheServerType) {
  yaml::Map versions;
  versions["RepositoryNameDeploy"] = "downer";
  versions["OperatorImageTagDeploy"] = "24.1.0";
  versions["RepositoryNameRelease"] = "rowner";
  versions["OperatorImageTagRelease"] = "24.3.1";

  images::ListImageParams deploy;
  deploy.ServerType = "deploy";
  ASSERT_TRUE(images::resolveMissingParams(deploy, versions).ok());
  EXPECT_EQ(deploy.ImageName, "downer/deploy-operator");
  EXPECT_EQ(deploy.Version, "24.1.0");

  images::ListImageParams release;
  release.ServerType = "release";
  ASSERT_TRUE(images::resolveMissingParams(release, versions).ok());
  EXPECT_EQ(release.ImageName, "rowner/release-operator");
  EXPECT_EQ(release.Version, "24.3.1");

  // Given values win; the map's operator keys are then not needed at all.
  images::ListImageParams given;
  given.ServerType = "deploy";
  given.ImageName = "me/op";
  given.Version = "9";
  // An empty map still succeeds here, which shows that given values are kept and no key is looked
  // up.
  ASSERT_TRUE(images::resolveMissingParams(given, yaml::Map()).ok());
  EXPECT_EQ(given.ImageName, "me/op");
  EXPECT_EQ(given.Version, "9");
}

TEST(ResolveMissingParams, OperatorTagMustBeAText) {
  struct Case {
    const char* name;
    yaml::Value tag;  // null: absent
  };
  // The number 24.1 looks like a version but is not a text, so it fails like the list does.
  const Case cases[] = {{"absent", yaml::Value()}, {"a number", yaml::Value(24.1)}, {"a list", yaml::Value::List{"x"}}};
  for (const auto& c : cases) {
    yaml::Map versions;
    versions["RepositoryNameRelease"] = "owner";
    // A null tag stands for an absent key, so nothing is stored for it.
    if (!c.tag.IsNull()) versions["OperatorImageTagRelease"] = c.tag;
    images::ListImageParams p;
    p.ServerType = "release";
    auto st = images::resolveMissingParams(p, versions);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_THAT(st.error().message(), HasSubstr("\"OperatorImageTagRelease\"")) << c.name;
  }
  // Version is given but ImageName is not, so the repository key is still needed and the error
  // names it.
  images::ListImageParams p;
  p.ServerType = "deploy";
  p.Version = "1";
  auto st = images::resolveMissingParams(p, yaml::Map());
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("\"RepositoryNameDeploy\""));
}

TEST(RenderVersions, WritesTheTagsQuotedAndMissingKeysEmpty) {
  yaml::Map versions;
  versions["RepositoryNameRelease"] = "owner";
  versions["ImageTagRelease"] = "24.3.0";
  auto text = images::renderVersions("release", versions);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Both tags are quoted, which keeps "24.3.0" a string when the text is read back.
  EXPECT_EQ(*text,
            "---\nimage:\n  repository: owner/zp-release\n  tag: \"24.3.0\"\nhooks:\n  installReleaseRunner:\n"
            "    image:\n      repository: owner/zp-client\n      tag: \"24.3.0\"\n");

  auto empty = images::renderVersions("deploy", yaml::Map());
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  // With no owner the repository starts with "/", and a missing tag is an empty quoted text, not a
  // placeholder.
  EXPECT_THAT(*empty, HasSubstr("repository: /zp-deploy\n    tag: \"\"\n"));
  EXPECT_THAT(*empty, ::testing::Not(HasSubstr("no value")));
  yaml::Value doc;
  ASSERT_TRUE(yaml::Unmarshal(*empty, &doc).ok());
  // Reading the text back shows that the empty tag under worker.image decodes as an empty string.
  EXPECT_EQ(doc.AsMap().Get("worker")->AsMap().Get("image")->AsMap().Get("tag")->AsString(), "");
}

TEST(FixedTexts, AreValidYamlForBothServerTypesOnly) {
  for (const std::string type : {"deploy", "release"}) {
    for (const auto& text : {images::allComponentsValues(type), images::crHooksValues(type)}) {
      // rfind with position 0 tests whether the text starts with "---\n".
      ASSERT_EQ(text.rfind("---\n", 0), 0u) << type;
      yaml::Value doc;
      ASSERT_TRUE(yaml::Unmarshal(text, &doc).ok()) << type;
      const yaml::Value* hooks = doc.AsMap().Get("hooks");
      ASSERT_NE(hooks, nullptr);
      EXPECT_EQ(*hooks->AsMap().Get("genSelfSigned")->AsMap().Get("forceExecute"), yaml::Value(true));
    }
  }
  EXPECT_EQ(images::chartFolder("release"), "/opt/helm/helm-charts/cendrix-release");
  // Server types match exactly: "Release" and the product key "zp-deploy" both give an empty text.
  EXPECT_EQ(images::chartFolder("Release"), "");
  EXPECT_EQ(images::allComponentsValues("zp-deploy"), "");
}

class ListImagesTest : public ::testing::Test {
 protected:
  zptest::TempDir tmp_;
  // Declared after tmp_ because it uses tmp_'s path; likewise runner_ follows docker_. Destruction
  // runs in reverse, so TMPDIR is restored before the folder goes.
  zptest::ScopedEnv tmpdir_{"TMPDIR", (tmp_.path() / "tmp").string()};
  RecordingDocker docker_;
  proc::ScopedRunner runner_{&docker_};
  console::ScopedCapture capture_;
  // Saved at construction and put back in TearDown, so a test that changes the flag does not
  // affect later tests.
  bool oldQuiet_ = util::IsQuiet;

  // TMPDIR only names the folder, so the folder has to be created here.
  void SetUp() override { fs::create_directories(tmp_.path() / "tmp"); }
  void TearDown() override { util::IsQuiet = oldQuiet_; }

  // The versions text holds only deploy keys. Other types must fail before any lookup.
  images::ListImageParams params(const std::string& type) {
    versionsBlueprint((tmp_.path() / "bp").string(),
                      "RepositoryNameDeploy: downer\nImageTagDeploy: 24.1.2\nOperatorImageTagDeploy: 24.1.0\n");
    images::ListImageParams p;
    p.ServerType = type;
    p.Registry = "reg.test";
    p.LocalPath = (tmp_.path() / "bp").string();
    return p;
  }
};

// Two listings should leave two folders, each 0755 and holding only its helm-out file with mode
// 0600 and the rendered text. Every mounted file should have been 0644.
TEST_F(ListImagesTest, ScratchFolderIsFreshAndOnlyTheHelmOutputStays) {
  docker_.renderOutput = "---\nimage: a:1\n";
  auto first = images::ListImages(params("deploy"), "1.0.0", "false", "false");
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = images::ListImages(params("deploy"), "1.0.0", "false", "false");
  ASSERT_TRUE(second.ok()) << second.error().message();

  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(tmp_.path() / "tmp")) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 2u) << "one fresh folder per listing";
  for (const auto& folder : folders) {
    EXPECT_EQ(folder.filename().string().rfind("cendrix-", 0), 0u);
    EXPECT_EQ(modeOf(folder), 0755u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("helm-out-", 0), 0u);
    EXPECT_EQ(modeOf(folder / left[0]), 0600u);
    EXPECT_EQ(zptest::ReadFile(folder / left[0]), docker_.renderOutput);
  }
  for (const auto& m : docker_.mounted) EXPECT_EQ(m.mode, 0644u) << m.name;
}

// TMPDIR names a folder that does not exist. The scratch folder is then expected under the current
// folder, which shows up in the fourth docker argument.
TEST_F(ListImagesTest, UnusableTemporaryFolderFallsBackToTheCurrentFolder) {
  zptest::ScopedEnv noTmp("TMPDIR", (tmp_.path() / "missing").string());
  docker_.renderOutput = "---\nimage: a:1\n";
  auto r = images::ListImages(params("deploy"), "1.0.0", "false", "false");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& args = docker_.calls.at(0);
  EXPECT_EQ(args[3].rfind((fs::current_path() / "cendrix" / "images-").string(), 0), 0u) << args[3];
}

// Exit 125 turns into an error that carries both the command and docker's output. Afterwards only
// directories may remain in the scratch area.
TEST_F(ListImagesTest, FailedRunGivesItsOutputAndRemovesTheFiles) {
  docker_.runExit = 125;
  docker_.renderOutput = "docker: no such image";
  auto r = images::ListImages(params("deploy"), "1.0.0", "false", "false");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), HasSubstr("error running Helm command: error while executing: command: "));
  EXPECT_THAT(r.error().message(), HasSubstr(", output: docker: no such image"));
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path() / "tmp")) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
}

// Both requests must fail before docker is called and before anything is printed. One is dev mode
// without a local path; the other uses a product key in place of a server type.
TEST_F(ListImagesTest, UnknownServerTypeAndBareDevModeFailBeforeAnyWork) {
  auto p = params("deploy");
  p.LocalPath.clear();
  p.CfgOverridden = true;
  auto dev = images::ListImages(p, "1.0.0", "false", "false");
  ASSERT_FALSE(dev.ok());
  EXPECT_THAT(dev.error().message(), HasSubstr("--local-repo"));

  auto other = images::ListImages(params("zp-deploy"), "1.0.0", "false", "false");
  ASSERT_FALSE(other.ok());
  EXPECT_THAT(other.error().message(), HasSubstr("unknown server type \"zp-deploy\""));
  EXPECT_TRUE(docker_.calls.empty());
  EXPECT_EQ(capture_.out(), "");
}

// The values file with the custom resource's spec is gone once docker returns, on success, on
// failure and when the run ends through the fatal hooks (an interrupt) while docker runs; the
// helm output stays, owner-only, and its path is printed.
TEST_F(ListImagesTest, CustomResourceSpecFileIsLeftNowhere) {
  const std::string secret = "s3cr3t-spec-value";
  const fs::path cr = tmp_.path() / "cr.yaml";
  std::FILE* f = std::fopen(cr.c_str(), "w");
  const std::string text = "kind: CendrixDeploy\nspec:\n  keystore:\n    passphrase: " + secret + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // Counts regular files under the scratch folder whose content contains the marker text.
  auto specFilesLeft = [&] {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path() / "tmp")) {
      if (e.is_regular_file() && zptest::ReadFile(e.path()).find(secret) != std::string::npos) ++n;
    }
    return n;
  };
  struct Case {
    std::string name;
    int exit;
    bool fatalWhileRunning;
  };
  // Three cases: success, failure, and an interrupt simulated by running the fatal hooks mid-run
  // while the run itself still exits 0.
  for (const Case& c : {Case{"success", 0, false}, Case{"failure", 125, false}, Case{"interrupt", 0, true}}) {
    docker_.mounted.clear();
    docker_.runExit = c.exit;
    docker_.renderOutput = "---\nimage: a:1\n";
    int leftDuringRun = -1;
    // In the interrupt case, the count is taken right after the hooks run while docker is still
    // "running". It must be 0, so the hooks must delete the spec file themselves.
    docker_.duringRun = [&] {
      if (!c.fatalWhileRunning) return;
      console::RunFatalHooks();
      leftDuringRun = specFilesLeft();
    };
    auto p = params("deploy");
    p.CustomResource = cr.string();
    auto r = images::ListImages(p, "1.0.0", "false", "false");
    // The result should succeed exactly when the exit code is 0, including the interrupt case.
    EXPECT_EQ(r.ok(), c.exit == 0) << c.name;
    bool mountedSpec = false;
    // Confirms that the spec reached docker, so a count of 0 cannot come from the file never being
    // written.
    for (const auto& m : docker_.mounted) mountedSpec |= m.content.find(secret) != std::string::npos;
    EXPECT_TRUE(mountedSpec) << c.name << ": docker saw the spec";
    EXPECT_EQ(specFilesLeft(), 0) << c.name;
    if (c.fatalWhileRunning) {
      EXPECT_EQ(leftDuringRun, 0) << c.name;
    }
  }
  const std::string out = capture_.out();
  auto at = out.find("Helm output command is in file: ");
  ASSERT_NE(at, std::string::npos) << out;
  // 32 is the length of "Helm output command is in file: ". The path runs from there to the end of
  // that line, taken from the first such message.
  const std::string path = out.substr(at + 32, out.find('\n', at) - at - 32);
  EXPECT_EQ(modeOf(path), 0600u) << path;
}

}  // namespace
