/*
 * Resolves the custom YAML tags in a document's spec against the run context's values and the
 * artifacts folder. ResolveSpec walks each mapping that util::TransformToMap yields for the spec.
 * Walk recurses through maps, map slices and lists, and ResolveTag replaces each tag node in
 * place. The result is a plain string, or for "!file" a new tag that names an archive entry. One
 * processingContext keeps the archive, the packed paths and the entry counter for the whole
 * document, so a repeated path reuses one entry.
 */
#include "pkg/zp/custom_tags.h"

#include <sys/stat.h>

#include <cerrno>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"

namespace zp {

namespace {

constexpr const char* kFileTag = "!file";

}  // namespace

zp::Result<std::string> Substitute(std::string_view text, const Values& values) {
  std::string out;
  std::string name;
  bool inName = false;
  // "%" is one byte that never occurs inside a longer UTF-8 sequence, so bytes can be walked.
  for (char c : text) {
    if (c != '%') {
      (inName ? name : out) += c;
      continue;
    }
    if (!inName) {
      inName = true;
      continue;
    }
    // This is a closing "%". An empty name means "%%" and yields one literal "%". For example,
    // "%%%a%%%" becomes "%", then "x", then "%", giving "%x%".
    inName = false;
    if (name.empty()) {
      out += '%';
      continue;
    }
    auto it = values.find(name);
    // An unknown name fails the whole text; no partial result is returned.
    if (it == values.end()) return format::Errorf("unknown value: `%s`", name);
    util::Verbose("\tSubstituting value for [%s]\n", name);
    out += it->second;
    name.clear();
  }
  // A "%" left open at the end fails and quotes the full input. For example, "%a% and %b" ends
  // inside the name "b".
  if (inName) return format::Errorf("invalid format string: `%s`", text);
  return out;
}

zp::Status processingContext::ResolveSpec(yaml::Value& spec) {
  for (yaml::Map* m : util::TransformToMap(spec)) {
    for (auto& [key, value] : *m) {
      // Resolution stops at the first failing entry. Entries already resolved stay replaced in the
      // spec.
      if (auto s = Walk(value); !s.ok()) return s;
    }
  }
  return {};
}

zp::Status processingContext::Walk(yaml::Value& v) {
  switch (v.kind()) {
    case yaml::Kind::CustomTag: {
      auto resolved = ResolveTag(v.AsCustomTag());
      if (!resolved.ok()) return resolved.error();
      // The tag node is overwritten by its result, and Walk does not descend into that result.
      v = std::move(*resolved);
      return {};
    }
    case yaml::Kind::Map:
      for (auto& [key, value] : v.AsMap()) {
        if (auto s = Walk(value); !s.ok()) return s;
      }
      return {};
    case yaml::Kind::MapSlice:
      for (auto& item : v.AsMapSlice()) {
        if (auto s = Walk(item.Value); !s.ok()) return s;
      }
      return {};
    case yaml::Kind::List:
      for (auto& item : v.AsList()) {
        if (auto s = Walk(item); !s.ok()) return s;
      }
      return {};
    default:
      return {};
  }
}

zp::Result<yaml::Value> processingContext::ResolveTag(const yaml::CustomTag& tag) {
  if (tag.Tag == "!value") {
    auto text = LookUpValue(tag.Value);
    if (!text.ok()) return text.error();
    return yaml::Value(std::move(*text));
  }
  if (tag.Tag == "!format") {
    // Without a context, an empty map is used. Then any "%name%" fails as unknown, while text
    // without names still passes through.
    auto text = Substitute(tag.Value, ctx_ != nullptr ? ctx_->values : Values{});
    if (!text.ok()) return text.error();
    return yaml::Value(std::move(*text));
  }
  if (tag.Tag == "!source") {
    auto text = ReadSource(tag.Value);
    if (!text.ok()) return text.error();
    return yaml::Value(std::move(*text));
  }
  if (tag.Tag == kFileTag) {
    // With packing off, the tag is returned as written, path included; for example "./x/../y.txt"
    // is not cleaned.
    if (!packFiles_) return yaml::Value(tag);
    auto entry = AddFileTag(tag.Value);
    if (!entry.ok()) return entry.error();
    // The result is still a "!file" tag, now carrying the entry name, such as "1/app.war".
    return yaml::Value(yaml::CustomTag{tag.Tag, std::move(*entry)});
  }
  return format::Errorf("unknown tag %s %s", tag.Tag, tag.Value);
}

zp::Result<std::string> processingContext::LookUpValue(const std::string& name) const {
  if (ctx_ != nullptr) {
    auto it = ctx_->values.find(name);
    if (it != ctx_->values.end()) {
      util::Verbose("\tSubstituting value for [%s]\n", name);
      return it->second;
    }
  }
  return format::Errorf("No value found for !value %s", name);
}

zp::Result<std::string> processingContext::ReadSource(const std::string& path) const {
  // The path is validated before it is joined to artifactsDir_, so an absolute path such as
  // "/etc/passwd" is rejected with the tag named in the message.
  if (auto s = util::ValidateFilePath(path, "!source tag"); !s.ok()) return s.error();
  return util::FileRead(repository::JoinPath(artifactsDir_, path));
}

zp::Result<std::string> processingContext::AddFileTag(const std::string& rawPath) {
  // Cleaning happens before the checks and the lookup, so "./files//app.war" and "files/app.war"
  // share one key and one entry.
  const std::string path = repository::CleanPath(rawPath);
  if (artifactsDir_.empty()) return format::Errorf("cannot process %s tags if artifactsDir has not been set", kFileTag);
  if (auto s = util::ValidateFilePath(path, "!file tag"); !s.ok()) return s.error();

  // The archive is only created at the first "!file", so a document without one leaves no
  // temporary file.
  if (!archive_) {
    auto created = TempZipArchive::Create();
    if (!created.ok()) return created.error();
    archive_ = std::move(*created);
    util::Verbose("\tfirst !file tag found, creating temporary ZIP file %s\n", archive_->path());
  }

  // A repeated path returns its earlier entry name without packing it again or advancing the
  // counter.
  if (auto it = added_.find(path); it != added_.end()) {
    util::Verbose("\tfile %s has already been added to the ZIP file. Skipping it for %s\n", path, it->second);
    return it->second;
  }

  const std::string full = repository::JoinPath(artifactsDir_, path);
  struct stat st {};
  // stat follows symbolic links, so a link is judged by what it points to; a link to a device
  // fails the next check.
  if (::stat(full.c_str(), &st) != 0) return format::Errorf("stat %s: %s", full, repository::ErrnoText(errno));
  // A device or a pipe would be read without end.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return format::Errorf("read %s: not a regular file", full);
  // The counter starts at 1 for each processingContext. The entry is "<n>/<base name>", so the
  // second distinct path "conf" becomes "2/conf", and equal base names from different folders
  // still get distinct entries.
  const std::string entry = format::Sprintf("%d/%s", IncrementCounter(), repository::BaseName(path));
  added_[path] = entry;

  if (S_ISDIR(st.st_mode)) {
    util::Verbose("\tadding directory for !file %s\n", path);
    // A folder is packed as a ZIP of its own, stored as the bytes of one entry.
    auto nested = ZipFolder(full);
    if (!nested.ok()) return nested.error();
    if (auto s = archive_->AddBytes(entry, *nested); !s.ok()) return s.error();
  } else {
    util::Verbose("\tadding file for !file %s\n", path);
    if (auto s = archive_->AddFile(entry, full); !s.ok()) return s.error();
  }
  return entry;
}

}  // namespace zp
