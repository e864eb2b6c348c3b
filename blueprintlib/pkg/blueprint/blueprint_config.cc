/*
 * Completes the blueprint section of a config store, writes it back to the default configuration
 * file, and builds a repository object for each configured entry. ConstructBlueprintContext drives
 * the flow. It first calls CreateOrUpdateBlueprintConfig, which goes through
 * GetDefaultBlueprintStoreConfig and CompleteSection: these set a current repository name when
 * none is set and make sure the repository list holds the built-in entry, in the passed store and,
 * when the file exists, in a store read from that file. The completed list is then read back from
 * the passed store, and each entry is checked, resolved to a provider and built by Construct. The
 * entry whose name matches the current repository, ignoring ASCII case, becomes the active one.
 */
#include "blueprintlib/pkg/blueprint/blueprint_config.h"

#include <sys/stat.h>

#include <cctype>
#include <map>

#include "blueprintlib/pkg/blueprint/repository/bitbucket/bitbucket_repository.h"
#include "blueprintlib/pkg/blueprint/repository/bitbucketserver/bitbucketserver_repository.h"
#include "blueprintlib/pkg/blueprint/repository/github/github_repository.h"
#include "blueprintlib/pkg/blueprint/repository/gitlab/gitlab_repository.h"
#include "blueprintlib/pkg/blueprint/repository/http/http_repository.h"
#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"
#include "blueprintlib/pkg/blueprint/repository/mock/mock_repository.h"
#include "blueprintlib/pkg/blueprint/repository/zip/zip_repository.h"
#include "blueprintlib/pkg/models/defaults.h"
#include "blueprintlib/pkg/util/status.h"
#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "yaml/encode.h"
#include "zp/build_settings.h"

