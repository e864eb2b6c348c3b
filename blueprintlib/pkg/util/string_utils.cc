/*
 * Converts identifiers to kebab case. The text is decoded as UTF-8 and each character is classed
 * as separator, punctuation, capital, small letter, digit or other. Split cuts the text into runs
 * of one class and lowers capital runs, peeling the last capital off a run that small letters
 * follow, so "JSONParser" yields "json" then "parser". ToKebabCase writes the runs back: one "-"
 * per separator character, punctuation copied, and a "-" between adjacent word runs except where
 * its digit rules join them. Characters above ASCII are classed and lowered through a C.UTF-8
 * locale created once; without it they count as Other and keep their bytes.
 */
#include "blueprintlib/pkg/util/string_utils.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

namespace util {
namespace {

enum class Class { Sep, Punct, Upper, Lower, Digit, Other };

locale_t Utf8Locale() {
  // Created on first call; if creation fails, the stored value is zero and every caller checks for
  // that before using it.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Keeps the original bytes next to the code point, so characters that lowering leaves unchanged
// are copied byte for byte.
struct Rune {
  std::uint32_t cp;
  std::string_view bytes;
};

std::vector<Rune> Decode(std::string_view s) {
  std::vector<Rune> out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length: 0xC3 gives 2, 0xE2 gives 3. A byte from 0x80 to 0xBF cannot
    // start a sequence and gets 0.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // The payload bits of the lead byte; each continuation adds six more. For "Ü" (0xC3 0x9C):
    // 0x03, then (0x03 << 6) | 0x1C = 0xDC.
    std::uint32_t cp = len == 1 ? c : len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Reached for a bad lead byte, a sequence cut short by the end of the text, or a bad
    // continuation byte; decoding resumes at the very next byte.
    if (!ok) {
      out.push_back({0xFFFD, s.substr(i, 1)});  // a stray byte stays as it is
      ++i;
      continue;
    }
    out.push_back({cp, s.substr(i, len)});
    i += len;
  }
  return out;
}

// These ranges are classed Other before the letter tests, so such characters form runs of their
// own instead of joining neighbouring small letters.
bool IsIdeograph(std::uint32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

Class Classify(std::uint32_t cp) {
  // ASCII is classed by hand so the result never depends on the locale; '\t' to '\r' covers tab,
  // line feed, vertical tab, form feed and carriage return.
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    if (c == '-' || c == '_' || c == ' ' || (c >= '\t' && c <= '\r')) return Class::Sep;
    if (c >= 'A' && c <= 'Z') return Class::Upper;
    if (c >= 'a' && c <= 'z') return Class::Lower;
    if (c >= '0' && c <= '9') return Class::Digit;
    // Unicode counts + $ < = > ^ ` | ~ as symbols, not punctuation.
    static constexpr std::string_view kPunct = "!\"#%&'()*,./:;?@[\\]{}";
    if (kPunct.find(c) != std::string_view::npos) return Class::Punct;
    return Class::Other;
  }
  locale_t loc = Utf8Locale();
  wint_t w = static_cast<wint_t>(cp);
  if (!loc) return Class::Other;
  // U+0085 and U+00A0 are separators whatever the locale reports for them.
  if (iswspace_l(w, loc) || cp == 0x85 || cp == 0xA0) return Class::Sep;
  if (IsIdeograph(cp)) return Class::Other;
  if (iswupper_l(w, loc)) return Class::Upper;
  // Any alphabetic character that is not a capital counts as Lower, so it continues the word a
  // capital started; the capital test must come first.
  if (iswalpha_l(w, loc)) return Class::Lower;
  if (iswdigit_l(w, loc)) return Class::Digit;
  if (iswpunct_l(w, loc)) return Class::Punct;
  return Class::Other;
}

struct Run {
  Class kind;
  std::string text;  // as written in the output
};

// Lowers one character into out, keeping the original bytes whenever the code point does not
// change.
void AppendLower(const Rune& r, std::string& out) {
  if (r.cp < 0x80) {
    out.push_back(static_cast<char>(r.cp >= 'A' && r.cp <= 'Z' ? r.cp + 32 : r.cp));
    return;
  }
  locale_t loc = Utf8Locale();
  // A stray byte decoded as U+FFFD lowers to itself, so its original byte is copied back and
  // invalid input passes through unchanged.
  std::uint32_t cp = loc ? static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(r.cp), loc)) : r.cp;
  if (cp == r.cp) {
    out.append(r.bytes);
    return;
  }
  // A changed code point is encoded again: U+00DC lowers to U+00FC, written as 0xC0 | (0xFC >> 6)
  // = 0xC3 and then 0x80 | 0x3C = 0xBC.
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

std::vector<Run> Split(std::string_view s) {
  std::vector<Rune> runes = Decode(s);
  std::vector<Class> cls;
  cls.reserve(runes.size());
  for (const auto& r : runes) cls.push_back(Classify(r.cp));

  std::vector<Run> runs;
  std::size_t i = 0;
  const std::size_t n = runes.size();
  // Both lambdas work on the shared index i: take consumes characters up to end, appending each
  // one lowered or as written, and runEnd finds where a run of one class stops.
  auto take = [&](Class kind, std::size_t end, bool lower) {
    Run run{kind, {}};
    for (; i < end; ++i) {
      if (lower) AppendLower(runes[i], run.text);
      else run.text.append(runes[i].bytes);
    }
    runs.push_back(std::move(run));
  };
  auto runEnd = [&](std::size_t from, Class c) {
    while (from < n && cls[from] == c) ++from;
    return from;
  };
  while (i < n) {
    Class c = cls[i];
    // Every class but capitals forms one run of its own class, such as "20" or "__".
    if (c != Class::Upper) {
      take(c, runEnd(i, c), false);
      continue;
    }
    // Trace for "JSON20xOK": four capitals are followed by a digit, not a small letter, so the
    // last branch takes "json"; then come Digit "20", Lower "x" and the capitals "OK" up to the
    // end, lowered to "ok".
    std::size_t capsEnd = runEnd(i, Class::Upper);
    if (capsEnd - i == 1) {
      // Parser: one capital and the small letters after it.
      take(Class::Upper, runEnd(capsEnd, Class::Lower), true);
    } else if (capsEnd < n && cls[capsEnd] == Class::Lower) {
      // JSONParser: the last capital starts the next word.
      take(Class::Upper, capsEnd - 1, true);
    } else {
      take(Class::Upper, capsEnd, true);
    }
  }
  return runs;
}

// Other counts as a word, so it gets dashes like letters do.
bool IsWord(Class c) { return c != Class::Sep && c != Class::Punct; }

}  // namespace

