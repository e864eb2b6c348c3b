// The contract every blueprint source implements, the definition-file test and the provider
// names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blueprintlib/pkg/models/blueprints.h"
#include "platform/errors/result.h"

namespace repository {

// A listing: blueprint path -> blueprint, and the blueprint paths in the order their definition
// files were met (repetitions kept).
struct Listing {
  models::BlueprintMap Blueprints;
  std::vector<std::string> Paths;
};

// A source of blueprints. Initialize comes first; ListBlueprintsFromRepo and GetFileContents
// are valid only after it.
class BlueprintRepository {
 public:
  virtual ~BlueprintRepository() = default;
  // The bytes of one file, by its "/"-separated path relative to the repository root.
  virtual zp::Result<std::string> GetFileContents(const std::string& filePath) = 0;
  // Several lines for display; the first is "Provider: <name>".
  virtual std::string GetInfo() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetProvider() const = 0;
  virtual zp::Status Initialize() = 0;
  virtual zp::Result<Listing> ListBlueprintsFromRepo() = 0;
};

// Provider names, in the order GetRepoProvider compares them.
inline constexpr const char* ProviderMock = "mock";
inline constexpr const char* ProviderLocal = "local";
inline constexpr const char* ProviderGitHub = "github";
inline constexpr const char* ProviderBitbucket = "bitbucket";
inline constexpr const char* ProviderBitbucketServer = "bitbucketserver";
inline constexpr const char* ProviderGitLab = "gitlab";
inline constexpr const char* ProviderHttp = "http";
inline constexpr const char* ProviderZip = "zip";

// True when the base name is "blueprint" (any case) with a definition-file extension (any case).
bool CheckIfBlueprintDefinitionFile(const std::string& filename);

// Records the definition file of a blueprint, making its entry when missing; a later call for
// the same blueprint replaces the earlier file.
void GenerateBlueprintFileDefinition(models::BlueprintMap& blueprints, const std::string& blueprintPath,
                                     const std::string& fileName, const std::string& path,
                                     const std::optional<std::string>& url);

// The provider named by a "type" setting, compared in lower case.
zp::Result<std::string> GetRepoProvider(const std::string& repoType);

// "/"-separated path helpers with the usual lexical rules: "." and ".." resolved, repeated and
// final "/" removed, "" becomes ".".
std::string CleanPath(std::string_view path);
// The parts joined by "/" and cleaned; empty parts are skipped.
std::string JoinPath(std::string_view a, std::string_view b);
// The path of `target` relative to `base`, lexically; an error when it cannot be made.
zp::Result<std::string> RelPath(std::string_view base, std::string_view target);
// The system's text for an error number, starting in lower case as in "stat x: no such file or
// directory".
std::string ErrnoText(int err);
// Entry names of a folder ("." and ".." left out) in byte order, or "open %s: %s".
zp::Result<std::vector<std::string>> ReadDirNames(const std::string& dir);
// Everything after the last "/".
std::string BaseName(std::string_view path);

}  // namespace repository
