// yaml-events: prints the event stream of a YAML file (or standard input)
// in the notation of the YAML test suite. Usage: yaml-events [--marks] [file]
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/tools/yaml-events/event_notation.h"

int main(int argc, char** argv) {
  bool marks = false;
  const char* path = nullptr;
  // Arguments are read in order. --marks may appear anywhere, help exits at once, and any other
  // argument becomes the path, the last one winning.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--marks") == 0) {
      marks = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::cout << "usage: yaml-events [--marks] [file]\n";
      return 0;
    } else {
      path = argv[i];
    }
  }
  std::string input;
  // No path, or "-", reads all of standard input. A file opens in binary mode, so its bytes reach
  // the parser unchanged.
  if (path == nullptr || std::strcmp(path, "-") == 0) {
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      std::cerr << "yaml-events: cannot open " << path << "\n";
      return 2;
    }
    input.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  yamlevents::EventsResult r;
  yamlevents::ParseEvents(input, marks, &r);
  for (const std::string& l : r.lines) std::cout << l << "\n";
  // Lines parsed before an error are printed first. The error then goes to standard error with
  // exit code 1, while a file that cannot be opened exits with 2.
  if (!r.ok) {
    std::cerr << yamlevents::ErrorText(r.parser) << "\n";
    return 1;
  }
  return 0;
}
