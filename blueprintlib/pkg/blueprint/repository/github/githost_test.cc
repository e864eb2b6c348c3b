/*
 * Tests the shared Git-host helpers: how WalkTree assigns files to blueprints by listing order,
 * how ParseUrlReference accepts or refuses link texts, how path segments and query values are
 * escaped, and which request targets may receive credentials.
 */
#include "blueprintlib/pkg/blueprint/repository/github/githost.h"

#include <gtest/gtest.h>

namespace repository::github {
namespace {

// The paths of a blueprint's files in the order they were added.
std::vector<std::string> FilePaths(const models::BlueprintRemote& bp) {
  std::vector<std::string> out;
  for (const auto& f : bp.Files) out.push_back(f.Path);
  return out;
}

TEST(TreeWalk, FilesJoinTheBlueprintWhoseDefinitionCameLast) {
  // Entries are {Path, Link, IsFolder}; each link here repeats its path so the definition file's
  // URL can be checked.
  auto l = WalkTree({{"a/README.md", "a/README.md"},
                     {"a/blueprint.yaml", "a/blueprint.yaml"},
                     {"a/file.txt.tmpl", "a/file.txt.tmpl"},
                     {"b", "b", true},
                     {"b/readme.md", "b/readme.md"}});
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(l->Paths, std::vector<std::string>{"a"});
  ASSERT_EQ(l->Blueprints.size(), 1u);
  const auto& a = l->Blueprints.at("a");
  EXPECT_EQ(a.Name, "a");
  EXPECT_EQ(a.Path, "a");
  EXPECT_EQ(a.DefinitionFile.Filename, "blueprint.yaml");
  EXPECT_EQ(a.DefinitionFile.Path, "a/blueprint.yaml");
  EXPECT_EQ(a.DefinitionFile.Url, "a/blueprint.yaml");
  // README.md came before any definition file; the folder entry b never joins.
  EXPECT_EQ(FilePaths(a), (std::vector<std::string>{"a/file.txt.tmpl", "b/readme.md"}));
  // b/readme.md joins a although it sits in folder b, since a's definition is the last one met.
  EXPECT_EQ(a.Files[1].Filename, "readme.md");
}

TEST(TreeWalk, RootDefinitionAndRootFiles) {
  // A root definition gives "."; what follows joins nothing until a sub-folder definition, and
  // files directly at the root never join.
  auto l = WalkTree({{"blueprint.yml", ""},
                     {"x/notes.txt", ""},
                     {"y/blueprint.yaml", ""},
                     {"top.txt", ""},
                     {"y/z/deep.txt", ""}});
  ASSERT_TRUE(l.ok());
  // The root blueprint is keyed and listed as ".".
  EXPECT_EQ(l->Paths, (std::vector<std::string>{".", "y"}));
  EXPECT_EQ(l->Blueprints.at(".").DefinitionFile.Path, "blueprint.yml");
  EXPECT_TRUE(l->Blueprints.at(".").Files.empty());
  EXPECT_EQ(FilePaths(l->Blueprints.at("y")), std::vector<std::string>{"y/z/deep.txt"});
  // An empty link leaves the definition file's URL empty instead of failing.
  EXPECT_EQ(l->Blueprints.at(".").DefinitionFile.Url, "");
}

TEST(TreeWalk, TwoDefinitionFilesInOneFolderAreListedTwiceLastWins) {
  // The two names differ only in case and extension, so both count as definition files, and the
  // files after each join the same entry.
  auto l = WalkTree({{"p/blueprint.yaml", ""}, {"p/a.txt", ""}, {"p/Blueprint.YML", ""}, {"p/b.txt", ""}});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->Paths, (std::vector<std::string>{"p", "p"}));
  EXPECT_EQ(l->Blueprints.at("p").DefinitionFile.Path, "p/Blueprint.YML");
  EXPECT_EQ(FilePaths(l->Blueprints.at("p")), (std::vector<std::string>{"p/a.txt", "p/b.txt"}));
}

TEST(TreeWalk, AFolderNamedLikeADefinitionFileCounts) {
  // The folder entry is recognised by name alone; the file below it lies in folder
  // q/blueprint.yaml, not the root, so it joins q.
  auto l = WalkTree({{"q/blueprint.yaml", "", true}, {"q/blueprint.yaml/inner.txt", ""}});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->Paths, std::vector<std::string>{"q"});
  EXPECT_EQ(FilePaths(l->Blueprints.at("q")), std::vector<std::string>{"q/blueprint.yaml/inner.txt"});
}

