/*
 * Reads the current definition format, holds the value conversion and checks shared with the
 * version-1 reader, and chooses between the two readers. parseTemplateMetadata decodes only
 * apiVersion and then hands the whole text to the v1 or v2 reader. Each reader decodes strictly
 * into its records and converts every yaml::Value into a VarField through the internal helpers. It
 * then builds a BlueprintConfig, which BlueprintConfig::validate checks last. Per-entry checks run
 * while each list is parsed, so the first bad entry ends the read.
 */
#include "blueprintlib/pkg/blueprint/blueprint_parser_v2.h"

#include <set>

#include "blueprintlib/pkg/blueprint/blueprint_parser_v1.h"
#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/format/format.h"
#include "yaml/yaml.h"

namespace blueprint {
using internal::IsBlank;
namespace {

// There is a single allowed tag, so ToVarField uses its one-tag error message.
const std::vector<std::string>& TagsV2() {
  static const std::vector<std::string> tags = {TagExpr};
  return tags;
}

// The record read first to choose the reader; every other key is ignored.
struct ApiVersionSniff {
  std::string ApiVersion;
  static yaml::RecordDesc YamlRecord() {
    return {"blueprint.ApiVersionSniff", {yaml::Field<&ApiVersionSniff::ApiVersion>("ApiVersion", "apiVersion")}};
  }
};

}  // namespace

yaml::RecordDesc MetadataV2::YamlRecord() {
  return {"blueprint.MetadataV2",
          {
              yaml::Field<&MetadataV2::Name>("Name", "name"),
              yaml::Field<&MetadataV2::Description>("Description", "description"),
              yaml::Field<&MetadataV2::Author>("Author", "author"),
              yaml::Field<&MetadataV2::Version>("Version", "version"),
              yaml::Field<&MetadataV2::Instructions>("Instructions", "instructions"),
              yaml::Field<&MetadataV2::SuppressKelvanorFolder>("SuppressKelvanorFolder", "suppressKelvanorFolder"),
          }};
}

// Some YAML keys differ from the member names: promptIf fills DependsOn.
yaml::RecordDesc ParameterV2::YamlRecord() {
  return {"blueprint.ParameterV2",
          {
              yaml::Field<&ParameterV2::Name>("Name", "name"),
              yaml::Field<&ParameterV2::Type>("Type", "type"),
              yaml::Field<&ParameterV2::Default>("Default", "default"),
              yaml::Field<&ParameterV2::Value>("Value", "value"),
              yaml::Field<&ParameterV2::DependsOn>("DependsOn", "promptIf"),
              yaml::Field<&ParameterV2::Options>("Options", "options"),
              yaml::Field<&ParameterV2::SaveInZpvals>("SaveInZpvals", "saveInZpvals"),
              yaml::Field<&ParameterV2::ReplaceAsIs>("ReplaceAsIs", "replaceAsIs"),
              yaml::Field<&ParameterV2::RevealOnSummary>("RevealOnSummary", "revealOnSummary"),
              yaml::Field<&ParameterV2::Validate>("Validate", "validate"),
              yaml::Field<&ParameterV2::Prompt>("Prompt", "prompt"),
              yaml::Field<&ParameterV2::Description>("Description", "description"),
              yaml::Field<&ParameterV2::Label>("Label", "label"),
              yaml::Field<&ParameterV2::IgnoreIfSkipped>("IgnoreIfSkipped", "ignoreIfSkipped"),
              yaml::Field<&ParameterV2::OverrideDefault>("OverrideDefault", "overrideDefault"),
              yaml::Field<&ParameterV2::AllowEmpty>("AllowEmpty", "allowEmpty"),
          }};
}

// writeIf fills DependsOn.
yaml::RecordDesc FileV2::YamlRecord() {
  return {"blueprint.FileV2",
          {
              yaml::Field<&FileV2::Path>("Path", "path"),
              yaml::Field<&FileV2::DependsOn>("DependsOn", "writeIf"),
              yaml::Field<&FileV2::RenameTo>("RenameTo", "renameTo"),
          }};
}

// includeIf fills DependsOn, and the overrides are lists of parameter and file entries.
yaml::RecordDesc IncludedBlueprintV2::YamlRecord() {
  return {"blueprint.IncludedBlueprintV2",
          {
              yaml::Field<&IncludedBlueprintV2::Blueprint>("Blueprint", "blueprint"),
              yaml::Field<&IncludedBlueprintV2::DependsOn>("DependsOn", "includeIf"),
              yaml::Field<&IncludedBlueprintV2::ParameterOverrides>("ParameterOverrides", "parameterOverrides"),
              yaml::Field<&IncludedBlueprintV2::FileOverrides>("FileOverrides", "fileOverrides"),
          }};
}

yaml::RecordDesc SpecV2::YamlRecord() {
  return {"blueprint.SpecV2",
          {
              yaml::Field<&SpecV2::Parameters>("Parameters", "parameters"),
              yaml::Field<&SpecV2::Files>("Files", "files"),
              yaml::Field<&SpecV2::IncludeBefore>("IncludeBefore", "includeBefore"),
              yaml::Field<&SpecV2::IncludeAfter>("IncludeAfter", "includeAfter"),
          }};
}

yaml::RecordDesc BlueprintYamlV2::YamlRecord() {
  return {"blueprint.BlueprintYamlV2",
          {
              yaml::Field<&BlueprintYamlV2::ApiVersion>("ApiVersion", "apiVersion"),
              yaml::Field<&BlueprintYamlV2::Kind>("Kind", "kind"),
              yaml::Field<&BlueprintYamlV2::Metadata>("Metadata", "metadata"),
              yaml::Field<&BlueprintYamlV2::Spec>("Spec", "spec"),
          }};
}

// ---- Value conversion ----

namespace internal {

// Converts one scalar into a VarField; a null or an empty list gives an empty field.
zp::Result<VarField> ToVarField(const yaml::Value& v, const std::vector<std::string>& tags) {
  VarField f;
  switch (v.kind()) {
    case yaml::Kind::Null:
      return f;
    case yaml::Kind::String:
      f.Value = v.AsString();
      return f;
    case yaml::Kind::Bool:
      // Both the text "true" or "false" and the Bool flag are set.
      f.Value = v.AsBool() ? "true" : "false";
      f.Bool = v.AsBool();
      return f;
    case yaml::Kind::Int:
    case yaml::Kind::Uint:
      f.Value = format::Default(v);
      return f;
    case yaml::Kind::Float:
      // %f always gives six decimals, so 1.5 becomes "1.500000".
      f.Value = format::Sprintf("%f", v.AsFloat());
      return f;
    case yaml::Kind::CustomTag: {
      const auto& t = v.AsCustomTag();
      // A tagged value is kept together with its tag only when the tag is in the list; any other
      // tag is an error.
      for (const auto& tag : tags) {
        if (t.Tag == tag) {
          f.Value = t.Value;
          f.Tag = t.Tag;
          return f;
        }
      }
      // The message lists one or two tags: the version-1 list has two and the version-2 list has
      // one.
      if (tags.size() == 1) return format::Errorf("unknown tag %s %s, supported tags are [%s]", t.Tag, t.Value, tags[0]);
      return format::Errorf("unknown tag %s %s, supported tags are [%s, %s]", t.Tag, t.Value, tags[0], tags[1]);
    }
    case yaml::Kind::List:
      // An empty list counts as an empty field; a non-empty list, a map or any other kind is
      // rejected below.
      if (v.AsList().empty()) return f;
      break;
    default:
      break;
  }
  return format::Errorf("unknown variable type [%s]", v);
}

// Builds the options in item order and stops at the first item of an unsupported kind.
zp::Result<std::vector<VarField>> ToOptions(const std::vector<yaml::Value>& items, bool allowLabels) {
  std::vector<VarField> out;
  for (const auto& item : items) {
    VarField f;
    if (item.IsString()) {
      f.Value = item.AsString();
    } else if (item.IsInteger()) {
      f.Value = format::Default(item);
    } else if (item.IsFloat()) {
      f.Value = format::Sprintf("%f", item.AsFloat());
    } else if (item.IsCustomTag()) {
      f.Value = item.AsCustomTag().Value;
      f.Tag = item.AsCustomTag().Tag;
    } else if (allowLabels && item.IsMap()) {
      const yaml::Value* label = item.AsMap().Get("label");
      if (label == nullptr || !label->IsString()) {
        // The message shows the label when it is present but not text, and an empty value when
        // there is no label.
        return format::Errorf("unknown list item type %s", label != nullptr ? *label : yaml::Value());
      }
      const yaml::Value* value = item.AsMap().Get("value");
      if (value == nullptr || !(value->IsString() || value->IsNumber())) {
        return format::Errorf("unknown list item type %s", item);
      }
      f.Label = label->AsString();
      f.Value = value->IsFloat() ? format::Sprintf("%f", value->AsFloat()) : format::Default(*value);
    } else {
      return format::Errorf("unknown list item type %s", item);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Fields are converted in list order, and each result is written as soon as it succeeds, so a
// failure leaves the earlier targets already filled. A null target means the source is converted
// only to check its kind.
zp::Status ToVarFields(std::initializer_list<FieldTarget> fields, const std::vector<std::string>& tags) {
  for (const auto& [src, dst] : fields) {
    auto f = ToVarField(*src, tags);
    if (!f.ok()) return f.error();
    if (dst != nullptr) *dst = std::move(*f);
  }
  return {};
}

// One text names the missing field; two texts add the parameter name; three texts name a field
// that is not allowed together with another.
zp::Error parameterValidationErrorMsg(const std::vector<std::string>& texts) {
  switch (texts.size()) {
    case 1:
      return format::Errorf("parameter must have a '%s' field", texts[0]);
    case 2:
      return format::Errorf("parameter %s must have a '%s' field", texts[0], texts[1]);
    case 3:
      return format::Errorf("parameter %s must not have a '%s' field when field '%s' is set", texts[0], texts[1],
                            texts[2]);
    default:
      return zp::Error("validation error");
  }
}

// The per-parameter checks run over the whole list before the duplicate check, so a select without
// options is reported even when an earlier name repeats.
zp::Status validateVariables(const std::vector<Variable>& vars) {
  for (const auto& v : vars) {
    if (v.Type.Value == TypeSelect && v.Options.empty()) {
      return format::Errorf("at least one option field is need to be set for parameter [%s]", v.Name.Value);
    }
    if (v.Type.Value == TypeFile && !IsBlank(v.Value.Value)) {
      return zp::Error("'value' field is not allowed for file input type");
    }
  }
  std::set<std::string> seen;
  for (const auto& v : vars) {
    if (!seen.insert(v.Name.Value).second) {
      return zp::Error("variable names must be unique within blueprint 'parameters' definition");
    }
  }
  return {};
}

zp::Status validateFiles(const std::vector<TemplateConfig>& files) {
  for (const auto& f : files) {
    if (IsBlank(f.Path)) return zp::Error("path is missing for file specification in files");
    // Tested as written and once more with its ".." resolved: "x/../../f" leaves the folder too.
    const std::string clean = repository::CleanPath(f.Path);
    // The raw prefix test also rejects a name such as "..x" that merely starts with two dots.
    if (f.Path.starts_with("/") || f.Path.starts_with("..") || f.Path.starts_with("./") || clean == ".." ||
        clean.starts_with("../")) {
      return zp::Error("path for file specification cannot start with /, .. or ./");
    }
  }
  return {};
}

}  // namespace internal

// ---- Checks ----

zp::Status Variable::validate() const {
  // A parameter without a value is one the user is asked for, so it needs a prompt and a valid
  // type. A fixed value instead forbids promptIf, and its type is not checked here.
  if (IsBlank(Name.Value)) return internal::parameterValidationErrorMsg({"name"});
  if (Value.IsZero()) {
    if (IsBlank(Prompt.Value)) return internal::parameterValidationErrorMsg({Name.Value, "prompt"});
    if (IsBlank(Type.Value)) return internal::parameterValidationErrorMsg({Name.Value, "type"});
    const auto& types = ParameterTypes();
    if (std::find(types.begin(), types.end(), Type.Value) == types.end()) {
      return format::Errorf("type [%s] is not valid for parameter [%s]", Type.Value, Name.Value);
    }
  } else if (!DependsOn.IsZero()) {
    return internal::parameterValidationErrorMsg({Name.Value, "promptIf", "value"});
  }
  // replaceAsIs and revealOnSummary are allowed only when IsSecret holds.
  if (!IsSecret()) {
    if (!ReplaceAsIs.IsZero()) {
      return format::Errorf("parameter %s: field 'replaceAsIs' is allowed only for secret types", Name.Value);
    }
    if (!RevealOnSummary.IsZero()) {
      return format::Errorf("parameter %s: field 'revealOnSummary' is allowed only for secret types", Name.Value);
    }
  }
  return {};
}

zp::Status BlueprintConfig::validate() const {
  // Any version other than the two known ones is refused before anything else is checked.
  if (ApiVersion != ApiVersionV2 && ApiVersion != ApiVersionV1) {
    return format::Errorf("api version needs to be %s or %s", ApiVersionV2, ApiVersionV1);
  }
  // Only version 1 reaches this branch, and the notice goes through util::Info.
  if (ApiVersion != ApiVersionV2) {
    util::Info("This blueprint uses a deprecated blueprint.yaml schema for apiVersion %s\n", ApiVersionV1);
  }
  if (Kind != KindBlueprint) return format::Errorf("yaml document kind needs to be %s", KindBlueprint);
  if (auto st = internal::validateVariables(Variables); !st.ok()) return st;
  return internal::validateFiles(TemplateConfigs);
}

// ---- Reading ----

zp::Status parseFieldsFromStructV2(const ParameterV2& in, Variable& out) {
  const auto& tags = TagsV2();
  if (auto st = internal::ToVarFields({{&in.Name, &out.Name},
                                       {&in.Type, &out.Type},
                                       {&in.Default, &out.Default},
                                       {&in.Value, &out.Value},
                                       {&in.DependsOn, &out.DependsOn}},
                                      tags);
      !st.ok()) {
    return st;
  }
  // true admits label/value maps as options, unlike version 1.
  auto options = internal::ToOptions(in.Options, true);
  if (!options.ok()) return options.error();
  out.Options = std::move(*options);
  return internal::ToVarFields({{&in.SaveInZpvals, &out.SaveInZpvals},
                                {&in.ReplaceAsIs, &out.ReplaceAsIs},
                                {&in.RevealOnSummary, &out.RevealOnSummary},
                                {&in.Validate, &out.Validate},
                                {&in.Prompt, &out.Prompt},
                                {&in.Description, &out.Description},
                                {&in.Label, &out.Label},
                                {&in.IgnoreIfSkipped, &out.IgnoreIfSkipped},
                                {&in.OverrideDefault, &out.OverrideDefault},
                                {&in.AllowEmpty, &out.AllowEmpty}},
                               tags);
}

zp::Status parseFieldsFromStructV2(const FileV2& in, TemplateConfig& out) {
  auto path = internal::ToVarField(in.Path, TagsV2());
  if (!path.ok()) return path.error();
  out.Path = path->Value;
  return internal::ToVarFields({{&in.DependsOn, &out.DependsOn}, {&in.RenameTo, &out.RenameTo}}, TagsV2());
}

zp::Status parseParameterV2(const ParameterV2& in, Variable& out) {
  if (auto st = parseFieldsFromStructV2(in, out); !st.ok()) return st;
  // The label defaults to the name before the check, so a parameter without a label still gets
  // one.
  if (out.Label.IsZero()) out.Label = out.Name;
  return out.validate();
}

zp::Result<std::vector<Variable>> BlueprintYamlV2::parseParameters() const {
  return internal::ParseEach<Variable>(Spec.Parameters, parseParameterV2);
}

zp::Result<std::vector<TemplateConfig>> BlueprintYamlV2::parseFiles() const {
  return internal::ParseEach<TemplateConfig>(
      Spec.Files, [](const FileV2& f, TemplateConfig& t) { return parseFieldsFromStructV2(f, t); });
}

// Entries from includeBefore come first and then those from includeAfter, each tagged with its
// stage.
zp::Result<std::vector<IncludedBlueprintProcessed>> BlueprintYamlV2::parseIncludes() const {
  std::vector<IncludedBlueprintProcessed> out;
  auto add = [&](const std::vector<IncludedBlueprintV2>& list, const char* stage) -> zp::Status {
    for (const auto& in : list) {
      IncludedBlueprintProcessed inc;
      inc.Blueprint = in.Blueprint;
      inc.Stage = stage;
      auto dependsOn = internal::ToVarField(in.DependsOn, TagsV2());
      if (!dependsOn.ok()) return dependsOn.error();
      inc.DependsOn = std::move(*dependsOn);
      // Override entries are only converted: no label default and no validation runs on them.
      auto params = internal::ParseEach<Variable>(
          in.ParameterOverrides, [](const ParameterV2& p, Variable& v) { return parseFieldsFromStructV2(p, v); });
      if (!params.ok()) return params.error();
      inc.ParameterOverrides = std::move(*params);
      auto files = internal::ParseEach<TemplateConfig>(
          in.FileOverrides, [](const FileV2& f, TemplateConfig& t) { return parseFieldsFromStructV2(f, t); });
      if (!files.ok()) return files.error();
      inc.FileOverrides = std::move(*files);
      out.push_back(std::move(inc));
    }
    return {};
  };
  // The first failing entry ends the read and discards the includes already built.
  if (auto st = add(Spec.IncludeBefore, "before"); !st.ok()) return st.error();
  if (auto st = add(Spec.IncludeAfter, "after"); !st.ok()) return st.error();
  return out;
}

zp::Result<BlueprintConfig> parseTemplateMetadataV2(const std::string& data, const std::string& /*blueprintPath*/,
                                                    BlueprintContext* /*ctx*/) {
  BlueprintYamlV2 file;
  yaml::Decoder dec = yaml::NewDecoder(data);
  // Strict decoding refuses keys that no V2 record lists.
  dec.SetStrict(true);
  if (auto st = dec.Decode(&file); !st.ok()) return st.error();
  auto params = file.parseParameters();
  if (!params.ok()) return params.error();
  auto files = file.parseFiles();
  if (!files.ok()) return files.error();
  auto includes = file.parseIncludes();
  if (!includes.ok()) return includes.error();
  BlueprintConfig config;
  config.ApiVersion = file.ApiVersion;
  config.Kind = file.Kind;
  config.Metadata = {file.Metadata.Name,    file.Metadata.Description,  file.Metadata.Author,
                     file.Metadata.Version, file.Metadata.Instructions, file.Metadata.SuppressKelvanorFolder};
  config.Include = std::move(*includes);
  config.TemplateConfigs = std::move(*files);
  config.Variables = std::move(*params);
  // This check runs after all lists are parsed; the per-parameter checks already ran inside
  // parseParameters.
  if (auto st = config.validate(); !st.ok()) return st.error();
  return config;
}

zp::Result<BlueprintConfig> parseTemplateMetadata(const std::string& data, const std::string& blueprintPath,
                                                  BlueprintContext* ctx) {
  // Decoded without strict mode, so every key except apiVersion is ignored.
  ApiVersionSniff sniff;
  yaml::Decoder dec = yaml::NewDecoder(data);
  if (auto st = dec.Decode(&sniff); !st.ok()) return st.error();
  // Only the exact v1 string picks the old reader. Anything else, a missing apiVersion included,
  // goes to the v2 reader, whose checks refuse an unknown version.
  if (sniff.ApiVersion == ApiVersionV1) return parseTemplateMetadataV1(data, blueprintPath, ctx);
  return parseTemplateMetadataV2(data, blueprintPath, ctx);
}

}  // namespace blueprint
