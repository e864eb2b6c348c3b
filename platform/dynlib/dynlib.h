// Shared libraries bound on first use. The heavy C libraries (libcurl, libgit2, libarchive,
// libcrypto) bring dozens of dependencies; commands such as `version` and `help` need none of
// them, so the program does not link them: each function we call is defined here as a small
// forwarder that loads its library when first called and jumps to the real function.
#pragma once

#include <mutex>

namespace zp::dynlib {

struct Library {
  const char* soname;
  std::once_flag once;
  void* handle = nullptr;
};

Library& Curl();
Library& Git2();
Library& Archive();
Library& Crypto();

// The address of `name` in `lib`, loading the library on first use. A library or function that
// cannot be found ends the program with status 127 and the loader's message, as it would have
// ended at start had the library been linked.
void* Symbol(Library& lib, const char* name);

// Whether the library has been loaded by this process (through us or anything else).
bool IsLoaded(const Library& lib);

}  // namespace zp::dynlib

// The function `name` of `lib` with its declared type, looked up once.
#define ZP_DYNLIB_FN(lib, name)                                                                   \
  ([]() {                                                                                         \
    static const auto fn = reinterpret_cast<decltype(&name)>(::zp::dynlib::Symbol((lib), #name)); \
    return fn;                                                                                    \
  }())
