/*
 * Runs kubectl for one resource type in a namespace, either for a single named object or for every
 * object of that type that passes name filters. It can list names, wait for a condition, delete
 * objects with optional confirmation and a YAML backup first, clear finalizers, and save get,
 * describe, logs or other command output into files. Every call goes through Command::Run, which
 * either captures the output as text or streams stdout into an open file descriptor. Types and
 * names are checked for a leading "-" before they become arguments. Waits read time from a Clock
 * that SetClock can replace.
 */
#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <thread>

#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/files/files.h"
#include "platform/format/format.h"

namespace k8s {

namespace {

// Set only through SetClock. While it is null, DefaultClock chooses between the instant clock and
// the real clock.
Clock* currentClock = nullptr;

#ifdef ZP_TEST_HOOKS
// Test builds only: with ZP_TEST_INSTANT_WAITS set, waits pass their time without sleeping, so
// an end-to-end run of a wait that gives up after minutes ends at once. A child in a wait gets a
// second of real time to show life; each quiet second counts as half a minute (at least a
// second), so a stalled tool is given up after about two real seconds a minute.
class InstantClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::steady_clock::duration d) override { now_ += d; }
  void SleepWhileQuiet(duration d, const std::vector<int>& fds) override {
    std::vector<pollfd> pfds;
    for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
    // poll returns 0 only when the second passes with no descriptor readable. Output from the
    // child, or a poll error, leaves the clock where it is. Example: asked to sleep 5 minutes
    // while quiet, the clock advances 30 seconds.
    if (poll(pfds.data(), pfds.size(), 1000) == 0) {
      now_ += std::max<duration>(std::min<duration>(d, std::chrono::seconds(30)), std::chrono::seconds(1));
    }
  }

 private:
  std::chrono::steady_clock::time_point now_{};
};
#endif

// A null, numeric or empty name counts as no name, so the commands then act on the whole type
// rather than on one object.
bool hasName(const yaml::Value& name) { return name.IsString() && !name.AsString().empty(); }

// kubectl's answer when the resource is gone already, or when the cluster does not know its
// kind at all, so that nothing of it can be there.
bool nothingToDelete(const std::string& output) {
  return output.find("(NotFound)") != std::string::npos ||
         output.find("the server doesn't have a resource type") != std::string::npos;
}

// Lets multi-line kubectl output be logged on a single line.
std::string withoutLineFeeds(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

// The comparison ignores case, so "Secret", "secrets" and "SECRETS" all match, and backups of them
// get the private file modes.
bool isSecretType(std::string type) {
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "secret" || type == "secrets";
}

// Example: {"config", "view", "--minify"} becomes "[config view --minify]". An empty list becomes
// "[]".
std::string bracketed(const std::vector<std::string>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); i++) s += (i ? " " : "") + list[i];
  return s + "]";
}

// Makes the missing folders of the path, then creates or empties the file. Copies of secrets
// are kept from other users: folders 0700, file 0600.
zp::Result<int> makeFile(const std::string& path, bool secret) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::string partial;
    for (const auto& part : dir) {
      // For "/a/b/f" the parent folders are built up as "/", "/a", "/a/b". The root is skipped,
      // and EEXIST is ignored so that folders already present are accepted with their modes
      // unchanged.
      partial = partial.empty() ? part.string() : (std::filesystem::path(partial) / part).string();
      if (part == "/" || partial.empty()) continue;
      if (mkdir(partial.c_str(), secret ? 0700 : 0777) != 0 && errno != EEXIST) {
        return format::Errorf("mkdir %s: %s", partial, files::ErrnoText(errno));
      }
    }
  }
  auto file = files::OpenForWrite(path, secret ? 0600 : 0666);
  if (!file.ok()) return file.error();
  return file->fd;
}

}  // namespace

