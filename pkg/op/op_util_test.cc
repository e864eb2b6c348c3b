/*
 * Checks the run paths, the run folder lock, the search for generated answers files and the answer
 * merge against a temporary folder that acts as the current folder, since files written through
 * tmp are expected below cwd. Path and lock tests create files with tmp.Write and compare the
 * results with absolute paths built from cwd. The search tests lay out answers files below
 * "cendrix" and check which one is chosen or the exact error text. The merge tests script the
 * answers to the conflict question through a scripted prompter and check what was asked.
 */
#include "pkg/op/op_util.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "pkg/op/op_state.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class OpPathsTest : public ::testing::Test {
 protected:
  zptest::TempDir tmp;
  // Declared after tmp, so it is read once tmp exists.
  std::string cwd = std::filesystem::current_path().string();
};

TEST_F(OpPathsTest, FoldersOfARun) {
  const std::string kube = cwd + "/cendrix/cnx-deploy/ns1/20240102-030405/kubernetes";
  EXPECT_EQ(getRootPath(), cwd + "/cendrix");
  EXPECT_EQ(getKubernetesPath("cnx-deploy", "ns1", "20240102-030405"), kube);
  EXPECT_EQ(getTemplateDirPath("cnx-deploy", "ns1", "20240102-030405"), kube + "/template");
  // An empty suffix gives the plain "cnx-deploy_cr.yaml".
  EXPECT_EQ(getCrFilePath("cnx-deploy", "ns1", "20240102-030405", ""), kube + "/cnx-deploy_cr.yaml");
  EXPECT_EQ(getCrFilePath("cnx-release", "ns1", "s", "_original"),
            cwd + "/cendrix/cnx-release/ns1/s/kubernetes/cnx-release_cr_original.yaml");
  EXPECT_EQ(getValuesFilePath("cnx-release-runner", "ns1", "s"),
            cwd + "/cendrix/cnx-release-runner/ns1/s/kubernetes/values-cli.yaml");
}

TEST_F(OpPathsTest, UnsupportedServerTypesEndTheRun) {
  // Death tests run the call in a child process; util::Fatal ends it with exit code 1 and the
  // message on stderr.
  EXPECT_EXIT(getKubernetesPath("cnx-other", "ns", "s"), ::testing::ExitedWithCode(1),
              HasSubstr("Error while fetching template directory!\nUnsupported server type 'cnx-other'!\n"));
  // "cnx-release-runner" passes getKubernetesPath but is refused for a CR file.
  EXPECT_EXIT(getCrFilePath("cnx-release-runner", "ns", "s", ""), ::testing::ExitedWithCode(1),
              HasSubstr("Error while fetching CR file!\nUnsupported server type cnx-release-runner!\n"));
}

TEST_F(OpPathsTest, RelativePath) {
  // The current folder itself becomes "" because a lone leftover "/" is only kept when it follows
  // a removed "/"-ended path.
  EXPECT_EQ(getRelativePath(cwd), "");
  EXPECT_EQ(getRelativePath(cwd + "/cendrix/a.yaml"), "cendrix/a.yaml");
  EXPECT_EQ(getRelativePath(cwd + "/"), "/");
  EXPECT_EQ(getRelativePath("/elsewhere/file"), "/elsewhere/file");
}

TEST(OpNamespace, DefaultOnlyWhenAbsent) {
  EXPECT_EQ(getNamespace({}), "cendrix");
  // A present but empty namespace is kept as "".
  EXPECT_EQ(getNamespace({{"Namespace", ""}}), "");
  EXPECT_EQ(getNamespace({{"Namespace", "prod"}}), "prod");
}

