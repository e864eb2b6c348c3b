// The preview action: each document goes to its server's preview path and the plan that
// comes back is printed as a tree; nothing is applied.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/models/models.h"
#include "pkg/zp/context.h"
#include "pkg/zp/document.h"
#include "pkg/zp/document_utils.h"
#include "platform/term/tree.h"

namespace apply {

// Process-wide, bound to the preview command's flags.
struct PreviewSettings {
  std::vector<std::string> PreviewFiles;
  std::map<std::string, std::string> PreviewValues;
};
PreviewSettings& PreviewFlags();

void DoPreview();
void previewDocument(zp::Context& ctx, zp::FileWithDocuments& file, zp::Document& doc);
void printPreview(const models::PreviewResponse& answer);
void printTask(const models::TaskInfo& task);
void printTaskItem(term::Tree& parent, const models::TaskPreviewItem& item);

}  // namespace apply