// The order of choice is the clock set by SetClock, then, in test builds, the instant clock, and
// otherwise the real one. The environment variable is read once, on the first call that reaches
// that point.
Clock& DefaultClock() {
  if (currentClock) return *currentClock;
#ifdef ZP_TEST_HOOKS
  static InstantClock instant;
  static const bool useInstant = std::getenv("ZP_TEST_INSTANT_WAITS") != nullptr;
  if (useInstant) return instant;
#endif
  return proc::RealClock();
}

// Saturates instead of overflowing. A count of minutes larger than the duration type can hold
// becomes Duration::max, and a start plus span past the last time point becomes that last time
// point. Example: minutes 0 gives start itself, and UINT64_MAX gives the latest time point
// whenever start is positive.
Clock::time_point MinutesAfter(Clock::time_point start, std::uint64_t minutes) {
  using Duration = Clock::duration;
  constexpr std::uint64_t kLongest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::minutes>(Duration::max()).count());
  const Duration span = minutes > kLongest ? Duration::max()
                                           : std::chrono::duration_cast<Duration>(
                                                 std::chrono::minutes(static_cast<std::int64_t>(minutes)));
  // The latest moment the clock can hold, when the span reaches past it.
  if (start.time_since_epoch() > Duration::zero() && span > Clock::time_point::max() - start) {
    return Clock::time_point::max();
  }
  return start + span;
}

// Returns the clock that was set before, so that a caller can put it back later. Passing nullptr
// restores the default choice.
Clock* SetClock(Clock* clock) {
  Clock* old = currentClock;
  currentClock = clock;
  return old;
}

// An empty value passes this check. A value such as "-n" is refused because kubectl would read it
// as an option instead of a name.
zp::Status CheckArgument(const std::string& key, const std::string& value) {
  if (!value.empty() && value[0] == '-') {
    return format::Errorf("refusing %s %q: it begins with \"-\" and would be read as an option", key, value);
  }
  return zp::Status::Ok();
}

// Stops at the first value that fails and returns that status.
zp::Status CheckArguments(std::initializer_list<std::pair<std::string_view, std::string_view>> keyed) {
  for (const auto& [key, value] : keyed) {
    if (auto st = CheckArgument(std::string(key), std::string(value)); !st.ok()) return st;
  }
  return zp::Status::Ok();
}

// Every filter must match, checked either as a substring or as a prefix. An empty filter list
// accepts every name, and an empty filter string accepts any name. Names containing "/" are
// rejected whenever any filter is given. Example: "web-1" with {"web", "1"} passes in contains
// mode but fails in prefix mode.
bool MatchesFilters(const std::string& name, const std::vector<std::string>& filters, bool contains) {
  if (filters.empty()) return true;
  if (name.find('/') != std::string::npos) return false;
  for (const auto& f : filters) {
    bool ok = contains ? name.find(f) != std::string::npos : name.rfind(f, 0) == 0;
    if (!ok) return false;
  }
  return true;
}

// A negative StdOut means capture: the output text and success come back. Otherwise stdout goes to
// the descriptor, stderr is dropped, and on failure Output carries the error message.
RunResult Command::Run() const {
  proc::Command c;
  c.Name = Maincmd;
  c.Args = Args;
  if (StdOut < 0) {
    util::CmdResult r = util::ProcessCmdResult(c);
    return {r.output, r.status.ok()};
  }
  c.Stdout = proc::StreamSpec::File(StdOut);
  c.Stderr = proc::StreamSpec::Discard();
  zp::Status st = util::ProcessCmdResultWithoutOutput(c);
  if (!st.ok()) return {st.error().message(), false};
  return {"", true};
}

// The spinner is always made here. Resources created any other way may have none, which is why the
// spinner calls check for it.
Resource CreateResource(const std::string& ns, const std::string& type, yaml::Value name) {
  Resource r;
  r.Maincmd = "kubectl";
  r.Namespace = ns;
  r.Type = type;
  r.Name = std::move(name);
  r.spin = std::make_shared<term::Spinner>(term::CharSet9(), std::chrono::milliseconds(100));
  return r;
}

