/*
 * Tests of how documents are routed to the deploy and release server kinds, run against fake
 * servers that record every request they receive. Helpers build a basic-auth transport, a deploy
 * server with fixed home keys, a release server with a chosen home, and an "Applications" document
 * whose spec is one named entry. The fixture resets the auth cache before and after each test and,
 * for its own lifetime, installs zp::PreprocessDocForServers as the preprocessing seam, so home
 * keys are added as a run adds them. The tests pin apiVersion matching, home keys, archive
 * removal, SCM headers, generate queries and task-status polling.
 */
#include "pkg/zp/server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/auth/auth.h"
#include "pkg/zp/deploy_task.h"
#include "platform/console/console.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/temp_dir.h"

namespace {

using zptest::FakeZpServer;
using zptest::ZpKind;

// The product string follows the fake's kind, so one helper serves both kinds.
std::shared_ptr<zp::SimpleHTTPServer> Transport(const FakeZpServer& srv) {
  auto s = std::make_shared<zp::SimpleHTTPServer>();
  s->Url = srv.url();
  s->AuthMethod = "basic";
  s->Username = "admin";
  s->Password = "admin";
  s->Product = srv.kind() == ZpKind::Deploy ? "zp-deploy" : "zp-release";
  return s;
}

// InfrastructureHome is empty on purpose: the body expected in HomesAreAddedOnlyWhereMissing has
// no Infrastructure-home key, showing that an empty home adds nothing.
std::shared_ptr<zp::ZPDeployServer> Deploy(const FakeZpServer& srv) {
  auto d = std::make_shared<zp::ZPDeployServer>();
  d->Server = Transport(srv);
  d->ApplicationsHome = "Applications/A";
  d->EnvironmentsHome = "Environments/E";
  d->InfrastructureHome = "";
  d->ConfigurationHome = "Configuration/C";
  return d;
}

// An empty home makes PreprocessDoc add no "home" key, as the end of HomesAreAddedOnlyWhereMissing
// checks.
std::shared_ptr<zp::ZPReleaseServer> Release(const FakeZpServer& srv, std::string home) {
  auto r = std::make_shared<zp::ZPReleaseServer>();
  r->Server = Transport(srv);
  r->Home = std::move(home);
  return r;
}

// Kind and spec are fixed, so the rendered bodies in the expectations differ only in apiVersion
// and metadata.
zp::Document Doc(std::string apiVersion, yaml::Map metadata = {}) {
  zp::Document d;
  d.Kind = "Applications";
  d.ApiVersion = std::move(apiVersion);
  d.Metadata = std::move(metadata);
  d.Spec = yaml::Value(yaml::Value::List{yaml::Map{{"name", "App"}}});
  return d;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { auth::ResetCache(); }
  void TearDown() override { auth::ResetCache(); }
  static zp::ContextSeams Seams() {
    zp::ContextSeams s;
    s.PreprocessDocForServers = zp::PreprocessDocForServers;
    return s;
  }
  // Constructed with the fixture, so every test runs with the seam in place.
  zp::ScopedSeams seams_{Seams()};
};

// Only the deploy kind is configured, so "zp-release/v1" has no server to go to.
TEST_F(ServerTest, DocumentForAnAbsentServerSendsNothing) {
  FakeZpServer deploy(ZpKind::Deploy);
  zp::Context ctx;
  ctx.ZPDeploy = Deploy(deploy);
  auto doc = Doc("zp-release/v1");
  auto got = zp::ProcessSingleDocument(ctx, doc, ".");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unknown apiVersion: zp-release/v1");
  // Matching is exact and case-sensitive: a near miss such as "zp-deploy/v2" or "ZP-DEPLOY/V1" is
  // refused with the same message as a kind without a server.
  for (std::string v : {"zp/v1", "zp-deploy/v2", "ZP-DEPLOY/V1"}) {
    auto other = Doc(v);
    auto r = zp::PreviewSingleDocument(ctx, other, ".");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown apiVersion: " + v);
  }
  // None of the refusals may reach the fake.
  EXPECT_TRUE(deploy.Requests().empty());
}

TEST_F(ServerTest, HomesAreAddedOnlyWhereMissing) {
  FakeZpServer deploy(ZpKind::Deploy), release(ZpKind::Release);
  zp::Context ctx;
  ctx.ZPDeploy = Deploy(deploy);
  ctx.ZPRelease = Release(release, "Folder/R");

  // The document's own Environments-home is kept; only the two missing homes are added, and the
  // keys come out in name order.
  auto d = Doc("zp-deploy/v1", yaml::Map{{"Environments-home", "Mine"}});
  ASSERT_TRUE(zp::ProcessSingleDocument(ctx, d, "."));
  EXPECT_EQ(deploy.RequestsTo(deploy.ApplyPath()).at(0).body,
            "kind: Applications\napiVersion: zp-deploy/v1\nmetadata:\n  Applications-home: Applications/A\n"
            "  Configuration-home: Configuration/C\n  Environments-home: Mine\nspec:\n- name: App\n");

  // Applied with the configured home "Folder/R" added.
  auto r = Doc("zp-release/v1");
  ASSERT_TRUE(zp::ProcessSingleDocument(ctx, r, "."));
  // Previewed with its own home "Other", which must survive untouched.
  auto kept = Doc("zp-release/v1", yaml::Map{{"home", "Other"}});
  ASSERT_TRUE(zp::PreviewSingleDocument(ctx, kept, "."));
  EXPECT_EQ(release.RequestsTo(release.ApplyPath()).at(0).body,
            "kind: Applications\napiVersion: zp-release/v1\nmetadata:\n  home: Folder/R\nspec:\n- name: App\n");
  EXPECT_EQ(release.RequestsTo(release.PreviewPath()).at(0).body,
            "kind: Applications\napiVersion: zp-release/v1\nmetadata:\n  home: Other\nspec:\n- name: App\n");

  // No home configured: nothing added.
  auto bare = Release(release, "");
  // Calling PreprocessDoc directly on a server with an empty Home leaves the metadata empty.
  auto none = Doc("zp-release/v1");
  bare->PreprocessDoc(none);
  EXPECT_TRUE(none.Metadata.empty());
}

// An empty apiVersion fails before anything is sent, yet the archive file is still deleted and Zip
// cleared, so this failure path cleans up too.
TEST_F(ServerTest, MissingApiVersionFailsAndRemovesTheArchive) {
  zptest::TempDir dir;
  FakeZpServer deploy(ZpKind::Deploy);
  zp::Context ctx;
  ctx.ZPDeploy = Deploy(deploy);
  auto doc = Doc("");
  doc.Zip = dir.Write("yaml123", "zip").string();
  auto got = zp::ProcessSingleDocument(ctx, doc, dir.path().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "apiVersion missing");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "yaml123"));
  EXPECT_TRUE(doc.Zip.empty());

  // ProcessSingleDocumentAndGetContents refuses the same document with the same message.
  auto contents = Doc("");
  auto c = zp::ProcessSingleDocumentAndGetContents(ctx, contents, ".");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "apiVersion missing");
  EXPECT_TRUE(deploy.Requests().empty());

  // With a valid version it returns the rendered YAML, home keys included, and still sends no
  // request.
  auto good = Doc("zp-deploy/v1");
  auto text = zp::ProcessSingleDocumentAndGetContents(ctx, good, ".");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Applications-home: Applications/A"), std::string::npos);
  EXPECT_TRUE(deploy.Requests().empty());
}

