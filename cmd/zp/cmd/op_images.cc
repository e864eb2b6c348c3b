#include "cmd/zp/cmd/op_images.h"

namespace cmd {

// Placeholder until the image commands exist.
void initImagesCommand(cli::Command&) {}

}  // namespace cmd
