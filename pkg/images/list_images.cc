// Listing the images of an operator installation: the product chart ships inside the operator
// image, so the image is started once and `helm template` renders the chart there with values
// that switch every component on (or with the user's custom resource); every "image" text of the
// rendered resources is collected.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "blueprintlib/pkg/blueprint/blueprints.h"
#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/images/images.h"
#include "pkg/version/operator_repo.h"
#include "platform/files/path_guard.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/template/template.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace images {
namespace {

// Path of the version map in the blueprint repository. Its top-level keys feed the version
// templates and resolveMissingParams.
constexpr const char* kVersionsFile = "zp-op/override-defaults.yaml";

// Rendered with the version map, whose keys fill the {{ .Key }} fields. The result is passed as a
// values file, so each component's image gets the mapped repository and tag.
constexpr const char* kDeployVersions = R"(---
centralConfiguration:
  image:
    repository: {{ .RepositoryNameDeploy }}/central-configuration
    tag: "{{ .ImageTagDeploy }}"
master:
  image:
    repository: {{ .RepositoryNameDeploy }}/zp-deploy
    tag: "{{ .ImageTagDeploy }}"
worker:
  image:
    repository: {{ .RepositoryNameDeploy }}/deploy-task-engine
    tag: "{{ .ImageTagDeploy }}"
)";

// The release counterpart, using the same keys with the Release suffix.
constexpr const char* kReleaseVersions = R"(---
image:
  repository: {{ .RepositoryNameRelease }}/zp-release
  tag: "{{ .ImageTagRelease }}"
hooks:
  installReleaseRunner:
    image:
      repository: {{ .RepositoryNameRelease }}/zp-client
      tag: "{{ .ImageTagRelease }}"
)";

// Components both charts carry.
constexpr const char* kSharedComponents = R"(haproxy-ingress:
  install: true
nginx-ingress-controller:
  install: true
postgresql:
  install: true
  volumePermissions:
    enabled: true
)";

// Turns on every optional deploy component so that rendering names all of their images.
// allComponentsValues appends kSharedComponents after this text.
constexpr const char* kDeployAllComponents = R"(---
hooks:
  genSelfSigned:
    enabled: true
    forceExecute: true
centralConfiguration:
  volumePermissions:
    enabled: true
master:
  volumePermissions:
    enabled: true
worker:
  volumePermissions:
    enabled: true
rabbitmq:
  install: true
  volumePermissions:
    enabled: true
)";

// The release counterpart; the shared components are likewise appended from kSharedComponents.
constexpr const char* kReleaseAllComponents = R"(---
hooks:
  genSelfSigned:
    enabled: true
    forceExecute: true
  installReleaseRunner:
    enabled: true
    forceExecute: true
volumePermissions:
  enabled: true
)";

// Custom-resource runs only force the hooks to render; the user's spec decides which components
// are on.
constexpr const char* kDeployCrHooks = R"(---
hooks:
  genSelfSigned:
    forceExecute: true
)";

constexpr const char* kReleaseCrHooks = R"(---
hooks:
  genSelfSigned:
    forceExecute: true
  installReleaseRunner:
    forceExecute: true
)";

// Any type other than the two gives an empty text. checkParams refuses such types before the
// listers reach these texts.
const char* pick(const std::string& serverType, const char* deploy, const char* release) {
  if (serverType == "deploy") return deploy;
  if (serverType == "release") return release;
  return "";
}

// "Deploy" or "Release": the suffix of the version-map keys.
std::string keySuffix(const std::string& serverType) { return serverType == "release" ? "Release" : "Deploy"; }

// Must be called right after the failing call, before anything else can change errno.
std::string errnoText() { return repository::ErrnoText(errno); }

