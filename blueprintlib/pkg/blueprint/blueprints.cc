/*
 * Turns a blueprint and everything it includes into generated files. InstantiateBlueprint picks
 * the blueprint, asking when no path is given, and loads its defaults file.
 * prepareMergedTemplateData then composes the include tree through compose and composeBlueprints,
 * settles each used blueprint's values in list order into one shared PreparedData, gathers their
 * parameters and files into one merged definition, and asks for confirmation. After that, every
 * output path is checked, the values, secrets and ignore files are written, and each file entry is
 * rendered as a template or copied. Two process-wide flags turn off the confirmation questions.
 */
#include "blueprintlib/pkg/blueprint/blueprints.h"

#include <cstdlib>

#include "blueprintlib/pkg/blueprint/blueprint_expressions.h"
#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/string_utils.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "platform/properties/properties.h"
#include "platform/template/template.h"
#include "yaml/yaml.h"

namespace blueprint {
using internal::Trim;

// When true, prepareMergedTemplateData generates without asking "Confirm to generate blueprint
// files?".
bool SkipFinalPrompt = false;
// When true, the deployment question asked in up mode with a summary table is skipped.
bool SkipDeploymentPrompt = false;

namespace {

// Header lines that properties::Write puts at the top of the values file and the secrets file.
const char* const kValuesComment =
    "# This file includes all non-secret values, you can add variables here and then refer them with '!value' tag in "
    "YAML files";
const char* const kSecretsComment =
    "# This file includes all secret values, and will be excluded from GIT. You can add new values and/or edit them "
    "and then refer to them using '!value' YAML tag";

// Built once, on the first call. Only plain copied files are checked against it, by the base name
// of their own parent folder.
const std::vector<std::string>& IgnoredDirs() {
  static const std::vector<std::string> dirs = {"__test__"};
  return dirs;
}

// ("out", "v") gives "out/v", ("out/", "v") also gives "out/v", and an empty dir gives "v".
std::string JoinOutput(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A non-empty NO_COLOR or TERM=dumb turns colour off before the terminal test. Otherwise colour is
// used only when stdout is a terminal.
bool ColorOn() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string(term) == "dumb") return false;
  return console::IsTerminal(console::Stream::Out);
}

// An include entry's conditions: the parent's plus its own unless already there.
std::vector<VarField> WithCondition(std::vector<VarField> conds, const VarField& cond) {
  // conds is taken by value, so the caller's list stays unchanged. With a parent list {a}, the
  // include condition a still gives {a}.
  if (std::find(conds.begin(), conds.end(), cond) == conds.end()) conds.push_back(cond);
  return conds;
}

// Includes nest at most this deep, and one composition holds at most this many blueprints: a
// long include chain would exhaust the stack, and a diamond of includes doubles at every level.
constexpr std::size_t kMaxIncludeDepth = 64;
constexpr std::size_t kMaxComposedBlueprints = 1000;

// One composition's walk: the include chain that leads to the current blueprint, each
// definition as parsed (fetched and parsed once per run, copied for every use so that overrides
// stay with their include), and how many blueprints were composed so far.
struct ComposeState {
  // Paths from the root down to the blueprint being composed. A path already in it means the
  // include tree loops.
  std::vector<std::string> chain;
  // Keyed by the path as written in the include entry.
  std::map<std::string, BlueprintConfig> parsed;
  // Counts every compose call, including repeated visits to the same path. A path included from
  // two parents therefore counts twice.
  std::size_t composed = 0;
};

// Declared ahead because compose and composeBlueprints call each other.
zp::Result<Composition> compose(BlueprintContext& ctx, const models::BlueprintMap& listing, const std::string& path,
                                const std::vector<VarField>& dependsOn, const std::string& parent,
                                ComposeState& state);

// Returns the order in which blueprints are used: each "before" include's list in entry order,
// then this blueprint, then each "after" include's list. If A includes B (before), C (after) and D
// (before), the result is [B…, D…, A, C…], with each child list ordered the same way. Every child
// entry records this path as its parent.
zp::Result<std::vector<ComposedBlueprint>> composeBlueprints(const std::string& name,
                                                             const std::shared_ptr<BlueprintConfig>& config,
                                                             BlueprintContext& ctx, const models::BlueprintMap& listing,
                                                             const std::vector<VarField>& dependsOn,
                                                             const std::string& parent,
                                                             ComposeState& state) {
  std::vector<ComposedBlueprint> before;
  // This blueprint heads the after list, so it follows every before-stage include.
  std::vector<ComposedBlueprint> after = {{name, config, dependsOn, parent}};
  for (const auto& inc : config->Include) {
    util::Verbose("[compose] Fetch included blueprint %s\n", inc.Blueprint);
    // The child inherits this blueprint's conditions plus the include's own, so a child of a
    // skipped blueprint also fails its conditions.
    auto included = compose(ctx, listing, inc.Blueprint, WithCondition(dependsOn, inc.DependsOn), name, state);
    if (!included.ok()) return included.error();
    // This is the child's own copy, which its list entry also points to. Overrides therefore reach
    // that entry but not the cache or other includes of the same path.
    BlueprintConfig& own = *included->Config;
    for (const auto& override : inc.ParameterOverrides) {
      // Matched on the exact Name text. A name with no match is only logged.
      auto it = std::find_if(own.Variables.begin(), own.Variables.end(),
                             [&](const Variable& v) { return v.Name.Value == override.Name.Value; });
      if (it == own.Variables.end()) {
        util::Verbose("[compose] Could not find parameterOverride for %s\n", override.Name.Value);
        continue;
      }
      // Name and Type are passed as excluded fields.
      util::MergeStructFields(*it, override, {"Name", "Type"});
    }
    for (const auto& override : inc.FileOverrides) {
      // Matched on the exact Path text. An unmatched path is only logged.
      auto it = std::find_if(own.TemplateConfigs.begin(), own.TemplateConfigs.end(),
                             [&](const TemplateConfig& t) { return t.Path == override.Path; });
      if (it == own.TemplateConfigs.end()) {
        util::Verbose("[compose] Could not find fileOverride for %s\n", override.Path);
        continue;
      }
      util::MergeStructFields(*it, override, {"Path"});
    }
    // Any stage other than "before" goes after this blueprint.
    auto& target = inc.Stage == "before" ? before : after;
    target.insert(target.end(), included->Blueprints.begin(), included->Blueprints.end());
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

zp::Result<Composition> compose(BlueprintContext& ctx, const models::BlueprintMap& listing, const std::string& path,
                                const std::vector<VarField>& dependsOn, const std::string& parent,
                                ComposeState& state) {
  std::vector<std::string>& chain = state.chain;
  // If A includes B and B includes A, the message reads "blueprint [A] includes itself: A -> B ->
  // A".
  if (std::find(chain.begin(), chain.end(), path) != chain.end()) {
    std::string cycle;
    for (const auto& p : chain) cycle += p + " -> ";
    return format::Errorf("blueprint [%s] includes itself: %s%s", path, cycle, path);
  }
  // The chain holds only ancestors and the root sees size 0, so a blueprint with 64 ancestors is
  // refused.
  if (chain.size() >= kMaxIncludeDepth) {
    return format::Errorf("blueprint [%s] is included more than %d levels deep", path,
                          static_cast<int>(kMaxIncludeDepth));
  }
  // The count is raised before the test, so the 1001st visit fails. The message names the root
  // blueprint, or this path when it is the root.
  if (++state.composed > kMaxComposedBlueprints) {
    return format::Errorf("blueprint [%s] makes the composition hold more than %d blueprints",
                          chain.empty() ? path : chain.front(), static_cast<int>(kMaxComposedBlueprints));
  }
  util::Verbose("[cmd] Parsing Blueprint from %s\n", path);
  // A cache miss parses the file. A path absent from the listing passes a null entry to
  // parseDefinitionFile.
  auto cached = state.parsed.find(path);
  if (cached == state.parsed.end()) {
    auto it = listing.find(path);
    auto config = ctx.parseDefinitionFile(it != listing.end() ? &it->second : nullptr, path);
    if (!config.ok()) return config.error();
    cached = state.parsed.emplace(path, std::move(*config)).first;
  }
  // A fresh copy for each use, so overrides applied to it stay with this include.
  auto shared = std::make_shared<BlueprintConfig>(cached->second);
  util::Verbose("[compose] Found %d included blueprints\n", static_cast<int>(shared->Include.size()));
  // Popped before the error test, so the chain stays balanced whether or not composing failed.
  chain.push_back(path);
  auto composed = composeBlueprints(path, shared, ctx, listing, dependsOn, parent, state);
  chain.pop_back();
  if (!composed.ok()) return composed.error();
  // The ordered list together with this blueprint's own config.
  return Composition{std::move(*composed), shared};
}

// Settles the values of every used blueprint of the composition, then shows and confirms them.
zp::Result<InstantiateResult> prepareMergedTemplateData(
    BlueprintContext& ctx, const models::BlueprintMap& listing, const std::string& templatePath,
    const std::string& answersFile, bool strictAnswers, bool useDefaultsAsValue, bool upMode, bool printSummaryTable,
    const PreparedData* priorData, const std::map<std::string, std::string>* defaults,
    std::map<std::string, std::string>* answersMap, const FnProvider& fnProvider, const AskOptions& opts) {
  // The root starts with one empty condition and no parent. The empty condition evaluates to
  // blank, so the check below passes over it.
  auto composition = getBlueprintConfig(ctx, listing, templatePath, {VarField{}}, "");
  if (!composition.ok()) return composition.error();
  // Starts from a copy of priorData when one is given, so the caller's data is not modified.
  auto data = std::make_shared<PreparedData>(NewPreparedData());
  if (priorData != nullptr) *data = *priorData;
  auto merged = std::make_shared<BlueprintConfig>();
  // Header fields come from the root definition. Variables and files come only from blueprints
  // that are used.
  const BlueprintConfig& chosen = *composition->Config;
  merged->ApiVersion = chosen.ApiVersion;
  merged->Kind = chosen.Kind;
  merged->Metadata = chosen.Metadata;
  merged->Include = chosen.Include;
  std::vector<std::string> skipped;
  for (auto& bp : composition->Blueprints) {
    // The root has an empty parent and never matches here. A blueprint is also skipped when its
    // parent was skipped earlier in the list.
    bool skip = util::IsStringInSlice(bp.Parent, skipped) && !bp.Parent.empty();
    for (size_t i = 0; !skip && i < bp.DependsOn.size(); ++i) {
      // Conditions are evaluated against the values settled so far, so answers from earlier
      // blueprints can decide later ones. A blank result is passed over, and the first false one
      // ends the loop.
      auto cond = GetProcessedExpressionValue(bp.DependsOn[i], data->TemplateData, fnProvider, false);
      if (!cond.ok()) return cond.error();
      if (Trim(cond->Value).empty()) continue;
      auto holds = ParseDependsOnValue(*cond, data->TemplateData);
      if (!holds.ok()) return holds.error();
      if (!*holds) skip = true;
    }
    if (skip) {
      // Recorded by name so that later entries with this parent are skipped.
      skipped.push_back(bp.Name);
      continue;
    }
    // Each used blueprint adds its values to the shared data in list order.
    if (auto st = bp.BlueprintConfig->prepareTemplateData(answersFile, strictAnswers, useDefaultsAsValue, upMode,
                                                          defaults, answersMap, *data, fnProvider, opts);
        !st.ok()) {
      return st.error();
    }
    const auto& vars = bp.BlueprintConfig->Variables;
    const auto& files = bp.BlueprintConfig->TemplateConfigs;
    merged->Variables.insert(merged->Variables.end(), vars.begin(), vars.end());
    merged->TemplateConfigs.insert(merged->TemplateConfigs.end(), files.begin(), files.end());
  }
  if (printSummaryTable) {
    // The "Using default values" note is shown only when defaults stand in for answers and neither
    // an answers file nor an answers map was given.
    if (useDefaultsAsValue && answersFile.empty() && answersMap == nullptr) {
      console::Write(console::Stream::Out, "Using default values:\n");
    }
    console::Write(console::Stream::Out, util::DataMapTable(data->SummaryData, "left", 30, 50, "\t", 1, upMode));
  }
  // Declining returns an error before anything is written.
  if (!SkipFinalPrompt) {
    Question q;
    q.Message = "Confirm to generate blueprint files?";
    q.DefaultBool = true;
    auto yes = opts.Get().Confirm(q);
    if (!yes.ok()) return yes.error();
    if (!*yes) return zp::Error("blueprint generation cancelled");
  }
  return InstantiateResult{data, merged};
}

// A file entry with its expressions evaluated, and where it goes; no path when it is skipped.
struct PlannedFile {
  // A copy of the entry with its expressions evaluated.
  TemplateConfig file;
  std::optional<std::string> outPath;
};

zp::Result<PlannedFile> planFile(const TemplateConfig& entry, const yaml::Map& data, const FnProvider& fnProvider) {
  PlannedFile plan{entry, std::nullopt};
  TemplateConfig& file = plan.file;
  (void)file.ProcessExpression(data, fnProvider);
  // A true result leaves outPath empty.
  auto skip = shouldSkipFile(data, file);
  if (!skip.ok()) return skip.error();
  if (*skip) return plan;
  // The template suffix is stripped only when Path ends with it. What is stripped is the first
  // occurrence in the output name, which may be RenameTo and may sit mid-name.
  std::string outPath = file.RenameTo.Value.empty() ? file.Path : file.RenameTo.Value;
  if (file.Path.ends_with(TemplateSuffix)) {
    if (auto pos = outPath.find(TemplateSuffix); pos != std::string::npos) {
      outPath.erase(pos, std::string_view(TemplateSuffix).size());
    }
  }
  plan.outPath = outPath;
  return plan;
}

// Every output path is checked before anything is written, so a refused path leaves no files.
zp::Status checkAllOutputPaths(const std::vector<TemplateConfig>& files, const yaml::Map& data,
                               const FnProvider& fnProvider) {
  // Entries whose planning fails, or which are skipped, are passed over here. The first refused
  // path stops the check.
  for (const auto& entry : files) {
    auto plan = planFile(entry, data, fnProvider);
    if (!plan.ok() || !plan->outPath) continue;  // conditions fail in the file loop itself
    if (auto st = checkOutputPath(*plan->outPath); !st.ok()) return st;
  }
  return {};
}

// One file entry of the merged definition: skipped, rendered or copied.
zp::Status processFile(BlueprintContext& ctx, const TemplateConfig& entry, const yaml::Map& data,
                       GeneratedBlueprint& generated, const FnProvider& fnProvider) {
  // The entry is planned again, so its expressions are evaluated afresh against the same data.
  auto plan = planFile(entry, data, fnProvider);
  if (!plan.ok()) return plan.error();
  const TemplateConfig& file = plan->file;
  if (!plan->outPath) {
    util::Verbose("[file] skipping file [%s] since it has writeIf value set or is skipped by composed blueprint\n",
                  file.Path);
    return {};
  }
  util::Verbose("[file] Fetching template file %s from %s\n", file.Path, file.FullPath);
  // A file is treated as a template only when its Path ends with the template suffix.
  bool isTemplate = file.Path.ends_with(TemplateSuffix);
  auto content = ctx.fetchFileContents(file.FullPath, isTemplate);
  if (!content.ok()) return content.error();
  if (!file.RenameTo.Value.empty()) {
    util::Verbose("[file] Renaming template file %s to %s as it is overridden by composed blueprint\n", file.Path,
                  file.RenameTo.Value);
  }
  const std::string& outPath = *plan->outPath;
  if (isTemplate) {
    util::Verbose("[file] Processing template file %s\n", file.FullPath);
    // Rendered output is trimmed before it is written; copied files are written exactly as
    // fetched.
    auto rendered = renderTemplate(file.Path, *content, data);
    if (!rendered.ok()) return rendered.error();
    if (auto st = checkOutputPath(outPath); !st.ok()) return st;
    return writeDataToFile(generated, outPath, Trim(*rendered));
  }
  // The ignored-folder test applies only to copied files; templates in such a folder are still
  // rendered.
  std::string folder = repository::BaseName(util::AbsoluteFileDir(file.FullPath));
  if (util::IsStringInSlice(folder, IgnoredDirs())) {
    util::Verbose("[file] Skipping file %s because path is under ignored list\n", file.FullPath);
    return {};
  }
  util::Verbose("[file] Copying file %s\n", file.FullPath);
  if (auto st = checkOutputPath(outPath); !st.ok()) return st;
  return writeDataToFile(generated, outPath, *content);
}

}  // namespace

zp::Result<BlueprintConfig> BlueprintContext::parseDefinitionFile(const models::BlueprintRemote* blueprint,
                                                                  const std::string& blueprintPath) {
  // Delegates to the generic overload, passing parseTemplateMetadata as the decoder along with
  // this context.
  return parseDefinitionFile<BlueprintConfig>(
      blueprint, blueprintPath, [](const std::string& data, const std::string& path, BlueprintContext& ctx) {
        return parseTemplateMetadata(data, path, &ctx);
      });
}

zp::Result<Composition> getBlueprintConfig(BlueprintContext& ctx, const models::BlueprintMap& listing,
                                           const std::string& path, const std::vector<VarField>& dependsOn,
                                           const std::string& parent) {
  // A fresh state for each call, so the cache, chain and counter never carry over between
  // compositions.
  ComposeState state;
  return compose(ctx, listing, path, dependsOn, parent, state);
}

// Any failure to fetch the defaults file counts as no file. The result is then the overrides, or
// an empty optional when there are none. Overrides win over the file: a file with {a:1,b:2} and
// overrides {b:3} give {a:1,b:3}. A file that does not decode as a string map is an error.
zp::Result<std::optional<std::map<std::string, std::string>>> getBlueprintDefaults(
    BlueprintContext& ctx, const std::string& templatePath, const std::map<std::string, std::string>* overrideDefaults) {
  using Defaults = std::optional<std::map<std::string, std::string>>;
  util::Verbose("[defaults] Parsing Blueprint defaults from file %s\n", templatePath);
  std::string path = templatePath + "/" + OverrideDefaultsFile;
  auto bytes = ctx.fetchFileContents(path, false);
  if (!bytes.ok()) {
    util::Verbose("[defaults] Using Blueprint defaults file skipped - no %s file\n", path);
    return overrideDefaults != nullptr ? Defaults(*overrideDefaults) : Defaults();
  }
  std::map<std::string, std::string> defaults;
  if (auto st = yaml::Unmarshal(*bytes, &defaults); !st.ok()) return st.error();
  if (overrideDefaults != nullptr) {
    for (const auto& [k, v] : *overrideDefaults) defaults[k] = v;
  }
  yaml::Map shown;
  // Copied into a yaml::Map only for the verbose print.
  for (const auto& [k, v] : defaults) shown.Set(k, v);
  util::Verbose("[defaults] Using Blueprint defaults \n%+v\n", yaml::Value(shown));
  return Defaults(std::move(defaults));
}

zp::Result<bool> shouldSkipFile(const yaml::Map& params, const TemplateConfig& file) {
  // A blank or whitespace-only condition never skips a file.
  if (Trim(file.DependsOn.Value).empty()) return false;
  auto holds = ParseDependsOnValue(file.DependsOn, params);
  if (!holds.ok()) return holds.error();
  return !*holds;
}

zp::Status checkOutputPath(const std::string& path) {
  // The leading-slash test uses the raw path, and the ".." test uses the cleaned one. "/x" is
  // refused, as is any path whose cleaned form is ".." or starts with "../".
  std::string clean = repository::CleanPath(path);
  if (path.starts_with("/") || clean == ".." || clean.starts_with("../")) {
    return format::Errorf("output path %s is outside the current folder", path);
  }
  return {};
}

zp::Result<std::string> renderTemplate(const std::string& name, const std::string& text, const yaml::Map& data) {
  tmpl::Template t(name);
  // The standard template function library, plus kebabcase, which is mapped to util::ToKebabCase.
  t.Funcs(tmpl::Library()).Funcs({{"kebabcase", tmpl::StringFunc([](const std::string& s) {
                                     return util::ToKebabCase(s);
                                   })}});
  if (auto st = t.Parse(text); !st.ok()) return st.error();
  // The whole value map is passed to the template as one yaml::Value.
  return t.Execute(yaml::Value(data));
}

zp::Status writeDataToFile(GeneratedBlueprint& generated, const std::string& path, const std::string& data) {
  util::Verbose("[file] Creating blueprint output file %s\n", path);
  auto file = generated.GetOutputFile(path);
  if (!file.ok()) return file.error();
  // Sync runs only after a successful write, and Close is always attempted. A write or sync error
  // is reported ahead of a close error, and the success message is printed only when all three
  // succeed.
  zp::Status st = file->WriteAll(data);
  if (st.ok()) {
    util::Verbose("\tWrote %d bytes \n", static_cast<int64_t>(data.size()));
    st = file->Sync();
  }
  zp::Status closed = file->Close();
  if (!st.ok()) return st;
  if (!closed.ok()) return closed;
  util::Info("[file] Blueprint output file '%s' generated successfully\n", path);
  return {};
}

zp::Status writeConfigToFile(const std::string& comment, const yaml::Map& values, GeneratedBlueprint& generated,
                             const std::string& path, mode_t mode) {
  // The text is built first, so a conversion error returns before any output file is requested.
  // mode is passed on to GetOutputFile; the secrets file uses 0600.
  auto text = properties::Write(comment, values);
  if (!text.ok()) return text.error();
  auto file = generated.GetOutputFile(path, mode);
  if (!file.ok()) return file.error();
  if (auto st = file->WriteAll(*text); !st.ok()) return st;
  util::Verbose("\tWrote %d bytes \n", static_cast<int64_t>(text->size()));
  util::Info("[file] Blueprint output file '%s' generated successfully\n", path);
  return {};
}

zp::Result<InstantiateResult> InstantiateBlueprint(
    const std::string& templatePath, const std::string& answersFile, bool strictAnswers, bool useDefaultsAsValue,
    bool upMode, bool printSummaryTable, const PreparedData* priorData,
    const std::map<std::string, std::string>* overrideDefaults, std::map<std::string, std::string>* answersMap,
    BlueprintContext& ctx, GeneratedBlueprint& generated, const FnProvider& fnProvider, const AskOptions& opts) {
  util::Verbose("[cmd] Reading blueprints from provider: %s\n", ctx.ActiveRepo->GetProvider());
  // The listing serves both to choose a blueprint and to find included ones.
  auto listing = ctx.initCurrentRepoClient();
  if (!listing.ok()) return listing.error();
  std::string path = templatePath;
  if (path.empty()) {
    auto chosen = ctx.askUserToChooseBlueprint(*listing, path, opts);
    if (!chosen.ok()) return chosen.error();
    path = *chosen;
  }
  auto defaults = getBlueprintDefaults(ctx, path, overrideDefaults);
  if (!defaults.ok()) return defaults.error();
  // A null defaults pointer means there is no defaults file and there are no overrides.
  auto prepared = prepareMergedTemplateData(ctx, *listing, path, answersFile, strictAnswers, useDefaultsAsValue,
                                            upMode, printSummaryTable, priorData, defaults->has_value() ? &**defaults : nullptr,
                                            answersMap, fnProvider, opts);
  if (!prepared.ok()) return prepared.error();
  PreparedData& data = *prepared->Data;
  BlueprintConfig& merged = *prepared->Config;
  if (util::IsVerbose) {
    // The names of secret variables are collected, and only in verbose mode, to be passed to
    // DebugString.
    std::vector<std::string> secretNames;
    for (const auto& v : merged.Variables) {
      if (v.IsSecret()) secretNames.push_back(v.Name.Value);
    }
    util::Verbose("[dataPrep] Prepared data: %s\n", data.DebugString(secretNames));
  }

  // Declining the deployment question does not stop generation. All files are still written, and
  // only then does the call return "zp execution cancelled".
  bool cancelled = false;
  if (upMode && printSummaryTable && !SkipDeploymentPrompt) {
    Question q;
    q.Message = "Do you want to proceed to the deployment with these values?";
    q.DefaultBool = true;
    auto yes = opts.Get().Confirm(q);
    if (!yes.ok()) return yes.error();
    if (!*yes) {
      bool quiet = util::IsQuiet;
      // Quiet mode is lifted just for this message and then restored.
      util::IsQuiet = false;
      util::Info("%s", util::Green("Generating all files and exiting...\n"));
      util::IsQuiet = quiet;
      cancelled = true;
    }
  }

  if (auto st = checkAllOutputPaths(merged.TemplateConfigs, data.TemplateData, fnProvider); !st.ok()) {
    return st.error();
  }
  const bool suppress = merged.Metadata.SuppressKelvanorFolder;
  // With the suppress flag set, the folder is created only when there is a value or a secret to
  // put in it. An empty OutputDir means no folder is created.
  if (!suppress || !data.Values.empty() || !data.Secrets.empty()) {
    // The folder holds the secret file: private to the user.
    if (!generated.OutputDir.empty()) {
      if (auto st = generated.createDirectoryIfNeeded(generated.OutputDir, 0700); !st.ok()) return st.error();
    }
  }
  // With the suppress flag set, an empty values file is not written.
  if (!suppress || !data.Values.empty()) {
    if (auto st = writeConfigToFile(kValuesComment, data.Values, generated, JoinOutput(generated.OutputDir, ValuesFile));
        !st.ok()) {
      return st.error();
    }
  }
  // The secrets file is created with mode 0600. The ignore file written next contains just the
  // secrets file name.
  if (!suppress || !data.Secrets.empty()) {
    if (auto st = writeConfigToFile(kSecretsComment, data.Secrets, generated,
                                    JoinOutput(generated.OutputDir, SecretsFile), 0600);
        !st.ok()) {
      return st.error();
    }
    if (auto st = writeDataToFile(generated, JoinOutput(generated.OutputDir, GitignoreFile), SecretsFile); !st.ok()) {
      return st.error();
    }
  }
  // Files are processed in merged order, which is the order in which the blueprints were used.
  for (const auto& file : merged.TemplateConfigs) {
    if (auto st = processFile(ctx, file, data.TemplateData, generated, fnProvider); !st.ok()) return st.error();
  }
  util::Info("Please refer to file 'kelvanor/secrets.zpvals' for the default secrets\n");
  if (!merged.Metadata.Instructions.empty()) {
    std::string text = merged.Metadata.Instructions;
    // Wrapped in ANSI green when ColorOn allows colour.
    if (ColorOn()) text = "\x1b[32m" + text + "\x1b[0m";
    util::Info("\n\n%s\n\n", text);
  }
  // Reached only after every file is written.
  if (cancelled) return zp::Error("zp execution cancelled");
  return *prepared;
}

}  // namespace blueprint
