/*
 * Implements the BlueprintContext operations and builds a one-repository context from a location
 * given on the command line. A context is used in order: initCurrentRepoClient initialises
 * ActiveRepo and lists it; askUserToChooseBlueprint picks a path from that listing;
 * fetchFileContents, and the header's parseDefinitionFile built on it, read files through
 * ActiveRepo. Every member dereferences ActiveRepo without a check, so it must be set before any
 * call.
 */
#include "blueprintlib/pkg/blueprint/blueprint_context.h"

#include <algorithm>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"
#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "platform/http/http.h"

namespace blueprint {
// Byte-exact suffix test: ("a/b.tmpl", ".tmpl") stays unchanged, ("a/b", ".tmpl") becomes
// "a/b.tmpl", and an empty suffix always leaves the text as it is.
std::string AddSuffixIfNeeded(const std::string& text, const std::string& suffix) {
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return text;
  }
  return text + suffix;
}

std::string BlueprintFileFullPath(const std::string& blueprintPath, const std::string& filePath) {
  return repository::CleanPath(blueprintPath + "/" + filePath);
}

zp::Result<BlueprintContext> ConstructLocalBlueprintContext(const std::string& location) {
  std::shared_ptr<repository::BlueprintRepository> repo;
  // A folder is tried first; otherwise an existing file or a reachable URL becomes a zip
  // repository. The tests show no tilde expansion, so "~/folder" is rejected.
  if (util::PathExists(location, true)) {
    auto r = repository::local::NewLocalBlueprintRepository(
        {{"type", repository::ProviderLocal}, {"name", "cmd-arg"}, {"path", location}});
    if (!r.ok()) return r.error();
    repo = std::move(*r);
  } else if (util::FileExists(location) || util::URLExists(location)) {
    auto r = repository::zip::NewCustomZipBlueprintRepository(
        {{"type", repository::ProviderZip}, {"name", "cmd-arg"}, {"path", location}});
    if (!r.ok()) return r.error();
    repo = std::move(*r);
  } else {
    return format::Errorf("error: provided local repository directory [%s] is not valid", ::http::Redact(location));
  }
  BlueprintContext ctx;
  ctx.ActiveRepo = repo;
  ctx.DefinedRepos.push_back(repo);
  return ctx;
}

zp::Result<models::BlueprintMap> BlueprintContext::initCurrentRepoClient() {
  auto st = ActiveRepo->Initialize();
  // Logged before the status is checked, so the info appears even when Initialize fails.
  util::Verbose("Using active blueprint repo\n%s\n", ActiveRepo->GetInfo());
  if (!st.ok()) return st.error();
  return parseRepositoryTree();
}

zp::Result<models::BlueprintMap> BlueprintContext::parseRepositoryTree() {
  auto listing = ActiveRepo->ListBlueprintsFromRepo();
  if (!listing.ok()) return listing.error();
  models::BlueprintMap blueprints = std::move(listing->Blueprints);
  // Drops listed blueprints whose key is not in listing->Paths: with Blueprints {has, filesOnly}
  // and Paths {"has"}, only "has" remains.
  std::erase_if(blueprints, [&](const auto& entry) { return !util::IsStringInSlice(entry.first, listing->Paths); });
  return blueprints;
}

zp::Result<std::string> BlueprintContext::askUserToChooseBlueprint(const models::BlueprintMap& blueprints,
                                                                   const std::string& blueprintPath,
                                                                   const AskOptions& opts) {
  if (!blueprintPath.empty()) return blueprintPath;
  std::vector<std::string> candidates;
  for (const auto& [path, _] : blueprints) {
    // rfind at position 0 is a prefix test, so "fragments-old" is skipped along with
    // "fragments/db".
    if (path.rfind("fragments", 0) != 0) candidates.push_back(path);
  }
  if (candidates.empty()) {
    return format::Errorf("no blueprints found in repository [%s - %s]", ActiveRepo->GetName(),
                          ActiveRepo->GetProvider());
  }
  // Sorted by bytes, so the default is the smallest path, e.g. "api" before "web".
  std::sort(candidates.begin(), candidates.end());
  Question q;
  q.Message = "Choose a blueprint:";
  q.Options = candidates;
  q.Default = candidates.front();
  q.Validators.push_back(RequiredValidator);
  // Asks even when there is a single candidate; the base Prompter::Select checks the options and
  // the default before the prompter's DoSelect runs.
  return opts.Get().Select(q);
}

zp::Result<std::string> BlueprintContext::fetchFileContents(const std::string& filePath, bool isTemplate) {
  return ActiveRepo->GetFileContents(isTemplate ? AddSuffixIfNeeded(filePath, ".tmpl") : filePath);
}

zp::Error BlueprintContext::blueprintNotFound(const std::string& blueprintPath) const {
  return format::Errorf("blueprint [%s] not found in repository %s", blueprintPath, ActiveRepo->GetName());
}

}  // namespace blueprint