// A folder made fresh for this run, never a fixed name another user could have made first.
// Readable by all (the container's user may differ from ours), writable only by us.
zp::Result<std::string> imagesWorkingDir() {
  // An unset or empty TMPDIR falls back to "/tmp".
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = base + "/cendrix-XXXXXX";
  std::string dir;
  // mkdtemp creates the folder with a unique name and mode 0700, and fails rather than reuse an
  // existing one.
  if (::mkdtemp(pattern.data()) != nullptr) {
    dir = pattern;
  } else {
    // The temporary folder is unusable: the installer's own folder in the current folder.
    std::error_code ec;
    std::filesystem::create_directories("cendrix", ec);
    if (ec) return format::Errorf("cannot create images working directory: %v", ec.message());
    std::string local = "cendrix/images-XXXXXX";
    if (::mkdtemp(local.data()) == nullptr) {
      return format::Errorf("cannot create images working directory: %v", "mkdir " + local + ": " + errnoText());
    }
    // Made absolute because the folder later becomes the source path of a docker -v mount.
    auto abs = std::filesystem::absolute(local, ec);
    if (ec) return format::Errorf("cannot get images working directory: %v", ec.message());
    dir = abs.lexically_normal().string();
  }
  // Widens mkdtemp's 0700 to 0755 so the container's user can enter the folder.
  if (::chmod(dir.c_str(), 0755) != 0) {
    return format::Errorf("cannot create images working directory: %v", "chmod " + dir + ": " + errnoText());
  }
  util::Verbose("Using working folder %s\n", dir);
  return dir;
}

// A new file "<prefix>-<random>.txt" in the folder, made exclusively; its descriptor stays open.
struct TmpFile {
  // The full path, with the random part filled in by mkstemps.
  std::string path;
  // The open descriptor; the caller owns it and must close it.
  int fd = -1;
};
zp::Result<TmpFile> createTmpFile(const std::string& dir, const std::string& prefix) {
  std::string pattern = dir + "/" + prefix + "-XXXXXX.txt";
  // A suffix length of 4 keeps ".txt" after the six random characters. The file is created
  // exclusively with mode 0600.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return format::Errorf("open %s: %s", pattern, errnoText());
  return TmpFile{pattern, fd};
}

// Loops until every byte is out: a partial write advances the offset, an interrupted write is
// retried, and any other error stops with errno's text.
zp::Status writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zp::Error(errnoText());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The scratch folder of one listing, made on first use.
class Scratch {
 public:
  // Created on the first call and reused afterwards, so every file of one listing shares one
  // folder. A failure is not stored, so the next call tries again.
  zp::Result<std::string> Dir() {
    if (dir_.empty()) {
      auto d = imagesWorkingDir();
      if (!d.ok()) return d.error();
      dir_ = *d;
    }
    return dir_;
  }

  // A values file holding the text, removed when the listing returns.
  zp::Result<std::string> ValuesFile(const std::string& text) {
    // newFile registers the path for removal before anything is written, so a file left by a
    // failed write is still deleted.
    auto f = newFile("all-images", "Using configuration file %s\n");
    if (!f.ok()) return f.error();
    if (auto st = writeAll(f->fd, text); !st.ok()) {
      ::close(f->fd);
      return format::Errorf("failed to write to temporary file: %v", st.error());
    }
    // The close result is checked, since a close can be the first place a failed write shows up.
    if (::close(f->fd) != 0) return format::Errorf("failed to close temporary file: %v", errnoText());
    return f->path;
  }

  // The rendered version template, removed when the listing returns.
  zp::Result<std::string> VersionFile(const ListImageParams& params, const yaml::Map& versions) {
    auto f = newFile("version-images", "Version images output file %s\n");
    if (!f.ok()) return f.error();
    // Closes the descriptor on every return below, including a failed render.
    std::unique_ptr<int, void (*)(int*)> closer(&f->fd, [](int* fd) { ::close(*fd); });
    // Rendering happens after the file exists, so an empty file is created and later removed even
    // when rendering fails.
    auto text = renderVersions(params.ServerType, versions);
    if (!text.ok()) return text.error();
    if (auto st = writeAll(f->fd, *text); !st.ok()) return st.error();
    util::Verbose("Version file content: \n%s\n", *text);
    return f->path;
  }

 private:
  // A new file of this listing, 0644 (readable by the container's user, writable only by us),
  // with its descriptor open.
  zp::Result<TmpFile> newFile(const std::string& prefix, std::string_view verboseFormat) {
    auto dir = Dir();
    if (!dir.ok()) return format::Errorf("cannot create temporary file: %v", dir.error());
    auto f = createTmpFile(*dir, prefix);
    if (!f.ok()) return format::Errorf("cannot create temporary file: %v", f.error());
    // Registered before fchmod, so even a file whose permission change fails is removed.
    remove_.emplace_back(f->path);
    util::Verbose(verboseFormat, f->path);
    // mkstemps creates the file as 0600, which the container's user could not read.
    if (::fchmod(f->fd, 0644) != 0) {
      zp::Error e(errnoText());
      ::close(f->fd);
      return format::Errorf("failed to change file permissions: %v", e);
    }
    return f;
  }

