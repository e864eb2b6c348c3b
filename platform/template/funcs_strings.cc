// Text functions.
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cwctype>

#include "platform/format/format.h"
#include "platform/template/funcs.h"
#include "platform/template/utf8.h"

namespace tmpl::lib {

namespace {

// Results larger than this are refused rather than exhausting memory.
constexpr std::size_t kMaxText = 64u << 20;

// Only the six ASCII whitespace bytes count; Unicode spaces do not.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string TrimSet(const std::string& s, const std::string& cut, bool left, bool right) {
  // Works byte by byte, so a multi-byte character in cut removes each of its bytes separately. The
  // e > b test stops the two ends from crossing.
  std::size_t b = 0, e = s.size();
  if (left)
    while (b < e && cut.find(s[b]) != std::string::npos) ++b;
  if (right)
    while (e > b && cut.find(s[e - 1]) != std::string::npos) --e;
  return s.substr(b, e - b);
}

// Case mapping of every character, not only ASCII, through the C library's UTF-8 tables.
locale_t Utf8Locale() {
  // Created once. If the locale is unavailable, it is null and non-ASCII characters keep their
  // case.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

std::uint32_t MapRune(std::uint32_t r, bool upper) {
  // ASCII goes through the <cctype> functions; everything else uses the UTF-8 locale's
  // wide-character mapping.
  if (r < 0x80) return static_cast<std::uint32_t>(upper ? std::toupper(static_cast<int>(r)) : std::tolower(static_cast<int>(r)));
  locale_t loc = Utf8Locale();
  if (!loc) return r;
  return static_cast<std::uint32_t>(upper ? towupper_l(static_cast<wint_t>(r), loc) : towlower_l(static_cast<wint_t>(r), loc));
}

// Maps the case of every character, or (firstOnly) of the first character after a separator.
std::string MapCase(const std::string& s, bool upper, bool (*startsWord)(std::uint32_t prev) = nullptr) {
  // prev starts as a space, so the first character always counts as starting a word. After an
  // invalid byte, prev is at least 0x80, which both word predicates reject.
  std::string out;
  out.reserve(s.size());
  std::uint32_t prev = ' ';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(s, i, len);
    // A one-byte decode at or above 0x80 marks a byte that is not valid UTF-8; it is copied
    // unmapped.
    if (len == 1 && r >= 0x80) {
      out += s[i];  // an invalid byte stays as it is
    } else {
      AppendUtf8(out, !startsWord || startsWord(prev) ? MapRune(r, upper) : r);
    }
    prev = r;
    i += len;
  }
  return out;
}

std::string Upper(const std::string& s) { return MapCase(s, true); }
std::string Lower(const std::string& s) { return MapCase(s, false); }

// Every result is checked against kMaxText before it grows.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  // An empty from inserts to before the first character and after every character, never between
  // the bytes of one character, so "ab" with "-" gives "-a-b-". The size test bounds roughly
  // (length + 1) times to's size. An empty s gives just to.
  if (from.empty()) {
    if (!to.empty() && (s.size() >= kMaxText || s.size() + 1 > (kMaxText - s.size()) / to.size()))
      Fail("result too large");
    std::string out = to;
    for (std::size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      // Between characters (not inside a multi-byte one).
      if (i + 1 == s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) out += to;
    }
    return s.empty() ? to : out;
  }
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t f = s.find(from, pos);
    if (f == std::string::npos) break;
    // Each chunk is checked before it is appended, so out never grows past kMaxText while matches
    // are found.
    if (out.size() + (f - pos) + to.size() > kMaxText) Fail("result too large");
    out.append(s, pos, f - pos);
    out += to;
    pos = f + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string Indent(std::int64_t n, const std::string& s) {
  if (n < 0) Fail("negative Repeat count");
  if (static_cast<std::uint64_t>(n) > kMaxText) Fail("result too large");
  std::string pad(static_cast<std::size_t>(n), ' ');
  // The pad goes at the start and after every newline, so 2 and "a\nb" give "  a\n  b".
  return pad + ReplaceAll(s, "\n", "\n" + pad);
}

std::vector<std::string> Split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  // An empty separator splits into UTF-8 characters, keeping continuation bytes with their lead
  // byte. Otherwise empty fields are kept: "a,,b" gives "a", "", "b", and an empty s gives one "".
  if (sep.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      out.push_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t f = s.find(sep, pos);
    if (f == std::string::npos) break;
    out.push_back(s.substr(pos, f - pos));
    pos = f + sep.size();
  }
  out.push_back(s.substr(pos));
  return out;
}

