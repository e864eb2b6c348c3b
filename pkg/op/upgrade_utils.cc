/*
 * Carries chosen values from the custom resource that is running into the new version's default
 * custom resource, using yq. Preserved values, taken from the answers, map a target path either to
 * a path text or to a mapping of versions to entries. resolvePreservedRefs turns them into
 * existance/expression pairs for the running version. mergedCustomResource asks yq which existance
 * expressions are non-null in the replaced file, reads the matching expressions, and builds one
 * assignment expression whose literals travel in ZP_CARRIED_n environment variables. That
 * expression is evaluated on the default file. useNewCustomResourceFile drives the whole merge,
 * and any failure ends the run.
 */
#include "pkg/op/upgrade_utils.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "blueprintlib/pkg/osHelper/os_helper.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_state.h"
#include "pkg/op/op_steps.h"
#include "pkg/op/op_util.h"
#include "pkg/op/op_values.h"
#include "platform/format/format.h"
#include "platform/process/process.h"
#include "yaml/yaml.h"


namespace op {

namespace {

// Carried variables are this prefix plus their index: ZP_CARRIED_0, ZP_CARRIED_1 and so on.
constexpr const char* kCarriedPrefix = "ZP_CARRIED_";

// Non-text keys, such as a number, are formatted to text so they can be sorted and compared as
// text.
std::string keyText(const yaml::Value& key) { return key.IsString() ? key.AsString() : format::Default(key); }

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Sorted (key text, value) pairs of a mapping, so the literal is the same from run to run.
std::vector<std::pair<std::string, const yaml::Value*>> sortedEntries(const yaml::Map& m) {
  std::vector<std::pair<std::string, const yaml::Value*>> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.emplace_back(keyText(k), &v);
  // stable_sort keeps map order for keys whose text is equal.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

zp::Error notSupported(const std::string& targetPath) {
  return format::Errorf("Not supported value in the preserved CR values, under key %s\n", targetPath);
}

// One entry of a version mapping: a text, or a mapping with "existance" and "expression"
// (either may stand in for a missing other one).
zp::Result<std::optional<preservedRef>> versionEntryRef(const yaml::Value& entry, const std::string& targetPath) {
  if (entry.IsString()) {
    if (entry.AsString().empty()) return std::optional<preservedRef>();
    return std::optional<preservedRef>(preservedRef{entry.AsString(), entry.AsString()});
  }
  // Lists, numbers and other kinds give no ref rather than an error.
  if (!entry.IsMap()) return std::optional<preservedRef>();
  std::string fields[2];
  const char* names[2] = {"existance", "expression"};
  for (int i = 0; i < 2; ++i) {
    const yaml::Value* f = entry.AsMap().Get(names[i]);
    if (f == nullptr || f->IsNull()) continue;
    if (!f->IsString()) return notSupported(targetPath);
    fields[i] = f->AsString();
  }
  if (fields[0].empty() && fields[1].empty()) return notSupported(targetPath);
  if (fields[0].empty()) fields[0] = fields[1];
  if (fields[1].empty()) fields[1] = fields[0];
  return std::optional<preservedRef>(preservedRef{fields[0], fields[1]});
}

util::CmdResult runYq(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
  proc::Command cmd;
  cmd.Name = "yq";
  cmd.Args = std::move(args);
  // cmd.Env is set only when there are values to carry.
  if (!extraEnv.empty()) cmd.Env = proc::EnvironWith(extraEnv, kCarriedPrefix);
  return util::ProcessCmdResult(std::move(cmd));
}

// yq's answer as a list with one entry per expression asked.
zp::Result<yaml::Value::List> decodeResultList(const std::string& output, std::size_t want) {
  yaml::Value v;
  if (auto st = yaml::Unmarshal(output, &v); !st.ok()) return st.error();
  if (!v.IsList()) return format::Errorf("expected a list of %d results, got %s", want, yaml::KindName(v.kind()));
  if (v.AsList().size() != want) {
    return format::Errorf("expected %d results, one per reference, got %d", want, v.AsList().size());
  }
  return std::move(v.AsList());
}

}  // namespace

int versionCompareSegment(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Only major, minor and patch are compared, so pre-release or build parts never change the order.
int versionCompare(const semver::Version& a, const semver::Version& b) {
  if (int c = versionCompareSegment(a.Major(), b.Major()); c != 0) return c;
  if (int c = versionCompareSegment(a.Minor(), b.Minor()); c != 0) return c;
  return versionCompareSegment(a.Patch(), b.Patch());
}

zp::Result<std::optional<preservedRef>> resolveVersionLine(const semver::Version& running, const yaml::Map& versions,
                                                           const std::string& targetPath) {
  const std::string runningText = running.String();
  for (const auto& [k, v] : versions) {
    // An exact text match wins before any key is parsed, so invalid keys elsewhere do not matter
    // in that case.
    if (keyText(k) == runningText) return versionEntryRef(v, targetPath);
  }
  struct Key {
    std::string text;
    semver::Version version;
    const yaml::Value* value;
  };
  std::vector<Key> keys;
  for (const auto& [k, v] : versions) {
    std::string text = keyText(k);
    auto parsed = semver::Version::Parse(text);
    // Without an exact match, every key must parse as a version, or the whole lookup fails.
    if (!parsed.ok()) {
      return format::Errorf("Not supported value in the preserved CR values, under key %s, the version is not valid\n",
                            text);
    }
    keys.push_back(Key{text, *parsed, &v});
  }
  // Highest first; equal versions by their text so the choice is the same every run.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    int c = versionCompare(a.version, b.version);
    return c != 0 ? c > 0 : a.text < b.text;
  });
  for (const Key& k : keys) {
    // Newer keys are skipped. With keys 1.0.0, 2.0.0 and 3.0.0 and running 2.5.0, 2.0.0 is chosen;
    // running 0.9.0 chooses none.
    if (versionCompare(k.version, running) > 0) continue;
    std::vector<std::string> sorted;
    for (const Key& s : keys) sorted.push_back(s.text);
    util::Verbose("Using key %s for old: %s to new %s, from keys: %s\n", k.text, runningText, k.version.String(),
                  "[" + join(sorted, " ") + "]");
    return versionEntryRef(*k.value, targetPath);
  }
  return std::optional<preservedRef>();
}

// "" is skipped, and "." means the target path itself. Any other text serves as both existance and
// expression. A mapping goes through the version lookup, with "." standing for the path. Any other
// kind, null included, is an error.
zp::Result<PreservedRefs> resolvePreservedRefs(const PreservedValues& preserved, const semver::Version& running) {
  PreservedRefs refs;
  for (const auto& [path, value] : preserved) {
    if (value.IsString()) {
      const std::string& s = value.AsString();
      if (s.empty()) continue;
      refs[path] = s == "." ? preservedRef{path, path} : preservedRef{s, s};
    } else if (value.IsMap()) {
      auto ref = resolveVersionLine(running, value.AsMap(), path);
      if (!ref.ok()) return ref.error();
      if (!ref->has_value()) continue;
      preservedRef r = **ref;
      if (r.existance == ".") r.existance = path;
      if (r.expression == ".") r.expression = path;
      refs[path] = r;
    } else {
      return notSupported(path);
    }
  }
  return refs;
}

std::string describePreservedRefs(const PreservedRefs& refs) {
  std::vector<std::string> parts;
  // A ref for ".a" to itself prints as "map[.a:{.a .a}]".
  for (const auto& [path, r] : refs) parts.push_back(path + ":{" + r.existance + " " + r.expression + "}");
  return "map[" + join(parts, " ") + "]";
}

// The index is the count of entries before this one, so names never repeat within one
// CarriedValues.
std::string CarriedValues::Add(const std::string& value) {
  std::string name = kCarriedPrefix + std::to_string(env_.size());
  env_.push_back(name + "=" + value);
  return name;
}

// strenv makes yq keep the value as text, while env makes yq parse it as YAML, so "true" and
// "3.000000" stay typed.
std::string CarriedValues::Text(const std::string& text) { return "strenv(" + Add(text) + ")"; }
std::string CarriedValues::Scalar(const std::string& literal) { return "env(" + Add(literal) + ")"; }

std::pair<bool, std::vector<std::string>> shouldAddStyle(const yaml::Map& mapping) {
  std::vector<std::string> keys;
  // Returns the sorted keys whose values are text, with true when there is at least one.
  for (const auto& [k, v] : sortedEntries(mapping)) {
    if (v->IsString()) keys.push_back(k);
  }
  return {!keys.empty(), keys};
}

std::string mapToString(const yaml::Map& mapping, const std::string& path, CarriedValues& carried) {
  auto entries = sortedEntries(mapping);
  std::vector<std::string> keyRefs;
  std::vector<std::string> styled;
  for (const auto& [k, v] : entries) {
    // All keys are carried before any value. For {b: "x", a: 1} at .s, a is _0 and b is _1, the
    // value 1 is env(_2) and "x" is strenv(_3). The style clause names strenv(ZP_CARRIED_1).
    keyRefs.push_back(carried.Text(k));
    if (v->IsString()) styled.push_back(keyRefs.back());
  }
  // The clause addresses where the mapping is assigned, so it reaches the texts just written.
  if (!styled.empty()) carried.AddStyleClause("| " + path + "[" + join(styled, ", ") + "] style=\"double\"");
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    parts.push_back("(" + keyRefs[i] + "):" +
                    yqResultToYamlValue(*entries[i].second, path + "[" + keyRefs[i] + "]", carried));
  }
  return "{" + join(parts, ", ") + "}";
}

