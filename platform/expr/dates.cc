/*
 * Parses three date layouts into a Date and writes a Date back as UTC RFC 3339 text. ParseDate
 * checks the fixed layout digit by digit with Digits and fills a Civil. ValidCivil then rejects
 * days that do not exist. A plain date and a space-separated time are read as local time through
 * mktime, while the T form is converted by day arithmetic minus its stated offset. FormatDate
 * reverses that day arithmetic and always ends with Z.
 */
#include "platform/expr/dates.h"

#include <ctime>

#include "platform/calendar/civil.h"
#include "platform/format/format.h"

namespace expr {
namespace {

// Reads exactly n decimal digits at pos, so no sign or space is accepted, and fails when they
// would run past the end. The value is written to out only on success.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

using calendar::CivilFromDays;
using calendar::DaysFromCivil;

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Hour, minute and second come from Digits and so are never negative, which is why only upper
// bounds are checked. February 29 passes only in leap years, e.g. 2024 but not 2100.
bool ValidCivil(const Civil& c) {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= DaysInMonth(c.year, c.month) && c.hour <= 23 &&
         c.minute <= 59 && c.second <= 59;
}

std::int64_t UtcSeconds(const Civil& c) {
  return DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) * 86400 +
         c.hour * 3600 + c.minute * 60 + c.second;
}

std::optional<std::int64_t> LocalSeconds(const Civil& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime also returns -1 for the instant one second before the epoch, so a result that lands on
  // 1969-12-31 is kept rather than treated as a failure.
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<Date> ParseDate(std::string_view s) {
  Civil c;
  // Digits guards the first four bytes itself; the size check must come before s[4] and s[7] are
  // read.
  if (!Digits(s, 0, 4, c.year) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, c.month) || s[7] != '-' ||
      !Digits(s, 8, 2, c.day)) {
    return std::nullopt;
  }
  if (s.size() == 10) {
    if (!ValidCivil(c)) return std::nullopt;
    auto t = LocalSeconds(c);
    if (!t) return std::nullopt;
    return Date{*t, 0};
  }
  if (s.size() < 19 || (s[10] != 'T' && s[10] != ' ') || !Digits(s, 11, 2, c.hour) || s[13] != ':' ||
      !Digits(s, 14, 2, c.minute) || s[16] != ':' || !Digits(s, 17, 2, c.second) || !ValidCivil(c)) {
    return std::nullopt;
  }
  if (s[10] == ' ') {
    if (s.size() != 19) return std::nullopt;
    auto t = LocalSeconds(c);
    if (!t) return std::nullopt;
    return Date{*t, 0};
  }
  // RFC 3339: an optional fraction, then "Z" or a numeric offset.
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    // The first fraction digit counts tenths of a second: ".5" adds 5 × 100000000, and ".25" gives
    // 250000000.
    std::int32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start || pos - start > 9) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh = 0, om = 0;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // A local time ahead of UTC has a positive offset, which is subtracted below: 10:00:00+02:00
    // becomes 08:00:00Z.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return Date{UtcSeconds(c) - offset, nanos};
}

std::string FormatDate(const Date& d) {
  // Division truncates toward zero, so a negative remainder is moved into the previous day:
  // seconds -1 gives days -1 and rem 86399, which is 23:59:59 on the day before the epoch.
  std::int64_t days = d.seconds / 86400, rem = d.seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, day;
  CivilFromDays(days, y, m, day);
  std::string s = format::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", y, m, day, rem / 3600, rem / 60 % 60, rem % 60);
  if (d.nanos != 0) {
    // Nine zero-padded digits, then trailing zeros dropped: 500000000 becomes "5", and 120000
    // becomes "00012".
    std::string frac = format::Sprintf("%09d", d.nanos);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + "Z";
}

}  // namespace expr
