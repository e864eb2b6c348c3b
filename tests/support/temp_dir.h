// A temporary folder per test, with HOME pointed into it and the current folder moved there,
// both restored afterwards. Tests that write files use it so they never touch the real HOME.
#pragma once

#include <filesystem>
#include <string>

namespace zptest {

class TempDir {
 public:
  // chdir: also make the folder the current folder for the test's life.
  explicit TempDir(bool chdir = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path home() const { return path_ / "home"; }
  // Writes a file below the folder (making its parents) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path oldCwd_;
  std::string oldHome_;
  bool hadHome_ = false;
  bool chdir_;
};

// Reads a whole file; empty when missing.
std::string ReadFile(const std::filesystem::path& p);

}  // namespace zptest
