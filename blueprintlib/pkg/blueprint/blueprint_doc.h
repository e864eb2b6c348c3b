// The blueprint model both definition-file versions are read into, the operations on one
// parameter (default, fixed value, options, answer checks, the question itself), and the data
// preparation that settles every parameter's value into the four maps of an instantiation.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_expressions.h"
#include "blueprintlib/pkg/blueprint/var_field.h"
#include "platform/errors/result.h"
#include "platform/prompt/prompt.h"
#include "platform/expr/expr.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace blueprint {

struct BlueprintContext;

// ---- Fixed tables ----

inline constexpr const char* TypeInput = "Input";
inline constexpr const char* TypeEditor = "Editor";
inline constexpr const char* TypeFile = "File";
inline constexpr const char* TypeSelect = "Select";
inline constexpr const char* TypeConfirm = "Confirm";
inline constexpr const char* TypeSecretInput = "SecretInput";
inline constexpr const char* TypeSecretEditor = "SecretEditor";
inline constexpr const char* TypeSecretFile = "SecretFile";

// The parameter types in their fixed order; the last three are the secret ones.
const std::vector<std::string>& ParameterTypes();

inline constexpr const char* ApiVersionV2 = "zp/v2";
inline constexpr const char* ApiVersionV1 = "zp/v1";
inline constexpr const char* KindBlueprint = "Blueprint";

inline constexpr const char* TagExpr = "!expr";
inline constexpr const char* TagExpression = "!expression";
inline constexpr const char* TagFn = "!fn";

inline constexpr const char* SecretMask = "*****";


// ---- Prompts ----

// One answer handed to a validator: a choice answer is the chosen option's display text.
struct PromptAnswer {
  yaml::Value value;
  bool choice = false;
};
using PromptValidator = std::function<zp::Status(const PromptAnswer&)>;

// One question for the prompt kit.
struct Question {
  std::string Message;
  std::string Default;        // preselected text (text, choice) or the editor's initial text
  bool DefaultBool = false;   // yes/no
  std::string Help;           // shown on "?"
  std::vector<std::string> Options;
  int PageSize = 10;
  std::vector<PromptValidator> Validators;
};

// The interactive prompt kit. A failed validator is shown and the question asked again; the
// errors returned are the kit's own (interrupt, no terminal, bad choice setup).
class Prompter {
 public:
  virtual ~Prompter() = default;
  // One line; an empty reply gives Default before the validators see it.
  virtual zp::Result<std::string> Input(const Question& q) = 0;
  // One hidden line; the validators see the reply as typed. Default is never shown.
  virtual zp::Result<std::string> Password(const Question& q) = 0;
  // The user's editor, started with Default as its text; the validators see the text as saved.
  virtual zp::Result<std::string> Editor(const Question& q) = 0;
  // Yes/no; an empty reply gives DefaultBool.
  virtual zp::Result<bool> Confirm(const Question& q) = 0;
  // A single choice among Options, Default preselected; returns the chosen text.
  zp::Result<std::string> Select(const Question& q);

 protected:
  virtual zp::Result<std::string> DoSelect(const Question& q) = 0;
};

// The engine's questions asked through a platform prompter (prompt::Default() when none is
// given: on a terminal, else every question fails at once). Tests hand it a scripted one.
class KitPrompter : public Prompter {
 public:
  explicit KitPrompter(prompt::Prompter* kit = nullptr) : kit_(kit) {}
  zp::Result<std::string> Input(const Question& q) override;
  zp::Result<std::string> Password(const Question& q) override;
  zp::Result<std::string> Editor(const Question& q) override;
  zp::Result<bool> Confirm(const Question& q) override;

 protected:
  zp::Result<std::string> DoSelect(const Question& q) override;

 private:
  prompt::Prompter& Kit() const { return kit_ != nullptr ? *kit_ : prompt::Default(); }
  prompt::Prompter* kit_;
};

