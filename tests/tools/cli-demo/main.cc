// A small command tree: enough to drive completion scripts from a real shell.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cli/command.h"

int main(int argc, char** argv) {
  cli::Command root("cli-demo", "Demo of the command tree");
  cli::Command version("version", "Display version info");
  cli::Command apply("apply", "Apply configuration changes");
  cli::Command kube("kube", "Kube commands");
  cli::Command install("install", "Install");
  // Every runnable command shares this handler. It prints the command's path, ignores the
  // arguments and returns success.
  auto print = [](cli::Command& c, const std::vector<std::string>&) {
    std::printf("%s\n", c.CommandPath().c_str());
    return zp::Status();
  };
  // Declared on the root, so the completion test can place -v before the kube subcommand.
  root.PersistentFlags().Bool("verbose", "v", nullptr, false, "verbose output");
  version.Run = print;
  apply.Run = print;
  apply.Flags().StringArray("file", "f", nullptr, {}, "Path(s) to the file(s) to apply (required)");
  apply.Flags().Bool("detach", "d", nullptr, false, "Detach");
  install.Run = print;
  kube.AddCommand(install);
  root.AddCommand(version);
  root.AddCommand(apply);
  root.AddCommand(kube);
  // The tree receives every argument after the program name. A failed status gives exit code 1,
  // which the shell test reports in its output as the exit status.
  zp::Status st = root.Execute(std::vector<std::string>(argv + 1, argv + argc));
  if (!st.ok()) return 1;
  return 0;
}
