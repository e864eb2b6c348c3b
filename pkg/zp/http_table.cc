// The text table of error answers. Kept behind RenderTable so the terminal table printer can
// take its place.
#include <algorithm>
#include <cctype>

#include "pkg/zp/http_server.h"

namespace zp {
namespace {

// Cell texts wider than this many characters are wrapped at spaces.
constexpr size_t kWrapAt = 30;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so a two-byte "é" counts as
// 1.
size_t displayWidth(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Greedy wrap at spaces: a word that would push the line past the limit starts a new line. A
// single word longer than the limit stays whole on its own line. The loop runs while start <= size
// so that the text after the last space is still taken.
std::vector<std::string> wrap(const std::string& text) {
  if (displayWidth(text) <= kWrapAt) return {text};
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!line.empty() && displayWidth(line) + 1 + displayWidth(word) > kWrapAt) {
      lines.push_back(line);
      line = word;
    } else {
      line = line.empty() ? word : line + " " + word;
    }
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

// Accepts an optional sign, digits and at most one dot, with at least one digit. So "3." and ".5"
// count as numbers, while "", "-" and "." do not.
bool isNumber(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

// Spare width goes to the left for right align and to the right for left align. When centred, any
// odd column goes right: "ab" padded to 7 gets 2 spaces before and 3 after. A text wider than
// width gets no padding.
std::string pad(const std::string& s, size_t width, int align) {  // -1 left, 0 centre, 1 right
  size_t spare = width > displayWidth(s) ? width - displayWidth(s) : 0;
  size_t left = align < 0 ? 0 : align > 0 ? spare : spare / 2;
  return std::string(left, ' ') + s + std::string(spare - left, ' ');
}

}  // namespace

// The header sets the column count, so extra row cells are dropped and missing ones print empty.
// Each column is as wide as its widest upper-cased title or wrapped line. Titles are centred,
// numeric cells right-aligned and the rest left-aligned. A row spans as many lines as its tallest
// wrapped cell.
std::string RenderTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  size_t columns = header.size();
  std::vector<size_t> width(columns, 0);
  std::vector<std::string> titles;
  for (size_t c = 0; c < columns; ++c) {
    std::string t = header[c];
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return std::toupper(ch); });
    titles.push_back(t);
    width[c] = displayWidth(t);
  }
  std::vector<std::vector<std::vector<std::string>>> cells;
  for (const auto& row : rows) {
    std::vector<std::vector<std::string>> r;
    for (size_t c = 0; c < columns; ++c) {
      r.push_back(wrap(c < row.size() ? row[c] : ""));
      for (const auto& line : r.back()) width[c] = std::max(width[c], displayWidth(line));
    }
    cells.push_back(std::move(r));
  }
  // Every text line starts with a space and ends with a space before its newline. The rule line
  // starts and ends with a dash and puts "+" where the other lines have "|".
  std::string out = " ";
  for (size_t c = 0; c < columns; ++c) out += (c ? "|" : "") + std::string(" ") + pad(titles[c], width[c], 0) + " ";
  out += " \n-";
  for (size_t c = 0; c < columns; ++c) out += (c ? "+" : "") + std::string(width[c] + 2, '-');
  out += "-\n";
  for (const auto& r : cells) {
    size_t height = 1;
    for (const auto& cell : r) height = std::max(height, cell.size());
    for (size_t line = 0; line < height; ++line) {
      out += " ";
      for (size_t c = 0; c < columns; ++c) {
        std::string text = line < r[c].size() ? r[c][line] : "";
        out += (c ? "|" : "") + std::string(" ") + pad(text, width[c], isNumber(text) ? 1 : -1) + " ";
      }
      out += " \n";
    }
  }
  return out;
}

}  // namespace zp
