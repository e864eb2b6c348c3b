/*
 * Runs the preview command: DoPreview sends each document of the listed files to its server's
 * preview path, and previewDocument prints the returned plan as a tree. Nothing is applied, and
 * SCM info and the dirty-tree check are switched off.
 */
#include "pkg/apply/preview.h"

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/zp/server.h"
#include "platform/format/format.h"
#include "platform/term/color.h"

namespace apply {

PreviewSettings& PreviewFlags() {
  static PreviewSettings settings;
  return settings;
}

void DoPreview() {
  const PreviewSettings& s = PreviewFlags();
  // The two false arguments turn off the SCM info and dirty-tree options that apply can enable.
  zp::ForEachDocument("Previewing", s.PreviewFiles, &s.PreviewValues, false, false, previewDocument);
}

void previewDocument(zp::Context& ctx, zp::FileWithDocuments& file, zp::Document& doc) {
  auto answer = zp::PreviewSingleDocument(ctx, doc, util::AbsoluteFileDir(file.FileName));
  // An error ends the run; an empty answer or one without a task prints nothing.
  if (!answer) zp::ReportFatalDocumentError(file.FileName, doc, answer.error());
  if (*answer) printPreview(**answer);
}

void printPreview(const models::PreviewResponse& answer) {
  if (answer.Task) printTask(*answer.Task);
}

void printTask(const models::TaskInfo& task) {
  term::Tree root(models::VisibleControls(task.Description));
  for (const auto& item : task.Steps) printTaskItem(root, item);
  util::Info("%s", root.String());
}

// Recurses depth first, adding each item under its parent node, so the tree mirrors the nesting of
// Children.
void printTaskItem(term::Tree& parent, const models::TaskPreviewItem& item) {
  std::string text = models::VisibleControls(item.Name);
  if (item.IsParallel) text = format::Sprintf("%s %s", term::Green("[Parallel]"), text);
  term::Tree& node = parent.Add(std::move(text));
  for (const auto& child : item.Children) printTaskItem(node, child);
}

}  // namespace apply
