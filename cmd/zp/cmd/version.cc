/*
 * Registers `zp version`, which prints the build strings from root.cc together with the compiler,
 * operating system and architecture. These last three are chosen by preprocessor checks when this
 * file is compiled, and a target none of the checks match prints "unknown".
 */
#include "cmd/zp/cmd/root.h"
#include "platform/console/console.h"
#include "platform/format/format.h"

namespace cmd {
namespace {

#if defined(__clang__)
constexpr const char* kToolchain = "Clang version:";
constexpr const char* kToolchainVersion = __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kToolchain = "GCC version:";
constexpr const char* kToolchainVersion = __VERSION__;
#else
constexpr const char* kToolchain = "Compiler version:";
constexpr const char* kToolchainVersion = "unknown";
#endif

#if defined(__linux__)
constexpr const char* kOs = "linux";
#elif defined(__APPLE__)
constexpr const char* kOs = "darwin";
#elif defined(_WIN32)
constexpr const char* kOs = "windows";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

}  // namespace

void initVersionCmd() {
  static cli::Command version("version", "Display version info", "Display version info");
  version.Run = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    // Straight to standard output: the version is printed also with --quiet.
    std::string text;
    text += format::Sprintf("CLI version:             %s\n", CliVersion);
    text += format::Sprintf("Git version:             %s\n", BuildVersion);
    text += format::Sprintf("Deploy API version:      %s\n", "zp-deploy/v1");
    text += format::Sprintf("Release API version:     %s\n", "zp-release/v1");
    text += format::Sprintf("Git commit:              %s\n", BuildGitCommit);
    text += format::Sprintf("Build date:              %s\n", BuildDate);
    // %-25s pads the toolchain label to 25 columns so its value lines up with the fixed rows. For
    // example, "GCC version:" (12 characters) gets 13 blanks, the same width as "CLI version:" and
    // its spacing.
    text += format::Sprintf("%-25s%s\n", kToolchain, kToolchainVersion);
    text += format::Sprintf("OS/Arch:                 %s/%s\n", kOs, kArch);
    console::Write(console::Stream::Out, text);
    return {};
  };
  RootCmd().AddCommand(version);
}

}  // namespace cmd
