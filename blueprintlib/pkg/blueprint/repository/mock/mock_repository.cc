/*
 * Serves one fixed blueprint, "zp/test", made of a definition, a template and a readme, all from
 * constants in this file. The listing and GetFileContents agree on those three paths, and any
 * other path is reported as not found. The factory takes the name and branch from the
 * configuration, using "master" when the branch is missing or empty; nothing here sets Owner.
 */
#include "blueprintlib/pkg/blueprint/repository/mock/mock_repository.h"

#include "platform/format/format.h"

namespace repository::mock {
namespace {

// Returned for "zp/test/blueprint.yaml"; its files list names the same two files that the listing
// adds.
constexpr const char* kDefinition = R"(apiVersion: zp/v2
kind: Blueprint
metadata:
  name: Test Project
  description: Is just a test blueprint project
  version: 1.0
spec:
  parameters:
  - name: Test
    type: Input
  files:
  - path: test.yaml.tmpl
  - path: readme.md
)";

}  // namespace

std::unique_ptr<MockBlueprintRepository> NewMockBlueprintRepository(const models::ConfMap& conf) {
  auto repo = std::make_unique<MockBlueprintRepository>();
  if (auto it = conf.find("name"); it != conf.end()) repo->Name = it->second;
  auto branch = conf.find("branch");
  repo->Branch = branch != conf.end() && !branch->second.empty() ? branch->second : "master";
  return repo;
}

std::string MockBlueprintRepository::GetInfo() const {
  return format::Sprintf("Provider: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s", ProviderMock, Name, Owner,
                         Branch);
}

zp::Result<Listing> MockBlueprintRepository::ListBlueprintsFromRepo() {
  Listing l;
  auto bp = models::NewBlueprintRemote("zp/test", "zp/test");
  bp.DefinitionFile = {"blueprint.yaml", "zp/test/blueprint.yaml", std::nullopt};
  bp.AddFile({"test.yaml.tmpl", "zp/test/test.yaml.tmpl", std::nullopt});
  bp.AddFile({"readme.md", "zp/test/readme.md", std::nullopt});
  l.Blueprints.emplace("zp/test", std::move(bp));
  l.Paths = {"zp/test"};
  return l;
}

zp::Result<std::string> MockBlueprintRepository::GetFileContents(const std::string& filePath) {
  if (filePath == "zp/test/readme.md") return std::string("readme");
  if (filePath == "zp/test/test.yaml.tmpl") return std::string("template");
  if (filePath == "zp/test/blueprint.yaml") return std::string(kDefinition);
  return format::Errorf("file %s not found in mock repo", filePath);
}

}  // namespace repository::mock
