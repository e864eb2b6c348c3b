/*
 * Parses properties text into an ordered key/value set, checks each value's "${name}" references
 * as it is stored, and writes a set back out as escaped text. Reading runs ParseInto → LogicalLine
 * (joining continuations) → key/separator split → Unescape on key and value → Properties::Set. Set
 * runs the recursive Check against the keys stored so far and rolls the entry back if the check
 * fails. Writing first replays every entry through Set on a scratch set, so a map that would fail
 * on reading gives no text. It then escapes each key and value with EscapeKey and EscapeValue, and
 * LoadFiles feeds several files through ParseInto into one set in order.
 */
#include "platform/properties/properties.h"

#include <cerrno>
#include <cstring>

#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/text/utf8.h"

namespace properties {
namespace {

// Limit on nested references below the key being set; Check compares it with the chain length
// minus that key.
constexpr std::size_t kMaxDepth = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `pos`, or -1.
long Hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    int h = HexValue(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

zp::Result<std::string> Unescape(std::string_view s, int line) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        // i still points at 'u', so the digits start one past it; after i += 4, i rests on the
        // last digit and the loop's ++i steps past them.
        long cp = Hex4(s, i + 1);
        // The text after the escape is left out: it may be part of a secret value.
        if (cp < 0) return format::Errorf("line %d: invalid unicode escape", line);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          long low = Hex4(s, i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // half a pair has no UTF-8 form
        text::AppendUtf8(out, static_cast<std::uint32_t>(cp));
        break;
      }
      default: out += e;
    }
  }
  return out;
}

// One logical line: continuation lines joined, the backslash, the line end and the next line's
// leading blanks dropped. Escapes other than the continuation stay for Unescape.
std::string LogicalLine(std::string_view text, std::size_t& pos, int& line) {
  std::string out;
  while (pos < text.size()) {
    char c = text[pos];
    if (IsLineEnd(c)) {
      std::size_t backslashes = 0;
      while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\') ++backslashes;
      // A CR LF pair counts as one line end; a lone CR also ends a line.
      pos += (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
      ++line;
      if (backslashes % 2 == 0) return out;
      // Only the continuation backslash is dropped; any even run before it stays for Unescape.
      out.pop_back();
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      continue;
    }
    out += c;
    ++pos;
  }
  // A continuation at the very end of the text continues into nothing.
  std::size_t backslashes = 0;
  while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) out.pop_back();
  return out;
}

// Used for comment and empty lines, so a comment ending in a backslash does not pull in the next
// line.
void SkipToLineEnd(std::string_view text, std::size_t& pos, int& line) {
  while (pos < text.size() && !IsLineEnd(text[pos])) ++pos;
  if (pos < text.size()) {
    pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    ++line;
  }
}

}  // namespace

// The pointer refers into entries_, which may reallocate when Set adds a key; null when the key is
// absent.
const std::string* Properties::Get(std::string_view key) const {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// Walks the references depth first. chain holds the keys from the one being set down to the
// current value, and each name is compared with the chain before descending, so a name already on
// it is a circle. Example: with a=${b} stored, setting b=${a} walks b → a, meets b, and reports b
// then a.
zp::Status Properties::Check(std::string_view value, std::vector<std::string_view>& chain) const {
  // chain always starts with the key being set, so size − 1 is the number of references followed
  // so far.
  if (chain.size() - 1 > kMaxDepth) return format::Errorf("expansion too deep");
  std::size_t pos = 0;
  while (true) {
    std::size_t start = value.find("${", pos);
    if (start == std::string_view::npos) return {};
    // A "${" with no "}" after it fails; a "}" before the "${" does not count.
    std::size_t end = value.find('}', start + 2);
    if (end == std::string_view::npos) return format::Errorf("malformed expression");
    std::string_view name = value.substr(start + 2, end - start - 2);
    // Scanning resumes past the "}", so "${b}${b}" visits b twice; the chain is popped between
    // visits, so no circle is reported.
    pos = end + 1;
    for (std::string_view k : chain) {
      if (k != name) continue;
      // Keys only: the values may be secrets (a password answer that happens to hold "${").
      std::string msg = "circular reference in:\n";
      for (std::string_view c : chain) msg += format::Sprintf("%s=REDACTED\n", c);
      return format::Errorf("%s", msg);
    }
    const std::string* next = Get(name);
    if (!next) continue;  // an environment variable, or nothing: never a failure
    chain.push_back(name);
    auto s = Check(*next, chain);
    chain.pop_back();
    if (!s.ok()) return s;
  }
}

zp::Status Properties::Set(std::string key, std::string value) {
  // The new value takes part in its own check, so that a=${a} is a circle.
  auto it = index_.find(key);
  bool existed = it != index_.end();
  std::string old;
  std::size_t at;
  if (existed) {
    at = it->second;
    // The old value is kept so a failed check can restore it; the key keeps its place in entries_.
    old = std::exchange(entries_[at].second, std::move(value));
  } else {
    at = entries_.size();
    entries_.emplace_back(key, std::move(value));
    index_.emplace(key, at);
  }
  // The chain's first view points at the stored key, which stays in place because Check does not
  // modify entries_.
  std::vector<std::string_view> chain{entries_[at].first};
  auto s = Check(entries_[at].second, chain);
  if (!s.ok()) {
    if (existed) {
      entries_[at].second = std::move(old);
    } else {
      // A new key is always the last entry, so pop_back removes exactly it.
      index_.erase(key);
      entries_.pop_back();
    }
  }
  return s;
}

// Stops at the first failure, leaving keys set from earlier lines in `into`. line counts physical
// lines; errors name the first line of the logical line.
zp::Status ParseInto(Properties& into, std::string_view text) {
  std::size_t pos = 0;
  int line = 1;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;
    // Comment markers and empty lines are recognised only at the start of a physical line.
    if (text[pos] == '#' || text[pos] == '!' || IsLineEnd(text[pos])) {
      SkipToLineEnd(text, pos, line);
      continue;
    }
    const int first = line;
    std::string raw = LogicalLine(text, pos, line);
    // The key runs to the first unescaped separator or blank.
    std::size_t i = 0;
    while (i < raw.size() && raw[i] != '=' && raw[i] != ':' && !IsBlank(raw[i])) {
      i += raw[i] == '\\' && i + 1 < raw.size() ? 2 : 1;
    }
    std::string_view rawKey = std::string_view(raw).substr(0, i);
    while (i < raw.size() && IsBlank(raw[i])) ++i;
    // At most one separator is consumed, so "sep=:=value" gives key sep and value ":=value".
    // Blanks after the value are kept.
    if (i < raw.size() && (raw[i] == '=' || raw[i] == ':')) {
      ++i;
      while (i < raw.size() && IsBlank(raw[i])) ++i;
    }
    auto key = Unescape(rawKey, first);
    if (!key.ok()) return key.error();
    auto value = Unescape(std::string_view(raw).substr(i), first);
    if (!value.ok()) return value.error();
    if (auto s = into.Set(std::move(*key), std::move(*value)); !s.ok()) return s;
  }
  return {};
}

