/*
 * Tests the release runner setup: the token request body and its refusals, the local setup that
 * applies the as-code file and fetches a token through a kubectl port forward, the forward's
 * failure exits, the lookup of the release service, and the cluster variant that writes a runner
 * copy of the answers plus a secret manifest. ReleasePatTest registers a namespace, the release
 * custom resource type, one release resource and its service in fx. It sends that service's
 * forward to srv's HTTP port and installs ForwardClock as the k8s clock, so pauses are recorded
 * rather than slept. Exits are checked with death tests, and TearDown stops any forward a test
 * left running.
 */
#include "pkg/op/op_install_remote_runner_with_release.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "pkg/op/forward_output.h"
#include "pkg/op/op_steps.h"
#include "platform/config/config.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Removes terminal color sequences (ESC, '[', digits or semicolons, 'm'), so output checks compare
// plain text even where highlighted names were printed.
std::string Plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Permission bits only, e.g. 0600 for an owner-only file; -1 when stat fails, so a missing file
// never matches an expected mode.
int Mode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Records the pauses; the first pause (the one that gives kubectl time to listen) waits until
// the forward of the last port-forward call accepts connections.
class ForwardClock : public k8s::Clock {
 public:
  // Keeps a reference to fx, so fx must outlive the clock; the fixture declares fx before clock,
  // and members are built in declaration order.
  explicit ForwardClock(const zptest::FakeTools& fx) : fx_(fx) {}
  std::chrono::steady_clock::time_point Now() override { return now_; }
  // Only the first pause polls, up to 1000 times 10 ms (about 10 s of real time), for the forward
  // to accept. Every pause then moves the virtual time by d, so Now sees the delay without a real
  // wait of that length.
  void Sleep(std::chrono::steady_clock::duration d) override {
    if (sleeps.empty()) {
      for (int i = 0; i < 1000; ++i) {  // readiness, not timing
        int port = ForwardPort(fx_);
        if (port > 0 && Listening(port)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Stored in whole seconds, so a 500 ms pause would be recorded as 0.
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    now_ += d;
  }
  // Port of the first recorded kubectl port-forward call, read from its last argument; 0 when none
  // ran yet. std::stoi stops at the colon, so an argument like "15516:80" yields 15516.
  static int ForwardPort(const zptest::FakeTools& fx) {
    for (const auto& c : fx.Calls("kubectl")) {
      if (!c.argv.empty() && c.argv[0] == "port-forward") return std::stoi(c.argv.back());
    }
    return 0;
  }
  // Every pause in seconds, in call order; the local setup test expects {5, 1}.
  std::vector<long> sleeps;

 private:
  const zptest::FakeTools& fx_;
  // Starts at steady_clock's epoch and moves only through Sleep.
  std::chrono::steady_clock::time_point now_{};
};

// One release namespace with its custom resource and service, plus an as-code file at the run
// directory that the answers' namespace, server type and generation time point to.
class ReleasePatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Threadsafe death tests re-run the test binary up to the death statement. Each child
    // therefore builds its own fixture and forward instead of being forked from a process that may
    // hold running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fx.AddNamespace("cendrix");
    // Registers the release CRD, so resolveResource can list release resources of a namespace
    // through kReleaseCrType.
    fx.AddObject({{"apiVersion", "apiextensions.k8s.io/v1"},
                  {"kind", "CustomResourceDefinition"},
                  {"metadata", {{"name", "cendrixreleases.zpr.cendrix.com"}}},
                  {"spec",
                   {{"group", "zpr.cendrix.com"},
                    {"names", {{"kind", "CendrixRelease"}, {"plural", "cendrixreleases"}, {"singular", "cendrixrelease"}}},
                    {"scope", "Namespaced"},
                    {"versions", json::array({{{"name", "v1alpha1"}}})}}}});
    AddCr("cnx-zpr-cendrix");
    AddService("cnx-zpr-cendrix-zpr");
    // Every port-forward to this service lands on srv's HTTP port, so login, apply and token
    // requests sent through the forward reach srv.
    fx.SetPortForward("cendrix/services/cnx-zpr-cendrix-zpr", "127.0.0.1:" + std::to_string(srv.http().port()));
    // Matches AdminPassword in answers, so the form login succeeds; a 200 on "/" makes the server
    // report ready.
    srv.password = "adm1n-Secret";
    srv.http().Status("/", 200);
    // The as-code file setupReleasePat applies; without it the local setup ends the run.
    tmp.Write(kubeDir + "/install.yaml", "apiVersion: zp-release/v1\nkind: Users\nspec:\n- username: runner\n");
  }
  // Stops a forward left running, so later tests see neither its port nor its kubectl process.
  void TearDown() override { stopPortForward(); }

  void AddCr(const std::string& name) {
    fx.AddObject({{"apiVersion", "zpr.cendrix.com/v1alpha1"},
                  {"kind", "CendrixRelease"},
                  {"metadata", {{"name", name}, {"namespace", "cendrix"}}}});
  }
  void AddService(const std::string& name) {
    fx.AddObject({{"apiVersion", "v1"}, {"kind", "Service"}, {"metadata", {{"name", name}, {"namespace", "cendrix"}}}});
  }
  // Parsed body of the latest token request, or a null json when none was made, so count on it
  // gives 0.
  json TokenBody() const {
    auto requests = srv.RequestsTo("/api/v1/personal-access-tokens/runner");
    return requests.empty() ? json() : json::parse(requests.back().body);
  }

  // Run directory the answers lead to; tests write the as-code file and read the manifest under
  // it.
  const std::string kubeDir = "cendrix/cnx-release/cendrix/20240102-030405/kubernetes";
  zptest::TempDir tmp;
  zptest::FakeTools fx{tmp.path()};
  zptest::FakeZpServer srv{zptest::ZpKind::Release};
  ForwardClock clock{fx};
  // Installs clock as the k8s clock for the fixture's lifetime, so setupReleasePat's pauses go
  // through ForwardClock.
  k8s::ScopedClock scopedClock{&clock};
  Answers answers{{"Namespace", "cendrix"},
                  {"ServerType", "cnx-release"},
                  {"GenerationDateTime", "20240102-030405"},
                  {"RemoteRunnerReleaseName", "release-runner"},
                  {"AdminPassword", "adm1n-Secret"},
                  {"RemoteRunnerTokenExpiration", "30"}};
};

// TZ and patClock are fixed so the note and expiry are exact text. With 30 days, the expiry is 30
// × 86400 s after the clock time; 0 and -5 leave expiryDate out. Keys come out sorted, so the body
// compares byte for byte.
TEST_F(ReleasePatTest, TokenRequestBodyHasSortedKeysAndAnExpiryOnlyForAPositiveValidity) {
  zptest::ScopedEnv tz("TZ", "UTC");
  tzset();
  // Kept and restored at the end, because patClock is a global shared with later tests.
  auto saved = patClock;
  patClock = [] { return std::chrono::system_clock::from_time_t(1711800000); };  // 2024-03-30T12:00:00Z
  struct Case {
    int64_t days;
    std::string body;
  } cases[] = {
      {30, R"({"expiryDate":"2024-04-29T12:00:00Z","tokenNote":"release-runner-2024-03-30T12:00:00Z"})"},
      {0, R"({"tokenNote":"release-runner-2024-03-30T12:00:00Z"})"},
      {-5, R"({"tokenNote":"release-runner-2024-03-30T12:00:00Z"})"},
  };
  const std::string host = "127.0.0.1";
  for (const auto& tc : cases) {
    auto token = callPatCreateRequest(host, srv.http().port(), "runner", "adm1n-Secret", tc.days);
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(*token, "pat-token-1");
    auto r = srv.RequestsTo("/api/v1/personal-access-tokens/runner").back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // The request authenticates as admin with the given password, while the token is created for
    // the user named in the path.
    EXPECT_EQ(r.Header("Authorization"), "Basic " + http::Base64Encode("admin:adm1n-Secret"));
  }
  patClock = saved;
}

// A 401 gives an error whose message is the response body verbatim. A 200 whose body has no token
// field also fails.
TEST_F(ReleasePatTest, RefusedTokenRequestGivesTheAnswersBody) {
  srv.SetAnswer("/api/v1/personal-access-tokens/runner", {.status = 401, .body = "{\"error\":\"bad credentials\"}"});
  auto token = callPatCreateRequest("127.0.0.1", srv.http().port(), "runner", "adm1n-Secret", 0);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message(), "{\"error\":\"bad credentials\"}");
  srv.SetAnswer("/api/v1/personal-access-tokens/runner", {.status = 200, .body = "{\"note\":\"x\"}"});
  EXPECT_FALSE(callPatCreateRequest("127.0.0.1", srv.http().port(), "runner", "adm1n-Secret", 0).ok());
}

