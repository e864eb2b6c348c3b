// Text templates in the double-brace language: "{{ .Name | upper }}", conditions, loops,
// variables, named templates, and the function library blueprint authors expect.
//
//   tmpl::Template t("values.yaml.tmpl");
//   t.Funcs(tmpl::Library()).Funcs({{"kebabcase", tmpl::StringFunc(ToKebabCase)}});
//   if (auto st = t.Parse(text); !st) ...;
//   zp::Result<std::string> out = t.Execute(data);
//
// Errors name the template and line: "template: NAME:LINE: message" when parsing,
// "template: NAME:LINE:COL: executing "NAME" at <action>: message" when executing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "platform/template/library.h"
#include "platform/template/parse.h"
#include "platform/template/value.h"
#include "yaml/value.h"

namespace tmpl {

// A template function. Arguments arrive as written, the piped value last. A failure becomes
// "error calling NAME: MESSAGE"; an error made by ArgError reads as given.
using Func = std::function<zp::Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

// The function library (strings, lists, dictionaries, defaults, encodings, dates, arithmetic,
// regular expressions, versions, paths and URLs, digests, environment, types).
FuncMap Library(const LibraryOptions& opts = {});

// A one-text function, such as a caller's own case conversion.
Func StringFunc(std::function<std::string(const std::string&)> fn);

// Argument errors, reported without the "error calling" prefix.
zp::Error ArgError(std::string message);

class Template {
 public:
  explicit Template(std::string name);

  const std::string& Name() const { return name_; }
  // Adds or replaces functions; must come before Parse.
  Template& Funcs(const FuncMap& funcs);
  // Parses text as this template's body; "define"d templates join the set.
  zp::Status Parse(std::string_view text);
  // Runs the template with `data` as dot and "$". Functions that change maps (set, unset,
  // merge) work on a copy of the data, never on the caller's tree.
  zp::Result<std::string> Execute(const yaml::Value& data) const;
  zp::Result<std::string> ExecuteTemplate(std::string_view name, const yaml::Value& data) const;
  // Whether a template of that name has been parsed.
  bool Has(std::string_view name) const { return trees_.count(name) > 0; }
  // An execution whose output would pass this many bytes fails instead.
  Template& OutputLimit(std::size_t bytes) {
    outputLimit_ = bytes;
    return *this;
  }

  // An execution that walks more than this many actions and commands fails instead; 0, the
  // default, sets no bound (a template may loop for as long as its data asks).
  Template& StepLimit(std::uint64_t steps) {
    stepLimit_ = steps;
    return *this;
  }

  static constexpr std::size_t kDefaultOutputLimit = std::size_t{64} << 20;

 private:
  std::string name_;
  std::size_t outputLimit_ = kDefaultOutputLimit;
  std::uint64_t stepLimit_ = 0;
  FuncMap funcs_;
  TreeSet trees_;
  // Whether the text calls a function that changes maps in place, so the data must be copied.
  bool mutates_ = false;
};

// Parses and runs a template with the library plus `extra` functions in one call.
zp::Result<std::string> Render(std::string_view name, std::string_view text, const yaml::Value& data,
                               const FuncMap& extra = {});

}  // namespace tmpl
