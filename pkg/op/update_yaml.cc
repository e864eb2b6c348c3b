/*
 * Re-renders generated YAML in place. applyFilesAndSave walks getRootPath() for
 * blueprint-extension paths and keeps those whose text contains "!value". For each distinct
 * absolute path it lists the home value files and then the sibling ".zpvals" files, and renders
 * every YAML document through zp::processingContext with a context built from config::Global().
 * Each result replaces the file with owner-only permissions. The first error stops the run, and
 * files already rewritten stay rewritten.
 */
#include "pkg/op/update_yaml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "blueprintlib/pkg/models/defaults.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/op/op_util.h"
#include "pkg/zp/context_builder.h"
#include "pkg/zp/custom_tags.h"
#include "pkg/zp/values.h"
#include "platform/config/config.h"
#include "platform/files/files.h"
#include "platform/format/format.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace op {
namespace {

// "a/b.yaml" gives "a", "b.yaml" gives ".", and "/b.yaml" gives "/".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces the file's bytes. The text now holds the secret values in the clear, so the file is
// left readable by its owner only.
zp::Status writePrivate(const std::string& path, const std::string& text) {
  return files::WriteFile(path, text, 0600);
}

}  // namespace

// The extension test is a substring search, not a suffix test. Directories such as "a.yaml.d"
// match, and "both.yaml.yml" is pushed once for each extension.
zp::Result<std::vector<std::string>> walkFolder(const std::string& root) {
  std::vector<std::string> out;
  auto st = walkTree(root, [&](const std::string& path) {
    for (const auto& ext : models::BlueprintFileExtensions) {
      if (path.find(ext) != std::string::npos) out.push_back(path);
    }
  });
  if (!st.ok()) return st.error();
  return out;
}

// Duplicate paths from walkFolder survive here; applyFilesAndSave drops them.
zp::Result<std::vector<std::string>> getYamlFiles() {
  auto paths = walkFolder(getRootPath());
  if (!paths.ok()) return format::Errorf("error while finding YAML files: %s", paths.error().message());
  std::vector<std::string> out;
  for (const auto& path : *paths) {
    auto bytes = util::FileRead(path);
    if (!bytes.ok()) return format::Errorf("error reading YAML file: %s -- %s", path, bytes.error().message());
    // A plain substring test, so "!value" in a comment or quoted text also selects the file.
    if (bytes->find("!value") != std::string::npos) out.push_back(path);
  }
  return out;
}

// Either listing failing aborts with a message that names which side failed.
zp::Result<std::vector<std::string>> getValueFiles(const std::string& path) {
  auto home = zp::ListHomeZpValsFiles();
  if (!home.ok()) return format::Errorf("error while reading value files from home: %s", home.error().message());
  auto own = zp::ListRelativeZpValsFiles(folderOf(path));
  if (!own.ok()) return format::Errorf("error while reading value files from zp: %s", own.error().message());
  std::vector<std::string> out = std::move(*home);
  out.insert(out.end(), own->begin(), own->end());
  return out;
}

zp::Result<std::string> renderDocuments(const std::string& path, const std::string& bytes,
                                        const std::vector<std::string>& valueFiles) {
  const zp::Values noValues;
  // The context is built once per file, with an empty Values and no override, and is shared by
  // every document of the file.
  auto context = zp::BuildContext(config::Global(), &noValues, valueFiles, nullptr, "");
  if (!context.ok()) return format::Errorf("error while reading configuration: %s", context.error().message());
  yaml::Decoder decoder = yaml::NewDecoder(bytes);
  std::string text;
  for (bool first = true;; first = false) {
    yaml::Value doc;
    auto read = decoder.DecodeWithPosition(&doc);
    if (!read.Err.ok()) {
      if (yaml::IsEOF(read.Err.error())) break;
      // The decoder's line is zero-based, so one is added for the message.
      return format::Errorf("error while reading the YAML document at line %d of %s: %s", read.Line + 1, path,
                            read.Err.error().message());
    }
    // Tags stand anywhere in a generated resource (a Secret's "stringData" and "data" too);
    // "!file" tags stay as they are.
    zp::processingContext tags(&*context, folderOf(path), false);
    if (auto st = tags.ResolveSpec(doc); !st.ok()) return st.error();
    auto encoded = yaml::Marshal(doc);
    if (!encoded.ok()) return encoded.error();
    // The separator goes only between documents. One document is written without any "---".
    if (!first) text += "\n---\n";
    text += *encoded;
  }
  return text;
}

zp::Status applyFilesAndSave() {
  auto files = getYamlFiles();
  if (!files.ok()) return files.error();
  std::set<std::string> done;
  // Paths are made absolute before the set test, so both copies of "both.yaml.yml" are rendered
  // and written once.
  for (const auto& path : util::ToAbsolutePaths(*files)) {
    if (!done.insert(path).second) continue;
    util::Verbose("Applying %s \n", util::PrintableFileName(path));
    auto valueFiles = getValueFiles(path);
    if (!valueFiles.ok()) return valueFiles.error();
    auto bytes = util::FileRead(path);
    if (!bytes.ok()) return format::Errorf("error reading YAML file: %s -- %s", path, bytes.error().message());
    auto text = renderDocuments(path, *bytes, *valueFiles);
    if (!text.ok()) return text.error();
    if (auto st = writePrivate(path, *text); !st.ok()) return st;
  }
  return {};
}

}  // namespace op
