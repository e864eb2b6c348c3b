/*
 * Lays out borderless text tables. Table measures every column over the header and all rows, each
 * entry split on newlines and wrapped at blanks. Emit then writes each row as many lines as its
 * tallest cell, padding cells through Pad. The header is upper-cased, centred and underlined with
 * a rule, and body entries that IsNumber accepts align right. TitledTable indents by passing the
 * indent inside the line break.
 */
#include "platform/term/table.h"

#include <algorithm>
#include <cctype>

#include "platform/term/width.h"

namespace term {
namespace {

// Greedy wrap at blanks to `width` columns; a longer word stays whole on its own line.
std::vector<std::string> Wrap(std::string_view para, int width) {
  // Short paragraphs come back untouched, blanks included; only wrapped ones have their blank runs
  // collapsed.
  if (DisplayWidth(para) <= width) return {std::string(para)};
  std::vector<std::string> lines;
  std::string line;
  int lineWidth = 0;
  std::size_t i = 0;
  while (i < para.size()) {
    while (i < para.size() && para[i] == ' ') ++i;
    if (i >= para.size()) break;
    std::size_t end = para.find(' ', i);
    if (end == std::string_view::npos) end = para.size();
    std::string_view word = para.substr(i, end - i);
    int w = DisplayWidth(word);
    // A word starts a new line when it and its blank would pass the width, but never on an empty
    // line, so an overlong word stands alone. With width 30, "the value of this property is" takes
    // 29 columns and " not" would make 33, so "not" starts the next line.
    if (lineWidth > 0 && lineWidth + 1 + w > width) {
      lines.push_back(std::move(line));
      line.clear();
      lineWidth = 0;
    }
    if (lineWidth > 0) {
      line.push_back(' ');
      ++lineWidth;
    }
    line.append(word);
    lineWidth += w;
    i = end;
  }
  // Pushed even when empty, so the result has at least one line.
  lines.push_back(std::move(line));
  return lines;
}

// Splits on newlines first; an empty entry yields one empty line, so every cell is at least one
// line high.
std::vector<std::string> CellLines(std::string_view entry) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = entry.find('\n', start);
    std::string_view para = entry.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    for (auto& l : Wrap(para, kTableWrapWidth)) out.push_back(std::move(l));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

enum class Align { Left, Right, Center };

std::string Pad(const std::string& text, int width, Align align) {
  int spare = std::max(0, width - DisplayWidth(text));
  // Centring puts the odd blank on the right: ID in 17 columns gets 7 blanks on the left and 8 on
  // the right.
  int left = align == Align::Right ? spare : align == Align::Center ? spare / 2 : 0;
  return std::string(static_cast<std::size_t>(left), ' ') + text +
         std::string(static_cast<std::size_t>(spare - left), ' ');
}

using Row = std::vector<std::vector<std::string>>;  // per column, its lines

void Emit(std::string& out, const Row& row, const std::vector<int>& widths, const std::vector<Align>& aligns,
          std::string_view lineBreak) {
  // A row takes as many output lines as its tallest cell; columns missing from a short row print
  // as blanks.
  std::size_t height = 1;
  for (const auto& cell : row) height = std::max(height, cell.size());
  for (std::size_t l = 0; l < height; ++l) {
    out.push_back(' ');
    for (std::size_t c = 0; c < widths.size(); ++c) {
      if (c > 0) out.push_back('|');
      const std::string empty;
      const std::string& text = c < row.size() && l < row[c].size() ? row[c][l] : empty;
      out.append(" ").append(Pad(text, widths[c], aligns[c])).append(" ");
    }
    out.push_back(' ');
    out.append(lineBreak);
  }
}

}  // namespace

bool IsNumber(std::string_view text) {
  std::size_t i = 0;
  // An optional sign, then digits with at most one dot and at least one digit: .5 passes, while
  // 1e5 and 1.2.3 do not.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
      digits = true;
    } else if (text[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

std::string Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                  std::string_view lineBreak) {
  std::size_t columns = header.size();
  for (const auto& r : rows) columns = std::max(columns, r.size());
  std::vector<int> widths(columns, 0);
  auto cells = [&](const std::vector<std::string>& entries, bool upper) {
    Row row;
    for (std::size_t c = 0; c < entries.size(); ++c) {
      std::string text = entries[c];
      if (upper) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      row.push_back(CellLines(text));
      // Widths cover every wrapped line of header and body, so a column is as wide as its longest
      // line or unbreakable word.
      for (const auto& l : row.back()) widths[c] = std::max(widths[c], DisplayWidth(l));
    }
    return row;
  };
  Row head = cells(header, true);
  std::vector<Row> body;
  for (const auto& r : rows) body.push_back(cells(r, false));

  std::string out;
  if (!header.empty()) {
    Emit(out, head, widths, std::vector<Align>(columns, Align::Center), lineBreak);
    out.push_back('-');
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out.push_back('+');
      // Two more dashes per column match the blank on each side of a cell.
      out.append(static_cast<std::size_t>(widths[c] + 2), '-');
    }
    out.push_back('-');
    out.append(lineBreak);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<Align> aligns(columns, Align::Left);
    // Alignment is chosen per entry, so one column can mix right-aligned numbers and left-aligned
    // text.
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (IsNumber(rows[r][c])) aligns[c] = Align::Right;
    }
    Emit(out, body[r], widths, aligns, lineBreak);
  }
  return out;
}

std::string TitledTable(std::string_view title, const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
  std::string out = "\n    ";
  out.append(title).append("\n\n    ");
  out.append(Table(header, rows, "\n    "));
  return out;
}

}  // namespace term
