// Records shared by the server-facing code: product keys, the apiVersions each server kind
// accepts, and the plan a server returns for a preview.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// The product key of a server; the key of every per-server cache.
using Product = std::string;
inline constexpr std::string_view DeployProduct = "zp-deploy";
inline constexpr std::string_view ReleaseProduct = "zp-release";

inline const std::vector<std::string> DeployFormatVersions = {"zp-deploy/v1"};
inline const std::vector<std::string> ReleaseFormatVersions = {"zp-release/v1"};

// Exact comparisons: "zp/v1" and any other text belong to neither list.
bool InYamlDeployFormatVersions(std::string_view apiVersion);
bool InYamlReleaseFormatVersions(std::string_view apiVersion);

struct TaskPreviewItem {
  std::string Name{};
  std::vector<TaskPreviewItem> Children{};
  bool IsParallel = false;
};

struct TaskInfo {
  std::string Description{};
  std::vector<TaskPreviewItem> Steps{};
};

struct PreviewResponse {
  std::optional<TaskInfo> Task{};
  std::string RawBody{};
};

// A text that came from a server, made safe to print on a terminal: control characters other
// than line feed and tab are written as "\xNN" so an answer cannot drive the terminal.
std::string VisibleControls(std::string_view text);

}  // namespace models
