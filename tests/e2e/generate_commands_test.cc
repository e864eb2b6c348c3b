// `zp generate zp-deploy` and `zp generate zp-release` against the fake servers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "tests/e2e/zp_servers_cli.h"

namespace {

namespace fs = std::filesystem;
using zptest::ZipEntry;

std::string read(const fs::path& p) { return zptest::ReadFile(p); }

// What the run left beside the home folder: its folder's entries and, below "tmp" (its TMPDIR),
// every path, sorted.
std::vector<std::string> leftBehind(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
  for (const auto& e : fs::recursive_directory_iterator(dir / "tmp")) found.push_back(fs::relative(e.path(), dir).string());
  std::sort(found.begin(), found.end());
  return found;
}

// Lowers the size a file may grow to, for the programs started while it lives: a program that
// writes past it is ended by SIGXFSZ (status 153).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
};

class GenerateTest : public ::testing::Test {
 protected:
  zptest::ZpWithServers zp;
};

// The fake deployment server answers the generate request with a zip holding a single index.yaml,
// and the run is expected to write that entry's text under the name given by -f.
TEST_F(GenerateTest, DeployPathIsEscapedAndQueryInOrder) {
  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: Applications\n"}});
  auto r = zp({"generate", "zp-deploy", "-p", "Applications/Folder", "-f", "out.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generating definitions for path Applications/Folder from Cendrix Deploy to out.yaml\n");
  // Exactly one recorded request shows the command asks the server once per run.
  auto reqs = zp.deploy.RequestsTo("/plexano/devops-as-code/generate");
  ASSERT_EQ(reqs.size(), 1u);
  // The slash in the path goes out as %2F, and each boolean flag not given on the command line is
  // sent as false, in this fixed order.
  EXPECT_EQ(reqs[0].query,
            "path=Applications%2FFolder&globalPermissions=false&users=false&roles=false&secrets=false&defaults=false");
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "kind: Applications\n");
  // The archive's index.yaml must not stay in the working folder under its own name; only the -f
  // name remains.
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "index.yaml"));

  // An empty --path is sent as it is on the deployment server.
  r = zp({"generate", "zp-deploy", "--path", "", "-g", "-s", "-f", "out2.yaml"});
  // Besides the empty path, -g and -s switch globalPermissions and secrets to true below, and the
  // message drops its "for path" part.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generating definitions from Cendrix Deploy to out2.yaml\n");
  // Index 1 is this run's request, since the request from the first run of the test is still
  // recorded at index 0.
  EXPECT_EQ(zp.deploy.RequestsTo("/plexano/devops-as-code/generate")[1].query,
            "path=&globalPermissions=true&users=false&roles=false&secrets=true&defaults=false");
}