TEST(TreeWalk, AnUnparsableLinkEndsTheListing) {
  // "%zz" is not a hex escape, so the walk fails even though the first entry was fine.
  auto l = WalkTree({{"a/blueprint.yaml", "a/blueprint.yaml"}, {"a/100%zz.txt", "a/100%zz.txt"}});
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), R"(parse "a/100%zz.txt": invalid URL escape "%zz")");
}

TEST(ParseUrlReference, AcceptsAndRefuses) {
  struct Case {
    std::string in, want, err;
  };
  for (const auto& c : std::vector<Case>{
           {"a/b c.txt", "a/b%20c.txt", ""},
           {"https://api.github.com/repos/o/r/git/blobs/1", "https://api.github.com/repos/o/r/git/blobs/1", ""},
           {"http://127.0.0.1:8080/x?y=%zz", "http://127.0.0.1:8080/x?y=%25zz", ""},  // a query is not checked
           {"a/%41.txt", "a/%41.txt", ""},
           {"a/50%", "", R"(parse "a/50%": invalid URL escape "%")"},
           {"a/%4", "", R"(parse "a/%4": invalid URL escape "%4")"},
           {"a\tb", "", R"(parse "a\tb": net/url: invalid control character in URL)"},
           {"1a:b/c", "", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
           {"mailto:x", "mailto:x", ""},
           {":x", "", R"(parse ":x": missing protocol scheme)"},
           {"http://h:ab/x", "", R"(parse "http://h:ab/x": invalid port ":ab" after host)"},
       }) {
    SCOPED_TRACE(c.in);
    // Cases with an empty err must parse to want; the others must fail with exactly err.
    auto r = ParseUrlReference(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

TEST(Escaping, SegmentsNeverClimbOrSplit) {
  EXPECT_EQ(EscapeSegment("feature/x y"), "feature%2Fx%20y");
  EXPECT_EQ(EscapeSegment("blueprint.yaml"), "blueprint.yaml");
  // A dots-only segment is escaped so it cannot be read as a climb.
  EXPECT_EQ(EscapeSegment(".."), "%2E%2E");
  EXPECT_EQ(EscapeSegment("a?b#c%"), "a%3Fb%23c%25");
  // Each segment is escaped on its own: ".." and "." are written in hex while the slashes between
  // segments stay.
  EXPECT_EQ(EscapeSegments("a/../b c/./d"), "a/%2E%2E/b%20c/%2E/d");
  EXPECT_EQ(EscapeSegments(""), "");
  // Slash, ampersand and equals are escaped so the value stays one query parameter; the blank
  // becomes "+".
  EXPECT_EQ(QueryEscape("feature/x y&z=1"), "feature%2Fx+y%26z%3D1");
}

TEST(CredentialsMayGo, OnlyToTheConfiguredOrigin) {
  struct Case {
    std::string from, to;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"https://api.github.com/", "https://api.github.com/repos/x", true},
           {"https://api.github.com/", "https://API.github.com:443/repos/x", true},
           {"https://api.github.com/", "https://raw.githubusercontent.com/o/r/x", false},
           {"https://api.github.com/", "http://api.github.com/repos/x", false},
           {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/x", false},
           {"http://127.0.0.1:8080/", "https://127.0.0.1:8080/x", true},  // an upgrade is fine
           {"http://h/", "not a url", false},
       }) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    // Hosts compare without case and an explicit default port equals an absent one; another host,
    // a step down to http, another port or an unparsable target all refuse.
    EXPECT_EQ(CredentialsMayGo(c.from, c.to), c.want);
  }
}

}  // namespace
}  // namespace repository::github
