/*
 * Prints the notice of open-source components linked into the program, and registers it as the
 * `license` subcommand of the root command. The one-argument PrintLicenses passes the built-in
 * table to the two-argument form. That form refuses a blank table through Fatal, puts a heading,
 * two preamble lines and a 104-dash rule before the table, and writes the whole text while holding
 * the console mutex.
 */
#include "cmd/zp/cmd/license.h"

#include <iostream>
#include <string>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "platform/console/console.h"

namespace cmd {
namespace {

// The libraries linked into `zp` (test-only libraries are not listed), the C++ runtime that the
// program carries included, one web address each.
constexpr std::string_view kComponents =
    "curl (libcurl)            curl License (MIT/X derivative)             https://curl.se/docs/copyright.html\n"
    "libarchive                BSD 2-Clause                                https://github.com/libarchive/libarchive/blob/master/COPYING\n"
    "libgcc (GCC)              GPL-3.0 with GCC Runtime Library Exception  https://www.gnu.org/licenses/gcc-exception-3.1.html\n"
    "libgit2                   GPL-2.0 with linking exception              https://github.com/libgit2/libgit2/blob/main/COPYING\n"
    "libstdc++ (GCC)           GPL-3.0 with GCC Runtime Library Exception  https://gcc.gnu.org/onlinedocs/libstdc++/manual/license.html\n"
    "nlohmann/json             MIT                                         https://github.com/nlohmann/json/blob/develop/LICENSE.MIT\n"
    "OpenSSL (libcrypto)       Apache-2.0                                  https://www.openssl.org/source/license.html\n"
    "PCRE2                     BSD 3-Clause with PCRE2 exception           https://github.com/PCRE2Project/pcre2/blob/master/LICENCE\n"
    "RE2                       BSD 3-Clause                                https://github.com/google/re2/blob/main/LICENSE\n";

}  // namespace

// A table of only spaces, tabs, CR and LF counts as empty, just like "": find_first_not_of returns
// npos for both, so Fatal is reached before anything is written. The text is built in full first
// so that it goes out as one insertion under the lock.
void PrintLicenses(std::ostream& out, std::string_view components) {
  if (components.find_first_not_of(" \t\r\n") == std::string_view::npos) util::Fatal("No license data found");
  std::string text = "## Licenses information\n\n";
  text += "This notice contains information about the OSS software used in the ZP CLI.\n";
  text += "The ZP CLI uses the following Open source components. Visit the respective URL to view their licence\n";
  text += std::string(104, '-') + "\n\n";
  text += components;
  // The recursive console mutex keeps other console writers from interleaving with the notice, and
  // a thread that already holds it does not block itself.
  std::lock_guard<std::recursive_mutex> lock(console::Mutex());
  out << text;
  // The flush happens while the lock is still held, so the notice reaches the stream before
  // another writer can add output.
  out.flush();
}

void PrintLicenses(std::ostream& out) { PrintLicenses(out, kComponents); }

void initLicenseCmd() {
  // Static so that it outlives this call, because it is handed to the root by reference. Its
  // action ignores positional arguments and always returns an empty status.
  static cli::Command license("license", "Display license info", "Display license info");
  license.Run = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    PrintLicenses(console::Out());
    return {};
  };
  RootCmd().AddCommand(license);
}

}  // namespace cmd
