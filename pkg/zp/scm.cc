#include "pkg/zp/scm.h"

#include <git2.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "platform/format/format.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

void initGit() {
  static const int once = git_libgit2_init();
  (void)once;
}

std::string gitError(std::string_view what) {
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr) return std::string(what);
  return format::Sprintf("%s: %s", what, e->message);
}

template <class T, void (*Free)(T*)>
struct GitPtr {
  T* p = nullptr;
  GitPtr() = default;
  GitPtr(const GitPtr&) = delete;
  GitPtr& operator=(const GitPtr&) = delete;
  ~GitPtr() {
    if (p != nullptr) Free(p);
  }
};

using RepoPtr = GitPtr<git_repository, git_repository_free>;

class GitRepo : public Repo {
 public:
  GitRepo(std::string location, git_repository* repository) : location_(std::move(location)) {
    repository_.p = repository;
  }

  Result<bool> IsDirty() override {
    if (git_repository_is_bare(repository_.p)) return Error("cannot get status of a repository without a working tree");
    // What GIT_STATUS_OPTIONS_INIT gives, without a brace list that leaves fields unnamed.
    git_status_options opts{};
    opts.version = GIT_STATUS_OPTIONS_VERSION;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    GitPtr<git_status_list, git_status_list_free> list;
    if (git_status_list_new(&list.p, repository_.p, &opts) != 0) return Error(gitError("status"));
    size_t n = git_status_list_entrycount(list.p);
    for (size_t i = 0; i < n; ++i) {
      const git_status_entry* e = git_status_byindex(list.p, i);
      if (e != nullptr && e->status != GIT_STATUS_CURRENT && (e->status & GIT_STATUS_IGNORED) == 0) return true;
    }
    return false;
  }

  Result<CommitInfo> LatestCommitInfo() override {
    git_oid oid;
    if (git_reference_name_to_id(&oid, repository_.p, "HEAD") != 0) return Error(gitError("reference not found"));
    GitPtr<git_commit, git_commit_free> commit;
    if (git_commit_lookup(&commit.p, repository_.p, &oid) != 0) return Error(gitError("object not found"));
    CommitInfo info;
    char hex[GIT_OID_HEXSZ + 1] = {0};
    git_oid_tostr(hex, sizeof hex, &oid);
    info.Commit = hex;
    const git_signature* author = git_commit_author(commit.p);
    info.Author = format::Sprintf("%s <%s>", author->name, author->email);
    info.Date = ScmTime{author->when.time, author->when.offset, true};
    const char* message = git_commit_message_raw(commit.p);
    info.Message = message == nullptr ? "" : message;
    return info;
  }

  std::string LocalPath() const override { return location_; }

  // Read from the configuration directly: the remote look-up of the library compiles patterns
  // whose match data it never frees.
  Result<std::string> Remote() override {
    GitPtr<git_config, git_config_free> cfg;
    if (git_repository_config_snapshot(&cfg.p, repository_.p) != 0) return Error(gitError("config"));
    GitPtr<git_config_iterator, git_config_iterator_free> it;
    if (git_config_iterator_new(&it.p, cfg.p) != 0) return Error(gitError("config"));
    bool exists = false;
    std::string url;
    bool haveUrl = false;
    git_config_entry* entry = nullptr;
    constexpr std::string_view prefix = "remote.origin.";
    while (git_config_next(&entry, it.p) == 0) {
      std::string_view name = entry->name;
      if (name.substr(0, prefix.size()) != prefix) continue;
      exists = true;
      if (!haveUrl && name == "remote.origin.url" && entry->value != nullptr && *entry->value != '\0') {
        url = entry->value;
        haveUrl = true;
      }
    }
    if (!exists) return Error("remote not found");
    if (!haveUrl) return Error("error while trying to get remote url for origin: URL not set");
    return url;
  }

  std::string SCM() const override { return "git"; }

 private:
  std::string location_;
  RepoPtr repository_;
};

std::string twoDigits(int n) { return format::Sprintf("%d%d", n / 10, n % 10); }

struct Civil {
  std::tm tm{};
  int offset = 0;
};

Civil civil(const ScmTime& t) {
  Civil c;
  c.offset = t.offsetMinutes;
  std::time_t local = static_cast<std::time_t>(t.seconds + std::int64_t{t.offsetMinutes} * 60);
  gmtime_r(&local, &c.tm);
  return c;
}

std::string offsetText(int minutes, bool colon) {
  std::string sign = minutes < 0 ? "-" : "+";
  int m = minutes < 0 ? -minutes : minutes;
  return format::Sprintf("%s%s%s%s", sign, twoDigits(m / 60), colon ? ":" : "", twoDigits(m % 60));
}

std::string dateTime(const std::tm& tm, char between) {
  return format::Sprintf("%d-%s-%s%s%s:%s:%s", tm.tm_year + 1900, twoDigits(tm.tm_mon + 1), twoDigits(tm.tm_mday),
                         std::string(1, between), twoDigits(tm.tm_hour), twoDigits(tm.tm_min), twoDigits(tm.tm_sec));
}

}  // namespace

