#include "pkg/zp/scm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "pkg/zp/http_server.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs git in `dir` with fixed identities and dates, so hashes and headers are reproducible.
std::string Git(const fs::path& dir, std::vector<std::string> args,
                const std::string& date = "2026-01-02T10:00:00+02:00") {
  proc::Command c;
  c.Name = "git";
  c.Args = std::move(args);
  c.Dir = dir.string();
  c.Env = std::vector<std::string>{"PATH=" + std::string(getenv("PATH")),
                                   "HOME=" + dir.string(),
                                   "GIT_CONFIG_NOSYSTEM=1",
                                   "GIT_AUTHOR_NAME=Ann Author",
                                   "GIT_AUTHOR_EMAIL=ann@example.com",
                                   "GIT_COMMITTER_NAME=Ann Author",
                                   "GIT_COMMITTER_EMAIL=ann@example.com",
                                   "GIT_AUTHOR_DATE=" + date,
                                   "GIT_COMMITTER_DATE=" + date};
  c.Stdout = proc::StreamSpec::Capture();
  c.Stderr = proc::StreamSpec::Capture();
  auto out = proc::DefaultRunner().Run(c);
  EXPECT_TRUE(out.ok()) << out.output;
  return out.output;
}

// A working copy at `dir` with cfg/app.yaml committed.
void MakeRepo(const fs::path& dir, const std::string& message = "Fix\r\nsecond line\n") {
  fs::create_directories(dir / "cfg");
  Git(dir, {"init", "-q", "-b", "main"});
  std::ofstream(dir / "cfg" / "app.yaml") << "kind: X\n";
  Git(dir, {"add", "."});
  Git(dir, {"commit", "-q", "--cleanup=verbatim", "-m", message});
}

class ScmTest : public ::testing::Test {
 protected:
  void SetUp() override { verbose_ = util::IsVerbose; }
  void TearDown() override { util::IsVerbose = verbose_; }
  // The apply transport to the fake server, basic authentication.
  static zp::SimpleHTTPServer Transport(const zptest::FakeZpServer& srv) {
    auth::ResetCache();
    zp::SimpleHTTPServer t;
    t.Url = srv.url();
    t.AuthMethod = "basic";
    t.Username = t.Password = "admin";
    t.Product = "zp-deploy";
    return t;
  }
  zptest::TempDir tmp_;
  bool verbose_ = false;
};

TEST_F(ScmTest, InfoOfACommittedFile) {
  fs::path w = tmp_.path() / "wörk";
  MakeRepo(w);
  std::string head = Git(w, {"rev-parse", "HEAD"});
  head.erase(head.find_last_not_of("\n") + 1);
  auto info = zp::getSCMInfo((w / "cfg" / "app.yaml").string(), true, false);
  EXPECT_EQ(info.filename, "cfg/app.yaml");
  EXPECT_EQ(info.localPath, w.string());
  EXPECT_EQ(info.scmType, "git");
  EXPECT_EQ(info.commit, head);
  EXPECT_EQ(info.author, "Ann Author <ann@example.com>");
  EXPECT_EQ(info.date.RFC3339(), "2026-01-02T10:00:00+02:00");
  EXPECT_EQ(info.message, "Fix\r\nsecond line\n");
  EXPECT_EQ(info.remote, "");

  auto headers = zp::ScmHeaders(info);
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.name + "=" + h.value);
  EXPECT_EQ(names, (std::vector<std::string>{"X-Kelvanor-Scm-Type=git", "X-Kelvanor-Scm-Filename=cfg/app.yaml",
                                             "X-Kelvanor-Scm-Commit=" + head,
                                             "X-Kelvanor-Scm-Author=Ann Author <ann@example.com>",
                                             "X-Kelvanor-Scm-Date=2026-01-02T10:00:00+02:00",
                                             "X-Kelvanor-Scm-Message=Rml4"}));
  EXPECT_TRUE(zp::getSCMInfo((w / "cfg" / "app.yaml").string(), false, false).Empty());
}

TEST_F(ScmTest, RemoteIsSentWithoutCredentials) {
  fs::path w = tmp_.path() / "w";
  MakeRepo(w);
  Git(w, {"remote", "add", "origin", "https://user:tok@host/r.git"});
  util::IsVerbose = true;
  console::ScopedCapture capture;
  auto info = zp::getSCMInfo((w / "cfg" / "app.yaml").string(), true, false);
  EXPECT_EQ(info.remote, "https://host/r.git");
  EXPECT_EQ(capture.out().find("tok"), std::string::npos) << capture.out();
  EXPECT_NE(capture.out().find("Detected SCM Info: git - dirty false - https://host/r.git - cfg/app.yaml - "),
            std::string::npos)
      << capture.out();

  zptest::FakeZpServer srv(zptest::ZpKind::Deploy);
  zp::SimpleHTTPServer t = Transport(srv);
  ASSERT_TRUE(t.ApplyYamlDoc("plexano/devops-as-code/apply", "a: 1\n", &info));
  EXPECT_EQ(srv.RequestsTo(srv.ApplyPath()).at(0).Header("X-Kelvanor-Scm-Remote"), "https://host/r.git");
}