// The words of an identifier: breaks at blanks, "_" and "-", before an upper-case letter that
// follows a lower-case letter or digit, before the last capital of a run followed by a
// lower-case letter ("HTTPServer"), and before digits that lead lower-case letters ("http2xx").
std::vector<std::string> Words(const std::string& s) {
  // For example, "fooBar" gives "foo", "Bar"; "HTTPServer" breaks before "S" because "P" is
  // followed by "e"; and "http2xx" gives "http", "2xx". "v2" does not break, because the digits
  // end the text. Non-ASCII bytes never cause a break.
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(cur);
    cur.clear();
  };
  auto up = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto low = [](char c) { return c >= 'a' && c <= 'z'; };
  auto dig = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (IsBlank(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
      flush();
      continue;
    }
    char prev = cur.empty() ? '\0' : cur.back();
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    bool brk = false;
    if (up(c)) brk = low(prev) || dig(prev) || (up(prev) && low(next));
    else if (dig(c) && (low(prev) || up(prev))) {
      std::size_t j = i;
      while (j < s.size() && dig(s[j])) ++j;
      // A break happens only if the run of digits is followed by a lower-case letter.
      brk = j < s.size() && low(s[j]);
    }
    if (brk) flush();
    cur += c;
  }
  flush();
  return words;
}

std::string JoinLower(const std::string& s, char sep) {
  std::string out;
  // For example, "HTTPServer" with "_" gives "http_server".
  for (const auto& w : Words(s)) {
    if (!out.empty()) out += sep;
    out += Lower(w);
  }
  return out;
}

bool IsConnector(char c) { return c == '_' || c == '-' || IsBlank(static_cast<unsigned char>(c)); }

// "some_words" -> "SomeWords"; leading, trailing and doubled connectors keep one.
std::string CamelCase(const std::string& s) {
  // r1 is the previous character and r0 the current one. A letter after a connector is upper-cased
  // and that connector dropped, while a connector after a connector is kept once. For example,
  // "a__b" gives "A_B", "foo_bar" gives "FooBar" and "a_" gives "A_".
  std::string out;
  std::size_t i = 0;
  while (i < s.size() && IsConnector(s[i])) out += s[i++];
  if (i == s.size()) return out;
  char r0 = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
  while (i < s.size()) {
    char r1 = r0;
    r0 = s[i++];
    if (IsConnector(r0) && IsConnector(r1)) {
      out += r1;
      continue;
    }
    if (IsConnector(r1)) r0 = static_cast<char>(std::toupper(static_cast<unsigned char>(r0)));
    else out += r1;
  }
  // The loop always holds back the last character, so it is written here.
  out += r0;
  return out;
}

// Words for title: letters, digits and "_" continue a word, other ASCII characters end it.
bool AfterSeparator(std::uint32_t prev) {
  // A non-ASCII predecessor never starts a word, so the "a" in "éa" keeps its case.
  if (prev >= 0x80) return false;
  return !(std::isalnum(static_cast<int>(prev)) || prev == '_');
}

// Words for untitle: only blanks end a word.
bool AfterBlank(std::uint32_t prev) { return prev < 0x80 && IsBlank(static_cast<unsigned char>(prev)); }

std::string Title(const std::string& s) { return MapCase(s, true, AfterSeparator); }
std::string Untitle(const std::string& s) { return MapCase(s, false, AfterBlank); }

std::string Wrap(std::int64_t width, const std::string& str) {
  // Width is in bytes, with at least 1. Spaces at the start of a line are skipped; a line breaks
  // at the last space within width + 1 bytes, and a longer word runs to the next space. For
  // example, width 5 and "hello world" give "hello\nworld".
  std::size_t w = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::size_t len = str.size(), offset = 0;
  std::string out;
  while (len - offset > w) {
    if (str[offset] == ' ') {
      ++offset;
      continue;
    }
    std::size_t end = std::min(len, w + offset + 1);
    std::size_t sp = str.substr(offset, end - offset).rfind(' ');
    if (sp != std::string::npos) {
      out += str.substr(offset, sp) + "\n";
      offset += sp + 1;
    } else {
      std::size_t idx = str.find(' ', w + offset);
      if (idx == std::string::npos) {
        out += str.substr(offset);
        offset = len;
      } else {
        out += str.substr(offset, idx - offset) + "\n";
        offset = idx + 1;
      }
    }
  }
  out += str.substr(offset);
  return out;
}

