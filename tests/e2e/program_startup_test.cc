// Commands that need no network, repository or archive work start without loading the libraries
// for them; the first command that needs one still works (it is loaded then).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/program_run.h"

namespace {

using zptest::ZpRun;

TEST(ProgramStartup, SmallCommandsLoadNoHeavyLibrary) {
  const std::vector<std::vector<std::string>> commands = {{"version"}, {"help"}, {"completion", "bash"}};
  for (const auto& args : commands) {
    ZpRun zp;
    zp.env["LD_DEBUG"] = "libs";
    auto r = zp(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    // The loader names every object it loads; the C library's own are always there.
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << args[0] << ": " << r.err;
    for (const char* lib : {"libcurl", "libgit2", "libarchive", "libcrypto", "libssl", "libxml2", "libicu"}) {
      EXPECT_EQ(r.err.find(std::string("file=") + lib), std::string::npos) << args[0] << " loaded " << lib;
    }
  }
}

}  // namespace
