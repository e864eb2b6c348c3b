#include <cstdio>

#include "zp/build_settings.h"

int main() {
  std::printf("zp %s\n", zp::build::kCliVersion);
  return 0;
}
