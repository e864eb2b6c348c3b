/*
 * Runs the apply command: RunApply checks the --home value, then DoApply hands every document of
 * the listed files to applyDocument through zp::ForEachDocument. Before a document is sent, its
 * home may be replaced and a Deployment may get an archive policy. The server's answer is printed
 * as a task link followed by lists of created and updated ids, and waitForTasks then follows a
 * started task. All settings come from the one process-wide ApplySettings that Settings() returns.
 */
#include "pkg/apply/apply.h"

#include <algorithm>
#include <cctype>

#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "pkg/apply/task.h"
#include "pkg/models/models.h"
#include "pkg/zp/server.h"
#include "platform/console/console.h"
#include "platform/http/http.h"

namespace apply {

// A function-local static, built on first use and shared by the flag binding and every function
// here.
ApplySettings& Settings() {
  static ApplySettings settings;
  return settings;
}

// Kinds missing from this map are printed lowercased by printChangedIds.
const std::map<std::string, std::string>& changeKindLabels() {
  static const std::map<std::string, std::string> labels = {{"CI", "CI"}, {"PERMISSION", "permissions for role"}};
  return labels;
}

// Both checks run before DoApply, so a bad --home ends the run before any file is opened. An empty
// value and "/" are fatal only when the flag was given.
void RunApply(bool homeGiven) {
  if (homeGiven) {
    const std::string& home = Settings().HomeOverride;
    if (home.empty()) util::Fatal("%s parameter cannot be empty\n", "home");
    if (home == "/") {
      util::Fatal("%s cannot be used to apply to special global path \"/\", a folder must be specified\n", "home");
    }
  }
  DoApply(Settings().ApplyFiles);
}

void DoApply(const std::vector<std::string>& files) {
  const ApplySettings& s = Settings();
  zp::ForEachDocument("Applying", files, &s.ApplyValues, s.IncludeSCMInfo, s.ProceedWhenDirty, applyDocument);
}

// Only replaces a home the document already has. A document with empty metadata or without a home
// key is left as it is, so the override never adds the key.
void overrideHome(zp::Document& doc) {
  const std::string& home = Settings().HomeOverride;
  if (doc.Metadata.empty() || home.empty() || !doc.Metadata.Contains("home")) return;
  doc.Metadata.Set("home", home);
}

// Overwrites any value the user wrote (SKIP becomes ARCHIVE) when standard output is not a
// terminal or the run is non-interactive. On an interactive terminal the spec is untouched.
void fillInOnSuccessPolicy(yaml::Map& spec) {
  if (!console::IsTerminal(console::Stream::Out) || Settings().NonInteractive) spec.Set("onSuccessPolicy", "ARCHIVE");
}

// A spec that is a list or a scalar is skipped.
void fillInTaskPolicies(zp::Document& doc) {
  if (doc.Kind == "Deployment" && doc.Spec.IsMap()) fillInOnSuccessPolicy(doc.Spec.AsMap());
}

// The two fill-in steps must come before ProcessSingleDocument, because that call sends the
// document. A failed call ends the run through ReportFatalDocumentError. An empty answer prints
// nothing but is still passed to waitForTasks, which then returns without polling.
void applyDocument(zp::Context& ctx, zp::FileWithDocuments& file, zp::Document& doc) {
  overrideHome(doc);
  fillInTaskPolicies(doc);
  auto changes = zp::ProcessSingleDocument(ctx, doc, util::AbsoluteFileDir(file.FileName));
  if (!changes) zp::ReportFatalDocumentError(file.FileName, doc, changes.error());
  if (*changes) printChanges(**changes);
  waitForTasks(ctx, doc, *changes, Settings().Detach);
}

void printChanges(const zp::Changes& changes) {
  printTaskInfo(changes);
  printChangedIds(changes.Ids);
}

void printTaskInfo(const zp::Changes& changes) {
  if (!changes.Task) return;
  const zp::TaskInfo& task = *changes.Task;
  std::string base = changes.Server ? http::Redact(changes.Server->Url) : std::string();
  // The link gets exactly one slash between base and fragment, whether or not the configured URL
  // ends with one.
  if (base.empty() || base.back() != '/') base += "/";
  const char* verb = task.Started ? "started" : "created";
  const std::string description = models::VisibleControls(task.Description);
  std::string id = models::VisibleControls(task.Id);
  if (changes.Server && changes.Server->Product == models::ReleaseProduct) {
    // The release link form uses dashes, so the id Folder1/Release2 becomes Folder1-Release2.
    std::replace(id.begin(), id.end(), '/', '-');
    util::Info("%s%s %s: %s#/releases/%s\n", util::IndentFlexible(), description, verb, base, id);
  } else {
    util::Info("%s%s %s: %s#/explorer?taskId=%s\n", util::IndentFlexible(), description, verb, base, id);
  }
}

void printChangedIds(const std::optional<std::vector<zp::ChangedIds>>& ids) {
  if (!ids) return;
  // Each kind prints its created ids, then its updated ids; a null list prints nothing.
  for (const auto& entry : *ids) {
    std::string label;
    if (auto it = changeKindLabels().find(entry.Kind); it != changeKindLabels().end()) {
      label = it->second;
    } else {
      label = entry.Kind;
      // An unmapped kind is lowercased, so Folder becomes folder.
      std::transform(label.begin(), label.end(), label.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    label = models::VisibleControls(label);
    printIds(format::Sprintf("Created %s", label), entry.Created);
    printIds(format::Sprintf("Updated %s", label), entry.Updated);
  }
}

void printIds(const std::string& label, const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return;
  for (const auto& id : *ids) util::Info("%s%s %s\n", util::IndentFlexible(), label, models::VisibleControls(id));
}

}  // namespace apply