  std::string dir_;
  // The files of one listing (values and version files): removed when it returns, and when the
  // run ends on a failure or an interrupt first.
  std::vector<files::PathGuard> remove_;
};

// Checks that come before any other work. Development mode keeps the configured repository,
// which the lister does not read: only a local blueprint location can stand in for it.
zp::Status checkParams(const ListImageParams& params) {
  // Runs before any network or file work. Every later use of the server type, such as keySuffix,
  // relies on it being one of these two values.
  if (params.ServerType != "deploy" && params.ServerType != "release") {
    return format::Errorf("unknown server type %q: use deploy or release", params.ServerType);
  }
  if (params.CfgOverridden && params.LocalPath.empty()) {
    return zp::Error(
        "dev mode has no operator blueprints to read the versions from: give their location with --local-repo");
  }
  return {};
}

zp::Result<yaml::Map> getVersionFromBlueprints(const ListImageParams& params, const std::string& cliVersion,
                                               const std::string& nightly, const std::string& snapshot) {
  if (auto st = checkParams(params); !st.ok()) return st.error();
  std::shared_ptr<repository::BlueprintRepository> repo;
  if (!params.LocalPath.empty()) {
    util::Info("Using custom blueprint context from: %s\n", util::InfoColor(http::Redact(params.LocalPath)));
    // Both branches set the global prompt and quiet flags before the repository is built.
    blueprint::SkipFinalPrompt = true;
    util::IsQuiet = true;
    auto ctx = blueprint::ConstructLocalBlueprintContext(params.LocalPath);
    if (!ctx.ok()) return format::Errorf("error while creating local blueprint context: %v", ctx.error());
    repo = ctx->ActiveRepo;
  } else {
    blueprint::SkipFinalPrompt = true;
    util::IsQuiet = true;
    auto r = version::GetHttpRepoOperator(cliVersion, nightly, snapshot);
    if (!r.ok()) return r.error();
    repo = *r;
  }
  // Initialize must succeed before GetFileContents can read the version map.
  if (auto st = repo->Initialize(); !st.ok()) {
    return format::Errorf("error getting versions from blueprints: %v", st.error());
  }
  auto content = repo->GetFileContents(kVersionsFile);
  if (!content.ok()) return format::Errorf("error getting versions from blueprints: %v", content.error());
  // From here on the run prints its results, whatever --quiet said.
  util::IsQuiet = false;
  util::Verbose("Versions from blueprints: %s", *content);

  // Only the first YAML document of the file is decoded. It must be a mapping, which becomes the
  // version map.
  yaml::Decoder dec = yaml::NewDecoder(*content);
  yaml::Value doc;
  if (auto r = dec.DecodeWithPosition(&doc); !r.Err.ok()) return r.Err.error();
  if (!doc.IsMap()) {
    return format::Errorf("error getting versions from blueprints: %v",
                          format::Sprintf("%s does not begin with a mapping (found %s)", kVersionsFile,
                                          yaml::KindName(doc.kind())));
  }
  return doc.AsMap();
}

// Walks maps and lists depth first. A key "image" with a text value is collected, and its value is
// walked too. For example, "image: nginx:1" adds "nginx:1", while "image: {repository: r}" adds
// nothing for that key.
void collectImages(const yaml::Value& v, std::vector<std::string>& out) {
  if (v.IsMap()) {
    for (const auto& [key, value] : v.AsMap()) {
      if (key.IsString() && key.AsString() == "image" && value.IsString()) out.push_back(value.AsString());
      collectImages(value, out);
    }
  } else if (v.IsList()) {
    for (const auto& item : v.AsList()) collectImages(item, out);
  }
}