zp::Result<Properties> Parse(std::string_view text) {
  Properties p;
  if (auto s = ParseInto(p, text); !s.ok()) return s.error();
  return p;
}

// A later file's key replaces the value but keeps the position the earlier file gave it; the first
// failure ends the load, with the path in the message.
zp::Result<Properties> LoadFiles(const std::vector<std::string>& paths) {
  Properties p;
  for (const auto& path : paths) {
    // A value file may come with a project from someone else: only regular files, bounded.
    std::string text;
    files::ReadOutcome r = files::ReadRegular(path, files::kReadLimit, text);
    switch (r.failure) {
      case files::Failure::None: break;
      case files::Failure::Open: return format::Errorf("open %s: %s", path, std::strerror(r.err));
      case files::Failure::NotRegular: return format::Errorf("read %s: not a regular file", path);
      case files::Failure::TooLarge:
        return format::Errorf("read %s: file is larger than %d bytes", path, static_cast<std::uint64_t>(files::kReadLimit));
      // Any other failure, such as the folder case in the test, reports the errno text.
      default: return format::Errorf("read %s: %s", path, std::strerror(r.err));
    }
    if (auto s = ParseInto(p, text); !s.ok()) return format::Errorf("%s: %s", path, s.error().message());
  }
  return p;
}

namespace {

// The escapes that keys and values share.
bool EscapeCommon(std::string& out, char c) {
  switch (c) {
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    case '\\': out += "\\\\"; return true;
    default: return false;
  }
}

}  // namespace

// Tabs and form feeds are handled by EscapeCommon; a "#" or "!" after the first character stays as
// it is, so "#x!#" becomes "\#x!#".
std::string EscapeKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (EscapeCommon(out, c)) continue;
    // "=" would end the key, and a leading "#" or "!" would make the line a comment.
    if (c == ' ' || c == ':' || c == '=' || (i == 0 && (c == '#' || c == '!'))) out += '\\';
    out += c;
  }
  return out;
}

// The reader has already passed the separator, so only a leading space would be lost as padding.
// Trailing blanks are kept by the reader and need no escape.
std::string EscapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (EscapeCommon(out, c)) continue;
    if (i == 0 && c == ' ') out += '\\';
    out += c;
  }
  return out;
}

// Every entry, the empty key included, is checked in ascending key order, the same order the
// written lines are read back in.
zp::Result<std::string> Write(std::string_view comment, const std::map<std::string, std::string>& entries) {
  Properties check;
  for (const auto& [k, v] : entries) {
    if (auto s = check.Set(k, v); !s.ok()) return s.error();
  }
  std::string out(comment);
  out += '\n';
  for (const auto& [k, v] : entries) {
    if (k.empty()) continue;
    out += EscapeKey(k);
    out += " = ";
    out += EscapeValue(v);
    out += '\n';
  }
  return out;
}

zp::Result<std::string> Write(std::string_view comment, const yaml::Map& entries) {
  std::map<std::string, std::string> texts;
  // Keys and values become their default text; two keys with the same text keep the one visited
  // later.
  for (const auto& [k, v] : entries) texts[format::Default(k)] = format::Default(v);
  return Write(comment, texts);
}

}  // namespace properties
