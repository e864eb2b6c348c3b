// A fixed repository with one built-in blueprint, for tests and demonstrations; it touches
// nothing outside the process.
#pragma once

#include <memory>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"

namespace repository::mock {

class MockBlueprintRepository : public BlueprintRepository {
 public:
  std::string Name;
  std::string Owner;
  std::string Branch;

  zp::Result<std::string> GetFileContents(const std::string& filePath) override;
  std::string GetInfo() const override;
  std::string GetName() const override { return Name; }
  std::string GetProvider() const override { return ProviderMock; }
  zp::Status Initialize() override { return {}; }
  zp::Result<Listing> ListBlueprintsFromRepo() override;
};

std::unique_ptr<MockBlueprintRepository> NewMockBlueprintRepository(const models::ConfMap& conf);

}  // namespace repository::mock
