/*
 * Finds the installer's working folder below the current folder, builds the paths of each run
 * inside it, guards a run folder with a file lock, finds generated answers files, merges two
 * answer maps, and copies or unpacks folders and archives. getRootPath feeds the path builders and
 * the tree walk. findAnswersFiles walks the root and matches each path against
 * kAnswersFilePattern, and onlyAnswersFile turns the matches into exactly one AnswersFileRef or an
 * error. mergeAndGetAnswers wraps mergeAnswerFiles with a question on conflict. The only state
 * kept between calls is the folder that lockRunFolder last locked.
 */
#include "pkg/op/op_util.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_prompts.h"
#include "pkg/op/op_steps.h"
#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/regex/regex.h"

namespace op {

using repository::ErrnoText;
using repository::JoinPath;
using repository::ReadDirNames;

namespace {

// What the helpers write lies in a run's folder, beside answers that hold passwords.
constexpr unsigned kPrivateFolder = 0700;
constexpr unsigned kPrivateFile = 0600;

// Starts with a 4096-byte buffer and doubles it for as long as getcwd reports ERANGE. Any other
// failure gives an empty string, which callers read as "current folder unknown".
std::string currentDir() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  // c_str() stops at the first NUL, so the unused tail of the buffer is dropped.
  return buf.c_str();
}

// The first part goes through CleanPath and each later part is joined onto the result; while the
// result is still empty, the next part is taken as the first.
std::string joinAll(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out = out.empty() ? repository::CleanPath(p) : JoinPath(out, p);
  return out;
}

// {"a", "b"} gives "a, b"; an empty list gives "".
std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

namespace {

// Pre-order: a folder is visited before its children. Children are classified with lstat, so a
// link to a folder is visited but never entered. The first failure returns at once and leaves the
// remaining siblings unvisited.
zp::Status walkBelow(const std::string& path, bool isDir, const std::function<void(const std::string&)>& visit) {
  visit(path);
  if (!isDir) return {};
  auto names = ReadDirNames(path);
  if (!names.ok()) return names.error();
  for (const auto& n : *names) {
    const std::string child = path + "/" + n;
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) return format::Errorf("lstat %s: %s", child, ErrnoText(errno));
    if (auto s = walkBelow(child, S_ISDIR(st.st_mode), visit); !s.ok()) return s;
  }
  return {};
}

}  // namespace

// The starting path is entered also when it is a link to a folder, as writes through it land
// there; links below it are not followed.
zp::Status walkTree(const std::string& path, const std::function<void(const std::string&)>& visit) {
  struct stat st;
  // lstat first, so a link at the start can be told apart and then checked through stat; a
  // dangling link leaves isDir false and only the path itself is visited.
  if (::lstat(path.c_str(), &st) != 0) return format::Errorf("lstat %s: %s", path, ErrnoText(errno));
  bool isDir = S_ISDIR(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    isDir = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  return walkBelow(path, isDir, visit);
}

// ---- Working folder ----

std::string getRootPath() {
  // An empty result lets callers such as lockRunFolder tell that no root could be formed.
  std::string cwd = currentDir();
  if (cwd.empty()) return {};
  return JoinPath(cwd, "cendrix");
}

// Uses find rather than a prefix test, so the current folder is removed wherever it first occurs.
// With cwd "/home/u", "/home/u/cendrix/a.yaml" becomes "/cendrix/a.yaml" after the erase and then
// "cendrix/a.yaml".
std::string getRelativePath(const std::string& path) {
  std::string cwd = currentDir();
  if (cwd.empty()) return path;
  std::string out = path;
  auto pos = out.find(cwd);
  // A path outside the current folder stays as it is, its leading "/" included.
  if (pos == std::string::npos) return out;
  out.erase(pos, cwd.size());
  // The size check keeps a lone "/": cwd + "/" comes back as "/", while cwd itself comes back as
  // "".
  if (out.size() > 1 && out[0] == '/') out.erase(0, 1);
  return out;
}

std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  if (serverType != "cnx-deploy" && serverType != "cnx-release" && serverType != "cnx-release-runner") {
    // util::Fatal ends the process, so no path is returned for any other type.
    util::Fatal("Error while fetching template directory!\nUnsupported server type '%s'!\n", serverType);
  }
  return joinAll({getRootPath(), serverType, ns, stamp, "kubernetes"});
}