Resource Resource::CreateResource(const std::string& ns, const std::string& type, yaml::Value name) const {
  return k8s::CreateResource(ns, type, std::move(name));
}

// Example: "pod/web" with a name, or just "pod" without one.
std::string Resource::ResourceName() const {
  return hasName(Name) ? Type + "/" + Name.AsString() : Type;
}

std::string Resource::DescribeCommand() const {
  return format::Sprintf("kubectl describe %s -n %s", ResourceName(), Namespace);
}

std::string Resource::LogsCommand() const {
  return format::Sprintf("kubectl logs %s -n %s -f --all-containers=true", ResourceName(), Namespace);
}

std::string Resource::Filename(const std::string& ext) const { return filename(Name, ext); }

// Example: "pod_web_<datetime>.yaml" with a name, or "pod_<datetime>.yaml" without one.
std::string Resource::filename(const yaml::Value& name, const std::string& ext) const {
  if (hasName(name)) return format::Sprintf("%s_%s_%s%s", Type, name.AsString(), osHelper::GetDateTime(), ext);
  return format::Sprintf("%s_%s%s", Type, osHelper::GetDateTime(), ext);
}

void Resource::startSpinner(const std::string& label) const {
  if (!spin) return;
  spin->SetLabel(label);
  spin->Start();
}

void Resource::stopSpinner() const {
  if (spin) spin->Stop();
}

// ---- Listing ----

zp::Result<std::vector<std::string>> Resource::GetResourcesWithCustomAttrs(
    const std::vector<std::string>& extra) const {
  // The arguments are checked before the spinner starts, so a refused name returns without any
  // output on screen.
  if (auto st = checkArguments(Name); !st.ok()) return st.error();
  startSpinner(osHelper::Sprintf("Fetching %s from %s namespace", Type, Namespace));
  Command c = *this;
  c.StdOut = -1;
  c.Args = {"get", Type};
  if (hasName(Name)) c.Args.push_back(Name.AsString());
  c.Args.insert(c.Args.end(), {"-n", Namespace, "-o", "custom-columns=:metadata.name"});
  c.Args.insert(c.Args.end(), extra.begin(), extra.end());
  RunResult r = c.Run();
  stopSpinner();
  if (!r.Ok) return format::Errorf("error occurred while fetching resource of type %s: %s", Type, r.Output);
  util::Verbose("Resources of type %s fetched successfully\n", Type);
  util::Verbose("GetResources output: %s\n", format::VisibleControls(r.Output, "\n\t"));
  std::vector<std::string> names;
  std::string word;
  // The extra trailing space flushes the last word. Runs of whitespace give no empty entries, so
  // "a\n\nb\n" yields ["a", "b"].
  for (char ch : r.Output + " ") {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      // No real name holds a control character; one that does is kept escaped, so that the
      // names printed everywhere later cannot drive the terminal.
      if (!word.empty()) names.push_back(format::VisibleControls(word));
      word.clear();
    } else {
      word += ch;
    }
  }
  return names;
}

zp::Result<std::vector<std::string>> Resource::GetResources() const {
  // The names come back sorted, and an object that is not found gives an empty list instead of an
  // error.
  return GetResourcesWithCustomAttrs({"--sort-by=metadata.name", "--ignore-not-found=true"});
}

// Returns the first matching name in sorted order, or "" when none matches.
zp::Result<std::string> Resource::GetFilteredResource(const std::vector<std::string>& filters, bool contains) const {
  auto names = GetResources();
  if (!names.ok()) return names.error();
  for (const auto& n : *names) {
    if (MatchesFilters(n, filters, contains)) {
      util::Verbose("GetFilteredResource returning %s\n", n);
      return n;
    }
  }
  return std::string();
}

