/*
 * Parses semantic versions in a lenient form (leading v, one to three numbers) and a strict form,
 * orders them by number and then by pre-release, and parses constraint strings to check versions
 * against. A constraint text is split on "||" into alternatives; each alternative is a list of
 * Comparisons that must all hold, and each Comparison is an interval with optional inclusive or
 * exclusive bounds, a negation flag and an opt-in for pre-releases. Partial versions and wildcards
 * are widened into intervals through NextUp.
 */
#include "platform/semver/semver.h"

#include <limits>

#include "platform/format/format.h"

namespace semver {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return !s.empty();
}

// A decimal number without overflow; `strict` refuses leading zeros.
bool ParseNumber(std::string_view s, bool strict, std::uint64_t& out) {
  if (!AllDigits(s)) return false;
  if (strict && s.size() > 1 && s[0] == '0') return false;
  std::uint64_t n = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Keeps n * 10 + d within 64 bits: with n at 1844674407370955161 a last digit 5 is accepted
    // and 6 or more is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

// Dot-separated groups of ASCII letters, digits and hyphens; `strict` refuses numeric groups
// with leading zeros (pre-release parts only).
bool ValidIdentifiers(std::string_view s, bool strict) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // An empty group, as in "rc..1" or after a trailing dot, is refused.
    if (part.empty()) return false;
    for (char c : part) {
      if (!IsIdentChar(c)) return false;
    }
    // Only all-digit groups are checked, so strict refuses "01" but allows "0a".
    if (strict && AllDigits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

zp::Error Invalid() { return format::Errorf(kInvalidVersion); }

// Metadata is split off at the first '+' before the pre-release at the first '-', so
// "1.2.3-rc-1+b-5" gives pre-release "rc-1" and metadata "b-5"; metadata is never checked for
// leading zeros.
zp::Result<Version> ParseVersion(std::string_view text, bool strict) {
  std::string_view s = text;
  if (!strict && !s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  std::string metadata, prerelease;
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    std::string_view m = s.substr(plus + 1);
    if (!ValidIdentifiers(m, false)) return Invalid();
    metadata = std::string(m);
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view p = s.substr(dash + 1);
    if (!ValidIdentifiers(p, strict)) return Invalid();
    prerelease = std::string(p);
    s = s.substr(0, dash);
  }
  std::uint64_t nums[3] = {0, 0, 0};
  int count = 0;
  std::size_t start = 0;
  while (true) {
    // A fourth number is refused; the lenient form accepts "1" or "1.2" and leaves the missing
    // numbers at 0.
    if (count == 3) return Invalid();
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (!ParseNumber(part, strict, nums[count])) return Invalid();
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (strict && count != 3) return Invalid();
  Version v(nums[0], nums[1], nums[2], std::move(prerelease), std::move(metadata));
  return v;
}

// Compares dot-separated groups in turn; when all shared groups are equal, more groups rank
// higher: "alpha" < "alpha.1", and "rc.2" < "rc.10" numerically.
int ComparePrerelease(std::string_view a, std::string_view b) {
  // No pre-release ranks above any pre-release.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    std::size_t da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    bool na = AllDigits(pa), nb = AllDigits(pb);
    int c = 0;
    if (na && nb) {
      // Numerically, without overflow: strip leading zeros, then longer is larger.
      while (pa.size() > 1 && pa[0] == '0') pa.remove_prefix(1);
      while (pb.size() > 1 && pb[0] == '0') pb.remove_prefix(1);
      // "010" against "9" becomes "10" against "9", so the first ranks higher.
      c = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
    } else if (na != nb) {
      c = na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      c = pa.compare(pb);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    bool moreA = da != std::string_view::npos, moreB = db != std::string_view::npos;
    if (!moreA || !moreB) return moreA == moreB ? 0 : (moreA ? 1 : -1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

int Cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// original_ starts as the canonical text; Parse and ParseStrict replace it with the input.
Version::Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string prerelease,
                 std::string metadata)
    : major_(major), minor_(minor), patch_(patch), prerelease_(std::move(prerelease)),
      metadata_(std::move(metadata)) {
  original_ = String();
}

zp::Result<Version> Version::Parse(std::string_view text) {
  auto v = ParseVersion(text, false);
  // "v1.2" keeps "v1.2" here while String() gives "1.2.0".
  if (v.ok()) v->original_ = std::string(text);
  return v;
}

zp::Result<Version> Version::ParseStrict(std::string_view text) {
  auto v = ParseVersion(text, true);
  if (v.ok()) v->original_ = std::string(text);
  return v;
}

std::string Version::String() const {
  std::string s = format::Sprintf("%d.%d.%d", major_, minor_, patch_);
  if (!prerelease_.empty()) s += "-" + prerelease_;
  if (!metadata_.empty()) s += "+" + metadata_;
  return s;
}

// Metadata takes no part in the order, so "1.0.0+a" and "1.0.0+b" compare equal.
int Version::Compare(const Version& o) const {
  if (int c = Cmp(major_, o.major_)) return c;
  if (int c = Cmp(minor_, o.minor_)) return c;
  if (int c = Cmp(patch_, o.patch_)) return c;
  return ComparePrerelease(prerelease_, o.prerelease_);
}

// ---- constraints ----

namespace {

using Comparison = Constraints::Comparison;

zp::Error Improper(std::string_view text) { return format::Errorf("improper constraint: %s", text); }

bool IsWildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

// A version in a constraint may be partial ("1.2") or hold wildcards ("1.2.x", "*").
struct Partial {
  Version base;  // the known numbers, zeros after them
  int known = 0;  // how many leading numbers are given (0 to 3)
};

// "1.2.x" gives base 1.2.0 with 2 known and "*" gives 0.0.0 with 0 known; "1.x.3" and "x.1" are
// refused. The number part ends at the first '-' or '+'.
bool ParsePartial(std::string_view s, Partial& out) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  std::string_view core = s.substr(0, s.find_first_of("-+"));
  std::uint64_t nums[3] = {0, 0, 0};
  int known = 0;
  bool wild = false;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    if (parts == 3) return false;
    std::size_t dot = core.find('.', start);
    std::string_view part = core.substr(start, dot == std::string_view::npos ? core.npos : dot - start);
    if (IsWildcard(part)) {
      wild = true;
    } else if (wild || !ParseNumber(part, false, nums[parts])) {
      return false;  // a number after a wildcard, or no number at all
    } else {
      known = parts + 1;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string_view rest = s.substr(core.size());
  if (!rest.empty()) {
    // A pre-release or build part only makes sense on a full version.
    if (known != 3) return false;
    auto v = Version::Parse(s);
    if (!v.ok()) return false;
    out.base = *v;
  } else {
    out.base = Version(nums[0], nums[1], nums[2]);
  }
  out.known = known;
  return true;
}

// The first version above everything that matches the first `known` numbers; false when there
// is none (nothing known, or the number would overflow).
bool NextUp(const Partial& p, int known, Version& out) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const Version& b = p.base;
  // Base 1.2.0 with known 2 gives 1.3.0 and with known 1 gives 2.0.0; known 0 gives no version,
  // which callers take as no upper bound.
  switch (known) {
    case 1:
      if (b.Major() == max) return false;
      out = Version(b.Major() + 1, 0, 0);
      return true;
    case 2:
      if (b.Minor() == max) return false;
      out = Version(b.Major(), b.Minor() + 1, 0);
      return true;
    case 3:
      if (b.Patch() == max) return false;
      out = Version(b.Major(), b.Minor(), b.Patch() + 1);
      return true;
    default:
      return false;
  }
}

void SetLower(Comparison& c, const Version& v, bool inclusive) {
  c.lower = v;
  c.hasLower = true;
  c.lowerInclusive = inclusive;
}
void SetUpper(Comparison& c, const Version& v, bool inclusive) {
  c.upper = v;
  c.hasUpper = true;
  c.upperInclusive = inclusive;
}
// Below `p` widened to its wildcard: [base, next-up), or everything when nothing is known.
void SetWildcardRange(Comparison& c, const Partial& p) {
  // "1.2" gives [1.2.0, 1.3.0) and "*" a lower bound of 0.0.0 with no upper bound.
  SetLower(c, p.base, true);
  Version up;
  if (NextUp(p, p.known, up)) SetUpper(c, up, false);
}
// Without bounds the comparison holds for every version it considers, so negating it makes Check
// false for any version.
Comparison Never() {
  Comparison c;
  c.negate = true;  // the negation of "everything"
  return c;
}

zp::Result<Comparison> ParseComparison(std::string_view op, std::string_view ver, std::string_view whole) {
  Partial p;
  if (!ParsePartial(ver, p)) return Improper(whole);
  Comparison c;
  // Pre-release versions can satisfy this comparison only when its own version has a pre-release
  // part, as in ">=1.2.3-beta".
  c.wantsPrerelease = !p.base.Prerelease().empty();
  // "=1.2.3" is [1.2.3, 1.2.3], "1.2" is [1.2.0, 1.3.0), and "!=1.2" is everything outside that
  // range.
  if (op.empty() || op == "=" || op == "!=") {
    if (p.known == 3) {
      SetLower(c, p.base, true);
      SetUpper(c, p.base, true);
    } else {
      SetWildcardRange(c, p);
    }
    c.negate = op == "!=";
  } else if (op == ">") {
    // ">1.2" becomes ">=1.3.0"; ">*" has nothing above it and matches no version.
    if (p.known == 3) {
      SetLower(c, p.base, false);
    } else {
      Version up;
      if (!NextUp(p, p.known, up)) return Never();
      SetLower(c, up, true);
    }
  } else if (op == ">=" || op == "=>") {
    SetLower(c, p.base, true);
  } else if (op == "<") {
    if (p.known == 0) return Never();
    SetUpper(c, p.base, false);
  } else if (op == "<=" || op == "=<") {
    // "<=1.2" becomes "<1.3.0"; "<=*" has no upper bound.
    if (p.known == 3) {
      SetUpper(c, p.base, true);
    } else {
      Version up;
      if (NextUp(p, p.known, up)) SetUpper(c, up, false);
    }
  } else if (op == "~" || op == "~>") {
    SetLower(c, p.base, true);
    Version up;
    if (NextUp(p, p.known == 1 ? 1 : 2, up) && p.known > 0) SetUpper(c, up, false);
  } else if (op == "^") {
    SetLower(c, p.base, true);
    // The first non-zero number given is the one that may not change.
    int fixed = 1;
    // "^1.2.3" stops below 2.0.0, "^0.2.3" below 0.3.0, "^0.0.3" below 0.0.4, and "^0.0" below
    // 0.1.0 because its patch is not given.
    if (p.base.Major() == 0 && p.known >= 2) fixed = (p.base.Minor() == 0 && p.known == 3) ? 3 : 2;
    Version up;
    if (p.known > 0 && NextUp(p, fixed, up)) SetUpper(c, up, false);
  } else {
    return Improper(whole);
  }
  return c;
}

bool IsOpChar(char c) { return c == '=' || c == '!' || c == '<' || c == '>' || c == '~' || c == '^'; }

// Tokens are split on blanks, tabs and commas, so a comma joins comparisons as a space does:
// ">=1.2, <2" needs both.
zp::Result<std::vector<Comparison>> ParseGroup(std::string_view group, std::string_view whole) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < group.size()) {
    char c = group[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < group.size() && group[j] != ' ' && group[j] != '\t' && group[j] != ',') ++j;
    tokens.push_back(group.substr(i, j - i));
    i = j;
  }
  // An empty alternative, as in "1.0 ||", is refused; errors always quote the whole constraint
  // text.
  if (tokens.empty()) return Improper(whole);
  std::vector<Comparison> out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    std::string_view t = tokens[k];
    std::size_t opLen = 0;
    while (opLen < t.size() && IsOpChar(t[opLen])) ++opLen;
    std::string_view op = t.substr(0, opLen), ver = t.substr(opLen);
    if (ver.empty()) {
      // An operator written apart from its version (">= 1.2").
      if (op.empty() || k + 1 == tokens.size()) return Improper(whole);
      ver = tokens[++k];
    }
    // The hyphen must be its own token, with blanks on both sides: "1.2 - 2.3" gives [1.2.0,
    // 2.4.0) and "1.2 - 2.3.4" gives [1.2.0, 2.3.4].
    if (op.empty() && k + 2 < tokens.size() && tokens[k + 1] == "-") {
      // A hyphen range: both ends included, a partial upper end widened to its wildcard.
      Partial lo, hi;
      if (!ParsePartial(ver, lo) || !ParsePartial(tokens[k + 2], hi)) return Improper(whole);
      Comparison c;
      c.wantsPrerelease = !lo.base.Prerelease().empty() || !hi.base.Prerelease().empty();
      SetLower(c, lo.base, true);
      if (hi.known == 3) {
        SetUpper(c, hi.base, true);
      } else {
        Version up;
        if (NextUp(hi, hi.known, up)) SetUpper(c, up, false);
      }
      out.push_back(std::move(c));
      k += 2;
      continue;
    }
    auto c = ParseComparison(op, ver, whole);
    if (!c.ok()) return c.error();
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

bool Constraints::Comparison::Check(const Version& v) const {
  // A pre-release version fails up front unless the comparison asked for pre-releases, whatever
  // its bounds.
  if (!v.Prerelease().empty() && !wantsPrerelease) return false;
  bool in = true;
  if (hasLower) {
    int c = lower.Compare(v);
    in = c < 0 || (c == 0 && lowerInclusive);
  }
  if (in && hasUpper) {
    int c = v.Compare(upper);
    in = c < 0 || (c == 0 && upperInclusive);
  }
  // Negation applies to the combined bounds, so "!=1.2" holds below 1.2.0 and from 1.3.0 on.
  return negate ? !in : in;
}

zp::Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints cs;
  cs.original_ = std::string(text);
  std::size_t start = 0;
  while (true) {
    // Text between "||" marks is parsed as its own group; an empty text gives one empty group and
    // so an error.
    std::size_t bar = text.find("||", start);
    std::string_view group = text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
    auto g = ParseGroup(group, text);
    if (!g.ok()) return g.error();
    cs.alternatives_.push_back(std::move(*g));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  return cs;
}

bool Constraints::Check(const Version& v) const {
  // A version passes when every comparison of at least one alternative holds.
  for (const auto& group : alternatives_) {
    bool all = true;
    for (const auto& c : group) {
      if (!c.Check(v)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace semver
