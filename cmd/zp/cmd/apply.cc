/*
 * Registers the apply subcommand on the root command. Each flag writes straight into the shared
 * apply::Settings object that apply::RunApply reads when the command runs, and --file is required.
 * Run passes on whether --home was given, because the empty default cannot tell an absent flag
 * from an empty override. Run returns an empty status whatever RunApply does.
 */
#include "cmd/zp/cmd/root.h"
#include "pkg/apply/apply.h"

namespace cmd {

void initApplyCmd() {
  static cli::Command apply("apply", "Apply configuration changes", "Apply configuration changes");
  apply::ApplySettings& s = apply::Settings();
  cli::FlagSet& flags = apply.Flags();
  flags.StringArray("file", "f", &s.ApplyFiles, {}, "Path(s) to the file(s) to apply (required)");
  flags.StringToString("values", "", &s.ApplyValues, {}, "Values");
  flags.Bool("detach", "d", &s.Detach, false, "Detach the client at the moment of starting a deploy or release");
  flags.Bool("non-interactive", "", &s.NonInteractive, false, "Automatically archive finished deployment tasks");
  flags.Bool("include-scm-info", "s", &s.IncludeSCMInfo, false,
             "Send source control management info. Fails if source control management info can not be found or "
             "source tree is dirty");
  flags.Bool("proceed-when-dirty", "p", &s.ProceedWhenDirty, false,
             "Proceed with applying changes even if repository is dirty");
  flags.String("home", "", &s.HomeOverride, "",
               "Override the home value in metadata to apply changes to a different folder");
  (void)flags.MarkRequired("file");
  apply.Run = [](cli::Command& cmd, const std::vector<std::string>&) -> zp::Status {
    apply::RunApply(cmd.Changed("home"));
    return {};
  };
  RootCmd().AddCommand(apply);
}

}  // namespace cmd
