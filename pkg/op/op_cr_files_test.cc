/*
 * Tests the CR file helpers inside a temporary folder laid out like a run's kubernetes folder. It
 * covers copying a suffixed version over the plain file, creating and renaming the plain file, and
 * deleting with and without skip. It also checks the messages with which failures end the process.
 * File modes are read back with stat to show that every written version is 0600.
 */
#include "pkg/op/op_cr_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace {

// The parts of this relative run folder match the server type, namespace and stamp passed to the
// helpers below, so their paths land inside it.
constexpr const char* kRun = "cendrix/cnx-release/ns1/20240102-030405/kubernetes/";

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  // Keeps only the permission bits, with the file type masked off. It returns 0 when stat fails,
  // so a file that is gone never matches 0600.
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(CrFilesTest, VersionsAreWrittenCopiedAndRenamedPrivately) {
  zptest::TempDir tmp;
  tmp.Write(std::string(kRun) + "cnx-release_cr_default.yaml", "kind: CendrixRelease\n");
  // An older plain file, readable by all, is replaced and made private.
  auto plain = tmp.Write(std::string(kRun) + "cnx-release_cr.yaml", "old text that is longer\n");
  chmod(plain.c_str(), 0644);

  // Copies _default over the existing plain file. The old, longer text must be gone afterwards,
  // and the mode must be narrowed from 0644.
  op::CopyCRFileTo("cnx-release", "ns1", "20240102-030405", "_default", "");
  EXPECT_EQ(tmp.Read(std::string(kRun) + "cnx-release_cr.yaml"), "kind: CendrixRelease\n");
  EXPECT_EQ(modeOf(plain), 0600u);

  ASSERT_TRUE(op::CreateCRFile("cnx-release", "ns1", "20240102-030405", "stored: 1\n").ok());
  EXPECT_EQ(tmp.Read(std::string(kRun) + "cnx-release_cr.yaml"), "stored: 1\n");
  op::RenameCRFileTo("cnx-release", "ns1", "20240102-030405", "_original");
  EXPECT_FALSE(std::filesystem::exists(plain));
  EXPECT_EQ(tmp.Read(std::string(kRun) + "cnx-release_cr_original.yaml"), "stored: 1\n");
  EXPECT_EQ(modeOf(tmp.path() / kRun / "cnx-release_cr_original.yaml"), 0600u);

  // The folder must exist.
  auto st = op::CreateCRFile("cnx-deploy", "ns1", "20240102-030405", "x");
  ASSERT_FALSE(st.ok());
  // The error text comes from the failed open, which shows that a missing folder is reported
  // rather than created.
  EXPECT_NE(st.error().message().find("no such file or directory"), std::string::npos) << st.error().message();
}

TEST(CrFilesTest, DeleteFileWithSkipGoesOn) {
  zptest::TempDir tmp;
  auto f = tmp.Write("a.yaml", "x");
  console::ScopedCapture capture;
  op::DeleteFile(f.string(), false);
  EXPECT_FALSE(std::filesystem::exists(f));
  op::DeleteFile(f.string(), true);
  // The first delete removed the file, so the second one fails with "no such file or directory"
  // and only logs the skip line.
  EXPECT_EQ(capture.out(), "Skip deleting file " + f.string() + ": remove " + f.string() + ": no such file or directory\n");
}

TEST(CrFilesDeathTest, FailuresEndTheRunWithTheirMessages) {
  zptest::TempDir tmp;
  // A folder with the source's name passes stat but fails the regular-file check.
  std::filesystem::create_directories(tmp.path() / kRun / "cnx-release_cr_default.yaml");
  EXPECT_EXIT(op::CopyCRFileTo("cnx-release", "ns1", "20240102-030405", "_default", ""),
              ::testing::ExitedWithCode(1), "cnx-release_cr_default.yaml is not a regular file");
  EXPECT_EXIT(op::CopyCRFileTo("cnx-release", "ns1", "20240102-030405", "_missing", ""), ::testing::ExitedWithCode(1),
              "Cannot find file .*cnx-release_cr_missing.yaml: stat .*: no such file or directory");
  // No plain file exists in this run, so the rename itself fails.
  EXPECT_EXIT(op::RenameCRFileTo("cnx-release", "ns1", "20240102-030405", "_replaced"), ::testing::ExitedWithCode(1),
              "Error while renaming original cr file: rename ");
  EXPECT_EXIT(op::DeleteFile((tmp.path() / "none").string(), false), ::testing::ExitedWithCode(1),
              "Error while deleting file .*none: remove ");
}

}  // namespace
