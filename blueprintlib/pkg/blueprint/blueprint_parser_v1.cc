/*
 * Reads the older zp/v1 definition format and turns it into the shared BlueprintConfig model.
 * parseTemplateMetadataV1 decodes strictly into BlueprintYamlV1, and then parseParameters and
 * parseFiles convert each entry. Each parameter entry goes through field conversion, then
 * transformToV2, then validateV1, in that order. The v1 condition keys, the secret flag and the
 * pattern are folded into the model's DependsOn, secret type names and Validate expression. The
 * whole config is checked last by BlueprintConfig::validate.
 */
#include "blueprintlib/pkg/blueprint/blueprint_parser_v1.h"

#include <algorithm>

#include "platform/format/format.h"
#include "yaml/yaml.h"

namespace blueprint {
using internal::IsBlank;
namespace {

// Version 1 accepts two custom tags, and ToVarField's two-tag error message lists both.
const std::vector<std::string>& TagsV1() {
  static const std::vector<std::string> tags = {TagExpression, TagFn};
  return tags;
}

// The two condition keys write the same field; dependsOnFalse comes later and so wins.
zp::Status ConvertConditions(const yaml::Value& onTrue, const yaml::Value& onFalse, VarField& out) {
  // onTrue is written only when it holds something, so an absent dependsOnTrue leaves `out` as it
  // was.
  auto t = internal::ToVarField(onTrue, TagsV1());
  if (!t.ok()) return t.error();
  if (!t->IsZero()) out = std::move(*t);
  auto f = internal::ToVarField(onFalse, TagsV1());
  if (!f.ok()) return f.error();
  // For example, dependsOnTrue a with dependsOnFalse !expression b == 1 leaves the Value "b == 1",
  // its tag, and InvertBool set to true.
  if (!f->IsZero()) {
    out = std::move(*f);
    out.InvertBool = true;
  }
  return {};
}

}  // namespace

// Maps each member to its YAML key; with the strict decoder, any key not listed here is refused.
yaml::RecordDesc MetadataV1::YamlRecord() {
  return {"blueprint.MetadataV1",
          {
              yaml::Field<&MetadataV1::ProjectName>("ProjectName", "projectName"),
              yaml::Field<&MetadataV1::Description>("Description", "description"),
              yaml::Field<&MetadataV1::Author>("Author", "author"),
              yaml::Field<&MetadataV1::Version>("Version", "version"),
              yaml::Field<&MetadataV1::Instructions>("Instructions", "instructions"),
          }};
}

// Each entry is kept as a raw yaml::Value, so its kind can be checked when it is converted
// afterwards.
yaml::RecordDesc ParameterV1::YamlRecord() {
  return {"blueprint.ParameterV1",
          {
              yaml::Field<&ParameterV1::Name>("Name", "name"),
              yaml::Field<&ParameterV1::Type>("Type", "type"),
              yaml::Field<&ParameterV1::Secret>("Secret", "secret"),
              yaml::Field<&ParameterV1::Value>("Value", "value"),
              yaml::Field<&ParameterV1::Description>("Description", "description"),
              yaml::Field<&ParameterV1::Default>("Default", "default"),
              yaml::Field<&ParameterV1::DependsOnTrue>("DependsOnTrue", "dependsOnTrue"),
              yaml::Field<&ParameterV1::DependsOnFalse>("DependsOnFalse", "dependsOnFalse"),
              yaml::Field<&ParameterV1::Options>("Options", "options"),
              yaml::Field<&ParameterV1::Pattern>("Pattern", "pattern"),
              yaml::Field<&ParameterV1::SaveInZpVals>("SaveInZpVals", "saveInZpVals"),
              yaml::Field<&ParameterV1::UseRawValue>("UseRawValue", "useRawValue"),
              yaml::Field<&ParameterV1::ShowValueOnSummary>("ShowValueOnSummary", "showValueOnSummary"),
          }};
}

yaml::RecordDesc FileV1::YamlRecord() {
  return {"blueprint.FileV1",
          {
              yaml::Field<&FileV1::Path>("Path", "path"),
              yaml::Field<&FileV1::DependsOnTrue>("DependsOnTrue", "dependsOnTrue"),
              yaml::Field<&FileV1::DependsOnFalse>("DependsOnFalse", "dependsOnFalse"),
          }};
}

yaml::RecordDesc SpecV1::YamlRecord() {
  return {"blueprint.SpecV1",
          {
              yaml::Field<&SpecV1::Parameters>("Parameters", "parameters"),
              yaml::Field<&SpecV1::Files>("Files", "files"),
          }};
}

yaml::RecordDesc BlueprintYamlV1::YamlRecord() {
  return {"blueprint.BlueprintYamlV1",
          {
              yaml::Field<&BlueprintYamlV1::ApiVersion>("ApiVersion", "apiVersion"),
              yaml::Field<&BlueprintYamlV1::Kind>("Kind", "kind"),
              yaml::Field<&BlueprintYamlV1::Metadata>("Metadata", "metadata"),
              yaml::Field<&BlueprintYamlV1::Parameters>("Parameters", "parameters"),
              yaml::Field<&BlueprintYamlV1::Files>("Files", "files"),
              yaml::Field<&BlueprintYamlV1::Spec>("Spec", "spec"),
          }};
}

zp::Status parseFieldsFromStructV1(const ParameterV1& in, Variable& out) {
  const auto& tags = TagsV1();
  // `secret` and `pattern` have no model field: converted only to check their kind.
  if (auto st = internal::ToVarFields({{&in.Name, &out.Name},
                                       {&in.Type, &out.Type},
                                       {&in.Secret, nullptr},
                                       {&in.Value, &out.Value},
                                       {&in.Description, &out.Description},
                                       {&in.Default, &out.Default}},
                                      tags);
      !st.ok()) {
    return st;
  }
  if (auto st = ConvertConditions(in.DependsOnTrue, in.DependsOnFalse, out.DependsOn); !st.ok()) return st;
  // false refuses label/value maps, so only plain scalars and tagged values are options in version
  // 1.
  auto options = internal::ToOptions(in.Options, false);
  if (!options.ok()) return options.error();
  out.Options = std::move(*options);
  // These fields convert after the options, so an options error is reported before any error in
  // them.
  return internal::ToVarFields({{&in.Pattern, nullptr},
                                {&in.SaveInZpVals, &out.SaveInZpvals},
                                {&in.UseRawValue, &out.ReplaceAsIs},
                                {&in.ShowValueOnSummary, &out.RevealOnSummary}},
                               tags);
}

zp::Status parseFieldsFromStructV1(const FileV1& in, TemplateConfig& out) {
  auto path = internal::ToVarField(in.Path, TagsV1());
  if (!path.ok()) return path.error();
  // Only the text is kept; a tag on the path is dropped.
  out.Path = path->Value;
  return ConvertConditions(in.DependsOnTrue, in.DependsOnFalse, out.DependsOn);
}

Variable transformToV2(const ParameterV1& in, Variable v) {
  // Only a boolean true or the exact text "true" counts as secret; the text "True" does not.
  bool secret = (in.Secret.IsBool() && in.Secret.AsBool()) || (in.Secret.IsString() && in.Secret.AsString() == "true");
  // Types are renamed only when `type` was written as text: Input, Editor and File get their
  // secret forms, and other types stay as they are.
  if (secret && in.Type.IsString()) {
    if (v.Type.Value == TypeInput) v.Type.Value = TypeSecretInput;
    if (v.Type.Value == TypeEditor) v.Type.Value = TypeSecretEditor;
    if (v.Type.Value == TypeFile) v.Type.Value = TypeSecretFile;
  }
  // Each backslash is doubled before the pattern goes into quotes, so ^\d+$ on a parameter named
  // pw becomes regex('^\\d+$', pw), marked as an expression.
  if (in.Pattern.IsString() && !in.Pattern.AsString().empty()) {
    std::string pattern;
    for (char c : in.Pattern.AsString()) {
      pattern += c;
      if (c == '\\') pattern += c;
    }
    v.Validate = VarField{};
    v.Validate.Value = format::Sprintf("regex('%s', %s)", pattern, v.Name.Value);
    v.Validate.Tag = TagExpression;
  }
  // Version 1 has no label or prompt, so the name and the description stand in for them, each
  // copied whole with its tag.
  v.Label = v.Name;
  v.Prompt = v.Description;
  return v;
}

zp::Status Variable::validateV1() const {
  // A missing name and a missing type give the same message, which names only type; a blank name
  // prints as [].
  if (IsBlank(Name.Value) || IsBlank(Type.Value)) {
    return format::Errorf("parameter [%s] is missing required fields: [type]", Name.Value);
  }
  // This check runs after transformToV2, so the renamed secret types are what must appear in
  // ParameterTypes.
  const auto& types = ParameterTypes();
  if (std::find(types.begin(), types.end(), Type.Value) == types.end()) {
    return format::Errorf("type [%s] is not valid for parameter [%s]", Type.Value, Name.Value);
  }
  return {};
}

zp::Status parseParameterV1(const ParameterV1& in, Variable& out) {
  if (auto st = parseFieldsFromStructV1(in, out); !st.ok()) return st;
  // The transform must sit between conversion and checking: it needs the converted type, and it
  // produces the type that gets checked.
  out = transformToV2(in, std::move(out));
  return out.validateV1();
}

zp::Result<std::vector<Variable>> BlueprintYamlV1::parseParameters() const {
  // An empty list under spec still wins and leaves no parameters; the files list is decided
  // separately.
  return internal::ParseEach<Variable>(Spec.Parameters ? *Spec.Parameters : Parameters, parseParameterV1);
}

zp::Result<std::vector<TemplateConfig>> BlueprintYamlV1::parseFiles() const {
  return internal::ParseEach<TemplateConfig>(
      Spec.Files ? *Spec.Files : Files, [](const FileV1& f, TemplateConfig& t) { return parseFieldsFromStructV1(f, t); });
}

zp::Result<BlueprintConfig> parseTemplateMetadataV1(const std::string& data, const std::string& /*blueprintPath*/,
                                                    BlueprintContext* /*ctx*/) {
  BlueprintYamlV1 file;
  yaml::Decoder dec = yaml::NewDecoder(data);
  // Strict decoding rejects keys that version 1 does not define, such as prompt.
  dec.SetStrict(true);
  if (auto st = dec.Decode(&file); !st.ok()) return st.error();
  auto params = file.parseParameters();
  if (!params.ok()) return params.error();
  auto files = file.parseFiles();
  if (!files.ok()) return files.error();
  BlueprintConfig config;
  config.ApiVersion = file.ApiVersion;
  config.Kind = file.Kind;
  // Version 1 has no setting for the kelvanor folder, so the last member is always false.
  config.Metadata = {file.Metadata.ProjectName, file.Metadata.Description, file.Metadata.Author,
                     file.Metadata.Version,     file.Metadata.Instructions, false};
  config.TemplateConfigs = std::move(*files);
  config.Variables = std::move(*params);
  // This final check also prints the deprecation notice for this version.
  if (auto st = config.validate(); !st.ok()) return st.error();
  return config;
}

}  // namespace blueprint
