// Resolution of the custom tags in a document's spec: "!value" and "!format" read the run
// context's values, "!source" reads a file beside the as-code file, "!file" packs a file or
// folder into the document's temporary archive and becomes the entry's name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/zp/archive.h"
#include "pkg/zp/context.h"
#include "platform/errors/result.h"
#include "yaml/value.h"

namespace zp {

// The text with every "%name%" replaced by the value of that name and "%%" by "%".
zp::Result<std::string> Substitute(std::string_view text, const Values& values);

// The state of one resolution of one document.
class processingContext {
 public:
  processingContext(const Context* ctx, std::string artifactsDir, bool packFiles)
      : ctx_(ctx), artifactsDir_(std::move(artifactsDir)), packFiles_(packFiles) {}

  // Replaces the tags of every mapping of the spec in place; stops at the first failure.
  zp::Status ResolveSpec(yaml::Value& spec);

  // The archive started by the first "!file" tag, or null.
  TempZipArchive* archive() const { return archive_.get(); }
  std::unique_ptr<TempZipArchive> TakeArchive() { return std::move(archive_); }

  int IncrementCounter() { return ++counter_; }

 private:
  zp::Status Walk(yaml::Value& v);
  zp::Result<yaml::Value> ResolveTag(const yaml::CustomTag& tag);
  zp::Result<std::string> LookUpValue(const std::string& name) const;
  zp::Result<std::string> ReadSource(const std::string& path) const;
  zp::Result<std::string> AddFileTag(const std::string& path);

  const Context* ctx_;
  std::string artifactsDir_;
  bool packFiles_;
  std::unique_ptr<TempZipArchive> archive_;
  std::map<std::string, std::string> added_;  // cleaned path -> entry name
  int counter_ = 0;
};

}  // namespace zp
