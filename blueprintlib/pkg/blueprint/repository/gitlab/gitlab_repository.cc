/*
 * Reads blueprints from a GitLab project over its version 4 REST interface.
 * NewGitLabBlueprintRepository checks the settings, and Initialize builds a GitLabClient whose
 * three services share one RestClient. Each listing or file fetch first resolves the branch head
 * to a commit id through headCommit. ListBlueprintsFromRepo then walks that commit's recursive
 * tree page by page and passes the entries to github::WalkTree. Every request goes through
 * RestClient::Get, which adds the token header and turns any answer outside 2xx into an error.
 */
#include "blueprintlib/pkg/blueprint/repository/gitlab/gitlab_repository.h"

#include <charconv>

#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "platform/format/format.h"

namespace repository::gitlab {
namespace {

using github::EscapeSegment;
using github::JsonText;
using github::SettingOr;
using github::ParseJson;
using github::QueryEscape;
using nlohmann::json;

// Parses the whole header value as a decimal int. A missing, empty or partly numeric value such as
// "12a" gives 0, which the paging loop reads as an absent header.
int HeaderInt(const ::http::Response& resp, const char* name) {
  std::string v = resp.Header(name);
  int n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && ptr == v.data() + v.size() ? n : 0;
}

// "{message: 404 Project Not Found}" for a JSON error body, else the body itself.
std::string ErrorMessage(const std::string& body) {
  // Only a JSON object is searched, "message" before "error". A string value is shown as it is and
  // any other value as its JSON text, so {"message":{"a":1}} gives {message: {"a":1}}.
  if (auto j = ParseJson(body); j.ok() && j->is_object()) {
    for (const char* key : {"message", "error"}) {
      auto it = j->find(key);
      if (it == j->end()) continue;
      return format::Sprintf("{%s: %s}", key, it->is_string() ? it->get<std::string>() : it->dump());
    }
  }
  // Any other body loses only its trailing blanks and line ends, so "404 page not found\n" becomes
  // "404 page not found". An all-blank body gives an empty text.
  auto end = body.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? "" : body.substr(0, end + 1);
}

// The project path is escaped as one segment, so "owner/repo" is sent as "owner%2Frepo".
std::string ProjectPrefix(const std::string& project) { return "projects/" + EscapeSegment(project) + "/repository/"; }

class Repositories : public gitlabRepositoriesService {
 public:
  explicit Repositories(std::shared_ptr<RestClient> c) : c_(std::move(c)) {}
  zp::Result<TreePage> ListTree(const std::string& project, const ListTreeOptions& opts) override {
    std::string query;
    // The first option opens the query with "?" and later ones join with "&". Options left at 0,
    // false or empty are not sent.
    auto add = [&](const std::string& kv) { query += (query.empty() ? "?" : "&") + kv; };
    if (opts.Page != 0) add(format::Sprintf("page=%d", opts.Page));
    if (opts.PerPage != 0) add(format::Sprintf("per_page=%d", opts.PerPage));
    if (opts.Recursive) add("recursive=true");
    if (!opts.Ref.empty()) add("ref=" + QueryEscape(opts.Ref));
    auto resp = c_->Get(ProjectPrefix(project) + "tree" + query);
    if (!resp.ok()) return resp.error();
    auto j = ParseJson(resp->body);
    if (!j.ok()) return j.error();
    if (!j->is_array()) return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into a tree");
    TreePage page;
    for (const auto& node : *j) {
      page.Nodes.push_back({JsonText(node, "name"), JsonText(node, "type"), JsonText(node, "path")});
    }
    // Each value is 0 when its header is missing or is not a whole number.
    page.Page = {HeaderInt(*resp, "X-Page"), HeaderInt(*resp, "X-Total-Pages"), HeaderInt(*resp, "X-Next-Page")};
    return page;
  }

 private:
  std::shared_ptr<RestClient> c_;
};

class Branches : public gitlabBranchesService {
 public:
  explicit Branches(std::shared_ptr<RestClient> c) : c_(std::move(c)) {}
  zp::Result<Branch> GetBranch(const std::string& project, const std::string& branch) override {
    auto resp = c_->Get(ProjectPrefix(project) + "branches/" + EscapeSegment(branch));
    if (!resp.ok()) return resp.error();
    auto j = ParseJson(resp->body);
    if (!j.ok()) return j.error();
    if (!j->is_object()) return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into a branch");
    // CommitID stays empty unless the answer has a "commit" object with a string "id"; headCommit
    // turns that case into an error.
    Branch b{JsonText(*j, "name"), std::nullopt};
    if (auto c = j->find("commit"); c != j->end() && c->is_object()) {
      if (auto id = c->find("id"); id != c->end() && id->is_string()) b.CommitID = id->get<std::string>();
    }
    return b;
  }

