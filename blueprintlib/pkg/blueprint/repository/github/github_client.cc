/*
 * Implements a small GitHub REST client on top of the platform HTTP client. RestClient turns a
 * path or URL into a GET request, adds the JSON headers, and adds the bearer token only where
 * CredentialsMayGo allows it. GetChecked then runs CheckResponse, which turns the host's error
 * answers into errors of three kinds. RepoService and GitService share one RestClient through
 * shared_ptr. They build escaped "repos/owner/repo/..." paths, fetch JSON through GetJson and copy
 * the fields they need into Branch, Contents and GitTree. NewGithubClient wires the three
 * together, and RepositoryContent::GetContent decodes what a contents answer carries.
 */
#include "blueprintlib/pkg/blueprint/repository/github/github_client.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "platform/format/format.h"
#include "yaml/resolve.h"
#include "zp/build_settings.h"

namespace repository::github {
namespace {

using nlohmann::json;

// Gives nullopt both for a missing key and for a value that is not a string, JSON null included,
// so callers can tell "absent" from an empty string.
std::optional<std::string> OptText(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "1m05s", "42s"; a reset in the past reads as such.
std::string RateReset(const std::string& resetHeader) {
  // The header holds the reset time in epoch seconds; a missing or non-numeric header makes stoll
  // throw, and the message then gets no suffix at all.
  long long reset = 0;
  try {
    reset = std::stoll(resetHeader);
  } catch (...) {
    return "";
  }
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Seconds from now until the reset; negative once the reset has passed.
  long long left = reset - now;
  // At 60 seconds and above the value is split into minutes and zero-padded seconds, so 125 gives
  // "2m05s" while 59 gives "59s".
  auto dur = [](long long s) {
    return s >= 60 ? format::Sprintf("%dm%02ds", s / 60, s % 60) : format::Sprintf("%ds", s);
  };
  if (left < 0) return format::Sprintf(" [rate limit was reset %s ago]", dur(-left));
  return format::Sprintf(" [rate reset in %s]", dur(left));
}

// The 202 test must come before the 2xx range: otherwise a job the host only queued would pass as
// success with an empty body.
zp::Status CheckResponse(const ::http::Response& resp, const std::string& url) {
  if (resp.status == 202) return zp::Error(kAcceptedError, "job scheduled on GitHub side; try again later");
  if (resp.status >= 200 && resp.status < 300) return {};
  std::string message;
  ErrorCodes codes;
  std::string listed = "[";
  // A body that is not a JSON object leaves the message empty and the list as "[]".
  if (auto j = ParseJson(resp.body); j.ok() && j->is_object()) {
    message = JsonText(*j, "message");
    if (auto errs = j->find("errors"); errs != j->end() && errs->is_array()) {
      for (const auto& e : *errs) {
        if (!e.is_object()) continue;
        // Non-object entries are skipped in both codes and text, so codes stays index-aligned with
        // the listed entries; this vector becomes the ErrorCodes payload.
        codes.push_back(JsonText(e, "code"));
        // A space separates entries only after the first, so two errors read "[{...} {...}]".
        if (listed.size() > 1) listed += " ";
        listed += format::Sprintf("{Resource:%s Field:%s Code:%s Message:%s}", JsonText(e, "resource"),
                                  JsonText(e, "field"), JsonText(e, "code"), JsonText(e, "message"));
      }
    }
  }
  listed += "]";
  // The word GET is fixed because this client sends no other method; the URL is redacted before it
  // goes into the message.
  const std::string where = format::Sprintf("GET %s: %d %s", ::http::Redact(url), resp.status, message);
  // Both conditions are needed. A 403 with requests still remaining, such as the too_large
  // refusal, falls through to the generic error and keeps its codes.
  if ((resp.status == 403 || resp.status == 429) && resp.Header("X-RateLimit-Remaining") == "0") {
    return zp::Error(kRateLimitError, where + RateReset(resp.Header("X-RateLimit-Reset")));
  }
  // The code list is attached as payload; isTooLargeBlobError looks for "too_large" in it.
  zp::Error err(kErrorResponse, where + " " + listed);
  err.WithPayload(codes);
  return err;
}

// The field order follows RepositoryContent's declaration: type, name, path, encoding, content,
// download_url.
RepositoryContent ContentFrom(const json& j) {
  return RepositoryContent{JsonText(j, "type"),     JsonText(j, "name"),        JsonText(j, "path"),
                           OptText(j, "encoding"), OptText(j, "content"), JsonText(j, "download_url")};
}

// Transport failures and CheckResponse errors come back unchanged; only a successful body reaches
// ParseJson.
zp::Result<json> GetJson(const RestClient& client, const std::string& path) {
  auto resp = client.GetChecked(path);
  if (!resp.ok()) return resp.error();
  return ParseJson(resp->body);
}

// Owner and repo are each escaped as a single segment, so a slash inside either cannot add path
// segments.
std::string RepoPath(const std::string& owner, const std::string& repo) {
  return "repos/" + EscapeSegment(owner) + "/" + EscapeSegment(repo);
}

class RepoService : public githubRepoService {
 public:
  explicit RepoService(std::shared_ptr<RestClient> client) : client_(std::move(client)) {}

  zp::Result<Branch> GetBranch(const std::string& owner, const std::string& repo,
                               const std::string& branch) override {
    // The branch is one escaped segment: "feature/x y" becomes "feature%2Fx%20y".
    auto j = GetJson(*client_, RepoPath(owner, repo) + "/branches/" + EscapeSegment(branch));
    if (!j.ok()) return j.error();
    // A branch answer without a commit object leaves CommitSHA empty instead of failing.
    if (!j->is_object()) return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into a branch");
    Branch b{JsonText(*j, "name"), ""};
    if (auto c = j->find("commit"); c != j->end() && c->is_object()) b.CommitSHA = JsonText(*c, "sha");
    return b;
  }

  zp::Result<Contents> GetContents(const std::string& owner, const std::string& repo, const std::string& path,
                                   const std::string& ref) override {
    // Trailing slashes are stripped so "a/" and "a" reach the same target. EscapeSegments keeps
    // the separators but escapes each segment, so ".." becomes "%2E%2E".
    std::string p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    std::string target = RepoPath(owner, repo) + "/contents/" + EscapeSegments(p);
    // The ref is query-escaped, so "feature/x y" is sent as "feature%2Fx+y"; an empty ref adds no
    // query at all.
    if (!ref.empty()) target += "?ref=" + QueryEscape(ref);
    auto j = GetJson(*client_, target);
    if (!j.ok()) return j.error();
    Contents out;
    // An object is one file, an array is a folder listing whose non-object items are dropped, and
    // anything else is an error.
    if (j->is_object()) {
      out.File = ContentFrom(*j);
    } else if (j->is_array()) {
      out.IsFolder = true;
      for (const auto& item : *j) {
        if (item.is_object()) out.Folder.push_back(ContentFrom(item));
      }
    } else {
      return zp::Error("unmarshalling failed for both file and directory content");
    }
    return out;
  }

  zp::Result<std::string> DownloadContents(const std::string& owner, const std::string& repo,
                                           const std::string& path, const std::string& ref) override {
    // For "a/big.bin" the slash is at index 1, giving "a/" before CleanPath. For "big.bin" there
    // is no slash, so dir is "" and the root listing "contents/" is requested.
    auto slash = path.rfind('/');
    // The root folder's listing is "contents/" itself.
    const std::string dir = slash == std::string::npos ? "" : CleanPath(path.substr(0, slash + 1));
    const std::string name = BaseName(path);
    // If dir names a file rather than a folder, Folder stays empty and the loop ends in the "No
    // file named" error.
    auto listing = GetContents(owner, repo, dir, ref);
    if (!listing.ok()) return listing.error();
    // The first entry whose name matches is used.
    for (const auto& entry : listing->Folder) {
      if (entry.Name != name) continue;
      if (entry.DownloadURL.empty()) return format::Errorf("No download link found for %s", path);
      // Plain Get, not GetChecked, because the link is an absolute URL, possibly on another host.
      // Only an exact 200 counts as success here.
      auto resp = client_->Get(entry.DownloadURL);
      if (!resp.ok()) return resp.error();
      if (resp->status != 200) return zp::Error(DescribeAnswer(resp->finalUrl, resp->status));
      return std::move(resp->body);
    }
    // The root folder is reported as "." because dir is empty there.
    return format::Errorf("No file named %s found in %s", name, dir.empty() ? "." : dir);
  }

 private:
  std::shared_ptr<RestClient> client_;
};

class GitService : public githubGitService {
 public:
  explicit GitService(std::shared_ptr<RestClient> client) : client_(std::move(client)) {}

  zp::Result<GitTree> GetTree(const std::string& owner, const std::string& repo, const std::string& sha,
                              bool recursive) override {
    std::string target = RepoPath(owner, repo) + "/git/trees/" + EscapeSegment(sha);
    // recursive=1 asks for the whole tree as one flat list; the host flags it as truncated when it
    // is cut short.
    if (recursive) target += "?recursive=1";
    auto j = GetJson(*client_, target);
    if (!j.ok()) return j.error();
    if (!j->is_object()) return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into a tree");
    GitTree tree;
    tree.SHA = JsonText(*j, "sha");
    // Truncated stays false unless the answer holds a real boolean.
    if (auto t = j->find("truncated"); t != j->end() && t->is_boolean()) tree.Truncated = t->get<bool>();
    if (auto entries = j->find("tree"); entries != j->end() && entries->is_array()) {
      for (const auto& e : *entries) {
        if (!e.is_object()) continue;
        // Entry fields the answer lacks stay nullopt; the caller substitutes its own defaults.
        tree.Entries.push_back({OptText(e, "path"), OptText(e, "type"), OptText(e, "url")});
      }
    }
    return tree;
  }

 private:
  std::shared_ptr<RestClient> client_;
};

}  // namespace

// Either the Base64 content decoded, or the content as-is when no encoding is named; any other
// encoding is an error.
zp::Result<std::string> RepositoryContent::GetContent() const {
  const std::string encoding = Encoding.value_or("");
  if (encoding == "base64") {
    // "base64" with a missing or null content is rejected instead of decoding an empty string.
    if (!Content) return zp::Error("malformed response: base64 encoding of null content");
    auto decoded = yaml::DecodeBase64(*Content);
    if (!decoded) return format::Errorf("illegal base64 data in the content of %s", Path);
    return std::move(*decoded);
  }
  // An empty or absent encoding returns the content unchanged, or "" if none was sent. Any other
  // name, "none" included, fails below.
  if (encoding.empty()) return Content.value_or("");
  return format::Errorf("unsupported content encoding: %s", encoding);
}

RestClient::RestClient(std::string baseUrl, std::string token)
    : baseUrl_(std::move(baseUrl)), token_(std::move(token)) {
  // This ensures the base ends in "/" so base + "repos/..." joins correctly; an empty base becomes
  // "/".
  if (baseUrl_.empty() || baseUrl_.back() != '/') baseUrl_ += '/';
}

zp::Result<::http::Response> RestClient::Get(const std::string& pathOrUrl) const {
  // rfind with position 0 is a prefix test. A URL that already starts with a scheme is used as
  // given; anything else is appended to the base.
  const bool absolute = pathOrUrl.rfind("http://", 0) == 0 || pathOrUrl.rfind("https://", 0) == 0;
  ::http::Request req{.url = absolute ? pathOrUrl : baseUrl_ + pathOrUrl};
  req.headers = {{"Accept", "application/vnd.github.v3+json"}, {"User-Agent", "zp"}};
  // The token is attached only when it is non-empty and CredentialsMayGo accepts the target
  // against the base. That is how a download link on another host is fetched without it.
  if (!token_.empty() && CredentialsMayGo(baseUrl_, req.url)) {
    req.headers.push_back({"Authorization", "Bearer " + token_});
  }
  return http_.Do(std::move(req));
}

zp::Result<::http::Response> RestClient::GetChecked(const std::string& pathOrUrl) const {
  auto resp = Get(pathOrUrl);
  if (!resp.ok()) return resp.error();
  // finalUrl is passed so the error text names the address that actually answered.
  if (auto st = CheckResponse(*resp, resp->finalUrl); !st.ok()) return st.error();
  return resp;
}

GithubClient NewGithubClient(const std::string& token) { return NewGithubClient(token, zp::build::kGithubApiUrl); }

GithubClient NewGithubClient(const std::string& token, const std::string& baseUrl) {
  auto rest = std::make_shared<RestClient>(baseUrl, token);
  // Both services hold the same RestClient, so they share one base URL, token and HTTP client.
  return GithubClient{rest, std::make_shared<RepoService>(rest), std::make_shared<GitService>(rest)};
}

}  // namespace repository::github