std::string ScmTime::RFC3339() const {
  Civil c = civil(*this);
  return dateTime(c.tm, 'T') + (c.offset == 0 ? std::string("Z") : offsetText(c.offset, true));
}

std::string ScmTime::String() const {
  Civil c = civil(*this);
  std::string zone = offsetText(c.offset, false);
  return format::Sprintf("%s %s %s", dateTime(c.tm, ' '), zone, c.offset == 0 ? std::string("UTC") : zone);
}

Result<std::unique_ptr<Repo>> NewLocalRepo(const std::string& folder) {
  initGit();
  std::error_code ec;
  if (!fs::exists(fs::path(folder) / ".git", ec)) return Error(format::Sprintf("repository does not exist at %s", folder));
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return Error(gitError("cannot open repository"));
  }
  return std::unique_ptr<Repo>(new GitRepo(folder, repo));
}

Result<std::unique_ptr<Repo>> FindRepo(const std::string& filePath) {
  fs::path dir = fs::path(filePath).parent_path();
  if (dir.empty()) dir = ".";
  while (true) {
    util::Verbose("Trying to find SCM repo in folder: %s \n", dir.string());
    if (auto repo = NewLocalRepo(dir.string())) return std::move(*repo);
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
  return Error(format::Sprintf("cannot determine SCM for: %s", filePath));
}

std::string getRelativePath(const std::string& path, const std::string& folder) {
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  // Outside the working copy: keep the path as given so the server still learns which file it was.
  return path;
}

std::string firstLine(const std::string& text) {
  if (text.empty()) return "";
  size_t end = text.find('\n');
  size_t withEnd = end == std::string::npos ? text.size() : end + 1;
  if (withEnd > 65536) return "";
  std::string line = text.substr(0, end == std::string::npos ? text.size() : end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return http::Base64Encode(line);
}

std::string StripUrlCredentials(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  size_t at = url.rfind('@', hostEnd - 1);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

SCMInfo getSCMInfo(const std::string& filePath, bool include, bool proceedWhenDirty) {
  if (!include) return SCMInfo{};
  util::Verbose("getting scm info for %s \n", filePath);
  auto repo = FindRepo(filePath);
  if (!repo) util::Fatal("Error while opening SCM for directory %s: %s.\n", filePath, repo.error().message());
  bool dirty = false;
  if (!proceedWhenDirty) {
    util::Verbose("Checking if repository is dirty (this might take a while on large repositories)...\n");
    auto d = (*repo)->IsDirty();
    if (!d) util::Fatal("Unable to determine if repo is dirty: %s \n", d.error().message());
    dirty = *d;
    if (dirty) {
      util::Fatal(
          "Repository dirty and SCM info is required. Please commit all untracked and modified files before applying "
          "or use the --proceed-when-dirty flag to skip dirty checking. Aborting. \n");
    }
    util::Verbose("Repository clean\n");
  }
  auto commit = (*repo)->LatestCommitInfo();
  if (!commit) util::Fatal("Error while getting commit info: %s\n", commit.error().message());
  SCMInfo info;
  info.localPath = (*repo)->LocalPath();
  info.filename = getRelativePath(filePath, info.localPath);
  auto remote = (*repo)->Remote();
  info.remote = remote ? StripUrlCredentials(*remote) : "";
  info.scmType = (*repo)->SCM();
  info.commit = commit->Commit;
  info.author = commit->Author;
  info.date = commit->Date;
  info.message = commit->Message;
  util::Verbose("Detected SCM Info: %s - dirty %t - %s - %s - %s - %s - %s - %s \n", info.scmType, dirty,
                info.remote, info.filename, info.commit, info.author, info.date.String(), info.message);
  return info;
}

std::shared_ptr<SCMInfo> SCMInfoForFile(const std::string& path, bool include, bool proceedWhenDirty,
                                        const std::shared_ptr<SCMInfo>& importer) {
  if (importer == nullptr || importer->Empty()) {
    SCMInfo own = getSCMInfo(path, include, proceedWhenDirty);
    return own.Empty() ? nullptr : std::make_shared<SCMInfo>(std::move(own));
  }
  auto copy = std::make_shared<SCMInfo>(*importer);
  copy->filename = getRelativePath(path, importer->localPath);
  return copy;
}

http::Headers ScmHeaders(const SCMInfo& info) {
  http::Headers h;
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) h.push_back({name, value});
  };
  add("X-Kelvanor-Scm-Type", info.scmType);
  add("X-Kelvanor-Scm-Filename", info.filename);
  add("X-Kelvanor-Scm-Commit", info.commit);
  add("X-Kelvanor-Scm-Author", info.author);
  if (!info.date.IsZero()) h.push_back({"X-Kelvanor-Scm-Date", info.date.RFC3339()});
  if (!info.message.empty()) h.push_back({"X-Kelvanor-Scm-Message", firstLine(info.message)});
  add("X-Kelvanor-Scm-Remote", info.remote);
  return h;
}

}  // namespace zp