zp::Result<std::vector<std::string>> Resource::GetFilteredResources(const std::vector<std::string>& filters,
                                                                    bool contains) const {
  auto names = GetResources();
  if (!names.ok()) return names.error();
  std::vector<std::string> kept;
  std::string joined;
  for (const auto& n : *names) {
    if (!MatchesFilters(n, filters, contains)) continue;
    // The comma-joined text is built only for the verbose log.
    joined += (kept.empty() ? "" : ",") + n;
    kept.push_back(n);
  }
  util::Verbose("GetFilteredResources returning %s\n", joined);
  return kept;
}

// A failure to list is logged and then treated as the resource being absent.
bool Resource::ExistResource() const {
  auto names = GetResources();
  if (!names.ok()) {
    util::Verbose("Cannot check existence of resource %s", names.error());
    return false;
  }
  return !names->empty();
}

// ---- Waiting ----

zp::Status Resource::WaitForResource(std::uint64_t minutes, const std::string& condition) const {
  // The condition is sent as "condition=X", so "Ready" becomes "--for condition=Ready".
  // WaitForResourceComplex passes its expression unchanged.
  return wait(minutes, condition, format::Sprintf("condition=%s", condition));
}

zp::Status Resource::WaitForResourceComplex(std::uint64_t minutes, const std::string& forExpression) const {
  return wait(minutes, forExpression, forExpression);
}

// With minutes of 0 no attempt is made and the timeout error comes at once. Each failed attempt is
// followed by one second of clock sleep before kubectl is retried, until the deadline passes.
zp::Status Resource::wait(std::uint64_t minutes, const std::string& condition, const std::string& forValue) const {
  if (auto st = checkArguments(Name); !st.ok()) return st;
  const std::string target = ResourceName();
  util::Verbose("Waiting for %s to be %s in the namespace %s for %d minutes\n", target, condition, Namespace, minutes);
  startSpinner(osHelper::Sprintf("Waiting for %s to be %s", target, condition));
  Clock& clock = DefaultClock();
  const auto deadline = MinutesAfter(clock.Now(), minutes);
  // kubectl takes at most this many seconds (its durations are nanoseconds in 64 bits).
  constexpr std::int64_t kLongestKubectlTimeout = std::numeric_limits<std::int64_t>::max() / 1000000000;
  // kubectl gets only the time that is left, and is killed when it stalls past it, so the whole
  // wait stays within the minutes asked.
  for (auto now = clock.Now(); minutes > 0 && now <= deadline; now = clock.Now()) {
    // The time left is rounded up to whole seconds. Example: 90.2 seconds left gives
    // --timeout=91s.
    const auto left = std::min(std::chrono::ceil<std::chrono::seconds>(deadline - now).count(), kLongestKubectlTimeout);
    proc::Command c;
    c.Name = "kubectl";
    c.Args = {"wait", "--for", forValue, target, format::Sprintf("--timeout=%ds", left), "-n", Namespace};
    util::CmdResult r = osHelper::ProcessCmdResultWithoutLog(c, clock, deadline);
    if (r.status.ok()) {
      stopSpinner();
      return zp::Status::Ok();
    }
    util::Verbose("Failed waiting for %s to be %s: %s \n%s\n", target, condition, r.status.error(), r.output);
    clock.Sleep(std::chrono::seconds(1));
  }
  stopSpinner();
  return format::Errorf("timeout while waiting for %s to be %s", target, condition);
}

// ---- Deleting ----

int Resource::DeleteResource(DeleteOptions options, const std::vector<std::string>& filters) const {
  options.Contains = true;
  return DeleteFilteredResources(filters, std::move(options));
}

int Resource::DeleteResourceStartsWith(DeleteOptions options, const std::vector<std::string>& filters) const {
  options.Contains = false;
  return DeleteFilteredResources(filters, std::move(options));
}

