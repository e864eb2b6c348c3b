/*
 * Fake REST servers for four Git hosts, each answering from one FakeGitRepo. Each constructor
 * registers a single handler on the shared FakeHttpServer for its API's path prefix. The handler
 * splits the raw path into decoded elements, checks the credential first and the owner and name
 * next, and then picks an answer by element count and kind. Handlers capture `this` and read
 * `repo_` and the public switches (rate limits, omitted fields, link bases) on every request, so
 * switches set after construction still take effect. The helpers at the top parse paths and
 * queries and look entries up.
 */
#include "tests/support/fake_githosts.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/http/http.h"

namespace zptest {
namespace {

using nlohmann::json;

// Serialises `body` and labels it as JSON; `headers` adds extra response headers, such as
// rate-limit or paging ones.
FakeResponse Json(int status, const json& body, HeaderList headers = {}) {
  return FakeResponse{.status = status, .body = body.dump(), .contentType = "application/json",
                      .headers = std::move(headers)};
}

// The raw path after `prefix`, split at "/" and each element decoded.
std::vector<std::string> Segments(const std::string& rawPath, const std::string& prefix) {
  // Decoding happens after splitting, so an escaped "/" stays inside one element. E.g.
  // "/raw/o/r/master/a/b.txt" with prefix "/raw/" gives {"o","r","master","a","b.txt"}. A trailing
  // slash yields a final empty element, and an empty rest yields {""}.
  std::vector<std::string> out;
  std::string rest = rawPath.substr(prefix.size());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    out.push_back(http::Unescape(rest.substr(start, slash - start)));
    start = slash + 1;
  }
  return out;
}

// Rejoins elements from index `from` onward; e.g. Join({"o","r","master","a","b.txt"}, 3) is
// "a/b.txt", and a `from` at or past the end gives "".
std::string Join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) out += (i > from ? "/" : "") + parts[i];
  return out;
}

// Returns the first item whose key matches. '+' becomes a space before percent-decoding, a key
// without '=' gives "", and a missing key also gives "", so callers cannot tell these cases apart.
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(start, amp - start);
    auto eq = item.find('=');
    if (item.substr(0, eq) == key) {
      std::string v = eq == std::string::npos ? "" : item.substr(eq + 1);
      std::replace(v.begin(), v.end(), '+', ' ');
      return http::Unescape(v);
    }
    start = amp + 1;
  }
  return "";
}

// Missing, empty or non-numeric values give `fallback`. `std::stoi` reads leading digits, so "12x"
// gives 12, and an out-of-range value throws and falls back too.
int QueryInt(const std::string& query, const std::string& key, int fallback) {
  std::string v = QueryValue(query, key);
  try {
    return v.empty() ? fallback : std::stoi(v);
  } catch (...) {
    return fallback;
  }
}

