/*
 * Reads as-code documents one at a time from a stream through a strict decoder, recording each
 * one's starting line, column and tag switches, and preprocesses a document: servers' home keys
 * first, then custom tags of the spec. When tag resolution started a temporary archive, Preprocess
 * finishes it by adding the document's own YAML as index.yaml and keeps its path in Zip under a
 * guard until Cleanup. ConditionalPreprocess discards any such archive.
 */
#include "pkg/zp/document.h"

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/zp/context.h"
#include "pkg/zp/custom_tags.h"
#include "yaml/encode.h"

namespace zp {

int DocumentLine(int decoderLine) { return decoderLine == 0 ? 1 : decoderLine + 2; }

DocumentReader::DocumentReader(std::istream& in) : decoder_(yaml::NewDecoder(in)) { decoder_.SetStrict(true); }

DocumentReader NewDocumentReader(std::istream& in) { return DocumentReader(in); }

DocumentReader::Next DocumentReader::ReadNextYamlDocumentWithProcess(bool file, bool format, bool value) {
  Next next;
  unmarshalleddocument content;
  auto [line, column, err] = decoder_.DecodeWithPosition(&content);
  // Position and switches are set even on failure, so the caller's error report can name the
  // document's line.
  next.doc.Line = DocumentLine(line);
  next.doc.Column = column;
  next.doc.Process = ToProcess{file, format, value};
  if (!err.ok()) {
    next.err = std::move(err);
    return next;
  }
  // Only the five keys are assigned, leaving the position and switches set above in place.
  static_cast<unmarshalleddocument&>(next.doc) = std::move(content);
  return next;
}

namespace {

// Steps shared by both preprocess forms: the servers' home keys, then the tags of the spec.
zp::Status HomesAndTags(Document& doc, const Context* ctx, processingContext& pc) {
  // The server step runs only with a context and when that seam is installed.
  if (ctx != nullptr && Seams().PreprocessDocForServers) Seams().PreprocessDocForServers(*ctx, doc);
  return pc.ResolveSpec(doc.Spec);
}

}  // namespace

zp::Status Document::Preprocess(const Context* ctx, const std::string& artifactsDir) {
  processingContext pc(ctx, artifactsDir, Process.File);
  if (auto s = HomesAndTags(*this, ctx, pc); !s.ok()) {
    // A started archive is discarded on failure so no temporary file is left.
    if (auto zip = pc.TakeArchive()) zip->Discard();
    return s;
  }
  auto zip = pc.TakeArchive();
  if (!zip) return {};
  // Rendered after ResolveSpec has run on the spec, so index.yaml holds the document as resolved.
  auto index = RenderYamlDocument();
  zp::Status added = index.ok() ? zip->AddBytes("index.yaml", *index) : zp::Status(index.error());
  if (added.ok()) added = zip->Close();
  if (!added.ok()) {
    zip->Discard();
    return added;
  }
  // Zip and the guard are set only after a successful Close.
  Zip = zip->path();
  zipGuard_ = zip->TakeGuard();
  return {};
}

zp::Status Document::ConditionalPreprocess(const Context* ctx, const std::string& artifactsDir) {
  processingContext pc(ctx, artifactsDir, Process.File);
  zp::Status s = HomesAndTags(*this, ctx, pc);
  // Never finished here; an archive started anyway is not left behind.
  if (auto zip = pc.TakeArchive()) zip->Discard();
  return s;
}

zp::Result<std::string> Document::RenderYamlDocument() const {
  return yaml::Marshal(static_cast<const unmarshalleddocument&>(*this));
}

void Document::Cleanup() {
  if (!Zip.empty()) {
    util::Verbose("\tdeleting temporary file %s\n", Zip);
    std::error_code ec;
    // Removal errors go into the error_code and are ignored; clearing Zip makes a second call skip
    // this block.
    std::filesystem::remove(Zip, ec);
    Zip.clear();
  }
  zipGuard_.Remove();
}

}  // namespace zp
