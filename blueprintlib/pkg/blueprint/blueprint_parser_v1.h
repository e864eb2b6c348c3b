// The older definition-file format ("zp/v1"): its records, its reader and its conversion into
// the current model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

namespace blueprint {

struct MetadataV1 {
  std::string ProjectName;
  std::string Description;
  std::string Author;
  std::string Version;
  std::string Instructions;
  static yaml::RecordDesc YamlRecord();
};

struct ParameterV1 {
  yaml::Value Name;
  yaml::Value Type;
  yaml::Value Secret;
  yaml::Value Value;
  yaml::Value Description;
  yaml::Value Default;
  yaml::Value DependsOnTrue;
  yaml::Value DependsOnFalse;
  std::vector<yaml::Value> Options;
  yaml::Value Pattern;
  yaml::Value SaveInZpVals;
  yaml::Value UseRawValue;
  yaml::Value ShowValueOnSummary;
  static yaml::RecordDesc YamlRecord();
};

struct FileV1 {
  yaml::Value Path;
  yaml::Value DependsOnTrue;
  yaml::Value DependsOnFalse;
  static yaml::RecordDesc YamlRecord();
};

// A list inside "spec" wins over the top-level one when it is given at all, empty included.
struct SpecV1 {
  std::optional<std::vector<ParameterV1>> Parameters;
  std::optional<std::vector<FileV1>> Files;
  static yaml::RecordDesc YamlRecord();
};

struct BlueprintYamlV1 {
  std::string ApiVersion;
  std::string Kind;
  MetadataV1 Metadata;
  std::vector<ParameterV1> Parameters;
  std::vector<FileV1> Files;
  SpecV1 Spec;
  static yaml::RecordDesc YamlRecord();

  zp::Result<std::vector<Variable>> parseParameters() const;
  zp::Result<std::vector<TemplateConfig>> parseFiles() const;
};

zp::Result<BlueprintConfig> parseTemplateMetadataV1(const std::string& data, const std::string& blueprintPath,
                                                    BlueprintContext* ctx);
// Converts, transforms and checks one parameter entry into `out`.
zp::Status parseParameterV1(const ParameterV1& in, Variable& out);
zp::Status parseFieldsFromStructV1(const ParameterV1& in, Variable& out);
zp::Status parseFieldsFromStructV1(const FileV1& in, TemplateConfig& out);
// The version-1 conversion: secret types, the pattern check, the label and prompt copies.
Variable transformToV2(const ParameterV1& in, Variable v);

}  // namespace blueprint
