/*
 * Shared helpers: lexical path cleaning and joining behind the folder listing, "~" expansion and
 * absolute paths; existence probes for paths through stat and for http(s) addresses through
 * libcurl; user and home-folder look-ups that prefer HOME over the password database; bounded file
 * reads; child-process runners that print the command line in verbose mode and turn a failed
 * outcome into an error carrying it; and reflective helpers over yaml values and described
 * records.
 */
#include "blueprintlib/pkg/util/util.h"

#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "blueprintlib/pkg/util/status.h"
#include "platform/files/files.h"
#include "platform/format/format.h"

namespace util {
namespace {

std::string ErrnoText(int err) { return files::ErrnoText(err); }

}  // namespace

// The reason text comes from files::ErrnoText; callers that close a handle first pass a saved
// errno.
zp::Error PathError(std::string_view op, std::string_view path, int err) {
  return format::Errorf("%s %s: %s", op, path, ErrnoText(err));
}

namespace {

// Lexical clean-up of a slash-separated path: no repeated "/", no "." elements, ".." removes
// the element before it where there is one; "." for an empty result.
std::string CleanPath(std::string_view p) {
  // Example: "a/./b//../c" gives the parts a and b, ".." removes b, and c follows, so the result
  // is "a/c". For a rooted path, ".." at the top is dropped, so "/../x" gives "/x"; unrooted, it
  // is kept, so "../../a" stays as it is.
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Runs up to i == size so the element after the last "/" is visited; a trailing "/" gives an
  // empty part, which is skipped.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty inputs give "", not "."; a single empty side returns the other one cleaned.
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

}  // namespace

zp::Result<std::vector<std::string>> FindByExtInDirSorted(const std::string& dir, std::string_view ext) {
  DIR* d = opendir(dir.c_str());
  if (!d) return PathError("open", dir, errno);
  std::vector<std::string> names;
  int fd = dirfd(d);
  while (true) {
    // readdir returns null both at the end and on failure, so errno is cleared first and only a
    // non-zero value afterwards counts as an error.
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        closedir(d);
        return PathError("readdirent", dir, err);
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir;
    // When the listing gives no type, fstatat relative to the open folder decides without
    // following links, and a failed fstatat counts as not a folder, so that entry is kept.
    if (e->d_type != DT_UNKNOWN) {
      isDir = e->d_type == DT_DIR;
    } else {
      struct stat st;
      isDir = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) continue;
    // The extension starts at the last dot: "a.tar.gz" gives ".gz" and ".bashrc" gives ".bashrc",
    // while a name without a dot matches only an empty ext.
    std::size_t dot = name.rfind('.');
    std::string_view nameExt = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (nameExt == ext) names.emplace_back(name);
  }
  closedir(d);
  // Bare names are sorted before the folder is joined on, and joining cleans each path, so "./x/"
  // and "a.yaml" give "x/a.yaml".
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(JoinPath(dir, n));
  return out;
}

zp::Status ValidateFilePath(std::string_view path, std::string_view context) {
  // Only a leading "/" is refused; an empty path passes.
  if (!path.empty() && path[0] == '/') return format::Errorf("absolute path is not allowed in %s: %s\n", context, path);
  return zp::Status::Ok();
}

bool PathExists(const std::string& path, bool isDir) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder; with isDir false, any kind of
  // entry counts.
  if (stat(path.c_str(), &st) != 0) return false;
  return !isDir || S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Anything that is not a folder counts, special files included.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// The body is not wanted: stop at its first byte (the status is known by then).
size_t DropBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

bool URLExists(const std::string& url) {
  // Only absolute http(s) addresses are probed; curl would otherwise guess a scheme for a bare
  // name and send a look-up for what is really a local path.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  // The global libcurl set-up runs once per process even if several threads probe at the same
  // time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Both the first request and every redirect are limited to http and https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
  // Keeps the 2 s timeout from relying on signals.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The code read is that of the last response after the redirects.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Because DropBody accepts no body bytes, a 200 with a body ends in CURLE_WRITE_ERROR while an
  // empty 200 ends in CURLE_OK, so both count. Any other status, 204 or a redirect left unfollowed
  // included, gives false.
  return (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && status == 200;
}

zp::Result<UserAccount> CurrentUser() {
  UserAccount u;
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r leaves found null both when there is no entry and when it fails; only a failure
  // sets rc.
  std::vector<char> buf(16384);
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (found) {
    u.Username = pw.pw_name;
    u.HomeDir = pw.pw_dir;
  }
  const char* home = std::getenv("HOME");
  // HOME, when set and not empty, replaces the record's folder.
  if (home && *home) u.HomeDir = home;
  // Without a record, the call still succeeds when HOME supplies a folder and uses the numeric uid
  // as the name: uid 1000 with HOME=/h gives {"1000", "/h"}.
  if (!found) {
    if (u.HomeDir.empty()) {
      return format::Errorf("user: unknown userid %d%s", static_cast<long>(getuid()),
                            rc != 0 ? ": " + ErrnoText(rc) : std::string());
    }
    u.Username = std::to_string(getuid());
  }
  return u;
}

zp::Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  // HOME is tried first, so the password database is consulted only when HOME is unset or empty.
  if (home && *home) return std::string(home);
  auto u = CurrentUser();
  if (!u.ok()) return u.error();
  if (u->HomeDir.empty()) return zp::Error("$HOME is not defined");
  return u->HomeDir;
}

std::string ExpandHomeDirIfNeeded(const std::string& path, const UserAccount& user) {
  // Plain "~" returns HomeDir exactly as stored, without cleaning; "~user" forms fall through
  // unchanged.
  if (path == "~" || path == "~/") {
    Verbose("[path] path is user home directory [~]\n");
    return user.HomeDir;
  }
  if (path.rfind("~/", 0) == 0) {
    Verbose("[path] expanding local relative path [%s] for user [%s]\n", path, user.Username);
    // Joining cleans the result, so "~/a/../b" gives "<home>/b".
    return JoinPath(user.HomeDir, path.substr(2));
  }
  return path;
}

zp::Result<std::string> DefaultConfigfilePath() {
  auto home = HomeDir();
  if (!home.ok()) return home.error();
  return JoinPath(*home, ".kelvanor/config.yaml");
}

// "a/b/c" gives "a/b", "/a" gives "/", "c" gives ".", and "a/b/" gives "a/b"; the text is not
// otherwise checked.
std::string AbsoluteFileDir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::vector<std::string> ToAbsolutePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    // Absolute paths are only cleaned; relative ones are joined with the current folder, which is
    // read again for each path.
    if (!p.empty() && p[0] == '/') {
      out.push_back(CleanPath(p));
      continue;
    }
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) {
      // An empty string is appended so that output positions still match input positions.
      out.emplace_back();
      continue;
    }
    out.push_back(JoinPath(cwd, p));
    free(cwd);
  }
  return out;
}

