// The installer's working folder "cendrix" below the current folder, the generated answers files
// of its runs and the merge of the two blueprint runs' answers, and small folder and archive
// helpers.
//
// Layout: cendrix/<server type>/<namespace>/<stamp>/kubernetes/{template/, <cr file>, values-cli.yaml}
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "pkg/op/op_models.h"
#include "platform/errors/result.h"

namespace op {

// ---- Working folder ----

// The current folder joined with "cendrix"; empty when the current folder is unknown.
std::string getRootPath();
// The path with the first occurrence of the current folder removed, then a leading "/" when more
// than it is left; unchanged when the current folder is unknown or does not occur in it.
std::string getRelativePath(const std::string& path);
// root/serverType/namespace/stamp/kubernetes. Server types other than "cnx-deploy",
// "cnx-release" and "cnx-release-runner" end the run.
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
// The kubernetes folder's "template".
std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
// The kubernetes folder's "cnx-deploy_cr<suffix>.yaml" or "cnx-release_cr<suffix>.yaml"; any
// other server type ends the run.
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix);
// The kubernetes folder's "values-cli.yaml".
std::string getValuesFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp);
// The answer "Namespace"; "cendrix" when the key is absent (a present empty value stays empty).
std::string getNamespace(const Answers& answers);
// Takes an exclusive lock on the run folder root/serverType/namespace/stamp (made 0700 when
// missing) through its file ".zp-lock", held until the process ends. A lock that another
// process holds gives "another zp run is using <folder>". Nothing is locked for a server type
// outside the three or a folder that would lie outside the root.
zp::Status lockRunFolder(const std::string& serverType, const std::string& ns, const std::string& stamp);

// ---- Answers files ----

// The pattern of generated answers file names; groups: server type, process, stamp.
extern const char* const kAnswersFilePattern;

// A generated answers file and its reference parts.
struct AnswersFileRef {
  std::string Path;
  std::string ServerType;
  std::string Process;
  std::string Stamp;
};

// The one file below the root whose path contains `search` and matches the pattern.
zp::Result<AnswersFileRef> getAnswersFile(const std::string& search);
// A run's own answers file, wherever below the root the blueprints put it: the files whose
// names carry the three given reference parts; of several, those whose path holds the namespace
// (a folder of that name, or the name's middle part).
zp::Result<AnswersFileRef> getRunAnswersFile(const std::string& serverType, const std::string& ns,
                                             const std::string& process, const std::string& stamp);

struct MergedAnswers {
  Answers Merged;
  bool Conflict = false;
};
// Infrastructure answers win; every key both hold is removed from `given`, and a differing value
// counts as a conflict. Runs the version check first.
zp::Result<MergedAnswers> mergeAnswerFiles(Answers& given, const Answers& infra);
// mergeAnswerFiles, then on a conflict with a "FromConfigMap" left in `given` asks whether to go
// on: no gives "quitting deployment due to conflict in files".
zp::Result<Answers> mergeAndGetAnswers(Answers& given, const Answers& infra);

// ---- Folders and archives ----

// Visits the path and, for a folder, everything below it, depth first with the names of each
// folder in byte order. The path itself may be a link to a folder; links below it are not
// entered. The first lstat or listing failure stops the walk.
zp::Status walkTree(const std::string& path, const std::function<void(const std::string&)>& visit);

// These write only into a run's folder, so everything they make is kept from other users:
// folders 0700, files 0600, whatever the source or the archive says.
//
// Writes the source's bytes to the target (created or truncated).
zp::Status copyFile(const std::string& source, const std::string& target);
// Copies a folder tree into a new target folder (its parent must exist).
zp::Status copyDir(const std::string& source, const std::string& target);
// ".zip" archives go to unzip, any other to gunzipTar.
zp::Status extract(const std::string& archive, const std::string& dest,
                   const repository::zip::UnpackLimits& limits = repository::zip::UnpackLimits::Default());
// Absolute, "..", "." and link entries are refused ("%s: illegal file path"); nothing is written
// through an existing link. Past a limit of bytes written or entries the unpacking stops with an
// error naming the archive and removes what it wrote.
zp::Status unzip(const std::string& archive, const std::string& dest,
                 const repository::zip::UnpackLimits& limits = repository::zip::UnpackLimits::Default());
zp::Status gunzipTar(const std::string& archive, const std::string& dest,
                     const repository::zip::UnpackLimits& limits = repository::zip::UnpackLimits::Default());
// The folder holding `file`: the path itself, else (an archive is first unpacked into the path
// followed by ".unpacked") its first sub-folder in name order, searched the same way.
zp::Result<std::string> searchForDirWithFile(
    const std::string& path, const std::string& file,
    const repository::zip::UnpackLimits& limits = repository::zip::UnpackLimits::Default());

}  // namespace op