// The platform prompt kit (prompt::Default()).
Prompter& DefaultPrompter();

// The required-value check of the kit: "Value is required" for an empty text.
zp::Status RequiredValidator(const PromptAnswer& answer);

// What the caller hands to every prompt of an instantiation.
struct AskOptions {
  Prompter* prompter = nullptr;  // nullptr: DefaultPrompter()
  Prompter& Get() const { return prompter != nullptr ? *prompter : DefaultPrompter(); }
};

// ---- Model ----

struct VariableMeta {
  bool PromptSkipped = false;
  static yaml::RecordDesc YamlRecord() {
    return {"blueprint.VariableMeta", {yaml::Field<&VariableMeta::PromptSkipped>("PromptSkipped")}};
  }
};

// One parameter.
struct Variable {
  VarField Name;
  VarField Type;
  VarField Value;
  VarField Prompt;
  VarField Default;
  VarField DependsOn;
  std::vector<VarField> Options;
  VarField SaveInZpvals;
  VarField ReplaceAsIs;
  VarField RevealOnSummary;
  VarField Validate;
  VarField Description;
  VarField Label;
  VarField IgnoreIfSkipped;
  VarField OverrideDefault;
  VarField AllowEmpty;
  VariableMeta Meta;

  static yaml::RecordDesc YamlRecord();

  bool IsSecret() const { return IsSecretType(Type.Value); }

  // The default: a text, or a boolean for a Confirm whose default is a function reference.
  yaml::Value GetDefaultVal();
  // The fixed value as a text; empty when none or when its reference failed.
  std::string GetValueFieldVal();
  // The option texts in order (display texts with labels when `withLabels`).
  std::vector<std::string> GetOptions(yaml::Map& params, bool withLabels, const FnProvider& fnProvider) const;
  zp::Result<std::string> GetValidateExpr() const;
  // Checks an answer from answers or a default taken as the answer; returns the value to store.
  zp::Result<yaml::Value> VerifyVariableValue(const yaml::Value& answer, yaml::Map& params,
                                              const FnProvider& fnProvider);
  std::string GetHelpText() const;
  // Asks the one question of this parameter.
  zp::Result<yaml::Value> GetUserInput(const yaml::Value& defaultVal, yaml::Map& params, const FnProvider& fnProvider,
                                       const AskOptions& opts);

  // Evaluates the expression-tagged attributes other than Validate and Options in place.
  zp::Status ProcessExpression(const yaml::Map& params, const FnProvider& fnProvider);
  // Version-2 parameter check.
  zp::Status validate() const;
  // Version-1 parameter check.
  zp::Status validateV1() const;
};

// One file entry.
struct TemplateConfig {
  std::string Path;
  std::string FullPath;
  VarField RenameTo;
  VarField DependsOn;

  static yaml::RecordDesc YamlRecord();
  zp::Status ProcessExpression(const yaml::Map& params, const FnProvider& fnProvider);
};

// One included blueprint.
struct IncludedBlueprintProcessed {
  std::string Blueprint;
  std::string Stage;  // "before" or "after"
  std::vector<Variable> ParameterOverrides;
  std::vector<TemplateConfig> FileOverrides;
  VarField DependsOn;
};

struct Metadata {
  std::string Name;
  std::string Description;
  std::string Author;
  std::string Version;
  std::string Instructions;
  bool SuppressKelvanorFolder = false;
};

struct PreparedData;

// A whole definition.
struct BlueprintConfig {
  std::string ApiVersion;
  std::string Kind;
  ::blueprint::Metadata Metadata;
  std::vector<IncludedBlueprintProcessed> Include;
  std::vector<TemplateConfig> TemplateConfigs;
  std::vector<Variable> Variables;

  // The definition check; prints the deprecation notice for version 1.
  zp::Status validate() const;

