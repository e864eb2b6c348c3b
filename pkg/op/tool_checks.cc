/*
 * Checks that external command-line tools work by running them through util::ProcessCmdResult and
 * looking at the exit status, or, for yq, at the version it prints. The three checkPrerequisites
 * entry points pick the tools to check from the answers and the operation parameters. Each picked
 * check is retried through untilPasses: a failure prints an install hint, waits for a line on
 * toolCheckInput, then runs the check again. Kubectl loops only when the client call fails; a
 * context or server failure ends the run through util::Fatal.
 */
#include "pkg/op/tool_checks.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_prompts.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "platform/interrupt/interrupt.h"
#include "platform/regex/regex.h"

namespace op {

// toolMissingInfo reads from this stream only. Whatever it points at must stay valid for as long
// as a check may be waiting.
std::istream* toolCheckInput = &std::cin;

namespace {

// Used only in messages. The comparison in Yq accepts major 4, minor 18 and up, so 4.18.0 passes
// even though this text says 4.18.1.
constexpr const char* kMinYq = "4.18.1";

// No environment is set on the command. The result carries both the status and the captured
// output.
util::CmdResult run(const std::string& name, std::vector<std::string> args) {
  proc::Command cmd;
  cmd.Name = name;
  cmd.Args = std::move(args);
  return util::ProcessCmdResult(std::move(cmd));
}

bool skipToolCheck() {
  // The variable is read on every call, and only the exact text "true" skips the check. "TRUE" or
  // "1" still run the tool.
  const char* v = std::getenv("ZP_SKIP_TOOL_CHECK");
  return v != nullptr && std::string(v) == "true";
}

// Runs one check until it passes, with the hint and the wait between tries.
void untilPasses(const std::function<bool()>& check, const std::string& shown) {
  while (!check()) toolMissingInfo(shown);
}

// Strips spaces, tabs and line breaks at both ends, so "  kind-dev \n" becomes "kind-dev". An
// all-blank text becomes empty.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The plain check of a tool that only has to run.
bool simpleCheck(const std::string& name, std::vector<std::string> args, const char* failure) {
  // The skip comes before the run, so nothing is executed at all.
  if (skipToolCheck()) return true;
  auto r = run(name, std::move(args));
  if (r.status.ok()) return true;
  // The reason is printed only in verbose mode. The caller just sees false.
  util::Verbose(failure, r.status.error().message());
  return false;
}

// The whole text must be consumed, and the messages use the strconv.Atoi wording. A digit run too
// large for int, such as the major 99999999999, gives the "value out of range" error.
zp::Result<int> parseInt(const std::string& s) {
  int n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec == std::errc::result_out_of_range) return format::Errorf("strconv.Atoi: parsing %q: value out of range", s);
  if (ec != std::errc() || p != s.data() + s.size()) return format::Errorf("strconv.Atoi: parsing %q: invalid syntax", s);
  return n;
}

}  // namespace

// Kubectl returns false only when "kubectl version --client" fails, so only a missing client
// brings the hint. The same skipContextCheck is passed on every retry.
void checkPrerequisitesToolsBeforeBlueprints(bool skipContextCheck) {
  untilPasses([&] { return Kubectl(skipContextCheck); }, "kubectl");
}

void checkPrerequisitesToolsAfterInfraBlueprints(const Answers& infra) {
  const std::string setup = Answer(infra, "K8sSetup");
  const bool hasServerType = infra.count("ServerType") > 0;
  const std::string serverType = Answer(infra, "ServerType");
  // rfind at position 0 is a prefix test, so "OpenshiftAWS" also needs oc.
  if (setup.rfind("Openshift", 0) == 0) untilPasses(Oc, "oc");
  if (Answer(infra, "UpgradeType") == "helmToOperator" || serverType == "cnx-release-runner") {
    untilPasses(Helm, "Helm");
  }
  // The presence test keeps empty answers from running yq. A release runner gets helm instead of
  // yq.
  if (hasServerType && serverType != "cnx-release-runner") untilPasses(Yq, "yq");
}

void checkPrerequisitesToolsAfterOpBlueprints(const OpParams& params, const Answers& answers) {
  const bool hasServerType = answers.count("ServerType") > 0;
  // keytool is checked only when all four conditions hold: a ServerType, not the release runner, a
  // generated keystore, and an install process.
  if (hasServerType && Answer(answers, "ServerType") != "cnx-release-runner" &&
      Answer(answers, "RepositoryKeystoreSource") == "generate" && params.Install()) {
    untilPasses(Keytool, "keytool");
  }
  // In the tests, the answer "true" triggers the helm check and "True" does not.
  if (AnswerOn(answers, "RemoteRunnerInstall")) untilPasses(Helm, "Helm");
}

