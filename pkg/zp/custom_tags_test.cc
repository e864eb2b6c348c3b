/*
 * Tests Substitute directly and tag resolution through Document::Preprocess. TagsTest points
 * TMPDIR at a fresh folder, so the archives a document creates can be found, inspected and checked
 * for removal; it also gives the context the values name and port. The cases cover resolved texts,
 * error messages, archive layout, names and modes, a cross-check with the unzip tool, folder
 * entries that cannot be packed, the server seam hook and per-document entry numbering.
 */
#include "pkg/zp/custom_tags.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/zp/context.h"
#include "pkg/zp/document.h"
#include "pkg/zp/testing/zip_check.h"
#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
namespace zipcheck = zptest::zipcheck;

TEST(Substitute, Cases) {
  // "with blank" shows that a name may contain a space.
  const Values values{{"a", "x"}, {"b", "y"}, {"with blank", "z"}};
  struct Case {
    const char* text;
    const char* want;
    const char* err;
  } cases[] = {
      {"%a%-%b%", "x-y", nullptr},
      {"100%%", "100%", nullptr},
      {"%%%a%%%", "%x%", nullptr},
      {"no names", "no names", nullptr},
      {"%with blank%", "z", nullptr},
      {"é%a%ü", "éxü", nullptr},
      {"%missing%", nullptr, "unknown value: `missing`"},
      {"%a% and %b", nullptr, "invalid format string: `%a% and %b`"},
  };
  // "é%a%ü" checks that multibyte characters around a name pass through byte for byte.
  for (const auto& c : cases) {
    auto got = Substitute(c.text, values);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// A temporary folder that is also the system's temporary folder, so archives can be counted.
class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmpDir());
    // The previous TMPDIR is saved so TearDown can restore it, or unset it if there was none.
    if (const char* t = getenv("TMPDIR")) oldTmp_ = t;
    setenv("TMPDIR", tmpDir().c_str(), 1);
    // name→app and port→8080 are the only values the tag tests can read.
    ctx_.values = {{"name", "app"}, {"port", "8080"}};
  }
  void TearDown() override {
    if (oldTmp_) setenv("TMPDIR", oldTmp_->c_str(), 1);
    else unsetenv("TMPDIR");
    util::IsVerbose = false;
  }
  fs::path tmpDir() const { return dir_.path() / "tmp"; }
  std::string artifacts() const { return (dir_.path() / "project").string(); }
  // Whatever is left in the temporary folder. An empty list after a test means every archive was
  // removed.
  std::vector<fs::path> TempFiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmpDir())) out.push_back(e.path());
    return out;
  }

  // With file false, Preprocess leaves "!file" tags as written; the FileTagLeftAlone test relies
  // on this.
  static Document Parse(const std::string& text, bool file = true) {
    std::istringstream in(text);
    DocumentReader r = NewDocumentReader(in);
    auto next = r.ReadNextYamlDocumentWithProcess(file, true, true);
    EXPECT_TRUE(next.err.ok()) << next.err.error().message();
    return std::move(next.doc);
  }

  zptest::TempDir dir_;
  std::optional<std::string> oldTmp_;
  Context ctx_;
};

TEST_F(TagsTest, ValueFormatAndSourceBecomeTexts) {
  dir_.Write("project/conf/app.properties", "a=1\nb=2\n");
  Document doc = Parse(
      "kind: Applications\napiVersion: zp-deploy/v1\n"
      "metadata:\n  owner: !value name\n"
      "spec:\n- name: !value name\n  url: !format http://%name%:%port%/100%%\n"
      "  nested:\n    list: [!value port, plain]\n  props: !source conf/app.properties\n"
      "data:\n  keep: !value name\n");
  ASSERT_TRUE(doc.Preprocess(&ctx_, artifacts()).ok());
  // There is no "!file" tag, so no archive path is set and the temporary folder stays empty.
  EXPECT_TRUE(doc.Zip.empty());
  EXPECT_TRUE(TempFiles().empty());
  auto text = doc.RenderYamlDocument();
  ASSERT_TRUE(text.ok());
  // Only spec is resolved; metadata and data keep their tags. Spec keys render sorted (url after
  // props), the port renders as the quoted string "8080", and the "!source" text renders as a
  // block literal.
  EXPECT_EQ(*text,
            "kind: Applications\napiVersion: zp-deploy/v1\n"
            "metadata:\n  owner: !value name\n"
            "spec:\n- name: app\n"
            "  nested:\n    list:\n    - \"8080\"\n    - plain\n  props: |\n    a=1\n    b=2\n"
            "  url: http://app:8080/100%\n"
            "data:\n  keep: !value name\n");
}

