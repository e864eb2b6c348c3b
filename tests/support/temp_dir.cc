/*
 * Gives each test a fresh folder made by mkdtemp under the system temp folder. HOME points at its
 * "home" subfolder and, when asked, the current folder moves into it. The destructor restores both
 * and deletes the tree.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zptest {

TempDir::TempDir(bool chdir) : chdir_(chdir) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zptest-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, hence the writable buffer; failure throws.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(tmpl);
  std::filesystem::create_directories(home());
  if (const char* h = getenv("HOME")) {
    hadHome_ = true;
    oldHome_ = h;
  }
  setenv("HOME", home().c_str(), 1);
  if (chdir_) {
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

// The error_code overloads keep failures from throwing out of the destructor; the old current
// folder is restored before the tree is removed.
TempDir::~TempDir() {
  if (chdir_) {
    std::error_code ec;
    std::filesystem::current_path(oldCwd_, ec);
  }
  if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
  else unsetenv("HOME");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

std::string TempDir::Read(const std::string& relative) const { return ReadFile(path_ / relative); }

// A file that cannot be opened gives "".
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zptest