TEST_F(ReleasePatTest, LocalSetupAppliesTheAsCodeFileAndFetchesTheTokenThroughTheForward) {
  // The first readiness probe gets 503 and the second 200, so exactly one retry happens. That
  // gives pauses of 5 s for kubectl to listen and 1 s before the retry.
  srv.http().Respond("/", {{.status = 503}, {.status = 200}});
  // Not a day count, so the token request carries no expiryDate.
  answers["RemoteRunnerTokenExpiration"] = "never";
  // Verbose output is on so the checks below show that the token and password stay out of even the
  // most detailed output.
  util::IsVerbose = true;
  console::ScopedCapture cap;
  setupReleasePat(answers, false);
  util::IsVerbose = false;

  const int port = ForwardClock::ForwardPort(fx);
  ASSERT_GT(port, 0);
  auto calls = fx.CallLines("kubectl");
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "port-forward service/cnx-zpr-cendrix-zpr -n cendrix --address 127.0.0.1 " + std::to_string(port) + ":80"),
            calls.end());
  EXPECT_EQ(clock.sleeps, (std::vector<long>{5, 1}));
  const std::string out = Plain(cap.out());
  EXPECT_NE(out.find("Using port " + std::to_string(port) + " for port forwarding\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to setup Personal Access Token for Cendrix Release Runner: status response 503 "
                     "Service Unavailable\nWill do 1. retry in 1s\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Will do 2."), std::string::npos);

  // The as-code file went to the server with a form login, and the token was asked for after it.
  EXPECT_EQ(srv.RequestsTo(srv.ApplyPath()).size(), 1u);
  // One form login precedes the single apply of the as-code file.
  EXPECT_EQ(srv.LoginCount(), 1);
  EXPECT_EQ(TokenBody().count("expiryDate"), 0u);
  // The runner's URL is the service's in-cluster name (service.namespace), not the forwarded local
  // port.
  EXPECT_EQ(Answer(answers, "RemoteRunnerReleaseUrl"), "http://cnx-zpr-cendrix-zpr.cendrix");
  EXPECT_EQ(Answer(answers, "RemoteRunnerToken"), "pat-token-1");
  EXPECT_EQ(out.find("pat-token-1"), std::string::npos);
  EXPECT_EQ(out.find("adm1n-Secret"), std::string::npos);
  // The global config points at the forwarded local port with http authentication.
  EXPECT_EQ(config::Global().GetString("zp-release.url"), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(config::Global().GetString("zp-release.authmethod"), "http");

  // The forward ended with the token step.
  EXPECT_FALSE(Listening(port));
}

