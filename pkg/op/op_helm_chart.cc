/*
 * Resolves the release runner's helm chart to a path helm can use, and ends the process through
 * util::Fatal on any failure instead of returning an error. fetchHelmPackage picks the source from
 * the answers. It can use the active repository's packaged chart through readHelmPackage. It can
 * download when the location starts with "http", through readHttpZipContent followed by a search
 * for the folder holding Chart.yaml. Otherwise it uses a local path. Local files are used where
 * they lie, and local folders are copied under the kubernetes folder first. Both writers go
 * through writeWhole, and downloads carry refuseDowngrade as their redirect hook.
 */
#include "pkg/op/op_helm_chart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "blueprintlib/pkg/util/status.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_util.h"
#include "pkg/op/yq_util.h"
#include "yaml/yaml.h"

namespace op {

namespace fs = std::filesystem;

namespace {

// Creates or truncates the file in the run's folder, kept from other users, and writes the bytes
// whole. The two formats take the target and the error.
void writeWhole(const std::string& target, const std::string& bytes, const char* createFailure,
                const char* saveFailure) {
  auto file = files::OpenForWrite(target, 0600);
  if (!file.ok()) util::Fatal(createFailure, target, file.error());
  zp::Status st = files::WriteAll(file->fd, bytes, target);
  // A failed close replaces only a successful write status, so the first error is the one
  // reported.
  if (::close(file->fd) != 0 && st.ok()) st = format::Errorf("close %s: %s", target, files::ErrnoText(errno));
  if (!st.ok()) util::Fatal(saveFailure, target, st.error());
}

}  // namespace

zp::Status refuseDowngrade(http::RedirectStep& step) {
  auto from = http::ParseUrl(step.response.finalUrl);
  auto to = http::ParseUrl(step.next.url);
  // Only a step from https to another scheme is refused; if either URL fails to parse, or the
  // download began on plain http, the redirect goes on.
  if (from.ok() && to.ok() && from->scheme == "https" && to->scheme != "https") {
    return format::Errorf("refusing the redirect from %s to %s: it leaves HTTPS", http::Redact(step.response.finalUrl),
                          http::Redact(step.next.url));
  }
  return zp::Status::Ok();
}

std::string fetchHelmPackage(blueprint::BlueprintContext& ctx, const Answers& answers, const std::string& kubePath) {
  if (AnswerOn(answers, "RemoteRunnerUseDefaultLocation")) {
    if (!ctx.ActiveRepo) util::Fatal("Cannot read runner helm chart package version: %s\n", "no active repository");
    return readHelmPackage(*ctx.ActiveRepo, kubePath);
  }
  const std::string location = Answer(answers, "RemoteRunnerHelmChartUrl");
  if (location.rfind("http", 0) == 0) {
    std::string file = readHttpZipContent(location, kubePath);
    auto chart = searchForDirWithFile(file, "Chart.yaml");
    if (!chart.ok()) util::Fatal("Cannot use helm chart release-runner: %s\n", chart.error());
    return *chart;
  }
  std::error_code ec;
  fs::file_status st = fs::status(location, ec);
  // An empty location also fails here, as a path that does not exist.
  if (ec || !fs::exists(st)) {
    std::string reason = format::Sprintf("stat %s: %s", location, ec ? ec.message() : "no such file or directory");
    if (!fs::exists(st)) util::Fatal("Cannot use helm chart release-runner path does not exists: %s\n", reason);
    util::Fatal("Cannot use helm chart release-runner: %s\n", reason);
  }
  // A file, such as a packaged .tgz, is returned exactly as given, relative or not, and nothing is
  // copied.
  if (!fs::is_directory(st)) return location;
  // Folders are copied to "helm-chart" under the kubernetes folder and the search runs in the
  // copy, so the returned path lies under the copy rather than the source.
  const std::string copy = (fs::path(kubePath) / "helm-chart").string();
  if (auto copied = copyDir(location, copy); !copied.ok()) {
    util::Fatal("Cannot copy helm chart release-runner: %s\n", copied.error());
  }
  auto chart = searchForDirWithFile(copy, "Chart.yaml");
  if (!chart.ok()) util::Fatal("Cannot use helm chart release-runner: %s\n", chart.error());
  return *chart;
}

std::string readHelmPackage(::repository::BlueprintRepository& repo, const std::string& kubePath) {
  auto versions = repo.GetFileContents("build/charts/versions.yaml");
  if (!versions.ok()) util::Fatal("Cannot read runner helm chart package version: %s\n", versions.error());
  std::map<std::string, std::string> entries;
  if (auto st = yaml::Unmarshal(*versions, &entries); !st.ok()) {
    util::Fatal("Cannot parse runner helm chart package version: %s\n", st.error());
  }
  // operator[] inserts an empty value when the key is missing, which the check below reports as
  // the missing entry.
  std::string name = entries["release-runner-helm-chart"];
  // The name comes from the repository: it must stay a file name inside the kubernetes folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    util::Fatal("Cannot read runner helm chart package [%s]: %s\n", name,
                name.empty() ? "no \"release-runner-helm-chart\" entry in build/charts/versions.yaml"
                             : "not a plain file name");
  }
  auto package = repo.GetFileContents("build/charts/" + name);
  if (!package.ok()) util::Fatal("Cannot read runner helm chart package [%s]: %s\n", name, package.error());
  // Example: kubePath "/k" and name "release-runner-24.1.0.tgz" give
  // "/k/release-runner-24.1.0.tgz", which is also the return value.
  const std::string target = kubePath + "/" + name;
  writeWhole(target, *package, "Cannot create runner helm chart package [%s] on filesystem: %s\n",
             "Cannot save runner helm chart package [%s] on filesystem: %s\n");
  util::Verbose("Downloaded the runner helm chart package %s with size %d\n", target, package->size());
  return target;
}

