// `zp apply` end to end: files and imports, printed changes, task follow-up, the checks of the
// flags, failures and what reaches the servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/process/process.h"
#include "tests/e2e/apply_fixture.h"

namespace zptest {
namespace {

namespace fs = std::filesystem;

// Builds a fake JSON answer, with status 200 unless another is given.
FakeResponse Json(std::string body, int status = 200) {
  return FakeResponse{.status = status, .body = std::move(body), .contentType = "application/json"};
}

// A named pipe with a writer waiting on it: whoever opens it for reading gets an empty stream at
// once instead of waiting, and the test learns whether the run opened it.
class WatchedPipe {
 public:
  explicit WatchedPipe(const fs::path& path) : path_(path) {
    // Owner-only FIFO; the test fails if it cannot be made.
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this] {
      // Opening a FIFO for writing blocks until some reader opens it, so this thread waits for
      // whoever opens the pipe first.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // until a reader comes
      // If runOver_ is still false, the reader came before the test ended the run, so the run
      // opened the pipe.
      openedDuringRun_ = !runOver_.load();
      if (fd >= 0) ::close(fd);
    });
  }
  // Joins the writer, so the std::thread is never destroyed while joinable, which would terminate
  // the program.
  ~WatchedPipe() { OpenedByRun(); }
  // Call when the run has ended.
  bool OpenedByRun() {
    if (writer_.joinable()) {
      // Set before the test's own reader opens, so a writer released by that reader records false.
      runOver_ = true;
      // Our own reader lets a writer that nobody met go.
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // Joined while the reader is still open, so the writer cannot miss it and stay blocked.
      writer_.join();
      if (fd >= 0) ::close(fd);
    }
    // Later calls return the stored result, as the writer is no longer joinable.
    return openedDuringRun_;
  }

 private:
  fs::path path_;
  std::atomic<bool> runOver_{false};
  bool openedDuringRun_ = false;
  std::thread writer_;
};

std::string Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Counts non-overlapping matches by resuming after each one; the count is returned as text.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return std::to_string(n);
}

TEST_F(ApplyE2E, TwoFilesOneImportingTheOther) {
  // a.yaml imports c.yaml, so c.yaml is applied first and the progress lines number the files 1/2
  // and 2/2.
  Write("a.yaml",
        "kind: Import\napiVersion: zp/v1\nmetadata:\n  imports:\n  - c.yaml\n"
        "---\nkind: Templates\napiVersion: zp-release/v1\nspec:\n- name: T\n");
  Write("c.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n");
  // Deploy answers with a task that is not started, so the run prints its link and never polls it,
  // as the last check confirms.
  deploy_.SetApply(Json(R"({"changes":{"task":{"id":"t1","description":"Deploy App","started":false},
      "ids":[{"kind":"CI","created":["Applications/App"],"updated":["Environments/Env"]}]}})"));
  release_.SetApply(Json(R"({"changes":{"ids":[{"kind":"PERMISSION","updated":["admin"]},
      {"kind":"Folder","created":["Templates"]}]}})"));
  auto r = Run({"apply", "-f", "a.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[1/2] Applying c.yaml (imported by a.yaml)\n"
            "    Deploy App created: " + deploy_.url() + "/#/explorer?taskId=t1\n"
            "    Created CI Applications/App\n"
            "    Updated CI Environments/Env\n"
            "\n"
            "[2/2] Applying a.yaml\n"
            "Done\n"
            "    Updated permissions for role admin\n"
            "    Created folder Templates\n");
  // One login and one logout per server for the whole run, though two files are applied.
  EXPECT_EQ(deploy_.LoginCount(), 1);
  EXPECT_EQ(release_.LoginCount(), 1);
  EXPECT_EQ(deploy_.LogoutCount(), 1);
  EXPECT_EQ(release_.LogoutCount(), 1);
  EXPECT_TRUE(deploy_.RequestsTo("/plexano/tasks/v2/t1").empty());
}

