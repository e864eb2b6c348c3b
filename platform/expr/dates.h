// Dates inside expressions: the quoted-text layouts that make a date, and the text form.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace expr {

// An instant: seconds since 1970-01-01T00:00:00Z and nanoseconds within that second.
struct Date {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  auto operator<=>(const Date&) const = default;
};

// RFC 3339 ("2024-05-01T10:00:00Z", "2024-05-01T10:00:00.5+02:00"), "2024-05-01" and
// "2024-05-01 10:00:00" (both local time); anything else, or a day that does not exist, is no date.
std::optional<Date> ParseDate(std::string_view text);

// RFC 3339 in UTC, with the fraction of a second only when there is one.
std::string FormatDate(const Date& d);

}  // namespace expr
