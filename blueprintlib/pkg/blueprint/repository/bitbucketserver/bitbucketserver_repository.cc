#include "blueprintlib/pkg/blueprint/repository/bitbucketserver/bitbucketserver_repository.h"

#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "platform/format/format.h"
#include "platform/http/http.h"

namespace repository::bitbucketserver {
namespace {

using github::EscapeSegment;
using github::EscapeSegments;
using github::SettingOr;
using github::ParseJson;
using github::QueryEscape;
using nlohmann::json;

// "<url>/rest/api/1.0/projects/<key>/repos/<slug>/", every name escaped as one path element.
std::string RepoUrl(const Client& c, const std::string& projectKey, const std::string& repoSlug) {
  return format::Sprintf("%s/rest/api/1.0/projects/%s/repos/%s/", c.Url, EscapeSegment(projectKey),
                         EscapeSegment(repoSlug));
}

zp::Error TypeError(const std::string& key, const json& v, const char* want) {
  return format::Errorf("json: cannot unmarshal %s into Go struct field RepositoryFiles.%s of type %s",
                        std::string(v.type_name()), key, want);
}

zp::Status ReadInt(const json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return TypeError(key, *it, "int");
  out = it->get<int64_t>();
  return {};
}

}  // namespace

zp::Result<std::string> Client::createRequest(const std::string& url) const {
  ::http::Request req{.url = url};
  if (!Username.empty() && !Token.empty()) req.basicAuth = ::http::BasicAuth{Username, Token};
  ::http::Client http;
  auto resp = http.Do(std::move(req));
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return format::Errorf("%d:%s", resp->status, ::http::StatusReason(resp->status));
  if (resp->body.empty()) return zp::Error("received an empty response from the server");
  return std::move(resp->body);
}

zp::Result<json> BitbucketServerRepository::GetCommit(const std::string& projectKey, const std::string& repoSlug,
                                                      const std::string& branch) {
  auto body = client_->createRequest(RepoUrl(*client_, projectKey, repoSlug) + "commits/" + EscapeSegment(branch));
  if (!body.ok()) return body.error();
  auto j = ParseJson(*body);
  if (!j.ok()) return j.error();
  if (!j->is_object() && !j->is_null()) {
    return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into a commit");
  }
  return j;
}

zp::Result<RepositoryFiles> BitbucketServerRepository::ListFiles(const std::string& projectKey,
                                                                 const std::string& repoSlug,
                                                                 const std::string& commitId) {
  auto body = client_->createRequest(RepoUrl(*client_, projectKey, repoSlug) + "files?limit=1000&at=" +
                                     QueryEscape(commitId));
  if (!body.ok()) return body.error();
  auto j = ParseJson(*body);
  if (!j.ok()) return j.error();
  RepositoryFiles files;
  if (j->is_null()) return files;
  if (!j->is_object()) return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into RepositoryFiles");
  if (auto v = j->find("values"); v != j->end() && !v->is_null()) {
    if (!v->is_array()) return TypeError("values", *v, "[]string");
    for (const auto& item : *v) {
      if (!item.is_string()) return TypeError("values", item, "string");
      files.Values.push_back(item.get<std::string>());
    }
  }
  if (auto v = j->find("isLastPage"); v != j->end() && !v->is_null()) {
    if (!v->is_boolean()) return TypeError("isLastPage", *v, "bool");
    files.IsLastPage = v->get<bool>();
  }
  for (auto [key, field] : {std::pair{"size", &files.Size}, std::pair{"start", &files.Start},
                            std::pair{"limit", &files.Limit}, std::pair{"nextPageStart", &files.NextPageStart}}) {
    if (auto st = ReadInt(*j, key, *field); !st.ok()) return st.error();
  }
  return files;
}

zp::Result<std::string> BitbucketServerRepository::GetFileContents(const std::string& projectKey,
                                                                   const std::string& repoSlug,
                                                                   const std::string& path,
                                                                   const std::string& commitId) {
  return client_->createRequest(RepoUrl(*client_, projectKey, repoSlug) + "raw/" + EscapeSegments(path) +
                                "?at=" + QueryEscape(commitId));
}

std::shared_ptr<Client> NewClient(const std::string& url, const std::string& username, const std::string& token) {
  auto client = std::make_shared<Client>(Client{url, username, token, nullptr});
  client->Repository = std::make_shared<BitbucketServerRepository>(client.get());
  return client;
}

BitbucketServerClient NewBitbucketServerClient(const std::string& url, const std::string& username,
                                               const std::string& token) {
  auto client = NewClient(url, username, token);
  // The repository service shares the client's lifetime.
  std::shared_ptr<bitbucketServerRepoService> repo(client, client->Repository.get());
  return BitbucketServerClient{client, repo};
}

zp::Result<std::unique_ptr<BitbucketServerBlueprintRepository>> NewBitbucketServerBlueprintRepository(
    const models::ConfMap& conf) {
  auto repo = std::make_unique<BitbucketServerBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  if (auto st = github::RequireSettings(conf, {"repo-name", "url", "project-key"}, "Bitbucket server"); !st.ok()) {
    return st.error();
  }
  repo->RepoName = conf.at("repo-name");
  repo->Url = conf.at("url");
  repo->ProjectKey = conf.at("project-key");
  repo->Branch = SettingOr(conf, "branch", "master");
  repo->Username = SettingOr(conf, "user");
  repo->Token = SettingOr(conf, "token");
  if (!repo->Token.empty() && repo->Username.empty()) {
    return zp::Error(
        "'user' config field must be set if the 'token' field is set for Bitbucket server repository type");
  }
  if (!repo->Username.empty() && repo->Token.empty()) {
    return zp::Error(
        "'token' config field must be set if the 'user' field is set for Bitbucket server repository type");
  }
  return repo;
}

zp::Status BitbucketServerBlueprintRepository::Initialize() {
  Client = NewBitbucketServerClient(Url, Username, Token);
  return {};
}

std::string BitbucketServerBlueprintRepository::GetInfo() const {
  return format::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  ProjectKey: %s\n  Branch: %s",
                         ProviderBitbucketServer, Name, RepoName, ProjectKey, Branch);
}

zp::Result<std::string> BitbucketServerBlueprintRepository::commitId() {
  if (!Client) Initialize().ok();
  auto commit = Client->Repository->GetCommit(ProjectKey, RepoName, Branch);
  if (!commit.ok()) return commit.error();
  auto id = commit->is_object() ? commit->find("id") : commit->end();
  if (!commit->is_object() || id == commit->end() || !id->is_string()) {
    return zp::Error("commit answer has no \"id\" text");
  }
  return id->get<std::string>();
}

zp::Result<Listing> BitbucketServerBlueprintRepository::ListBlueprintsFromRepo() {
  auto id = commitId();
  if (!id.ok()) return id.error();
  auto files = Client->Repository->ListFiles(ProjectKey, RepoName, *id);
  if (!files.ok()) return files.error();
  std::vector<github::TreeEntry> entries;
  entries.reserve(files->Values.size());
  for (const auto& path : files->Values) entries.push_back({path, path, false});
  return github::WalkTree(entries);
}

zp::Result<std::string> BitbucketServerBlueprintRepository::GetFileContents(const std::string& filePath) {
  auto id = commitId();
  if (!id.ok()) return id.error();
  return Client->Repository->GetFileContents(ProjectKey, RepoName, filePath, *id);
}

}  // namespace repository::bitbucketserver