// all_of is true for an empty list, so both no filters and a single empty filter are refused.
// Either case would otherwise match every name of the type.
zp::Status Resource::refuseEveryName(const std::vector<std::string>& filters, const char* action) const {
  const bool every = std::all_of(filters.begin(), filters.end(), [](const std::string& f) { return f.empty(); });
  if (!every) return zp::Status::Ok();
  return format::Errorf("refusing to %s every %s in namespace %s: the resource has no name and no filter", action,
                        Type, Namespace);
}

// Returns how many deletes failed: 0 or 1 for a named resource, a count otherwise. A missing
// Confirm callback means yes. An error from Confirm, a failed backup or a failed listing ends the
// program through util::Fatal.
int Resource::DeleteFilteredResources(const std::vector<std::string>& filters, DeleteOptions options) const {
  auto confirm = [&](const std::string& name) -> zp::Result<bool> {
    if (!options.Confirm) return true;
    return options.Confirm(Type, name);
  };

  if (hasName(Name)) {
    const std::string label = ResourceName();
    const std::string& name = Name.AsString();
    if (zp::Status safe = checkArguments(Name); !safe.ok()) {
      util::Error("Error while deleting %s: %s\n", label, safe.error());
      return 1;
    }
    // For a named resource, Force takes precedence over the grace period, and a grace period below
    // 1 adds no flag.
    std::vector<std::string> args = {"delete", Type, name, "-n", Namespace,
                                     std::string("--wait=") + (options.Wait ? "true" : "false")};
    if (options.Force) {
      args.push_back("--force");
    } else if (options.GracePeriod >= 1) {
      args.push_back(format::Sprintf("--grace-period=%d", options.GracePeriod));
    }
    // The spinner stops before the confirmation so that any prompt is not drawn over.
    stopSpinner();
    auto yes = confirm(name);
    if (!yes.ok()) util::Fatal("Error while deleting %s: %s\n", label, yes.error());
    if (!*yes) {
      util::Info("Skipping delete of the resource %s\n", util::InfoColor(label));
      return 0;
    }
    startSpinner(osHelper::Sprintf("Deleting %s/%s from namespace %s", Type, name, Namespace));
    // The backup is written to BackupPath itself, before the delete.
    if (!options.BackupPath.empty()) {
      if (auto st = saveYamlFile(Name, options.BackupPath); !st.ok()) {
        util::Fatal("Error while deleting %s: %s\n", label, st.error().message());
      }
    }
    const bool failed = processDelete(args, name);
    stopSpinner();
    return failed ? 1 : 0;
  }

  if (zp::Status every = refuseEveryName(filters, "delete"); !every.ok()) {
    util::Error("Error while deleting %s: %s\n", Type, every.error());
    return 1;
  }
  // Deletes in this loop pass no wait, force or grace flags. Here BackupPath only turns backups
  // on; each file is named by filename(name, ".yaml").
  auto names = GetResources();
  if (!names.ok()) util::Fatal("Cannot delete resources: %s", names.error());
  int failures = 0;
  for (const auto& name : *names) {
    stopSpinner();
    if (!MatchesFilters(name, filters, options.Contains)) continue;
    if (auto st = CheckArgument("resource name", name); !st.ok()) {
      util::Error("Error while deleting %s/%s: %s\n", Type, name, st.error());
      failures++;
      continue;
    }
    auto yes = confirm(name);
    if (!yes.ok()) util::Fatal("Error while deleting %s/%s: %s\n", Type, name, yes.error());
    if (!*yes) {
      util::Info("Skipping delete of the resource %s/%s", util::InfoColor(Type), util::InfoColor(name));
      continue;
    }
    startSpinner(osHelper::Sprintf("Deleting %s/%s from namespace %s", Type, name, Namespace));
    if (!options.BackupPath.empty()) {
      if (auto st = saveYamlFile(yaml::Value(name), filename(yaml::Value(name), ".yaml")); !st.ok()) {
        util::Fatal("Error while deleting %s/%s: %s\n", Type, name, st.error().message());
      }
    }
    failures += processDelete({"delete", Type, name, "-n", Namespace}, name) ? 1 : 0;
  }
  stopSpinner();
  return failures;
}

