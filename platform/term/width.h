// How many terminal columns a text takes: colour sequences take none, combining marks none,
// East Asian wide and full-width characters and emoji two, everything else one.
#pragma once

#include <string>
#include <string_view>

namespace term {

int DisplayWidth(std::string_view text);

// The columns of one code point (0, 1 or 2).
int RuneWidth(char32_t r);

// The number of terminal rows `text` moves down when written from the start of a line on a
// terminal `columns` wide (0: no wrapping): its line ends plus the wraps of long lines.
int RowBreaks(std::string_view text, int columns);

// The width of the terminal on `fd`, 0 when it is none.
int TerminalColumns(int fd);

}  // namespace term
