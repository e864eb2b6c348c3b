// Reading zip archives back in tests: with libarchive, and with the unzip tool. Header only, so
// that it stays out of the library.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/temp_dir.h"

namespace zptest::zipcheck {

struct Entry {
  std::string name;
  std::string content;
  mode_t mode = 0;  // type and permission bits as stored
  bool mtimeSet = false;
  time_t mtime = 0;
};

// The entries in archive order; fails the current test on a damaged archive.
inline std::vector<Entry> ReadZipBytes(const std::string& bytes) {
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    Entry z;
    z.name = archive_entry_pathname(e);
    z.mode = archive_entry_mode(e);
    z.mtimeSet = archive_entry_mtime_is_set(e) != 0;
    z.mtime = archive_entry_mtime(e);
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) z.content.append(buf, static_cast<size_t>(n));
    EXPECT_GE(n, 0) << archive_error_string(a);
    out.push_back(std::move(z));
  }
  EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  return out;
}

inline std::vector<Entry> ReadZipFile(const std::string& path) { return ReadZipBytes(zptest::ReadFile(path)); }

inline std::string RunForOutput(const std::vector<std::string>& argv, int* status) {
  proc::Command cmd;
  cmd.Name = argv.front();
  cmd.Args = std::vector<std::string>(argv.begin() + 1, argv.end());
  cmd.Stdout = proc::StreamSpec::Capture();
  proc::SpawnRunner runner;
  proc::Outcome r = runner.Run(cmd);
  *status = r.ok() ? 0 : (r.started ? r.exitCode : -1);
  return r.output;
}

}  // namespace zptest::zipcheck