// Processes whose command line holds the text (the death test's kubectl lives in another process).
int ProcessesWith(const std::string& text) {
  // Scans every /proc entry's cmdline. NUL separators are turned into spaces so that a multi-word
  // text such as "port-forward service/x" can match.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string cmdline = zptest::ReadFile(e.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) ++n;
  }
  return n;
}

// Both exits must take the forward's kubectl down with them; this is checked through /proc after
// each child has ended.
TEST_F(ReleasePatTest, RefusedTokenEndsTheRunAndTheForwardWithIt) {
  // Names of this test alone, so that forwards of other tests running at the same time do not count.
  fx.AddNamespace("refused-ns");
  fx.AddObject({{"apiVersion", "zpr.cendrix.com/v1alpha1"},
                {"kind", "CendrixRelease"},
                {"metadata", {{"name", "zpr-refused"}, {"namespace", "refused-ns"}}}});
  fx.AddObject({{"apiVersion", "v1"},
                {"kind", "Service"},
                {"metadata", {{"name", "zpr-refused-svc"}, {"namespace", "refused-ns"}}}});
  fx.SetPortForward("refused-ns/services/zpr-refused-svc", "127.0.0.1:" + std::to_string(srv.http().port()));
  answers["Namespace"] = "refused-ns";
  // Missing as-code file first, then a refused token: both end the run, and the forward with it.
  EXPECT_EXIT(setupReleasePat(answers, false), ::testing::ExitedWithCode(1), "Error while opening ZP YAML file ");
  EXPECT_EQ(ProcessesWith("port-forward service/zpr-refused-svc"), 0);
  // With the file present, the run gets as far as the token request, which srv now refuses with
  // 401.
  tmp.Write("cendrix/cnx-release/refused-ns/20240102-030405/kubernetes/install.yaml",
            "apiVersion: zp-release/v1\nkind: Users\nspec:\n- username: runner\n");
  srv.SetAnswer("/api/v1/personal-access-tokens/runner", {.status = 401, .body = "token creation refused"});
  EXPECT_EXIT(setupReleasePat(answers, false), ::testing::ExitedWithCode(1),
              "Failed to setup Personal Access Token for Cendrix Release Runner: token creation refused\n");
  EXPECT_EQ(ProcessesWith("port-forward service/zpr-refused-svc"), 0);
}

