/*
 * Turns blueprint parameters (Variable) into template data: defaults and fixed values, prompting,
 * validation, and storage into the PreparedData maps. BlueprintConfig::prepareTemplateData walks
 * Variables in order. For each one it evaluates expressions against the TemplateData built so far,
 * picks a default and checks the DependsOn condition. It then takes a fixed Value, an answer from
 * a map or file, the default, or the user's input, and stores the result with
 * saveItemToTemplateDataMap. Later variables see earlier results, so the order of Variables
 * matters. Prompts go through a Prompter whose validators come from validatePrompt and
 * validateFilePath, and secrets appear as SecretMask in messages and summaries.
 */
#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "blueprintlib/pkg/blueprint/blueprint_expressions.h"
#include "blueprintlib/pkg/blueprint/blueprints.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/console/console.h"
#include "platform/format/format.h"
#include "platform/prompt/prompt.h"
#include "yaml/yaml.h"

namespace blueprint {
using internal::Trim;

namespace {

// Null or the empty string count as no answer; a boolean false is an answer.
bool IsEmptyText(const yaml::Value& v) { return v.IsNull() || (v.IsString() && v.AsString().empty()); }

// Lists as "[a b]" in messages.
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? " " : "") + items[i];
  return out + "]";
}

// Secret answers of the text kinds stay out of messages; a secret file answer is a path.
bool MasksAnswer(const std::string& type) { return type == TypeSecretInput || type == TypeSecretEditor; }

}  // namespace

const std::vector<std::string>& ParameterTypes() {
  static const std::vector<std::string> types = {TypeInput,       TypeEditor,        TypeFile,
                                                 TypeSelect,      TypeConfirm,       TypeSecretInput,
                                                 TypeSecretEditor, TypeSecretFile};
  return types;
}


yaml::RecordDesc Variable::YamlRecord() {
  return {"blueprint.Variable",
          {
              yaml::Field<&Variable::Name>("Name"),
              yaml::Field<&Variable::Type>("Type"),
              yaml::Field<&Variable::Value>("Value"),
              yaml::Field<&Variable::Prompt>("Prompt"),
              yaml::Field<&Variable::Default>("Default"),
              yaml::Field<&Variable::DependsOn>("DependsOn"),
              yaml::Field<&Variable::Options>("Options"),
              yaml::Field<&Variable::SaveInZpvals>("SaveInZpvals"),
              yaml::Field<&Variable::ReplaceAsIs>("ReplaceAsIs"),
              yaml::Field<&Variable::RevealOnSummary>("RevealOnSummary"),
              yaml::Field<&Variable::Validate>("Validate"),
              yaml::Field<&Variable::Description>("Description"),
              yaml::Field<&Variable::Label>("Label"),
              yaml::Field<&Variable::IgnoreIfSkipped>("IgnoreIfSkipped"),
              yaml::Field<&Variable::OverrideDefault>("OverrideDefault"),
              yaml::Field<&Variable::AllowEmpty>("AllowEmpty"),
              yaml::Field<&Variable::Meta>("Meta"),
          }};
}

yaml::RecordDesc TemplateConfig::YamlRecord() {
  return {"blueprint.TemplateConfig",
          {
              yaml::Field<&TemplateConfig::Path>("Path"),
              yaml::Field<&TemplateConfig::FullPath>("FullPath"),
              yaml::Field<&TemplateConfig::RenameTo>("RenameTo"),
              yaml::Field<&TemplateConfig::DependsOn>("DependsOn"),
          }};
}

zp::Status Variable::ProcessExpression(const yaml::Map& params, const FnProvider& fnProvider) {
  return ProcessExpressionField(*this, {"Validate", "Options"}, params, Name.Value, fnProvider);
}

zp::Status TemplateConfig::ProcessExpression(const yaml::Map& params, const FnProvider& fnProvider) {
  return ProcessExpressionField(*this, {}, params, Path, fnProvider);
}

// ---- Small helpers ----

namespace internal {

// All-whitespace or empty input gives ""; "  a b \n" becomes "a b", and inner spaces are kept.
std::string Trim(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// True for the empty string as well as for whitespace-only text.
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

}  // namespace internal

// Only these twelve exact spellings are accepted; "yes", "TrUe" or text with surrounding spaces is
// an error.
zp::Result<bool> ParseBool(const std::string& text) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* w : yes) {
    if (text == w) return true;
  }
  for (const char* w : no) {
    if (text == w) return false;
  }
  return format::Errorf("parsing %q: invalid syntax", text);
}

