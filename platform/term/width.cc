/*
 * Measures how many terminal columns UTF-8 text takes. DisplayWidth skips escape sequences,
 * decodes everything else with Decode, and sums RuneWidth, which scans the two range tables.
 * RowBreaks counts rows from DisplayWidth line by line. TerminalColumns reads the column count
 * from the terminal's window size.
 */
#include "platform/term/width.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace term {
namespace {

struct Range {
  char32_t lo, hi;
};

// Linear scan over the ranges, bounds inclusive.
bool In(char32_t r, const Range* ranges, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (r >= ranges[i].lo && r <= ranges[i].hi) return true;
  }
  return false;
}

constexpr Range kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Decodes one UTF-8 sequence at text[i]; a broken byte counts as one character of width one.
char32_t Decode(std::string_view text, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length; a continuation byte or an invalid lead gives 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits: for len 2 the mask is 0xFF >> 3 = 0x1F.
  char32_t r = len == 1 ? c : c & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) {
      // Advances only one byte, so the byte that broke the sequence is decoded on its own next.
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

// Skips a colour or cursor sequence at text[i] (ESC already seen).
void SkipEscape(std::string_view text, std::size_t& i) {
  ++i;
  // After ESC [ it skips parameter bytes up to a final byte in 0x40..0x7E; any other escape
  // consumes one byte after ESC. For example, ESC[1;32m is skipped whole.
  if (i < text.size() && text[i] == '[') {
    ++i;
    while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
  }
  if (i < text.size()) ++i;
}

}  // namespace

int RuneWidth(char32_t r) {
  // Control characters take no columns; U+FFFD from Decode falls in neither table and counts as
  // one.
  if (r == 0 || r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  if (In(r, kCombining, std::size(kCombining))) return 0;
  if (In(r, kWide, std::size(kWide))) return 2;
  return 1;
}

int DisplayWidth(std::string_view text) {
  int w = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      SkipEscape(text, i);
      continue;
    }
    w += RuneWidth(Decode(text, i));
  }
  return w;
}

int RowBreaks(std::string_view text, int columns) {
  int rows = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    int w = DisplayWidth(line);
    // A line of w columns on a terminal c wide wraps (w - 1) / c times: 8 on 3 gives 2.
    if (columns > 0 && w > columns) rows += (w - 1) / columns;
    if (nl == std::string_view::npos) break;
    // Each newline moves down one row; a final line without one adds only its wraps.
    ++rows;
    start = nl + 1;
  }
  return rows;
}

int TerminalColumns(int fd) {
  struct winsize ws {};
  // A failing ioctl, as on a descriptor that is not a terminal, yields 0, which RowBreaks treats
  // as no wrapping.
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace term
