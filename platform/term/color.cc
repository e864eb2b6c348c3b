/*
 * Decides from the environment and standard output whether to colour text, and wraps text in the
 * green escape when it does. The check runs anew on each call, so changing the environment takes
 * effect at once.
 */
#include "platform/term/color.h"

#include <stdlib.h>

#include "platform/console/console.h"

namespace term {

bool ColorEnabled() {
  const char* noColor = getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') return false;
  const char* t = getenv("TERM");
  if (t != nullptr && std::string_view(t) == "dumb") return false;
  return console::IsTerminal(console::Stream::Out);
}

std::string Green(std::string_view text) {
  if (!ColorEnabled()) return std::string(text);
  return "\x1b[32m" + std::string(text) + "\x1b[0m";
}

}  // namespace term
