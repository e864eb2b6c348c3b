#include <exception>
#include <string>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"

int main(int argc, char** argv) {
  try {
    cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    util::Fatal("Error occurred when running command: %s\n", e.what());
  }
  // The logout of the servers' sessions joins here when the client's authentication lands.
  return 0;
}