// A values file name we generated ourselves; anything else never reaches the container's shell.
bool isPlainBaseName(const std::string& name) {
  // "all-images-Ab12Cd.txt" passes, but ".env", "-x" and "a b" do not. So no space, quote or shell
  // metacharacter reaches the sh -c command.
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// Gives the parent path of a values file; that folder is what gets mounted into the container.
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

std::string chartFolder(const std::string& serverType) {
  // Chart locations inside the operator image; chartFolder gives the first path for "deploy" and
  // the second for "release".
  return pick(serverType, "/opt/helm/helm-charts/cendrix-deploy", "/opt/helm/helm-charts/cendrix-release");
}
std::string allComponentsValues(const std::string& serverType) {
  std::string own = pick(serverType, kDeployAllComponents, kReleaseAllComponents);
  // Unknown types stay empty rather than receive the shared block alone. Each own text ends with a
  // newline, so the shared keys join the same YAML document at top level.
  return own.empty() ? own : own + kSharedComponents;
}
std::string crHooksValues(const std::string& serverType) {
  return pick(serverType, kDeployCrHooks, kReleaseCrHooks);
}
std::string versionTemplate(const std::string& serverType) {
  return pick(serverType, kDeployVersions, kReleaseVersions);
}

zp::Result<std::string> renderVersions(const std::string& serverType, const yaml::Map& versions) {
  // The map is copied, so the caller's keeps its nulls. Only this type's two keys are filled with
  // "" when missing or null, e.g. "RepositoryNameRelease" and "ImageTagRelease" for "release".
  yaml::Map data = versions;
  const std::string p = keySuffix(serverType);
  for (const std::string& key : {"RepositoryName" + p, "ImageTag" + p}) {
    const yaml::Value* v = data.Get(key);
    if (v == nullptr || v->IsNull()) data[key] = "";
  }
  return tmpl::Render("versions", versionTemplate(serverType), yaml::Value(std::move(data)));
}

zp::Status resolveMissingParams(ListImageParams& params, const yaml::Map& versions) {
  const std::string p = keySuffix(params.ServerType);
  // With ServerType "deploy" and RepositoryNameDeploy "org", an empty ImageName becomes
  // "org/deploy-operator". The owner may be any non-null value, formatted as text, but the tag
  // must be a YAML string, so a number is refused.
  if (params.ImageName.empty()) {
    const std::string key = "RepositoryName" + p;
    const yaml::Value* owner = versions.Get(key);
    if (owner == nullptr || owner->IsNull()) {
      return format::Errorf("the operator blueprint versions have no value for %q to name the operator image", key);
    }
    params.ImageName = format::Sprintf("%s/%s-operator", format::Default(*owner), params.ServerType);
  }
  if (params.Version.empty()) {
    const std::string key = "OperatorImageTag" + p;
    const yaml::Value* tag = versions.Get(key);
    if (tag == nullptr || !tag->IsString()) {
      return format::Errorf("the operator blueprint versions have no text value for %q to tag the operator image",
                            key);
    }
    params.Version = tag->AsString();
  }
  return {};
}

std::string removeBeforeFirstDelimiter(const std::string& text, const std::string& delimiter) {
  // "a---b---c" with "---" gives "b---c"; only the first occurrence counts.
  std::size_t at = text.find(delimiter);
  if (at == std::string::npos) return text;
  return text.substr(at + delimiter.size());
}

zp::Result<std::vector<std::string>> findImageKeys(const std::string& output) {
  // Text before the first "---" is dropped, so anything printed ahead of the first document is
  // never parsed as YAML.
  yaml::Decoder dec = yaml::NewDecoder(removeBeforeFirstDelimiter(output, "---"));
  std::vector<std::string> found;
  for (;;) {
    yaml::Value doc;
    auto r = dec.DecodeWithPosition(&doc);
    if (!r.Err.ok()) {
      // End of stream ends the loop; any other decode error fails the whole listing.
      if (yaml::IsEOF(r.Err.error())) break;
      return r.Err.error();
    }
    collectImages(doc, found);
  }
  // Sorted first, because std::unique removes only adjacent duplicates.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

zp::Result<std::string> runHelmTemplateInContainer(const std::string& helmCommand,
                                                   const std::vector<std::string>& files, const std::string& image,
                                                   const std::function<void()>& afterDocker) {
  util::Info("Using image to generate list: %s\n", util::InfoColor(format::VisibleControls(image)));
  proc::Command cmd = dockerCommand({"run", "--rm"});
  // The i-th file's folder is mounted read-only at /opt/helm/values<i+1>, the same index execHelm
  // uses in its --values paths. Two files in one folder get two mounts of it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string folder = folderOf(files[i]);
    // A ":" would end the source part of the mount and change its meaning.
    if (folder.find(':') != std::string::npos) {
      return format::Errorf("cannot mount the folder %s into the container: its path holds \":\"", folder);
    }
    cmd.Args.push_back("-v");
    cmd.Args.push_back(format::Sprintf("%s:/opt/helm/values%d:ro", folder, i + 1));
  }
  // The entrypoint is replaced by sh so the helm text runs as given. Options come before the
  // image, and the -c text comes after it.
  cmd.Args.insert(cmd.Args.end(), {"--entrypoint", "sh", image, "-c", helmCommand});
  util::CmdResult run = util::ProcessCmdResult(cmd);
  // Called before the status check, so it runs whether or not the container succeeded.
  if (afterDocker) afterDocker();
  if (!run.status.ok()) return format::Errorf("error running Helm command: %v, output: %s", run.status.error(), run.output);

  // The output file goes beside the first values file, in the listing's scratch folder; with no
  // files, a fresh working folder is made. Nothing registers it for removal, so it outlives the
  // listing.
  std::string dir;
  if (!files.empty()) {
    dir = folderOf(files.front());
  } else {
    auto d = imagesWorkingDir();
    if (!d.ok()) return format::Errorf("cannot create temporary file: %v", d.error());
    dir = *d;
  }
  auto f = createTmpFile(dir, "helm-out");
  if (!f.ok()) return format::Errorf("error writing Helm output command: %v", f.error());
  util::Verbose("Helm output file %s\n", f->path);
  zp::Status written = writeAll(f->fd, run.output);
  // A close error replaces only a success, so an earlier write error is not masked.
  if (::close(f->fd) != 0 && written.ok()) written = zp::Error(errnoText());
  if (!written.ok()) return format::Errorf("error writing Helm output command: %v", written.error());
  util::Info("Helm output command is in file: %s\n", f->path);
  return run.output;
}

proc::Command dockerCommand(std::vector<std::string> args) {
  proc::Command cmd;
  cmd.Name = "docker";
  cmd.Args = std::move(args);
  return cmd;
}

zp::Status checkImageReference(const std::string& image) {
  // Only a leading '-' is refused; an empty reference passes.
  if (!image.empty() && image[0] == '-') return format::Errorf("refusing the image reference %q: it would read as an option", image);
  return {};
}

zp::Result<std::vector<std::string>> execHelm(const ListImageParams& params, const std::vector<std::string>& files,
                                              const std::function<void()>& afterDocker) {
  util::Verbose("Running helm template\n");
  // One text handed to sh -c. Only the fixed chart path and base names checked by isPlainBaseName
  // are added to it.
  std::string helm = format::Sprintf(
      "helm template cendrix %s --release-name --skip-tests --skip-crds --hide-notes --skip-schema-validation "
      "--dry-run=client",
      chartFolder(params.ServerType));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string base = std::filesystem::path(files[i]).filename().string();
    if (!isPlainBaseName(base)) return format::Errorf("refusing to pass the values file %q to the container", base);
    // For example, a second file ".../version-images-Xy12Ab.txt" adds " --values
    // /opt/helm/values2/version-images-Xy12Ab.txt", matching the second mount.
    helm += format::Sprintf(" --values /opt/helm/values%d/%s", i + 1, base);
  }
  // Registry "r", ImageName "org/deploy-operator" and Version "1.2" give
  // "r/org/deploy-operator:1.2".
  const std::string image = format::Sprintf("%s/%s:%s", params.Registry, params.ImageName, params.Version);
  if (auto st = checkImageReference(image); !st.ok()) return st.error();
  auto output = runHelmTemplateInContainer(helm, files, image, afterDocker);
  if (!output.ok()) return output.error();
  util::Verbose("Searching for images in the K8s resources\n");
  auto images = findImageKeys(*output);
  if (!images.ok()) return images.error();
  // The operator image closes the list, once, even when the chart also names it.
  images->erase(std::remove(images->begin(), images->end(), image), images->end());
  images->push_back(image);
  std::string joined;
  // The names come from the rendered chart: printed with their control characters escaped.
  for (const auto& i : *images) joined += format::VisibleControls(i) + "\n";
  util::Info("%s", joined);
  return images;
}