// Returns true for a failure that counts. "(NotFound)" is reported as already deleted. An unknown
// resource type is logged as an error but still returns false.
bool Resource::processDelete(const std::vector<std::string>& args, const std::string& name) const {
  Command c = *this;
  c.StdOut = -1;
  c.Args = args;
  RunResult r = c.Run();
  if (r.Ok || r.Output.find("(NotFound)") != std::string::npos) {
    stopSpinner();
    util::Info(r.Ok ? "Deleted %s/%s from namespace %s\n" : "Deleted %s/%s from namespace %s (already deleted)\n",
               util::InfoColor(Type), util::InfoColor(name), util::InfoColor(Namespace));
    util::Verbose("%s\n", withoutLineFeeds(r.Output));
    return false;
  }
  stopSpinner();
  util::Error("Error while deleting %s: %s\n", ResourceName(), r.Output);
  return !nothingToDelete(r.Output);
}

// Follows the same pattern as deleting. The single filter is matched as a substring, and an empty
// filter is refused rather than clearing every object.
int Resource::RemoveFinalizers(const std::string& filter) const {
  if (hasName(Name)) {
    const std::string& name = Name.AsString();
    if (zp::Status safe = checkArguments(Name); !safe.ok()) {
      util::Error("\nError while deleting %s/%s: %s\n", Type, name, safe.error());
      return 1;
    }
    startSpinner(osHelper::Sprintf("Deleting finalizers %s/%s", Type, name));
    const bool failed = processFinalizersRemove(name);
    stopSpinner();
    return failed ? 1 : 0;
  }
  if (zp::Status every = refuseEveryName({filter}, "remove the finalizers of"); !every.ok()) {
    util::Error("\nError while deleting %s: %s\n", Type, every.error());
    return 1;
  }
  auto names = GetResources();
  if (!names.ok()) util::Fatal("Cannot clean finalizers: %s\n", names.error());
  int failures = 0;
  for (const auto& name : *names) {
    if (!MatchesFilters(name, {filter}, true)) continue;
    if (auto st = CheckArgument("resource name", name); !st.ok()) {
      util::Error("\nError while deleting %s/%s: %s\n", Type, name, st.error());
      failures++;
      continue;
    }
    startSpinner(osHelper::Sprintf("Deleting finalizers %s/%s", Type, name));
    failures += processFinalizersRemove(name) ? 1 : 0;
  }
  stopSpinner();
  return failures;
}

bool Resource::processFinalizersRemove(const std::string& name) const {
  Command c = *this;
  c.StdOut = -1;
  // The merge patch replaces the finalizer list with an empty one, which lets Kubernetes finish
  // deleting an object that its finalizers were holding.
  c.Args = {"patch", Type, name, "-n", Namespace, "-p", R"({"metadata":{"finalizers":[]}})", "--type=merge"};
  RunResult r = c.Run();
  if (r.Ok || r.Output.find("(NotFound)") != std::string::npos) {
    util::Verbose("%s\n", withoutLineFeeds(r.Output));
    return false;
  }
  stopSpinner();
  util::Error("\nError while deleting %s/%s: %s\n", Type, name, r.Output);
  return !nothingToDelete(r.Output);
}

// ---- Saving output into files ----

zp::Status Resource::checkArguments(const yaml::Value& name) const {
  if (auto st = CheckArgument("resource type", Type); !st.ok()) return st;
  if (hasName(name)) return CheckArgument("resource name", name.AsString());
  return zp::Status::Ok();
}

