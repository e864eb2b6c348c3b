// Instantiation: a blueprint of the active repository, composed with the blueprints it
// includes, turned into project files, a value file and a secret file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "blueprintlib/pkg/blueprint/blueprint_doc.h"
#include "blueprintlib/pkg/blueprint/blueprint_generated.h"

namespace blueprint {

// Process-wide: skip "Confirm to generate blueprint files?" / "Do you want to proceed to the
// deployment with these values?". Set once, never reset.
extern bool SkipFinalPrompt;
extern bool SkipDeploymentPrompt;

inline constexpr const char* OverrideDefaultsFile = "override-defaults.yaml";
inline constexpr const char* ValuesFile = "values.zpvals";
inline constexpr const char* SecretsFile = "secrets.zpvals";
inline constexpr const char* GitignoreFile = ".gitignore";
inline constexpr const char* TemplateSuffix = ".tmpl";

// One blueprint of a composition.
struct ComposedBlueprint {
  std::string Name;
  std::shared_ptr<::blueprint::BlueprintConfig> BlueprintConfig;
  std::vector<VarField> DependsOn;
  std::string Parent;
};

struct InstantiateResult {
  std::shared_ptr<PreparedData> Data;
  std::shared_ptr<BlueprintConfig> Config;
};

// Instantiates one blueprint into the current folder. `priorData`, `overrideDefaults` and
// `answersMap` may be null; `answersMap` replaces `answersFile` and may lose entries to
// override defaults in up mode.
zp::Result<InstantiateResult> InstantiateBlueprint(
    const std::string& templatePath, const std::string& answersFile, bool strictAnswers, bool useDefaultsAsValue,
    bool upMode, bool printSummaryTable, const PreparedData* priorData,
    const std::map<std::string, std::string>* overrideDefaults, std::map<std::string, std::string>* answersMap,
    BlueprintContext& ctx, GeneratedBlueprint& generated, const FnProvider& fnProvider, const AskOptions& opts);

// ---- Steps, open for tests ----

// The blueprint's "override-defaults.yaml" with the caller's entries on top; the caller's map
// alone when the file cannot be fetched.
zp::Result<std::optional<std::map<std::string, std::string>>> getBlueprintDefaults(
    BlueprintContext& ctx, const std::string& templatePath, const std::map<std::string, std::string>* overrideDefaults);

struct Composition {
  std::vector<ComposedBlueprint> Blueprints;
  std::shared_ptr<BlueprintConfig> Config;
};
zp::Result<Composition> getBlueprintConfig(BlueprintContext& ctx, const models::BlueprintMap& listing,
                                           const std::string& path, const std::vector<VarField>& dependsOn,
                                           const std::string& parent);

// Whether the file's condition rules it out.
zp::Result<bool> shouldSkipFile(const yaml::Map& params, const TemplateConfig& file);

// The writers of project files and of value files.
zp::Status writeDataToFile(GeneratedBlueprint& generated, const std::string& path, const std::string& data);
zp::Status writeConfigToFile(const std::string& comment, const yaml::Map& values, GeneratedBlueprint& generated,
                             const std::string& path, mode_t mode = 0666);

// Renders a blueprint file as a text template over the template data.
zp::Result<std::string> renderTemplate(const std::string& name, const std::string& text, const yaml::Map& data);

// Refuses an output path that is absolute or leads outside the current folder.
zp::Status checkOutputPath(const std::string& path);

}  // namespace blueprint