namespace {

struct Prepared {
  // Paths of the two generated files, both owned by the Scratch that made them.
  std::string versionFile;
  std::string valuesFile;
};
// The version file from the blueprints, the operator image filled in from them, then a values
// file with the text.
zp::Result<Prepared> prepare(Scratch& scratch, ListImageParams& params, const std::string& valuesText,
                             const std::string& cliVersion, const std::string& nightly, const std::string& snapshot) {
  // The order matters. The version file is written from the map first. resolveMissingParams then
  // fills the image name and tag that execHelm's reference needs, and the values file comes last.
  auto versions = getVersionFromBlueprints(params, cliVersion, nightly, snapshot);
  if (!versions.ok()) return versions.error();
  auto versionFile = scratch.VersionFile(params, *versions);
  if (!versionFile.ok()) return versionFile.error();
  if (auto st = resolveMissingParams(params, *versions); !st.ok()) return st.error();
  util::Verbose("Creating tmp file with configuration\n");
  auto valuesFile = scratch.ValuesFile(valuesText);
  if (!valuesFile.ok()) return valuesFile.error();
  return Prepared{*versionFile, *valuesFile};
}

}  // namespace

zp::Result<std::vector<std::string>> ListAllImages(const ListImageParams& given, const std::string& cliVersion,
                                                   const std::string& nightly, const std::string& snapshot) {
  if (auto st = checkParams(given); !st.ok()) return st.error();
  // Copied because prepare fills ImageName and Version in place.
  ListImageParams params = given;
  util::Info("%s", util::Green(format::Sprintf("Listing all images for %s\n", params.ServerType)));
  util::Verbose("Getting versions from blueprints\n");
  Scratch scratch;
  auto files = prepare(scratch, params, allComponentsValues(params.ServerType), cliVersion, nightly, snapshot);
  if (!files.ok()) return files.error();
  // Values first, version file second. Helm lets later files win, so the mapped repositories and
  // tags override the component values.
  return execHelm(params, {files->valuesFile, files->versionFile});
}

