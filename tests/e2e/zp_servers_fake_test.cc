// The Python fake servers that end-to-end tests of the binary use: they must answer and record
// as the in-process fakes do.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/auth/auth.h"
#include "platform/console/console.h"
#include "pkg/zp/http_server.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes the scenario into `dir`, starts the Python fake on it with its standard output discarded,
// and waits for the fake to write its ports file; the log file it names is read back by Log, and
// the destructor stops the process and waits for it.
class PythonFake {
 public:
  PythonFake(const fs::path& dir, const json& scenario) : dir_(dir) {
    std::ofstream(dir / "scenario.json") << scenario.dump();
    std::string script = std::string(ZP_TEST_FAKES_DIR) + "/zp_servers.py";
    std::vector<std::string> args = {"python3", script, "--scenario", (dir / "scenario.json").string(),
                                     "--log", (dir / "log.json").string(), "--port-file",
                                     (dir / "ports.json").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // `posix_spawnp` finds python3 through PATH and passes the test's own environment on; a failed
    // start is recorded as a test failure, but construction goes on to the wait below.
    EXPECT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Polls every 20 ms, at most 500 times (about 10 s in all); the file's existence is the only
    // sign that the fake is listening, so the ports are read only after this loop ends.
    for (int i = 0; i < 500 && !fs::exists(dir / "ports.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The ports file is a JSON object keyed by product name ("zp-deploy", "zp-release"), which is
    // how Url looks a port up.
    ports_ = json::parse(zptest::ReadFile(dir / "ports.json"));
  }
  // SIGTERM, then waitpid, so the fake is reaped before the test's temporary folder goes away.
  ~PythonFake() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string Url(const std::string& product) const {
    return "http://127.0.0.1:" + std::to_string(ports_.at(product).get<int>());
  }
  // Re-reads the file on each call, so it shows every request the fake has logged up to that
  // moment.
  json Log() const { return json::parse(zptest::ReadFile(dir_ / "log.json")); }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  json ports_;
};

// The "admin"/"admin" credentials given here are what the test later finds in the recorded login
// form.
zp::SimpleHTTPServer Transport(std::string url, std::string product, std::string method = "http") {
  zp::SimpleHTTPServer s;
  s.Url = std::move(url);
  s.AuthMethod = std::move(method);
  s.Username = "admin";
  s.Password = "admin";
  s.Product = std::move(product);
  return s;
}

TEST(PythonFakeServers, LoginApplyZipTasksAndErrors) {
  zptest::TempDir dir;
  // Clears cached authentication before the first request, since the expected log begins with a
  // deploy login.
  auth::ResetCache();
  // Deploy lives under "/deploy", logs in with an XSRF token plus an extra ROUTE cookie, answers
  // preview with 400 and a generic error, and reports task t1 as EXECUTING and then DONE; release
  // answers its login with an error redirect.
  json scenario = {
      {"servers",
       {{"zp-deploy",
         {{"basePath", "/deploy"},
          {"login", {{"xsrf", true}, {"extraCookies", {{"ROUTE", "r1"}}}}},
          {"answers",
           {{"/plexano/devops-as-code/preview",
             {{{"status", 400}, {"json", {{"errors", {{"generic", "nope"}}}}}}}}}},
          {"tasks", {{"t1", {"EXECUTING", "DONE"}}}}}},
        {"zp-release", {{"login", {{"mode", "error-redirect"}}}}}}}};
  PythonFake fake(dir.path(), scenario);

  auto deploy = Transport(fake.Url("zp-deploy") + "/deploy/", "zp-deploy");
  auto zip = dir.path() / "doc.zip";
  zptest::WriteZip(zip, {{.name = "1/a.txt", .content = "A"}, {.name = "index.yaml", .content = "kind: X\n"}});
  ASSERT_TRUE(deploy.ApplyYamlZip("plexano/devops-as-code/apply", zip.string(), nullptr));
  // The same task is read twice: the fake hands out the scenario's states in order, one per read.
  auto t1 = deploy.TaskInfo("plexano/tasks/v2/t1");
  auto t2 = deploy.TaskInfo("plexano/tasks/v2/t1");
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ((*t1)["state"], yaml::Value("EXECUTING"));
  EXPECT_EQ((*t2)["state"], yaml::Value("DONE"));
  auto preview = deploy.PreviewYamlDoc("plexano/devops-as-code/preview", "a: 1\n");
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message(), "\nUnexpected response: nope");

  auto release = Transport(fake.Url("zp-release"), "zp-release");
  // Captures console output so that the warning the failed release login prints, in bold yellow,
  // can be compared byte for byte.
  console::ScopedCapture capture;
  auto refused = release.TaskInfo("releases/r1");
  EXPECT_EQ(capture.err(), "\x1b[1;33mBad%20credentials\n\x1b[0m");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "auth returned 303 http code on login");
  // Only the deploy server holds a session, so the recorded log ends with a single deploy logout.
  auth::Logout();
  auth::ResetCache();

  json log = fake.Log();
  std::vector<std::string> targets;
  // Each record becomes "server METHOD target" so that the whole request order is compared at
  // once.
  for (const auto& r : log) targets.push_back(r["server"].get<std::string>() + " " + r["method"].get<std::string>() +
                                              " " + r["target"].get<std::string>());
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "zp-deploy POST /deploy/login", "zp-deploy POST /deploy/plexano/devops-as-code/apply",
                         "zp-deploy GET /deploy/plexano/tasks/v2/t1", "zp-deploy GET /deploy/plexano/tasks/v2/t1",
                         "zp-deploy POST /deploy/plexano/devops-as-code/preview", "zp-release POST /login",
                         "zp-deploy GET /deploy/logout"}));
  EXPECT_EQ(log[0]["form"]["username"], "admin");
  const json& apply = log[1];
  // The apply request must carry both cookies issued at login and the scenario's extra ROUTE
  // cookie.
  EXPECT_EQ(apply["cookies"]["SESSION_ZPD"], "session-1");
  EXPECT_EQ(apply["cookies"]["XSRF-TOKEN"], "xsrf-1");
  EXPECT_EQ(apply["cookies"]["ROUTE"], "r1");
  // The fake unpacks the uploaded archive; its entries are recorded in the zip's own order.
  ASSERT_EQ(apply["archive"].size(), 2u);
  EXPECT_EQ(apply["archive"][1]["name"], "index.yaml");
  EXPECT_EQ(apply["archive"][1]["body"], "kind: X\n");
}

}  // namespace