std::string yqResultToYamlValue(const yaml::Value& value, const std::string& path, CarriedValues& carried) {
  switch (value.kind()) {
    case yaml::Kind::Null:
      return carried.Scalar("null");
    case yaml::Kind::Bool:
      return carried.Scalar(value.AsBool() ? "true" : "false");
    case yaml::Kind::Int:
    case yaml::Kind::Uint:
    case yaml::Kind::Float:
      // Numbers arrive as JSON numbers would: floating point, written with six decimals.
      return carried.Scalar(format::Sprintf("%f", value.ToDouble()));
    case yaml::Kind::String:
      return carried.Text(value.AsString());
    case yaml::Kind::CustomTag:
      // Only the tagged value's text is carried; the tag itself is dropped.
      return carried.Text(value.AsCustomTag().Value);
    case yaml::Kind::List: {
      std::vector<std::string> parts;
      const auto& list = value.AsList();
      for (std::size_t i = 0; i < list.size(); ++i) {
        parts.push_back(yqResultToYamlValue(list[i], path + "[" + std::to_string(i) + "]", carried));
      }
      return "[" + join(parts, ",") + "]";
    }
    case yaml::Kind::Map:
      return mapToString(value.AsMap(), path, carried);
    // The ordered pairs are copied into a Map, and mapToString sorts them anyway.
    case yaml::Kind::MapSlice: {
      yaml::Map m;
      for (const auto& item : value.AsMapSlice()) m.Set(item.Key, item.Value);
      return mapToString(m, path, carried);
    }
  }
  // Reached only for a kind outside the cases above, which is written as null.
  return carried.Scalar("null");
}

