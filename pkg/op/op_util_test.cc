#include "pkg/op/op_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  std::string cwd = std::filesystem::current_path().string();
};

TEST_F(OpPathsTest, FoldersOfARun) {
  const std::string kube = cwd + "/cendrix/cnx-deploy/ns1/20240102-030405/kubernetes";
  EXPECT_EQ(getRootPath(), cwd + "/cendrix");
  EXPECT_EQ(getKubernetesPath("cnx-deploy", "ns1", "20240102-030405"), kube);
  EXPECT_EQ(getTemplateDirPath("cnx-deploy", "ns1", "20240102-030405"), kube + "/template");
  EXPECT_EQ(getCrFilePath("cnx-deploy", "ns1", "20240102-030405", ""), kube + "/cnx-deploy_cr.yaml");
  EXPECT_EQ(getCrFilePath("cnx-release", "ns1", "s", "_original"),
            cwd + "/cendrix/cnx-release/ns1/s/kubernetes/cnx-release_cr_original.yaml");
  EXPECT_EQ(getValuesFilePath("cnx-release-runner", "ns1", "s"),
            cwd + "/cendrix/cnx-release-runner/ns1/s/kubernetes/values-cli.yaml");
}

TEST_F(OpPathsTest, UnsupportedServerTypesEndTheRun) {
  EXPECT_EXIT(getKubernetesPath("cnx-other", "ns", "s"), ::testing::ExitedWithCode(1),
              HasSubstr("Error while fetching template directory!\nUnsupported server type 'cnx-other'!\n"));
  EXPECT_EXIT(getCrFilePath("cnx-release-runner", "ns", "s", ""), ::testing::ExitedWithCode(1),
              HasSubstr("Error while fetching CR file!\nUnsupported server type cnx-release-runner!\n"));
}

TEST_F(OpPathsTest, RelativePath) {
  EXPECT_EQ(getRelativePath(cwd), "");
  EXPECT_EQ(getRelativePath(cwd + "/cendrix/a.yaml"), "cendrix/a.yaml");
  EXPECT_EQ(getRelativePath(cwd + "/"), "/");
  EXPECT_EQ(getRelativePath("/elsewhere/file"), "/elsewhere/file");
}

TEST(OpNamespace, DefaultOnlyWhenAbsent) {
  EXPECT_EQ(getNamespace({}), "cendrix");
  EXPECT_EQ(getNamespace({{"Namespace", ""}}), "");
  EXPECT_EQ(getNamespace({{"Namespace", "prod"}}), "prod");
}

// ---- Answers files ----

constexpr const char* kDeploy = "cendrix/cnx-deploy/ns1/20240102-030405/generated_answers_cnx-deploy_ns1_install-20240102-030405.yaml";
constexpr const char* kRelease = "cendrix/cnx-release/ns1/20240102-030405/generated_answers_cnx-release_ns1_upgrade-20240102-030405.yaml";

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
  EXPECT_EQ(two.error().message(),
            "Found multiple answers yaml files that match pattern 20240102-030405: " + cwd + "/" + kDeploy + ", " +
                cwd + "/" + kRelease + ". Use more precise expression.");
  // A longer search text picks one.
  auto one = getAnswersFile("cnx-release/ns1/20240102-030405");
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->Process, "upgrade");

  auto none = getAnswersFile("19990101-000000");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Not found answers yaml files that match pattern 19990101-000000.");
}

TEST_F(OpPathsTest, AnswersFileWithoutWorkingFolder) {
  auto r = getAnswersFile("x");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), StartsWith("lstat " + cwd + "/cendrix: "));
}

// ---- Merge ----

class MergeTest : public ::testing::Test {
 protected:
  void TearDown() override { skipPrompts = false; }
  zptest::ScriptedPrompter prompter;
  prompt::ScopedPrompter scoped{&prompter};
};

TEST_F(MergeTest, InfrastructureAnswerWins) {
  Answers given{{"Namespace", "mine"}, {"OnlyGiven", "1"}, {"Same", "v"}};
  Answers infra{{"Namespace", "infra"}, {"OnlyInfra", "2"}, {"Same", "v"}};
  auto m = mergeAnswerFiles(given, infra);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->Conflict);
  EXPECT_EQ(m->Merged, (Answers{{"Namespace", "infra"}, {"OnlyGiven", "1"}, {"OnlyInfra", "2"}, {"Same", "v"}}));
  EXPECT_EQ(given, (Answers{{"OnlyGiven", "1"}}));

  Answers g2{{"Same", "v"}};
  auto m2 = mergeAnswerFiles(g2, infra);
  ASSERT_TRUE(m2.ok());
  EXPECT_FALSE(m2->Conflict);
}

TEST_F(MergeTest, ConflictQuestionOnlyWithFromConfigMap) {
  Answers infra{{"Namespace", "infra"}};
  {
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
    prompter.ThenFail(zp::Error("eof", "EOF"));
    auto r = mergeAndGetAnswers(given, infra);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "EOF");
  }
  {
    skipPrompts = true;
    const size_t before = prompter.asked.size();
    Answers given{{"Namespace", "mine"}, {"FromConfigMap", "true"}};
    EXPECT_TRUE(mergeAndGetAnswers(given, infra).ok());
    EXPECT_EQ(prompter.asked.size(), before);
  }
}

}  // namespace
}  // namespace op
