/*
 * Each library is a function-local Library record holding its soname. Symbol opens the library
 * once under the record's once_flag, then resolves each name with dlsym. Any failure prints the
 * loader's message and ends the process with status 127.
 */
#include "platform/dynlib/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace zp::dynlib {

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "zp: error while loading shared libraries: %s\n", what != nullptr ? what : "unknown error");
  std::fflush(stderr);
  _exit(127);
}

}  // namespace

Library& Curl() {
  static Library lib{ZP_SONAME_CURL, {}, nullptr};
  return lib;
}
Library& Git2() {
  static Library lib{ZP_SONAME_GIT2, {}, nullptr};
  return lib;
}
Library& Archive() {
  static Library lib{ZP_SONAME_ARCHIVE, {}, nullptr};
  return lib;
}
Library& Crypto() {
  static Library lib{ZP_SONAME_CRYPTO, {}, nullptr};
  return lib;
}

void* Symbol(Library& lib, const char* name) {
  std::call_once(lib.once, [&] {
    lib.handle = dlopen(lib.soname, RTLD_LAZY | RTLD_LOCAL);
    if (lib.handle == nullptr) Die(dlerror());
  });
  // Clears any stale loader error so that a failed dlsym reports its own message.
  dlerror();
  void* p = dlsym(lib.handle, name);
  if (p == nullptr) Die(dlerror());
  return p;
}

bool IsLoaded(const Library& lib) {
  void* h = dlopen(lib.soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

}  // namespace zp::dynlib
