/*
 * Builds a GitHub-backed blueprint repository from its config entry and answers listing and file
 * requests through GithubClient. A listing reads the branch to get its commit SHA, fetches that
 * commit's tree recursively and hands the flattened entries to WalkTree. File reads use the
 * contents request; when the host refuses a file as too large, they fall back to the parent
 * folder's listing and the file's download link. Each entry point creates the client on first use
 * if Initialize has not run.
 */
#include "blueprintlib/pkg/blueprint/repository/github/github_repository.h"

#include <algorithm>

#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/format/format.h"

namespace repository::github {

// "name" is optional. "repo-name" is checked before "owner", so the first missing one is reported.
// The tests show an empty branch falls back to "master", the token defaults to "", and unknown
// keys such as "url" are ignored.
zp::Result<std::unique_ptr<GitHubBlueprintRepository>> NewGitHubBlueprintRepository(const models::ConfMap& conf,
                                                                                     const std::string& apiUrl) {
  auto repo = std::make_unique<GitHubBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  if (auto st = RequireSettings(conf, {"repo-name"}, "GitHub"); !st.ok()) return st.error();
  repo->RepoName = conf.at("repo-name");
  if (auto st = RequireSettings(conf, {"owner"}, "GitHub"); !st.ok()) return st.error();
  repo->Owner = conf.at("owner");
  repo->Branch = SettingOr(conf, "branch", "master");
  repo->Token = SettingOr(conf, "token");
  repo->ApiUrl = apiUrl;
  return repo;
}

// Both conditions are required: the error must be the generic error-response kind, and one listed
// code must be "too_large". A rate-limit or transport error is never treated as too large.
bool isTooLargeBlobError(const zp::Error& err) {
  if (!err.Is(kErrorResponse)) return false;
  const auto* codes = err.Payload<ErrorCodes>();
  return codes != nullptr && std::find(codes->begin(), codes->end(), "too_large") != codes->end();
}

zp::Status GitHubBlueprintRepository::Initialize() {
  // Always succeeds and sends nothing; calling it again replaces the client.
  Client = NewGithubClient(Token, ApiUrl);
  return {};
}

std::string GitHubBlueprintRepository::GetInfo() const {
  return format::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s",
                         ProviderGitHub, Name, RepoName, Owner, Branch);
}

zp::Result<Listing> GitHubBlueprintRepository::ListBlueprintsFromRepo() {
  // The client is created on first use, so a caller may skip Initialize.
  if (!Client) Initialize().ok();
  auto branch = Client->Repositories->GetBranch(Owner, RepoName, Branch);
  if (!branch.ok()) return branch.error();
  // The tree is looked up by commit SHA, not by branch name, so the listing matches the branch
  // head read just before.
  auto tree = Client->Git->GetTree(Owner, RepoName, branch->CommitSHA, true);
  if (!tree.ok()) {
    const auto& err = tree.error();
    // Only tree-request failures get these prefixes; a rate limit on the branch request comes back
    // with the client's own text.
    if (err.Is(kRateLimitError)) return format::Errorf("GitHub rate limit error: %s", err.message());
    if (err.Is(kAcceptedError)) return format::Errorf("GitHub API error (scheduled on GitHub side): %s", err.message());
    return err;
  }
  std::vector<TreeEntry> entries;
  entries.reserve(tree->Entries.size());
  for (const auto& e : tree->Entries) {
    // Only "tree" entries count as folders; submodules ("commit") and entries with no type are
    // treated as files.
    entries.push_back({e.Path.value_or(""), e.Url.value_or(""), e.Type.value_or("") == "tree"});
  }
  return WalkTree(entries);
}

zp::Result<std::string> GitHubBlueprintRepository::GetFileContents(const std::string& filePath) {
  if (!Client) Initialize().ok();
  auto contents = Client->Repositories->GetContents(Owner, RepoName, filePath, Branch);
  if (!contents.ok()) {
    // A too-large refusal is retried through GetLargeFileContents; every other error is returned
    // as-is.
    if (isTooLargeBlobError(contents.error())) {
      util::Verbose("[github] File '%s' is larger than 1MB, retrying with blob API\n", filePath);
      return GetLargeFileContents(filePath);
    }
    return contents.error();
  }
  // A folder can show up as an array listing, as an answer with no file, or as a file entry of
  // type "dir"; all three are refused.
  if (contents->IsFolder || !contents->File || contents->File->Type == "dir") {
    return format::Errorf("'%s' is a folder, not a file", filePath);
  }
  return contents->File->GetContent();
}

zp::Result<std::string> GitHubBlueprintRepository::GetLargeFileContents(const std::string& filePath) {
  if (!Client) Initialize().ok();
  auto bytes = Client->Repositories->DownloadContents(Owner, RepoName, filePath, Branch);
  if (!bytes.ok()) return bytes.error();
  // The message is printed only in verbose mode, and only after a successful download.
  util::Verbose("[github] Read '%d' bytes of file '%s'\n", bytes->size(), filePath);
  return bytes;
}

}  // namespace repository::github