// Linear search for an exact path match; the first entry wins if paths repeat.
const GitFile* Find(const FakeGitRepo& repo, const std::string& path) {
  for (const auto& e : repo.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// Submodule ("commit") entries count as files here, as do blobs; only folders do not.
bool IsFile(const GitFile& e) { return e.type != "tree"; }

// Base64 is cut into 60-character lines, each ending in a newline, the last one included; empty
// data gives "".
std::string Base64Lines(const std::string& data) {
  std::string b64 = http::Base64Encode(data), out;
  for (size_t i = 0; i < b64.size(); i += 60) out += b64.substr(i, 60) + "\n";
  return out;
}

// A ref is accepted as either the branch name or the commit id, nothing else.
bool RefMatches(const FakeGitRepo& repo, const std::string& ref) { return ref == repo.branch || ref == repo.commit; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// GitHub

FakeGitHub::FakeGitHub(FakeGitRepo repo) : FakeGitHost(std::move(repo)) {
  // GitHub's 404 body; the message defaults to "Not Found" unless the caller gives another.
  auto notFound = [](const std::string& message = "Not Found") {
    return Json(404, {{"message", message}, {"documentation_url", "https://docs.github.com/rest"}});
  };
  auto rateLimited = [] {
    return Json(403, {{"message", "API rate limit exceeded for 127.0.0.1."}},
                {{"X-RateLimit-Limit", "60"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "4102444800"}});
  };
  // "/raw/owner/name/ref/path...": fewer than four elements means no file path, and folders are
  // refused like unknown paths.
  server_.On("GET", "/raw/", [this](const RecordedRequest& r) {
    auto seg = Segments(r.path, "/raw/");
    if (seg.size() < 4 || seg[0] != repo_.owner || seg[1] != repo_.name || !RefMatches(repo_, seg[2])) {
      return FakeResponse{.status = 404, .body = "404: Not Found"};
    }
    const GitFile* f = Find(repo_, Join(seg, 3));
    if (f == nullptr || !IsFile(*f)) return FakeResponse{.status = 404, .body = "404: Not Found"};
    return FakeResponse{.status = 200, .body = f->content};
  }, true);
  server_.On("GET", "/repos/", [this, notFound, rateLimited](const RecordedRequest& r) {
    // The credential is checked before the path, so with a token set even an unknown path is
    // answered 401.
    if (!repo_.token.empty() && r.Header("Authorization") != "Bearer " + repo_.token) {
      return Json(401, {{"message", "Bad credentials"}});
    }
    auto seg = Segments(r.path, "/repos/");
    if (seg.size() < 3 || seg[0] != repo_.owner || seg[1] != repo_.name) return notFound();
    const std::string& kind = seg[2];
    const std::string base = url() + "/repos/" + repo_.owner + "/" + repo_.name;
    // The branch name is rejoined from all remaining elements, so a branch containing "/" still
    // matches.
    if (kind == "branches" && seg.size() >= 4) {
      if (rateLimitBranch) return rateLimited();
      if (Join(seg, 3) != repo_.branch) return notFound("Branch not found");
      return Json(200, {{"name", repo_.branch}, {"commit", {{"sha", repo_.commit}, {"url", base + "/commits/" + repo_.commit}}}});
    }
    if (kind == "git" && seg.size() == 5 && seg[3] == "trees") {
      if (rateLimitTree) return rateLimited();
      // `acceptTree` answers 202 before the commit is checked, whatever sha was asked for.
      if (acceptTree) return Json(202, json::object());
      // Trees are served only for the commit id; a branch name here gets 404.
      if (seg[4] != repo_.commit) return notFound();
      json tree = json::array();
      // Shas are made up by listing position ("sha0", "sha1", ...), so they match nothing else in
      // the fake.
      int n = 0;
      for (const auto& e : repo_.entries) {
        std::string sha = "sha" + std::to_string(n++);
        // Folders get mode 040000 and a "trees" URL; submodules get a "commits" URL but the file
        // mode 100644, and only blobs report a size.
        std::string what = e.type == "tree" ? "trees" : e.type == "commit" ? "commits" : "blobs";
        json item = {{"path", e.path}, {"mode", e.type == "tree" ? "040000" : "100644"}, {"type", e.type},
                     {"sha", sha}, {"url", base + "/git/" + what + "/" + sha}};
        if (e.type == "blob") item["size"] = e.content.size();
        tree.push_back(item);
      }
      return Json(200, {{"sha", repo_.commit}, {"url", base + "/git/trees/" + repo_.commit}, {"tree", tree},
                        {"truncated", false}});
    }
    if (kind == "contents") {
      // With no ref, download URLs use the branch; an unknown ref is answered 404 before any path
      // lookup.
      std::string ref = QueryValue(r.query, "ref");
      if (!ref.empty() && !RefMatches(repo_, ref)) return notFound("No commit found for the ref " + ref);
      const std::string path = Join(seg, 3);
      const std::string download = (downloadBase.empty() ? url() : downloadBase) + "/raw/" + repo_.owner + "/" +
                                   repo_.name + "/" + (ref.empty() ? repo_.branch : ref) + "/";
      // An item's name is the last element of its path; only files get a download URL, and folders
      // get null.
      auto describe = [&](const std::string& p, bool file) {
        auto slash = p.rfind('/');
        json item = {{"name", slash == std::string::npos ? p : p.substr(slash + 1)},
                     {"path", p},
                     {"type", file ? "file" : "dir"},
                     {"download_url", file ? json(download + p) : json(nullptr)}};
        return item;
      };
      if (const GitFile* f = Find(repo_, path); f != nullptr && IsFile(*f)) {
        // The test is strictly greater than, so a file of exactly `sizeLimit` bytes is still
        // served.
        if (f->content.size() > sizeLimit) {
          return Json(403, {{"message", "This API returns blobs up to 1 MB in size. The requested blob is too large "
                                        "to fetch via this API; use the Git Data API instead."},
                            {"errors", {{{"resource", "Blob"}, {"field", "data"}, {"code", "too_large"}}}},
                            {"documentation_url", "https://docs.github.com/rest/repos/contents"}});
        }
        json item = describe(path, true);
        item["encoding"] = "base64";
        item["content"] = Base64Lines(f->content);
        item["size"] = f->content.size();
        return Json(200, item);
      }
      // A folder: its direct children, files and folders (named or implied by deeper paths).
      const std::string prefix = path.empty() ? "" : path + "/";
      // E.g. entries "a/b/c.txt" and "a/x.txt" with path "a": the prefix is "a/", the children are
      // "a/b" (a folder implied by the deeper path) and "a/x.txt" (a file). `seen` keeps "a/b"
      // from being listed twice, and an entry equal to the prefix itself is skipped.
      json list = json::array();
      std::set<std::string> seen;
      for (const auto& e : repo_.entries) {
        if (e.path.compare(0, prefix.size(), prefix) != 0 || e.path.size() == prefix.size()) continue;
        std::string rest = e.path.substr(prefix.size());
        auto slash = rest.find('/');
        std::string child = prefix + rest.substr(0, slash);
        if (!seen.insert(child).second) continue;
        list.push_back(describe(child, slash == std::string::npos && IsFile(e)));
      }
      // An empty listing means no such folder, except at the root, which always answers 200 even
      // with no entries.
      if (list.empty() && !path.empty()) return notFound();
      return Json(200, list);
    }
    return notFound();
  }, true);
}

// ---------------------------------------------------------------------------------------------
// GitLab

FakeGitLab::FakeGitLab(FakeGitRepo repo) : FakeGitHost(std::move(repo)) {
  server_.On("GET", "/api/v4/projects/", [this](const RecordedRequest& r) {
    // GitLab words its 404s as "404 <what> Not Found", with `what` naming the part that failed.
    auto notFound = [](const std::string& what) { return Json(404, {{"message", "404 " + what + " Not Found"}}); };
    if (!repo_.token.empty() && r.Header("PRIVATE-TOKEN") != repo_.token) {
      return Json(401, {{"message", "401 Unauthorized"}});
    }
    // The project is one element: "owner%2Frepo".
    auto seg = Segments(r.path, "/api/v4/projects/");
    // The project is one decoded element, so "owner%2Frepo" arrives here as "owner/repo"; a
    // literal "/" would split it apart and fail.
    if (seg.empty() || seg[0] != repo_.owner + "/" + repo_.name) return notFound("Project");
    if (seg.size() < 3 || seg[1] != "repository") return notFound("Route");
    if (seg[2] == "branches" && seg.size() == 4) {
      if (seg[3] != repo_.branch) return notFound("Branch");
      return Json(200, {{"name", repo_.branch}, {"commit", {{"id", repo_.commit}, {"short_id", repo_.commit.substr(0, 4)}}}});
    }
    // The tree listing needs `ref` to match; a missing ref is "" and is refused unless the branch
    // itself is empty.
    if (seg[2] == "tree" && seg.size() == 3) {
      if (!RefMatches(repo_, QueryValue(r.query, "ref"))) return notFound("Tree");
      std::vector<const GitFile*> all;
      // Without recursive=true, only top-level entries (paths with no "/") are listed.
      for (const auto& e : repo_.entries) {
        if (QueryValue(r.query, "recursive") == "true" || e.path.find('/') == std::string::npos) all.push_back(&e);
      }
      const int perPage = QueryInt(r.query, "per_page", 20);
      const int page = QueryInt(r.query, "page", 1);
      const int total = static_cast<int>(all.size());
      // E.g. 45 entries at 20 per page gives 3 pages, and page 3 lists entries 40 to 44. No
      // entries still counts as one page, and a page past the end lists nothing.
      const int pages = std::max(1, (total + perPage - 1) / perPage);
      json list = json::array();
      for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) {
        const GitFile& e = *all[static_cast<size_t>(i)];
        auto slash = e.path.rfind('/');
        list.push_back({{"id", "id" + std::to_string(i)},
                        {"name", slash == std::string::npos ? e.path : e.path.substr(slash + 1)},
                        {"type", e.type == "tree" ? "tree" : "blob"},
                        {"path", e.path},
                        {"mode", e.type == "tree" ? "040000" : "100644"}});
      }
      // Next and previous page headers are present but empty at the last and first page
      // respectively.
      HeaderList headers = {{"X-Page", std::to_string(page)},
                            {"X-Per-Page", std::to_string(perPage)},
                            {"X-Next-Page", page < pages ? std::to_string(page + 1) : ""},
                            {"X-Prev-Page", page > 1 ? std::to_string(page - 1) : ""},
                            {"X-Total", std::to_string(total)}};
      // `omitTotalPages` drops only X-Total-Pages; X-Total and X-Next-Page are still sent.
      if (!omitTotalPages) headers.push_back({"X-Total-Pages", std::to_string(pages)});
      return Json(200, list, headers);
    }
    // The file path is one escaped element (e.g. "a%2Fb.txt"), which Segments has already decoded
    // into a full path.
    if (seg[2] == "files" && seg.size() == 5 && seg[4] == "raw") {
      if (!RefMatches(repo_, QueryValue(r.query, "ref"))) return notFound("Commit");
      const GitFile* f = Find(repo_, seg[3]);
      if (f == nullptr || !IsFile(*f)) return notFound("File");
      return FakeResponse{.status = 200, .body = f->content};
    }
    return notFound("Route");
  }, true);
}

// ---------------------------------------------------------------------------------------------
// Bitbucket Cloud

FakeBitbucketCloud::FakeBitbucketCloud(FakeGitRepo repo) : FakeGitHost(std::move(repo)) {
  server_.On("GET", "/2.0/repositories/", [this](const RecordedRequest& r) {
    auto error = [](int status, const std::string& message) {
      return Json(status, {{"type", "error"}, {"error", {{"message", message}}}});
    };
    // Bitbucket Cloud basic authentication pairs the owner with the token.
    if (!repo_.token.empty() &&
        r.Header("Authorization") != "Basic " + http::Base64Encode(repo_.owner + ":" + repo_.token)) {
      return error(401, "Unauthorized");
    }
    auto seg = Segments(r.path, "/2.0/repositories/");
    if (seg.size() < 4 || seg[0] != repo_.owner || seg[1] != repo_.name) {
      // The repository is named in the message only when the path got that far.
      return error(404, "Repository " + (seg.size() > 1 ? seg[0] + "/" + seg[1] : "") + " not found");
    }
    const std::string base = url() + "/repositories/" + repo_.owner + "/" + repo_.name;
    if (seg[2] == "commit" && seg.size() == 4) {
      if (!RefMatches(repo_, seg[3])) return error(404, "Commit not found");
      json commit = {{"type", "commit"}, {"message", "m"}};
      // `omitHash` leaves only the type and message in the answer.
      if (!omitHash) commit["hash"] = repo_.commit;
      return Json(200, commit);
    }
    // Both the source listing and file reads need "src" and a ref that is either the branch or the
    // commit id.
    if (seg[2] != "src" || !RefMatches(repo_, seg[3])) return error(404, "No such file or directory");
    // "src/<ref>" and "src/<ref>/" both give an empty path and so a listing; any other path is
    // read as a file.
    const std::string path = Join(seg, 4);
    if (!path.empty()) {
      const GitFile* f = Find(repo_, path);
      if (f == nullptr || !IsFile(*f)) return error(404, "No such file or directory: " + path);
      return FakeResponse{.status = 200, .body = f->content};
    }
    // Listings always start at the root: an entry is kept when it has fewer "/" than `max_depth`,
    // so depth 1 keeps top-level entries and depth 2 adds one level below.
    const int depth = QueryInt(r.query, "max_depth", 1);
    const int pagelen = QueryInt(r.query, "pagelen", 10);
    const int page = QueryInt(r.query, "page", 1);
    std::vector<const GitFile*> listed;
    for (const auto& e : repo_.entries) {
      if (std::count(e.path.begin(), e.path.end(), '/') < depth) listed.push_back(&e);
    }
    json values = json::array();
    const int total = static_cast<int>(listed.size());
    // E.g. 25 entries with pagelen 10: page 3 lists entries 20 to 24, and no "next" is sent
    // because 3 × 10 is not below 25.
    for (int i = (page - 1) * pagelen; i < std::min(total, page * pagelen); ++i) {
      const GitFile& e = *listed[static_cast<size_t>(i)];
      const bool folder = e.type == "tree";
      json item = {{"path", e.path}, {"type", folder ? "commit_directory" : "commit_file"}};
      // Self links always point at the commit id, whatever ref was asked for; folders end in "/".
      if (!omitSelfLink) item["links"] = {{"self", {{"href", base + "/src/" + repo_.commit + "/" + e.path + (folder ? "/" : "")}}}};
      values.push_back(item);
    }
    json answer = {{"pagelen", pagelen}, {"page", page}, {"values", values}};
    if (page * pagelen < total) {
      // The "next" link keeps the ref as requested and the current depth and page length, pointing
      // at `nextBase` when that is set.
      answer["next"] = (nextBase.empty() ? url() : nextBase) + "/repositories/" + repo_.owner + "/" + repo_.name +
                       "/src/" + seg[3] + "/?max_depth=" + std::to_string(depth) +
                       "&pagelen=" + std::to_string(pagelen) + "&page=" + std::to_string(page + 1);
    }
    return Json(200, answer);
  }, true);
}

// ---------------------------------------------------------------------------------------------
// Bitbucket Server

FakeBitbucketServer::FakeBitbucketServer(FakeGitRepo repo) : FakeGitHost(std::move(repo)) {
  server_.On("GET", "/rest/api/1.0/projects/", [this](const RecordedRequest& r) {
    auto error = [](int status, const std::string& message) {
      return Json(status, {{"errors", {{{"context", nullptr}, {"message", message}}}}});
    };
    // Bitbucket Server basic authentication pairs `user` (not the owner) with the token.
    if (!repo_.token.empty() &&
        r.Header("Authorization") != "Basic " + http::Base64Encode(repo_.user + ":" + repo_.token)) {
      return error(401, "Authentication failed. Please check your credentials and try again.");
    }
    auto seg = Segments(r.path, "/rest/api/1.0/projects/");
    // The path must be "<owner>/repos/<name>/<kind>..."; anything else is reported as a missing
    // repository.
    if (seg.size() < 4 || seg[0] != repo_.owner || seg[1] != "repos" || seg[2] != repo_.name) {
      return error(404, "Repository does not exist.");
    }
    if (seg[3] == "commits" && seg.size() == 5) {
      if (!RefMatches(repo_, seg[4])) return error(404, "Commit '" + seg[4] + "' does not exist in repository.");
      return Json(200, {{"id", repo_.commit}, {"displayId", repo_.commit.substr(0, 4)}});
    }
    // File listing and raw reads need "at" to be the exact commit id; a branch name is refused
    // here, unlike the commits endpoint.
    if (QueryValue(r.query, "at") != repo_.commit) return error(404, "The commit does not exist.");
    if (seg[3] == "files" && seg.size() == 4) {
      std::vector<std::string> files;
      for (const auto& e : repo_.entries) {
        if (IsFile(e)) files.push_back(e.path);
      }
      // Only the first `limit` file paths are ever returned, since "start" is always 0. When more
      // remain, isLastPage is false and nextPageStart equals `limit`.
      const size_t limit = static_cast<size_t>(QueryInt(r.query, "limit", 25));
      json values = json::array();
      for (size_t i = 0; i < std::min(limit, files.size()); ++i) values.push_back(files[i]);
      json answer = {{"values", values}, {"size", values.size()}, {"isLastPage", files.size() <= limit},
                     {"start", 0}, {"limit", limit}};
      answer["nextPageStart"] = files.size() <= limit ? json(nullptr) : json(limit);
      return Json(200, answer);
    }
    if (seg[3] == "raw" && seg.size() > 4) {
      // The raw file path is the remaining elements rejoined, so nested paths need no escaping.
      const GitFile* f = Find(repo_, Join(seg, 4));
      if (f == nullptr || !IsFile(*f)) return error(404, "The path does not exist at the revision.");
      return FakeResponse{.status = 200, .body = f->content};
    }
    return error(404, "Not found.");
  }, true);
}

}  // namespace zptest