  // Settles every parameter of this definition into `data`; answersMap, when given, wins over
  // the answers file and may lose entries to override defaults in upMode.
  zp::Status prepareTemplateData(const std::string& answersFile, bool strictAnswers, bool useDefaultsAsValue,
                                 bool upMode, const std::map<std::string, std::string>* overrideDefaults,
                                 std::map<std::string, std::string>* answersMap, PreparedData& data,
                                 const FnProvider& fnProvider, const AskOptions& opts);
};

// The four maps of one instantiation.
struct PreparedData {
  yaml::Map TemplateData;
  yaml::Map SummaryData;
  yaml::Map Values;
  yaml::Map Secrets;

  // The debug dump: secrets, and the template data of `secretNames`, masked.
  std::string DebugString(const std::vector<std::string>& secretNames) const;
};

PreparedData NewPreparedData();

// ---- Reading ----

// Reads a definition file of either version and checks it; no definition on any failure.
zp::Result<BlueprintConfig> parseTemplateMetadata(const std::string& data, const std::string& blueprintPath,
                                                  BlueprintContext* ctx);

// Shared by both version readers.
namespace internal {
// One written attribute as a VarField; `tags` are the accepted tags of the version.
zp::Result<VarField> ToVarField(const yaml::Value& v, const std::vector<std::string>& tags);
// One options list; mappings with label and value only in version 2.
zp::Result<std::vector<VarField>> ToOptions(const std::vector<yaml::Value>& items, bool allowLabels);
// Each written attribute into its VarField, in order; a null target is converted only to check
// its kind. The first failure stops.
using FieldTarget = std::pair<const yaml::Value*, VarField*>;
zp::Status ToVarFields(std::initializer_list<FieldTarget> fields, const std::vector<std::string>& tags);
// Every item of `list` read by `parse(item, out)` into a new Out; the first failure stops.
template <class Out, class In, class Parse>
zp::Result<std::vector<Out>> ParseEach(const std::vector<In>& list, Parse&& parse) {
  std::vector<Out> out;
  for (const auto& item : list) {
    Out o;
    if (zp::Status st = parse(item, o); !st.ok()) return st.error();
    out.push_back(std::move(o));
  }
  return out;
}
zp::Status validateVariables(const std::vector<Variable>& vars);
zp::Status validateFiles(const std::vector<TemplateConfig>& files);
// "parameter must have a '%s' field" and its two- and three-text forms.
zp::Error parameterValidationErrorMsg(const std::vector<std::string>& texts);
// White space trimmed at both ends; blank: nothing but white space.
std::string Trim(const std::string& s);
bool IsBlank(const std::string& s);
}  // namespace internal

// ---- Answers and helpers ----

// A YAML mapping of texts.
zp::Result<std::map<std::string, std::string>> GetValuesFromAnswersFile(const std::string& path);

// The usual boolean spellings (1 t T TRUE true True / 0 f F FALSE false False).
zp::Result<bool> ParseBool(const std::string& text);

// The display text of an option: "value [label]" or the value alone.
std::string getOptionTextWithLabel(const VarField& option);
std::string getDefaultTextWithLabel(const std::string& defaultVal, const std::vector<VarField>& options,
                                    const std::vector<std::string>& offered);

// Validators of the prompts and the answer checks.
PromptValidator validatePrompt(const std::string& name, const std::string& expression, bool allowEmpty,
                               yaml::Map& params, const FnProvider& fnProvider, const std::string& type = "");
zp::Status validateField(const std::string& expression, const Variable& v, yaml::Map& params,
                         const yaml::Value& answer, const FnProvider& fnProvider);
PromptValidator validateFilePath(const std::string& name, const std::string& expression, bool allowEmpty,
                                 yaml::Map& params, const FnProvider& fnProvider);
zp::Result<std::string> getFileContents(const std::string& path);

// The plain text form of a value in messages and option lists ("3", "2.5", "true").
std::string PlainText(const yaml::Value& v);

}  // namespace blueprint
