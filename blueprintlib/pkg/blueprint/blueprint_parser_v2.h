// The current definition-file format ("zp/v2"): its records and its reader.
#pragma once

#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

namespace blueprint {

// Metadata block of a v2 definition. Unlike the parameter record, its fields are decoded straight
// into strings and a flag.
struct MetadataV2 {
  std::string Name;
  std::string Description;
  std::string Author;
  std::string Version;
  std::string Instructions;
  // Read from suppressKelvanorFolder. When it is set, the generator writes the output folder, the
  // values file and the secrets file only when they have entries to hold.
  bool SuppressKelvanorFolder = false;
  static yaml::RecordDesc YamlRecord();
};

// Every attribute is kept as written; the conversion into VarField checks its kind.
struct ParameterV2 {
  yaml::Value Name;
  yaml::Value Type;
  yaml::Value Default;
  yaml::Value Value;
  yaml::Value DependsOn;
  // Each option stays raw. Per the tests, an item may be a scalar with any tag, or a map carrying
  // both label and value.
  std::vector<yaml::Value> Options;
  yaml::Value SaveInZpvals;
  yaml::Value ReplaceAsIs;
  yaml::Value RevealOnSummary;
  yaml::Value Validate;
  yaml::Value Prompt;
  yaml::Value Description;
  yaml::Value Label;
  yaml::Value IgnoreIfSkipped;
  yaml::Value OverrideDefault;
  yaml::Value AllowEmpty;
  static yaml::RecordDesc YamlRecord();
};

// One files entry. Per the tests, the keys are path, writeIf and renameTo. A missing path, or one
// that starts with /, .. or ./ even after resolving x/.. steps, is refused on conversion.
struct FileV2 {
  yaml::Value Path;
  yaml::Value DependsOn;
  yaml::Value RenameTo;
  static yaml::RecordDesc YamlRecord();
};

// One include entry. Blueprint is the path of the included definition. Its overrides are merged
// later into that definition's parameters by name and into its files by path.
struct IncludedBlueprintV2 {
  std::string Blueprint;
  yaml::Value DependsOn;
  std::vector<ParameterV2> ParameterOverrides;
  std::vector<FileV2> FileOverrides;
  static yaml::RecordDesc YamlRecord();
};

struct SpecV2 {
  std::vector<ParameterV2> Parameters;
  std::vector<FileV2> Files;
  // Per the tests, both lists become Include entries with Stage "before" or "after", and the
  // before entries come first whatever order they are written in.
  std::vector<IncludedBlueprintV2> IncludeBefore;
  std::vector<IncludedBlueprintV2> IncludeAfter;
  static yaml::RecordDesc YamlRecord();
};

// Whole document. Per the tests, apiVersion must be zp/v2 or zp/v1 and kind must be Blueprint.
struct BlueprintYamlV2 {
  std::string ApiVersion;
  std::string Kind;
  MetadataV2 Metadata;
  SpecV2 Spec;
  static yaml::RecordDesc YamlRecord();

  // These convert the spec's raw lists into the library's parameter, file and include types.
  zp::Result<std::vector<Variable>> parseParameters() const;
  zp::Result<std::vector<TemplateConfig>> parseFiles() const;
  zp::Result<std::vector<IncludedBlueprintProcessed>> parseIncludes() const;
};

zp::Result<BlueprintConfig> parseTemplateMetadataV2(const std::string& data, const std::string& blueprintPath,
                                                    BlueprintContext* ctx);
// Converts and checks one parameter entry into `out`.
zp::Status parseParameterV2(const ParameterV2& in, Variable& out);
// These copy the attribute values of one raw record into the converted record.
zp::Status parseFieldsFromStructV2(const ParameterV2& in, Variable& out);
zp::Status parseFieldsFromStructV2(const FileV2& in, TemplateConfig& out);

}  // namespace blueprint