 private:
  std::shared_ptr<RestClient> c_;
};

class RepositoryFiles : public gitlabRepositoryFilesService {
 public:
  explicit RepositoryFiles(std::shared_ptr<RestClient> c) : c_(std::move(c)) {}
  zp::Result<std::string> GetRawFile(const std::string& project, const std::string& filePath,
                                     const std::string& ref) override {
    // The file path is also one escaped segment, so "my app/blueprint.yaml" is sent as
    // "my%20app%2Fblueprint.yaml". The body is returned unparsed.
    std::string target = ProjectPrefix(project) + "files/" + EscapeSegment(filePath) + "/raw";
    if (!ref.empty()) target += "?ref=" + QueryEscape(ref);
    auto resp = c_->Get(target);
    if (!resp.ok()) return resp.error();
    return std::move(resp->body);
  }

 private:
  std::shared_ptr<RestClient> c_;
};

}  // namespace

// The path is appended to the base address unchanged, so callers escape it first. The token header
// is sent on every request, even when the token is empty. A failing answer gives an error such as
// "GET <final url>: 404 {message: 404 File Not Found}".
zp::Result<::http::Response> RestClient::Get(const std::string& path) const {
  ::http::Request req{.url = baseUrl_ + path};
  req.headers = {{"Accept", "application/json"}, {"User-Agent", "zp"}, {"PRIVATE-TOKEN", token_}};
  auto resp = http_.Do(std::move(req));
  if (!resp.ok()) return resp.error();
  if (resp->status < 200 || resp->status > 299) {
    return format::Errorf("GET %s: %d %s", ::http::Redact(resp->finalUrl), resp->status, ErrorMessage(resp->body));
  }
  return resp;
}

zp::Result<GitLabClient> NewGitLabClient(const std::string& token, const std::string& url) {
  std::string base = format::Sprintf("%s/api/v4", url);
  if (base.back() != '/') base += '/';
  // Checking the address here makes a bad port fail Initialize rather than the first request.
  if (auto parsed = github::ParseUrlReference(base); !parsed.ok()) return parsed.error();
  auto rest = std::make_shared<RestClient>(base, token);
  return GitLabClient{rest, std::make_shared<Repositories>(rest), std::make_shared<Branches>(rest),
                      std::make_shared<RepositoryFiles>(rest), base};
}

zp::Result<std::unique_ptr<GitLabBlueprintRepository>> NewGitLabBlueprintRepository(const models::ConfMap& conf) {
  auto repo = std::make_unique<GitLabBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  // The keys are checked in the order repo-name, owner, url, and the first one that is missing or
  // empty is reported. Branch defaults to "master".
  if (auto st = github::RequireSettings(conf, {"repo-name", "owner", "url"}, "GitLab"); !st.ok()) return st.error();
  repo->RepoName = conf.at("repo-name");
  repo->Owner = conf.at("owner");
  repo->Url = conf.at("url");
  repo->Branch = SettingOr(conf, "branch", "master");
  repo->Token = SettingOr(conf, "token");
  return repo;
}

zp::Status GitLabBlueprintRepository::Initialize() {
  auto client = NewGitLabClient(Token, Url);
  if (!client.ok()) return client.error();
  Client = std::move(*client);
  return {};
}

std::string GitLabBlueprintRepository::GetInfo() const {
  return format::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s",
                         ProviderGitLab, Name, RepoName, Owner, Branch);
}

std::string GitLabBlueprintRepository::projectPath() const { return format::Sprintf("%s/%s", Owner, RepoName); }

// Builds the client on first use. Each call asks the server again, so every listing or fetch uses
// the branch head current at that moment.
zp::Result<std::string> GitLabBlueprintRepository::headCommit() {
  if (!Client) {
    if (auto st = Initialize(); !st.ok()) return st.error();
  }
  auto branch = Client->Branches->GetBranch(projectPath(), Branch);
  if (!branch.ok()) return branch.error();
  if (!branch->CommitID) return format::Errorf("branch %s has no commit", Branch);
  return *branch->CommitID;
}

zp::Result<Listing> GitLabBlueprintRepository::ListBlueprintsFromRepo() {
  auto ref = headCommit();
  if (!ref.ok()) return ref.error();
  // Pinning every page to one commit id keeps a listing to a single snapshot of the branch.
  ListTreeOptions opts{.Page = 1, .PerPage = 100, .Ref = *ref, .Recursive = true};
  std::vector<github::TreeEntry> entries;
  while (true) {
    auto page = Client->Repositories->ListTree(projectPath(), opts);
    if (!page.ok()) return page.error();
    for (const auto& node : page->Nodes) entries.push_back({node.Path, node.Path, node.Type == "tree"});
    // A next page that does not move forward would ask for the same pages forever.
    if (page->Page.TotalPages <= page->Page.CurrentPage || page->Page.NextPage <= page->Page.CurrentPage) break;
    opts.Page = page->Page.NextPage;
  }
  return github::WalkTree(entries);
}

zp::Result<std::string> GitLabBlueprintRepository::GetFileContents(const std::string& filePath) {
  auto ref = headCommit();
  if (!ref.ok()) return ref.error();
  return Client->RepositoryFiles->GetRawFile(projectPath(), filePath, *ref);
}

}  // namespace repository::gitlab
