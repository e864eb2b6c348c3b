/*
 * Tests walkFolder's order and matching rules, and applyFilesAndSave's two outcomes for untagged
 * files and a missing root, on files in a TempDir. The expected error text shows the root resolved
 * under the temporary folder.
 */
#include "pkg/op/update_yaml.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

TEST(UpdateYaml, WalkListsEveryPathHoldingAnExtensionOncePerExtension) {
  zptest::TempDir tmp;
  tmp.Write("cendrix/b.yml", "x: 1\n");
  tmp.Write("cendrix/a.yaml.d/inner.txt", "text\n");
  tmp.Write("cendrix/a/c.yaml", "x: 1\n");
  tmp.Write("cendrix/both.yaml.yml", "x: 1\n");
  tmp.Write("cendrix/d.txt", "x: 1\n");
  // The link points at a folder with a YAML file, yet only the link path is listed. The walk does
  // not enter it.
  std::filesystem::create_symlink(tmp.path() / "cendrix/a", tmp.path() / "cendrix/link.yaml");
  const std::string root = (tmp.path() / "cendrix").string();
  auto paths = op::walkFolder(root);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  // "a/c.yaml" comes before "a.yaml.d" because "a" sorts before "a.yaml.d" byte for byte.
  // Non-matching "d.txt" is absent, but "inner.txt" is listed because its path holds ".yaml".
  EXPECT_EQ(*paths, (std::vector<std::string>{root + "/a/c.yaml", root + "/a.yaml.d", root + "/a.yaml.d/inner.txt",
                                              root + "/b.yml", root + "/both.yaml.yml", root + "/both.yaml.yml",
                                              root + "/link.yaml"}));
  auto missing = op::walkFolder(root + "/none");
  ASSERT_FALSE(missing.ok());
  // A missing root fails with the lstat error text.
  EXPECT_EQ(missing.error().message(), "lstat " + root + "/none: no such file or directory");
}

TEST(UpdateYaml, NothingToRenderWithoutTags) {
  zptest::TempDir tmp;
  tmp.Write("cendrix/x/plain.yaml", "# a comment stays\nkey: value\n");
  ASSERT_TRUE(op::applyFilesAndSave().ok());
  // A file with no "!value" is not selected, so it is left byte for byte, comment included.
  EXPECT_EQ(tmp.Read("cendrix/x/plain.yaml"), "# a comment stays\nkey: value\n");
  std::filesystem::remove_all(tmp.path() / "cendrix");
  auto st = op::applyFilesAndSave();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "error while finding YAML files: lstat " + (tmp.path() / "cendrix").string() + ": no such file or directory");
}

}  // namespace