// Strings come back unquoted; any other value is rendered by format::Default.
std::string PlainText(const yaml::Value& v) {
  if (v.IsString()) return v.AsString();
  return format::Default(v);
}

// Value "eu" with label "Europe" gives "eu [Europe]"; GetUserInput rebuilds this text to map a
// selection back to its value.
std::string getOptionTextWithLabel(const VarField& option) {
  if (option.Label.empty()) return option.Value;
  return format::Sprintf("%s [%s]", option.Value, option.Label);
}

// Picks the default text for a select prompt. With no options, or nothing offered, the raw default
// is returned; an empty default takes the first offered entry; a default equal to a labelled
// option's value becomes that option's labelled text. When that text is not among the offered
// entries, the raw default is used, e.g. when options came from !fn and carry no labels.
std::string getDefaultTextWithLabel(const std::string& defaultVal, const std::vector<VarField>& options,
                                    const std::vector<std::string>& offered) {
  if (options.empty() || offered.empty()) return defaultVal;
  if (defaultVal.empty()) return offered.front();
  std::string candidate = defaultVal;
  for (const auto& o : options) {
    if (!o.Label.empty() && o.Value == defaultVal) {
      candidate = getOptionTextWithLabel(o);
      break;
    }
  }
  if (std::find(offered.begin(), offered.end(), candidate) != offered.end()) return candidate;
  return defaultVal;
}

zp::Result<std::string> getFileContents(const std::string& path) { return util::FileRead(path); }

// ---- One parameter ----

yaml::Value Variable::GetDefaultVal() {
  // A default without the !fn tag is returned as written. A failing or empty function result is
  // logged and replaced by false for confirm and by "" otherwise. For confirm, the first result is
  // parsed with ParseBool and also cached in Default.Bool, which GetUserInput uses as the confirm
  // default. Other types return only the first result.
  if (Default.Tag != TagFn) return Default.Value;
  auto r = ProcessCustomFunction(Default.Value);
  if (!r.ok() || r->empty()) {
    std::string msg = r.ok() ? format::Sprintf("function [%s] results is empty", Default.Value) : r.error().message();
    util::Info("Error while processing default value !fn [%s] for [%s]. %s", Default.Value, Name.Value, msg);
    if (Type.Value == TypeConfirm) return false;
    return std::string();
  }
  // Secret variables log SecretMask instead of the computed value.
  util::Verbose("[fn] Processed value of function [%s] is: %s\n", Default.Value,
                IsSecret() ? std::string(SecretMask) : r->front());
  if (Type.Value != TypeConfirm) return r->front();
  auto b = ParseBool(r->front());
  if (!b.ok()) {
    util::Info("Error while processing default value !fn [%s] for [%s]. %s", Default.Value, Name.Value,
               b.error().message());
    return false;
  }
  Default.Bool = *b;
  return *b;
}

// Same pattern for the Value field: an !fn value yields its first result, or "" on any failure,
// which prepareTemplateData treats as "no fixed value" and then asks instead. For confirm, the
// parsed boolean is stored in Value.Bool.
std::string Variable::GetValueFieldVal() {
  if (Value.Tag != TagFn) return Value.Value;
  auto r = ProcessCustomFunction(Value.Value);
  if (!r.ok() || r->empty()) {
    std::string msg = r.ok() ? format::Sprintf("function [%s] results is empty", Value.Value) : r.error().message();
    util::Info("Error while processing !fn [%s]. Please update the value for [%s] manually. %s", Value.Value,
               Name.Value, msg);
    return "";
  }
  util::Verbose("[fn] Processed value of function [%s] is: %s\n", Value.Value,
                IsSecret() ? std::string(SecretMask) : r->front());
  if (Type.Value == TypeConfirm) {
    auto b = ParseBool(r->front());
    if (!b.ok()) {
      util::Info("Error while processing !fn [%s]. Please update the value for [%s] manually. %s", Value.Value,
                 Name.Value, b.error().message());
      return "";
    }
    Value.Bool = *b;
  }
  return r->front();
}

