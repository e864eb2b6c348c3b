/*
 * Membership checks of an apiVersion against the two known format lists, and a terminal-safe
 * rendering of text from a server.
 */
#include "pkg/models/models.h"

#include <algorithm>

#include "platform/format/format.h"

namespace models {
namespace {

// Linear, exact comparison; an empty list always gives false.
bool In(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

bool InYamlDeployFormatVersions(std::string_view apiVersion) { return In(DeployFormatVersions, apiVersion); }
bool InYamlReleaseFormatVersions(std::string_view apiVersion) { return In(ReleaseFormatVersions, apiVersion); }

// Line feed and tab are passed as kept characters, so they stay unescaped.
std::string VisibleControls(std::string_view text) { return format::VisibleControls(text, "\n\t"); }

}  // namespace models
