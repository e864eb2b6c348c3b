/*
 * Reads semantic versions from image references and answers the version chooser's expression
 * attributes. GetPropertyByName lower-cases the attribute and dispatches to one of three handlers,
 * which check their argument count and parse through GetVersionFromImageTag.
 * GetVersionFromImageTagWithNightly is a separate parser that pulls the numbers after a colon out
 * with a regex.
 */
#include "pkg/version/version_chooser.h"

#include <algorithm>
#include <cctype>

#include "platform/format/format.h"
#include "platform/regex/regex.h"

namespace version {
namespace {

zp::Result<semver::Version> compareVersion(const std::string& tag) {
  auto v = GetVersionFromImageTag(tag);
  // The parser's own message is replaced, so callers see only the tag text.
  if (!v.ok()) return format::Errorf("%s is not a valid version/tag", tag);
  return v;
}

zp::Result<yaml::Value> getVersionFromTag(const std::vector<std::string>& args) {
  if (args.size() != 1) return zp::Error("invalid number of arguments sent in getVersionFromTag");
  auto v = GetVersionFromImageTag(args[0]);
  if (!v.ok()) return format::Errorf("%s is not a valid version/tag", args[0]);
  // The normalised form is returned, so "img:1.2" gives "1.2.0".
  return yaml::Value(v->String());
}

// No current version is known for either product, so any valid version passes.
zp::Result<yaml::Value> checkVersion(const std::vector<std::string>& args) {
  if (args.size() != 2) return zp::Error("invalid number of arguments sent in checkVersion");
  // Only the second argument is parsed; the first is accepted unread.
  auto v = compareVersion(args[1]);
  if (!v.ok()) return v.error();
  return yaml::Value(true);
}

// No applicable versions are known for either product.
yaml::Value showVersions(const std::vector<std::string>&) { return yaml::Value(yaml::Value::List{}); }

}  // namespace

zp::Result<yaml::Value> GetPropertyByName(const std::string& attribute, const std::vector<std::string>& args) {
  std::string name = attribute;
  // Casting through unsigned char keeps tolower defined for bytes above 127.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "getversionfromtag") return getVersionFromTag(args);
  if (name == "checkversion") return checkVersion(args);
  if (name == "_showapplicableversions") return showVersions(args);
  return format::Errorf("attribute '%s' is not supported by the version chooser", attribute);
}

zp::Result<semver::Version> GetVersionFromImageTag(const std::string& text) {
  // rfind takes the last colon, so a registry port in "registry:443/op:24.1.1" is skipped and
  // "24.1.1" is parsed.
  auto colon = text.rfind(':');
  std::string tag = colon == std::string::npos ? text : text.substr(colon + 1);
  if (tag.empty()) return zp::Error("Version tag is missing");
  auto v = semver::Version::Parse(tag);
  if (!v.ok()) return format::Errorf("Version tag %s is not valid: %s", tag, v.error().message());
  return v;
}

zp::Result<semver::Version> GetVersionFromImageTagWithNightly(const std::string& text) {
  std::string tag = text;
  if (text.find(':') != std::string::npos) {
    // Group 1 captures major.minor[.patch] after a colon; an optional suffix is allowed but not
    // captured, and any text after the match, such as a closing quote, is ignored.
    auto re = regex::Regexp::Compile(R"(:(\d+\.\d+(?:\.\d+)?)(?:-\d+.\d+)?)");
    if (!re.ok()) return re.error();
    auto m = re->FindSubmatch(text);
    if (!m) return format::Errorf("version tag %s is not valid", text);
    tag = (*m)[1];
  }
  if (tag.empty()) return zp::Error("version tag is missing");
  auto v = semver::Version::Parse(tag);
  if (!v.ok()) return format::Errorf("version tag %s is not valid: %s", tag, v.error().message());
  return v;
}

}  // namespace version