// Only a word run after another word run can get a dash, so leading separators and punctuation
// never add one. inNumber stays set from a digit run through the small-letter and digit runs after
// it, which keeps "2m3s" whole in "Duration2m3s".
std::string ToKebabCase(std::string_view s) {
  std::vector<Run> runs = Split(s);
  std::string out;
  out.reserve(s.size() + 8);
  bool inNumber = false;  // small words and numbers after a number join it
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    // Separators reset the number state, so a digit after "_" starts afresh.
    if (r.kind == Class::Sep) {
      // One "-" per separator character, counted in characters, not bytes.
      for (const auto& ch : Decode(r.text)) {
        (void)ch;
        out.push_back('-');
      }
      inNumber = false;
      continue;
    }
    if (r.kind == Class::Punct) {
      out += r.text;
      inNumber = false;
      continue;
    }
    // No dash at the start or after a separator or punctuation run, since those are not words.
    const bool afterWord = i > 0 && IsWord(runs[i - 1].kind);
    bool dash = afterWord;
    if (afterWord) {
      // Continues a number: in "2m3s" the "3" follows "m" while inNumber is still set, so it
      // joins.
      if (inNumber && (r.kind == Class::Lower || r.kind == Class::Digit)) {
        dash = false;
      } else if (r.kind == Class::Lower && runs[i - 1].kind == Class::Digit) {
        dash = false;
      } else if (r.kind == Class::Digit) {
        dash = i + 1 < runs.size() && runs[i + 1].kind == Class::Lower;
      }
    }
    if (dash) out.push_back('-');
    out += r.text;
    // Small letters keep the number state; capitals and Other clear it.
    if (r.kind == Class::Digit) inNumber = true;
    else if (r.kind != Class::Lower) inNumber = false;
  }
  return out;
}

}  // namespace util
