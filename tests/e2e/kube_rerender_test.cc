// Re-rendering of the files below "cendrix" after the blueprint runs: every document kept, the
// separators between documents, files whose only tag is in a comment, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/kube_fixture.h"

namespace {

using zptest::FixtureAnswers;
using zptest::FixtureRepo;
using zptest::KubeRun;
using zptest::ReadFile;

// True when part occurs anywhere in text, so a message is looked for inside a run's whole output
// instead of matching it exactly.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test runs this in a fresh KubeRun: a dry-run install with no prompts from the fixture
// repository and its deploy-install.yaml answers.
std::vector<std::string> dryInstall() {
  return {"kube", "install", "--dry-run", "--skip-prompts", "--repo", FixtureRepo(), "-a",
          FixtureAnswers("deploy-install.yaml")};
}

TEST(KubeRerender, EveryDocumentIsWrittenBackWithItsTagsResolved) {
  KubeRun kube;
  kube.Write("cendrix/earlier/values.zpvals", "Token=t0ken\nHost=db.local\n");
  kube.Write("cendrix/earlier/three.yaml",
             "kind: ConfigMap\ndata:\n  host: !value Host\n---\nkind: Secret\ntype: Opaque\nstringData:\n  token: "
             "!value Token\ndata:\n  raw: !value Token\n---\nplain: 3\nlist:\n- !format \"%Host%:5432\"\n- !file "
             "kept.txt\n");
  kube.Write("cendrix/earlier/comment.yaml", "# this used to hold a !value tag\nkey: plain # trailing\n");
  kube.Write("cendrix/earlier/untouched.yml", "# no tags here\nkey:   spaced\n");
  auto r = kube(dryInstall());
  EXPECT_TRUE(has(r.out, "Generated answers file successfully")) << r.out << r.err;
  // Worked example: host: !value Host becomes host: db.local and !format "%Host%:5432" becomes
  // db.local:5432, while !file kept.txt stays tagged; keys come out sorted in each document (data
  // before kind), and each document ends with an empty line before the next ---.
  EXPECT_EQ(ReadFile(kube.dir() / "cendrix/earlier/three.yaml"),
            "data:\n  host: db.local\nkind: ConfigMap\n\n---\ndata:\n  raw: t0ken\nkind: Secret\nstringData:\n  token: "
            "t0ken\ntype: Opaque\n\n---\nlist:\n- db.local:5432\n- !file kept.txt\nplain: 3\n");
  // Its tag is only in a comment, yet the file is still rewritten: both comments are dropped and
  // the mode becomes 0600, while untouched.yml keeps its comment and spacing.
  EXPECT_EQ(ReadFile(kube.dir() / "cendrix/earlier/comment.yaml"), "key: plain\n");
  EXPECT_EQ(zptest::ModeOf(kube.dir() / "cendrix/earlier/comment.yaml"), 0600u);
  EXPECT_EQ(ReadFile(kube.dir() / "cendrix/earlier/untouched.yml"), "# no tags here\nkey:   spaced\n");
}

TEST(KubeRerender, FailuresEndTheRunAndLeaveLaterFilesAsTheyWere) {
  {
    KubeRun kube;
    // A directory where a YAML file is expected makes the read fail; the message gives the path,
    // then " -- " and the reason.
    std::filesystem::create_directories(kube.dir() / "cendrix/a/x.yaml");
    auto r = kube(dryInstall());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Error while invoking blueprint: error reading YAML file: " +
                               (kube.dir() / "cendrix/a/x.yaml").string() + " -- "))
        << r.err;
    EXPECT_FALSE(has(r.out, "For current process files")) << r.out;
  }
  {
    KubeRun kube;
    kube.Write("cendrix/zz/missing.yaml", "kind: Secret\nstringData:\n  password: !value NotThere\n");
    auto r = kube(dryInstall());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while invoking blueprint: No value found for !value NotThere\n");
    // The generated files come first in the walk and are rewritten; the failing one is not.
    auto secret = kube.FindGenerated("template/admin-secret.yaml");
    // missing.yaml lies after the blueprint's generated files in the walk, so the admin secret is
    // resolved before the failure and missing.yaml keeps its tag.
    ASSERT_FALSE(secret.empty());
    EXPECT_FALSE(has(ReadFile(secret), "!value")) << ReadFile(secret);
    EXPECT_EQ(ReadFile(kube.dir() / "cendrix/zz/missing.yaml"), "kind: Secret\nstringData:\n  password: !value NotThere\n");
  }
}

}  // namespace
