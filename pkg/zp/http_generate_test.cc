// Unpacking of generated definitions: nothing of the user's is touched unless the whole archive
// unpacked, and nothing is written outside the target's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/auth/auth.h"
#include "pkg/zp/http_server.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zptest::FakeZpServer;
using zptest::ZipEntry;
using zptest::ZpKind;

class GenerateArchiveTest : public ::testing::Test {
 protected:
  // Clears cached credentials so a login from an earlier test does not carry over, then points the
  // client at the fake deploy server with basic authentication.
  void SetUp() override {
    auth::ResetCache();
    t_.Url = srv_.url();
    t_.AuthMethod = "basic";
    t_.Username = srv_.username;
    t_.Password = srv_.password;
    t_.Product = "zp-deploy";
  }
  zp::Status Generate(const fs::path& target, bool override) {
    // The path is sent with its query as given; override plays the part of the -o flag.
    return t_.GenerateYamlDoc(target.string(), "plexano/devops-as-code/generate?path=", override);
  }
  zptest::TempDir dir_;
  FakeZpServer srv_{ZpKind::Deploy};
  zp::SimpleHTTPServer t_;
};

TEST_F(GenerateArchiveTest, TruncatedArchiveLeavesFilesWithOverride) {
  dir_.Write("out.yaml", "mine\n");
  dir_.Write("a.txt", "old a\n");
  // Content that does not compress, so the cut falls inside the second entry's data.
  std::string noise;
  unsigned x = 12345;
  // Each step takes the top eight bits of the 32-bit state as the next byte.
  for (int i = 0; i < 8000; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::string zip = zptest::MakeZip({{.name = "a.txt", .content = noise}, {.name = "index.yaml", .content = noise}});
  srv_.SetGenerate(zptest::FakeResponse{.status = 200, .body = zip.substr(0, 12000)});
  // Even with override set, the failed unpacking must leave out.yaml and a.txt exactly as they
  // were.
  auto s = Generate(dir_.path() / "out.yaml", true);
  ASSERT_FALSE(s) << zip.size() << " " << zptest::ReadFile(dir_.path() / "out.yaml").size();
  EXPECT_EQ(zptest::ReadFile(dir_.path() / "out.yaml"), "mine\n");
  EXPECT_EQ(zptest::ReadFile(dir_.path() / "a.txt"), "old a\n");
}

TEST_F(GenerateArchiveTest, NestedEntriesTargetNamedIndexAndUserIndexKept) {
  // The archive's index.yaml becomes defs.yaml. The user's own index.yaml in the same folder must
  // stay unchanged, because that entry is never written under its own name.
  dir_.Write("index.yaml", "user's own index\n");
  srv_.SetGenerate(std::vector<ZipEntry>{{.name = "sub/", .type = ZipEntry::Type::Folder},
                                         {.name = "sub/file.txt", .content = "nested\n"},
                                         {.name = "index.yaml", .content = "kind: X\n"}});
  ASSERT_TRUE(Generate(dir_.path() / "defs.yaml", false));
  EXPECT_EQ(zptest::ReadFile(dir_.path() / "defs.yaml"), "kind: X\n");
  EXPECT_EQ(zptest::ReadFile(dir_.path() / "sub" / "file.txt"), "nested\n");
  EXPECT_EQ(zptest::ReadFile(dir_.path() / "index.yaml"), "user's own index\n");

  fs::create_directories(dir_.path() / "other");
  // A target that is itself named index.yaml, in a fresh folder, also works; sub/ is then created
  // below other.
  ASSERT_TRUE(Generate(dir_.path() / "other" / "index.yaml", false));
  EXPECT_EQ(zptest::ReadFile(dir_.path() / "other" / "index.yaml"), "kind: X\n");
}

TEST_F(GenerateArchiveTest, LinkInTheUsersTreeIsNotFollowed) {
  fs::create_directories(dir_.path() / "elsewhere");
  // sub is a link to a sibling folder. The entry sub/file.txt must be refused rather than written
  // through the link, and out.yaml is not created although override is set.
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "sub");
  srv_.SetGenerate(std::vector<ZipEntry>{{.name = "sub/file.txt", .content = "x"},
                                         {.name = "index.yaml", .content = "kind: X\n"}});
  auto s = Generate(dir_.path() / "out.yaml", true);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("is not a folder"), std::string::npos) << s.error().message();
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere" / "file.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "out.yaml"));
}

}  // namespace
