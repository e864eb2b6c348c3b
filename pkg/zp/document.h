// One as-code document: its five keys, where it starts in its file, which custom tags are
// resolved, and the temporary archive its "!file" tags produced.
#pragma once

#include <istream>
#include <string>

#include "platform/errors/result.h"
#include "platform/files/path_guard.h"
#include "yaml/types.h"
#include "yaml/value.h"
#include "yaml/yaml.h"

namespace zp {

struct Context;

// The keys of a document, written back in this order.
struct unmarshalleddocument {
  std::string Kind;
  std::string ApiVersion;
  yaml::Map Metadata;
  yaml::Value Spec;
  yaml::Value Data;

  static yaml::RecordDesc YamlRecord() {
    return {"zp.unmarshalleddocument",
            {
                yaml::Field<&unmarshalleddocument::Kind>("Kind", R"(yaml:"kind")"),
                yaml::Field<&unmarshalleddocument::ApiVersion>("ApiVersion", R"(yaml:"apiVersion")"),
                yaml::Field<&unmarshalleddocument::Metadata>("Metadata", R"(yaml:"metadata,omitempty")"),
                yaml::Field<&unmarshalleddocument::Spec>("Spec", R"(yaml:"spec,omitempty")"),
                yaml::Field<&unmarshalleddocument::Data>("Data", R"(yaml:"data,omitempty")"),
            }};
  }
};

// Which tags are resolved. Only File changes anything: "!value", "!format" and "!source" are
// always resolved.
struct ToProcess {
  bool File = false;
  bool Format = false;
  bool Value = false;
};

struct Document : unmarshalleddocument {
  int Line = 0;
  int Column = 0;
  std::string Zip;  // temporary archive of the "!file" tags, empty when none
  ToProcess Process;

  // Home keys of the accepting servers, then the custom tags of the spec; with "!file" tags the
  // document and the named files are packed into a temporary archive named by Zip. Leaves no
  // archive behind on failure.
  zp::Status Preprocess(const Context* ctx, const std::string& artifactsDir);
  // The same without finishing an archive (its callers turn File off).
  zp::Status ConditionalPreprocess(const Context* ctx, const std::string& artifactsDir);
  // The YAML text of the five keys.
  zp::Result<std::string> RenderYamlDocument() const;
  // Removes the temporary archive, if any.
  void Cleanup();

 private:
  // Removes the archive named by Zip if the document goes, or the run ends through a fatal
  // error or an interrupt, before Cleanup; moves with the document.
  files::PathGuard zipGuard_;
};

// Reads documents one at a time through the strict decoder.
class DocumentReader {
 public:
  explicit DocumentReader(std::istream& in);
  struct Next {
    Document doc;  // on failure only the position and switches
    zp::Status err;  // the end of the stream gives the end-of-stream error
  };
  Next ReadNextYamlDocumentWithProcess(bool file, bool format, bool value);

 private:
  yaml::Decoder decoder_;
};

DocumentReader NewDocumentReader(std::istream& in);

// The line of a document from the decoder's 0-based start line: 1 for the first line, else
// two more (the separator's line, counted from 1).
int DocumentLine(int decoderLine);

}  // namespace zp
