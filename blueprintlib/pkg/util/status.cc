/*
 * Holds the verbosity flags that the indent and file-name helpers read, a join of print arguments,
 * colour wrappers split from a "%s" format, and a two-column table of map entries. Color stores
 * its opening and closing texts in a set that is never freed, so each ColorFunc can keep views
 * into them.
 */
#include "blueprintlib/pkg/util/status.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace util {

bool IsVerbose = false;
bool IsQuiet = false;

namespace {

bool IsText(const format::Arg& a) { return a.kind == format::Arg::Kind::Value && a.value.IsString(); }

}  // namespace

std::string SprintArgs(std::span<const format::Arg> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A space goes only between two neighbours that are both non-texts: (1, 2) gives "1 2", while
    // ("a", 1) gives "a1".
    if (i > 0 && !IsText(args[i - 1]) && !IsText(args[i])) out.push_back(' ');
    out += format::SprintfArgs("%v", args.subspan(i, 1));
  }
  return out;
}

std::string ColorFunc::Wrap(std::string_view text) const {
  std::string out;
  out.reserve(open_.size() + text.size() + close_.size());
  out.append(open_).append(text).append(close_);
  return out;
}

ColorFunc Color(std::string_view colorFormat) {
  // Wrappers are made a handful of times at start-up; their texts live for the whole run.
  static std::mutex mu;
  // The set is never deleted, so the views handed out stay valid until the process ends.
  static auto* texts = new std::set<std::string, std::less<>>;
  std::lock_guard<std::mutex> lock(mu);
  // Without "%s" the whole format becomes the opening text and the closing text is empty.
  std::size_t pos = colorFormat.find("%s");
  std::string_view open = colorFormat.substr(0, pos);
  std::string_view close = pos == std::string_view::npos ? std::string_view() : colorFormat.substr(pos + 2);
  // Equal texts are stored once, and elements of a std::set keep their addresses, so the views
  // remain valid.
  std::string_view o = *texts->emplace(open).first;
  std::string_view c = *texts->emplace(close).first;
  return ColorFunc(o, c);
}

std::string Indent(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }
std::string IndentByChunks(int n) { return Indent(4 * n); }
std::string Indent1() { return Indent(4); }
std::string Indent2() { return Indent(8); }
std::string Indent3() { return Indent(12); }
std::string IndentFlexible() { return IsVerbose ? Indent2() : Indent1(); }

// Outside verbose mode only the last path part is shown, after trailing slashes are dropped:
// "a/b/" gives "b", "/" stays "/", and "" gives ".".
std::string PrintableFileName(std::string_view path) {
  if (IsVerbose) return std::string(path);
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

std::string Cut(std::string s, int width) {
  // A text longer than the width keeps width - 2 characters plus "..", e.g. "abcdef" at width 4
  // gives "ab..".
  if (static_cast<int>(s.size()) > width) {
    s.resize(static_cast<std::size_t>(std::max(width - 2, 0)));
    s += "..";
  }
  return s;
}

// Line breaks and tabs become visible escapes so that each value stays on one table row.
std::string Escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string DataMapTable(const yaml::Map& data, std::string_view align, int keyWidth, int valueWidth,
                         std::string_view prefix, int margin, bool skipEmpty) {
  const std::string pad = Indent(margin);
  const std::string separator = std::string(prefix) + " " + std::string(keyWidth + 2 * margin, '-') + " " +
                                std::string(valueWidth + 2 * margin, '-') + "\n";
  // The width is passed as an argument through *; "right" right-aligns both columns, and any other
  // value left-aligns them.
  const std::string_view rowFormat =
      align == "right" ? "%s|%s%*s%s|%s%*s%s|\n" : "%s|%s%-*s%s|%s%-*s%s|\n";
  auto row = [&](const std::string& key, const std::string& value) {
    return format::Sprintf(rowFormat, prefix, pad, keyWidth, key, pad, pad, valueWidth, value, pad);
  };

  std::vector<std::pair<std::string, const yaml::Value*>> entries;
  entries.reserve(data.size());
  for (const auto& [k, v] : data) {
    // Keys that are not texts are shown in their default format, and rows are sorted by that text.
    entries.emplace_back(k.IsString() ? k.AsString() : format::Default(k), &v);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string out = separator + row("LABEL", "VALUE") + separator;
  for (const auto& [key, value] : entries) {
    std::string cell = Cut(Escaped(format::Default(*value)), valueWidth);
    // With skipEmpty set, rows whose cell is empty or holds only blanks are left out.
    if (skipEmpty && cell.find_first_not_of(' ') == std::string::npos) continue;
    out += row(Cut(key, keyWidth), cell);
  }
  out += separator;
  return out;
}

}  // namespace util