// Texts of a list for join and toStrings: nil elements are left out.
yaml::Value::List StrSlice(const Value& v) {
  // Nil gives an empty list, null list elements are left out, and a single non-list value becomes
  // one element. Every element is stored as text.
  yaml::Value::List out;
  if (v.IsNil()) return out;
  if (v.IsList()) {
    for (const auto& e : v.data().AsList())
      if (!e.IsNull()) out.emplace_back(StrVal(Value(e)));
    return out;
  }
  out.emplace_back(StrVal(v));
  return out;
}

}  // namespace

void AddStrings(FuncMap& m) {
  m["trim"] = Fn("trim", 1, 1, [](Args a) {
    return Value(TrimSet(S(a[0]), " \t\n\r\v\f", true, true));
  });
  // The cut set comes first and the text second.
  m["trimAll"] = Fn("trimAll", 2, 2, [](Args a) { return Value(TrimSet(S(a[1]), S(a[0]), true, true)); });
  m["trimPrefix"] = Fn("trimPrefix", 2, 2, [](Args a) {
    std::string p = S(a[0]), s = S(a[1]);
    // Removes the prefix at most once; trimSuffix does the same at the end.
    return Value(s.starts_with(p) ? s.substr(p.size()) : s);
  });
  m["trimSuffix"] = Fn("trimSuffix", 2, 2, [](Args a) {
    std::string p = S(a[0]), s = S(a[1]);
    return Value(s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s);
  });
  m["upper"] = Fn("upper", 1, 1, [](Args a) { return Value(Upper(S(a[0]))); });
  m["lower"] = Fn("lower", 1, 1, [](Args a) { return Value(Lower(S(a[0]))); });
  m["title"] = Fn("title", 1, 1, [](Args a) { return Value(Title(S(a[0]))); });
  m["untitle"] = Fn("untitle", 1, 1, [](Args a) { return Value(Untitle(S(a[0]))); });
  m["replace"] = Fn("replace", 3, 3, [](Args a) {
    std::string from = S(a[0]), to = S(a[1]), s = S(a[2]);
    return Value(ReplaceAll(s, from, to));
  });
  // The needle comes first and the text second, as in hasPrefix and hasSuffix.
  m["contains"] = Fn("contains", 2, 2, [](Args a) { return Value(S(a[1]).find(S(a[0])) != std::string::npos); });
  m["hasPrefix"] = Fn("hasPrefix", 2, 2, [](Args a) { return Value(S(a[1]).starts_with(S(a[0]))); });
  m["hasSuffix"] = Fn("hasSuffix", 2, 2, [](Args a) { return Value(S(a[1]).ends_with(S(a[0]))); });
  m["quote"] = Fn("quote", 0, -1, [](Args a) {
    std::string out;
    for (const auto& v : a) {
      // Nil arguments are dropped, and the remaining quoted texts are joined with single spaces.
      if (v.IsNil()) continue;
      if (!out.empty()) out += ' ';
      out += format::Quote(StrVal(v));
    }
    return Value(out);
  });
  m["squote"] = Fn("squote", 0, -1, [](Args a) {
    std::string out;
    for (const auto& v : a) {
      if (v.IsNil()) continue;
      if (!out.empty()) out += ' ';
      // Inner single quotes are not escaped.
      out += "'" + StrVal(v) + "'";
    }
    return Value(out);
  });
  m["indent"] = Fn("indent", 2, 2, [](Args a) { return Value(Indent(I(a[0]), S(a[1]))); });
  m["nindent"] = Fn("nindent", 2, 2, [](Args a) { return Value("\n" + Indent(I(a[0]), S(a[1]))); });
  m["repeat"] = Fn("repeat", 2, 2, [](Args a) {
    std::int64_t n = I(a[0]);
    std::string s = S(a[1]);
    if (n < 0) Fail("strings: negative Repeat count");
    if (s.empty()) return Value(std::string());
    // Dividing instead of multiplying keeps n times the size from overflowing, and bounds the
    // result by kMaxText.
    if (static_cast<std::uint64_t>(n) > kMaxText / s.size()) Fail("result too large");
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * s.size());
    for (std::int64_t i = 0; i < n; ++i) out += s;
    return Value(out);
  });
  m["substr"] = Fn("substr", 3, 3, [](Args a) {
    std::int64_t start = I(a[0]), end = I(a[1]);
    std::string s = S(a[2]);
    auto len = static_cast<std::int64_t>(s.size());
    // Offsets are in bytes. A negative start becomes 0, and a negative or too-large end becomes
    // the length, so "hello" with 1 and 3 gives "el". A start past the end with a clamped end
    // fails.
    if (start < 0) start = 0;
    if (end < 0 || end > len) end = len;
    if (end < start) Fail(format::Sprintf("runtime error: slice bounds out of range [%d:%d]", start, end));
    return Value(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  });
  m["trunc"] = Fn("trunc", 2, 2, [](Args a) {
    std::int64_t c = I(a[0]);
    std::string s = S(a[1]);
    auto len = static_cast<std::int64_t>(s.size());
    // A negative count keeps the last bytes, so -2 on "hello" gives "lo"; a count of 3 gives
    // "hel". Counts at or beyond the length return the text unchanged.
    if (c < 0 && len + c > 0) return Value(s.substr(static_cast<std::size_t>(len + c)));
    if (c >= 0 && len > c) return Value(s.substr(0, static_cast<std::size_t>(c)));
    return Value(s);
  });
  m["abbrev"] = Fn("abbrev", 2, 2, [](Args a) {
    std::int64_t w = I(a[0]);
    std::string s = S(a[1]);
    // Widths below 4 leave the text unchanged. Otherwise w - 3 bytes are kept plus "...", so
    // "hello world" with 5 gives "he...".
    if (w < 4 || static_cast<std::int64_t>(s.size()) <= w) return Value(s);
    return Value(s.substr(0, static_cast<std::size_t>(w - 3)) + "...");
  });
  m["nospace"] = Fn("nospace", 1, 1, [](Args a) {
    std::string s = S(a[0]), out;
    for (char c : s)
      if (!IsBlank(static_cast<unsigned char>(c))) out += c;
    return Value(out);
  });
  m["split"] = Fn("split", 2, 2, [](Args a) {
    yaml::Map out;
    auto parts = Split(S(a[1]), S(a[0]));
    // Parts are stored under keys "_0", "_1" and so on, in order.
    for (std::size_t i = 0; i < parts.size(); ++i) out.Set("_" + std::to_string(i), parts[i]);
    return Value(yaml::Value(std::move(out)));
  });
  m["splitList"] = Fn("splitList", 2, 2, [](Args a) {
    yaml::Value::List out;
    for (auto& p : Split(S(a[1]), S(a[0]))) out.emplace_back(std::move(p));
    return Value(yaml::Value(std::move(out)));
  });
  m["join"] = Fn("join", 2, 2, [](Args a) {
    std::string sep = S(a[0]), out;
    auto parts = StrSlice(a[1]);
    // AsString works here because StrSlice stores only text.
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i].AsString();
    return Value(out);
  });
  m["cat"] = Fn("cat", 0, -1, [](Args a) {
    std::string out;
    bool first = true;
    for (const auto& v : a) {
      if (v.IsNil()) continue;
      if (!first) out += ' ';
      first = false;
      out += StrVal(v);
    }
    return Value(out);
  });
  m["wrap"] = Fn("wrap", 2, 2, [](Args a) { return Value(Wrap(I(a[0]), S(a[1]))); });
  m["snakecase"] = Fn("snakecase", 1, 1, [](Args a) { return Value(JoinLower(S(a[0]), '_')); });
  m["kebabcase"] = Fn("kebabcase", 1, 1, [](Args a) { return Value(JoinLower(S(a[0]), '-')); });
  m["camelcase"] = Fn("camelcase", 1, 1, [](Args a) { return Value(CamelCase(S(a[0]))); });
  m["plural"] = Fn("plural", 3, 3, [](Args a) {
    std::string one = S(a[0]), many = S(a[1]);
    // Only exactly 1 selects the singular; 0 and every other count select the plural.
    return Value(I(a[2]) == 1 ? one : many);
  });
  m["toString"] = Fn("toString", 1, 1, [](Args a) { return Value(StrVal(a[0])); });
  m["toStrings"] = Fn("toStrings", 1, 1, [](Args a) { return Value(yaml::Value(StrSlice(a[0]))); });
}

}  // namespace tmpl::lib
