// Reading as-code files: documents one at a time with their imports, each file once, imported
// files before those that import them; and the per-file, per-document loop of apply and preview.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/zp/context.h"
#include "pkg/zp/document.h"
#include "platform/errors/result.h"
#include "yaml/value.h"

namespace zp {

// The format versions an Import document may carry.
inline const std::vector<std::string> AllFormatVersions = {"zp/v1", "zp-deploy/v1", "zp-release/v1"};
bool InAllFormatVersions(std::string_view apiVersion);

struct FileWithDocuments {
  std::vector<std::string> Imports;             // joined to this file's folder
  std::optional<std::string> Parent;            // the importing file; none for a named one
  std::vector<std::shared_ptr<Document>> Documents;
  std::string FileName;
  std::shared_ptr<::zp::SCMInfo> SCMInfo;       // null: no source-control facts
};

// Every failure ends the process.
FileWithDocuments readDocumentsFromFile(const std::string& path, const std::optional<std::string>& parent,
                                        ToProcess process, std::shared_ptr<::zp::SCMInfo> scmInfo);

// The imported paths of a document, joined to `dir`; the "imports" entry is removed.
std::vector<std::string> extractImports(const std::string& dir, Document& doc);
std::vector<std::string> extractImportedFiles(const std::string& dir, const yaml::Value::List& items);
void checkForEmptyImport(const std::string& entry);

// The files in processing order; `read` holds the paths already read.
std::vector<FileWithDocuments> ParseDocuments(const std::vector<std::string>& paths, std::set<std::string>& read,
                                              const std::optional<std::string>& parent, ToProcess process,
                                              bool includeSCM, bool proceedWhenDirty,
                                              const std::shared_ptr<::zp::SCMInfo>& scmInfo);

using DocumentHandler = std::function<void(Context& ctx, FileWithDocuments& file, Document& doc)>;

// Reads every file with its imports, then for each file builds a run context and hands each of
// its documents (Import documents aside) to the handler.
void ForEachDocument(const std::string& verb, const std::vector<std::string>& paths, const Values* cmdValues,
                     bool includeSCM, bool proceedWhenDirty, const DocumentHandler& handler);

// Prints the failure with the document's line and ends the process.
[[noreturn]] void ReportFatalDocumentError(const std::string& path, const Document& doc, const zp::Error& err);

}  // namespace zp
