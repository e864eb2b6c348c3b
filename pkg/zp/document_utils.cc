/*
 * Reads as-code files into documents and drives the per-document loop of a command. ParseDocuments
 * reads each path once, tracked in `read`, through readDocumentsFromFile, which pulls documents
 * until end of stream and strips each document's imports into the file's Imports. Those imports
 * are parsed recursively and placed ahead of every file read so far, so imported files come before
 * their importers. ForEachDocument then, file by file, combines home and project value files into
 * a context and passes non-Import documents to the handler. Malformed input ends the process
 * through util::Fatal.
 */
#include "pkg/zp/document_utils.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/zp/context_builder.h"
#include "pkg/zp/values.h"
#include "platform/config/config.h"
#include "platform/format/format.h"
#include "platform/regex/regex.h"

namespace zp {

namespace {

// Allowance for documents that fail to fit: the counter is decremented before the test, so two
// type errors are skipped and the third ends the process.
constexpr int kDocumentFailureBudget = 3;

const regex::Regexp& RepeatedFieldPattern() {
  // Compiled once on first use; matches decoder messages about a field set twice, which is what
  // two documents run together without a separator produce.
  static const regex::Regexp re = *regex::Regexp::Compile(R"(field \w+ already set in type)");
  return re;
}

bool IsBlank(std::string_view s) {
  // An empty string counts as blank too, so missing or non-string import entries are rejected.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

// Imports found under "imports" in `m`, removed from it; none when absent or null.
std::optional<std::vector<std::string>> TakeImports(const std::string& dir, yaml::Map& m, const char* where) {
  yaml::Value* v = m.Get("imports");
  if (v == nullptr || v->IsNull()) return std::nullopt;
  if (!v->IsList()) {
    util::Fatal("The 'imports' field in %s has wrong format. Must be a list of strings.\n", where);
  }
  // Moved out before the key is erased; the document keeps no "imports" entry afterward.
  yaml::Value::List items = std::move(v->AsList());
  m.Erase(yaml::Value("imports"));
  return extractImportedFiles(dir, items);
}

// Only Import documents are checked, against AllFormatVersions.
void validateFileWithDocs(const std::vector<FileWithDocuments>& files) {
  for (const auto& file : files) {
    for (const auto& doc : file.Documents) {
      if (doc->Kind == "Import" && !InAllFormatVersions(doc->ApiVersion)) {
        util::Fatal("unknown apiVersion for %s spec kind: %s\n", "Import", doc->ApiVersion);
      }
    }
  }
}

}  // namespace

bool InAllFormatVersions(std::string_view apiVersion) {
  return std::find(AllFormatVersions.begin(), AllFormatVersions.end(), apiVersion) != AllFormatVersions.end();
}

void checkForEmptyImport(const std::string& entry) {
  if (IsBlank(entry)) util::Fatal("The 'imports' field contains empty elements.\n");
}

std::vector<std::string> extractImportedFiles(const std::string& dir, const yaml::Value::List& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // A non-string entry becomes empty text, which checkForEmptyImport rejects.
    std::string entry = item.IsString() ? item.AsString() : std::string();
    checkForEmptyImport(entry);
    if (auto s = util::ValidateFilePath(entry, "imports"); !s.ok()) util::Fatal("%s", s.error().message());
    out.push_back(repository::JoinPath(dir, entry));
  }
  return out;
}

std::vector<std::string> extractImports(const std::string& dir, Document& doc) {
  // Metadata imports take precedence: when present, imports under the spec are left in place and
  // unread; only the first map from the spec is consulted.
  if (auto imports = TakeImports(dir, doc.Metadata, "metadata")) return *imports;
  auto maps = util::TransformToMap(doc.Spec);
  if (!maps.empty()) {
    if (auto imports = TakeImports(dir, *maps.front(), "spec")) return *imports;
  }
  return {};
}

FileWithDocuments readDocumentsFromFile(const std::string& path, const std::optional<std::string>& parent,
                                        ToProcess process, std::shared_ptr<::zp::SCMInfo> scmInfo) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    util::Fatal("Error while opening ZP YAML file %s:\n%s\n", path,
                format::Sprintf("open %s: %s", path, repository::ErrnoText(errno)));
  }
  FileWithDocuments file;
  file.FileName = path;
  file.Parent = parent;
  file.SCMInfo = std::move(scmInfo);
  const std::string dir = util::AbsoluteFileDir(path);

  DocumentReader reader = NewDocumentReader(in);
  int budget = kDocumentFailureBudget;
  for (;;) {
    auto next = reader.ReadNextYamlDocumentWithProcess(process.File, process.Format, process.Value);
    if (!next.err.ok()) {
      const zp::Error& err = next.err.error();
      // End of stream is the normal way out of the loop.
      if (yaml::IsEOF(err)) break;
      // A document that does not fit is skipped, up to a point; after a syntax error the stream
      // cannot be read any further.
      if (yaml::AsTypeError(err) != nullptr && --budget > 0) continue;
      // Any other error, or a type error once the allowance is used up, ends the process with the
      // document's line.
      ReportFatalDocumentError(path, next.doc, err);
    }
    auto doc = std::make_shared<Document>(std::move(next.doc));
    auto imports = extractImports(dir, *doc);
    file.Imports.insert(file.Imports.end(), imports.begin(), imports.end());
    file.Documents.push_back(std::move(doc));
  }
  return file;
}