// A server URL may carry a user and password of its own: the task links and the verbose output
// show it redacted.
TEST_F(ApplyE2E, PasswordOfAServerUrlIsNeverPrinted) {
  auto withPassword = [](const std::string& name, const FakeZpServer& srv) {
    std::string url = srv.url();
    // Puts a user and password right after the scheme of the fake's URL.
    url.insert(url.find("://") + 3, "admin:urlPa55@");
    return name + ":\n  url: " + url + "/\n  username: admin\n  password: admin\n  authmethod: basic\n";
  };
  Write("home/.kelvanor/config.yaml", withPassword("zp-deploy", deploy_) + withPassword("zp-release", release_));
  Write("a.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n"
                  "---\nkind: Release\napiVersion: zp-release/v1\nspec:\n  template: T\n");
  deploy_.SetApply(Json(R"({"changes":{"task":{"id":"t1","description":"Deploy App","started":false}}})"));
  release_.SetApply(Json(R"({"changes":{"task":{"id":"F/R","description":"Release","started":false}}})"));
  // Once plain and once with -v; neither output may contain the URL password.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apply", "-f", "a.yaml"},
                                               std::vector<std::string>{"-v", "apply", "-f", "a.yaml"}}) {
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("urlPa55"), std::string::npos) << r.out << r.err;
    std::string deployLink = deploy_.url() + "/#/explorer?taskId=t1\n";
    // The expected link keeps the user and replaces the password with asterisks.
    deployLink.insert(deployLink.find("://") + 3, "admin:*****@");
    // The release task id F/R appears in its link as F-R.
    std::string releaseLink = release_.url() + "/#/releases/F-R\n";
    releaseLink.insert(releaseLink.find("://") + 3, "admin:*****@");
    EXPECT_NE(r.out.find("    Deploy App created: " + deployLink), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    Release created: " + releaseLink), std::string::npos) << r.out;
  }
}

TEST_F(ApplyE2E, DeploymentTaskFollowUp) {
  Write("d.yaml", "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  package: App/1.0\n");
  deploy_.SetApply(Json(R"({"changes":{"task":{"id":"t1","description":"Deploy","started":true}}})"));

  // Each state is one answer to a poll; the dots in the expected output match the number of states
  // given.
  deploy_.SetTaskStates("t1", {"DONE"});
  auto r = Run({"apply", "-f", "d.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    Waiting for task t1 to finish\n\n    .\n    Task t1 has completed and been archived\n"),
            std::string::npos) << r.out;

  deploy_.SetTaskStates("t1", {"EXECUTING", "EXECUTED"});
  r = Run({"apply", "-f", "d.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    ..\n    Task t1 has executed but NOT archived. Please go to user interface to complete it\n"),
            std::string::npos) << r.out;

  // Cleared so that LogoutCount covers only the failing run, which must not log out.
  deploy_.ClearRequests();
  deploy_.SetTaskStates("t1", {"FAILED"});
  r = Run({"apply", "-f", "d.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\n    Unable to complete the task t1 automatically as it's state became FAILED.\n"),
            std::string::npos) << r.err;
  EXPECT_EQ(deploy_.LogoutCount(), 0);
}

TEST_F(ApplyE2E, ReleaseManualStepAndMissingTask) {
  Write("r.yaml", "kind: Release\napiVersion: zp-release/v1\nspec:\n  template: T\n");
  release_.SetApply(Json(R"({"changes":{"task":{"id":"Folder1/Release1","description":"Release","started":true}}})"));
  // The release is in progress with a current step that is not automated, so following it fails
  // with exit 1 after the link is printed.
  release_.SetTaskAnswers("Folder1/Release1", {Json(R"({"status":"IN_PROGRESS","currentSimpleTasks":[
      {"title":"Approve","status":"IN_PROGRESS","automated":false}]})")});
  auto r = Run({"apply", "-f", "r.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("    Release started: " + release_.url() + "/#/releases/Folder1-Release1\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("\n    Unable to complete the task (Folder1/Release1) automatically as it's current active "
                       "step is manual.\n"),
            std::string::npos) << r.err;

  // No task answers are set for gone, and the expected error reports 404 for it.
  release_.SetApply(Json(R"({"changes":{"task":{"id":"gone","description":"Release","started":true}}})"));
  r = Run({"apply", "-f", "r.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\n    Error waiting for task gone, 404 Not found. Please specify the correct url.\n"),
            std::string::npos) << r.err;
}

