/*
 * Builds the blueprint command's context from the default configuration file path, the store and
 * the version, and places the result under shared ownership. An error from either step is returned
 * unchanged.
 */
#include "blueprintlib/pkg/blueprint/blueprint_config.h"
#include "blueprintlib/pkg/util/util.h"
#include "blueprintlib/pkg/zp/context.h"

namespace blueprintzp {

zp::Result<Context> BuildContext(config::Store& store, const std::string& version) {
  auto path = util::DefaultConfigfilePath();
  if (!path.ok()) return path.error();
  auto bp = blueprint::ConstructBlueprintContext(store, *path, version);
  if (!bp.ok()) return bp.error();
  Context ctx;
  ctx.BlueprintContext = std::make_shared<blueprint::BlueprintContext>(std::move(*bp));
  return ctx;
}

}  // namespace blueprintzp
