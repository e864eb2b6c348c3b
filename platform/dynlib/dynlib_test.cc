/*
 * Calls real functions of all four libraries through the forwarders and checks that each library
 * is then loaded. It also checks that variadic curl options of every kind arrive, and that a
 * missing library or function ends the process with status 127 and the loader's message.
 */
#include "platform/dynlib/dynlib.h"

// Defined before curl.h as in curl_functions.cc, so both see the same declarations of the variadic
// setters.
#define CURL_DISABLE_TYPECHECK 1
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace zp::dynlib {
namespace {

TEST(Dynlib, ForwardersReachTheLoadedLibraries) {
  EXPECT_EQ(std::string(curl_easy_strerror(CURLE_OK)), "No error");
  EXPECT_TRUE(IsLoaded(Curl()));

  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "a/b.txt");
  archive_entry_set_perm(e, 0640);
  EXPECT_EQ(std::string(archive_entry_pathname(e)), "a/b.txt");
  EXPECT_EQ(archive_entry_perm(e), 0640u);
  archive_entry_free(e);
  EXPECT_TRUE(IsLoaded(Archive()));

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, md, &n, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(n, 32u);
  EXPECT_EQ(md[0], 0xba);
  EXPECT_EQ(md[31], 0xad);
  EXPECT_TRUE(IsLoaded(Crypto()));

  EXPECT_GT(git_libgit2_init(), 0);
  git_oid oid{};
  char hex[GIT_OID_HEXSZ + 1];
  EXPECT_EQ(std::string(git_oid_tostr(hex, sizeof hex, &oid)), std::string(GIT_OID_HEXSZ, '0'));
  EXPECT_TRUE(IsLoaded(Git2()));
}

// The variadic setters pass each kind of argument on with its own type.
TEST(Dynlib, CurlOptionsOfEveryKindArrive) {
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  int marker = 0;
  // Pointer, string, long, curl_off_t and function-pointer values each take a different branch of
  // the setopt forwarder, which picks the va_arg type from the option's number range.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PRIVATE, &marker), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:9/x"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 1000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK);
  curl_write_callback cb = [](char*, size_t s, size_t n, void*) { return s * n; };
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, cb), CURLE_OK);
  // A bad value of the right type is refused by the library itself.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROXYTYPE, 12345L), CURLE_BAD_FUNCTION_ARGUMENT);
  void* back = nullptr;
  // Reads back the pointer stored through CURLOPT_PRIVATE. This proves both the pointer branch of
  // setopt and getinfo's pass-through of its out-pointer.
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_PRIVATE, &back), CURLE_OK);
  EXPECT_EQ(back, &marker);
  curl_easy_cleanup(h);
}

TEST(DynlibDeathTest, AMissingLibraryEndsTheProgramAsTheLoaderWould) {
  static Library missing{"libzp-not-installed.so.0", {}, nullptr};
  // EXPECT_EXIT runs the call in a child process, so Die's _exit(127) ends only that child.
  EXPECT_EXIT(Symbol(missing, "anything"), testing::ExitedWithCode(127),
              "zp: error while loading shared libraries: .*libzp-not-installed.so.0");
  EXPECT_FALSE(IsLoaded(missing));
}

TEST(DynlibDeathTest, AMissingFunctionEndsTheProgram) {
  EXPECT_EXIT(Symbol(Curl(), "curl_no_such_function"), testing::ExitedWithCode(127),
              "zp: error while loading shared libraries: .*curl_no_such_function");
}

}  // namespace
}  // namespace zp::dynlib