std::vector<FileWithDocuments> ParseDocuments(const std::vector<std::string>& paths, std::set<std::string>& read,
                                              const std::optional<std::string>& parent, ToProcess process,
                                              bool includeSCM, bool proceedWhenDirty,
                                              const std::shared_ptr<::zp::SCMInfo>& scmInfo) {
  std::vector<FileWithDocuments> result;
  for (const auto& path : paths) {
    // Paths already read are skipped, which also stops import cycles: a file that imports itself,
    // or is imported back, is read once.
    if (read.contains(path)) continue;
    std::shared_ptr<::zp::SCMInfo> info;
    if (Seams().SCMInfoForFile) info = Seams().SCMInfoForFile(path, includeSCM, proceedWhenDirty, scmInfo);
    result.push_back(readDocumentsFromFile(path, parent, process, info));
    // Marked read before its imports are parsed, so those imports cannot read it again.
    read.insert(path);
    // Imports go in front of everything read so far.
    const std::vector<std::string> imports = result.back().Imports;
    auto imported = ParseDocuments(imports, read, path, process, includeSCM, proceedWhenDirty, info);
    // e.g. for paths a and b where b imports c: result is [a], then [a, b], then c goes in front
    // giving [c, a, b].
    result.insert(result.begin(), std::make_move_iterator(imported.begin()), std::make_move_iterator(imported.end()));
  }
  validateFileWithDocs(result);
  return result;
}

void ForEachDocument(const std::string& verb, const std::vector<std::string>& paths, const Values* cmdValues,
                     bool includeSCM, bool proceedWhenDirty, const DocumentHandler& handler) {
  auto homeFiles = ListHomeZpValsFiles();
  if (!homeFiles.ok()) util::Fatal("Error while reading value files from home: %s\n", homeFiles.error().message());

  std::set<std::string> read;
  // All three tag kinds are on for files named on the command; the top level has no parent and no
  // inherited source-control facts.
  auto files = ParseDocuments(util::ToAbsolutePaths(paths), read, std::nullopt, ToProcess{true, true, true},
                              includeSCM, proceedWhenDirty, nullptr);

  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    FileWithDocuments& file = files[i];
    // e.g. the second of five files is shown as [2/5].
    const std::string counter = format::Sprintf("[%d/%d]", i + 1, n);
    if (file.Parent) {
      util::Info("%s %s %s (imported by %s)\n", counter, verb, util::PrintableFileName(file.FileName),
                 util::PrintableFileName(*file.Parent));
    } else {
      util::Info("%s %s %s\n", counter, verb, util::PrintableFileName(file.FileName));
    }

    auto projectFiles = ListRelativeZpValsFiles(util::AbsoluteFileDir(file.FileName));
    if (!projectFiles.ok()) {
      util::Fatal("Error while reading value files for %s from project: %s\n", file.FileName,
                  projectFiles.error().message());
    }
    // Home value files come first, then the project ones from this file's folder; each file gets
    // its own context, built with its own source-control facts.
    std::vector<std::string> valueFiles = *homeFiles;
    valueFiles.insert(valueFiles.end(), projectFiles->begin(), projectFiles->end());

    auto ctx = BuildContext(config::Global(), cmdValues, valueFiles, file.SCMInfo, "");
    if (!ctx.ok()) util::Fatal("Error while reading configuration: %s\n", ctx.error().message());

    for (std::size_t d = 0; d < file.Documents.size(); ++d) {
      Document& doc = *file.Documents[d];
      util::Verbose("%s%s document at line %d\n", util::Indent1(), verb, doc.Line);
      // Import documents are not handed to the handler; their imports were already taken at read
      // time.
      if (doc.Kind == "Import") {
        util::Info("Done\n");
      } else {
        handler(*ctx, file, doc);
      }
      // Blank verbose line between documents, and blank info line between files, never after the
      // last.
      if (d + 1 < file.Documents.size()) util::Verbose("\n");
    }
    if (i + 1 < n) util::Info("\n");
  }
}

void ReportFatalDocumentError(const std::string& path, const Document& doc, const zp::Error& err) {
  std::string text = err.message();
  if (RepeatedFieldPattern().Match(text)) {
    // Duplicate-field errors get a hint in front of the decoder's message.
    text = "Possible missing triple dash (---) to separate multiple YAML documents: " + text;
  }
  util::Fatal("%sError while processing YAML document at line %d of ZP YAML file %s:\n%s%s\n", util::Indent1(),
              doc.Line, path, util::Indent1(), text);
}

}  // namespace zp
