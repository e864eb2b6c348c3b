/*
 * Tests the apply flow against a fake server: the printed task link and id lists, following or
 * only announcing a started task, the home override, the archive policy for Deployments, fatal
 * document errors, the order of the --home checks, and quiet output. Each test builds its context
 * and document with the testing_support helpers and captures standard output.
 */
#include "pkg/apply/apply.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/apply/task.h"
#include "pkg/apply/testing_support.h"
#include "pkg/auth/auth.h"
#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace apply {
namespace {

using testing::ContextFor;
using testing::DocFor;
using zptest::FakeZpServer;
using zptest::ZpKind;

// Settings() and the verbosity flags are process-wide, so TearDown restores them; otherwise the
// next test would inherit them. The auth cache is cleared on both sides for the same reason.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override { auth::ResetCache(); }
  void TearDown() override {
    auth::ResetCache();
    Settings() = ApplySettings{};
    util::IsVerbose = false;
    util::IsQuiet = false;
  }
  // Gives each test a file path inside its own temporary directory, which applyDocument passes on
  // as the document's directory.
  zp::FileWithDocuments File() {
    zp::FileWithDocuments f;
    f.FileName = (dir_.path() / "a.yaml").string();
    return f;
  }
  zptest::TempDir dir_;
  // A no-op sleeper, so release polling returns at once.
  ScopedSleeper sleeper_{[](std::chrono::milliseconds) {}};
};

TEST_F(ApplyTest, PrintsTheTaskLinkAndChangedIds) {
  FakeZpServer deploy(ZpKind::Deploy);
  // The id list covers each label path: CI maps to itself, PERMISSION maps to its phrase, Folder
  // is lowercased, and USER (an empty created list and a null updated list) prints no line.
  deploy.SetApply({.body = R"({"changes":{"task":{"id":"t1","description":"Deploy app","started":false},
      "ids":[{"kind":"CI","created":["Applications/A"],"updated":["Environments/E","Environments/F"]},
             {"kind":"PERMISSION","created":["admin"]},{"kind":"Folder","updated":["Applications/F"]},
             {"kind":"USER","created":[],"updated":null}]}})"});
  auto ctx = ContextFor(&deploy, nullptr);
  auto doc = DocFor("zp-deploy/v1");
  auto file = File();
  console::ScopedCapture capture;
  applyDocument(ctx, file, doc);
  // The four-space indent comes from IndentFlexible when not verbose. The fake URL has no final
  // slash, so one is added before the fragment.
  EXPECT_EQ(capture.out(),
            "    Deploy app created: " + deploy.url() + "/#/explorer?taskId=t1\n"
            "    Created CI Applications/A\n"
            "    Updated CI Environments/E\n"
            "    Updated CI Environments/F\n"
            "    Created permissions for role admin\n"
            "    Updated folder Applications/F\n");
  // Created, not started: no wait.
  EXPECT_TRUE(deploy.RequestsTo("/plexano/tasks/v2/t1").empty());
}

TEST_F(ApplyTest, ReleaseLinkAndStartedTask) {
  FakeZpServer release(ZpKind::Release);
  // started is true, so after the link the loop polls once; the single DONE answer prints one dot.
  release.SetApply({.body = R"({"changes":{"task":{"id":"Folder1/Release2","description":"Release","started":true}}})"});
  release.SetTaskStates("Folder1/Release2", {"DONE"});
  auto ctx = ContextFor(nullptr, &release);
  // A server URL written with its final "/" gives the same link.
  std::static_pointer_cast<zp::SimpleHTTPServer>(std::static_pointer_cast<zp::ZPReleaseServer>(ctx.ZPRelease)->Server)
      ->Url = release.url() + "/";
  auto doc = DocFor("zp-release/v1");
  auto file = File();
  console::ScopedCapture capture;
  applyDocument(ctx, file, doc);
  EXPECT_EQ(capture.out(),
            "    Release started: " + release.url() + "/#/releases/Folder1-Release2\n"
            "    Waiting for task Folder1/Release2 to finish\n\n    .\n"
            "    Task Folder1/Release2 has completed and been archived\n");
}

TEST_F(ApplyTest, DetachedTaskIsOnlyAnnounced) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetApply({.body = R"({"changes":{"task":{"id":"t1","description":"D","started":true}}})"});
  // With Detach the task is announced, but its status path is never requested.
  Settings().Detach = true;
  auto ctx = ContextFor(&deploy, nullptr);
  auto doc = DocFor("zp-deploy/v1");
  auto file = File();
  console::ScopedCapture capture;
  applyDocument(ctx, file, doc);
  EXPECT_EQ(capture.out(), "    D started: " + deploy.url() + "/#/explorer?taskId=t1\n"
                           "    Go to the user interface to follow task t1\n");
  EXPECT_TRUE(deploy.RequestsTo("/plexano/tasks/v2/t1").empty());
}

