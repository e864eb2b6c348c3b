// The blueprint library's own small context: the blueprint context of the configuration, as the
// `blueprint` command uses it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "blueprintlib/pkg/blueprint/blueprint_context.h"
#include "platform/config/config.h"
#include "platform/errors/result.h"

namespace blueprintzp {

struct Context {
  std::shared_ptr<blueprint::BlueprintContext> BlueprintContext;
  std::map<std::string, std::string> values;

  // Info "Active Blueprint Context:\n  %s\n" with the active repository's description.
  void PrintConfiguration() const;
};

// The context of the store's blueprint section, with the default configuration file rewritten.
zp::Result<Context> BuildContext(config::Store& store, const std::string& version);

}  // namespace blueprintzp