// Paths and values are paired by index and stop at the shorter list. One CarriedValues spans all
// assignments, so the numbering keeps climbing, as in ".a = strenv(ZP_CARRIED_0) | .b =
// env(ZP_CARRIED_1)".
std::string carryExpression(const std::vector<std::string>& targetPaths, const std::vector<yaml::Value>& values,
                            CarriedValues& carried) {
  std::vector<std::string> assignments;
  for (std::size_t i = 0; i < targetPaths.size() && i < values.size(); ++i) {
    // The clauses are cleared before each value, so each assignment gets only the style clauses
    // its own literal made.
    carried.ClearStyleClauses();
    std::string literal = yqResultToYamlValue(values[i], targetPaths[i], carried);
    std::string assignment = format::Sprintf("%s = %s", targetPaths[i], literal);
    const auto& clauses = carried.StyleClauses();
    for (std::size_t c = 0; c < clauses.size(); ++c) assignment += (c == 0 ? "" : " ") + clauses[c];
    assignments.push_back(std::move(assignment));
  }
  carried.ClearStyleClauses();
  return join(assignments, " | ");
}

std::string preservedValuesKey(const std::string& serverType) {
  // Every server type other than "cnx-deploy" uses the release key.
  return serverType == "cnx-deploy" ? "PreserveCrValuesDeploy" : "PreserveCrValuesRelease";
}

