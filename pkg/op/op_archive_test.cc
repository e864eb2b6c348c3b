/*
 * Tests the archive helpers by writing zip and gzipped tar archives with libarchive in a temporary
 * folder and unpacking them. Hostile paths and links must be refused, and unpacked files land with
 * 0700 folders and 0600 files. Byte and entry limits must stop bombs and leave nothing behind,
 * charts must be found in the first top folder, and folder copies must keep the same modes. Most
 * cases run once per format.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/op/op_util.h"
#include "tests/support/sparse_tar.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One archive entry to write: a file (with content), a folder (name ends in "/") or a link.
struct Entry {
  // The defaults make a plain 0644 file with no content; a non-empty linkTo makes a symbolic link
  // whatever the name.
  Entry(std::string n, std::string c = "", unsigned m = 0644, std::string l = "")
      : name(std::move(n)), content(std::move(c)), mode(m), linkTo(std::move(l)) {}
  std::string name;
  std::string content;
  unsigned mode;
  std::string linkTo;
};

// Zip is written as zip, anything else as a pax-restricted tar through gzip. A failed ASSERT here
// only returns from this helper, so the calling test goes on.
void writeArchive(const fs::path& path, bool zip, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    if (!e.linkTo.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.linkTo.c_str());
      // Links always carry 0777; the entry's mode is not used for them.
      archive_entry_set_perm(en, 0777);
    } else if (!e.name.empty() && e.name.back() == '/') {
      archive_entry_set_filetype(en, AE_IFDIR);
      archive_entry_set_perm(en, e.mode);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, e.mode);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << e.name;
    // Empty files and folders write no data after their header.
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

unsigned modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits together with setuid, setgid and sticky, so a 04755 file would show
  // as 04755.
  return st.st_mode & 07777;
}

class ArchiveTest : public ::testing::Test {
 protected:
  zptest::TempDir tmp;
  fs::path dest = tmp.path() / "work" / "dest";
  void SetUp() override { fs::create_directories(dest); }
};

TEST_F(ArchiveTest, HostileEntriesAreRefused) {
  struct Row {
    std::string label;
    Entry entry;
    std::string zipError;  // for both kinds unless tarError is set
    std::string tarError;
  };
  const std::string d = dest.string();
  // Expected messages name the entry resolved against dest. With dest at work/dest, "../x" becomes
  // work/x, "a/../../y" becomes work/y, an absolute name is joined under dest and "./" is dest
  // itself. An empty tarError means both formats give zipError.
  const Row rows[] = {
      {"parent", {"../x", "evil"}, tmp.path().string() + "/work/x: illegal file path", ""},
      {"deep parent", {"a/../../y", "evil"}, tmp.path().string() + "/work/y: illegal file path", ""},
      {"absolute", {"/tmp/zp-abs-entry", "evil"}, d + "/tmp/zp-abs-entry: illegal file path", ""},
      {"dot", {"./", ""}, d + ": illegal file path", ""},
      {"symlink", {"ln", "", 0777, "/etc/passwd"}, d + "/ln: illegal file path", "ExtractTarGz: uknown type: 32 in ln"},
  };
  for (bool zip : {true, false}) {
    for (const auto& r : rows) {
      const fs::path file = tmp.path() / (r.label + (zip ? ".zip" : ".tar.gz"));
      // A harmless ok.txt comes first, so the refusal happens part way through an extraction.
      writeArchive(file, zip, {{"ok.txt", "fine"}, r.entry});
      auto s = extract(file.string(), d);
      ASSERT_FALSE(s.ok()) << r.label << (zip ? " zip" : " tar");
      EXPECT_EQ(s.error().message(), zip || r.tarError.empty() ? r.zipError : r.tarError) << r.label;
      // These are checked after every row, so no earlier row may have written outside dest either.
      EXPECT_FALSE(fs::exists(tmp.path() / "work" / "x"));
      EXPECT_FALSE(fs::exists(tmp.path() / "work" / "y"));
      EXPECT_FALSE(fs::exists("/tmp/zp-abs-entry"));
      EXPECT_FALSE(fs::is_symlink(dest / "ln"));
    }
  }
}

TEST_F(ArchiveTest, NeverWritesThroughAnExistingLink) {
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  // dest/link points outside, so an entry reaching through it must be refused even though its name
  // has no "..".
  fs::create_directory_symlink(outside, dest / "link");
  for (bool zip : {true, false}) {
    const fs::path file = tmp.path() / (zip ? "l.zip" : "l.tar.gz");
    writeArchive(file, zip, {{"link/x.txt", "evil"}});
    auto s = extract(file.string(), dest.string());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), (dest / "link" / "x.txt").string() + ": illegal file path");
    EXPECT_FALSE(fs::exists(outside / "x.txt"));
  }
}

TEST_F(ArchiveTest, FilesWithoutFolderEntriesAndTheirModes) {
  for (bool zip : {true, false}) {
    const fs::path to = dest / (zip ? "z" : "t");
    const fs::path file = tmp.path() / (zip ? "p.zip" : "p.tgz");
    // a/b/c.txt has no folder entries, so its folders are made on the way; run.sh asks for setuid
    // and d/ for 0755.
    writeArchive(file, zip, {{"a/b/c.txt", "hello"}, {"run.sh", "#!/bin/sh\n", 04755}, {"d/", "", 0755}});
    // Calls each format's own function instead of extract.
    auto s = zip ? unzip(file.string(), to.string()) : gunzipTar(file.string(), to.string());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(zptest::ReadFile(to / "a/b/c.txt"), "hello");
    // Whatever the entries say, what lands in a run's folder is kept from other users.
    EXPECT_EQ(modeOf(to), 0700u);
    EXPECT_EQ(modeOf(to / "a"), 0700u);
    EXPECT_EQ(modeOf(to / "a/b"), 0700u);
    EXPECT_EQ(modeOf(to / "a/b/c.txt"), 0600u);
    EXPECT_EQ(modeOf(to / "run.sh"), 0600u);
    EXPECT_EQ(modeOf(to / "d"), 0700u);
  }
}

TEST_F(ArchiveTest, TarErrors) {
  const fs::path plain = tmp.Write("plain.tar.gz", "not compressed at all");
  // A file that is not gzip fails at the reader, a missing file reports the errno text, and a
  // target below a plain file fails at making the folder.
  EXPECT_EQ(gunzipTar(plain.string(), dest.string()).error().message(), "ExtractTarGz: NewReader failed");
  EXPECT_THAT(gunzipTar((tmp.path() / "none.tgz").string(), dest.string()).error().message(),
              HasSubstr("no such file or directory"));
  const fs::path blocker = tmp.Write("blocker", "a file");
  const fs::path ok = tmp.path() / "ok.tgz";
  writeArchive(ok, false, {{"x.txt", "x"}});
  EXPECT_THAT(gunzipTar(ok.string(), (blocker / "sub").string()).error().message(),
              ::testing::StartsWith("ExtractTarGz: Mkdir() failed: "));
}

TEST_F(ArchiveTest, SearchForChartFolder) {
  // An archive with one top folder: unpacked beside it, then the first sub-folder searched.
  const fs::path chart = tmp.path() / "runner-1.0.tgz";
  writeArchive(chart, false, {{"runner/Chart.yaml", "name: runner\n"}, {"runner/values.yaml", "a: 1\n"}});
  auto found = searchForDirWithFile(chart.string(), "Chart.yaml");
  ASSERT_TRUE(found.ok()) << found.error().message();
  // The unpacked copy sits beside the archive as <archive>.unpacked, and the result is its top
  // folder.
  EXPECT_EQ(*found, chart.string() + ".unpacked/runner");

  const fs::path zipChart = tmp.path() / "runner.zip";
  writeArchive(zipChart, true, {{"top/Chart.yaml", "name: runner\n"}});
  EXPECT_EQ(*searchForDirWithFile(zipChart.string(), "Chart.yaml"), zipChart.string() + ".unpacked/top");

  // A folder holding the file directly.
  tmp.Write("direct/Chart.yaml", "x");
  EXPECT_EQ(*searchForDirWithFile((tmp.path() / "direct").string(), "Chart.yaml"), (tmp.path() / "direct").string());

  // Only the first sub-folder (in name order) is searched.
  tmp.Write("two/a/readme.txt", "x");
  tmp.Write("two/b/Chart.yaml", "x");
  auto missing = searchForDirWithFile((tmp.path() / "two").string(), "Chart.yaml");
  ASSERT_FALSE(missing.ok());
  // The error names the searched sub-folder a, although b holds the file.
  EXPECT_EQ(missing.error().message(), "no such file Chart.yaml under directory " + (tmp.path() / "two/a").string());

  EXPECT_FALSE(searchForDirWithFile((tmp.path() / "nothing").string(), "Chart.yaml").ok());
}

TEST_F(ArchiveTest, BombsStopAtTheLimitsAndLeaveNothing) {
  // Small limits stand in for the real ones; the bombs are zeros, a few KiB packed.
  const repository::zip::UnpackLimits limits{.bytes = 1 << 20, .entries = 20};
  std::vector<Entry> many;
  for (int i = 0; i < 50; ++i) many.push_back({"top/f" + std::to_string(i) + ".txt", "x"});
  // The two 600 KiB files are each under the limit but make 1228800 bytes together, above 1048576;
  // 50 entries pass the limit of 20.
  struct Row {
    std::string label;
    std::vector<Entry> entries;
    std::string error;  // after the archive's path
  } rows[] = {
      {"big file", {{"top/Chart.yaml", "name: c\n"}, {"top/deep/zeros", std::string(3 << 20, '\0')}},
       " unpacks to more than 1048576 bytes"},
      {"many small files", {{"top/a/b/one.txt", std::string(600 << 10, '\0')}, {"top/two.txt", std::string(600 << 10, '\0')}},
       " unpacks to more than 1048576 bytes"},
      {"many entries", many, " holds more than 20 entries"},
  };
  for (bool zip : {true, false}) {
    for (const auto& r : rows) {
      const fs::path file = tmp.path() / (r.label + (zip ? ".zip" : ".tgz"));
      writeArchive(file, zip, r.entries);
      // Each archive stays under 64 KiB, so only the unpacked size can trip the limit.
      ASSERT_LT(fs::file_size(file), 64u << 10) << r.label;
      const fs::path to = file.string() + ".unpacked";
      auto found = searchForDirWithFile(file.string(), "Chart.yaml", limits);
      ASSERT_FALSE(found.ok()) << r.label;
      EXPECT_EQ(found.error().message(), "archive " + file.string() + r.error) << r.label;
      // A refused archive leaves no .unpacked folder at all.
      EXPECT_FALSE(fs::exists(to)) << r.label;
    }
  }
  // Folders that were there before stay, with what they held.
  tmp.Write("keep/old.txt", "old");
  const fs::path file = tmp.path() / "into-keep.zip";
  // The 2 MiB entry is over the limit. keep existed before and must stay, while new, made by this
  // unpacking, must be removed.
  writeArchive(file, true, {{"old.txt", "x"}, {"new/zeros", std::string(2 << 20, '\0')}});
  EXPECT_FALSE(op::unzip(file.string(), (tmp.path() / "keep").string(), limits).ok());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "keep"));
  EXPECT_FALSE(fs::exists(tmp.path() / "keep/new"));
}

// A sparse entry keeps its holes where they are and its whole length, and the holes count
// against the limit like written bytes.
TEST_F(ArchiveTest, SparseEntriesKeepTheirLengthAndCountItWhole) {
  auto sparse = [&](const std::string& name, std::uint64_t length) {
    const fs::path tar = tmp.path() / (name + ".tar");
    // A tar whose data.bin holds "head" followed by a hole up to length; gzip -n leaves out the
    // name and time.
    zptest::WriteSparseTar(tar.string(), "data.bin", "head", length);
    EXPECT_EQ(std::system(("gzip -n " + tar.string()).c_str()), 0);
    return tar.string() + ".gz";
  };
  const std::string file = sparse("small", 100000);
  const fs::path to = tmp.path() / "small";
  ASSERT_TRUE(gunzipTar(file, to.string()).ok());
  const std::string data = zptest::ReadFile(to / "data.bin");
  // The hole unpacks as zeros to the full 100000 bytes.
  ASSERT_EQ(data.size(), 100000u);
  EXPECT_EQ(data.substr(0, 4), "head");
  EXPECT_EQ(data.find_first_not_of('\0', 4), std::string::npos);

  const std::string bomb = sparse("bomb", std::uint64_t{8} << 20);
  // 8 MiB, mostly hole, against a 1 MiB limit: holes count as written bytes, so it is refused and
  // data.bin is not left.
  auto st = gunzipTar(bomb, (tmp.path() / "bomb").string(), {.bytes = 1 << 20, .entries = 20});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "archive " + bomb + " unpacks to more than 1048576 bytes");
  EXPECT_FALSE(fs::exists(tmp.path() / "bomb/data.bin"));
}

TEST_F(ArchiveTest, CopyFolders) {
  tmp.Write("src/a.txt", "A");
  tmp.Write("src/sub/b.txt", "B");
  const std::string src = (tmp.path() / "src").string();
  ASSERT_TRUE(copyDir(src, (tmp.path() / "copy").string()).ok());
  EXPECT_EQ(tmp.Read("copy/a.txt"), "A");
  EXPECT_EQ(tmp.Read("copy/sub/b.txt"), "B");
  // Copies get 0700 folders and 0600 files, like unpacked ones.
  EXPECT_EQ(modeOf(tmp.path() / "copy"), 0700u);
  EXPECT_EQ(modeOf(tmp.path() / "copy/sub"), 0700u);
  EXPECT_EQ(modeOf(tmp.path() / "copy/a.txt"), 0600u);

  EXPECT_EQ(copyDir(src, src + "c").error().message(), "Cannot copy a folder into the folder itself!");
  // The message names the source by its base name only.
  EXPECT_EQ(copyDir(src + "/a.txt", (tmp.path() / "x").string()).error().message(), "Source a.txt is not a directory!");
  // Copying onto an existing folder fails with the errno text.
  EXPECT_THAT(copyDir(src, (tmp.path() / "copy").string()).error().message(), HasSubstr("file exists"));
  EXPECT_FALSE(copyDir((tmp.path() / "none").string(), (tmp.path() / "y").string()).ok());
}

}  // namespace
}  // namespace op