std::string readHttpZipContent(const std::string& url, const std::string& folder) {
  const std::string shown = http::Redact(url);
  util::Verbose("Downloading Cendrix Release Runner helm chart package %s to %s\n", shown, folder);
  http::Client::Options options;
  // The hook is set before the client is built, so every redirect of this Get is checked.
  options.onRedirect = refuseDowngrade;
  http::Client client(options);
  auto response = client.Get(url);
  if (!response.ok()) {
    util::Fatal("Cannot download Cendrix Release Runner helm chart package [%s]: %s\n", shown, response.error());
  }
  // Only 200 is accepted; any other status, other 2xx codes included, ends the run with the status
  // text.
  if (response->status != 200) {
    util::Fatal("Cannot download Cendrix Release Runner helm chart package [%s]: status response %s\n", shown,
                response->statusText);
  }
  std::string name;
  // The name comes from the URL after redirects: "/latest/chart" redirected to
  // "/files/release-runner-2.0.0.tgz" saves "release-runner-2.0.0.tgz". With no '/', rfind gives
  // npos and npos + 1 wraps to 0, keeping the whole path; a path ending in '/' or an unparsable
  // URL leaves the name empty.
  if (auto parts = http::ParseUrl(response->finalUrl); parts.ok()) {
    std::string path = http::Unescape(parts->path);
    name = path.substr(path.rfind('/') + 1);
  }
  const std::string target = folder + "/" + name;
  // The name comes from the server: it must name a file in the folder.
  if (name.empty() || name == "." || name == "..") {
    util::Fatal("Cannot create Cendrix Release Runner helm chart package [%s] on filesystem: %s\n", target,
                "the URL names no file");
  }
  writeWhole(target, response->body, "Cannot create Cendrix Release Runner helm chart package [%s] on filesystem: %s\n",
             "Cannot save Cendrix Release Runner helm chart package [%s] on filesystem: %s\n");
  util::Verbose("Downloaded the Cendrix Release Runner helm chart package %s with size %d\n", target,
                response->body.size());
  return target;
}

}  // namespace op
