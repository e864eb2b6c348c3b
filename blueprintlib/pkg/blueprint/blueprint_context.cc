#include "blueprintlib/pkg/blueprint/blueprint_context.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/console/console.h"
#include "platform/format/format.h"

namespace blueprint {
namespace {

class ConsoleChoicePrompter : public ChoicePrompter {
 public:
  zp::Result<std::string> Select(const std::string& message, const std::vector<std::string>& options,
                                 const std::string& defaultOption) override {
    if (!console::IsTerminal(console::Stream::Out) || ::isatty(STDIN_FILENO) == 0) {
      return format::Errorf("cannot ask %q: no terminal to prompt on", message);
    }
    std::string text = message + "\n";
    for (size_t i = 0; i < options.size(); ++i) {
      text += format::Sprintf("%s%d) %s\n", options[i] == defaultOption ? "> " : "  ", static_cast<int>(i + 1),
                              options[i]);
    }
    while (true) {
      console::Write(console::Stream::Out, text + format::Sprintf("[1-%d]: ", static_cast<int>(options.size())));
      std::string line;
      if (!std::getline(std::cin, line)) return zp::Error("interrupt");
      if (line.empty() && !defaultOption.empty()) return defaultOption;
      try {
        size_t n = std::stoul(line);
        if (n >= 1 && n <= options.size()) return options[n - 1];
      } catch (const std::exception&) {
      }
      console::Write(console::Stream::Out, "Value is required\n");
    }
  }
};

}  // namespace

ChoicePrompter& DefaultChoicePrompter() {
  static ConsoleChoicePrompter prompter;
  return prompter;
}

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
    return format::Errorf("error: provided local repository directory [%s] is not valid", location);
  }
  BlueprintContext ctx;
  ctx.ActiveRepo = repo;
  ctx.DefinedRepos.push_back(repo);
  return ctx;
}

zp::Result<models::BlueprintMap> BlueprintContext::initCurrentRepoClient() {
  auto st = ActiveRepo->Initialize();
  util::Verbose("Using active blueprint repo\n%s\n", ActiveRepo->GetInfo());
  if (!st.ok()) return st.error();
  return parseRepositoryTree();
}

zp::Result<models::BlueprintMap> BlueprintContext::parseRepositoryTree() {
  auto listing = ActiveRepo->ListBlueprintsFromRepo();
  if (!listing.ok()) return listing.error();
  models::BlueprintMap blueprints = std::move(listing->Blueprints);
  std::erase_if(blueprints, [&](const auto& entry) { return !util::IsStringInSlice(entry.first, listing->Paths); });
  return blueprints;
}

zp::Result<std::string> BlueprintContext::askUserToChooseBlueprint(const models::BlueprintMap& blueprints,
                                                                   const std::string& blueprintPath,
                                                                   const PromptOptions& opts) {
  if (!blueprintPath.empty()) return blueprintPath;
  std::vector<std::string> candidates;
  for (const auto& [path, _] : blueprints) {
    if (path.rfind("fragments", 0) != 0) candidates.push_back(path);
  }
  if (candidates.empty()) {
    return format::Errorf("no blueprints found in repository [%s - %s]", ActiveRepo->GetName(),
                          ActiveRepo->GetProvider());
  }
  std::sort(candidates.begin(), candidates.end());
  ChoicePrompter& prompter = opts.prompter != nullptr ? *opts.prompter : DefaultChoicePrompter();
  return prompter.Select("Choose a blueprint:", candidates, candidates.front());
}

zp::Result<std::string> BlueprintContext::fetchFileContents(const std::string& filePath, bool isTemplate) {
  return ActiveRepo->GetFileContents(isTemplate ? AddSuffixIfNeeded(filePath, ".tmpl") : filePath);
}

zp::Error BlueprintContext::blueprintNotFound(const std::string& blueprintPath) const {
  return format::Errorf("blueprint [%s] not found in repository %s", blueprintPath, ActiveRepo->GetName());
}

}  // namespace blueprint
