// The run context of the as-code client: the two servers (each absent when its URL is not
// configured), the blueprint context, the merged values that custom tags read, and the
// source-control facts of the file being applied.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "platform/errors/result.h"

namespace config {
class Store;
}

namespace zp {

// Defined with the server kinds and the source-control reader.
class ZPServer;
struct SCMInfo;
struct Document;

// What readServerConfig read for one server section; the server kinds build their transport
// from it.
struct ServerSettings {
  std::string Url;  // as configured; checked to parse as a request target
  std::string AuthMethod;
  std::string Username;  // empty for the method "token"
  std::string Password;  // the token for the method "token"
  std::string Product;   // "zp-deploy" or "zp-release"
};

// The folders a deployment server adds to the metadata of its documents.
struct DeployHomes {
  std::string ApplicationsHome;
  std::string ConfigurationHome;
  std::string EnvironmentsHome;
  std::string InfrastructureHome;
};

using Values = std::map<std::string, std::string>;

struct Context {
  std::shared_ptr<ZPServer> ZPDeploy;  // null: not configured
  std::shared_ptr<ZPServer> ZPRelease;
  std::shared_ptr<blueprint::BlueprintContext> BlueprintContext;
  Values values;
  std::shared_ptr<SCMInfo> scmInfo;  // may be null

  // The settings the two server kinds were built from (absent with their server), kept for
  // printing.
  std::optional<ServerSettings> deploySettings;
  DeployHomes deployHomes;
  std::optional<ServerSettings> releaseSettings;
  std::string releaseHome;

  // The settings in verbose mode; never a password or token.
  void PrintConfiguration() const;
};

// Where the run context meets the modules built beside it: the server kinds, the
// repository configuration and the source-control reader. Each is replaceable (tests); a member
// left empty means that part is not available, and the context goes on without it.
struct ContextSeams {
  std::function<zp::Result<blueprint::BlueprintContext>(config::Store& store, const std::string& configPath,
                                                        const std::string& cliVersion)>
      ConstructBlueprintContext;
  std::function<std::shared_ptr<ZPServer>(const ServerSettings&, const DeployHomes&)> NewDeployServer;
  std::function<std::shared_ptr<ZPServer>(const ServerSettings&, const std::string& home)> NewReleaseServer;
  // Adds the home keys of each present server that accepts the document, deployment first.
  std::function<void(const Context&, Document&)> PreprocessDocForServers;
  // The source-control facts of a file: its own (getSCMInfo with the two switches) when the
  // importing file has none, else the importer's with the file name made relative to the same
  // working copy. Null stands for empty facts.
  std::function<std::shared_ptr<SCMInfo>(const std::string& path, bool includeSCM, bool proceedWhenDirty,
                                         const std::shared_ptr<SCMInfo>& importer)>
      SCMInfoForFile;
};

ContextSeams& Seams();

// Replaces the seams for the life of the object.
class ScopedSeams {
 public:
  explicit ScopedSeams(ContextSeams seams) : old_(std::exchange(Seams(), std::move(seams))) {}
  ~ScopedSeams() { Seams() = std::move(old_); }
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

 private:
  ContextSeams old_;
};

}  // namespace zp
