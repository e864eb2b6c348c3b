/*
 * Checks both tag parsers on the same inputs, their error messages, and the attributes the chooser
 * answers, including argument-count errors and the empty applicable-versions list.
 */
#include "pkg/version/version_chooser.h"

#include <gtest/gtest.h>

namespace version {
namespace {

TEST(VersionChooser, TagParsers) {
  struct Row {
    std::string text, plain, nightly;
  };
  // Each row gives the input, the expected plain result and the expected nightly result; they
  // differ only where a colon is followed by a suffixed version, which the nightly parser drops.
  const Row rows[] = {
      {"h:443/op:24.1.3", "24.1.3", "24.1.3"},
      {"img:24.2.0-121.15", "24.2.0-121.15", "24.2.0"},
      {"img:24.2.0-121x15", "24.2.0-121x15", "24.2.0"},
      {"24.2.0-121.15", "24.2.0-121.15", "24.2.0-121.15"},
      {"v1.2", "1.2.0", "1.2.0"},
      {"repo/op:24.1", "24.1.0", "24.1.0"},
  };
  for (const auto& r : rows) {
    auto a = GetVersionFromImageTag(r.text);
    ASSERT_TRUE(a.ok()) << r.text << ": " << a.error().message();
    EXPECT_EQ(a->String(), r.plain) << r.text;
    auto b = GetVersionFromImageTagWithNightly(r.text);
    ASSERT_TRUE(b.ok()) << r.text << ": " << b.error().message();
    EXPECT_EQ(b->String(), r.nightly) << r.text;
  }
  // A quoted reference from kubectl: only the nightly parser copes.
  EXPECT_EQ(GetVersionFromImageTagWithNightly("\"img:24.1.2\"")->String(), "24.1.2");
  // The plain parser keeps the trailing quote after the last colon, so semver parsing fails.
  EXPECT_EQ(GetVersionFromImageTag("\"img:24.1.2\"").error().message(),
            "Version tag 24.1.2\" is not valid: Invalid Semantic Version");
}

TEST(VersionChooser, TagParserErrors) {
  EXPECT_EQ(GetVersionFromImageTag("img:").error().message(), "Version tag is missing");
  EXPECT_EQ(GetVersionFromImageTag("img:latest").error().message(),
            "Version tag latest is not valid: Invalid Semantic Version");
  // The regex finds no digits after the colon, so the nightly parser fails before semver parsing
  // and names the whole text.
  EXPECT_EQ(GetVersionFromImageTagWithNightly("img:latest").error().message(), "version tag img:latest is not valid");
  EXPECT_EQ(GetVersionFromImageTagWithNightly("").error().message(), "version tag is missing");
  // Without a colon the whole text reaches semver parsing.
  EXPECT_EQ(GetVersionFromImageTagWithNightly("latest").error().message(),
            "version tag latest is not valid: Invalid Semantic Version");
}

TEST(VersionChooser, Properties) {
  auto tag = GetPropertyByName("GetVersionFromTag", {"img:1.2"});
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->AsString(), "1.2.0");
  EXPECT_EQ(GetPropertyByName("getversionfromtag", {}).error().message(),
            "invalid number of arguments sent in getVersionFromTag");
  EXPECT_EQ(GetPropertyByName("getversionfromtag", {"img:x"}).error().message(), "img:x is not a valid version/tag");

  // The first argument is ignored; only the version in the second is parsed.
  auto check = GetPropertyByName("checkversion", {"anything", "img:24.1.0"});
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->AsBool());
  // Both one and three arguments are refused; exactly two are needed.
  for (std::vector<std::string> args : {std::vector<std::string>{"24.1.0"}, {"a", "24.1.0", "c"}}) {
    EXPECT_EQ(GetPropertyByName("checkversion", args).error().message(),
              "invalid number of arguments sent in checkVersion");
  }
  EXPECT_EQ(GetPropertyByName("checkversion", {"k", "bad"}).error().message(), "bad is not a valid version/tag");

  // The list is empty whatever arguments are given.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"zpd"}}) {
    auto shown = GetPropertyByName("_showapplicableversions", args);
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(shown->AsList().empty());
  }
}

}  // namespace
}  // namespace version