// Builds option texts in declaration order. An !fn option adds every result. An !expr or
// !expression option must evaluate to a list, whose items are rendered with PlainText. A plain
// option adds its value, or its labelled text when withLabels is set. A failing function or
// expression, or a non-list result, stops at once and returns what was gathered; an empty list is
// only logged and skipped. VerifyVariableValue passes withLabels false and the prompt passes true,
// so non-interactive answers must use the bare values.
std::vector<std::string> Variable::GetOptions(yaml::Map& params, bool withLabels, const FnProvider& fnProvider) const {
  std::vector<std::string> out;
  for (const auto& o : Options) {
    if (o.Tag == TagFn) {
      auto r = ProcessCustomFunction(o.Value);
      if (!r.ok()) {
        util::Info("Error while processing !fn [%s]. Please update the value for [%s] manually. %s\n", o.Value,
                   Name.Value, r.error().message());
        return out;
      }
      util::Verbose("[fn] Processed value of function [%s] is: %s\n", o.Value, ListText(*r));
      out.insert(out.end(), r->begin(), r->end());
    } else if (o.Tag == TagExpr || o.Tag == TagExpression) {
      auto r = ProcessCustomExpression(o.Value, params, fnProvider);
      if (!r.ok()) {
        util::Info("Error while processing !expr [%s]. Please update the value for [%s] manually. %s\n", o.Value,
                   Name.Value, r.error().message());
        return out;
      }
      if (!r->IsList()) {
        util::Info("Error while processing !expr [%s]. Please update the value for [%s] manually. %s\n", o.Value,
                   Name.Value, "Return type should be a string array.");
        return out;
      }
      std::vector<std::string> items;
      for (const auto& item : r->AsList()) items.push_back(PlainText(item));
      util::Verbose("[expression] Processed value of expression [%s] is: %v\n", o.Value, ListText(items));
      if (items.empty()) {
        util::Info("Empty response while processing !expr [%s]. Please update the value for [%s] manually. %s\n",
                   o.Value, Name.Value, "Empty array returned.");
        continue;
      }
      out.insert(out.end(), items.begin(), items.end());
    } else {
      out.push_back(withLabels ? getOptionTextWithLabel(o) : o.Value);
    }
  }
  return out;
}

zp::Result<std::string> Variable::GetValidateExpr() const {
  // An empty Validate means no check; any tag other than !expr or !expression is an error, which
  // both callers return before validating or asking.
  if (Validate.Value.empty()) return std::string();
  if (Validate.Tag == TagExpr || Validate.Tag == TagExpression) return Validate.Value;
  return zp::Error("only '!expr' tag is supported for validate attribute");
}

std::string Variable::GetHelpText() const {
  // The description becomes help text only when it differs from the prompt text.
  if (!Description.Value.empty() && Description.Value != Prompt.Value) return Description.Value;
  return "";
}

zp::Status RequiredValidator(const PromptAnswer& answer) {
  // Null and "" fail; whitespace-only text passes here, but validatePrompt trims before calling
  // this.
  if (answer.value.IsNull() || (answer.value.IsString() && answer.value.AsString().empty())) {
    return zp::Error("Value is required");
  }
  return {};
}

PromptValidator validatePrompt(const std::string& name, const std::string& expression, bool allowEmpty,
                               yaml::Map& params, const FnProvider& fnProvider, const std::string& type) {
  // params is captured by reference, so the map must outlive every prompt using this validator,
  // and each validation writes into the caller's map.
  return [name, expression, allowEmpty, &params, fnProvider, type](const PromptAnswer& answer) -> zp::Status {
    yaml::Value value = answer.value;
    if (value.IsString()) {
      std::string text = value.AsString();
      // Choice answers drop their label: "eu [Europe]" is cut at the first "[" and then trimmed to
      // "eu".
      if (answer.choice && text.find('[') != std::string::npos) text = text.substr(0, text.find('['));
      value = Trim(text);
    }
    // With allowEmpty, the required check is skipped, so an empty answer still reaches the
    // expression.
    if (!allowEmpty) {
      if (auto st = RequiredValidator({value, false}); !st.ok()) return st;
    }
    if (expression.empty()) return {};
    // The candidate answer is stored under the variable's own name so that the expression can
    // refer to it; it stays in params after the check, whether or not the check passes.
    if (!name.empty()) params.Set(name, value);
    auto r = ProcessCustomExpression(expression, params, fnProvider);
    if (!r.ok()) return r.error();
    // A non-boolean result is an error rather than being treated as truthy.
    if (!r->IsBool()) return format::Errorf("validation expression [%s] must evaluate to a boolean value", expression);
    if (!r->AsBool()) {
      return format::Errorf("validation [%s] failed with value [%s]", expression,
                            MasksAnswer(type) ? std::string(SecretMask) : PlainText(value));
    }
    return {};
  };
}

