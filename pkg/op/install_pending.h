// Temporary stand-ins for toolkit and driver pieces that have not landed yet.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/result.h"
#include "pkg/op/op_models.h"
#include "platform/term/spinner.h"

namespace op {

// Paths nest as <cwd>/cendrix/<serverType>/<ns>/<stamp>/kubernetes, with the template folder and
// the CR files inside it.
std::string getRootPath();
std::string getRelativePath(const std::string& path);
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& stamp);
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& stamp,
                          const std::string& suffix);

void updateYamlFile(const std::string& file, const std::string& key, const std::string& value);
zp::Result<std::string> getValue(const std::string& file, const std::string& key);
zp::Result<std::vector<std::string>> readYamlDocumentsAsStrings(const std::string& file);
// Kind is lower-cased by findResourceNameByKinds; Name is metadata.name as written.
struct ResourceKindName {
  std::string Kind;
  std::string Name;
};
// Fails when the text is not one YAML map with a string kind and a string metadata.name.
zp::Result<ResourceKindName> findResourceNameByKinds(const std::string& document);
std::string getNamespace(const Answers& answers);

bool Helm();

extern term::Spinner installerSpinner;
// Maps a lower-case kind to a condition text; some carry "=True" and some are a bare condition
// name.
extern const std::map<std::string, std::string> waitConditions;

}  // namespace op

namespace op {
// The repository key password setting.
inline std::string RepositoryKeyPassword() { return "mubrazek"; }
}  // namespace op