zp::Result<std::string> FileRead(const std::string& path, std::size_t limit) {
  std::string data;
  files::ReadOutcome r = files::ReadRegular(path, limit, data);
  switch (r.failure) {
    case files::Failure::None: return data;
    case files::Failure::Open: return PathError("open", path, r.err);
    case files::Failure::Stat: return PathError("stat", path, r.err);
    case files::Failure::Read:
    // Both outcomes are reported as "read" with the saved errno.
    case files::Failure::Directory: return PathError("read", path, r.err);
    case files::Failure::NotRegular: return format::Errorf("read %s: not a regular file", path);
    case files::Failure::TooLarge:
      return format::Errorf("read %s: file is larger than %d bytes", path, static_cast<std::uint64_t>(limit));
  }
  return data;
}

void PrintExecutingCommand(const proc::Command& cmd) {
  // The check avoids building the command line when verbose mode is off.
  if (IsVerbose) Verbose("\nExecuting command: %s\n", proc::CommandLine(cmd));
}

proc::Outcome RunCaptured(proc::Command cmd, proc::Clock* clock, proc::Clock::time_point deadline) {
  PrintExecutingCommand(cmd);
  // cmd is a copy, so setting both streams to Capture leaves the caller's command unchanged.
  cmd.Stdout = proc::StreamSpec::Capture();
  cmd.Stderr = proc::StreamSpec::Capture();
  // Without a clock the child runs with no deadline.
  return clock ? proc::DefaultRunner().RunUntil(cmd, *clock, deadline) : proc::DefaultRunner().Run(cmd);
}

namespace {

CmdResult withCommandLine(const proc::Command& cmd, const proc::Outcome& o) {
  CmdResult r;
  r.output = o.output;
  // The captured output is returned on failure too; the status is set only when the outcome is not
  // ok.
  if (!o.ok()) {
    r.status = format::Errorf("error while executing: command: %s\n%s", proc::CommandLine(cmd), o.output);
  }
  return r;
}

}  // namespace

CmdResult ProcessCmdResult(proc::Command cmd) { return withCommandLine(cmd, RunCaptured(cmd)); }

CmdResult ProcessCmdResult(proc::Command cmd, proc::Clock& clock, proc::Clock::time_point deadline) {
  return withCommandLine(cmd, RunCaptured(cmd, &clock, deadline));
}

