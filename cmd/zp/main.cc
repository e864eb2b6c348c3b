#include <exception>
#include <string>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "pkg/auth/auth.h"
#include "platform/interrupt/interrupt.h"

int main(int argc, char** argv) {
  interrupt::Install();
  try {
    cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    util::Fatal("Error occurred when running command: %s\n", e.what());
  }
  // A signal that came after the last wait still ends the run as an interrupt, without logout.
  interrupt::ExitIfPending();
  // Only a normal end logs out; every failure has already left through Fatal.
  auth::Logout();
  return 0;
}