zp::Status validateField(const std::string& expression, const Variable& v, yaml::Map& params,
                         const yaml::Value& answer, const FnProvider& fnProvider) {
  if (expression.empty()) return {};
  // Secret variables always allow empty here, whatever AllowEmpty says.
  bool allowEmpty = v.IsSecret() || v.AllowEmpty.Bool;
  auto validator = validatePrompt(v.Name.Value, expression, allowEmpty, params, fnProvider, v.Type.Value);
  if (auto st = validator({answer, false}); !st.ok()) {
    return format::Errorf("validation error for answer value [%v] for variable [%s]: %s",
                          MasksAnswer(v.Type.Value) ? yaml::Value(SecretMask) : answer, v.Name.Value,
                          st.error().message());
  }
  return {};
}

zp::Result<yaml::Value> Variable::VerifyVariableValue(const yaml::Value& answer, yaml::Map& params,
                                                      const FnProvider& fnProvider) {
  // Checks an answer that arrived without a prompt and converts it to the stored value. File types
  // validate the answer as a path and return the file's contents, untrimmed. Select requires an
  // exact match with a bare option value and runs no validation expression. Confirm accepts a
  // boolean or a ParseBool spelling and updates Value.Bool. Other types are validated and returned
  // unchanged.
  auto expression = GetValidateExpr();
  if (!expression.ok()) return format::Errorf("error getting validation expression: %s", expression.error().message());
  const std::string& type = Type.Value;
  if (type == TypeFile || type == TypeSecretFile) {
    if (auto st = validateField(*expression, *this, params, answer, fnProvider); !st.ok()) return st.error();
    std::string path = PlainText(answer);
    util::Verbose("[input] File path %s\n", path);
    auto content = getFileContents(path);
    if (!content.ok()) return format::Errorf("error reading input file [%s]: %s", path, content.error().message());
    return *content;
  }
  if (type == TypeSelect) {
    auto options = GetOptions(params, false, fnProvider);
    util::Verbose("[input] Select options verify for %s: \n%+v\n", Name.Value, ListText(options));
    std::string text = PlainText(answer);
    if (std::find(options.begin(), options.end(), text) != options.end()) return text;
    return format::Errorf("answer [%s] is not one of the available options %v for variable [%s]", text,
                          ListText(options), Name.Value);
  }
  if (type == TypeConfirm) {
    if (answer.IsBool()) {
      Value.Bool = answer.AsBool();
      return answer;
    }
    if (answer.IsString()) {
      auto b = ParseBool(answer.AsString());
      if (!b.ok()) return b.error();
      Value.Bool = *b;
      return *b;
    }
    return format::Errorf("type of value [%v] is not supported", answer);
  }
  if (auto st = validateField(*expression, *this, params, answer, fnProvider); !st.ok()) return st.error();
  return answer;
}

PromptValidator validateFilePath(const std::string& name, const std::string& expression, bool allowEmpty,
                                 yaml::Map& params, const FnProvider& fnProvider) {
  // The inner validator gets no type, so its messages show the path as entered.
  PromptValidator inner = validatePrompt(name, expression, allowEmpty, params, fnProvider);
  return [name, inner](const PromptAnswer& answer) -> zp::Status {
    // The raw answer must be non-empty before trimming; the inner validator and the stat check
    // then use the trimmed text.
    if (auto st = RequiredValidator(answer); !st.ok()) return st;
    if (auto st = inner(answer); !st.ok()) {
      return format::Errorf("validation error for answer value [%v] for variable [%s]: %s", answer.value, name,
                            st.error().message());
    }
    std::string path = Trim(PlainText(answer.value));
    if (!path.empty()) {
      struct stat st;
      // The stat error text goes only to verbose output; the user sees just "file not found".
      if (::stat(path.c_str(), &st) != 0) {
        util::Verbose("[input] error in file stat: %s\n",
                      format::Sprintf("stat %s: %s", path, repository::ErrnoText(errno)));
        return format::Errorf("file not found on path %s", path);
      }
      // An existing directory is rejected; any other kind of existing entry passes.
      if (S_ISDIR(st.st_mode)) return zp::Error("given path is a directory, file path is needed");
    }
    return {};
  };
}

