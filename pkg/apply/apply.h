// The apply action: each document of the named files is sent to its server, the changes the
// server reports are printed and a started task is followed to its end.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/zp/context.h"
#include "pkg/zp/document.h"
#include "pkg/zp/document_utils.h"
#include "pkg/zp/http_server.h"

namespace apply {

// Process-wide, bound to the apply command's flags; another caller of DoApply sees the defaults.
struct ApplySettings {
  std::vector<std::string> ApplyFiles;
  std::map<std::string, std::string> ApplyValues;
  bool Detach = false;
  bool NonInteractive = false;
  bool IncludeSCMInfo = false;
  bool ProceedWhenDirty = false;
  std::string HomeOverride;
};
ApplySettings& Settings();

// The run action; `homeGiven` says whether --home was on the command line.
void RunApply(bool homeGiven);
void DoApply(const std::vector<std::string>& files);

void applyDocument(zp::Context& ctx, zp::FileWithDocuments& file, zp::Document& doc);
void overrideHome(zp::Document& doc);
void fillInTaskPolicies(zp::Document& doc);
void fillInOnSuccessPolicy(yaml::Map& spec);

void printChanges(const zp::Changes& changes);
void printTaskInfo(const zp::Changes& changes);
void printChangedIds(const std::optional<std::vector<zp::ChangedIds>>& ids);
void printIds(const std::string& label, const std::optional<std::vector<std::string>>& ids);

// The label printed for a change kind.
const std::map<std::string, std::string>& changeKindLabels();

}  // namespace apply