namespace blueprint {
namespace {

// Dotted keys of the blueprint section inside a config store; CompleteSection,
// GetRepositoriesWithDefault, SetRootFlags and ConstructBlueprintContext all use these same keys.
constexpr const char* kCurrentRepoKey = "blueprint.current-repository";
constexpr const char* kRepositoriesKey = "blueprint.repositories";

// Sets the current repository to the built-in one when empty and completes the repository list.
std::string CompleteSection(config::Store& store) {
  std::string current = store.GetString(kCurrentRepoKey);
  if (current.empty()) {
    current = DefaultBlueprintRepoName;
    store.Set(kCurrentRepoKey, current);
  }
  // The list is rewritten on every call, not only when the default was missing, so an existing
  // built-in entry gets its url reset to the current build's value and an absent list becomes a
  // one-entry list.
  store.Set(kRepositoriesKey, ConfMapsToValue(GetRepositoriesWithDefault(store)));
  return current;
}

// Byte-by-byte comparison through std::tolower in the current C locale, so "Main" equals "MAIN"
// but strings of different byte length never match; each byte is cast to unsigned char so bytes
// above 127 don't reach tolower as negative values.
bool EqualFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Any stat failure, including one caused by missing permission on a parent folder, counts as "does
// not exist".
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Dispatches on the resolved provider name to the matching factory; only the zip and http
// factories receive the CLI version. The share lambda turns a factory's Result into a Result of
// shared_ptr and forwards an error unchanged; the mock factory returns a pointer directly, so it
// is converted without a status check. A provider name with no branch here becomes an error naming
// it.
zp::Result<std::shared_ptr<repository::BlueprintRepository>> Construct(const std::string& provider,
                                                                       const models::ConfMap& conf,
                                                                       const std::string& version) {
  using Ptr = std::shared_ptr<repository::BlueprintRepository>;
  auto share = [](auto r) -> zp::Result<Ptr> {
    if (!r.ok()) return r.error();
    return Ptr(std::move(*r));
  };
  if (provider == repository::ProviderZip) return share(repository::zip::NewDefaultZipBlueprintRepository(conf, version));
  if (provider == repository::ProviderHttp) return share(repository::http::NewHttpBlueprintRepository(conf, version));
  if (provider == repository::ProviderMock) return Ptr(repository::mock::NewMockBlueprintRepository(conf));
  if (provider == repository::ProviderLocal) return share(repository::local::NewLocalBlueprintRepository(conf));
  if (provider == repository::ProviderGitHub) return share(repository::github::NewGitHubBlueprintRepository(conf));
  if (provider == repository::ProviderGitLab) return share(repository::gitlab::NewGitLabBlueprintRepository(conf));
  if (provider == repository::ProviderBitbucket) {
    return share(repository::bitbucket::NewBitbucketBlueprintRepository(conf));
  }
  if (provider == repository::ProviderBitbucketServer) {
    return share(repository::bitbucketserver::NewBitbucketServerBlueprintRepository(conf));
  }
  return format::Errorf("blueprint repository type %s is not available in this build", provider);
}

}  // namespace

// Built once on first call (function-local static) and returned by reference; the url holds
// models::CLIVersionPlaceholder literally rather than a concrete version.
const models::ConfMap& DefaultBlueprintRepo() {
  static const models::ConfMap repo{
      {"name", DefaultBlueprintRepoName},
      {"type", repository::ProviderHttp},
      {"url", std::string(zp::build::kDownloadHost) + "/public/blueprints/" + models::CLIVersionPlaceholder + "/"},
  };
  return repo;
}

void SetRootFlags(cli::FlagSet& flags) {
  // The flag's default is empty; the status returned by BindFlag is discarded.
  cli::Flag& f = flags.String("blueprint-current-repository", "", nullptr, "", "Current active blueprint repository name");
  (void)config::Global().BindFlag(kCurrentRepoKey, &f);
}

// The section a fresh configuration holds: the built-in name as current repository and the
// built-in entry as the only repository.
ConfData GetDefaultBlueprintConfData() { return ConfData{DefaultBlueprintRepoName, {DefaultBlueprintRepo()}}; }

// An unreadable or empty list yields just the built-in entry. Otherwise, the first entry whose
// name equals the built-in name exactly (case-sensitive, unlike the active-repository match) gets
// type http when its type is empty or absent, and gets the built-in url; the list is then
// returned. When no entry has that name, the built-in entry is appended. Example: [{name: a}]
// becomes [{name: a}, built-in].
std::vector<models::ConfMap> GetRepositoriesWithDefault(const config::Store& store) {
  auto repos = store.UnmarshalKey(kRepositoriesKey);
  if (!repos.ok() || repos->empty()) return {DefaultBlueprintRepo()};
  for (auto& repo : *repos) {
    auto name = repo.find("name");
    if (name == repo.end() || name->second != DefaultBlueprintRepoName) continue;
    // operator[] inserts an empty "type" when the key is absent, so a missing type and an empty
    // one are treated alike.
    if (repo["type"].empty()) repo["type"] = repository::ProviderHttp;
    repo["url"] = DefaultBlueprintRepo().at("url");
    return std::move(*repos);
  }
  repos->push_back(DefaultBlueprintRepo());
  return std::move(*repos);
}

zp::Status GetDefaultBlueprintStoreConfig(config::Store& store, const std::string& path, BlueprintStoreConfig& out) {
  // Cleared first so that an early return never leaves a store from an earlier use of `out`.
  out.fileStore.reset();
  // The passed store is completed before the file is examined, so currentRepo is filled on every
  // return path, including the failing ones.
  out.currentRepo = CompleteSection(store);
  // No file is not an error: fileStore stays empty, which tells CreateOrUpdateBlueprintConfig to
  // write nothing.
  if (!Exists(path)) return {};
  auto bytes = util::FileRead(path);
  if (!bytes.ok()) return bytes.error();
  auto fileStore = std::make_unique<config::Store>();
  // The file gets its own store, so what is written back holds the file's own settings rather than
  // the merged ones of `store`.
  if (zp::Status st = fileStore->ReadConfig(*bytes); !st.ok()) return st;
  // A repository list the store cannot read as text maps would be replaced by the built-in entry
  // alone; refuse instead of dropping the user's entries from the file.
  if (auto repos = fileStore->UnmarshalKey(kRepositoriesKey); !repos.ok()) {
    return format::Errorf("cannot read the blueprint repositories of %s: %s", path, repos.error().message());
  }
  // The returned current name is ignored; currentRepo already comes from the passed store.
  CompleteSection(*fileStore);
  out.fileStore = std::move(fileStore);
  return {};
}

zp::Status CreateOrUpdateBlueprintConfig(config::Store& store, const std::string& path, std::string& currentRepo) {
  BlueprintStoreConfig cfg;
  zp::Status st = GetDefaultBlueprintStoreConfig(store, path, cfg);
  // Copied before the status check so callers get the name even when the update fails.
  currentRepo = cfg.currentRepo;
  if (!st.ok()) return st;
  if (!cfg.fileStore) return {};
  // The whole file store is serialised, so every other key present in the file is rewritten along
  // with the blueprint section.
  auto bytes = yaml::Marshal(cfg.fileStore->AllSettings());
  if (!bytes.ok()) return bytes.error();
  return config::WriteConfigFile(path, *bytes);
}

// Each ConfMap becomes a YAML mapping of string values; an empty input gives an empty list, not a
// null value.
yaml::Value ConfMapsToValue(const std::vector<models::ConfMap>& repos) {
  yaml::Value::List list;
  for (const auto& repo : repos) {
    yaml::Map m;
    for (const auto& [k, v] : repo) m.Set(k, v);
    list.emplace_back(std::move(m));
  }
  return yaml::Value(std::move(list));
}

// Entries are joined by single spaces, and the `first` flag suppresses the leading separator; an
// empty map gives "map[]". Keys other than password and token still pass their values through
// http::Redact rather than printing them raw.
std::string FormatConfMapMasked(const models::ConfMap& conf) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : conf) {
    if (!first) out += " ";
    first = false;
    // A URL value ("url", a zip "path") may carry its own credentials.
    out += k + ":" + ((k == "password" || k == "token") ? std::string("*****") : ::http::Redact(v));
  }
  return out + "]";
}

