// Re-rendering of the generated files: every YAML file below "cendrix" that still holds a
// "!value" tag is read, its tags resolved with the value files, and written back in place.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/result.h"

namespace op {

// Re-renders the generated files below "cendrix" of the current folder.
zp::Status applyFilesAndSave();

// The files below "cendrix" whose text holds "!value", in walk order.
zp::Result<std::vector<std::string>> getYamlFiles();

// Every path below the folder (itself included) whose text contains ".yaml" or ".yml", once for
// each extension it contains, in walk order (depth first, names in byte order, links not
// followed).
zp::Result<std::vector<std::string>> walkFolder(const std::string& root);

// The home value files, then the ".zpvals" files beside the generated file, in name order.
zp::Result<std::vector<std::string>> getValueFiles(const std::string& path);

// The file's documents with their tags resolved wherever they stand, each written by the YAML
// writer, joined by "\n---\n". Every document is kept, whatever its keys.
zp::Result<std::string> renderDocuments(const std::string& path, const std::string& bytes,
                                        const std::vector<std::string>& valueFiles);

}  // namespace op
