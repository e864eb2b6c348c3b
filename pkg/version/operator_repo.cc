/*
 * Picks where the operator blueprints live from two build switch strings, fills the CLI version
 * into that location and wraps it in a blueprint repository. ChooseSource, Location and ReplaceAll
 * are shared by GetHttpRepoUrl and GetHttpRepoOperator, so the printed URL and the opened
 * repository come from the same choice. The first two sources point at a single zip archive, while
 * the download server points at a folder.
 */
#include "pkg/version/operator_repo.h"

#include "blueprintlib/pkg/blueprint/repository/http/http_repository.h"
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/models/defaults.h"
#include "zp/build_settings.h"

namespace version {
namespace {

enum class Source { MavenCache, ArtifactRepository, DownloadServer };

// Snapshot is tested first, so when both switches are "true" the local cache wins; any text other
// than exactly "true" counts as off.
Source ChooseSource(const std::string& nightly, const std::string& snapshot) {
  if (snapshot == "true") return Source::MavenCache;
  if (nightly == "true") return Source::ArtifactRepository;
  return Source::DownloadServer;
}

// The placeholder appears twice: for version 26.1.0 the tail becomes
// "/zp-op-blueprints/26.1.0/zp-op-blueprints-26.1.0.zip".
std::string ArchiveTail() {
  return std::string("/zp-op-blueprints/") + models::CLIVersionPlaceholder + "/zp-op-blueprints-" +
         models::CLIVersionPlaceholder + ".zip";
}

std::string Location(Source source) {
  switch (source) {
    case Source::MavenCache:
      return std::string("~/.m2/repository/") + zp::build::kMakerGroupPath + ArchiveTail();
    case Source::ArtifactRepository:
      return std::string(zp::build::kArtifactHost) + "/nexus/service/local/repositories/cendrix-public/content/" +
             zp::build::kMakerGroupPath + ArchiveTail();
    case Source::DownloadServer:
      break;
  }
  // The download server location is a folder ending in "/", not an archive, which is why it gets
  // an HTTP repository.
  return std::string(zp::build::kDownloadHost) + "/public/zp-op-blueprints/" + models::CLIVersionPlaceholder + "/";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

std::string GetHttpRepoUrl(const std::string& cliVersion, const std::string& nightly, const std::string& snapshot) {
  return ReplaceAll(Location(ChooseSource(nightly, snapshot)), models::CLIVersionPlaceholder, cliVersion);
}

zp::Result<std::shared_ptr<repository::BlueprintRepository>> GetHttpRepoOperator(const std::string& cliVersion,
                                                                                 const std::string& nightly,
                                                                                 const std::string& snapshot) {
  using Ptr = std::shared_ptr<repository::BlueprintRepository>;
  Source source = ChooseSource(nightly, snapshot);
  // The location is passed with its placeholder still in it, alongside cliVersion; only
  // GetHttpRepoUrl substitutes it here.
  if (source == Source::DownloadServer) {
    auto repo = repository::http::NewHttpBlueprintRepository({{"name", "zp-op-blueprint"}, {"url", Location(source)}},
                                                             cliVersion);
    // A constructor failure is passed back unchanged.
    if (!repo.ok()) return repo.error();
    return Ptr(std::move(*repo));
  }
  auto repo = repository::zip::NewDefaultZipBlueprintRepository(
      {{"name", "zp-op-blueprint"}, {"path", Location(source)}}, cliVersion);
  if (!repo.ok()) return repo.error();
  return Ptr(std::move(*repo));
}

}  // namespace version
