// Plain (not bold) colours that follow the terminal: off when NO_COLOR is set and not empty,
// when TERM is "dumb", or when standard output is not a terminal.
#pragma once

#include <string>
#include <string_view>

namespace term {

bool ColorEnabled();

// The text between ESC[32m and ESC[0m when colour is on; the text alone otherwise.
std::string Green(std::string_view text);

}  // namespace term
