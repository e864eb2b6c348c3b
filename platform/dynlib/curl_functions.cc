// The libcurl functions the program calls, bound on first use (see dynlib.h).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "platform/dynlib/dynlib.h"

using zp::dynlib::Curl;

extern "C" {

void curl_easy_cleanup(CURL *a0) { return ZP_DYNLIB_FN(Curl(), curl_easy_cleanup)(a0); }
CURL *curl_easy_init(void) { return ZP_DYNLIB_FN(Curl(), curl_easy_init)(); }
CURLcode curl_easy_perform(CURL *a0) { return ZP_DYNLIB_FN(Curl(), curl_easy_perform)(a0); }
const char *curl_easy_strerror(CURLcode a0) { return ZP_DYNLIB_FN(Curl(), curl_easy_strerror)(a0); }
void curl_free(void *a0) { return ZP_DYNLIB_FN(Curl(), curl_free)(a0); }
CURLcode curl_global_init(long int a0) { return ZP_DYNLIB_FN(Curl(), curl_global_init)(a0); }
curl_mimepart *curl_mime_addpart(curl_mime *a0) { return ZP_DYNLIB_FN(Curl(), curl_mime_addpart)(a0); }
CURLcode curl_mime_data(curl_mimepart *a0, const char *a1, size_t a2) { return ZP_DYNLIB_FN(Curl(), curl_mime_data)(a0, a1, a2); }
CURLcode curl_mime_filedata(curl_mimepart *a0, const char *a1) { return ZP_DYNLIB_FN(Curl(), curl_mime_filedata)(a0, a1); }
CURLcode curl_mime_filename(curl_mimepart *a0, const char *a1) { return ZP_DYNLIB_FN(Curl(), curl_mime_filename)(a0, a1); }
void curl_mime_free(curl_mime *a0) { return ZP_DYNLIB_FN(Curl(), curl_mime_free)(a0); }
curl_mime *curl_mime_init(CURL *a0) { return ZP_DYNLIB_FN(Curl(), curl_mime_init)(a0); }
CURLcode curl_mime_name(curl_mimepart *a0, const char *a1) { return ZP_DYNLIB_FN(Curl(), curl_mime_name)(a0, a1); }
CURLcode curl_mime_type(curl_mimepart *a0, const char *a1) { return ZP_DYNLIB_FN(Curl(), curl_mime_type)(a0, a1); }
struct curl_slist *curl_slist_append(struct curl_slist *a0, const char *a1) { return ZP_DYNLIB_FN(Curl(), curl_slist_append)(a0, a1); }
void curl_slist_free_all(struct curl_slist *a0) { return ZP_DYNLIB_FN(Curl(), curl_slist_free_all)(a0); }
CURLU *curl_url(void) { return ZP_DYNLIB_FN(Curl(), curl_url)(); }
void curl_url_cleanup(CURLU *a0) { return ZP_DYNLIB_FN(Curl(), curl_url_cleanup)(a0); }
CURLUcode curl_url_get(CURLU *a0, CURLUPart a1, char **a2, unsigned int a3) { return ZP_DYNLIB_FN(Curl(), curl_url_get)(a0, a1, a2, a3); }
CURLUcode curl_url_set(CURLU *a0, CURLUPart a1, const char *a2, unsigned int a3) { return ZP_DYNLIB_FN(Curl(), curl_url_set)(a0, a1, a2, a3); }
const char *curl_url_strerror(CURLUcode a0) { return ZP_DYNLIB_FN(Curl(), curl_url_strerror)(a0); }

// libcurl declares both with an enum before the "..."; clang warns that such a parameter is
// promoted. The enums' values all fit an int, which is what the calling convention passes, and
// libcurl's own definitions do the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument after the option is read with the type the option's number range gives it,
// and passed on with that type.
CURLcode curl_easy_setopt(CURL *a0, CURLoption a1, ...) {
  const auto fn = ZP_DYNLIB_FN(Curl(), curl_easy_setopt);
  va_list ap;
  va_start(ap, a1);
  CURLcode rc;
  if (a1 < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(a0, a1, va_arg(ap, long));
  } else if (a1 < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = fn(a0, a1, va_arg(ap, void *));
  } else if (a1 < CURLOPTTYPE_OFF_T) {
    rc = fn(a0, a1, va_arg(ap, void (*)(void)));
  } else if (a1 < CURLOPTTYPE_BLOB) {
    rc = fn(a0, a1, va_arg(ap, curl_off_t));
  } else {
    rc = fn(a0, a1, va_arg(ap, void *));
  }
  va_end(ap);
  return rc;
}

// Every information item is written through a pointer.
CURLcode curl_easy_getinfo(CURL *a0, CURLINFO a1, ...) {
  va_list ap;
  va_start(ap, a1);
  void *out = va_arg(ap, void *);
  va_end(ap);
  return ZP_DYNLIB_FN(Curl(), curl_easy_getinfo)(a0, a1, out);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
}  // extern "C"