std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  return JoinPath(getKubernetesPath(serverType, ns, stamp), "template");
}

std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix) {
  // Narrower than getKubernetesPath: "cnx-release-runner" is refused here before the kubernetes
  // folder is built.
  if (serverType != "cnx-deploy" && serverType != "cnx-release") {
    util::Fatal("Error while fetching CR file!\nUnsupported server type %s!\n", serverType);
  }
  // With serverType "cnx-release" and suffix "_original", the name is
  // "cnx-release_cr_original.yaml"; an empty suffix gives "cnx-release_cr.yaml".
  return JoinPath(getKubernetesPath(serverType, ns, stamp), serverType + "_cr" + suffix + ".yaml");
}

std::string getValuesFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  return JoinPath(getKubernetesPath(serverType, ns, stamp), "values-cli.yaml");
}

std::string getNamespace(const Answers& answers) {
  auto it = answers.find("Namespace");
  return it == answers.end() ? std::string("cendrix") : it->second;
}

zp::Status lockRunFolder(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  // The folder this process last locked. A repeated call for it returns at once without opening
  // the lock file again.
  static std::string held;
  if (serverType != "cnx-deploy" && serverType != "cnx-release" && serverType != "cnx-release-runner") return {};
  const std::string root = getRootPath();
  const std::string folder = joinAll({root, serverType, ns, stamp});
  // Answers that lead out of the working folder give no run folder to guard.
  if (root.empty() || folder.rfind(root + "/", 0) != 0) return {};
  if (folder == held) return {};
  // Missing folders are made 0700 before the lock file is opened inside them.
  if (auto st = repository::zip::MkdirAll(folder, 0700); !st.ok()) return st;
  const std::string path = folder + "/.zp-lock";
  // O_NOFOLLOW refuses a link placed at the lock path. O_CLOEXEC keeps programs this process
  // starts from inheriting the descriptor, and with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return format::Errorf("open %s: %s", path, ErrnoText(errno));
  // LOCK_NB makes a busy folder fail at once rather than wait; an interrupted call is simply
  // retried.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK means another open file holds the lock. The message uses the relative folder,
    // for example "another zp run is using cendrix/cnx-deploy/ns1/20240102-030405".
    if (err == EWOULDBLOCK) return format::Errorf("another zp run is using %s", getRelativePath(folder));
    return format::Errorf("lock %s: %s", path, ErrnoText(err));
  }
  // The descriptor stays open: the lock ends with the process, however it ends.
  held = folder;
  return {};
}

// ---- Answers files ----

const char* const kAnswersFilePattern =
    "generated_answers_(cnx\\-deploy|cnx\\-release|cnx\\-release-runner)_.+_(install|upgrade|clean|apply|check)-"
    "([0-9]{4}[01][0-9][0-3][0-9]-[012][0-9][0-5][0-9][0-5][0-9]).yaml";