TEST_F(OpPathsTest, RunFolderLock) {
  const std::filesystem::path folder = tmp.path() / "cendrix/cnx-deploy/ns1/20240102-030405";
  const std::string lock = (folder / ".zp-lock").string();
  // Another run holds it.
  tmp.Write("cendrix/cnx-deploy/ns1/20240102-030405/.zp-lock", "");
  int other = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file, so this separate open conflicts with lockRunFolder's even
  // inside one process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto busy = lockRunFolder("cnx-deploy", "ns1", "20240102-030405");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "another zp run is using cendrix/cnx-deploy/ns1/20240102-030405");
  ::close(other);

  // Taken and held: the other side cannot get it now; asking again for the same folder is fine.
  ASSERT_TRUE(lockRunFolder("cnx-deploy", "ns1", "20240102-030405").ok());
  // The remembered folder makes a second call return at once.
  EXPECT_TRUE(lockRunFolder("cnx-deploy", "ns1", "20240102-030405").ok());
  other = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // Fails because lockRunFolder's descriptor stays open for the life of the process.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  // A missing run folder is made private; nothing is made for answers that lead elsewhere.
  ASSERT_TRUE(lockRunFolder("cnx-release", "ns2", "20240102-030405").ok());
  // owner_all is 0700: the missing "cendrix/cnx-release" folder was made private.
  EXPECT_EQ(std::filesystem::status(tmp.path() / "cendrix/cnx-release").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(tmp.path() / "cendrix/cnx-release/ns2/20240102-030405/.zp-lock").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(lockRunFolder("cnx-other", "ns1", "s").ok());
  // Both calls succeed but create nothing: one has an unsupported type, the other climbs out of
  // the root.
  EXPECT_TRUE(lockRunFolder("cnx-deploy", "../../..", "out").ok());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "cendrix/cnx-other"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "out"));
}

// ---- Answers files ----

constexpr const char* kDeploy = "cendrix/cnx-deploy/ns1/20240102-030405/generated_answers_cnx-deploy_ns1_install-20240102-030405.yaml";
constexpr const char* kRelease = "cendrix/cnx-release/ns1/20240102-030405/generated_answers_cnx-release_ns1_upgrade-20240102-030405.yaml";

// The CR file below the same stamp does not match the answers pattern, so the stamp alone finds
// one file.
TEST_F(OpPathsTest, AnswersFileFoundByItsReference) {
  tmp.Write(kDeploy, "a: b\n");
  tmp.Write("cendrix/cnx-deploy/ns1/20240102-030405/kubernetes/cnx-deploy_cr.yaml", "x: y\n");
  auto ref = getAnswersFile("20240102-030405");
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  EXPECT_EQ(ref->Path, cwd + "/" + kDeploy);
  EXPECT_EQ(ref->ServerType, "cnx-deploy");
  EXPECT_EQ(ref->Process, "install");
  EXPECT_EQ(ref->Stamp, "20240102-030405");
}

TEST_F(OpPathsTest, AnswersFileAmbiguousOrMissing) {
  tmp.Write(kDeploy, "a: b\n");
  tmp.Write(kRelease, "a: b\n");
  auto two = getAnswersFile("20240102-030405");
  ASSERT_FALSE(two.ok());
  // Both paths appear in walk order, cnx-deploy before cnx-release.
  EXPECT_EQ(two.error().message(),
            "Found multiple answers yaml files that match pattern 20240102-030405: " + cwd + "/" + kDeploy + ", " +
                cwd + "/" + kRelease + ". Use more precise expression.");
  // A longer search text picks one.
  auto one = getAnswersFile("cnx-release/ns1/20240102-030405");
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->Process, "upgrade");

  // A stamp no file carries yields the "Not found" message.
  auto none = getAnswersFile("19990101-000000");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Not found answers yaml files that match pattern 19990101-000000.");
}