zp::Result<yaml::Value> Variable::GetUserInput(const yaml::Value& defaultVal, yaml::Map& params,
                                               const FnProvider& fnProvider, const AskOptions& opts) {
  // Builds one Question per type and asks through opts.Get(). When Prompt is empty, the message is
  // built from the type's format and the variable name. An unknown type returns "" without asking.
  auto expression = GetValidateExpr();
  if (!expression.ok()) return format::Errorf("error getting validation expression: %s", expression.error().message());
  Prompter& kit = opts.Get();
  const std::string& type = Type.Value;
  std::string defaultText = PlainText(defaultVal);
  auto message = [&](const char* fmt) { return Prompt.Value.empty() ? format::Sprintf(fmt, Name.Value) : Prompt.Value; };
  Question q;
  q.Help = GetHelpText();
  auto replaceEmpty = [&](std::string reply) {
    if (reply.empty()) {
      util::Verbose("[input] Empty response for field %s, replaced with the default value\n", Name.Value);
      return defaultText;
    }
    return reply;
  };

  if (type == TypeInput) {
    q.Message = message("What is the value of %s?");
    q.Default = defaultText;
    q.Validators.push_back(validatePrompt(Name.Value, *expression, AllowEmpty.Bool, params, fnProvider, type));
    auto r = kit.Input(q);
    if (!r.ok()) return r.error();
    return Trim(*r);
  }
  if (type == TypeSecretInput) {
    q.Message = message("What is the value of %s?");
    // Secret input sets no Default on the question and allows empty in its validator, so an empty
    // reply can fall back to the default text below.
    q.Validators.push_back(validatePrompt(Name.Value, *expression, true, params, fnProvider, type));
    auto r = kit.Password(q);
    if (!r.ok()) return r.error();
    return replaceEmpty(Trim(*r));
  }
  if (type == TypeEditor || type == TypeSecretEditor) {
    q.Message = message("What is the value of %s?");
    q.Default = defaultText;
    // Editors pass allowEmpty false, so an empty reply only reaches replaceEmpty when the prompter
    // skips its validators.
    q.Validators.push_back(validatePrompt(Name.Value, *expression, false, params, fnProvider, type));
    auto r = kit.Editor(q);
    if (!r.ok()) return r.error();
    return replaceEmpty(Trim(*r));
  }
  if (type == TypeSelect) {
    q.Message = message("Select value for %s?");
    q.Options = GetOptions(params, true, fnProvider);
    q.Default = getDefaultTextWithLabel(defaultText, Options, q.Options);
    util::Verbose("[input] Select options prompt for %s with default value '%s' \n%+v\n", Name.Value, q.Default,
                  ListText(q.Options));
    q.Validators.push_back(validatePrompt(Name.Value, *expression, false, params, fnProvider, type));
    auto r = kit.Select(q);
    if (!r.ok()) {
      return format::Errorf("error rendering '%s', for the field %s: %s", Prompt.Value, Name.Value, r.error().message());
    }
    // Maps the selected labelled text back to its option value; texts from !fn or !expr options
    // match nothing here and are returned as selected.
    for (const auto& o : Options) {
      if (getOptionTextWithLabel(o) == *r) return o.Value;
    }
    return *r;
  }
  if (type == TypeConfirm) {
    q.Message = message("%s?");
    // The confirm default comes from Default.Bool, set by GetDefaultVal or by an override default,
    // not from defaultText.
    q.DefaultBool = Default.Bool;
    q.Validators.push_back(validatePrompt(Name.Value, *expression, false, params, fnProvider, type));
    auto r = kit.Confirm(q);
    if (!r.ok()) return r.error();
    // Also kept in Value.Bool; prepareTemplateData copies confirm variables back so the answer
    // persists.
    Value.Bool = *r;
    return *r;
  }
  if (type == TypeFile || type == TypeSecretFile) {
    q.Message = message("What is the file path (relative/absolute) for %s?");
    q.Default = defaultText;
    q.Validators.push_back(validateFilePath(Name.Value, *expression, false, params, fnProvider));
    auto r = kit.Input(q);
    std::string path = r.ok() ? Trim(*r) : "";
    util::Verbose("[input] Reading file contents from path: %s\n", path);
    auto content = getFileContents(path);
    if (!content.ok()) return content.error();
    if (!r.ok()) return r.error();
    // Unlike VerifyVariableValue, prompted file contents are trimmed.
    return Trim(*content);
  }
  return std::string();
}

