// `zp kube install` of the release server with the release runner beside it, end to end: the
// runner's answers as a cluster secret applied with the other files, or the runner installed from
// here with a token fetched from a fake release server behind the fake kubectl's port forward.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_zp_servers.h"
#include "yaml/resolve.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;
using Response = zptest::FakeTools::Response;
using zptest::FixtureRepo;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Processes whose command line holds the text.
int ProcessesWith(const std::string& text) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string cmdline = zptest::ReadFile(e.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (has(cmdline, text)) ++n;
  }
  return n;
}

// Whether a process with the text in its command line is left once a killed one had the time to
// go (readiness, not timing).
bool ProcessLeft(const std::string& text) {
  for (int i = 0; i < 300; ++i) {
    if (ProcessesWith(text) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class KubeReleaseRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The operator is not there to mark the custom resource deployed, nor to start the server.
    fx.On("kubectl", "wait *", Response{"condition met\n"});
    kube.env["ZP_TEST_INSTANT_WAITS"] = "1";
    // The helm release the operator makes of the custom resource.
    fx.AddHelmRelease({{"name", "cnx-zpr-cendrix"}, {"namespace", "cendrix"}, {"chart", "cendrix-release-24.1.0"}});
  }

  // The answers file in the run's folder with changed keys.
  std::string Answers(const std::string& name, const std::map<std::string, std::string>& changes = {}) {
    std::string text = zptest::ReadFile(zptest::FixtureAnswers(name));
    for (const auto& [k, v] : changes) {
      std::regex line("(^|\n)" + k + ": [^\n]*");
      text = std::regex_replace(text, line, "$1" + k + ": " + v);
    }
    return kube.Write("answers-" + name, text).string();
  }
  zptest::RunResult Install(const std::string& answers, Lines extra = {}) {
    Lines args{"kube", "install", "--skip-prompts", "--repo", FixtureRepo(), "-a", answers};
    args.insert(args.end(), extra.begin(), extra.end());
    return kube(args);
  }
  // The release server's run folder (relative) of the install.
  fs::path RunFolder(const std::string& serverType = "cnx-release") const {
    fs::path root = kube.dir() / "cendrix" / serverType / "cendrix";
    if (!fs::exists(root)) return {};
    for (const auto& e : fs::directory_iterator(root)) return e.path();
    return {};
  }

  zptest::KubeRun kube;
  zptest::FakeTools& fx = kube.tools;
};

TEST_F(KubeReleaseRunner, ClusterVariantAppliesTheRunnersAnswersAsASecretWithTheOtherFiles) {
  auto r = Install(zptest::FixtureAnswers("release-install-runner-cluster.yaml"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path run = RunFolder();
  ASSERT_FALSE(run.empty());
  const std::string stamp = run.filename().string();
  const fs::path own = run / ("generated_answers_cnx-release_cendrix_install-" + stamp + ".yaml");
  const fs::path copy = run / ("generated_answers_cnx-release_cendrix_install-" + stamp + "-runner.yaml");
  const fs::path manifest = run / "kubernetes/template/release-runner-answers.yaml";

  ASSERT_TRUE(fs::exists(copy)) << r.out;
  const std::string copied = zptest::ReadFile(copy);
  EXPECT_TRUE(has(copied, "ServerType: cnx-release-runner\n")) << copied;
  EXPECT_TRUE(has(zptest::ReadFile(own), "ServerType: \"cnx-release\"\n")) << zptest::ReadFile(own);
  EXPECT_EQ(zptest::ModeOf(copy), 0600u);
  EXPECT_EQ(zptest::ModeOf(manifest), 0600u);
  EXPECT_TRUE(has(r.out, "Generated secret/release-runner-answers from the file " + copy.string() + "\n")) << r.out;

  // Made by kubectl without touching the cluster, then applied between the other documents.
  Lines calls = fx.CallLines("kubectl");
  auto made = std::find(calls.begin(), calls.end(),
                        "create secret generic release-runner-answers -n cendrix --from-file generated_answers.yaml=" +
                            copy.string() + " --dry-run=client -o=yaml");
  ASSERT_NE(made, calls.end());
  auto firstApply = std::find_if(calls.begin(), calls.end(), [](const std::string& l) { return l.rfind("apply ", 0) == 0; });
  EXPECT_LT(made, firstApply);
  auto secret = fx.Object("Secret", "cendrix", "release-runner-answers");
  ASSERT_TRUE(secret.has_value());
  auto decoded = yaml::DecodeBase64((*secret)["data"]["generated_answers.yaml"].get<std::string>());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, copied);
  EXPECT_TRUE(fx.Object("CendrixRelease", "cendrix", "cnx-zpr-cendrix").has_value());
  // The runner is set up inside the cluster: helm does not install it from here.
  for (const auto& line : fx.CallLines("helm")) EXPECT_FALSE(has(line, "release-runner")) << line;
  EXPECT_FALSE(has(r.out + r.err, "adm1n-Secret"));
}

// The local variant: the release server behind the forward of its service.
class KubeReleaseRunnerLocal : public KubeReleaseRunner {
 protected:
  void SetUp() override {
    KubeReleaseRunner::SetUp();
    srv.password = "adm1n-Secret";
    srv.http().Status("/", 200);
    fx.AddNamespace("cendrix");
    fx.AddObject({{"apiVersion", "v1"},
                  {"kind", "Service"},
                  {"metadata", {{"name", "cnx-zpr-cendrix-zpr"}, {"namespace", "cendrix"}}}});
    fx.SetPortForward("cendrix/services/cnx-zpr-cendrix-zpr", "127.0.0.1:" + std::to_string(srv.http().port()));
  }
  Json TokenBody() const {
    auto requests = srv.RequestsTo("/api/v1/personal-access-tokens/runner");
    return requests.empty() ? Json() : Json::parse(requests.back().body);
  }
  std::string ForwardLine() const {
    for (const auto& line : fx.CallLines("kubectl")) {
      if (line.rfind("port-forward ", 0) == 0) return line;
    }
    return "";
  }

  zptest::FakeZpServer srv{zptest::ZpKind::Release};
};

TEST_F(KubeReleaseRunnerLocal, TokenFromTheForwardedServerGoesIntoThePrivateValuesFile) {
  auto r = Install(zptest::FixtureAnswers("release-install-runner-local.yaml"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  EXPECT_TRUE(has(ForwardLine(), "port-forward service/cnx-zpr-cendrix-zpr -n cendrix --address 127.0.0.1 ")) << ForwardLine();
  // "install.yaml" (the runner user and its role) went to the server, then the token was asked
  // for, valid for 30 days.
  auto applied = srv.RequestsTo(srv.ApplyPath());
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_TRUE(has(applied[0].body, "kind: Users\n")) << applied[0].body;
  EXPECT_TRUE(has(applied[0].body, "username: runner\n")) << applied[0].body;
  EXPECT_TRUE(has(applied[1].body, "kind: Permission\n")) << applied[1].body;
  Json body = TokenBody();
  ASSERT_TRUE(body.is_object());
  EXPECT_TRUE(body.contains("expiryDate")) << body.dump();
  EXPECT_EQ(body["tokenNote"].get<std::string>().rfind("release-runner-", 0), 0u) << body.dump();

  // The runner's values hold the token; the runner went in with helm from its own run.
  fs::path values;
  for (const auto& f : kube.GeneratedFiles()) {
    if (has(f, "/kubernetes/values-cli.yaml")) values = kube.dir() / f;
  }
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(has(zptest::ReadFile(values), "pat-token-1")) << zptest::ReadFile(values);
  EXPECT_EQ(zptest::ModeOf(values), 0600u);
  Lines helm;
  for (const auto& line : fx.CallLines("helm")) {
    if (line.rfind("install ", 0) == 0) helm.push_back(line);
  }
  ASSERT_EQ(helm.size(), 1u);
  EXPECT_TRUE(has(helm[0], "--values " + values.string())) << helm[0];
  EXPECT_TRUE(has(r.out, "Cendrix Release Runner install finished successfully!\n")) << r.out;
  EXPECT_FALSE(has(r.out + r.err, "pat-token-1"));
  for (const auto& c : fx.Calls()) EXPECT_FALSE(has(c.Line(), "pat-token-1")) << c.Line();
  ASSERT_FALSE(ForwardLine().empty());
  EXPECT_FALSE(ProcessLeft(ForwardLine()));
}

TEST_F(KubeReleaseRunnerLocal, TokenWithoutValidityHasNoExpiryDate) {
  auto r = Install(Answers("release-install-runner-local.yaml", {{"RemoteRunnerTokenExpiration", "0"}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json body = TokenBody();
  ASSERT_TRUE(body.is_object());
  EXPECT_FALSE(body.contains("expiryDate")) << body.dump();
  EXPECT_TRUE(body.contains("tokenNote")) << body.dump();
  ASSERT_FALSE(ForwardLine().empty());
  EXPECT_FALSE(ProcessLeft(ForwardLine()));
}

// A run's status and peak resident memory (of zp or, when larger, of a tool it ran).
struct MeasuredRun {
  zptest::RunResult result;
  long peakKiB = 0;
};

MeasuredRun Measure(const zptest::Spawned& run) {
  MeasuredRun m;
  int st = 0;
  rusage ru{};
  if (::wait4(run.pid, &st, 0, &ru) == run.pid) {
    m.result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    m.peakKiB = ru.ru_maxrss;
  }
  m.result.out = zptest::ReadFile(run.out);
  m.result.err = zptest::ReadFile(run.err);
  return m;
}

TEST_F(KubeReleaseRunnerLocal, AForwardThatPrintsWithoutEndTakesNoMoreMemoryThanASilentOne) {
  // Captured output of a tool is bounded far below what the forward prints; the forward's own
  // output is no capture, so that bound does not end it.
  kube.env["ZP_TEST_OUTPUT_LIMIT"] = "1048576";
  const nlohmann::json start = fx.State();
  const Lines args{"kube", "install", "--skip-prompts", "--repo", FixtureRepo(), "-a",
                   zptest::FixtureAnswers("release-install-runner-local.yaml")};
  MeasuredRun silent = Measure(kube.Start(args));
  ASSERT_EQ(silent.result.status, 0) << silent.result.out << silent.result.err;
  ASSERT_FALSE(ProcessLeft(ForwardLine()));

  // The same install afresh, with a forward that prints 16 MiB before it listens and goes on
  // printing as long as it runs.
  fs::remove_all(kube.dir() / "cendrix");
  nlohmann::json chatty = start;
  chatty["portForwardChatter"] = 16;
  fx.Seed(chatty);
  MeasuredRun loud = Measure(kube.Start(args));
  ASSERT_EQ(loud.result.status, 0) << loud.result.out << loud.result.err;
  EXPECT_TRUE(has(loud.result.out, "Cendrix Release Runner install finished successfully!\n")) << loud.result.out;
  EXPECT_EQ(srv.RequestsTo("/api/v1/personal-access-tokens/runner").size(), 2u);
  // Keeping what the forward printed would take 16 MiB at least.
  EXPECT_LE(loud.peakKiB, silent.peakKiB + 8192) << "silent " << silent.peakKiB << " KiB";
  Lines forwards;
  for (const auto& line : fx.CallLines("kubectl")) {
    if (line.rfind("port-forward ", 0) == 0) forwards.push_back(line);
  }
  ASSERT_EQ(forwards.size(), 2u);
  EXPECT_FALSE(ProcessLeft(forwards.back()));
}

TEST_F(KubeReleaseRunnerLocal, RefusedTokenEndsWithTheServersAnswerAndNoForwardLeft) {
  srv.SetAnswer("/api/v1/personal-access-tokens/runner", {.status = 401, .body = "token creation refused"});
  auto r = Install(zptest::FixtureAnswers("release-install-runner-local.yaml"));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Failed to setup Personal Access Token for Cendrix Release Runner: token creation refused\n"))
      << r.err;
  ASSERT_FALSE(ForwardLine().empty());
  EXPECT_FALSE(ProcessLeft(ForwardLine()));
  for (const auto& line : fx.CallLines("helm")) EXPECT_EQ(line.rfind("install", 0), std::string::npos) << line;
}

}  // namespace