// An archive goes to apply as application/zip, but preview sends the YAML text; the archive file
// is removed after each.
TEST_F(ServerTest, ArchiveIsAppliedButPreviewSendsYaml) {
  zptest::TempDir dir;
  FakeZpServer deploy(ZpKind::Deploy);
  zp::Context ctx;
  ctx.ZPDeploy = Deploy(deploy);
  auto zip = dir.path() / "yaml42";
  zptest::WriteZip(zip, {{.name = "1/a.txt", .content = "A"}, {.name = "index.yaml", .content = "kind: Z\n"}});
  auto doc = Doc("zp-deploy/v1");
  doc.Zip = zip.string();
  ASSERT_TRUE(zp::ProcessSingleDocument(ctx, doc, dir.path().string()));
  EXPECT_FALSE(std::filesystem::exists(zip));  // removed after sending
  auto sent = deploy.RequestsTo(deploy.ApplyPath()).at(0);
  EXPECT_EQ(sent.Header("Content-Type"), "application/zip");
  // Entries come back in archive order, so "index.yaml" is the second entry.
  EXPECT_EQ(zptest::ArchiveEntries(sent.body).at(1).name, "index.yaml");

  // Written again because the apply above deleted it.
  zptest::WriteZip(zip, {{.name = "index.yaml", .content = "kind: Z\n"}});
  auto preview = Doc("zp-deploy/v1");
  preview.Zip = zip.string();
  ASSERT_TRUE(zp::PreviewSingleDocument(ctx, preview, dir.path().string()));
  EXPECT_EQ(deploy.RequestsTo(deploy.PreviewPath()).at(0).Header("Content-Type"), "text/vnd.yaml");
  EXPECT_FALSE(std::filesystem::exists(zip));
}