// kubectl cannot find the service, so the forward's failure ends the process with kubectl's error.
// The 60 s sleep keeps the child alive until that exit.
TEST_F(ReleasePatTest, FailingForwardEndsTheRun) {
  EXPECT_EXIT(
      {
        startPortForward("cendrix", "no-such-service");
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      ::testing::ExitedWithCode(1),
      "Failed to run port forwarding to the sts on port [0-9]+:\nError from server \\(NotFound\\): services "
      "\"no-such-service\" not found");
}

TEST_F(ReleasePatTest, FailingForwardShowsTheLast64KiBOfWhatItPrinted) {
  std::string printed;
  // kubectl prints about three times kForwardOutputTail. The message must hold exactly the last
  // kForwardOutputTail bytes, and the Not matcher proves one byte more is absent.
  for (int i = 0; printed.size() < 3 * kForwardOutputTail; ++i) {
    printed += format::Sprintf("%06d Handling connection for 4000\n", i);
  }
  // Every port-forward call prints the text and exits with 1.
  fx.On("kubectl", "port-forward *", zptest::FakeTools::Response(printed, "", 1));
  const std::string tail = printed.substr(printed.size() - kForwardOutputTail);
  EXPECT_EXIT(
      {
        startPortForward("cendrix", "cnx-zpr-cendrix-zpr");
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::ContainsRegex("Failed to run port forwarding to the sts on port [0-9]+:\n"),
                       ::testing::HasSubstr(":\n" + tail + "\n"),
                       ::testing::Not(::testing::HasSubstr(printed.substr(printed.size() - kForwardOutputTail - 1)))));
}

TEST_F(ReleasePatTest, ServiceOfTheFirstReleaseWithOneIsUsed) {
  // Listed first, but no service name contains it, so resolveResource moves on to the fixture's
  // release and its service. A namespace without releases gives nullopt, and setupReleasePat then
  // ends the run.
  AddCr("a-first");  // in name order before the other, but no service holds its name
  auto svc = resolveResource("cendrix", "service");
  ASSERT_TRUE(svc.has_value());
  EXPECT_EQ(svc->ResourceName(), "service/cnx-zpr-cendrix-zpr");
  EXPECT_FALSE(resolveResource("other", "service").has_value());
  answers["Namespace"] = "other";
  EXPECT_EXIT(setupReleasePat(answers, false), ::testing::ExitedWithCode(1),
              "Failed to resolve Release service name in namespace `other`\n");
}

// The runner copy gets "-runner" appended to ServerType while the run's answers file stays
// unchanged. The secret is made with kubectl --dry-run=client and written to the template
// directory, never sent to the cluster.
TEST_F(ReleasePatTest, ClusterVariantTurnsARunnerCopyOfTheRunsAnswersIntoASecretManifest) {
  const std::string stamp = "20240102-030405";
  auto answersFile = tmp.Write("cendrix/cnx-release/cendrix/" + stamp + "/generated_answers_cnx-release_cendrix_install-" +
                                   stamp + ".yaml",
                               "ServerType: cnx-release\nAdminPassword: adm1n-Secret\n");
  // Another server generated in the same second: the run's own file is still found.
  tmp.Write("cendrix/cnx-deploy/cendrix/" + stamp + "/generated_answers_cnx-deploy_cendrix_install-" + stamp + ".yaml",
            "ServerType: cnx-deploy\n");
  // Copy path: the answers file name minus ".yaml", plus "-runner.yaml".
  const fs::path copy = answersFile.string().substr(0, answersFile.string().size() - 5) + "-runner.yaml";
  const fs::path manifest = tmp.path() / kubeDir / "template/release-runner-answers.yaml";
  OpParams install;
  install.ProcessType = "install";
  // Between runs both files are set to 0644, so the second run must reset them to 0600 while
  // overwriting them.
  for (int run = 0; run < 2; ++run) {  // the second run finds both files there already
    console::ScopedCapture cap;
    DoInstallRemoteRunnerAfterReleaseViaCluster(answers, install);
    EXPECT_EQ(Plain(cap.out()), "Generated secret/release-runner-answers from the file " + copy.string() + "\n");
    EXPECT_EQ(zptest::ReadFile(copy), "ServerType: cnx-release-runner\nAdminPassword: adm1n-Secret\n");
    EXPECT_EQ(Mode(copy), 0600);
    EXPECT_EQ(Mode(manifest), 0600);
    ::chmod(copy.c_str(), 0644);
    ::chmod(manifest.c_str(), 0644);
  }
  EXPECT_EQ(zptest::ReadFile(answersFile), "ServerType: cnx-release\nAdminPassword: adm1n-Secret\n");
  auto calls = fx.CallLines("kubectl");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "create secret generic release-runner-answers -n cendrix --from-file generated_answers.yaml=" +
                              copy.string() + " --dry-run=client -o=yaml");
  const std::string secret = zptest::ReadFile(manifest);
  EXPECT_NE(secret.find("kind: Secret"), std::string::npos) << secret;
  EXPECT_NE(secret.find("name: release-runner-answers"), std::string::npos) << secret;
  EXPECT_NE(secret.find("generated_answers.yaml: "), std::string::npos) << secret;
  EXPECT_FALSE(fx.Object("Secret", "cendrix", "release-runner-answers"));  // only made, not sent

  // Without the run's answers file, the variant exits and reports the pattern it searched for:
  // server type, any namespace, process type and stamp.
  fs::remove(answersFile);
  EXPECT_EXIT(DoInstallRemoteRunnerAfterReleaseViaCluster(answers, install), ::testing::ExitedWithCode(1),
              "Error while getting answers file 20240102-030405: Not found answers yaml files that match pattern "
              "generated_answers_\\(cnx-release\\)_\\.\\+_\\(install\\)-\\(20240102-030405\\)\\.yaml\\.");
}