zp::Result<std::vector<std::string>> ListCrImages(const ListImageParams& given, const std::string& cliVersion,
                                                  const std::string& nightly, const std::string& snapshot) {
  if (auto st = checkParams(given); !st.ok()) return st.error();
  ListImageParams params = given;
  util::Info("%s", util::Green(format::Sprintf("Listing images for %s\n", params.ServerType)));
  auto text = util::FileRead(params.CustomResource);
  if (!text.ok()) return text.error();
  util::Info("Using custom resource path to generate list: %s\n", util::InfoColor(params.CustomResource));

  yaml::Value cr;
  // The custom resource must parse and begin with a mapping whose "spec" is present and non-null.
  if (auto st = yaml::Unmarshal(*text, &cr); !st.ok()) return st.error();
  if (!cr.IsMap()) {
    return format::Errorf("error getting versions from blueprints: %v",
                          format::Sprintf("the custom resource %s does not begin with a mapping (found %s)",
                                          params.CustomResource, yaml::KindName(cr.kind())));
  }
  const yaml::Value* spec = cr.AsMap().Get("spec");
  if (spec == nullptr || spec->IsNull()) return zp::Error("error getting spec section from input CR file");
  // Only the spec is re-serialized, and that text becomes the values file the chart reads.
  auto specText = yaml::Marshal(*spec);
  if (!specText.ok()) return format::Errorf("error marshalling specSection to YAML: %v", specText.error());

  Scratch scratch;
  auto specFile = scratch.ValuesFile(*specText);
  if (!specFile.ok()) return specFile.error();
  // The spec may hold passwords: gone as soon as docker has read it.
  files::PathGuard specGuard(*specFile);
  auto files = prepare(scratch, params, crHooksValues(params.ServerType), cliVersion, nightly, snapshot);
  if (!files.ok()) return files.error();
  // Version file first, then the spec, then the hook values. The user's spec overrides the mapped
  // versions, and the forced hooks override the spec. The spec file is removed through afterDocker
  // as soon as the container ends.
  return execHelm(params, {files->versionFile, *specFile, files->valuesFile}, [&specGuard] { specGuard.Remove(); });
}

zp::Result<std::vector<std::string>> ListImages(const ListImageParams& params, const std::string& cliVersion,
                                                const std::string& nightly, const std::string& snapshot) {
  // A non-empty CustomResource picks the custom-resource lister; otherwise every component is
  // listed.
  if (!params.CustomResource.empty()) return ListCrImages(params, cliVersion, nightly, snapshot);
  return ListAllImages(params, cliVersion, nightly, snapshot);
}

}  // namespace images
