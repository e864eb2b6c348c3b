// The parts of a read document and of the run context that routing needs. The document reader
// and the context builder fill them; these records are what they share with the server kinds.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace zp {

class ZPServer;
class Context;
struct SCMInfo;

struct ToProcess {
  bool File = true;
  bool Format = true;
  bool Value = true;
};

struct unmarshalleddocument {
  std::string Kind{};
  std::string ApiVersion{};
  yaml::Map Metadata{};
  yaml::Value Spec{};
  yaml::Value Data{};
};

struct Document : unmarshalleddocument {
  int Line = 0;
  int Column = 0;
  std::string Zip{};  // temporary archive of "!file" tags, empty when none
  ToProcess Process{};

  // Home keys of the accepting server kinds, then the custom tags of the spec.
  Status Preprocess(Context* context, const std::string& artifactsDir);
  Status ConditionalPreprocess(Context* context, const std::string& artifactsDir);
  // kind, apiVersion, metadata, spec and data as one YAML document.
  Result<std::string> RenderYamlDocument() const;
  // Removes the temporary archive, if any.
  void Cleanup();
};

}  // namespace zp