// ---- Prompt kit ----

zp::Result<std::string> Prompter::Select(const Question& q) {
  // Checks shared by every prompter before DoSelect: at least one option, and a non-empty default
  // must be one of the options; an empty default is allowed.
  if (q.Options.empty()) return zp::Error("please provide options to select from");
  if (!q.Default.empty() && std::find(q.Options.begin(), q.Options.end(), q.Default) == q.Options.end()) {
    return format::Errorf("default value %q not found in options", q.Default);
  }
  return DoSelect(q);
}

namespace {

// Adapts each validator to the prompt library's answer: a Bool answer becomes a YAML boolean, any
// other kind becomes its text, and Choice answers set `choice` so that validatePrompt strips
// labels.
std::vector<prompt::Validator> Convert(const Question& q) {
  std::vector<prompt::Validator> out;
  for (const auto& v : q.Validators) {
    out.push_back([v](const prompt::Answer& a) {
      PromptAnswer answer;
      answer.choice = a.kind == prompt::Answer::Kind::Choice;
      answer.value = a.kind == prompt::Answer::Kind::Bool ? yaml::Value(a.boolean) : yaml::Value(a.text);
      return v(answer);
    });
  }
  return out;
}

}  // namespace

zp::Result<std::string> KitPrompter::Input(const Question& q) {
  return Kit().Input({q.Message, q.Default, q.Help}, Convert(q));
}
zp::Result<std::string> KitPrompter::Password(const Question& q) {
  return Kit().Password({q.Message, q.Help}, Convert(q));
}
zp::Result<std::string> KitPrompter::Editor(const Question& q) {
  return Kit().Editor({q.Message, q.Default, q.Help}, Convert(q));
}
zp::Result<bool> KitPrompter::Confirm(const Question& q) {
  return Kit().Confirm({q.Message, q.DefaultBool, q.Help}, Convert(q));
}
zp::Result<std::string> KitPrompter::DoSelect(const Question& q) {
  return Kit().Select({q.Message, q.Options, q.Default, q.Help, q.PageSize}, Convert(q));
}

// Created on first use and shared by every caller.
Prompter& DefaultPrompter() {
  static KitPrompter prompter;
  return prompter;
}

// ---- Data preparation ----

PreparedData NewPreparedData() { return PreparedData{}; }

// Works on copies: named secrets present in TemplateData and every value in Secrets are masked,
// while SummaryData and Values are printed as stored.
std::string PreparedData::DebugString(const std::vector<std::string>& secretNames) const {
  yaml::Map data = TemplateData;
  for (const auto& name : secretNames) {
    if (data.Contains(name)) data.Set(name, SecretMask);
  }
  yaml::Map secrets = Secrets;
  for (auto& [k, v] : secrets) v = SecretMask;
  return format::Sprintf("&blueprint.PreparedData{TemplateData:%#v, SummaryData:%#v, Values:%#v, Secrets:%#v}",
                         yaml::Value(data), yaml::Value(SummaryData), yaml::Value(Values), yaml::Value(secrets));
}

zp::Result<std::map<std::string, std::string>> GetValuesFromAnswersFile(const std::string& path) {
  struct stat st;
  // A missing path gets its own message before any read; the file must be a flat mapping of names
  // to strings.
  if (::stat(path.c_str(), &st) != 0) return format::Errorf("blueprint answers file not found in path %s", path);
  auto bytes = util::FileRead(path);
  if (!bytes.ok()) return bytes.error();
  std::map<std::string, std::string> answers;
  if (auto s = yaml::Unmarshal(*bytes, &answers); !s.ok()) return s.error();
  return answers;
}

