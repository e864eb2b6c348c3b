/*
 * Tests extractIndexJsonFromTarGz against archives that are built on the fly with libarchive in a
 * temporary folder. One test checks that manifests come back in file order, another that each
 * failure path gives its expected message prefix, and a third that FIFOs, folders and oversized
 * index entries are refused. writeTar builds every archive, and kIndex supplies the shared
 * three-manifest index text.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "pkg/images/images.h"
#include "tests/support/sparse_tar.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A tar (gzip-compressed on request) with the given entries, in order.
std::string writeTar(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     bool gzip = false) {
  // Each entry is written as a regular 0644 file with its body's size in a pax-restricted tar
  // header. With gzip set, the output is compressed, and the reader should then refuse it at the
  // first header.
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, body] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return path;
}

// Three manifests, deliberately out of name order: the first is fully annotated, the second has no
// annotations at all, and the third carries only the containerd name key.
constexpr const char* kIndex = R"({"schemaVersion":2,"manifests":[
  {"mediaType":"m","annotations":{"io.containerd.image.name":"z/last:1","org.opencontainers.image.ref.name":"1"}},
  {"mediaType":"m"},
  {"annotations":{"io.containerd.image.name":"a/first:2"}}]})";

TEST(ExtractIndexJson, ReadsTheTopLevelIndexInItsOrder) {
  zptest::TempDir tmp;
  // The decoy "blobs/index.json" comes before the real entry. A match on the base name alone would
  // decode "{}" and yield no names at all.
  std::string file = writeTar((tmp.path() / "p.tar").string(),
                              {{"blobs/sha256/aa", "layer"}, {"blobs/index.json", "{}"}, {"index.json", kIndex}});
  auto index = images::extractIndexJsonFromTarGz(file);
  ASSERT_TRUE(index.ok()) << index.error().message();
  std::vector<std::string> names;
  for (const auto& m : index->Manifests) names.push_back(m.ImageName);
  // The order is the file's, not a sorted one: "z/last:1" stays first, and the unannotated middle
  // entry gives an empty name.
  EXPECT_EQ(names, (std::vector<std::string>{"z/last:1", "", "a/first:2"}));
}

TEST(ExtractIndexJson, Failures) {
  zptest::TempDir tmp;
  const std::string dir = tmp.path().string();
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // the message begins with it
  };
  // For "no path", the empty name reaches open, which fails with ENOENT, instead of the archive
  // reader taking it as standard input.
  const Case cases[] = {
      {"no path", "", "could not open tar.gz file : open : no such file or directory"},
      {"missing file", dir + "/none.tar",
       "could not open tar.gz file " + dir + "/none.tar: open " + dir + "/none.tar: no such file or directory"},
      {"index only below a folder", writeTar(dir + "/nested.tar", {{"x/index.json", kIndex}}),
       "index.json not found in tar.gz file " + dir + "/nested.tar"},
      {"compressed", writeTar(dir + "/p.tar.gz", {{"index.json", kIndex}}, true),
       "could not read tar header from file " + dir + "/p.tar.gz: "},
      {"not an archive", tmp.Write("text.tar", "just some text that is long enough to not be a tar header\n").string(),
       "could not read tar header from file " + dir + "/text.tar: "},
      {"bad index", writeTar(dir + "/bad.tar", {{"index.json", "{\"manifests\": 3}"}}),
       "could not decode index.json from file " + dir + "/bad.tar: json: cannot unmarshal number"},
  };
  for (const auto& c : cases) {
    auto r = images::extractIndexJsonFromTarGz(c.file);
    ASSERT_FALSE(r.ok()) << c.name;
    // Only the prefix is compared, since the libarchive text after it may vary.
    EXPECT_THAT(r.error().message(), StartsWith(c.expected)) << c.name;
  }
}

TEST(ExtractIndexJson, OnlyRegularFilesAndABoundedIndex) {
  zptest::TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string fifo = dir + "/fifo.tar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = dir + "/sparse.tar";
  // The header declares 6 GiB (6 << 30), but the file holds only a few bytes. The limit check has
  // to fail on the declared size alone.
  zptest::WriteSparseTar(sparse, "index.json", "{}", std::uint64_t{6} << 30);
  // 4096 spaces plus kIndex is over the 1024 limit of one case but under 8192. The final check
  // uses that to show the same file decodes when the limit allows it.
  const std::string big = writeTar(dir + "/big.tar", {{"index.json", std::string(4096, ' ') + kIndex}});
  const std::string tooLarge = ": index.json is larger than ";
  struct Case {
    const char* name;
    std::string file;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"FIFO", fifo, images::kIndexJsonLimit,
       "could not open tar.gz file " + fifo + ": open " + fifo + ": not a regular file"},
      {"folder", dir, images::kIndexJsonLimit, "could not open tar.gz file " + dir + ": open " + dir + ": not a regular file"},
      {"sparse 6 GiB index", sparse, images::kIndexJsonLimit,
       "could not decode index.json from file " + sparse + tooLarge + std::to_string(images::kIndexJsonLimit) + " bytes"},
      {"index past a small limit", big, 1024, "could not decode index.json from file " + big + tooLarge + "1024 bytes"},
  };
  for (const auto& c : cases) {
    auto r = images::extractIndexJsonFromTarGz(c.file, c.limit);
    ASSERT_FALSE(r.ok()) << c.name;
    // Exact equality here: the whole message must match, not just a prefix.
    EXPECT_EQ(r.error().message(), c.expected) << c.name;
  }
  EXPECT_TRUE(images::extractIndexJsonFromTarGz(big, 8192).ok());
}

}  // namespace
