// The licence notice of the open-source components the program is built from.
#pragma once

#include <ostream>
#include <string_view>

namespace cmd {

// Fatal "No license data found" when the component list is empty or blank.
void PrintLicenses(std::ostream& out);
void PrintLicenses(std::ostream& out, std::string_view components);

}  // namespace cmd