zp::Status ProcessCmdResultWithoutOutput(proc::Command cmd) {
  PrintExecutingCommand(cmd);
  // Streams the caller set to Capture are discarded; any other setting is kept.
  for (proc::StreamSpec* s : {&cmd.Stdout, &cmd.Stderr}) {
    if (s->mode == proc::StreamSpec::Mode::Capture) *s = proc::StreamSpec::Discard();
  }
  proc::Outcome o = proc::DefaultRunner().Run(cmd);
  // Nothing was captured, so the error carries the runner's reason instead of output.
  if (!o.ok()) return format::Errorf("error while executing: command: %s\n%s", proc::CommandLine(cmd), o.Reason());
  return zp::Status::Ok();
}

std::vector<yaml::Map*> TransformToMap(yaml::Value& v) {
  std::vector<yaml::Map*> out;
  if (v.IsMap()) {
    out.push_back(&v.AsMap());
  } else if (v.IsList()) {
    for (auto& item : v.AsList()) {
      // One item that is not a mapping empties the whole result, even if earlier items were
      // mappings; scalars and empty lists also give none.
      if (!item.IsMap()) return {};
      out.push_back(&item.AsMap());
    }
  }
  return out;
}

std::vector<const yaml::Map*> TransformToMap(const yaml::Value& v) {
  // Reuses the mutable overload and hands back const pointers, so the cast never leads to a write.
  auto maps = TransformToMap(const_cast<yaml::Value&>(v));
  return std::vector<const yaml::Map*>(maps.begin(), maps.end());
}

yaml::Map SortMapStringInterface(const yaml::Map& m) {
  std::vector<const yaml::Map::Entry*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  // Text keys compare by their text and other keys by their default rendering, so 1 and "1"
  // compare equal and the stable sort keeps their original order.
  auto keyText = [](const yaml::Value& k) { return k.IsString() ? k.AsString() : format::Default(k); };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto* a, const auto* b) { return keyText(a->first) < keyText(b->first); });
  yaml::Map out;
  for (const auto* e : entries) {
    // Only values that are mappings are sorted recursively; mappings inside lists keep their
    // order.
    out.Set(e->first, e->second.IsMap() ? yaml::Value(SortMapStringInterface(e->second.AsMap())) : e->second);
  }
  return out;
}

bool IsZeroValue(const yaml::TypeInfo* type, const void* obj) {
  void* p = const_cast<void*>(obj);
  switch (type->kind) {
    case yaml::TypeKind::Untyped: return static_cast<const yaml::Value*>(obj)->IsNull();
    case yaml::TypeKind::CustomTag: {
      const auto* t = static_cast<const yaml::CustomTag*>(obj);
      return t->Tag.empty() && t->Value.empty();
    }
    case yaml::TypeKind::String: return static_cast<const std::string*>(obj)->empty();
    case yaml::TypeKind::Bool: return !*static_cast<const bool*>(obj);
    case yaml::TypeKind::Int: return type->getInt(obj) == 0;
    case yaml::TypeKind::Uint: return type->getUint(obj) == 0;
    // Compared with ==, so -0.0 also counts as empty.
    case yaml::TypeKind::Float: return type->getFloat(obj) == 0;
    case yaml::TypeKind::Time: return type->getTimeNanos(obj) == 0;
    case yaml::TypeKind::List:
    case yaml::TypeKind::Map: return type->size(obj) == 0;
    // Empty only when every element is empty, so a zero-length array counts as empty.
    case yaml::TypeKind::Array:
      for (std::size_t i = 0; i < type->len; ++i) {
        if (!IsZeroValue(type->Elem(), type->at(p, i))) return false;
      }
      return true;
    // Only a null pointer counts; the target is not examined.
    case yaml::TypeKind::Pointer: return type->deref(p) == nullptr;
    case yaml::TypeKind::Record:
      for (const auto& f : type->record()->fields) {
        if (!IsZeroValue(f.type(), f.get(p))) return false;
      }
      return true;
  }
  return true;
}

void MergeRecordFields(const yaml::TypeInfo* record, void* dst, void* src, const std::vector<std::string>& exclude) {
  for (const auto& f : record->record()->fields) {
    if (IsStringInSlice(f.name, exclude)) continue;
    void* from = f.get(src);
    // An empty source field never clears the destination, so merging cannot reset a field.
    if (IsZeroValue(f.type(), from)) continue;
    // The whole field is moved, not merged recursively: a partly set record field replaces the
    // destination's field entirely. The move empties the source, which is why MergeStructFields
    // passes a copy.
    f.type()->moveAssign(f.get(dst), from);
  }
}

// Exact, case-sensitive comparison by linear scan.
bool IsStringInSlice(std::string_view s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::vector<std::string> ExtractStringKeysFromMap(const yaml::Map& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) {
    // Keys that are not text are skipped, so the result can be shorter than the map.
    if (k.IsString()) keys.push_back(k.AsString());
  }
  return keys;
}

}  // namespace util
