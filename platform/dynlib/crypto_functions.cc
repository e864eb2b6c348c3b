// The libcrypto functions the program calls, bound on first use (see dynlib.h).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/dynlib/dynlib.h"

using zp::dynlib::Crypto;

extern "C" {

int EVP_Digest(const void *a0, size_t a1, unsigned char *a2, unsigned int *a3, const EVP_MD *a4, ENGINE *a5) { return ZP_DYNLIB_FN(Crypto(), EVP_Digest)(a0, a1, a2, a3, a4, a5); }
const EVP_MD *EVP_md5(void) { return ZP_DYNLIB_FN(Crypto(), EVP_md5)(); }
const EVP_MD *EVP_sha1(void) { return ZP_DYNLIB_FN(Crypto(), EVP_sha1)(); }
const EVP_MD *EVP_sha256(void) { return ZP_DYNLIB_FN(Crypto(), EVP_sha256)(); }
int RAND_bytes(unsigned char *a0, int a1) { return ZP_DYNLIB_FN(Crypto(), RAND_bytes)(a0, a1); }
}  // extern "C"
