#include "pkg/models/models.h"

#include <algorithm>

namespace models {
namespace {

bool In(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

bool InYamlDeployFormatVersions(std::string_view apiVersion) { return In(DeployFormatVersions, apiVersion); }
bool InYamlReleaseFormatVersions(std::string_view apiVersion) { return In(ReleaseFormatVersions, apiVersion); }

std::string VisibleControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace models
