#include "blueprintlib/pkg/blueprint/repository/bitbucket/bitbucket_repository.h"

#include <cstdlib>
#include <set>

#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "platform/console/console.h"
#include "platform/format/format.h"

namespace repository::bitbucket {
namespace {

using github::EscapeSegment;
using github::EscapeSegments;
using github::SettingOr;
using github::JsonText;
using github::ParseJson;
using nlohmann::json;

constexpr int kPageLength = 100;
constexpr int kMaxDepth = 10;

std::string RepoPath(const std::string& owner, const std::string& slug) {
  return "/repositories/" + EscapeSegment(owner) + "/" + EscapeSegment(slug);
}

class Commits : public bitbucketCommitService {
 public:
  explicit Commits(std::shared_ptr<RestClient> c) : c_(std::move(c)) {}
  zp::Result<json> GetCommit(const std::string& owner, const std::string& slug, const std::string& revision) override {
    auto resp = c_->Get(RepoPath(owner, slug) + "/commit/" + EscapeSegment(revision));
    if (!resp.ok()) return resp.error();
    return ParseJson(resp->body);
  }

 private:
  std::shared_ptr<RestClient> c_;
};

class Repository : public bitbucketRepoService {
 public:
  explicit Repository(std::shared_ptr<RestClient> c) : c_(std::move(c)) {}

  zp::Result<std::vector<json>> ListFiles(const std::string& owner, const std::string& slug,
                                          const std::string& ref) override {
    std::vector<json> entries;
    std::string next = format::Sprintf("%s/src/%s/?max_depth=%d&pagelen=%d", RepoPath(owner, slug),
                                       EscapeSegment(ref), kMaxDepth, kPageLength);
    std::set<std::string> seen;
    while (!next.empty()) {
      // A "next" link that comes round again would page forever.
      if (!seen.insert(next).second) return format::Errorf("the listing's \"next\" link %s repeats", next);
      auto resp = c_->Get(next);
      if (!resp.ok()) return resp.error();
      auto page = ParseJson(resp->body);
      if (!page.ok()) return page.error();
      if (!page->is_object()) return zp::Error("json: cannot unmarshal " + std::string(page->type_name()) + " into a page");
      if (auto values = page->find("values"); values != page->end()) {
        if (!values->is_array()) return zp::Error("the listing's \"values\" is not a list");
        for (auto& v : *values) entries.push_back(std::move(v));
      }
      next = JsonText(*page, "next");
    }
    return entries;
  }

  zp::Result<std::string> GetFileBlob(const std::string& owner, const std::string& slug, const std::string& ref,
                                      const std::string& path) override {
    auto resp = c_->Get(RepoPath(owner, slug) + "/src/" + EscapeSegment(ref) + "/" + EscapeSegments(path));
    if (!resp.ok()) return resp.error();
    return std::move(resp->body);
  }

 private:
  std::shared_ptr<RestClient> c_;
};

// The "links" -> "self" -> "href" text of an entry.
zp::Result<std::string> SelfLink(const json& entry) {
  auto links = entry.find("links");
  if (links == entry.end() || !links->is_object()) return zp::Error("file entry has no \"links\" object");
  auto self = links->find("self");
  if (self == links->end() || !self->is_object()) return zp::Error("file entry has no \"links.self\" object");
  auto href = self->find("href");
  if (href == self->end() || !href->is_string()) return zp::Error("file entry has no \"links.self.href\" text");
  return href->get<std::string>();
}

}  // namespace

zp::Result<::http::Response> RestClient::Get(const std::string& pathOrUrl) const {
  const bool absolute = pathOrUrl.rfind("http://", 0) == 0 || pathOrUrl.rfind("https://", 0) == 0;
  ::http::Request req{.url = absolute ? pathOrUrl : baseUrl_ + pathOrUrl};
  req.headers = {{"Accept", "application/json"}, {"User-Agent", "zp"}};
  if (auth_ && github::CredentialsMayGo(baseUrl_, req.url)) req.basicAuth = auth_;
  auto resp = http_.Do(std::move(req));
  if (!resp.ok()) return resp.error();
  if (resp->status < 200 || resp->status > 299) {
    std::string text = github::DescribeAnswer(resp->finalUrl, resp->status);
    if (auto j = ParseJson(resp->body); j.ok() && j->is_object()) {
      if (auto e = j->find("error"); e != j->end() && e->is_object() && !JsonText(*e, "message").empty()) {
        text += ": " + JsonText(*e, "message");
      }
    }
    return zp::Error(text);
  }
  return resp;
}

BitbucketClient NewBitbucketClient(const std::string& owner, const std::string& token) {
  std::string base = kDefaultApiUrl;
  if (const char* env = std::getenv("BITBUCKET_API_BASE_URL"); env != nullptr && *env != '\0') {
    if (!github::ParseUrlReference(env).ok()) console::LogFatal("invalid bitbucket url");
    base = env;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::optional<::http::BasicAuth> auth;
  if (!owner.empty() && !token.empty()) auth = ::http::BasicAuth{owner, token};
  auto rest = std::make_shared<RestClient>(base, std::move(auth));
  return BitbucketClient{rest, std::make_shared<Commits>(rest), std::make_shared<Repository>(rest)};
}

zp::Result<std::unique_ptr<BitbucketBlueprintRepository>> NewBitbucketBlueprintRepository(
    const models::ConfMap& conf) {
  auto repo = std::make_unique<BitbucketBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  if (auto st = github::RequireSettings(conf, {"repo-name", "owner"}, "Bitbucket"); !st.ok()) return st.error();
  repo->RepoName = conf.at("repo-name");
  repo->Owner = conf.at("owner");
  repo->Branch = SettingOr(conf, "branch", "master");
  repo->Token = SettingOr(conf, "token");
  return repo;
}

zp::Status BitbucketBlueprintRepository::Initialize() {
  Client = NewBitbucketClient(Owner, Token);
  return {};
}

std::string BitbucketBlueprintRepository::GetInfo() const {
  return format::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s",
                         ProviderBitbucket, Name, RepoName, Owner, Branch);
}

zp::Result<Listing> BitbucketBlueprintRepository::ListBlueprintsFromRepo() {
  if (!Client) Initialize().ok();
  auto commit = Client->Commits->GetCommit(Owner, RepoName, Branch);
  if (!commit.ok()) return commit.error();
  auto hash = commit->is_object() ? commit->find("hash") : commit->end();
  if (!commit->is_object() || hash == commit->end() || !hash->is_string()) {
    return zp::Error("commit answer has no \"hash\" text");
  }
  auto files = Client->Repository->ListFiles(Owner, RepoName, hash->get<std::string>());
  if (!files.ok()) return files.error();
  std::vector<github::TreeEntry> entries;
  entries.reserve(files->size());
  for (const auto& f : *files) {
    if (!f.is_object()) return zp::Error("file entry is not an object");
    auto path = f.find("path");
    if (path == f.end() || !path->is_string()) return zp::Error("file entry has no \"path\" text");
    auto link = SelfLink(f);
    if (!link.ok()) return link.error();
    entries.push_back({path->get<std::string>(), *link, false});
  }
  return github::WalkTree(entries);
}

zp::Result<std::string> BitbucketBlueprintRepository::GetFileContents(const std::string& filePath) {
  if (!Client) Initialize().ok();
  return Client->Repository->GetFileBlob(Owner, RepoName, Branch, filePath);
}

}  // namespace repository::bitbucket