TEST_F(ApplyE2E, DetachAndNotStarted) {
  Write("d.yaml", "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  package: App/1.0\n---\n"
                  "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  package: App/2.0\n");
  deploy_.SetApply(Json(R"({"changes":{"task":{"id":"t1","description":"Deploy","started":true}}})"));
  // -d detaches: each of the two deployments prints where to follow its task, and the task is
  // never polled.
  auto r = Run({"apply", "-f", "d.yaml", "-d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(r.out, "    Go to the user interface to follow task t1\n"), "2") << r.out;
  EXPECT_TRUE(deploy_.RequestsTo("/plexano/tasks/v2/t1").empty());

  // A task that was not started is only announced, without waiting or polling.
  deploy_.SetApply(Json(R"({"changes":{"task":{"id":"t2","description":"Deploy","started":false}}})"));
  r = Run({"apply", "-f", "d.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    Deploy created: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  EXPECT_TRUE(deploy_.RequestsTo("/plexano/tasks/v2/t2").empty());
}

TEST_F(ApplyE2E, HomeChecksAndArchivePolicy) {
  for (const auto& [value, text] : std::vector<std::pair<std::string, std::string>>{
           {"/", "home cannot be used to apply to special global path \"/\", a folder must be specified\n"},
           {"", "home parameter cannot be empty\n"}}) {
    // Both values are rejected before the file is read: the error never names missing.yaml and no
    // request reaches the server.
    auto r = Run({"apply", "-f", "missing.yaml", "--home", value});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("missing.yaml"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(deploy_.Requests().empty());

  // Three documents exercise --home and onSuccessPolicy: a Deployment, an Applications document,
  // then Templates with a home of its own.
  Write("p.yaml",
        "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  package: App/1.0\n  onSuccessPolicy: SKIP\n---\n"
        "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n  onSuccessPolicy: SKIP\n---\n"
        "kind: Templates\napiVersion: zp-release/v1\nmetadata:\n  home: Mine\nspec: []\n");
  deploy_.SetApply(Json(R"({"changes":{}})"));
  release_.SetApply(Json(R"({"changes":{}})"));
  auto r = Run({"apply", "-f", "p.yaml", "--home", "Other/Folder"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = deploy_.RequestsTo(deploy_.ApplyPath());
  // The two deploy documents reach deploy_; the Templates document goes to release_.
  ASSERT_EQ(sent.size(), 2u);
  // The Deployment's SKIP is sent as ARCHIVE, with the key moved before package; the Applications
  // document keeps SKIP.
  EXPECT_EQ(sent[0].body, "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  onSuccessPolicy: ARCHIVE\n"
                          "  package: App/1.0\n");
  EXPECT_EQ(sent[1].body, "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n  onSuccessPolicy: SKIP\n");
  // --home replaces the home in the Templates metadata.
  EXPECT_EQ(release_.RequestsTo(release_.ApplyPath()).at(0).body,
            "kind: Templates\napiVersion: zp-release/v1\nmetadata:\n  home: Other/Folder\nspec: []\n");
}

TEST_F(ApplyE2E, ServerErrorStopsAtTheFailingDocument) {
  const std::string path = Write("three.yaml",
                                 "kind: Applications\napiVersion: zp-deploy/v1\nspec: [a]\n---\n"
                                 "kind: Applications\napiVersion: zp-deploy/v1\nspec: [b]\n---\n"
                                 "kind: Applications\napiVersion: zp-deploy/v1\nspec: [c]\n");
  // The second of three answers is an error, so the third document is never sent.
  deploy_.SetApply(std::vector<FakeResponse>{Json(R"({"changes":{}})"),
                                             Json(GenericErrorBody("Something is wrong"), 400),
                                             Json(R"({"changes":{}})")});
  auto r = Run({"apply", "-f", "three.yaml"});
  EXPECT_EQ(r.status, 1);
  // The reported line is the first line of the second document, after the first document's three
  // lines and the separator; the path is printed in canonical form.
  EXPECT_NE(r.err.find("    Error while processing YAML document at line 5 of ZP YAML file " +
                       fs::canonical(path).string() + ":\n    "),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Something is wrong"), std::string::npos) << r.err;
  EXPECT_EQ(deploy_.RequestsTo(deploy_.ApplyPath()).size(), 2u);
  EXPECT_EQ(deploy_.LogoutCount(), 0);
}

std::string Git(const fs::path& dir, std::vector<std::string> args) {
  proc::Command c;
  c.Name = "git";
  c.Args = std::move(args);
  c.Dir = dir.string();
  // A minimal environment: HOME points at the repository, the system config is off, and author,
  // committer and dates are fixed, so the commit does not depend on the machine.
  c.Env = std::vector<std::string>{"PATH=" + std::string(getenv("PATH")), "HOME=" + dir.string(),
                                   "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Ann", "GIT_AUTHOR_EMAIL=ann@example.com",
                                   "GIT_COMMITTER_NAME=Ann", "GIT_COMMITTER_EMAIL=ann@example.com",
                                   "GIT_AUTHOR_DATE=2026-01-02T10:00:00+02:00",
                                   "GIT_COMMITTER_DATE=2026-01-02T10:00:00+02:00"};
  c.Stdout = proc::StreamSpec::Capture();
  c.Stderr = proc::StreamSpec::Capture();
  auto out = proc::DefaultRunner().Run(c);
  // Fails the calling test when git fails, showing its output.
  EXPECT_TRUE(out.ok()) << out.output;
  return out.output;
}

TEST_F(ApplyE2E, ScmHeadersFileArchiveAndQuiet) {
  Write("repo/files/a.txt", "A\n");
  Write("repo/app.yaml",
        "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n  file: !file files/a.txt\n");
  const fs::path repo = zp_.dir() / "repo";
  Git(repo, {"init", "-q"});
  Git(repo, {"add", "."});
  Git(repo, {"commit", "-q", "-m", "Fix"});
  deploy_.SetApply(Json(R"({"changes":{"ids":[{"kind":"CI","created":["Applications/App"]}]}})"));

  // -s adds source-control headers taken from the commit, and -q leaves both output streams empty.
  auto r = Run({"apply", "-f", "repo/app.yaml", "-s", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto sent = deploy_.RequestsTo(deploy_.ApplyPath());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("X-Kelvanor-Scm-Type"), "git");
  // The file name is relative to the repository root, not to the working directory.
  EXPECT_EQ(sent[0].Header("X-Kelvanor-Scm-Filename"), "app.yaml");
  EXPECT_EQ(sent[0].Header("X-Kelvanor-Scm-Message"), "Rml4");
  // With a !file tag the body is an archive whose last entry is the index document.
  auto entries = ArchiveEntries(sent[0].body);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.back().name, "index.yaml");
  EXPECT_NE(entries.back().content.find("name: App"), std::string::npos);
  // The run must leave no temporary files behind.
  EXPECT_TRUE(TempLeft().empty());

  // Without -s: no source-control headers.
  r = Run({"apply", "-f", "repo/app.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Requests are not cleared between the runs, so the one request with these headers is the
  // earlier -s run's.
  EXPECT_EQ(ScmHeaders(deploy_.RequestsTo(deploy_.ApplyPath())).size(), 1u);
}

// Inside a "!file" folder, a pipe or a broken link ends the run with an error naming it; the
// pipe is refused without being opened, and nothing is sent.
TEST_F(ApplyE2E, FileFolderWithPipeOrBrokenLinkFails) {
  Write("pipe/files/a.txt", "A\n");
  // Watched so the test can tell whether the run opened the pipe while reading the folder.
  WatchedPipe pipe(zp_.dir() / "pipe/files/fifo");
  Write("broken/files/a.txt", "A\n");
  // A link to a target that does not exist.
  fs::create_symlink("gone.txt", zp_.dir() / "broken/files/gone");
  const std::pair<std::string, std::string> cases[] = {
      {"pipe", "/pipe/files/fifo: not a regular file\n"},
      {"broken", "/broken/files/gone: no such file or directory\n"},
  };
  for (const auto& [folder, want] : cases) {
    // Both cases use one document whose !file tag names the folder that holds the bad entry.
    Write(folder + "/app.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n  files: !file files\n");
    auto r = Run({"apply", "-f", folder + "/app.yaml"});
    EXPECT_EQ(r.status, 1) << folder;
    const std::string err = StripColors(r.err);
    // The error points at the document's first line and names the offending path.
    EXPECT_NE(err.find("Error while processing YAML document at line 1"), std::string::npos) << err;
    EXPECT_NE(err.find(want), std::string::npos) << err;
  }
  // Checked only after both runs, once no run can still open it.
  EXPECT_FALSE(pipe.OpenedByRun());
  EXPECT_TRUE(deploy_.RequestsTo(deploy_.ApplyPath()).empty());
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(ApplyE2E, FileFlagIsRequired) {
  auto r = Run({"apply"});
  EXPECT_EQ(r.status, 1);
  // The error quotes the name of the missing flag.
  EXPECT_NE(r.err.find("\"file\""), std::string::npos) << r.err;
  EXPECT_TRUE(deploy_.Requests().empty());
}

// Two values of a secret file that refer to each other end the run before anything is sent: the
// message names both keys and shows neither value, verbose or not.
TEST_F(ApplyE2E, CircularValuesNameTheKeysOnly) {
  // Each value expands the other, so neither can be resolved.
  Write("secrets.zpvals", "AdminPassword = pa55word-${DbPassword}\nDbPassword = dbs3cret-${AdminPassword}\n");
  Write("app.yaml",
        "kind: Applications\napiVersion: zp-deploy/v1\nspec:\n- name: App\n  password: !value AdminPassword\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apply", "-f", "app.yaml"},
                                               std::vector<std::string>{"-v", "apply", "-f", "app.yaml"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Both keys are listed, each with its value replaced by REDACTED.
    const std::string want = "/secrets.zpvals: circular reference in:\nDbPassword=REDACTED\nAdminPassword=REDACTED\n";
    EXPECT_NE(StripColors(r.err).find(want), std::string::npos) << r.err;
    for (const char* value : {"pa55word", "dbs3cret"}) {
      EXPECT_EQ((r.out + r.err).find(value), std::string::npos) << value << "\n" << r.out << r.err;
    }
  }
  // Nothing was sent in either run.
  EXPECT_TRUE(deploy_.RequestsTo(deploy_.ApplyPath()).empty());
}

}  // namespace
}  // namespace zptest