TEST_F(OpPathsTest, RunAnswersFileChosenByItsReferenceParts) {
  const std::string stamp = "20240102-030405";
  auto name = [&](const std::string& type, const std::string& middle, const std::string& process) {
    return "generated_answers_" + type + "_" + middle + "_" + process + "-" + stamp + ".yaml";
  };
  // The text getRunAnswersFile builds for its messages, with an unescaped "-" in cnx-deploy.
  const std::string pattern = "generated_answers_(cnx-deploy)_.+_(install)-(" + stamp + ").yaml";
  struct Case {
    std::string what;
    std::vector<std::string> files;  // below the current folder
    std::string ns;
    std::string found;  // relative path, or the error
  };
  // Cases in order: a plain run folder; a file beside other types, processes and a folder
  // "<name>.bak" that is dropped as not a regular file; ns1 against ns10 decided by folder; a
  // decision by the name's middle part; no file holding the namespace, so both stay and the error
  // lists them; and only other server types, so nothing is found.
  const std::vector<Case> cases = {
      {"run folder",
       {"cendrix/cnx-deploy/ns1/" + stamp + "/" + name("cnx-deploy", "ns1", "install")},
       "ns1",
       "cendrix/cnx-deploy/ns1/" + stamp + "/" + name("cnx-deploy", "ns1", "install")},
      {"straight under the root, beside another server type and another process of the same second",
       {"cendrix/" + name("cnx-deploy", "x", "install"), "cendrix/" + name("cnx-release", "x", "install"),
        "cendrix/" + name("cnx-deploy", "x", "upgrade"), "cendrix/" + name("cnx-deploy", "x", "install") + ".bak/y"},
       "ns1",
       "cendrix/" + name("cnx-deploy", "x", "install")},
      {"two namespaces: the folder decides",
       {"cendrix/cnx-deploy/ns1/" + stamp + "/" + name("cnx-deploy", "a", "install"),
        "cendrix/cnx-deploy/ns10/" + stamp + "/" + name("cnx-deploy", "b", "install")},
       "ns1",
       "cendrix/cnx-deploy/ns1/" + stamp + "/" + name("cnx-deploy", "a", "install")},
      {"two namespaces: the name's middle part decides",
       {"cendrix/" + name("cnx-deploy", "cendrix", "install"), "cendrix/" + name("cnx-deploy", "other", "install")},
       "cendrix",
       "cendrix/" + name("cnx-deploy", "cendrix", "install")},
      {"none holds the namespace",
       {"cendrix/" + name("cnx-deploy", "ns10", "install"), "cendrix/" + name("cnx-deploy", "ns2", "install")},
       "ns1",
       "Found multiple answers yaml files that match pattern " + pattern + ": " + cwd + "/cendrix/" +
           name("cnx-deploy", "ns10", "install") + ", " + cwd + "/cendrix/" + name("cnx-deploy", "ns2", "install") +
           ". Use more precise expression."},
      {"only other server types",
       {"cendrix/" + name("cnx-release", "ns1", "install"), "cendrix/" + name("cnx-release-runner", "ns1", "install")},
       "ns1",
       "Not found answers yaml files that match pattern " + pattern + "."},
  };
  for (const auto& c : cases) {
    // Removed relative to the current folder so that each case starts from its own files only.
    std::filesystem::remove_all("cendrix");
    for (const auto& f : c.files) tmp.Write(f, "a: b\n");
    auto ref = getRunAnswersFile("cnx-deploy", c.ns, "install", stamp);
    // An expected value starting with "cendrix/" means success; anything else is the exact error
    // text.
    if (c.found.rfind("cendrix/", 0) == 0) {
      ASSERT_TRUE(ref.ok()) << c.what << ": " << ref.error().message();
      EXPECT_EQ(ref->Path, cwd + "/" + c.found) << c.what;
      EXPECT_EQ(ref->ServerType + " " + ref->Process + " " + ref->Stamp, "cnx-deploy install " + stamp) << c.what;
    } else {
      ASSERT_FALSE(ref.ok()) << c.what;
      EXPECT_EQ(ref.error().message(), c.found) << c.what;
    }
  }
}

TEST_F(OpPathsTest, RootThatIsALinkToAFolderIsSearched) {
  tmp.Write("elsewhere/cnx-deploy/ns1/s/generated_answers_cnx-deploy_ns1_check-20240102-030405.yaml", "a: b\n");
  // The root is a link to a folder elsewhere; the walk enters it, and paths are reported through
  // the link.
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", "cendrix");
  auto ref = getRunAnswersFile("cnx-deploy", "ns1", "check", "20240102-030405");
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  EXPECT_EQ(ref->Path, cwd + "/cendrix/cnx-deploy/ns1/s/generated_answers_cnx-deploy_ns1_check-20240102-030405.yaml");
  // Links below the root are not entered.
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere/cnx-deploy", tmp.path() / "elsewhere/again");
  std::vector<std::string> seen;
  ASSERT_TRUE(walkTree(getRootPath(), [&](const std::string& p) { seen.push_back(getRelativePath(p)); }).ok());
  // "again" sorts before "cnx-deploy", so it is visited first.
  EXPECT_EQ(seen, (std::vector<std::string>{"cendrix", "cendrix/again", "cendrix/cnx-deploy", "cendrix/cnx-deploy/ns1",
                                             "cendrix/cnx-deploy/ns1/s",
                                             "cendrix/cnx-deploy/ns1/s/generated_answers_cnx-deploy_ns1_check-"
                                             "20240102-030405.yaml"}));
}

