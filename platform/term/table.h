// Text tables without outer border: upper-case headers centred over their columns, a rule of
// dashes under them, long entries wrapped at blanks, numbers aligned right. Widths count
// terminal columns, so accented and wide characters line up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace term {

// Entries wider than this are wrapped at blanks onto further lines of their row.
inline constexpr int kTableWrapWidth = 30;

// The table; every line, the last included, ends with `lineBreak`.
std::string Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                  std::string_view lineBreak = "\n");

// The form the servers' error tables and the plug-in lists print: a newline, the title, a blank
// line, then the table, every line indented by four blanks (the text ends in a newline and
// four blanks).
std::string TitledTable(std::string_view title, const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

// True for entries shown aligned right: plain decimal numbers such as 42, -7 or 3.25.
bool IsNumber(std::string_view text);

}  // namespace term
