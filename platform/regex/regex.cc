/*
 * Wraps RE2 in find, replace and split operations that report byte offsets. FindAllSubmatchIndex
 * is the one matching loop: it reruns RE2 over the whole text from a moving start, turns RE2's
 * pieces into Spans and steps past empty matches one UTF-8 character at a time. Find,
 * FindSubmatch, FindAll, FindAllSubmatch, Replace and Split build on its list, and Expand fills a
 * $-template from one entry for ReplaceAll.
 */
#include "platform/regex/regex.h"

#include <re2/re2.h>

#include "platform/format/format.h"

namespace regex {
namespace {

// RE2 reports an unmatched group by a null data pointer, so the text must never be one.
std::string_view NonNull(std::string_view text) { return text.data() ? text : std::string_view("", 0); }

// Byte length of the UTF-8 character at pos, which must lie inside the text, read from its lead
// byte: for "ä" the lead byte 0xC3 gives 2.
std::size_t RuneWidth(std::string_view text, std::size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  std::size_t w = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A broken sequence counts one byte at a time.
  for (std::size_t i = 1; i < w; ++i) {
    if (pos + i >= text.size() || (static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  }
  return w;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Slice(std::string_view text, const Span& s) {
  return s.matched() ? std::string(text.substr(s.start, s.end - s.start)) : std::string();
}

}  // namespace

zp::Result<Regexp> Regexp::Compile(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) {
    return format::Errorf("error parsing regexp: %s", re->error());
  }
  Regexp r;
  r.pattern_ = std::string(pattern);
  r.re_ = std::move(re);
  return r;
}

int Regexp::NumSubexp() const { return re_->NumberOfCapturingGroups(); }

std::vector<std::string> Regexp::SubexpNames() const {
  // Index 0 and unnamed groups stay empty because RE2 lists only named groups: "(a)(?P<x>b)" gives
  // {"", "", "x"}.
  std::vector<std::string> names(static_cast<std::size_t>(NumSubexp()) + 1);
  for (const auto& [index, name] : re_->CapturingGroupNames()) names[static_cast<std::size_t>(index)] = name;
  return names;
}

bool Regexp::Match(std::string_view text) const {
  text = NonNull(text);
  return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<Submatches> Regexp::FindSubmatchIndex(std::string_view text) const {
  auto all = FindAllSubmatchIndex(text, 1);
  if (all.empty()) return std::nullopt;
  return std::move(all[0]);
}

std::optional<std::string> Regexp::Find(std::string_view text) const {
  auto m = FindSubmatchIndex(text);
  if (!m) return std::nullopt;
  return Slice(text, (*m)[0]);
}

std::optional<std::vector<std::string>> Regexp::FindSubmatch(std::string_view text) const {
  auto m = FindSubmatchIndex(text);
  if (!m) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : *m) out.push_back(Slice(text, s));
  return out;
}

// The search always gets the whole text plus a start position, so ^ still means the real text
// start. Trace for "a*" on "baaab": empty at 0 kept, pos 1; "aaa" at 1 to 4, pos 4; empty at 4
// equals prevEnd and is skipped, pos 5; empty at 5 kept, pos 6 ends the loop.
std::vector<Submatches> Regexp::FindAllSubmatchIndex(std::string_view text, int n) const {
  text = NonNull(text);
  std::vector<Submatches> out;
  const int groups = NumSubexp() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups));
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = 0;
  std::ptrdiff_t prevEnd = -1;
  // With n == 0 the loop never runs and the result is empty.
  while ((n < 0 || static_cast<int>(out.size()) < n) && pos <= text.size()) {
    if (!re_->Match(whole, pos, text.size(), RE2::UNANCHORED, sub.data(), groups)) break;
    Submatches m(static_cast<std::size_t>(groups));
    for (int i = 0; i < groups; ++i) {
      if (sub[i].data() != nullptr) {
        m[i].start = sub[i].data() - text.data();
        m[i].end = m[i].start + static_cast<std::ptrdiff_t>(sub[i].size());
      }
    }
    bool accept = true;
    if (m[0].end == m[0].start) {
      // An empty match right after the previous match is not a new one.
      accept = m[0].start != prevEnd;
      // Stepping a whole character keeps the next search from starting inside a multi-byte
      // character; at the text end pos goes one past size to stop the loop.
      pos = static_cast<std::size_t>(m[0].end) < text.size() ? m[0].end + RuneWidth(text, m[0].end)
                                                              : text.size() + 1;
    } else {
      pos = static_cast<std::size_t>(m[0].end);
    }
    prevEnd = m[0].end;
    if (accept) out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> Regexp::FindAll(std::string_view text, int n) const {
  std::vector<std::string> out;
  for (const auto& m : FindAllSubmatchIndex(text, n)) out.push_back(Slice(text, m[0]));
  return out;
}

std::vector<std::vector<std::string>> Regexp::FindAllSubmatch(std::string_view text, int n) const {
  std::vector<std::vector<std::string>> out;
  for (const auto& m : FindAllSubmatchIndex(text, n)) {
    std::vector<std::string> groups;
    for (const auto& s : m) groups.push_back(Slice(text, s));
    out.push_back(std::move(groups));
  }
  return out;
}

// A bare $name takes every following letter, digit and underscore, so "$1W" names the group "1W",
// while "${1}W" is group 1 followed by "W"; a dollar sign that starts no reference is kept.
std::string Regexp::Expand(std::string_view repl, std::string_view text, const Submatches& m) const {
  std::string out;
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < repl.size()) {
    if (repl[i] != '$' || i + 1 == repl.size()) {
      out += repl[i++];
      continue;
    }
    std::string_view name;
    std::size_t next;
    if (repl[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (repl[i + 1] == '{') {
      std::size_t close = repl.find('}', i + 2);
      std::size_t j = i + 2;
      while (j < repl.size() && IsNameChar(repl[j])) ++j;
      // The brace form counts only when the name is non-empty and ends right at the closing brace;
      // "${}" or "${a-b}" keep the dollar sign.
      if (close == std::string_view::npos || close != j || j == i + 2) {
        out += repl[i++];  // not a reference: the dollar sign stays
        continue;
      }
      name = repl.substr(i + 2, j - i - 2);
      next = close + 1;
    } else {
      std::size_t j = i + 1;
      while (j < repl.size() && IsNameChar(repl[j])) ++j;
      if (j == i + 1) {
        out += repl[i++];
        continue;
      }
      name = repl.substr(i + 1, j - i - 1);
      next = j;
    }
    i = next;
    // A number names a group by position, anything else by name; unknown ones are empty.
    bool numeric = true;
    std::size_t num = 0;
    for (char c : name) {
      // Digits past 100000 stop the number, so a long digit run is looked up as a name instead of
      // growing without bound.
      if (c < '0' || c > '9' || num > 100000) {
        numeric = false;
        break;
      }
      num = num * 10 + static_cast<std::size_t>(c - '0');
    }
    if (numeric) {
      if (num < m.size()) out += Slice(text, m[num]);
      continue;
    }
    if (names.empty()) names = SubexpNames();
    for (std::size_t g = 0; g < names.size() && g < m.size(); ++g) {
      if (names[g] == name) {
        out += Slice(text, m[g]);
        break;
      }
    }
  }
  return out;
}

std::string Regexp::Replace(std::string_view text,
                            const std::function<void(std::string&, const Submatches&)>& append) const {
  std::string out;
  std::size_t last = 0;
  // last is the end of the previous match, so the text between matches is copied unchanged before
  // each replacement.
  for (const auto& m : FindAllSubmatchIndex(text)) {
    out.append(text.substr(last, static_cast<std::size_t>(m[0].start) - last));
    append(out, m);
    last = static_cast<std::size_t>(m[0].end);
  }
  out.append(text.substr(last));
  return out;
}

std::string Regexp::ReplaceAll(std::string_view text, std::string_view replacement) const {
  return Replace(text, [&](std::string& out, const Submatches& m) { out += Expand(replacement, text, m); });
}

std::string Regexp::ReplaceAllLiteral(std::string_view text, std::string_view replacement) const {
  return Replace(text, [&](std::string& out, const Submatches&) { out.append(replacement); });
}

std::vector<std::string> Regexp::Split(std::string_view text, int n) const {
  std::vector<std::string> out;
  // With n > 0 at most n matches are fetched and the loop stops after n - 1 pieces, so the last
  // piece is the rest of the text: "a" on "banana" with n = 2 gives "b" then "nana".
  if (n == 0) return out;
  if (!pattern_.empty() && text.empty()) return {std::string()};
  std::size_t begin = 0, end = 0;
  for (const auto& m : FindAllSubmatchIndex(text, n)) {
    if (n > 0 && static_cast<int>(out.size()) == n - 1) break;
    end = static_cast<std::size_t>(m[0].start);
    // Only an empty match at offset 0 adds no piece; a non-empty match at 0 still gives a leading
    // empty piece.
    if (m[0].end != 0) out.emplace_back(text.substr(begin, end - begin));
    begin = static_cast<std::size_t>(m[0].end);
  }
  // end is the start of the last match used; the tail is added unless that match began at the text
  // end, so "banana" split on "a" ends with an empty piece.
  if (end != text.size()) out.emplace_back(text.substr(begin));
  return out;
}

zp::Result<bool> MatchString(std::string_view pattern, std::string_view text) {
  auto re = Regexp::Compile(pattern);
  if (!re.ok()) return re.error();
  return re->Match(text);
}

}  // namespace regex