zp::Result<PreservedValues> decodePreservedValues(const std::string& text) {
  PreservedValues values;
  // Empty text means nothing is preserved, not an error.
  if (text.empty()) return values;
  if (auto st = yaml::Unmarshal(text, &values); !st.ok()) return st.error();
  // Version keys are read as their own text ("24.10" is not the number 24.1).
  std::map<std::string, std::map<std::string, yaml::Value>> versionMaps;
  (void)yaml::Unmarshal(text, &versionMaps);
  // Only entries that are mappings in the first decode and also appear in versionMaps get their
  // text-keyed form.
  for (auto& [path, value] : values) {
    if (!value.IsMap()) continue;
    auto it = versionMaps.find(path);
    if (it == versionMaps.end()) continue;
    yaml::Map textKeyed;
    for (auto& [k, v] : it->second) textKeyed.Set(k, std::move(v));
    value = std::move(textKeyed);
  }
  return values;
}

bool isPreserveMetadataName(const Answers& answers, const std::string& serverType) {
  auto values = decodePreservedValues(Answer(answers, preservedValuesKey(serverType)));
  if (!values.ok()) util::Fatal("Error while processing preserved CR values: %s", values.error().message());
  auto it = values->find(".metadata.name");
  // An empty text value still counts, because only an absent or null entry gives false.
  return it != values->end() && !it->second.IsNull();
}

zp::Result<std::string> mergedCustomResource(const PreservedRefs& refs, const std::string& replacedPath,
                                             const std::string& defaultPath) {
  std::vector<std::string> paths;
  std::vector<const preservedRef*> ordered;
  std::vector<std::string> tests;
  // paths, ordered and tests are parallel: index i of each describes the same ref, and the yq
  // answers are matched back by that index.
  for (const auto& [path, r] : refs) {
    paths.push_back(path);
    ordered.push_back(&r);
    tests.push_back(r.existance + " != null");
  }
  // One yq call tests all references at once, as "[.a != null, .b != null]".
  auto exists = runYq({"eval", "[" + join(tests, ", ") + "]", replacedPath}, {});
  if (!exists.status.ok()) {
    return format::Errorf("Error while extracting existence of the cluster values from %s: %s\n", replacedPath,
                          exists.status.error().message());
  }
  auto flags = decodeResultList(exists.output, tests.size());
  if (!flags.ok()) {
    return format::Errorf("Error while processing existence of the cluster values: %s\n", flags.error().message());
  }
  std::vector<std::string> selectedPaths;
  std::vector<std::string> selectedExpressions;
  for (std::size_t i = 0; i < flags->size(); ++i) {
    const yaml::Value& f = (*flags)[i];
    // An answer that is not a boolean is an error that names its index.
    if (!f.IsBool()) {
      return format::Errorf("Error while processing existence of the cluster values: %s\n",
                            format::Sprintf("result %d is not a boolean", i));
    }
    if (!f.AsBool()) continue;
    selectedPaths.push_back(paths[i]);
    selectedExpressions.push_back(ordered[i]->expression);
  }
  // This call runs even when nothing was selected, as "[]", so its failure aborts before the
  // fallback to the default file.
  auto current = runYq({"eval", "[" + join(selectedExpressions, ", ") + "]", replacedPath}, {});
  if (!current.status.ok()) {
    return format::Errorf("Error while extracting current cluster values from %s: %s\n", replacedPath,
                          current.status.error().message());
  }
  // When no preserved value exists in the cluster copy, the default file's text is returned
  // unchanged.
  if (selectedPaths.empty()) {
    auto text = util::FileRead(defaultPath);
    if (!text.ok()) {
      return format::Errorf("Error while generating custom resource from new version: %s\n", text.error().message());
    }
    return std::move(*text);
  }
  auto values = decodeResultList(current.output, selectedPaths.size());
  if (!values.ok()) {
    return format::Errorf("Error while processing current cluster values: %s\n", values.error().message());
  }
  CarriedValues carried;
  std::string expression = carryExpression(selectedPaths, *values, carried);
  // The carried values go in the environment of this call only, since the expression names them.
  auto merged = runYq({"eval", expression, defaultPath}, carried.Env());
  if (!merged.status.ok()) {
    return format::Errorf("Error while generating custom resource from new version: %s\n",
                          merged.status.error().message());
  }
  return std::move(merged.output);
}

}  // namespace op

