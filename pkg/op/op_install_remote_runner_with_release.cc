/*
 * Finishes a release server install with its runner, in one of two ways. The cluster variant
 * copies the run's answers file to a private -runner copy marked as the runner server type, then
 * renders it into a secret manifest with kubectl. The local variant waits for the server, obtains
 * a personal access token for the runner user, and installs the runner through the blueprint and
 * helm. Outside the cluster the token request goes through a kubectl port-forward to a free
 * loopback port. That forward is held in g_forward, watched by its own thread, waited for until it
 * listens, and stopped after the token or by a fatal hook.
 */
#include "pkg/op/op_install_remote_runner_with_release.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "blueprintlib/pkg/blueprint/blueprints.h"
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/apply/apply.h"
#include "pkg/auth/auth.h"
#include "pkg/models/models.h"
#include "pkg/op/forward_output.h"
#include "pkg/op/op_install_remote_runner.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/yq_util.h"
#include "pkg/zp/config.h"
#include "pkg/zp/http_json.h"
#include "platform/config/config.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"
#include "platform/template/gotime.h"

namespace op {

namespace fs = std::filesystem;

// A replaceable clock: the token's note and expiry date are computed from its value.
std::function<std::chrono::system_clock::time_point()> patClock = [] { return std::chrono::system_clock::now(); };

namespace {

constexpr const char* kLoopback = "127.0.0.1";

std::string plainHttpUrl(const std::string& host, int port) { return format::Sprintf("http://%s:%d", host, port); }

// Writes the bytes to a file readable by its owner only, also when it existed before.
zp::Status writePrivateFile(const std::string& path, const std::string& bytes) {
  return files::WriteFile(path, bytes, 0600);
}

// ---- The port forward: one kubectl child and the thread that waits for it ----

struct PortForward {
  // Shared by g_forward, the watcher thread and, weakly, the fatal hook; stopping tells the
  // watcher that kubectl's end was asked for and is no error.
  std::unique_ptr<proc::Child> child;
  int output = -1;  // read end of kubectl's standard output and error
  std::thread watcher;
  std::atomic<bool> stopping{false};
  int hookId = 0;
  // kubectl tells when it listens; until then a probe of the local port is refused.
  std::mutex mu;
  std::condition_variable changed;
  // listening and ended only ever change from false to true, under mu, each followed by a notify
  // on changed.
  bool listening = false;
  bool ended = false;
};

std::mutex g_forwardMu;
// At most one forward is kept here; g_forwardMu guards only this pointer, not the forward's own
// fields.
std::shared_ptr<PortForward> g_forward;

// Binding port 0 lets the kernel pick a free loopback port, which getsockname reads back; the
// socket is then closed so kubectl can bind it. kDefaultForwardPort is used only if the port
// cannot be read.
int freeLocalPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) util::Fatal("Cannot open a local port for port forwarding: %s\n", std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    util::Fatal("Cannot open a local port for port forwarding: %s\n", reason);
  }
  socklen_t len = sizeof addr;
  int port = kDefaultForwardPort;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && ntohs(addr.sin_port) != 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The body of the forward's thread: waits for kubectl; its failure ends the process unless we
// stopped it ourselves. The forward may print for as long as it runs: only its tail is kept.
void doPortForward(std::shared_ptr<PortForward> forward, int port) {
  // The read function gets the raw pipe; the second function marks the forward listening and wakes
  // awaitForwardListening.
  const int fd = forward->output;
  std::string text = ReadForwardOutput([fd](char* buf, std::size_t size) { return ::read(fd, buf, size); },
                                       [&forward] {
                                         std::lock_guard<std::mutex> lock(forward->mu);
                                         forward->listening = true;
                                         forward->changed.notify_all();
                                       });
  ::close(forward->output);
  // ended is set only after Wait, so a waiter that sees it knows kubectl has exited.
  proc::Outcome outcome = forward->child->Wait();
  {
    std::lock_guard<std::mutex> lock(forward->mu);
    forward->ended = true;
    forward->changed.notify_all();
  }
  // A forward stopped by stopPortForward or the fatal hook ends silently, whatever its exit
  // status.
  if (forward->stopping.load()) return;
  if (outcome.ok()) {
    util::Verbose("Finished port forwarding to the sts on port %d\n", port);
    return;
  }
  // kubectl ended by the same signal (Ctrl-C reaches the whole process group): an interrupt.
  interrupt::ExitIfPending();
  // The exit reason stands in only when kubectl printed nothing.
  std::string output = text.empty() ? outcome.Reason() : text;
  util::Fatal("Failed to run port forwarding to the sts on port %d:\n%s\n", port, output);
}

// Waits, at most `limit`, until the running forward listens or has ended.
void awaitForwardListening(std::chrono::milliseconds limit) {
  // The pointer is copied under g_forwardMu, so the forward stays alive while this waits on its
  // own mutex, even if it is stopped meanwhile.
  std::shared_ptr<PortForward> forward;
  {
    std::lock_guard<std::mutex> lock(g_forwardMu);
    forward = g_forward;
  }
  if (!forward) return;
  // In short slices, so that a signal does not wait for the whole limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(forward->mu);
  // Each pass waits at most 50 ms, so a 1 s limit means about 20 passes; a pending interrupt
  // unlocks and ends the process before the next wait.
  while (!forward->listening && !forward->ended && std::chrono::steady_clock::now() < end) {
    if (interrupt::Pending() != 0) {
      lock.unlock();
      interrupt::Exit();
    }
    forward->changed.wait_for(lock, std::chrono::milliseconds(50));
  }
}

// Cheap check of a text against the plain decimal form.
bool parseInt64(const std::string& text, int64_t& value) {
  // Accepts only a whole decimal number: 30 and -3 pass, while empty text, 30d or a value beyond
  // long long fail (the last through ERANGE).
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  value = v;
  return true;
}

// The layout is the Go reference time, giving year-month-dayThour:minute:second plus the local
// offset, such as +01:00.
std::string rfc3339Local(std::time_t unix) { return tmpl::FormatTime(tmpl::LocalTime(unix, 0), "2006-01-02T15:04:05Z07:00"); }

// The same local wall time `days` calendar days later.
std::time_t addLocalDays(std::time_t unix, int64_t days) {
  // mktime normalizes an overflowing day: day 30 of a 31-day month plus 5 becomes day 4 of the
  // next. tm_isdst -1 lets it choose daylight saving for the new date, keeping the wall time.
  std::tm tm{};
  localtime_r(&unix, &tm);
  tm.tm_mday += static_cast<int>(days);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

// ---- The cluster variant ----

void DoInstallRemoteRunnerAfterReleaseViaCluster(const Answers& answers, const OpParams& params) {
  // The runner's answers are a copy of the run's answers file with every .yaml replaced, e.g.
  // answers.yaml becomes answers-runner.yaml.
  term::Spinner& spin = installerSpinner;
  const std::string ns = Answer(answers, "Namespace");
  const std::string serverType = Answer(answers, "ServerType");
  const std::string stamp = Answer(answers, "GenerationDateTime");
  const std::string secretName = Answer(answers, "RemoteRunnerReleaseName") + "-answers";

  auto found = getRunAnswersFile(serverType, ns, params.ProcessType, stamp);
  if (!found.ok()) {
    spin.Stop();
    util::Fatal("Error while getting answers file %s: %s\n", stamp, found.error());
  }
  const std::string answersFile = found->Path;
  std::string runnerAnswers = answersFile;
  for (std::size_t pos = runnerAnswers.find(".yaml"); pos != std::string::npos;
       pos = runnerAnswers.find(".yaml", pos + std::strlen("-runner.yaml"))) {
    runnerAnswers.replace(pos, 5, "-runner.yaml");
  }
  auto bytes = util::FileRead(answersFile);
  if (!bytes.ok()) {
    spin.Stop();
    util::Fatal("Error while reading answers file %s: %s\n", answersFile, bytes.error());
  }
  // The copy holds the admin password.
  if (auto st = writePrivateFile(runnerAnswers, *bytes); !st.ok()) {
    spin.Stop();
    util::Fatal("Error while copying answers file to %s: %s\n", runnerAnswers, st.error());
  }

  const std::string templateDir = getTemplateDirPath(serverType, ns, stamp);
  std::error_code ec;
  if (!fs::is_directory(templateDir, ec)) {
    // Below the run's folder, which is kept from other users.
    if (auto st = repository::zip::MkdirAll(templateDir, 0700); !st.ok()) {
      spin.Stop();
      util::Fatal("Error while creating directory %s: %s\n", templateDir, st.error());
    }
  }
  // Only the copy gets the runner server type; the run's own answers file keeps its contents.
  updateYamlFile(runnerAnswers, ".ServerType", "cnx-release-runner");

  if (auto st = k8s::CheckArguments({{"RemoteRunnerReleaseName", secretName}, {"Namespace", ns}}); !st.ok()) {
    spin.Stop();
    util::Fatal("Error while generating secret from file %s: %s\n", runnerAnswers, st.error());
  }
  // --dry-run=client with -o=yaml only renders the secret, and nothing is sent to the cluster. The
  // output is kept as a 0600 manifest named after the release plus -answers.
  proc::Command cmd;
  cmd.Name = "kubectl";
  cmd.Args = {"create", "secret",     "generic", secretName, "-n", ns, "--from-file", "generated_answers.yaml=" + runnerAnswers,
              "--dry-run=client", "-o=yaml"};
  util::CmdResult secret = osHelper::ProcessCmdResult(cmd);
  if (!secret.status.ok()) {
    spin.Stop();
    util::Fatal("Error while generating secret from file %s: %s\n", runnerAnswers, secret.status.error());
  }
  const std::string manifest = (fs::path(templateDir) / (secretName + ".yaml")).string();
  zp::Status written = writePrivateFile(manifest, secret.output);
  spin.Stop();
  if (!written.ok()) util::Fatal("Error while creating secret from file %s: %s\n", runnerAnswers, written.error());
  util::Info("Generated %s/%s from the file %s\n", util::InfoColor("secret"), util::InfoColor(secretName),
             runnerAnswers);
}

// ---- The local variant ----

void DoInstallRemoteRunnerAfterReleaseViaLocal(blueprint::BlueprintContext& ctx, const Answers& given,
                                               blueprint::GeneratedBlueprint& generated,
                                               const std::string& toolVersion,
                                               const blueprint::PreparedData* firstRunData, const OpParams& params) {
  // A dry run installs nothing and only reports the three skipped steps.
  if (params.DryRun) {
    util::Info("%s", util::Green("Skipping Cendrix Release install.\n"));
    util::Info("%s", util::Green("Skipping setting up Personal Access Token for the runner user.\n"));
    util::Info("%s", util::Green("Skipping setting up and running Cendrix Release Runner.\n"));
    return;
  }
  util::Info("%s", util::Green("Cendrix Release install finished successfully! Waiting for the resources to be running.\n"));
  OpParams checkParams = params;
  checkParams.SkipCollectingResources = true;
  // The readiness check skips collecting resources and uses 5 as its wait when none was given.
  if (checkParams.WaitForReady == 0) checkParams.WaitForReady = 5;
  DoCheck(given, checkParams);

  Answers answers = given;
  util::Info("%s", util::Green("Setting up Personal Access Token for the runner user\n"));
  // false: the token request goes through a local port-forward, and this answers copy receives the
  // release address and token.
  setupReleasePat(answers, false);

  util::Info("%s", util::Green("Setting up and running Cendrix Release Runner\n"));
  blueprint::SkipDeploymentPrompt = true;
  answers["RemoteRunnerGeneration"] = "true";
  // IsQuiet is set only around the blueprint run, which is also told to skip the deployment
  // prompt.
  util::IsQuiet = true;
  OpParams runParams = params;
  auto runnerAnswers = runApplicationBlueprint(runParams, ctx, generated, toolVersion, firstRunData, &answers, answers,
                                               Answers{{"RemoteRunnerGeneration", "true"}});
  util::IsQuiet = false;
  if (!runnerAnswers.ok()) util::Fatal("Failed to install Cendrix Release Runner: %s\n", runnerAnswers.error());
  // helm then runs on the answers the blueprint run returned.
  DoInstallRemoteRunner(ctx, *runnerAnswers, params);
  util::Info("%s", util::Green("Cendrix Release Runner install finished successfully!\n"));
}

// ---- The token ----

std::optional<k8s::Resource> resolveResource(const std::string& ns, const std::string& kind) {
  // Lists the release CRs in the namespace and returns the first resource of the given kind found
  // for any of them, in CR order. A failed listing or no match gives nullopt.
  auto crs = k8s::CreateResource(ns, kReleaseCrType, yaml::Value()).GetResources();
  if (!crs.ok()) return std::nullopt;
  k8s::Resource wrapper = k8s::CreateResource(ns, kind, yaml::Value());
  for (const auto& cr : *crs) {
    auto names = wrapper.GetFilteredResources({cr}, true);
    if (names.ok() && !names->empty()) return k8s::CreateResource(ns, kind, yaml::Value(names->front()));
  }
  return std::nullopt;
}

void setupReleasePat(Answers& answers, bool inCluster) {
  const std::string ns = Answer(answers, "Namespace");
  auto service = resolveResource(ns, "service");
  if (!service) util::Fatal("Failed to resolve Release service name in namespace `%s`\n", ns);
  const std::string serviceName = service->Name.AsString();
  const std::string asCodeFile =
      (fs::path(getKubernetesPath(Answer(answers, "ServerType"), ns, Answer(answers, "GenerationDateTime"))) /
       "install.yaml")
          .string();
  // Inside the cluster the server is reached by its service name, e.g. svc.prod on port 80,
  // without a forward.
  if (inCluster) {
    callPatCreateRequestWithAuth(answers, serviceName + "." + ns, 80, ns, serviceName, asCodeFile);
    return;
  }

  int port = startPortForward(ns, serviceName);
  k8s::Clock& clock = k8s::DefaultClock();
  // The 5 s pause gives kubectl time to start; each probe then waits up to 1 s for it to listen.
  clock.Sleep(std::chrono::seconds(5));
  const std::string probeUrl = plainHttpUrl(kLoopback, port);
  // The loop ends on the first 200 or after 30 attempts, reporting each failure with its attempt
  // number; the token request follows in both cases.
  for (int attempt = 1; attempt <= 30; ++attempt) {
    // The pause may be over before kubectl listens (a slow start, or a clock that does not wait).
    awaitForwardListening(std::chrono::seconds(1));
    http::Client client;
    auto res = client.Get(probeUrl);
    if (res.ok() && res->status == 200) break;
    std::string failure = res.ok() ? format::Sprintf("status response %s", res->statusText) : res.error().message();
    util::Info("Failed to setup Personal Access Token for Cendrix Release Runner: %s\nWill do %d. retry in 1s\n",
               failure, attempt);
    clock.Sleep(std::chrono::seconds(1));
  }
  callPatCreateRequestWithAuth(answers, kLoopback, port, ns, serviceName, asCodeFile);
  // Nothing needs the forward after the token.
  stopPortForward();
}

int startPortForward(const std::string& ns, const std::string& serviceName) {
  // Any earlier forward is stopped first, so only one exists at a time.
  stopPortForward();
  int port = freeLocalPort();
  util::Verbose("Using port %d for port forwarding\n", port);
  k8s::Resource service = k8s::CreateResource(ns, "service", yaml::Value(serviceName));
  // Values that kubectl could read as options are refused before it starts.
  if (auto st = k8s::CheckArguments({{"service name", serviceName}, {"Namespace", ns}}); !st.ok()) {
    util::Fatal("Failed to run port forwarding to the sts on port %d:\n%s\n", port, st.error());
  }
  proc::Command cmd;
  cmd.Name = "kubectl";
  cmd.Args = {"port-forward", service.ResourceName(), "-n", ns, "--address", kLoopback, format::Sprintf("%d:80", port)};
  // Both streams into one pipe read as they come, so that the forward's readiness is seen.
  int pipeFds[2];
  // O_CLOEXEC keeps both ends from being inherited by programs exec'd later.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    util::Fatal("Failed to run port forwarding to the sts on port %d:\n%s\n", port, std::string(std::strerror(errno)));
  }
  cmd.Stdout = proc::StreamSpec::File(pipeFds[1]);
  cmd.Stderr = proc::StreamSpec::File(pipeFds[1]);
  util::Verbose("Running port forwarding to the sts on port %d\n", port);
  util::PrintExecutingCommand(cmd);
  // The parent's write end is closed right after the start, so the read end reaches end of file
  // once kubectl exits.
  auto child = proc::DefaultRunner().Start(cmd);
  ::close(pipeFds[1]);
  if (!child.ok()) {
    ::close(pipeFds[0]);
    util::Fatal("Failed to run port forwarding to the sts on port %d:\n%s\n", port, child.error());
  }

  auto forward = std::make_shared<PortForward>();
  forward->child = std::move(*child);
  forward->output = pipeFds[0];
  // A run that ends through Fatal takes the forward with it.
  std::weak_ptr<PortForward> weak = forward;
  // The weak pointer keeps the hook from holding a stopped forward alive; setting stopping before
  // the kill keeps the watcher from raising a second fatal.
  forward->hookId = console::AddFatalHook([weak] {
    if (auto f = weak.lock()) {
      f->stopping = true;
      f->child->Kill();
    }
  });
  // The watcher holds its own reference; g_forward is published last, under its mutex.
  forward->watcher = std::thread(doPortForward, forward, port);
  std::lock_guard<std::mutex> lock(g_forwardMu);
  g_forward = forward;
  return port;
}

void stopPortForward() {
  std::shared_ptr<PortForward> forward;
  {
    std::lock_guard<std::mutex> lock(g_forwardMu);
    // Swapping under the lock hands the forward to one caller only; a second call finds nothing.
    forward.swap(g_forward);
  }
  if (!forward) return;
  forward->stopping = true;
  forward->child->Kill();
  // Joined before the hook is removed, so the watcher has returned before the forward is released.
  if (forward->watcher.joinable()) forward->watcher.join();
  console::RemoveFatalHook(forward->hookId);
}

void callPatCreateRequestWithAuth(Answers& answers, const std::string& host, int port, const std::string& ns,
                                  const std::string& serviceName, const std::string& asCodeFile) {
  const std::string password = Answer(answers, "AdminPassword");
  int64_t days = 0;
  // A non-numeric value counts as 0, and 0 or a negative count sends no expiry date.
  if (!parseInt64(Answer(answers, "RemoteRunnerTokenExpiration"), days)) days = 0;

  config::Store& store = config::Global();
  // The global config gets this host and port, with the admin user and password, before
  // install.yaml is applied.
  store.Set("zp-release.url", plainHttpUrl(host, port));
  store.Set("zp-release.username", zp::DefaultServerUsername);
  store.Set("zp-release.password", password);
  store.Set("zp-release.authmethod", "http");

  apply::DoApply({asCodeFile});
  auth::ResetCache();

  auto token = callPatCreateRequest(host, port, "runner", password, days);
  if (!token.ok()) util::Fatal("Failed to setup Personal Access Token for Cendrix Release Runner: %s\n", token.error());
  answers["RemoteRunnerReleaseUrl"] = "http://" + serviceName + "." + ns;
  answers["RemoteRunnerToken"] = *token;
}

zp::Result<std::string> callPatCreateRequest(const std::string& host, int port, const std::string& user,
                                             const std::string& password, int64_t days) {
  const std::string base = plainHttpUrl(host, port);
  std::string segment = http::EscapePath(user);
  // '/' is turned into %2F so the user stays one path segment, e.g. a/b becomes a%2Fb; each search
  // resumes at the inserted %.
  for (std::size_t pos = segment.find('/'); pos != std::string::npos; pos = segment.find('/', pos)) {
    segment.replace(pos, 1, "%2F");
  }
  const std::string url = format::Sprintf("%s/api/v1/personal-access-tokens/%s", base, segment);

  const std::time_t now = std::chrono::system_clock::to_time_t(patClock());
  zp::wire::Json body = zp::wire::Json::object();  // keys come out sorted, without blanks
  // expiryDate is the local time now plus days calendar days; with days 0 the body holds only
  // tokenNote.
  if (days > 0) body["expiryDate"] = rfc3339Local(addLocalDays(now, days));
  body["tokenNote"] = "release-runner-" + rfc3339Local(now);

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = body.dump();
  request.headers = {{"Content-Type", "application/json"}};
  // The request is authenticated with the default server user; a failure returns before anything
  // is sent.
  if (auto st = auth::Authenticate(request, std::string(models::ReleaseProduct), "basic", base,
                                   zp::DefaultServerUsername, password, false);
      !st.ok()) {
    return st.error();
  }
  util::Verbose("Request: %s %s\n", request.method, http::Redact(request.url));
  auto response = http::Client().Do(request);
  if (!response.ok()) return response.error();
  // Any status other than 200 returns the server's body as the error.
  if (response->status != 200) return zp::Error(response->body);
  auto answer = zp::wire::Parse(response->body);
  if (!answer.ok()) return answer.error();
  // The answer must be a JSON object holding a non-empty text token; anything else returns an
  // error.
  if (!answer->is_object()) return zp::wire::TypeMismatch(*answer, "map[string]interface {}");
  auto token = zp::wire::Text(*answer, "token");
  if (!token.ok()) return token.error();
  // An answer without a token is no success.
  if (!token->has_value() || (*token)->empty()) return zp::Error("no token in the answer of the release server");
  return **token;
}

}  // namespace op
