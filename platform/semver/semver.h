// Semantic versions: parsing (strict and lenient), ordering with pre-release precedence, and
// constraints such as ">= 1.2, < 2.0 || ^3.1" for version checks in templates and the installer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"

namespace semver {

// The one failure text of both parsers; users see it inside the installer's messages.
inline constexpr const char* kInvalidVersion = "Invalid Semantic Version";

class Version {
 public:
  Version() = default;
  Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string prerelease = {},
          std::string metadata = {});

  // Lenient form: an optional "v", one to three numbers (missing ones count as 0), then
  // optionally "-pre.release" and "+build".
  static zp::Result<Version> Parse(std::string_view text);
  // major.minor.patch exactly, no "v", no leading zeros in numbers or numeric pre-release parts.
  static zp::Result<Version> ParseStrict(std::string_view text);

  std::uint64_t Major() const { return major_; }
  std::uint64_t Minor() const { return minor_; }
  std::uint64_t Patch() const { return patch_; }
  const std::string& Prerelease() const { return prerelease_; }
  const std::string& Metadata() const { return metadata_; }
  // The text that was parsed, as given.
  const std::string& Original() const { return original_; }
  // major.minor.patch[-prerelease][+metadata], without a leading "v".
  std::string String() const;

  // -1, 0 or 1. Build metadata plays no part; a pre-release orders before its release.
  int Compare(const Version& other) const;
  bool operator==(const Version& o) const { return Compare(o) == 0; }
  bool operator<(const Version& o) const { return Compare(o) < 0; }
  bool operator<=(const Version& o) const { return Compare(o) <= 0; }
  bool operator>(const Version& o) const { return Compare(o) > 0; }
  bool operator>=(const Version& o) const { return Compare(o) >= 0; }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::string prerelease_, metadata_, original_;
};

// A set of alternatives ("||"), each a list of comparisons that must all hold (joined by
// commas or blanks). Operators: = != > >= => < <= =< ~ ~> ^, wildcards (1.2.x, 1.*, *),
// partial versions (1.2 means 1.2.x) and hyphen ranges ("1.2 - 1.4.5").
// A version with a pre-release satisfies a comparison only when that comparison names a
// pre-release itself, so ">= 1.0" does not pick "2.0.0-beta".
class Constraints {
 public:
  static zp::Result<Constraints> Parse(std::string_view text);

  bool Check(const Version& v) const;
  const std::string& String() const { return original_; }

  struct Comparison;

 private:
  std::vector<std::vector<Comparison>> alternatives_;
  std::string original_;
};

struct Constraints::Comparison {
  // The versions v with lower (<= or <) v (< or <=) upper; `negate` flips the outcome (!=).
  Version lower;
  bool hasLower = false, lowerInclusive = true;
  Version upper;
  bool hasUpper = false, upperInclusive = false;
  bool negate = false;
  bool wantsPrerelease = false;
  bool Check(const Version& v) const;
};

}  // namespace semver