namespace {

// Stores one variable's result in PreparedData. A variable skipped with IgnoreIfSkipped, or one
// with no value or an empty value, is left out of the summary and of Values or Secrets, but
// TemplateData always receives it. Secrets enter TemplateData as the text "!value <name>" unless
// ReplaceAsIs is set, and enter the summary as SecretMask unless RevealOnSummary is set.
void saveItemToTemplateDataMap(const Variable& v, const std::optional<yaml::Value>& value, PreparedData& data) {
  bool leftOut = (v.IgnoreIfSkipped.Bool && v.Meta.PromptSkipped) || !value || IsEmptyText(*value);
  yaml::Value val;
  if (v.Type.Value == TypeConfirm) {
    // True only for boolean true or the exact text "true", so "True" or "1" store false.
    val = value && ((value->IsBool() && value->AsBool()) || (value->IsString() && value->AsString() == "true"));
  } else {
    val = value ? *value : yaml::Value(std::string());
  }
  const std::string& name = v.Name.Value;
  if (!v.IsSecret()) {
    if (!leftOut) {
      data.SummaryData.Set(v.Label.Value, val);
      // Summary keys are labels, not names; Values only gets variables marked SaveInZpvals.
      if (v.SaveInZpvals.Bool) data.Values.Set(name, val);
    } else {
      util::Verbose(
          "[dataPrep] Skipping parameter [%s] from summary-table/value-files because IgnoreIfSkipped is true and "
          "PromptIf is false\n",
          name);
    }
    data.TemplateData.Set(name, val);
    return;
  }
  if (!leftOut) {
    data.SummaryData.Set(v.Label.Value, v.RevealOnSummary.Bool ? val : yaml::Value(SecretMask));
    data.Secrets.Set(name, val);
  } else {
    util::Verbose(
        "[dataPrep] Skipping secret parameter [%s] from summary-table/value-files because IgnoreIfSkipped is true and "
        "PromptIf is false\n",
        name);
  }
  data.TemplateData.Set(name, v.ReplaceAsIs.Bool ? val : yaml::Value("!value " + name));
}

void skipQuestionOnCondition(Variable& v, yaml::Value value, bool conditionValue, PreparedData& data) {
  // A skipped confirm with no default is stored as false; PromptSkipped is set first so
  // IgnoreIfSkipped can leave the variable out.
  if (v.Type.Value == TypeConfirm && IsEmptyText(value)) value = false;
  v.Meta.PromptSkipped = true;
  saveItemToTemplateDataMap(v, value, data);
  // Logs the value passed by the caller: prepareTemplateData passes `holds != InvertBool`, so with
  // holds false and InvertBool true the log shows true.
  util::Verbose("[dataPrep] Skipping question for parameter [%s] because PromptIf [%s] value is %t\n", v.Name.Value,
                v.DependsOn.Value, conditionValue);
}

}  // namespace

