/*
 * Turns the configuration store into a run context: the two server sections become settings, the
 * settings become servers through the seams, and the store's answers plus the command-line and
 * file values are merged into the values that tags read. BuildContext does these steps in a fixed
 * order: deploy section, release section, config path, blueprint context, values. It returns on
 * the first error, so no later step runs after a failure.
 */
#include "pkg/zp/context_builder.h"

#include <utility>

#include "blueprintlib/pkg/util/util.h"
#include "pkg/zp/values.h"
#include "platform/format/format.h"
#include "platform/http/http.h"

namespace zp {

namespace {

constexpr const char* kDeploySection = "zp-deploy";
constexpr const char* kReleaseSection = "zp-release";

// Example: Key("zp-deploy", "url") gives "zp-deploy.url".
std::string Key(const std::string& section, const char* name) { return format::Sprintf("%s.%s", section, name); }

// An absolute URL with a scheme, or a path beginning with "/", as a request target.
zp::Status ParseRequestTarget(const std::string& url) {
  // A path starting with "/" passes without parsing. Anything else must contain "://", so
  // "localhost:4516" is rejected before http::ParseUrl is ever called.
  if (url.starts_with("/")) return {};
  if (url.find("://") == std::string::npos) {
    // The URL is redacted here too, so credentials in a malformed URL stay out of the error
    // message.
    return format::Errorf("parse %q: invalid URI for request", http::Redact(url));
  }
  auto parts = http::ParseUrl(url);
  if (!parts.ok()) return format::Errorf("parse %q: %s", http::Redact(url), parts.error().message());
  return {};
}

zp::Error Required(const std::string& section, const char* name) {
  return format::Errorf("configuration property %s.%s is required if %s.url is set", section, name, section);
}

}  // namespace

zp::Result<std::optional<ServerSettings>> readServerConfig(const config::Store& store, const std::string& section,
                                                           const std::string& product) {
  std::string url = store.GetString(Key(section, "url"));
  // An empty or missing url means the server is absent. That is an empty optional, not an error,
  // and no other key of the section is checked.
  if (url.empty()) return std::optional<ServerSettings>();
  if (auto s = ParseRequestTarget(url); !s.ok()) return s.error();

  std::string token = store.GetString(Key(section, "token"));
  std::string method = store.GetString(Key(section, "authmethod"));
  // The method defaults to "token" when a token is set and to "http" otherwise. An explicit method
  // is kept exactly as written, including its case (for example "Basic").
  if (method.empty()) method = token.empty() ? "http" : "token";

  std::string user = store.GetString(Key(section, "username"));
  // Username and password are required for every method except "token", even when a token is
  // present. For example, authmethod basic with only a token fails on the password.
  if (user.empty() && method != "token") return Required(section, "username");
  std::string password = store.GetString(Key(section, "password"));
  if (password.empty() && method != "token") return Required(section, "password");
  // With token auth the token becomes the password and any configured username is dropped.
  if (method == "token") {
    if (token.empty()) return Required(section, "token");
    password = token;
    user.clear();
  }
  return std::optional<ServerSettings>(ServerSettings{url, method, user, password, product});
}

Values getServerConfigDefaults(const config::Store& store) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"ZP_DEPLOY_URL", "zp-deploy.url"},           {"ZP_DEPLOY_USERNAME", "zp-deploy.username"},
      {"ZP_DEPLOY_PASSWORD", "zp-deploy.password"}, {"ZP_DEPLOY_PAT", "zp-deploy.token"},
      {"ZP_DEPLOY_AUTHMETHOD", "zp-deploy.authmethod"}, {"ZP_RELEASE_URL", "zp-release.url"},
      {"ZP_RELEASE_USERNAME", "zp-release.username"}, {"ZP_RELEASE_PASSWORD", "zp-release.password"},
      {"ZP_RELEASE_PAT", "zp-release.token"},       {"ZP_RELEASE_AUTHMETHOD", "zp-release.authmethod"},
  };
  Values out;
  // Every one of the ten keys is looked up, so keys the store lacks still appear in the map, with
  // whatever GetString answers for them (an empty string in the tests).
  for (const auto& [name, key] : kNames) out[name] = store.GetString(key);
  return out;
}

zp::Result<Context> BuildContext(config::Store& store, const Values* cmdValues, const std::vector<std::string>& valueFiles,
                                 std::shared_ptr<SCMInfo> scmInfo, const std::string& cliVersion) {
  Context ctx;
  const ContextSeams& seams = Seams();

  // The section name is also passed as the product, so Product is always "zp-deploy" or
  // "zp-release".
  auto deploy = readServerConfig(store, kDeploySection, kDeploySection);
  if (!deploy.ok()) return deploy.error();
  if (deploy->has_value()) {
    ctx.deploySettings = **deploy;
    ctx.deployHomes = DeployHomes{
        store.GetString("zp-deploy.applications-home"),
        store.GetString("zp-deploy.configuration-home"),
        store.GetString("zp-deploy.environments-home"),
        store.GetString("zp-deploy.infrastructure-home"),
    };
    // The settings and homes are kept even when the seam is empty. In that case the server pointer
    // stays null, but the section still prints as configured.
    if (seams.NewDeployServer) ctx.ZPDeploy = seams.NewDeployServer(*ctx.deploySettings, ctx.deployHomes);
  }

  auto release = readServerConfig(store, kReleaseSection, kReleaseSection);
  if (!release.ok()) return release.error();
  if (release->has_value()) {
    ctx.releaseSettings = **release;
    ctx.releaseHome = store.GetString("zp-release.home");
    if (seams.NewReleaseServer) ctx.ZPRelease = seams.NewReleaseServer(*ctx.releaseSettings, ctx.releaseHome);
  }

  // The path is resolved even when no blueprint seam is set, so a failure here fails the whole
  // build either way.
  auto configPath = util::DefaultConfigfilePath();
  if (!configPath.ok()) return configPath.error();

  if (seams.ConstructBlueprintContext) {
    auto bp = seams.ConstructBlueprintContext(store, *configPath, cliVersion);
    if (!bp.ok()) return bp.error();
    ctx.BlueprintContext = std::make_shared<blueprint::BlueprintContext>(std::move(*bp));
  } else {
    ctx.BlueprintContext = std::make_shared<blueprint::BlueprintContext>();
  }

  // The store's raw answers from getServerConfigDefaults are handed to mergeValues together with
  // the command-line map (which may be null) and the value files, under the "ZP_VALUE_" prefix.
  auto values = mergeValues("ZP_VALUE_", cmdValues, valueFiles, getServerConfigDefaults(store));
  if (!values.ok()) return values.error();
  ctx.values = std::move(*values);
  // The SCM info is stored as given and may be null.
  ctx.scmInfo = std::move(scmInfo);
  return ctx;
}

}  // namespace zp
