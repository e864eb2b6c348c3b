// Document operations that routing calls. Tag resolution and the "!file" archive belong to the
// document reader; here a document gets the home keys of the server kinds that accept it.
#include <cstdio>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/zp/server.h"
#include "yaml/encode.h"

namespace zp {

Status Document::ConditionalPreprocess(Context* context, const std::string& /*artifactsDir*/) {
  if (context != nullptr) {
    if (context->ZPDeploy && context->ZPDeploy->AcceptsDoc(*this)) context->ZPDeploy->PreprocessDoc(*this);
    if (context->ZPRelease && context->ZPRelease->AcceptsDoc(*this)) context->ZPRelease->PreprocessDoc(*this);
  }
  return Status::Ok();
}

Status Document::Preprocess(Context* context, const std::string& artifactsDir) {
  return ConditionalPreprocess(context, artifactsDir);
}

Result<std::string> Document::RenderYamlDocument() const {
  yaml::MapSlice doc;
  doc.push_back({"kind", Kind});
  doc.push_back({"apiVersion", ApiVersion});
  if (!Metadata.empty()) doc.push_back({"metadata", Metadata});
  if (!Spec.IsNull()) doc.push_back({"spec", Spec});
  if (!Data.IsNull()) doc.push_back({"data", Data});
  return yaml::Marshal(yaml::Value(doc));
}

void Document::Cleanup() {
  if (Zip.empty()) return;
  util::Verbose("\tdeleting temporary file %s\n", Zip);
  std::remove(Zip.c_str());
  Zip.clear();
}

}  // namespace zp