// The working copy is outside input: a remote URL that would add a header of its own stops the
// request before anything is sent.
TEST_F(ScmTest, RemoteWithLineBreakIsRefusedBeforeSending) {
  fs::path w = tmp_.path() / "w";
  MakeRepo(w);
  Git(w, {"config", "remote.origin.url", "https://host/r.git\r\nX-Injected: yes"});
  auto info = zp::getSCMInfo((w / "cfg" / "app.yaml").string(), true, false);
  ASSERT_NE(info.remote.find('\n'), std::string::npos) << info.remote;

  zptest::FakeZpServer srv(zptest::ZpKind::Deploy);
  zp::SimpleHTTPServer t = Transport(srv);
  auto sent = t.ApplyYamlDoc("plexano/devops-as-code/apply", "a: 1\n", &info);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message().find("refusing the header \"X-Kelvanor-Scm-Remote\""), std::string::npos)
      << sent.error().message();
  EXPECT_TRUE(srv.RequestsTo(srv.ApplyPath()).empty());
}

TEST_F(ScmTest, DirtyWorkingCopyEndsTheRunUnlessSkipped) {
  fs::path w = tmp_.path() / "w";
  MakeRepo(w);
  std::ofstream(w / "untracked.txt") << "x";
  std::string file = (w / "cfg" / "app.yaml").string();
  EXPECT_EXIT(zp::getSCMInfo(file, true, false), ::testing::ExitedWithCode(1),
              "Repository dirty and SCM info is required. Please commit all untracked and modified files before "
              "applying or use the --proceed-when-dirty flag to skip dirty checking. Aborting.");
  util::IsVerbose = true;
  console::ScopedCapture capture;
  auto info = zp::getSCMInfo(file, true, true);
  EXPECT_EQ(info.filename, "cfg/app.yaml");
  EXPECT_NE(capture.out().find(" - dirty false - "), std::string::npos);
  EXPECT_EQ(capture.out().find("Checking if repository is dirty"), std::string::npos);
}

TEST_F(ScmTest, ModifiedTrackedFileIsDirty) {
  fs::path w = tmp_.path() / "w";
  MakeRepo(w);
  auto repo = zp::FindRepo((w / "cfg" / "app.yaml").string());
  ASSERT_TRUE(repo);
  EXPECT_FALSE(*(*repo)->IsDirty());
  std::ofstream(w / "cfg" / "app.yaml") << "kind: Y\n";
  EXPECT_TRUE(*(*repo)->IsDirty());
}

TEST_F(ScmTest, FileOutsideAnyWorkingCopy) {
  auto file = tmp_.Write("plain/app.yaml", "kind: X\n").string();
  auto repo = zp::FindRepo(file);
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message(), "cannot determine SCM for: " + file);
  EXPECT_EXIT(zp::getSCMInfo(file, true, false), ::testing::ExitedWithCode(1),
              "Error while opening SCM for directory .*: cannot determine SCM for: .*app.yaml\\.");
}

TEST_F(ScmTest, RepositoryWithoutCommits) {
  fs::path w = tmp_.path() / "w";
  fs::create_directories(w);
  Git(w, {"init", "-q"});
  auto repo = zp::NewLocalRepo(w.string());
  ASSERT_TRUE(repo);
  EXPECT_FALSE((*repo)->LatestCommitInfo());
  auto remote = (*repo)->Remote();
  EXPECT_FALSE(remote);
}

TEST_F(ScmTest, ImportedFileTakesOverTheImportersFacts) {
  auto importer = std::make_shared<zp::SCMInfo>();
  importer->scmType = "git";
  importer->localPath = "/w";
  importer->filename = "a.yaml";
  importer->commit = "c";
  auto imported = zp::SCMInfoForFile("/w/sub/b.yaml", true, false, importer);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->filename, "sub/b.yaml");
  EXPECT_EQ(imported->commit, "c");
  EXPECT_EQ(importer->filename, "a.yaml");
  // Without the switch and without an importer's facts there are none.
  EXPECT_EQ(zp::SCMInfoForFile("/w/a.yaml", false, false, nullptr), nullptr);
}

TEST_F(ScmTest, TextHelpers) {
  EXPECT_EQ(zp::firstLine(""), "");
  EXPECT_EQ(zp::firstLine("Fix\r\nmore"), "Rml4");
  EXPECT_EQ(zp::firstLine("Fix"), "Rml4");
  EXPECT_EQ(zp::firstLine("\nbody"), "");
  EXPECT_EQ(zp::firstLine(std::string(65535, 'a') + "\n").empty(), false);
  EXPECT_EQ(zp::firstLine(std::string(65536, 'a') + "\n"), "");
  EXPECT_EQ(zp::getRelativePath("/w/cfg/app.yaml", "/w"), "cfg/app.yaml");
  EXPECT_EQ(zp::getRelativePath("/other/app.yaml", "/w"), "/other/app.yaml");
  EXPECT_EQ(zp::StripUrlCredentials("https://user:tok@host/r.git"), "https://host/r.git");
  EXPECT_EQ(zp::StripUrlCredentials("ssh://git@host:22/r.git"), "ssh://host:22/r.git");
  EXPECT_EQ(zp::StripUrlCredentials("https://host/a@b"), "https://host/a@b");
  EXPECT_EQ(zp::StripUrlCredentials("git@host:r.git"), "git@host:r.git");
  zp::ScmTime utc{1767254400, 0, true};
  EXPECT_EQ(utc.RFC3339(), "2026-01-01T08:00:00Z");
  EXPECT_EQ((zp::ScmTime{1767254400, -330, true}).RFC3339(), "2026-01-01T02:30:00-05:30");
}

}  // namespace