zp::Status BlueprintConfig::prepareTemplateData(const std::string& answersFile, bool strictAnswers,
                                                bool useDefaultsAsValue, bool upMode,
                                                const std::map<std::string, std::string>* overrideDefaults,
                                                std::map<std::string, std::string>* answersMap, PreparedData& data,
                                                const FnProvider& fnProvider, const AskOptions& opts) {
  // Answers come from answersMap when one is given, otherwise from the answers file; without
  // either, every variable not settled otherwise is prompted for.
  std::map<std::string, std::string> fileAnswers;
  std::map<std::string, std::string>* answers = nullptr;
  if (answersMap != nullptr) {
    util::Verbose("[dataPrep] Using answers map (strict: %t) instead of asking questions from console\n",
                  strictAnswers);
    answers = answersMap;
  } else if (!answersFile.empty()) {
    util::Verbose("[dataPrep] Using answers file [%s] (strict: %t) instead of asking questions from console\n",
                  answersFile, strictAnswers);
    auto read = GetValuesFromAnswersFile(answersFile);
    if (!read.ok()) return read.error();
    fileAnswers = std::move(*read);
    answers = &fileAnswers;
  }
  // Strict answers from either source also set SkipFinalPrompt.
  if (answers != nullptr && strictAnswers) SkipFinalPrompt = true;

  for (auto& param : Variables) {
    // Each variable is processed as a copy, leaving the declared Variables unchanged apart from
    // the confirm write-back at the end of the loop.
    Variable v = param;
    (void)v.ProcessExpression(data.TemplateData, fnProvider);
    const std::string name = v.Name.Value;
    const bool secret = v.IsSecret();

    yaml::Value defaultVal;
    // An override default applies only to variables marked OverrideDefault and only when the
    // override map holds the name.
    if (v.OverrideDefault.Bool && overrideDefaults != nullptr && util::MapContainsKeyWithVal(*overrideDefaults, name)) {
      const std::string& text = overrideDefaults->at(name);
      if (v.Type.Value == TypeConfirm) {
        auto b = ParseBool(text);
        if (!b.ok()) {
          util::Info("Error while processing default value !fn [%s] for [%s]. %s", text, name, b.error().message());
          return b.error();
        }
        v.Default.Bool = *b;
      }
      defaultVal = text;
      // In up mode, the answer for an overridden variable is erased, so the override default is
      // used instead; with answersMap this changes the caller's map.
      if (upMode && answers != nullptr) answers->erase(name);
    } else {
      defaultVal = v.GetDefaultVal();
    }

    // A blank DependsOn means the variable is always considered; a false condition stores the
    // default without asking.
    if (!Trim(v.DependsOn.Value).empty()) {
      auto holds = ParseDependsOnValue(v.DependsOn, data.TemplateData);
      if (!holds.ok()) return holds.error();
      if (!*holds) {
        skipQuestionOnCondition(v, defaultVal, *holds != v.DependsOn.InvertBool, data);
        continue;
      }
    }

    // A non-empty fixed Value bypasses every answer source; if it evaluates to "" (a failed !fn),
    // the variable is handled as if no Value were set.
    if (!v.Value.Value.empty()) {
      std::string fixed = v.GetValueFieldVal();
      if (!fixed.empty()) {
        saveItemToTemplateDataMap(v, v.Type.Value == TypeConfirm ? yaml::Value(v.Value.Bool) : yaml::Value(fixed),
                                  data);
        util::Verbose("[dataPrep] Skipping question for parameter [%s] because value [%s] is present\n", name,
                      secret ? std::string(SecretMask) : v.Value.Value);
        continue;
      }
      util::Verbose("[dataPrep] Parsed value for parameter [%s] is empty, therefore not being skipped\n", name);
    }

    std::optional<yaml::Value> value;
    // Order of sources: the answers, then the default when useDefaultsAsValue is set and the
    // default is non-empty, then a prompt.
    if (answers != nullptr && util::MapContainsKeyWithVal(*answers, name)) {
      auto r = v.VerifyVariableValue(answers->at(name), data.TemplateData, fnProvider);
      if (!r.ok()) return r.error();
      value = *r;
      util::Info("[dataPrep] Using answer file value [%v] for variable [%s]\n", secret ? yaml::Value(SecretMask) : *r,
                 name);
    } else if (useDefaultsAsValue && !IsEmptyText(defaultVal)) {
      auto r = v.VerifyVariableValue(defaultVal, data.TemplateData, fnProvider);
      if (!r.ok()) return r.error();
      value = *r;
      util::Verbose(
          "[dataPrep] Use Defaults as Value mode: Skipping question for parameter [%s] because default value [%v] is "
          "present\n",
          name, secret ? yaml::Value(SecretMask) : *r);
    } else {
      // Strict answers require an answer for every variable not marked IgnoreIfSkipped.
      if (answers != nullptr && strictAnswers && !v.IgnoreIfSkipped.Bool) {
        return format::Errorf("variable with name [%s] could not be found in answers file", name);
      }
      util::Verbose("[dataPrep] Processing template variable [Name: %s, Type: %s]\n", name, v.Type.Value);
      // An IgnoreIfSkipped variable without prompt text is not asked; it is saved with no value
      // and so stays out of the summary.
      if (!v.IgnoreIfSkipped.Bool || !v.Prompt.Value.empty()) {
        auto r = v.GetUserInput(defaultVal, data.TemplateData, fnProvider, opts);
        if (!r.ok()) return r.error();
        value = *r;
      }
    }
    saveItemToTemplateDataMap(v, value, data);
    // Only confirm variables are copied back, so the declared variable keeps its Value.Bool for
    // later use.
    if (v.Type.Value == TypeConfirm) param = v;
  }
  return {};
}

}  // namespace blueprint
