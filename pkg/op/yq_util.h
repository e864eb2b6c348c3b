// Reading and setting single values of generated YAML files through yq (4.18 or later, run as a
// child process), and splitting multi-document files.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/result.h"

namespace op {

// The environment variable that carries the value of updateYamlFile to yq.
inline constexpr const char* kYqValueEnv = "ZP_YQ_VALUE";

// Sets `keyPath` (a yq path such as ".spec.keystore.keystore") in the file to `value` as a text.
// The value travels in the child's environment, never on its command line. Ends the run when yq
// fails; the value is never shown.
void updateYamlFile(const std::string& file, const std::string& keyPath, const std::string& value);
// The text at `keyPath` without its last line break; "no value for key '%s' in the file %s" when
// yq finds nothing. Ends the run when yq fails.
zp::Result<std::string> getValue(const std::string& file, const std::string& keyPath);
// One YAML text per document of the file, in file order.
zp::Result<std::vector<std::string>> readYamlDocumentsAsStrings(const std::string& file);

struct ResourceKindName {
  std::string Kind;  // lower case
  std::string Name;
};
// The kind and metadata.name of one document.
zp::Result<ResourceKindName> findResourceNameByKinds(const std::string& document);

}  // namespace op