// Runs up to three kubectl commands in order: client version, current context, then plain
// "version", which must reach the server.
bool Kubectl(bool skipContextCheck) {
  auto client = run("kubectl", {"version", "--client"});
  if (!client.status.ok()) {
    util::Verbose("Error during execution of the 'kubectl version' command: %s\n", client.status.error().message());
    return false;
  }
  if (!skipContextCheck) {
    auto ctx = run("kubectl", {"config", "current-context"});
    if (!ctx.status.ok()) {
      util::Fatal(
          "Cannot get current context for kubectl command. Please check if you are using correct kubectl "
          "configuration. Kubectl error details: %s\n",
          ctx.status.error().message());
    }
    util::Verbose("Checking the kubectl context\n");
    // The trimmed context name goes into the question. With skipPrompts set, the tests show it is
    // answered yes without asking.
    auto yes = askForCorrectKubectlContext(trim(ctx.output));
    if (!yes.ok()) {
      util::Fatal("Error during question for the current context confirmation : %s\n", yes.error().message());
    }
    // A refusal ends the run instead of returning false, so untilPasses never loops on the
    // context.
    if (!*yes) util::Fatal("Stopping process because there is no current context confirmation\n");
  }
  // Without --client, kubectl also contacts the cluster. A failure here is fatal even when
  // skipContextCheck is set.
  auto server = run("kubectl", {"version"});
  if (!server.status.ok()) {
    util::Fatal("Error trying to check kubectl server connection: %s\n", server.status.error().message());
  }
  return true;
}

bool Oc() { return simpleCheck("oc", {"version"}, "Error during execution of the 'oc version' command: %s\n"); }

bool Helm() { return simpleCheck("helm", {"version"}, "Error during execution of the 'helm version' command: %s\n"); }

bool Keytool() { return simpleCheck("keytool", {"-h"}, "Error during execution of the 'keytool -h' command: %s\n"); }

bool Yq() {
  if (skipToolCheck()) return true;
  auto r = run("yq", {"--version"});
  if (!r.status.ok()) {
    util::Verbose("Error during execution of the 'yq --version' command: %s\n", r.status.error().message());
    return false;
  }
  // The first X.Y.Z anywhere in the output decides. For "built 2021\nyq 4.2.0 (patched 4.99.0)",
  // that is 4.2.0. A regex that fails to compile is treated like output with no version.
  auto re = regex::Regexp::Compile(R"((?m)(\d+)\.(\d+)\.(\d+))");
  auto m = re.ok() ? re->FindSubmatch(r.output) : std::nullopt;
  // With no version found, the message shows an empty coloured version.
  if (!m) {
    util::Info("Current yq version installed is %s. Install version above %s\n", util::InfoColor(""),
               util::InfoColor(kMinYq));
    return false;
  }
  auto major = parseInt((*m)[1]);
  // Minor is parsed only when major parsed. Otherwise major's error is carried over, so the single
  // check below covers both.
  auto minor = major.ok() ? parseInt((*m)[2]) : zp::Result<int>(major.error());
  if (!minor.ok()) {
    util::Error("Error Occurred while parsing the yq version.\n Error output : %s!!\n", minor.error().message());
    return false;
  }
  // The patch is ignored. 4.17.9 fails on minor 17 < 18, while 4.18.0 and 5.0.0 pass.
  if (*major > 4 || (*major == 4 && *minor >= 18)) return true;
  util::Info("Current yq version installed %s. Install version above %s\n", util::InfoColor((*m)[0]),
             util::InfoColor(kMinYq));
  return false;
}

void toolMissingInfo(const std::string& name) {
  // Shown whatever the quiet switch says: the run waits for the user here.
  console::Write(console::Stream::Out,
                 format::Sprintf("Please install latest version of %s to continue!\n", util::InfoColor(name)));
  console::Write(console::Stream::Out,
                 format::Sprintf("After installing %s press enter key to continue...", util::InfoColor(name)));
  std::string line;
  // The text of the line is ignored. Only the arrival of a line (or the end of input) matters.
  std::getline(*toolCheckInput, line);
  // A signal breaks the read off; the run ends as interrupted rather than asking again.
  interrupt::ExitIfPending();
  // Without a line break the input is at its end: no Enter can come, so asking again would never
  // stop.
  if (toolCheckInput->eof()) {
    util::Fatal("\nStandard input is closed, so the run cannot wait for %s to be installed. Install %s and run "
                "the command again.\n",
                name, name);
  }
}

}  // namespace op