// A symbolic link planted at the copy path or at the manifest path must make the run exit without
// changing the target's content or mode.
TEST_F(ReleasePatTest, ClusterVariantNeverWritesThroughAPlantedLink) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the planted links
  const std::string stamp = "20240102-030405";
  auto answersFile = tmp.Write("cendrix/cnx-release/cendrix/" + stamp + "/generated_answers_cnx-release_cendrix_install-" +
                                   stamp + ".yaml",
                               "ServerType: cnx-release\nAdminPassword: adm1n-Secret\n");
  const fs::path copy = answersFile.string().substr(0, answersFile.string().size() - 5) + "-runner.yaml";
  const fs::path manifest = tmp.path() / kubeDir / "template/release-runner-answers.yaml";
  const fs::path victim = tmp.Write("victim.txt", "keep");
  ::chmod(victim.c_str(), 0644);
  fs::create_directories(manifest.parent_path());
  OpParams install;
  install.ProcessType = "install";
  for (const fs::path& link : {copy, manifest}) {
    fs::create_symlink(victim, link);
    EXPECT_EXIT(DoInstallRemoteRunnerAfterReleaseViaCluster(answers, install), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr(link.string() + ": refusing to write through a symbolic link"));
    EXPECT_EQ(zptest::ReadFile(victim), "keep");
    EXPECT_EQ(Mode(victim), 0644);
    fs::remove(link);
  }
  // The flag is global, so threadsafe style is restored for later death tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

}  // namespace
}  // namespace op