// The context's SCM info travels as headers of the apply request.
TEST_F(ServerTest, ScmInfoOfTheContextGoesWithTheApply) {
  FakeZpServer release(ZpKind::Release);
  zp::Context ctx;
  ctx.ZPRelease = Release(release, "");
  ctx.scmInfo = std::make_shared<zp::SCMInfo>();
  ctx.scmInfo->scmType = "git";
  ctx.scmInfo->filename = "a.yaml";
  auto doc = Doc("zp-release/v1");
  ASSERT_TRUE(zp::ProcessSingleDocument(ctx, doc, "."));
  auto sent = release.RequestsTo(release.ApplyPath()).at(0);
  EXPECT_EQ(sent.Header("X-Kelvanor-Scm-Type"), "git");
  EXPECT_EQ(sent.Header("X-Kelvanor-Scm-Filename"), "a.yaml");
}

// Flags left unset are sent as "false"; serverPath goes out as given, already percent-encoded, and
// the "+" of ciName is kept. The permissions field appears as "globalPermissions" for deploy and
// "permissions" for release.
TEST_F(ServerTest, GenerateRequestPaths) {
  zptest::TempDir dir;
  FakeZpServer deploy(ZpKind::Deploy), release(ZpKind::Release);
  zp::GenerateRequest r;
  r.targetFile = (dir.path() / "d.yaml").string();
  r.serverPath = "Applications%2FFolder";
  r.permissions = true;
  r.secrets = true;
  ASSERT_TRUE(Deploy(deploy)->GenerateDoc(r));
  EXPECT_EQ(deploy.RequestsTo(deploy.GeneratePath()).at(0).query,
            "path=Applications%2FFolder&globalPermissions=true&users=false&roles=false&secrets=true&defaults=false");
  // The same request is reused, so permissions and secrets stay true for the release call.
  r.targetFile = (dir.path() / "r.yaml").string();
  r.serverPath = "";
  r.ciName = "My+Template";
  r.templates = true;
  ASSERT_TRUE(Release(release, "")->GenerateDoc(r));
  EXPECT_EQ(release.RequestsTo(release.GeneratePath()).at(0).query,
            "path=&permissions=true&users=false&roles=false&environments=false&applications=false&secrets=true"
            "&defaults=false&ciName=My+Template&templates=true&workflows=false&deliveryPatterns=false"
            "&dashboards=false&configurations=false&settings=false&riskProfiles=false&variables=false"
            "&notifications=false&calendar=false&triggers=false&folderVersioning=false");
}

TEST_F(ServerTest, TaskStatus) {
  FakeZpServer release(ZpKind::Release), deploy(ZpKind::Deploy);
  // A step without an "automated" field reads as not automated, as CurrentSteps[1] shows.
  release.SetTaskAnswers("Release1/Phase1", {{.body = R"({"status":"IN_PROGRESS","currentSimpleTasks":[
      {"title":"Build","status":"IN_PROGRESS","automated":true},{"title":"Approve","status":"PLANNED"}]})",
                                              .contentType = "application/json"}});
  auto state = Release(release, "")->GetTaskStatus("Release1/Phase1");
  ASSERT_TRUE(state && state->has_value());
  EXPECT_EQ((*state)->State, "IN_PROGRESS");
  ASSERT_EQ((*state)->CurrentSteps.size(), 2u);
  EXPECT_EQ((*state)->CurrentSteps[0].Name, "Build");
  EXPECT_TRUE((*state)->CurrentSteps[0].Automated);
  EXPECT_FALSE((*state)->CurrentSteps[1].Automated);

  // Each poll answers the next state in the list: EXECUTING, QUEUED, DONE gives three requests
  // with a sleep of two seconds between each pair, so two sleeps.
  deploy.SetTaskStates("t1", {"EXECUTING", "QUEUED", "DONE"});
  auto d = Deploy(deploy);
  int sleeps = 0;
  // Replaces the real sleep so the test does not wait, and checks every interval.
  zp::ScopedSleeper sleeper([&](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms, std::chrono::seconds(2));
    ++sleeps;
  });
  console::ScopedCapture capture;
  auto done = d->GetTaskStatus("t1");
  ASSERT_TRUE(done);
  // A finished deploy task yields an empty optional and prints that it was archived.
  EXPECT_FALSE(done->has_value());
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(capture.out(), "...\n    Task t1 has completed and been archived\n");
  EXPECT_EQ(deploy.RequestsTo("/plexano/tasks/v2/t1").size(), 3u);
}

// A FAILED state ends the process with exit code 1; EXPECT_EXIT runs the call in a child process
// so the test survives.
TEST_F(ServerTest, DeploymentTaskFailureEndsTheRun) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetTaskStates("t9", {"FAILED"});
  auto d = Deploy(deploy);
  EXPECT_EXIT((void)d->GetTaskStatus("t9"), ::testing::ExitedWithCode(1),
              "Unable to complete the task t9 automatically as it's state became FAILED.");
}

}  // namespace
