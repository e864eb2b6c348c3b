/*
 * Reads blueprints served as plain files under one base URL. NewHttpBlueprintRepository resolves
 * the version placeholder, then escapes and checks the URL. getResponseFromUrl joins each relative
 * path onto that URL, adds basic auth when a username is set, and sends the request through a
 * client that follows up to 10 redirects. ListBlueprintsFromRepo reads index.json for the folder
 * list and probes each folder for its definition file. GetFileContents treats any status of 400 or
 * more as an error.
 */
#include "blueprintlib/pkg/blueprint/repository/http/http_repository.h"


#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/models/defaults.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace repository::http {

std::string getCLIVersionURL(const std::string& url, const std::string& version) {
  // util::URLExists is the probe, so resolving the placeholder can send requests while the
  // repository is being built.
  return zip::getCLIVersionLocation(url, version, [](const std::string& u) { return util::URLExists(u); });
}

zp::Result<std::unique_ptr<HttpBlueprintRepository>> NewHttpBlueprintRepository(const models::ConfMap& conf,
                                                                                 const std::string& version) {
  auto repo = std::make_unique<HttpBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  if (!util::MapContainsKeyWithVal(conf, "url")) {
    return zp::Error("'url' config field must be set for HTTP repository type");
  }
  std::string url = ::http::EscapeUrlText(getCLIVersionURL(conf.at("url"), version));
  // A request URI: an absolute URL, or an absolute path; no fragment.
  bool valid = false;
  // A '#' anywhere rejects the URL. A leading '/' accepts it as a bare path; anything else must
  // parse with "://" and a non-empty host, so "relative/path" fails.
  if (url.find('#') == std::string::npos) {
    if (!url.empty() && url[0] == '/') {
      valid = true;
    } else if (auto parts = ::http::ParseUrl(url); parts.ok()) {
      valid = url.find("://") != std::string::npos && !parts->host.empty();
    }
  }
  if (!valid) {
    // The message shows the configured URL, not the resolved and escaped one.
    return format::Errorf("HTTP repository URL cannot be parsed: %s",
                          format::Sprintf("parse %q: invalid URI for request", ::http::Redact(conf.at("url"))));
  }
  repo->RepoUrl = url;
  if (util::MapContainsKeyWithVal(conf, "username")) repo->Username = conf.at("username");
  if (util::MapContainsKeyWithVal(conf, "password")) repo->Password = conf.at("password");
  return repo;
}

zp::Status HttpBlueprintRepository::Initialize() {
  // Initialize only creates the client and always succeeds, which is why getResponseFromUrl can
  // ignore its status.
  Client.emplace(::http::Client::Options{.timeout = {}, .followRedirects = true, .maxRedirects = 10});
  return {};
}

std::string HttpBlueprintRepository::GetInfo() const {
  return format::Sprintf("Provider: %s\n  Name: %s\n  Repository URL: %s\n  Username: %s", ProviderHttp, Name,
                         ::http::Redact(RepoUrl), Username);
}

zp::Result<::http::Response> HttpBlueprintRepository::getResponseFromUrl(const std::string& relativePath) {
  std::string url;
  if (!RepoUrl.empty() && RepoUrl[0] == '/') {
    // A bare path: the request cannot reach a host, as the transport will say.
    url = ::http::EscapeUrlText(JoinPath(::http::Unescape(RepoUrl.substr(0, RepoUrl.find('?'))), relativePath));
  } else {
    auto parts = ::http::ParseUrl(RepoUrl);
    if (!parts.ok()) return parts.error();
    // CleanPath removes the doubled slash, so bases "/repo/" and "/repo" both turn
    // "web/blueprint.yaml" into "/repo/web/blueprint.yaml". WithPath replaces only the path, so
    // the base query is sent with every request.
    std::string path = CleanPath("/" + ::http::Unescape(parts->path) + "/" + relativePath);
    auto withPath = ::http::WithPath(RepoUrl, ::http::EscapePath(path));
    if (!withPath.ok()) return withPath.error();
    url = *withPath;
  }
  ::http::Request req{.url = url};
  if (!Username.empty()) {
    util::Verbose("[http-repo] Setting basic auth headers for request '%s' with user '%s'\n", ::http::Redact(url),
                  Username);
    req.basicAuth = ::http::BasicAuth{Username, Password};
  }
  if (!Client) Initialize().ok();
  return Client->Do(std::move(req));
}

zp::Result<std::string> HttpBlueprintRepository::GetFileContents(const std::string& filePath) {
  auto res = getResponseFromUrl(filePath);
  if (!res.ok()) return res.error();
  if (res->status >= 400) return format::Errorf("%d unable to read remote http file [%s]", res->status, filePath);
  return std::move(res->body);
}

zp::Result<std::string> HttpBlueprintRepository::checkBlueprintDefinitionFile(const std::string& folder) {
  for (const auto& ext : models::BlueprintFileExtensions) {
    std::string name = "blueprint" + ext;
    auto res = getResponseFromUrl(folder + "/" + name);
    // A transport error or a status of 400 or more moves on to the next extension. The first
    // success wins, so a folder holding both files reports the earlier extension.
    if (res.ok() && res->status < 400) return name;
  }
  return format::Errorf("no valid blueprint YAML file found for %s", folder);
}

zp::Result<Listing> HttpBlueprintRepository::ListBlueprintsFromRepo() {
  auto index = GetFileContents("index.json");
  if (!index.ok()) return index.error();
  std::vector<std::string> folders;
  auto j = jsonread::Parse(*index);
  if (!j.ok()) return j.error();
  if (!j->is_array()) return zp::Error("json: cannot unmarshal " + std::string(j->type_name()) + " into a list of texts");
  for (const auto& item : *j) {
    // One element that is not a string fails the whole listing.
    if (!item.is_string()) return zp::Error("json: cannot unmarshal " + std::string(item.type_name()) + " into a text");
    folders.push_back(item.get<std::string>());
  }
  Listing out;
  for (const auto& folder : folders) {
    auto name = checkBlueprintDefinitionFile(folder);
    if (!name.ok()) return name.error();
    auto bp = models::NewBlueprintRemote(folder, folder);
    bp.DefinitionFile = {*name, CleanPath(folder + "/" + *name), std::nullopt};
    // A folder named twice in the index stays twice in Paths and is probed twice, but it has a
    // single entry in Blueprints. Any folder without a definition file fails the whole listing.
    out.Blueprints.insert_or_assign(folder, std::move(bp));
  }
  out.Paths = std::move(folders);
  return out;
}

}  // namespace repository::http
