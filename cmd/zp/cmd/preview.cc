/*
 * Registers `zp preview`. Its required, repeatable -f paths and its --values map fill the settings
 * object returned by apply::PreviewFlags(), and the command's Run calls apply::DoPreview with no
 * arguments and always returns an ok status.
 */
#include "cmd/zp/cmd/root.h"
#include "pkg/apply/preview.h"

namespace cmd {

void initPreviewCmd() {
  static cli::Command preview("preview", "Preview Deployment", "Preview Deployment plan");
  apply::PreviewSettings& s = apply::PreviewFlags();
  cli::FlagSet& flags = preview.Flags();
  flags.StringArray("file", "f", &s.PreviewFiles, {}, "Path(s) to the file(s) to apply (required)");
  flags.StringToString("values", "", &s.PreviewValues, {}, "Values");
  (void)flags.MarkRequired("file");
  preview.Run = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    apply::DoPreview();
    return {};
  };
  RootCmd().AddCommand(preview);
}

}  // namespace cmd
