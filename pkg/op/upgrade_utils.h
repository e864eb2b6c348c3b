// Preserved values of an upgrade: the operator blueprint names, per target path of the new
// custom resource, a yq reference into the installed one (optionally per product version).
// The references that find a value are carried from "_replaced" into "_default", giving the
// plain custom-resource file. Every carried value reaches yq through the child's environment,
// never through the expression or the argument list, so no character of it can change what yq
// evaluates and a carried secret never shows in a printed command line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/op/op_models.h"
#include "platform/errors/result.h"
#include "platform/semver/semver.h"
#include "yaml/value.h"

namespace op {

// One resolved reference: yq expressions on the installed resource.
struct preservedRef {
  std::string existance;   // the value exists when this is not null
  std::string expression;  // gives the value to carry over
  bool operator==(const preservedRef&) const = default;
};

// Target path to reference; a std::map so the walk is in sorted order and the same every run.
using PreservedRefs = std::map<std::string, preservedRef>;

// The decoded preserved values: target path to an untyped entry.
using PreservedValues = std::map<std::string, yaml::Value>;

// -1, 0 or 1.
int versionCompareSegment(std::uint64_t a, std::uint64_t b);
// By major, minor and patch only; pre-release and build parts play no part.
int versionCompare(const semver::Version& a, const semver::Version& b);

// The entry of a version mapping that applies to the running version: the one under the
// highest key not above it (a key equal to it included), none when every key is higher.
// `targetPath` names the preserved value in failure texts.
zp::Result<std::optional<preservedRef>> resolveVersionLine(const semver::Version& running, const yaml::Map& versions,
                                                           const std::string& targetPath);

// Every preserved value resolved for the running version; "." stands for the target path.
zp::Result<PreservedRefs> resolvePreservedRefs(const PreservedValues& preserved, const semver::Version& running);

// The references as the verbose line shows them: "map[path:{existance expression} ...]".
std::string describePreservedRefs(const PreservedRefs& refs);

// Renders carried values as yq literals. Texts and scalars are not written into the literal:
// each becomes a reference to an environment variable of the yq child ("strenv" for texts,
// "env" for numbers, booleans and null), collected in `Env`. Mapping keys travel the same way.
class CarriedValues {
 public:
  // "NAME=value" entries for the child's environment, in the order made.
  const std::vector<std::string>& Env() const { return env_; }
  // The quoting-style clauses of the mappings rendered so far, each beginning "| ".
  const std::vector<std::string>& StyleClauses() const { return clauses_; }
  void ClearStyleClauses() { clauses_.clear(); }

  std::string Text(const std::string& text);       // strenv(NAME)
  std::string Scalar(const std::string& literal);  // env(NAME)
  void AddStyleClause(std::string clause) { clauses_.push_back(std::move(clause)); }

 private:
  std::string Add(const std::string& value);
  std::vector<std::string> env_;
  std::vector<std::string> clauses_;
};

// The yq literal of a decoded value. `path` is where the value is assigned: a mapping adds a
// quoting-style clause for its text entries at that path (nested mappings at their own place
// below it), so yq writes those texts double-quoted.
std::string yqResultToYamlValue(const yaml::Value& value, const std::string& path, CarriedValues& carried);
std::string mapToString(const yaml::Map& mapping, const std::string& path, CarriedValues& carried);
// Whether any entry's value is a text, with the keys of those entries in sorted order.
std::pair<bool, std::vector<std::string>> shouldAddStyle(const yaml::Map& mapping);

// The yq assignment expression carrying the values into the default resource: one
// "path = literal" per selected target path (with its style clauses), joined by " | ".
std::string carryExpression(const std::vector<std::string>& targetPaths, const std::vector<yaml::Value>& values,
                            CarriedValues& carried);

// The answers key of the preserved values for a server type.
std::string preservedValuesKey(const std::string& serverType);
// Decodes the preserved-values answer; absent or empty gives the empty mapping.
zp::Result<PreservedValues> decodePreservedValues(const std::string& text);

// Whether the preserved values hold ".metadata.name" with a value that is not null.
bool isPreserveMetadataName(const Answers& answers, const std::string& serverType);

// The merge without its outer effects: the text of the plain custom-resource file, or the
// failure text of the step that failed.
zp::Result<std::string> mergedCustomResource(const PreservedRefs& refs, const std::string& replacedPath,
                                             const std::string& defaultPath);

// Writes the plain custom-resource file of the run: "_default" with the preserved values of
// "_replaced" carried over. Failures end the run.
void mergeYamlStructures(const std::string& serverType, const std::string& ns, const std::string& stamp,
                         const PreservedValues& preserved, const semver::Version& running,
                         const std::string& replacedPath, const std::string& defaultPath);

// The "_original" custom-resource file of the run named by the answers.
std::string getCrOriginalFilePath(const Answers& answers);

// The upgrade's file sequence: "_original" (as stored), "_replaced" (without cluster-managed
// fields) and the merged plain file. Failures end the run.
void storeCrFile(const Answers& answers, const std::string& asStored, const std::string& withoutManaged);
void useNewCustomResourceFile(const Answers& answers);

}  // namespace op