// On the release server, -n goes out as ciName with its blank encoded as '+', -t sets
// templates=true, and the path stays empty.
TEST_F(GenerateTest, ReleaseNameAndInputRules) {
  zp.release.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: Template\n"}});
  auto r = zp({"generate", "zp-release", "-n", "My Template", "-f", "t.yaml", "-t"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = zp.release.RequestsTo("/devops-as-code/generate");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query,
            "path=&permissions=false&users=false&roles=false&environments=false&applications=false&secrets=false"
            "&defaults=false&ciName=My+Template&templates=true&workflows=false&deliveryPatterns=false"
            "&dashboards=false&configurations=false&settings=false&riskProfiles=false&variables=false"
            "&notifications=false&calendar=false&triggers=false&folderVersioning=false");

  // None of these three argument sets names an input: no flags, only -s, or only --defaults with
  // -o. Each must fail with status 1 after the "Generating" line has been printed.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-s"}, {"--defaults", "-o"}}) {
    std::vector<std::string> args = {"generate", "zp-release", "-f", "x.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    r = zp(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Generating definitions from Cendrix Release to x.yaml\n");
    EXPECT_EQ(r.err,
              "Error while generating document: not possible to generate a definition without a proper input. For "
              "more information please read help section\n");
  }
  // An empty --path or --name is refused with its own message, not the generic one about a missing
  // input.
  r = zp({"generate", "zp-release", "--path", "", "-f", "x.yaml", "-t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Path parameter cannot be empty\n");
  r = zp({"generate", "zp-release", "--name", "", "-f", "x.yaml", "-t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Name parameter cannot be empty\n");
  // The count is still 1 from the first run, so none of the refused runs reached the server.
  EXPECT_EQ(zp.release.RequestsTo("/devops-as-code/generate").size(), 1u);
}

TEST_F(GenerateTest, SecretsOverwriteCheckAndOverride) {
  // index.yaml becomes the -f target, while secrets.zpvals is extracted under its own name with
  // mode 0600.
  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: A\n"},
                                              {.name = "secrets.zpvals", .content = "pw=1\n"}});
  auto r = zp({"generate", "zp-deploy", "-s", "-f", "out.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "kind: A\n");
  EXPECT_EQ(read(zp.zp.dir() / "secrets.zpvals"), "pw=1\n");
  EXPECT_EQ(zptest::ModeOf(zp.zp.dir() / "secrets.zpvals"), 0600u);
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "index.yaml"));

  // Same target, no -o: the run fails, and the request count below stays at 1, so the existing
  // file is found before anything is fetched.
  r = zp({"generate", "zp-deploy", "-s", "-f", "out.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error while generating document: file `out.yaml` already exists. Use -o flag to overwrite it.\n");
  EXPECT_EQ(zp.deploy.RequestsTo("/plexano/devops-as-code/generate").size(), 1u);

  // The target is new, but an extracted file would replace an existing one.
  r = zp({"generate", "zp-deploy", "-s", "-f", "other.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("secrets.zpvals` already exists. Use -o flag to overwrite it.\n"), std::string::npos) << r.err;
  // other.yaml is not created, so every extracted name is checked before any file is written.
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "other.yaml"));

  // New contents, with -o: both files are replaced, and secrets.zpvals is still 0600 after the
  // overwrite.
  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: B\n"},
                                              {.name = "secrets.zpvals", .content = "pw=2\n"}});
  r = zp({"generate", "zp-deploy", "-s", "-o", "-f", "out.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "kind: B\n");
  EXPECT_EQ(read(zp.zp.dir() / "secrets.zpvals"), "pw=2\n");
  EXPECT_EQ(zptest::ModeOf(zp.zp.dir() / "secrets.zpvals"), 0600u);
}

TEST_F(GenerateTest, BadArchivesLeaveExistingFilesAlone) {
  // Files already present, and every run below passes -o. A bad archive must still leave both
  // untouched, even though secrets.zpvals comes first in each archive.
  zp.zp.Write("out.yaml", "mine\n");
  zp.zp.Write("secrets.zpvals", "my secrets\n");
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"escaping entry",
       {{.name = "secrets.zpvals", .content = "new"}, {.name = "../evil", .content = "x"},
        {.name = "index.yaml", .content = "kind: A\n"}},
       "archive entry \"../evil\" is not allowed"},
      {"link entry",
       {{.name = "secrets.zpvals", .content = "new"}, {.name = "link", .content = "/etc/passwd", .type = ZipEntry::Type::Symlink},
        {.name = "index.yaml", .content = "kind: A\n"}},
       "archive entry \"link\" is not a regular file"},
      {"no index", {{.name = "secrets.zpvals", .content = "new"}}, "index.yaml: no such file or directory"},
  };
  // Each case has a different fault: an entry climbing out of the folder, a symlink entry, or no
  // index.yaml at all.
  for (const auto& c : cases) {
    zp.deploy.SetGenerate(c.entries);
    auto r = zp({"generate", "zp-deploy", "-o", "-f", "out.yaml"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "mine\n") << c.what;
    EXPECT_EQ(read(zp.zp.dir() / "secrets.zpvals"), "my secrets\n") << c.what;
    // "../evil" would land beside the home folder if it were extracted.
    EXPECT_FALSE(fs::exists(zp.zp.dir().parent_path() / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(zp.zp.dir() / "link")) << c.what;
  }
  // Not a zip at all.
  zp.deploy.SetGenerate(zptest::FakeResponse{.status = 200, .body = "<html>", .contentType = "text/html"});
  auto r = zp({"generate", "zp-deploy", "-o", "-f", "out.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read(zp.zp.dir() / "out.yaml"), "mine\n");
  // Nothing of the private extraction folder stays behind.
  for (const auto& e : fs::directory_iterator(zp.zp.dir())) {
    // rfind with position 0 only tests whether the name starts with ".zp-generate-".
    EXPECT_EQ(e.path().filename().string().rfind(".zp-generate-", 0), std::string::npos) << e.path();
  }
}

// An answer that unpacks past a limit (lowered by the test build) ends the run naming the archive
// by its URL, without the password, and leaves neither output, staging folder nor temporary
// archive. The entry limit already stops the listing that comes before the unpacking.
TEST_F(GenerateTest, AnswerPastTheUnpackLimitEndsTheRunAndLeavesNothing) {
  // The password is set here so it appears in the URL given below; the error must show it as
  // *****.
  zp.deploy.password = "s3cret-pw";
  // 1048576 is the unpacked-byte limit and 100 the entry limit, as the two expected messages show.
  zp.zp.env["ZP_TEST_UNPACK_LIMITS"] = "1048576:100";
  fs::create_directories(zp.zp.dir() / "tmp");
  // TMPDIR inside the run's folder lets leftBehind see any temporary archive the run leaves.
  zp.zp.env["TMPDIR"] = (zp.zp.dir() / "tmp").string();
  // The host and port without the scheme, so the URL can be rebuilt with user and password in it.
  const std::string host = zp.deploy.url().substr(std::string("http://").size());
  std::vector<ZipEntry> many{{.name = "index.yaml", .content = "kind: A\n"}};
  // 201 entries in all (index.yaml plus 200 files), past the 100-entry limit.
  for (int i = 0; i < 200; ++i) many.push_back({.name = "f" + std::to_string(i) + ".txt", .content = "x"});
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;  // after the archive's name
  } cases[] = {
      {"zeros",
       {{.name = "index.yaml", .content = "kind: A\n"}, {.name = "sub/", .type = ZipEntry::Type::Folder},
        {.name = "sub/zeros.bin", .content = std::string(4 << 20, '\0')}},
       " unpacks to more than 1048576 bytes"},
      {"entries", many, " holds more than 100 entries"},
  };
  for (const auto& c : cases) {
    zp.deploy.SetGenerate(c.entries);
    auto r = zp.zp({"generate", "zp-deploy", "-s", "-f", "out.yaml", "--zp-deploy-url",
                    "http://admin:s3cret-pw@" + host, "--zp-deploy-username", "admin", "--zp-deploy-password",
                    "s3cret-pw", "--zp-deploy-authmethod", "basic"});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    // The error quotes the full request URL with its query, password masked, and then the case's
    // reason.
    EXPECT_EQ(r.err, "Error while generating document: archive http://admin:*****@" + host +
                         "/plexano/devops-as-code/generate?path=&globalPermissions=false&users=false&roles=false"
                         "&secrets=true&defaults=false" + c.error + "\n")
        << c.what;
    EXPECT_EQ(leftBehind(zp.zp.dir()), (std::vector<std::string>{"home", "tmp"})) << c.what;
  }
  // Both cases reached the server once each, so the limits apply only after the answer has
  // arrived.
  EXPECT_EQ(zp.deploy.RequestsTo("/plexano/devops-as-code/generate").size(), 2u);
}

// A signal recorded as the unpacking begins, or halfway through a large entry (the test build
// raises it after a given number of bytes), ends the run with 143 within about a MiB, and leaves
// neither output, staging folder nor temporary archive.
TEST_F(GenerateTest, SignalDuringTheUnpackEndsTheRunAndLeavesNothing) {
  fs::create_directories(zp.zp.dir() / "tmp");
  zp.zp.env["TMPDIR"] = (zp.zp.dir() / "tmp").string();
  // 64 << 20 gives a 64 MiB entry, so a signal raised after 3 MiB falls inside it.
  zp.deploy.SetGenerate(std::vector<ZipEntry>{{.name = "index.yaml", .content = "kind: A\n"},
                                              {.name = "secrets.zpvals", .content = "pw=1\n"},
                                              {.name = "big.bin", .content = std::string(64 << 20, '\0')}});
  // at = 0 raises the signal as unpacking begins; at = 3 << 20 = 3145728 raises it halfway into
  // big.bin.
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{3} << 20}) {
    // The value is "signal:bytes". Signal 15 is SIGTERM, and status 143 is 128 + 15.
    zp.zp.env["ZP_TEST_UNPACK_SIGNAL"] = "15:" + std::to_string(at);
    zptest::RunResult r;
    {
      // The file limit is the signal point plus 2 MiB (5 MiB when at is 3 MiB). A run that kept
      // writing that far past the signal would end with 153, not 143. The inner block restores the
      // limit before the assertions.
      FileSizeLimit limit(at + (std::uint64_t{2} << 20));
      r = zp({"generate", "zp-deploy", "-s", "-f", "out.yaml"});
    }
    EXPECT_EQ(r.status, 143) << at << "\n" << r.err;
    EXPECT_EQ(leftBehind(zp.zp.dir()), (std::vector<std::string>{"home", "tmp"})) << at;
  }
}

TEST_F(GenerateTest, ServerErrorsAndHelp) {
  // A 404 from the server gives this message, and no output file is created.
  zp.deploy.SetGenerate(zptest::FakeResponse{.status = 404});
  auto r = zp({"generate", "zp-deploy", "-p", "Nowhere", "-f", "out.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error while generating document: 404 Not found. Please specify the correct url.\n");
  EXPECT_FALSE(fs::exists(zp.zp.dir() / "out.yaml"));

  // Bare "generate" prints help text that names zp-deploy and exits 0.
  r = zp({"generate"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("The generate command has changed."), std::string::npos);
  EXPECT_NE(r.out.find("zp-deploy"), std::string::npos);

  // Without -f the run fails with an error that mentions the file.
  r = zp({"generate", "zp-deploy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file"), std::string::npos) << r.err;
}

}  // namespace
