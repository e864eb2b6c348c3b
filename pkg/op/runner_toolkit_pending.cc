/*
 * Path and file helpers for a run: they build the directory layout under the working directory's
 * top folder, then serverType, namespace, stamp and kubernetes; they also find generated answer
 * files, copy directories, unpack archives and set single YAML keys with yq. Every path is built
 * from the current working directory, so it must not change between the calls of one run.
 */
#include "pkg/op/runner_toolkit_pending.h"

#include <algorithm>
#include <filesystem>

#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"

namespace op {

namespace fs = std::filesystem;

std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  return (fs::current_path() / "cendrix" / serverType / ns / stamp / "kubernetes").lexically_normal().string();
}
std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  return (fs::path(getKubernetesPath(serverType, ns, stamp)) / "template").string();
}
std::string getValuesFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  return (fs::path(getKubernetesPath(serverType, ns, stamp)) / "values-cli.yaml").string();
}
std::string getRelativePath(const std::string& path) {
  std::string cwd = fs::current_path().string();
  std::string out = path;
  // The first occurrence of cwd is cut wherever it appears, and then a leading slash is cut even
  // when cwd was not found: with cwd /w, "/w/a/b" gives "a/b" and "/x/y" gives "x/y".
  if (auto pos = out.find(cwd); pos != std::string::npos) out.erase(pos, cwd.size());
  if (out.size() > 1 && out[0] == '/') out.erase(0, 1);
  return out;
}
zp::Result<std::string> getAnswersFilePath(const std::string& search) {
  std::vector<std::string> found;
  std::error_code ec;
  // A walk error, including a missing top folder, ends the loop quietly and leads to the not-found
  // error.
  for (auto it = fs::recursive_directory_iterator(fs::current_path() / "cendrix", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string p = it->path().string();
    if (p.find(search) != std::string::npos && p.find("generated_answers_") != std::string::npos) found.push_back(p);
  }
  // Zero matches and several matches give the same error; only one match is returned.
  if (found.size() != 1) return zp::Error("Not found answers yaml files that match pattern " + search + ".");
  return found[0];
}
zp::Status copyDir(const std::string& source, const std::string& target) {
  std::error_code ec;
  if (fs::exists(target)) return zp::Error("mkdir " + target + ": file exists");
  fs::copy(source, target, fs::copy_options::recursive, ec);
  if (ec) return zp::Error(ec.message());
  return zp::Status::Ok();
}
// A path that is not a directory is unpacked as zip or gzipped tar into path.unpacked. The search
// then descends only into the alphabetically first subdirectory at each level, so a file under a
// later sibling is not found.
zp::Result<std::string> searchForDirWithFile(const std::string& path, const std::string& fileName) {
  if (fs::exists(fs::path(path) / fileName)) return path;
  std::string dir = path;
  if (!fs::is_directory(path)) {
    dir = path + ".unpacked";
    fs::create_directories(dir);
    proc::Command cmd;
    cmd.Name = path.ends_with(".zip") ? "unzip" : "tar";
    cmd.Args = path.ends_with(".zip") ? std::vector<std::string>{"-q", path, "-d", dir}
                                      : std::vector<std::string>{"-xzf", path, "-C", dir};
    auto r = osHelper::ProcessCmdResult(cmd);
    if (!r.status.ok()) return r.status.error();
  }
  std::vector<std::string> subs;
  for (const auto& e : fs::directory_iterator(dir)) if (e.is_directory()) subs.push_back(e.path().string());
  std::sort(subs.begin(), subs.end());
  if (subs.empty()) return zp::Error("no such file " + fileName + " under directory " + dir);
  return searchForDirWithFile(subs.front(), fileName);
}
void updateYamlFile(const std::string& file, const std::string& key, const std::string& value) {
  proc::Command cmd;
  cmd.Name = "yq";
  // The value reaches yq through the environment and strenv, so it is taken as a string and never
  // parsed as a yq expression. ZP_YQ_VALUE is placed before the inherited environment.
  cmd.Args = {"-i", key + " = strenv(ZP_YQ_VALUE)", file};
  std::vector<std::string> env{"ZP_YQ_VALUE=" + value};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  cmd.Env = env;
  auto r = osHelper::ProcessCmdResult(cmd);
  if (!r.status.ok()) util::Fatal("Failed to update %s in %s\n", key, file);
}

}  // namespace op