TEST_F(OpPathsTest, AnswersFileWithoutWorkingFolder) {
  // With no "cendrix" folder, walkTree's lstat error on the root passes through unchanged.
  auto r = getAnswersFile("x");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), StartsWith("lstat " + cwd + "/cendrix: "));
}

// ---- Merge ----

class MergeTest : public ::testing::Test {
 protected:
  // skipPrompts is shared state; resetting it keeps a later test from running without questions.
  void TearDown() override { skipPrompts = false; }
  zptest::ScriptedPrompter prompter;
  // Routes every question in the test to the scripted prompter for the fixture's lifetime.
  prompt::ScopedPrompter scoped{&prompter};
};

TEST_F(MergeTest, InfrastructureAnswerWins) {
  Answers given{{"Namespace", "mine"}, {"OnlyGiven", "1"}, {"Same", "v"}};
  Answers infra{{"Namespace", "infra"}, {"OnlyInfra", "2"}, {"Same", "v"}};
  auto m = mergeAnswerFiles(given, infra);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->Conflict);
  EXPECT_EQ(m->Merged, (Answers{{"Namespace", "infra"}, {"OnlyGiven", "1"}, {"OnlyInfra", "2"}, {"Same", "v"}}));
  // Shared keys were erased from `given`, leaving only the key infra lacked.
  EXPECT_EQ(given, (Answers{{"OnlyGiven", "1"}}));

  Answers g2{{"Same", "v"}};
  auto m2 = mergeAnswerFiles(g2, infra);
  ASSERT_TRUE(m2.ok());
  // The same key with the same value is no conflict.
  EXPECT_FALSE(m2->Conflict);
}

TEST_F(MergeTest, ConflictQuestionOnlyWithFromConfigMap) {
  Answers infra{{"Namespace", "infra"}};
  {
    // A conflict with no "FromConfigMap" in the given answers asks nothing.
    Answers given{{"Namespace", "mine"}};
    auto r = mergeAndGetAnswers(given, infra);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Answer(*r, "Namespace"), "infra");
    EXPECT_TRUE(prompter.asked.empty());
  }
  {
    // Both hold FromConfigMap: it is removed from the given answers, so no question.
    Answers given{{"Namespace", "mine"}, {"FromConfigMap", "true"}};
    Answers infra2{{"Namespace", "infra"}, {"FromConfigMap", "true"}};
    ASSERT_TRUE(mergeAndGetAnswers(given, infra2).ok());
    EXPECT_TRUE(prompter.asked.empty());
  }
  {
    Answers given{{"Namespace", "mine"}, {"FromConfigMap", "true"}};
    prompter.Then("y");
    auto r = mergeAndGetAnswers(given, infra);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].message,
              "Parameters in the existing answer file will be overridden by the answer file saved in  Kubernetes, Do "
              "you want to continue?");
    // The given "FromConfigMap" reaches the result because infra lacks it.
    EXPECT_EQ(Answer(*r, "FromConfigMap"), "true");
  }
  {
    Answers given{{"Namespace", "mine"}, {"FromConfigMap", "true"}};
    prompter.Then("n");
    auto r = mergeAndGetAnswers(given, infra);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "quitting deployment due to conflict in files");
  }
  {
    Answers given{{"Namespace", "mine"}, {"FromConfigMap", "true"}};
    // The prompt's failure comes back as the call's error, message "EOF".
    prompter.ThenFail(zp::Error("eof", "EOF"));
    auto r = mergeAndGetAnswers(given, infra);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "EOF");
  }
  {
    // With skipPrompts set, the conflict passes without a question being asked.
    skipPrompts = true;
    const size_t before = prompter.asked.size();
    Answers given{{"Namespace", "mine"}, {"FromConfigMap", "true"}};
    EXPECT_TRUE(mergeAndGetAnswers(given, infra).ok());
    EXPECT_EQ(prompter.asked.size(), before);
  }
}

}  // namespace
}  // namespace op