namespace op {

// Logs the running version, resolves the refs, merges, and hands the merged text to CreateCRFile.
// Each step ends the run on failure.
void mergeYamlStructures(const std::string& serverType, const std::string& ns, const std::string& stamp,
                         const PreservedValues& preserved, const semver::Version& running,
                         const std::string& replacedPath, const std::string& defaultPath) {
  util::Info("Upgrading from old version %s\n", running.String());
  auto refs = resolvePreservedRefs(preserved, running);
  if (!refs.ok()) util::Fatal("%s", refs.error().message());
  util::Verbose("Using preserved CR values: %s\n", describePreservedRefs(*refs));
  auto merged = mergedCustomResource(*refs, replacedPath, defaultPath);
  if (!merged.ok()) util::Fatal("%s", merged.error().message());
  if (auto st = CreateCRFile(serverType, ns, stamp, *merged); !st.ok()) {
    util::Fatal("Error while generating custom resource file from new version: %s\n", st.error().message());
  }
}

}  // namespace op

namespace op {

std::string getCrOriginalFilePath(const Answers& answers) {
  // The path uses the ServerType, Namespace and GenerationDateTime answers with the "_original"
  // suffix.
  return getCrFilePath(Answer(answers, "ServerType"), Answer(answers, "Namespace"),
                       Answer(answers, "GenerationDateTime"), "_original");
}

void storeCrFile(const Answers& answers, const std::string& asStored, const std::string& withoutManaged) {
  const std::string serverType = Answer(answers, "ServerType");
  const std::string ns = Answer(answers, "Namespace");
  const std::string stamp = Answer(answers, "GenerationDateTime");
  // The order matters: asStored is written and handed to RenameCRFileTo with "_original" before
  // withoutManaged is written. useNewCustomResourceFile then applies "_replaced" to the second
  // file.
  if (auto st = CreateCRFile(serverType, ns, stamp, asStored); !st.ok()) {
    util::Fatal("Error while creating original custom resource file: %s", st.error().message());
  }
  RenameCRFileTo(serverType, ns, stamp, "_original");
  if (auto st = CreateCRFile(serverType, ns, stamp, withoutManaged); !st.ok()) {
    util::Fatal("Error while creating custom resource file: %s", st.error().message());
  }
  useNewCustomResourceFile(answers);
}

void useNewCustomResourceFile(const Answers& answers) {
  const std::string serverType = Answer(answers, "ServerType");
  const std::string ns = Answer(answers, "Namespace");
  const std::string stamp = Answer(answers, "GenerationDateTime");
  const std::string key = preservedValuesKey(serverType);
  RenameCRFileTo(serverType, ns, stamp, "_replaced");
  installerSpinner.SetLabel(osHelper::Sprintf("Reading new version of the custom resource file"));
  installerSpinner.SetLabel(osHelper::Sprintf("Merging custom resource files"));
  auto preserved = decodePreservedValues(Answer(answers, key));
  if (!preserved.ok()) util::Fatal("Error while processing preserved CR values: %s", preserved.error().message());
  // The running version selects the version lines. "_replaced" is read as the cluster side and
  // "_default" as the new version's base.
  semver::Version running = getCurrentOperatorVersion(answers);
  mergeYamlStructures(serverType, ns, stamp, *preserved, running, getCrFilePath(serverType, ns, stamp, "_replaced"),
                      getCrFilePath(serverType, ns, stamp, "_default"));
}

}  // namespace op
