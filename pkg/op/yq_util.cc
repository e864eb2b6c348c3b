/*
 * Edits and reads single values of YAML files by running yq as a child process, and splits
 * multi-document files in-process with the yaml library. updateYamlFile and getValue each build a
 * proc::Command and run it through util::ProcessCmdResult. A failed yq run ends the program
 * through util::Fatal, while a missing value from getValue is an ordinary error result.
 * readYamlDocumentsAsStrings re-marshals each decoded document through keepOrder, and
 * findResourceNameByKinds reads kind and metadata.name from one such text.
 */
#include "pkg/op/yq_util.h"

#include <unistd.h>

#include <cctype>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "platform/process/process.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace op {
namespace {

// Every mapping of the tree as an ordered item list, so that the writer keeps the document's
// key order instead of sorting.
yaml::Value keepOrder(const yaml::Value& v) {
  if (v.IsMap()) {
    yaml::MapSlice items;
    // Recurses so that mappings nested inside mappings or lists also keep their order; scalars
    // come back unchanged.
    for (const auto& [key, value] : v.AsMap()) items.push_back(yaml::MapItem{key, keepOrder(value)});
    return yaml::Value(std::move(items));
  }
  if (v.IsList()) {
    yaml::Value::List items;
    for (const auto& item : v.AsList()) items.push_back(keepOrder(item));
    return yaml::Value(std::move(items));
  }
  return v;
}

}  // namespace

void updateYamlFile(const std::string& file, const std::string& keyPath, const std::string& value) {
  proc::Command cmd;
  cmd.Name = "yq";
  // The expression names only the environment variable, and strenv reads it as a string, so
  // quotes, backslashes or line breaks in the value never need escaping.
  cmd.Args = {"-i", keyPath + " = strenv(" + kYqValueEnv + ")", file};
  // The child gets the inherited environment plus this one entry.
  cmd.Env = proc::EnvironWith({std::string(kYqValueEnv) + "=" + value});
  auto r = util::ProcessCmdResult(std::move(cmd));
  if (r.status.ok()) return;
  util::Error("%s", r.status.error().message());
  util::Fatal(
      "Failed to update the file %s.\n"
      "Failed to update the entry with the key '%s' in the file %s.\n"
      "Please check for typos or the path of the key.\n"
      "Please check the yq version with `yq --version`: a version above 4.18.1 is needed.\n",
      file, keyPath, file);
}

zp::Result<std::string> getValue(const std::string& file, const std::string& keyPath) {
  proc::Command cmd;
  cmd.Name = "yq";
  cmd.Args = {keyPath, file};
  auto r = util::ProcessCmdResult(std::move(cmd));
  if (!r.status.ok()) {
    util::Error("%s", r.status.error().message());
    util::Fatal("Failed to execute getting value '%s' from the %s.\n", keyPath, file);
  }
  // yq prints "null\n" for a missing path, and empty output is treated the same way; a bare "null"
  // with no line break is kept as a value.
  if (r.output.empty() || r.output == "null\n") {
    return format::Errorf("no value for key '%s' in the file %s", keyPath, file);
  }
  // Only the final line break is dropped: "line1\nline2\n" becomes "line1\nline2", and output
  // without one is returned whole.
  auto nl = r.output.rfind('\n');
  return nl == std::string::npos ? r.output : r.output.substr(0, nl);
}

zp::Result<std::vector<std::string>> readYamlDocumentsAsStrings(const std::string& file) {
  auto bytes = util::FileRead(file);
  if (!bytes.ok()) return bytes.error();
  auto dec = yaml::NewDecoder(std::move(*bytes));
  std::vector<std::string> docs;
  while (true) {
    yaml::Value doc;
    auto s = dec.Decode(&doc);
    if (!s.ok()) {
      // End of input is the normal exit, so an empty file gives an empty list; any other decode
      // error discards the documents already read.
      if (yaml::IsEOF(s.error())) return docs;
      return s.error();
    }
    auto text = yaml::Marshal(keepOrder(doc));
    if (!text.ok()) return text.error();
    docs.push_back(std::move(*text));
  }
}

zp::Result<ResourceKindName> findResourceNameByKinds(const std::string& document) {
  yaml::Map m;
  if (auto s = yaml::Unmarshal(document, &m); !s.ok()) {
    return format::Errorf("failed to decode YAML: %s", s.error().message());
  }
  const yaml::Value* kind = m.Get("kind");
  const yaml::Value* meta = m.Get("metadata");
  const yaml::Value* name = meta != nullptr && meta->IsMap() ? meta->AsMap().Get("name") : nullptr;
  if (kind == nullptr || !kind->IsString() || name == nullptr || !name->IsString()) {
    return zp::Error("failed to get resource values");
  }
  std::string lower = kind->AsString();
  // Lowercases byte by byte through unsigned char so that bytes above 127 never reach tolower as
  // negative values; "Deployment" becomes "deployment".
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ResourceKindName{lower, name->AsString()};
}

}  // namespace op