zp::Result<BlueprintContext> ConstructBlueprintContext(config::Store& store, const std::string& defaultConfigPath,
                                                       const std::string& version) {
  util::Verbose("Updating CLI config %s with blueprint configuration\n", defaultConfigPath);
  std::string currentRepo;
  // Only reported, not returned: by this point the passed store has already been completed in
  // memory, so the context can still be built from it.
  if (zp::Status st = CreateOrUpdateBlueprintConfig(store, defaultConfigPath, currentRepo); !st.ok()) {
    util::Info("Failed to update default configuration for blueprint. Please update ~/.kelvanor/config.yaml manually.");
  }
  // Reads the list as completed above; an empty list is not rejected here, but then no repository
  // can become active and the check below fails.
  auto repos = store.UnmarshalKey(kRepositoriesKey);
  if (!repos.ok()) {
    return zp::Error("bad format in blueprint context: blueprint repositories should be a non-empty YAML list");
  }
  BlueprintContext ctx;
  for (std::size_t i = 0; i < repos->size(); ++i) {
    const models::ConfMap& conf = (*repos)[i];
    // The index is zero-based, so a faulty third entry is reported as index 2.
    if (!util::MapContainsKeyWithVal(conf, "type") || !util::MapContainsKeyWithVal(conf, "name")) {
      return format::Errorf("repository with index %d doesn't have all mandatory fields set [type, name]",
                            static_cast<int>(i));
    }
    // An unknown type fails the whole construction, not just this entry.
    auto provider = repository::GetRepoProvider(conf.at("type"));
    if (!provider.ok()) return provider.error();
    // Masked formatting keeps password and token values out of the verbose log.
    util::Verbose("Creating blueprint repo configuration %s\n", FormatConfMapMasked(conf));
    auto repo = Construct(*provider, conf, version);
    if (!repo.ok()) return repo.error();
    ctx.DefinedRepos.push_back(*repo);
    // Matches on the constructed repository's GetName, ignoring ASCII case; when several
    // repositories match, the last one wins because each match overwrites ActiveRepo.
    if (EqualFold((*repo)->GetName(), currentRepo)) ctx.ActiveRepo = *repo;
  }
  if (!ctx.ActiveRepo) {
    return format::Errorf("current repository name '%s' is not matching with any of the defined repositories",
                          currentRepo);
  }
  return ctx;
}

}  // namespace blueprint