TEST_F(ApplyTest, HomeOverride) {
  auto withHome = DocFor("zp-release/v1");
  withHome.Metadata.Set("home", "Original");
  auto without = DocFor("zp-release/v1");
  without.Metadata.Set("other", "x");
  auto bare = DocFor("zp-release/v1");

  // With an empty override, even a document that has a home keeps it.
  overrideHome(withHome);  // no override set
  EXPECT_EQ(withHome.Metadata["home"].AsString(), "Original");

  // With an override set, a present home is replaced, a document without the key does not gain it,
  // and empty metadata stays empty.
  Settings().HomeOverride = "Elsewhere";
  overrideHome(withHome);
  overrideHome(without);
  overrideHome(bare);
  EXPECT_EQ(withHome.Metadata["home"].AsString(), "Elsewhere");
  EXPECT_FALSE(without.Metadata.Contains("home"));
  EXPECT_TRUE(bare.Metadata.empty());
}

TEST_F(ApplyTest, OnSuccessPolicy) {
  struct Case {
    std::string kind;
    yaml::Value spec;
    bool terminal, nonInteractive;
    yaml::Value want;
  };
  const yaml::Map asked{{"onSuccessPolicy", "NOTHING"}, {"x", 1}};
  const yaml::Map archived{{"onSuccessPolicy", "ARCHIVE"}, {"x", 1}};
  // Not a terminal gives ARCHIVE; a terminal and interactive run leaves the spec unchanged; a
  // terminal but non-interactive run gives ARCHIVE; an empty map gains the key; a list spec and a
  // non-Deployment kind are untouched.
  const Case cases[] = {
      {"Deployment", asked, false, false, archived},
      {"Deployment", asked, true, false, asked},
      {"Deployment", asked, true, true, archived},
      {"Deployment", yaml::Map{}, false, false, yaml::Map{{"onSuccessPolicy", "ARCHIVE"}}},
      {"Deployment", yaml::Value::List{yaml::Value("a")}, false, true, yaml::Value::List{yaml::Value("a")}},
      {"Applications", asked, false, true, asked},
  };
  for (const auto& c : cases) {
    // The capture's argument decides whether standard output counts as a terminal.
    console::ScopedCapture capture(c.terminal);
    Settings().NonInteractive = c.nonInteractive;
    auto doc = DocFor("zp-deploy/v1", c.kind);
    doc.Spec = c.spec;
    fillInTaskPolicies(doc);
    EXPECT_EQ(doc.Spec, c.want) << c.kind << " terminal=" << c.terminal;
  }
}

TEST_F(ApplyTest, DeploymentSentWithArchivePolicyWhenNotATerminal) {
  FakeZpServer deploy(ZpKind::Deploy);
  // An empty changes object prints nothing. The check is on the request body, where SKIP has been
  // replaced.
  deploy.SetApply({.body = R"({"changes":{}})"});
  auto ctx = ContextFor(&deploy, nullptr);
  auto doc = DocFor("zp-deploy/v1", "Deployment");
  doc.Spec = yaml::Map{{"package", "App/1.0"}, {"onSuccessPolicy", "SKIP"}};
  auto file = File();
  console::ScopedCapture capture;
  applyDocument(ctx, file, doc);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(deploy.RequestsTo(deploy.ApplyPath()).at(0).body,
            "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  onSuccessPolicy: ARCHIVE\n  package: App/1.0\n");
}

TEST_F(ApplyTest, DocumentFailureReportsItsLineAndFile) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetApply({.status = 400, .body = zptest::GenericErrorBody("Bad thing"), .contentType = "application/json"});
  auto ctx = ContextFor(&deploy, nullptr);
  auto doc = DocFor("zp-deploy/v1");
  // This line number must appear in the fatal message together with the file name.
  doc.Line = 6;
  auto file = File();
  EXPECT_EXIT(applyDocument(ctx, file, doc), ::testing::ExitedWithCode(1),
              "    Error while processing YAML document at line 6 of ZP YAML file .*a.yaml:\n    .*Bad thing");
}

TEST_F(ApplyTest, HomeChecksComeBeforeAnyFileIsRead) {
  Settings().ApplyFiles = {"does-not-exist.yaml"};
  Settings().HomeOverride = "";
  // The regex allows any prefix that Fatal writes, but the message must be on the first line.
  EXPECT_EXIT(RunApply(true), ::testing::ExitedWithCode(1), "^[^\n]*home parameter cannot be empty\n");
  Settings().HomeOverride = "/";
  EXPECT_EXIT(RunApply(true), ::testing::ExitedWithCode(1),
              "home cannot be used to apply to special global path \"/\", a folder must be specified\n");
  // Without --home on the command line neither check runs: the file is looked for.
  Settings().HomeOverride = "";
  // Only without --home does the run reach the file, whose absence is then the fatal error.
  EXPECT_EXIT(RunApply(false), ::testing::ExitedWithCode(1), "does-not-exist.yaml");
}

TEST_F(ApplyTest, QuietPrintsNothing) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetApply({.body = R"({"changes":{"task":{"id":"t1","description":"D","started":true},
      "ids":[{"kind":"CI","created":["A"]}]}})"});
  deploy.SetTaskStates("t1", {"EXECUTING", "DONE"});
  // Quiet hides every line, yet the wait still makes both status requests.
  util::IsQuiet = true;
  auto ctx = ContextFor(&deploy, nullptr);
  auto doc = DocFor("zp-deploy/v1");
  auto file = File();
  console::ScopedCapture capture;
  applyDocument(ctx, file, doc);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(deploy.RequestsTo("/plexano/tasks/v2/t1").size(), 2u);
}

}  // namespace
}  // namespace apply