namespace {

// A generated answers file below the root, with the whole match and the three groups.
struct AnswersFileMatch {
  // The path as the walk produced it, under the root path even when the root is a link.
  std::string Path;
  // Index 0 is the whole match, 1 the server type, 2 the process and 3 the stamp. onlyAnswersFile
  // and holdsNamespace rely on these four entries.
  std::vector<std::string> Parts;
};

// Every path below the root that matches the pattern and passes `keep`. With `byName`, only
// regular files count and the pattern is matched against their names alone.
zp::Result<std::vector<AnswersFileMatch>> findAnswersFiles(
    bool byName, const std::function<bool(const std::string& path, const std::vector<std::string>& parts)>& keep) {
  // The pattern is compiled on each call; a compile failure is returned before any walking.
  auto re = regex::Regexp::Compile(kAnswersFilePattern);
  if (!re.ok()) return re.error();
  std::vector<AnswersFileMatch> found;
  auto s = walkTree(getRootPath(), [&](const std::string& path) {
    // The search is unanchored. Without byName the full path is searched, so the match may lie in
    // any folder name along it.
    auto m = re->FindSubmatch(byName ? repository::BaseName(path) : path);
    if (!m || !keep(path, *m)) return;
    struct stat st;
    // Checked only with byName, after the match and keep. A folder such as "<answers name>.bak"
    // matches by name but is dropped because it is not a regular file.
    if (byName && (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) return;
    found.push_back({path, std::move(*m)});
  });
  // A walk failure, such as a missing root giving "lstat <root>: ...", discards every match found
  // so far.
  if (!s.ok()) return s.error();
  return found;
}

// search appears only in the messages. Several matches give an error listing every path in walk
// order; none gives "Not found ..."; exactly one yields its path and groups 1 to 3.
zp::Result<AnswersFileRef> onlyAnswersFile(const std::string& search, const std::vector<AnswersFileMatch>& found) {
  if (found.size() > 1) {
    std::vector<std::string> paths;
    for (const auto& f : found) paths.push_back(f.Path);
    return format::Errorf("Found multiple answers yaml files that match pattern %s: %s. Use more precise expression.",
                          search, joinComma(paths));
  }
  if (found.empty()) return format::Errorf("Not found answers yaml files that match pattern %s.", search);
  const AnswersFileMatch& one = found[0];
  util::Verbose("Found answers file: %s with parts: %s", one.Path, joinComma(one.Parts));
  return AnswersFileRef{one.Path, one.Parts[1], one.Parts[2], one.Parts[3]};
}

// Whether a folder below the root is named as the namespace, or the name's part between the
// server type and the process is it.
bool holdsNamespace(const std::string& path, const std::vector<std::string>& parts, const std::string& ns) {
  const std::string root = getRootPath() + "/";
  // Only the part below the root is scanned, so the root's own name "cendrix" never counts as a
  // namespace folder.
  const std::string below = path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
  // Only segments followed by "/" are checked, so folders count and the file name does not.
  // Equality is exact, so a folder "ns10" does not hold "ns1".
  for (std::size_t from = 0, slash; (slash = below.find('/', from)) != std::string::npos; from = slash + 1) {
    if (below.compare(from, slash - from, ns) == 0) return true;
  }
  // parts[0] is "generated_answers_<type>_<middle>_<process>-<stamp>" and five characters.
  const std::size_t head = std::string("generated_answers_").size() + parts[1].size() + 1;
  const std::size_t tail = 1 + parts[2].size() + 1 + parts[3].size() + 5;
  const std::string& whole = parts[0];
  // The strict ">" requires a middle part of at least one character.
  return whole.size() > head + tail && whole.compare(head, whole.size() - head - tail, ns) == 0;
}

}  // namespace

zp::Result<AnswersFileRef> getAnswersFile(const std::string& search) {
  auto found = findAnswersFiles(false, [&](const std::string& path, const std::vector<std::string>&) {
    // A plain substring test on the full path, not a pattern: "cnx-release/ns1/20240102-030405"
    // picks the release file over the deploy file of the same stamp.
    return path.find(search) != std::string::npos;
  });
  if (!found.ok()) return found.error();
  return onlyAnswersFile(search, *found);
}

zp::Result<AnswersFileRef> getRunAnswersFile(const std::string& serverType, const std::string& ns,
                                             const std::string& process, const std::string& stamp) {
  auto found = findAnswersFiles(true, [&](const std::string&, const std::vector<std::string>& parts) {
    // Groups must equal the arguments exactly, so another server type or process with the same
    // stamp is ignored.
    return parts[1] == serverType && parts[2] == process && parts[3] == stamp;
  });
  if (!found.ok()) return found.error();
  if (found->size() > 1) {
    std::vector<AnswersFileMatch> inNamespace;
    for (const auto& f : *found) {
      if (holdsNamespace(f.Path, f.Parts, ns)) inNamespace.push_back(f);
    }
    // The namespace narrows the matches only when more than one file is found. If no file holds
    // the namespace, every match is kept, so the error lists them all.
    if (!inNamespace.empty()) *found = std::move(inNamespace);
  }
  // Built only for the messages. For cnx-deploy, install and a stamp s, it reads
  // "generated_answers_(cnx-deploy)_.+_(install)-(s).yaml".
  const std::string search = "generated_answers_(" + serverType + ")_.+_(" + process + ")-(" + stamp + ").yaml";
  return onlyAnswersFile(search, *found);
}

zp::Result<MergedAnswers> mergeAnswerFiles(Answers& given, const Answers& infra) {
  // A version check error stops the merge before `given` is changed.
  auto msg = VersionCheck(infra, given);
  if (!msg.ok()) return msg.error();
  if (!msg->empty()) {
    util::Info("%s", *msg);
  } else {
    util::Verbose("[zp kube] No version provided, will ask the version in the application blueprint\n");
  }
  MergedAnswers out;
  // Keys come from infra, so infra's value wins. A shared key is erased from `given`, and a shared
  // key with a different value sets Conflict.
  for (const auto& [key, value] : infra) {
    if (auto it = given.find(key); it != given.end()) {
      if (it->second != value) out.Conflict = true;
      given.erase(it);
    }
    out.Merged[key] = value;
  }
  // Each key left in `given` is absent from infra, so nothing written above is overwritten. Given
  // {Namespace:mine, OnlyGiven:1} and infra {Namespace:infra} give {Namespace:infra, OnlyGiven:1}
  // with Conflict set.
  for (const auto& [key, value] : given) out.Merged[key] = value;
  return out;
}

zp::Result<Answers> mergeAndGetAnswers(Answers& given, const Answers& infra) {
  auto merged = mergeAnswerFiles(given, infra);
  if (!merged.ok()) return merged.error();
  // Read after the merge erased shared keys, so the question comes only when "FromConfigMap" was
  // given and infra lacks it.
  if (merged->Conflict && !Answer(given, "FromConfigMap").empty()) {
    auto yes = askOverrideAnswerFile();
    // A failed question returns the prompt's own error.
    if (!yes.ok()) return yes.error();
    if (!*yes) return zp::Error("quitting deployment due to conflict in files");
  }
  return std::move(merged->Merged);
}

// ---- Folders and archives ----

zp::Status copyFile(const std::string& source, const std::string& target) {
  // Reads the whole source into memory and writes it with 0600, whatever mode the source had.
  auto bytes = util::FileRead(source);
  if (!bytes.ok()) return bytes.error();
  return files::WriteFile(target, *bytes, kPrivateFile);
}

zp::Status copyDir(const std::string& source, const std::string& target) {
  // A text prefix test: with source "/a/b", both "/a/b/c" and "/a/bc" are refused.
  if (target.rfind(source, 0) == 0) return zp::Error("Cannot copy a folder into the folder itself!");
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return format::Errorf("stat %s: %s", source, ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return format::Errorf("Source %s is not a directory!", repository::BaseName(source));
  // mkdir fails on an existing target, so the copy always goes into a new folder.
  if (::mkdir(target.c_str(), kPrivateFolder) != 0) return format::Errorf("mkdir %s: %s", target, ErrnoText(errno));
  auto names = ReadDirNames(source);
  if (!names.ok()) return names.error();
  for (const auto& name : *names) {
    const std::string from = source + "/" + name;
    const std::string to = target + "/" + name;
    struct stat est;
    // Anything that lstat does not report as a folder goes to copyFile, links and entries whose
    // lstat fails included.
    const bool isDir = ::lstat(from.c_str(), &est) == 0 && S_ISDIR(est.st_mode);
    if (auto s = isDir ? copyDir(from, to) : copyFile(from, to); !s.ok()) return s;
  }
  return {};
}

zp::Status extract(const std::string& archive, const std::string& dest, const repository::zip::UnpackLimits& limits) {
  const std::string zipExt = ".zip";
  // Only the exact, case-sensitive suffix ".zip" picks unzip.
  if (archive.size() >= zipExt.size() && archive.compare(archive.size() - zipExt.size(), zipExt.size(), zipExt) == 0) {
    return op::unzip(archive, dest, limits);
  }
  return op::gunzipTar(archive, dest, limits);
}

zp::Status unzip(const std::string& archive, const std::string& dest, const repository::zip::UnpackLimits& limits) {
  return repository::zip::unzip(archive, dest, true, limits);
}

namespace {

// The type byte a tar header gives the entry.
int tarTypeFlag(archive_entry* e) {
  // Checked before the file type, so a hard-link entry gives '1' whatever type it carries. These
  // are the tar type characters; any other type gives 0.
  if (archive_entry_hardlink(e) != nullptr) return '1';
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return '0';
    case AE_IFLNK: return '2';
    case AE_IFCHR: return '3';
    case AE_IFBLK: return '4';
    case AE_IFDIR: return '5';
    case AE_IFIFO: return '6';
    default: return 0;
  }
}

bool isGzip(const std::string& path) {
  unsigned char magic[2] = {0, 0};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The two gzip magic bytes. A file shorter than two bytes or one that cannot be opened gives
  // false.
  const bool ok = ::read(fd, magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  ::close(fd);
  return ok;
}

}  // namespace

zp::Status gunzipTar(const std::string& archivePath, const std::string& dest,
                     const repository::zip::UnpackLimits& limits) {
  // EntryTarget receives the cleaned root together with root + "/" as the prefix that target paths
  // are held to.
  const std::string root = repository::CleanPath(dest);
  const std::string prefix = root + "/";
  util::Verbose("Gunzipping file %s to the destination %s\n", archivePath, prefix);
  // Checked first so a missing or unreadable archive reports its errno text rather than the
  // generic reader error.
  if (::access(archivePath.c_str(), R_OK) != 0) return format::Errorf("open %s: %s", archivePath, ErrnoText(errno));
  // The reader is freed on every return.
  std::unique_ptr<::archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // Only the gzip filter and the tar format are enabled, and the magic check runs first, so an
  // uncompressed tar is refused.
  if (!isGzip(archivePath) || archive_read_open_filename(a.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) {
    return zp::Error("ExtractTarGz: NewReader failed");
  }
  repository::zip::Unpacking unpacking(archivePath, limits);
  if (auto s = unpacking.Mkdir(root, kPrivateFolder); !s.ok()) {
    return format::Errorf("ExtractTarGz: Mkdir() failed: %s", s.error().message());
  }
  archive_entry* e = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &e);
    // Reaching the end of the archive is the only successful way out of the loop.
    if (r == ARCHIVE_EOF) return {};
    // ARCHIVE_WARN headers are still extracted.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* why = archive_error_string(a.get());
      return format::Errorf("ExtractTarGz: Next() failed: %s", why != nullptr ? why : "unexpected EOF");
    }
    // Each header is counted against the limits before its data is touched.
    if (auto s = unpacking.Entry(); !s.ok()) {
      unpacking.UndoIfOverLimit();
      return s;
    }
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw != nullptr ? raw : "";
    auto target = repository::zip::EntryTarget(name, false, root, prefix);
    if (!target.ok()) return target.error();
    const int type = tarTypeFlag(e);
    // Tar may list a file without, or before, its folder entry, so the file's parent folder is
    // made first.
    if (type == '0') {
      if (auto s = unpacking.Mkdir(target->substr(0, target->rfind('/')), kPrivateFolder); !s.ok()) {
        return format::Errorf("ExtractTarGz: Mkdir() failed: %s", s.error().message());
      }
      if (auto s = unpacking.Write(a.get(), e, *target, kPrivateFile); !s.ok()) {
        unpacking.UndoIfOverLimit();
        return s;
      }
    } else if (type == '5') {
      if (auto s = unpacking.Mkdir(*target, kPrivateFolder); !s.ok()) {
        return format::Errorf("ExtractTarGz: Mkdir() failed: %s", s.error().message());
      }
    } else {
      // Links, devices, fifos and hard links stop the extraction. The type prints in hex, so a
      // symlink '2' shows as 32.
      return format::Errorf("ExtractTarGz: uknown type: %x in %s", type, name);
    }
  }
}

zp::Result<std::string> searchForDirWithFile(const std::string& path, const std::string& file,
                                             const repository::zip::UnpackLimits& limits) {
  struct stat st;
  // stat follows links, so path/file may itself be a link.
  if (::stat(JoinPath(path, file).c_str(), &st) == 0) return path;
  if (::stat(path.c_str(), &st) != 0) return format::Errorf("stat %s: %s", path, ErrnoText(errno));
  std::string dir = path;
  // Anything that is not a folder is taken as an archive and unpacked beside it into path +
  // ".unpacked".
  if (!S_ISDIR(st.st_mode)) {
    dir = path + ".unpacked";
    if (auto s = extract(path, dir, limits); !s.ok()) return s.error();
  }
  auto names = ReadDirNames(dir);
  if (!names.ok()) return names.error();
  for (const auto& name : *names) {
    const std::string sub = dir + "/" + name;
    // Only the first entry that lstat reports as a folder is searched, and its result is returned
    // whether it succeeds or fails.
    if (::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return searchForDirWithFile(sub, file, limits);
  }
  // Reached when dir holds no sub-folder; dir names the unpacked folder when path was an archive.
  return format::Errorf("no such file %s under directory %s", file, dir);
}

}  // namespace op