TEST_F(TagsTest, ResolutionFailures) {
  dir_.Write("project/x.txt", "x");
  // A file named by the document that is a device would be read without end.
  std::filesystem::create_symlink("/dev/zero", artifacts() + "/zero");
  struct Case {
    const char* spec;
    std::string want;
  } cases[] = {
      {"a: !value nope", "No value found for !value nope"},
      {"a: !format '%nope%'", "unknown value: `nope`"},
      {"a: !format 'open %name'", "invalid format string: `open %name`"},
      {"a: !weird text", "unknown tag !weird text"},
      {"a: !source /etc/passwd", "absolute path is not allowed in !source tag: /etc/passwd\n"},
      {"a: !file /etc/passwd", "absolute path is not allowed in !file tag: /etc/passwd\n"},
      {"a: !source missing.txt", "open " + artifacts() + "/missing.txt: no such file or directory"},
      {"a: !file missing.txt", "stat " + artifacts() + "/missing.txt: no such file or directory"},
      {"a: !source zero", "read " + artifacts() + "/zero: not a regular file"},
      {"a: !file zero", "read " + artifacts() + "/zero: not a regular file"},
  };
  // Each case parses a fresh document. After any failure the document must hold no archive path.
  for (const auto& c : cases) {
    Document doc = Parse(std::string("kind: K\napiVersion: zp-deploy/v1\nspec:\n  ") + c.spec + "\n");
    auto s = doc.Preprocess(&ctx_, artifacts());
    ASSERT_FALSE(s.ok()) << c.spec;
    EXPECT_EQ(s.error().message(), c.want) << c.spec;
    EXPECT_TRUE(doc.Zip.empty());
  }
  // An empty artifacts folder fails "!file" before any archive is created, so the temporary folder
  // stays empty.
  Document noDir = Parse("kind: K\napiVersion: v\nspec:\n  a: !file x.txt\n");
  auto s = noDir.Preprocess(&ctx_, "");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "cannot process !file tags if artifactsDir has not been set");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TagsTest, FailureAfterArchiveStartedLeavesNoFile) {
  dir_.Write("project/x.txt", "x");
  // The "!file" entry resolves first and creates the archive, then "!value nope" fails. The test
  // expects neither an archive path nor a file to remain.
  Document doc = Parse("kind: K\napiVersion: v\nspec:\n- a: !file x.txt\n- b: !value nope\n");
  auto s = doc.Preprocess(&ctx_, artifacts());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "No value found for !value nope");
  EXPECT_TRUE(doc.Zip.empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TagsTest, FileTagLeftAloneWhenFilesAreNotProcessed) {
  // file=false: both ConditionalPreprocess and Preprocess keep the raw "!file" path, while
  // "!value" is still resolved.
  Document doc = Parse("kind: K\napiVersion: v\nspec:\n  a: !file ./x/../y.txt\n  b: !value name\n", false);
  ASSERT_TRUE(doc.ConditionalPreprocess(&ctx_, artifacts()).ok());
  ASSERT_TRUE(doc.Preprocess(&ctx_, artifacts()).ok());
  EXPECT_TRUE(doc.Zip.empty());
  EXPECT_EQ(*doc.RenderYamlDocument(), "kind: K\napiVersion: v\nspec:\n  a: !file ./x/../y.txt\n  b: app\n");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TagsTest, FileTagsMakeAnArchiveWithIndexLast) {
  dir_.Write("project/files/app.war", "war bytes");
  dir_.Write("project/conf/a.txt", "A");
  dir_.Write("project/conf/sub/b.txt", "B");
  dir_.Write("project/conf/sub/deeper/c.txt", "C");
  dir_.Write("project/conf/z.txt", "Z");
  // These modes are checked later on the matching entries of the folder's nested archive.
  chmod((dir_.path() / "project/conf/a.txt").c_str(), 0640);
  chmod((dir_.path() / "project/conf/sub").c_str(), 0750);

  util::IsVerbose = true;
  console::ScopedCapture capture;
  Document doc = Parse(
      "kind: Applications\napiVersion: zp-deploy/v1\n"
      "spec:\n- name: !value name\n  war: !file files/app.war\n  again: !file ./files//app.war\n"
      "  conf: !file conf\n");
  ASSERT_TRUE(doc.Preprocess(&ctx_, artifacts()).ok());
  ASSERT_FALSE(doc.Zip.empty());

  // The archive: created exclusively as "yaml" and digits in the temporary folder, mode 0600.
  fs::path zip(doc.Zip);
  // The archive lives in TMPDIR, is named "yaml" followed by digits, and has mode 0600.
  EXPECT_EQ(zip.parent_path(), tmpDir());
  const std::string base = zip.filename().string();
  EXPECT_TRUE(base.starts_with("yaml") && base.size() > 4 &&
              base.find_first_not_of("0123456789", 4) == std::string::npos)
      << base;
  struct stat st {};
  ASSERT_EQ(stat(doc.Zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // index.yaml is the rendered document with each "!file" rewritten to its entry name. Both
  // references to the war file point at the single entry "1/app.war".
  const std::string index =
      "kind: Applications\napiVersion: zp-deploy/v1\n"
      "spec:\n- again: !file 1/app.war\n  conf: !file 2/conf\n  name: app\n  war: !file 1/app.war\n";
  auto entries = zipcheck::ReadZipFile(doc.Zip);
  // There are three entries: the war file once, the conf folder as one entry, and the index last.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "1/app.war");
  EXPECT_EQ(entries[0].content, "war bytes");
  EXPECT_EQ(entries[1].name, "2/conf");
  EXPECT_EQ(entries[2].name, "index.yaml");
  EXPECT_EQ(entries[2].content, index);
  // Entries of the outer archive carry no permission bits, unlike those of the nested archive.
  for (const auto& e : entries) EXPECT_EQ(e.mode & 07777, 0u) << e.name;

  // The folder's nested archive: depth-first, name order, folders first with "/", own modes.
  auto nested = zipcheck::ReadZipBytes(entries[1].content);
  std::vector<std::string> names;
  for (const auto& e : nested) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt",
                                             "z.txt"}));
  EXPECT_EQ(nested[0].content, "A");
  EXPECT_EQ(nested[0].mode & 07777, 0640u);
  EXPECT_TRUE(S_ISDIR(nested[1].mode));
  EXPECT_EQ(nested[1].mode & 07777, 0750u);
  EXPECT_EQ(nested[4].content, "C");
  struct stat ast {};
  ASSERT_EQ(stat((dir_.path() / "project/conf/a.txt").c_str(), &ast), 0);
  // The nested entry keeps the source file's modification time, compared against stat.
  EXPECT_TRUE(nested[0].mtimeSet);
  EXPECT_EQ(nested[0].mtime, ast.st_mtime);

  // The same archive through the unzip tool: intact, Deflate where the Part says so.
  int status = -1;
  // The external unzip tool must accept the file. "Defl:N" present and "Stored" absent means every
  // outer entry is deflated.
  std::string listing = zipcheck::RunForOutput({"unzip", "-v", doc.Zip}, &status);
  ASSERT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("Defl:N"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Stored"), std::string::npos) << listing;
  std::string names1 = zipcheck::RunForOutput({"unzip", "-Z1", doc.Zip}, &status);
  EXPECT_EQ(names1, "1/app.war\n2/conf\nindex.yaml\n");
  EXPECT_EQ(zipcheck::RunForOutput({"unzip", "-p", doc.Zip, "index.yaml"}, &status), index);
  EXPECT_EQ(zipcheck::RunForOutput({"unzip", "-tq", doc.Zip}, &status).find("No errors"), 0u);

  const fs::path nestedZip = dir_.path() / "nested.zip";
  // The nested bytes are written to a file so the tool can list their modes and names.
  dir_.Write("nested.zip", entries[1].content);
  std::string nestedList = zipcheck::RunForOutput({"unzip", "-Z", nestedZip.string()}, &status);
  ASSERT_EQ(status, 0) << nestedList;
  EXPECT_NE(nestedList.find("drwxr-x---"), std::string::npos) << nestedList;
  EXPECT_NE(nestedList.find("-rw-r-----"), std::string::npos) << nestedList;
  EXPECT_EQ(zipcheck::RunForOutput({"unzip", "-Z1", nestedZip.string()}, &status),
            "a.txt\nsub/\nsub/b.txt\nsub/deeper/\nsub/deeper/c.txt\nz.txt\n");
  std::string nestedV = zipcheck::RunForOutput({"unzip", "-v", nestedZip.string()}, &status);
  EXPECT_NE(nestedV.find("Defl:N"), std::string::npos) << nestedV;

  EXPECT_NE(capture.out().find("\tfirst !file tag found, creating temporary ZIP file " + doc.Zip + "\n"),
            std::string::npos);
  EXPECT_NE(capture.out().find("\tfile files/app.war has already been added to the ZIP file. Skipping it for "
                               "1/app.war\n"),
            std::string::npos);
  EXPECT_NE(capture.out().find("\tadding directory for !file conf\n"), std::string::npos);

  const std::string path = doc.Zip;
  // Cleanup removes the file, clears Zip and logs the deletion in verbose mode.
  doc.Cleanup();
  EXPECT_TRUE(doc.Zip.empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_NE(capture.out().find("\tdeleting temporary file " + path + "\n"), std::string::npos);
  EXPECT_TRUE(TempFiles().empty());
}

// Inside a "!file" folder only files, folders and links to files are packed; anything else ends
// the run with an error that names it, and leaves no archive behind.
TEST_F(TagsTest, FolderEntriesThatCannotBePackedAreErrors) {
  const std::string dir = artifacts();
  dir_.Write("project/link/target.txt", "T");
  // A relative link to a file is packed under the link's name, with the target's content.
  fs::create_symlink("target.txt", dir + "/link/to-file");
  Document linked = Parse("kind: K\napiVersion: v\nspec:\n  a: !file link\n");
  ASSERT_TRUE(linked.Preprocess(&ctx_, dir).ok());
  auto nested = zipcheck::ReadZipBytes(zipcheck::ReadZipFile(linked.Zip).at(0).content);
  // There are two entries, target.txt and to-file, in name order.
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[1].name, "to-file");
  EXPECT_EQ(nested[1].content, "T");
  linked.Cleanup();

  dir_.Write("project/device/a.txt", "A");
  fs::create_symlink("/dev/zero", dir + "/device/zero");
  dir_.Write("project/broken/a.txt", "A");
  fs::create_symlink("missing.txt", dir + "/broken/gone");
  dir_.Write("project/folder-link/a.txt", "A");
  fs::create_symlink(dir + "/link", dir + "/folder-link/sub");
  dir_.Write("project/socket/a.txt", "A");
  // Binds a Unix socket so that a socket node exists inside the folder.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir + "/socket/s";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    const char* folder;
    std::string want;
  } cases[] = {
      {"device", "read " + dir + "/device/zero: not a regular file"},
      {"broken", "stat " + dir + "/broken/gone: no such file or directory"},
      {"folder-link", "read " + dir + "/folder-link/sub: is a directory"},
      {"socket", "read " + sockPath + ": not a regular file"},
  };
  // Each folder fails with a message naming its offending entry. The "is a directory" case shows
  // that a link to a folder is not packed as a folder.
  for (const auto& c : cases) {
    Document doc = Parse(std::string("kind: K\napiVersion: v\nspec:\n  a: !file ") + c.folder + "\n");
    auto s = doc.Preprocess(&ctx_, dir);
    ASSERT_FALSE(s.ok()) << c.folder;
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_TRUE(doc.Zip.empty());
  }
  ::close(sock);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(TagsTest, ServersAddTheirHomesBeforeTagsAreResolved) {
  std::vector<const Context*> calls;
  ContextSeams seams;
  // The hook records which context it received and adds a metadata key, so the test can see that
  // it runs before the output is rendered.
  seams.PreprocessDocForServers = [&](const Context& ctx, Document& doc) {
    calls.push_back(&ctx);
    doc.Metadata.Set("Applications-home", "Applications/X");
  };
  ScopedSeams scoped(std::move(seams));
  Document doc = Parse("kind: K\napiVersion: zp-deploy/v1\nspec:\n  a: !value name\n");
  ASSERT_TRUE(doc.Preprocess(&ctx_, artifacts()).ok());
  // The hook runs once, with the same context pointer that Preprocess received.
  EXPECT_EQ(calls, std::vector<const Context*>{&ctx_});
  EXPECT_EQ(*doc.RenderYamlDocument(),
            "kind: K\napiVersion: zp-deploy/v1\nmetadata:\n  Applications-home: Applications/X\nspec:\n  a: app\n");

  // Without a run context nothing is added and values are missing.
  Document bare = Parse("kind: K\napiVersion: zp-deploy/v1\nspec:\n  a: !value name\n");
  // With a null context the hook is not called (the count stays 1) and "!value" finds nothing.
  auto s = bare.Preprocess(nullptr, artifacts());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "No value found for !value name");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(TagsTest, EntryNumbersStartAgainInEveryDocument) {
  dir_.Write("project/x.txt", "x");
  // Two documents in a row both get the entry "1/x.txt", because each document starts its own
  // counter.
  for (int i = 0; i < 2; ++i) {
    Document doc = Parse("kind: K\napiVersion: v\nspec:\n  a: !file x.txt\n");
    ASSERT_TRUE(doc.Preprocess(&ctx_, artifacts()).ok());
    EXPECT_EQ(zipcheck::ReadZipFile(doc.Zip)[0].name, "1/x.txt");
    doc.Cleanup();
  }
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace zp
