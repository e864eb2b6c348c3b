/*
 * Formats and parses times against layouts built from fixed reference tokens (month and weekday
 * names, 2006, 01, 02, 15, 04, 05, MST, -0700, Z07:00, .000, .999), finds zone offsets in compiled
 * zone files, and formats and parses nanosecond durations. NextChunk splits a layout into a
 * literal prefix, one token and the rest. FormatTime and ParseTime both loop over it: the first
 * renders each token from a Civil breakdown of Unix plus Offset, and the second fills date fields
 * and then turns them back into seconds through DaysFromCivil. Zone lookup runs ReadZoneFile, then
 * ParseZone, then ZoneAt, behind LookUpZone and InZone.
 */
#include "platform/template/gotime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/calendar/civil.h"
#include "platform/format/format.h"

namespace tmpl {

using calendar::CivilFromDays;
using calendar::DaysFromCivil;

namespace {

// Indexed 0 to 11 by month minus one, in full or cut to three letters, by both formatting and
// parsing.
const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
// Indexed by Civil::wday, where 0 is Sunday.
const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Broken-down wall-clock time. Month and day are 1-based, yday counts from 1 on January 1, and
// wday is 0 for Sunday.
struct Civil {
  std::int64_t year;
  unsigned month, day, hour, min, sec, yday, wday;
};

// Shifts Unix by Offset to get local seconds, then splits them into a day number and the seconds
// within that day.
Civil ToCivil(const Time& t) {
  std::int64_t local = t.Unix + t.Offset;
  // Floor division, so negative times fall on the previous day: local = -1 gives days = -((1 +
  // 86399) / 86400) = -1 and secs = 86399, which is 23:59:59 the day before the epoch.
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t secs = local - days * 86400;
  Civil c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(secs / 3600);
  c.min = static_cast<unsigned>(secs / 60 % 60);
  c.sec = static_cast<unsigned>(secs % 60);
  // Days since January 1 of the same year, plus one, so January 1 gives 1.
  c.yday = static_cast<unsigned>(days - DaysFromCivil(c.year, 1, 1) + 1);
  // In C++, days % 7 lies in -6..6. Adding 11 keeps the sum positive and moves day 0 to 4. For
  // example, days = -1 gives 10 % 7 = 3, a Wednesday.
  c.wday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

// Token kinds returned by NextChunk, where None means no token is left. ParseTime tests the
// ISO8601 kinds as the range ISO8601TZ..ISO8601ColonSecondsTZ, so those entries must stay next to
// each other and in this order.
enum class Std {
  None, Literal, LongMonth, Month, NumMonth, ZeroMonth, LongWeekDay, WeekDay, Day, UnderDay, ZeroDay,
  UnderYearDay, ZeroYearDay, Hour, Hour12, ZeroHour12, Minute, ZeroMinute, Second, ZeroSecond, LongYear,
  Year, PM, pm, TZ, ISO8601TZ, ISO8601SecondsTZ, ISO8601ShortTZ, ISO8601ColonTZ, ISO8601ColonSecondsTZ,
  NumTZ, NumSecondsTz, NumShortTZ, NumColonTZ, NumColonSecondsTZ, FracSecond0, FracSecond9,
};

// One step of a layout: the literal text before the first token, that token, and the layout after
// it. digits is the length of the 0 or 9 run in a fraction token.
struct Chunk {
  std::string_view prefix;
  Std std = Std::None;
  int digits = 0;  // fractional seconds
  std::string_view rest;
};

// Lets "Jan" or "Mon" followed by a lowercase letter stay literal text, so a word such as "Month"
// is not read as a weekday.
bool StartsLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Scans left to right and returns the first token found. At each position the longer spellings are
// tried before the shorter ones, so "January" beats "Jan", "2006" beats "2" and "-070000" beats
// "-0700". With no token, the whole string is the prefix, std is None and rest is empty.
Chunk NextChunk(std::string_view l) {
  // Splits l at the token's start i and skips its len characters.
  auto hit = [&](std::size_t i, std::size_t len, Std s, int digits = 0) {
    return Chunk{l.substr(0, i), s, digits, l.substr(i + len)};
  };
  for (std::size_t i = 0; i < l.size(); ++i) {
    std::string_view r = l.substr(i);
    switch (l[i]) {
      case 'J':
        if (r.starts_with("Jan")) {
          if (r.starts_with("January")) return hit(i, 7, Std::LongMonth);
          if (!StartsLower(r.substr(3))) return hit(i, 3, Std::Month);
        }
        break;
      case 'M':
        if (r.starts_with("Mon")) {
          if (r.starts_with("Monday")) return hit(i, 6, Std::LongWeekDay);
          if (!StartsLower(r.substr(3))) return hit(i, 3, Std::WeekDay);
        }
        if (r.starts_with("MST")) return hit(i, 3, Std::TZ);
        break;
      case '0':
        // Maps "01" to "06", in order, to month, day, 12-hour hour, minute, second and two-digit
        // year. For example, "04" gives index '4' - '1' = 3, which is ZeroMinute.
        if (r.size() >= 2 && r[1] >= '1' && r[1] <= '6') {
          static const Std z[] = {Std::ZeroMonth, Std::ZeroDay, Std::ZeroHour12, Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          return hit(i, 2, z[r[1] - '1']);
        }
        if (r.starts_with("002")) return hit(i, 3, Std::ZeroYearDay);
        break;
      case '1':
        if (r.starts_with("15")) return hit(i, 2, Std::Hour);
        // Every other '1' is a month number, so a literal 1 cannot appear in a layout.
        return hit(i, 1, Std::NumMonth);
      case '2':
        if (r.starts_with("2006")) return hit(i, 4, Std::LongYear);
        // Likewise, every '2' not starting "2006" is a day of the month.
        return hit(i, 1, Std::Day);
      case '_':
        if (r.starts_with("_2")) {
          // The underscore stays literal: it goes into the prefix (i + 1), and the next four
          // characters are the long year.
          if (r.starts_with("_2006")) return Chunk{l.substr(0, i + 1), Std::LongYear, 0, l.substr(i + 5)};
          return hit(i, 2, Std::UnderDay);
        }
        // Day of the year, space-padded to three columns.
        if (r.starts_with("__2")) return hit(i, 3, Std::UnderYearDay);
        break;
      // Bare 3, 4 and 5 are always tokens.
      case '3': return hit(i, 1, Std::Hour12);
      case '4': return hit(i, 1, Std::Minute);
      case '5': return hit(i, 1, Std::Second);
      case 'P':
        if (r.starts_with("PM")) return hit(i, 2, Std::PM);
        break;
      case 'p':
        if (r.starts_with("pm")) return hit(i, 2, Std::pm);
        break;
      case '-':
        // The longer forms come first, because each one starts with the shorter forms after it.
        if (r.starts_with("-070000")) return hit(i, 7, Std::NumSecondsTz);
        if (r.starts_with("-07:00:00")) return hit(i, 9, Std::NumColonSecondsTZ);
        if (r.starts_with("-0700")) return hit(i, 5, Std::NumTZ);
        if (r.starts_with("-07:00")) return hit(i, 6, Std::NumColonTZ);
        if (r.starts_with("-07")) return hit(i, 3, Std::NumShortTZ);
        break;
      case 'Z':
        if (r.starts_with("Z070000")) return hit(i, 7, Std::ISO8601SecondsTZ);
        if (r.starts_with("Z07:00:00")) return hit(i, 9, Std::ISO8601ColonSecondsTZ);
        if (r.starts_with("Z0700")) return hit(i, 5, Std::ISO8601TZ);
        if (r.starts_with("Z07:00")) return hit(i, 6, Std::ISO8601ColonTZ);
        if (r.starts_with("Z07")) return hit(i, 3, Std::ISO8601ShortTZ);
        break;
      case '.':
      case ',':
        // A separator followed by a run of one repeated digit, 0 or 9. j ends just past the run,
        // and the run is a token only if no other digit follows it. ".000" gives j = 4 and digits
        // = 3, while ".0001" is left as literal text.
        if (r.size() > 1 && (r[1] == '0' || r[1] == '9')) {
          char ch = r[1];
          std::size_t j = 1;
          while (j < r.size() && r[j] == ch) ++j;
          if (!IsDigitAt(r, j)) return hit(i, j, ch == '0' ? Std::FracSecond0 : Std::FracSecond9, static_cast<int>(j - 1));
        }
        break;
      default: break;
    }
  }
  return Chunk{l, Std::None, 0, {}};
}

// Zero-pads the magnitude to at least width digits and puts the sign in front of the padding, so
// Pad(-5, 3) is "-005". Longer numbers are not cut.
std::string Pad(std::int64_t n, int width) {
  bool neg = n < 0;
  std::string s = std::to_string(neg ? -n : n);
  while (static_cast<int>(s.size()) < width) s = "0" + s;
  return neg ? "-" + s : s;
}

}  // namespace

// Alternates between copying each literal prefix and rendering its token from the civil fields,
// which are computed once. The loop stops when NextChunk finds no token left.
std::string FormatTime(const Time& t, std::string_view layout) {
  Civil c = ToCivil(t);
  std::string out;
  while (!layout.empty()) {
    Chunk ch = NextChunk(layout);
    out += ch.prefix;
    if (ch.std == Std::None) break;
    // Read before layout is replaced by rest. A fraction token starts with its separator, so this
    // keeps "," or "." as the layout wrote it.
    char sep = layout[ch.prefix.size()];  // "." or "," of a fraction
    layout = ch.rest;
    int off = t.Offset;
    // z prints 'Z' for a zero offset (ISO forms). Otherwise it prints a sign and hours, then
    // minutes unless shortForm, then seconds if requested. For example, Offset = -12600 gives
    // zoneMin = -210 and abs = 210, so NumTZ prints "-0330" and NumColonTZ prints "-03:30".
    auto zone = [&](bool z, bool colon, bool seconds, bool shortForm) {
      if (z && off == 0) {
        out += 'Z';
        return;
      }
      int zoneMin = off / 60;
      int abs = zoneMin < 0 ? -zoneMin : zoneMin;
      out += zoneMin < 0 ? '-' : '+';
      out += Pad(abs / 60, 2);
      if (!shortForm) {
        if (colon) out += ':';
        out += Pad(abs % 60, 2);
      }
      if (seconds) {
        if (colon) out += ':';
        int s = off < 0 ? -off : off;
        out += Pad(s % 60, 2);
      }
    };
    switch (ch.std) {
      // Taking the remainder twice keeps negative years in 00 to 99.
      case Std::Year: out += Pad((c.year % 100 + 100) % 100, 2); break;
      case Std::LongYear: out += Pad(c.year, 4); break;
      // The first three letters of the name.
      case Std::Month: out += std::string(kMonths[c.month - 1]).substr(0, 3); break;
      case Std::LongMonth: out += kMonths[c.month - 1]; break;
      case Std::NumMonth: out += std::to_string(c.month); break;
      case Std::ZeroMonth: out += Pad(c.month, 2); break;
      case Std::WeekDay: out += std::string(kDays[c.wday]).substr(0, 3); break;
      case Std::LongWeekDay: out += kDays[c.wday]; break;
      case Std::Day: out += std::to_string(c.day); break;
      // Pads days below 10 with one leading space instead of a zero.
      case Std::UnderDay: out += (c.day < 10 ? " " : "") + std::to_string(c.day); break;
      case Std::ZeroDay: out += Pad(c.day, 2); break;
      case Std::UnderYearDay: out += (c.yday < 100 ? (c.yday < 10 ? "  " : " ") : "") + std::to_string(c.yday); break;
      case Std::ZeroYearDay: out += Pad(c.yday, 3); break;
      case Std::Hour: out += Pad(c.hour, 2); break;
      // Hours 0 and 12 both show as 12.
      case Std::Hour12: out += std::to_string(c.hour % 12 == 0 ? 12 : c.hour % 12); break;
      case Std::ZeroHour12: out += Pad(c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case Std::Minute: out += std::to_string(c.min); break;
      case Std::ZeroMinute: out += Pad(c.min, 2); break;
      case Std::Second: out += std::to_string(c.sec); break;
      case Std::ZeroSecond: out += Pad(c.sec, 2); break;
      case Std::PM: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Std::pm: out += c.hour >= 12 ? "pm" : "am"; break;
      case Std::ISO8601TZ: zone(true, false, false, false); break;
      case Std::ISO8601SecondsTZ: zone(true, false, true, false); break;
      case Std::ISO8601ShortTZ: zone(true, false, false, true); break;
      case Std::ISO8601ColonTZ: zone(true, true, false, false); break;
      case Std::ISO8601ColonSecondsTZ: zone(true, true, true, false); break;
      case Std::NumTZ: zone(false, false, false, false); break;
      case Std::NumSecondsTz: zone(false, false, true, false); break;
      case Std::NumShortTZ: zone(false, false, false, true); break;
      case Std::NumColonTZ: zone(false, true, false, false); break;
      case Std::NumColonSecondsTZ: zone(false, true, true, false); break;
      case Std::TZ:
        // Uses the stored abbreviation when there is one, and otherwise the numeric offset.
        if (!t.Zone.empty()) out += t.Zone;
        else zone(false, false, false, false);
        break;
      case Std::FracSecond0:
      case Std::FracSecond9: {
        // Nanos padded to nine digits, then cut to the token's length. With Nanos = 120000000,
        // ".000" gives "120" and ".999" gives "12". For the 9 form, an all-zero fraction writes
        // nothing, not even the separator.
        std::string frac = Pad(t.Nanos, 9).substr(0, static_cast<std::size_t>(ch.digits));
        if (ch.std == Std::FracSecond9) {
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
          if (frac.empty()) break;
        }
        out += sep;
        out += frac;
        break;
      }
      default: break;
    }
  }
  return out;
}

namespace {

// Zone offsets from the system's compiled zone files.
struct ZoneInfo {
  // Transition instants in Unix seconds, in file order.
  std::vector<std::int64_t> trans;
  // idx[k] is the index in types of the type in effect from trans[k] on.
  std::vector<unsigned char> idx;
  struct Type {
    // UTC offset in seconds, as stored in the file.
    std::int32_t off;
    std::string abbr;
  };
  // Never empty once ParseZone has succeeded.
  std::vector<Type> types;
};

// Zone files are a few kilobytes; anything much larger is not one.
constexpr off_t kMaxZoneFile = 1 << 20;

// The bytes of a zone file. Nothing for a name that no zone file has; an error for a name that
// cannot be a zone (a NUL in it) or names something that is no zone file (a folder, a device).
zp::Result<std::optional<std::string>> ReadZoneFile(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return format::Errorf("invalid time zone name %q", name);
  // Empty names, names with "..", and absolute names count as unknown, so the path is always built
  // under /usr/share/zoneinfo/.
  if (name.empty() || name.find("..") != std::string_view::npos || name[0] == '/') return std::optional<std::string>();
  std::string path = "/usr/share/zoneinfo/" + std::string(name);
  // O_NONBLOCK keeps open from waiting on a FIFO or device before fstat rejects it. O_CLOEXEC
  // keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file or path part means "no such zone", which is kept apart from real errors.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return format::Errorf("time zone %q: %s", name, std::strerror(errno));
  }
  // Closes the descriptor on every return after this point.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return format::Errorf("time zone %q: %s", name, std::strerror(errno));
  // Type and size are checked before the buffer is allocated.
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxZoneFile) return format::Errorf("time zone %q is not a zone file", name);
  std::string b(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // Retries reads interrupted by signals and loops on short reads. An early end of file stops the
  // loop, and the buffer is then shrunk to the bytes actually read.
  while (got < b.size()) {
    ssize_t n = ::read(fd, b.data() + got, b.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return format::Errorf("time zone %q: %s", name, std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  b.resize(got);
  return std::optional<std::string>(std::move(b));
}

// Parses the TZif layout. The 44-byte header holds six big-endian 32-bit counts at offset 20. For
// version 2 and later, it skips the first data block and reads the second header, whose transition
// times are 64-bit. It returns nullopt on bad magic, negative counts, no types, truncated data or
// an out-of-range type index.
std::optional<ZoneInfo> ParseZone(const std::string& b) {
  // Reads a big-endian value as signed. It gives 0 instead of reading past the end.
  auto be32 = [&](std::size_t p) -> std::int64_t {
    if (p + 4 > b.size()) return 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b[p + static_cast<std::size_t>(k)]);
    return static_cast<std::int32_t>(v);
  };
  auto be64 = [&](std::size_t p) -> std::int64_t {
    if (p + 8 > b.size()) return 0;
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | static_cast<unsigned char>(b[p + static_cast<std::size_t>(k)]);
    return static_cast<std::int64_t>(v);
  };
  if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) return std::nullopt;
  auto counts = [&](std::size_t h, std::int64_t c[6]) {
    for (int k = 0; k < 6; ++k) c[k] = be32(h + 20 + static_cast<std::size_t>(k) * 4);
  };
  std::int64_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  counts(0, c);
  for (auto n : c)
    if (n < 0) return std::nullopt;
  std::size_t p = 44;
  int tsize = 4;
  if (b[4] >= '2') {
    // Size of the version 1 data block: timecnt*4 times, timecnt index bytes, typecnt*6 type
    // records, charcnt abbreviation bytes, leapcnt*8, and isstdcnt plus isutcnt flag bytes. For
    // example, 10 transitions, 3 types and 12 characters make 40 + 10 + 18 + 12 = 80 bytes.
    p += static_cast<std::size_t>(c[3] * 4 + c[3] + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0]);
    if (p + 44 > b.size()) return std::nullopt;
    counts(p, c);
    p += 44;
    tsize = 8;
  }
  // At least one type is required, because ZoneAt falls back to types[0].
  if (c[3] < 0 || c[4] <= 0 || c[5] < 0) return std::nullopt;
  // Covers the times, indexes, type records and abbreviation bytes. The leap and flag sections
  // after them are not read.
  std::size_t need = p + static_cast<std::size_t>(c[3] * tsize + c[3] + c[4] * 6 + c[5]);
  if (need > b.size()) return std::nullopt;
  ZoneInfo z;
  for (std::int64_t k = 0; k < c[3]; ++k)
    z.trans.push_back(tsize == 8 ? be64(p + static_cast<std::size_t>(k) * 8) : be32(p + static_cast<std::size_t>(k) * 4));
  p += static_cast<std::size_t>(c[3] * tsize);
  for (std::int64_t k = 0; k < c[3]; ++k) z.idx.push_back(static_cast<unsigned char>(b[p + static_cast<std::size_t>(k)]));
  p += static_cast<std::size_t>(c[3]);
  // The abbreviation block starts after the 6-byte type records: a 4-byte offset, one flag byte
  // and one abbreviation index.
  std::size_t chars = p + static_cast<std::size_t>(c[4] * 6);
  for (std::int64_t k = 0; k < c[4]; ++k) {
    std::size_t q = p + static_cast<std::size_t>(k) * 6;
    std::size_t ai = static_cast<unsigned char>(b[q + 5]);
    std::string abbr;
    // Copies up to a NUL or the end of the block, so an index past the block gives an empty
    // abbreviation.
    for (std::size_t a = chars + ai; a < chars + static_cast<std::size_t>(c[5]) && b[a] != '\0'; ++a) abbr += b[a];
    z.types.push_back({static_cast<std::int32_t>(be32(q)), abbr});
  }
  // Checking every index here lets ZoneAt index types without checks.
  for (auto i : z.idx)
    if (i >= z.types.size()) return std::nullopt;
  return z;
}

// Finds the last transition at or before unix by binary search, which expects trans to be
// ascending. With trans {100, 200}, unix 150 ends with lo = 0 and unix 200 ends with lo = 1. Times
// before the first transition use types[0].
const ZoneInfo::Type& ZoneAt(const ZoneInfo& z, std::int64_t unix) {
  if (z.trans.empty() || unix < z.trans[0]) return z.types[0];
  std::size_t lo = 0, hi = z.trans.size();
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    if (z.trans[mid] <= unix) lo = mid;
    else hi = mid;
  }
  return z.types[z.idx[lo]];
}

}  // namespace

// Zero offset, named "UTC".
Time UtcTime(std::int64_t unix, std::int32_t nanos) { return Time{unix, nanos, 0, "UTC"}; }

// Uses the process's local zone. tm_gmtoff and tm_zone are platform extensions of struct tm. If
// conversion fails, the result is UTC.
Time LocalTime(std::int64_t unix, std::int32_t nanos) {
  std::time_t tt = static_cast<std::time_t>(unix);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return UtcTime(unix, nanos);
  return Time{unix, nanos, static_cast<std::int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// Has three outcomes: a Time in the zone, an empty optional for a name with no zone file, or an
// error for a file that cannot be read or parsed. "UTC", the empty name and "Local" need no file.
zp::Result<std::optional<Time>> LookUpZone(const Time& t, std::string_view zone) {
  if (zone == "UTC" || zone.empty()) return std::optional<Time>(UtcTime(t.Unix, t.Nanos));
  if (zone == "Local") return std::optional<Time>(LocalTime(t.Unix, t.Nanos));
  auto bytes = ReadZoneFile(zone);
  if (!bytes.ok()) return bytes.error();
  if (!bytes->has_value()) return std::optional<Time>();
  auto z = ParseZone(**bytes);
  if (!z) return format::Errorf("time zone %q is not a zone file", zone);
  const auto& type = ZoneAt(*z, t.Unix);
  return std::optional<Time>(Time{t.Unix, t.Nanos, type.off, type.abbr});
}

// Turns both errors and unknown names into nullopt.
std::optional<Time> InZone(const Time& t, std::string_view zone) {
  auto r = LookUpZone(t, zone);
  if (!r.ok()) return std::nullopt;
  return *r;
}

namespace {

// Reads up to maxDigits leading digits. It fails without consuming anything if fewer than
// minDigits are found. For v = "123x" with 2 and 2, out is 12 and v becomes "3x". out is
// overwritten even when it fails.
bool GetNum(std::string_view& v, int minDigits, int maxDigits, std::int64_t& out) {
  int n = 0;
  out = 0;
  while (n < maxDigits && IsDigitAt(v, static_cast<std::size_t>(n))) {
    out = out * 10 + (v[static_cast<std::size_t>(n)] - '0');
    ++n;
  }
  if (n < minDigits) return false;
  v.remove_prefix(static_cast<std::size_t>(n));
  return true;
}

// Matches a prefix case-insensitively against each name in order, and the first match wins.
// shortForm compares only three letters, so "sep" gives index 8.
bool Lookup(std::string_view& v, const char* const* names, int count, bool shortForm, int& out) {
  for (int k = 0; k < count; ++k) {
    std::string n = names[k];
    if (shortForm) n = n.substr(0, 3);
    if (v.size() >= n.size() && strncasecmp(v.data(), n.data(), n.size()) == 0) {
      out = k;
      v.remove_prefix(n.size());
      return true;
    }
  }
  return false;
}

}  // namespace

// Walks the layout with NextChunk. Each literal prefix must match exactly, and each token consumes
// its text from value and sets one field. Unset fields default to year 1, January 1, midnight.
// Afterwards it applies AM/PM, checks the day, converts to seconds and resolves the zone.
zp::Result<Time> ParseTime(std::string_view layout, std::string_view value, std::string_view zoneName) {
  const std::string origLayout(layout), origValue(value);
  // Reports what is left of value, which is put back to where the failing token began.
  auto fail = [&](std::string_view elem) {
    return format::Errorf("parsing time %q as %q: cannot parse %q as %q", origValue, origLayout, std::string(value),
                          std::string(elem));
  };
  std::int64_t year = 1, month = 1, day = 1, hour = 0, min = 0, sec = 0, nanos = 0;
  bool pm = false, pmSet = false, haveZone = false;
  std::int64_t zoneOff = 0;
  std::string zoneAbbr;
  while (true) {
    Chunk ch = NextChunk(layout);
    // substr clamps to the value's length, so a value shorter than the prefix fails here.
    if (value.substr(0, ch.prefix.size()) != ch.prefix) return fail(ch.prefix);
    value.remove_prefix(ch.prefix.size());
    if (ch.std == Std::None) {
      if (!value.empty()) return format::Errorf("parsing time %q: extra text: %q", origValue, std::string(value));
      break;
    }
    // The token's own text in the layout, used only in error messages.
    std::string_view elem = layout.substr(ch.prefix.size(), layout.size() - ch.prefix.size() - ch.rest.size());
    layout = ch.rest;
    std::string_view before = value;
    bool ok = true;
    int idx;
    switch (ch.std) {
      case Std::Year:
        ok = GetNum(value, 2, 2, year);
        // Pivot for two-digit years: 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to
        // 2068.
        year += year >= 69 ? 1900 : 2000;
        break;
      case Std::LongYear: ok = GetNum(value, 4, 4, year); break;
      case Std::Month: case Std::LongMonth:
        ok = Lookup(value, kMonths, 12, ch.std == Std::Month, idx);
        month = idx + 1;
        break;
      case Std::NumMonth: ok = GetNum(value, 1, 2, month) && month >= 1 && month <= 12; break;
      case Std::ZeroMonth: ok = GetNum(value, 2, 2, month) && month >= 1 && month <= 12; break;
      // The weekday is consumed but never checked against the date.
      case Std::WeekDay: case Std::LongWeekDay: ok = Lookup(value, kDays, 7, ch.std == Std::WeekDay, idx); break;
      case Std::UnderDay:
        // The padding space is optional in the input.
        if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = GetNum(value, 1, 2, day);
        break;
      case Std::Day: ok = GetNum(value, 1, 2, day); break;
      case Std::ZeroDay: ok = GetNum(value, 2, 2, day); break;
      case Std::Hour: ok = GetNum(value, 2, 2, hour) && hour < 24; break;
      case Std::Hour12: ok = GetNum(value, 1, 2, hour) && hour <= 12; break;
      case Std::ZeroHour12: ok = GetNum(value, 2, 2, hour) && hour <= 12; break;
      case Std::Minute: ok = GetNum(value, 1, 2, min) && min < 60; break;
      case Std::ZeroMinute: ok = GetNum(value, 2, 2, min) && min < 60; break;
      case Std::Second: case Std::ZeroSecond:
        ok = GetNum(value, ch.std == Std::Second ? 1 : 2, 2, sec) && sec < 60;
        // Fractional seconds may follow even when the layout has none.
        if (ok && value.size() > 1 && value[0] == '.' && IsDigitAt(value, 1) &&
            !(NextChunk(layout).std == Std::FracSecond0 || NextChunk(layout).std == Std::FracSecond9) ) {
          // Takes up to nine digits as nanoseconds and skips any further digits. "05.5" gives f =
          // 5 with n = 1, scaled by 10^8 to 500000000.
          value.remove_prefix(1);
          std::string_view d = value;
          std::int64_t f;
          GetNum(value, 1, 9, f);
          std::size_t n = d.size() - value.size();
          for (std::size_t k = n; k < 9; ++k) f *= 10;
          nanos = f;
          while (IsDigitAt(value, 0)) value.remove_prefix(1);
        }
        break;
      case Std::PM: case Std::pm:
        // Compares two letters without regard to case. Anything other than AM or PM fails.
        if (value.size() < 2) ok = false;
        else {
          std::string s(value.substr(0, 2));
          if (strcasecmp(s.c_str(), "PM") == 0) pm = true;
          else if (strcasecmp(s.c_str(), "AM") != 0) ok = false;
          pmSet = true;
          value.remove_prefix(2);
        }
        break;
      case Std::FracSecond0: case Std::FracSecond9: {
        // A missing fraction is allowed only for the 9 form. The 0 form needs a separator and at
        // least digits digits.
        if (value.empty() || (value[0] != '.' && value[0] != ',')) {
          ok = ch.std == Std::FracSecond9;
          break;
        }
        value.remove_prefix(1);
        std::string_view d = value;
        std::int64_t f;
        ok = GetNum(value, ch.std == Std::FracSecond0 ? ch.digits : 1, 9, f);
        if (ok) {
          std::size_t n = d.size() - value.size();
          for (std::size_t k = n; k < 9; ++k) f *= 10;
          nanos = f;
        }
        break;
      }
      case Std::TZ: {
        // "UTC" is taken as is. Otherwise a run of three or more uppercase letters becomes the
        // abbreviation, but haveZone stays false, so the offset comes from zoneName later.
        if (value.starts_with("UTC")) {
          zoneAbbr = "UTC";
          value.remove_prefix(3);
          haveZone = true;
          break;
        }
        std::size_t n = 0;
        while (n < value.size() && std::isupper(static_cast<unsigned char>(value[n]))) ++n;
        if (n < 3) {
          ok = false;
          break;
        }
        zoneAbbr = std::string(value.substr(0, n));
        value.remove_prefix(n);
        break;
      }
      default: {
        // Numeric zones.
        bool z = ch.std >= Std::ISO8601TZ && ch.std <= Std::ISO8601ColonSecondsTZ;
        // In the ISO forms, 'Z' stands for offset zero.
        if (z && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          haveZone = true;
          zoneOff = 0;
          break;
        }
        if (value.empty() || (value[0] != '+' && value[0] != '-')) {
          ok = false;
          break;
        }
        int sign = value[0] == '-' ? -1 : 1;
        value.remove_prefix(1);
        std::int64_t hh = 0, mm = 0, ss = 0;
        bool colon = ch.std == Std::ISO8601ColonTZ || ch.std == Std::NumColonTZ || ch.std == Std::ISO8601ColonSecondsTZ ||
                     ch.std == Std::NumColonSecondsTZ;
        bool shortForm = ch.std == Std::ISO8601ShortTZ || ch.std == Std::NumShortTZ;
        bool secs = ch.std == Std::ISO8601SecondsTZ || ch.std == Std::NumSecondsTz || ch.std == Std::ISO8601ColonSecondsTZ ||
                    ch.std == Std::NumColonSecondsTZ;
        ok = GetNum(value, 2, 2, hh);
        if (ok && !shortForm) {
          if (colon) {
            ok = !value.empty() && value[0] == ':';
            if (ok) value.remove_prefix(1);
          }
          ok = ok && GetNum(value, 2, 2, mm);
        }
        if (ok && secs) {
          if (colon) {
            ok = !value.empty() && value[0] == ':';
            if (ok) value.remove_prefix(1);
          }
          ok = ok && GetNum(value, 2, 2, ss);
        }
        // For example, "-03:30" gives sign -1, hh 3 and mm 30, so the offset is -12600.
        zoneOff = sign * (hh * 3600 + mm * 60 + ss);
        haveZone = true;
        break;
      }
    }
    if (!ok) {
      // Puts value back so the error shows the text that failed.
      value = before;
      return fail(elem);
    }
  }
  // 12 AM becomes hour 0, and 1 PM to 11 PM add 12.
  if (pmSet) {
    if (pm && hour < 12) hour += 12;
    else if (!pm && hour == 12) hour = 0;
  }
  // February allows 29 here. The leap test rejects it in other years: 1900 is not a leap year and
  // 2000 is.
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > mdays[month - 1] || (month == 2 && day == 29 && !leap))
    return format::Errorf("parsing time %q: day out of range", origValue);
  // Wall-clock seconds since the epoch, not yet adjusted for any zone.
  std::int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + min * 60 + sec;
  if (haveZone) {
    // An explicit offset is subtracted, so "12:00 +0200" gives the Unix instant of 10:00 UTC.
    Time t{local - zoneOff, static_cast<std::int32_t>(nanos), static_cast<std::int32_t>(zoneOff), zoneAbbr};
    // With no abbreviation and a zero offset, the zone is named "UTC".
    if (zoneAbbr.empty() && zoneOff == 0) t.Zone = "UTC";
    return t;
  }
  // No zone in the text: the wall time of the given zone.
  auto ns = static_cast<std::int32_t>(nanos);
  // First takes the offset at the wall time read as UTC, then looks up again at local minus that
  // offset. For a +3600 zone, 12:00 gives Unix 11:00 UTC with Offset 3600. An unknown or failing
  // zone yields UTC.
  auto z = InZone(UtcTime(local, ns), zoneName);
  std::int32_t off = z ? z->Offset : 0;
  Time t = InZone(UtcTime(local - off, ns), zoneName).value_or(UtcTime(local, ns));
  // If the parsed abbreviation differs from the zone's own, the result keeps the wall time at
  // offset zero under that abbreviation.
  if (!zoneAbbr.empty() && t.Zone != zoneAbbr) t = Time{local, ns, 0, zoneAbbr};
  return t;
}

// d is in nanoseconds. Below one second it prints a single unit (ns, micro or ms) with trailing
// zeros trimmed. Otherwise it prints hours, minutes and seconds: 3725500000000 gives "1h2m5.5s".
std::string FormatDuration(std::int64_t d) {
  if (d == 0) return "0s";
  bool neg = d < 0;
  // Negating d + 1 and then adding 1 in unsigned arithmetic gets the magnitude without overflow
  // for the most negative int64.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
  std::string out;
  if (u < 1000000000ULL) {
    const char* unit;
    std::uint64_t div;
    int prec;
    if (u < 1000) return (neg ? "-" : "") + std::to_string(u) + "ns";
    // 1500 gives 1500 / 1000 = 1 and Pad(500, 3) = "500", trimmed to "5", so the result is "1.5"
    // plus the unit.
    if (u < 1000000) unit = "\xC2\xB5s", div = 1000, prec = 3;
    else unit = "ms", div = 1000000, prec = 6;
    std::string frac = Pad(static_cast<std::int64_t>(u % div), prec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out = std::to_string(u / div) + (frac.empty() ? "" : "." + frac) + unit;
    return (neg ? "-" : "") + out;
  }
  // Hours are not reduced further, so large durations show many hours.
  std::uint64_t secs = u / 1000000000ULL, ns = u % 1000000000ULL;
  std::string frac = Pad(static_cast<std::int64_t>(ns), 9);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out = std::to_string(secs % 60) + (frac.empty() ? "" : "." + frac) + "s";
  std::uint64_t mins = secs / 60;
  if (mins > 0) {
    out = std::to_string(mins % 60) + "m" + out;
    std::uint64_t hours = mins / 60;
    if (hours > 0) out = std::to_string(hours) + "h" + out;
  }
  return (neg ? "-" : "") + out;
}

// An optional sign, then one or more number-and-unit pairs summed as long double nanoseconds. A
// bare "0" needs no unit. "1h30m" gives 3600e9 + 30 * 60e9 = 5.4e12.
zp::Result<std::int64_t> ParseDuration(std::string_view s) {
  const std::string orig(s);
  auto bad = [&] { return format::Errorf("time: invalid duration %q", orig); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::int64_t{0};
  if (s.empty()) return bad();
  long double total = 0;
  while (!s.empty()) {
    std::size_t n = 0;
    while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.')) ++n;
    if (n == 0) return bad();
    std::string num(s.substr(0, n));
    s.remove_prefix(n);
    std::size_t u = 0;
    while (u < s.size() && !std::isdigit(static_cast<unsigned char>(s[u])) && s[u] != '.') ++u;
    std::string unit(s.substr(0, u));
    s.remove_prefix(u);
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else if (unit.empty()) return format::Errorf("time: missing unit in duration %q", orig);
    else return format::Errorf("time: unknown unit %q in duration %q", unit, orig);
    char* end = nullptr;
    long double v = std::strtold(num.c_str(), &end);
    if (!end || *end != '\0') return bad();
    total += v * mult;
  }
  // Caps the total just below the int64 maximum. The cast then drops any fractional nanoseconds,
  // so "1.5ns" gives 1.
  if (total > 9.2e18L) return bad();
  auto r = static_cast<std::int64_t>(total);
  // The sign is applied only after the range check.
  return neg ? -r : r;
}

}  // namespace tmpl