zp::Status Resource::saveToFile(const std::string& label, std::vector<std::string> args, const std::string& path,
                                bool secret, const std::string& command) const {
  startSpinner(label);
  // The destructor stops the spinner on every return path below.
  struct Stop {
    const Resource* r;
    ~Stop() { r->stopSpinner(); }
  } stop{this};
  auto fd = makeFile(path, secret);
  if (!fd.ok()) {
    // A non-empty command selects messages that name the command instead of the resource.
    if (!command.empty()) return format::Errorf("error occurred while creating file %s: %s", path, fd.error());
    return format::Errorf("error occurred while creating resource %s file %s: %s", ResourceName(), path, fd.error());
  }
  Command c = *this;
  c.Args = std::move(args);
  c.StdOut = *fd;
  RunResult r = c.Run();
  // The descriptor is closed whether or not kubectl succeeded.
  close(*fd);
  if (!r.Ok) {
    if (!command.empty()) return format::Errorf("error occurred while fetching output for %s: %s", command, r.Output);
    return format::Errorf("error occurred while fetching resource %s: %s", ResourceName(), r.Output);
  }
  return zp::Status::Ok();
}

zp::Status Resource::saveYamlFile(const yaml::Value& name, const std::string& path) const {
  std::vector<std::string> args = {"get", Type};
  if (hasName(name)) args.push_back(name.AsString());
  args.insert(args.end(), {"-n", Namespace, "-o", "yaml"});
  // The arguments are built first but checked before anything runs or any file is created.
  if (auto st = checkArguments(name); !st.ok()) return st;
  return saveToFile(osHelper::Sprintf("Saving YAML file for %s", ResourceName()), args, path,
                    Private || isSecretType(Type), "");
}

zp::Status Resource::SaveYamlFile(const std::string& path) const { return saveYamlFile(Name, path); }

zp::Status Resource::saveDescribeFile(const yaml::Value& name, const std::string& path) const {
  std::vector<std::string> args = {"describe", Type};
  if (hasName(name)) args.push_back(name.AsString());
  args.insert(args.end(), {"-n", Namespace});
  if (auto st = checkArguments(name); !st.ok()) return st;
  return saveToFile(osHelper::Sprintf("Saving describe file for %s", ResourceName()), args, path, Private, "");
}

zp::Status Resource::SaveDescribeFile(const std::string& path) const { return saveDescribeFile(Name, path); }

zp::Status Resource::saveLogFile(const yaml::Value& name, int minutes, const std::string& path) const {
  std::string target = hasName(name) ? Type + "/" + name.AsString() : Type;
  // A negative count becomes 60, giving "--since=60m". Zero is passed through as "--since=0m".
  if (minutes < 0) minutes = 60;
  std::vector<std::string> args = {"logs", target, "-n", Namespace, "--all-containers=true",
                                   format::Sprintf("--since=%dm", minutes)};
  if (auto st = checkArguments(name); !st.ok()) return st;
  return saveToFile(osHelper::Sprintf("Saving logs file for %s", ResourceName()), args, path, Private, "");
}

zp::Status Resource::SaveLogFile(int minutes, const std::string& path) const { return saveLogFile(Name, minutes, path); }

// The words run under Maincmd with the extras appended, but only the command words appear in
// labels and errors. These words are not checked for a leading "-".
zp::Status Resource::SaveCommandYamlFile(const std::string& path, const std::vector<std::string>& command,
                                         const std::vector<std::string>& extra) const {
  std::vector<std::string> args = command;
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string shown = bracketed(command);
  return saveToFile(osHelper::Sprintf("Saving YAML file for command %s", shown), args, path, Private, shown);
}

// Type serves as the kubectl subcommand here. With Type "config" this runs "kubectl config view
// --minify" plus the extras.
zp::Status Resource::SaveKubeConfigYamlFile(const std::string& path, const std::vector<std::string>& extra) const {
  return SaveCommandYamlFile(path, {Type, "view", "--minify"}, extra);
}

zp::Status Resource::SaveKubeVersionYamlFile(const std::string& path, const std::vector<std::string>& extra) const {
  // The short form is kubectl's default output now; the old "--short" flag is refused.
  return SaveCommandYamlFile(path, {"version"}, extra);
}

}  // namespace k8s
