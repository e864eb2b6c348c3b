#include <exception>
#include <string>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "pkg/auth/auth.h"

int main(int argc, char** argv) {
  try {
    cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    util::Fatal("Error occurred when running command: %s\n", e.what());
  }
  // A normal end logs out of every server still logged in; Fatal ends the process before this.
  auth::Logout();
  return 0;
}
