// The libarchive functions the program calls, bound on first use (see dynlib.h).
#include <archive.h>
#include <archive_entry.h>

#include "platform/dynlib/dynlib.h"

using zp::dynlib::Archive;

extern "C" {

// Each forwarder keeps the C name and signature that archive.h declares, so the program's callers
// link to it. On this forwarder's first call, ZP_DYNLIB_FN resolves the same name inside
// libarchive and stores the address in a static local of its own lambda; every later call jumps
// straight through it. The first forwarder called in the process also loads the library, once,
// through Archive()'s once_flag.
mode_t archive_entry_filetype(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_filetype)(a0); }
// Returning a void call from a void function is valid C++, which lets every forwarder share one
// form whatever the return type.
void archive_entry_free(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_free)(a0); }
const char *archive_entry_hardlink(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_hardlink)(a0); }
mode_t archive_entry_mode(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_mode)(a0); }
time_t archive_entry_mtime(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_mtime)(a0); }
int archive_entry_mtime_is_set(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_mtime_is_set)(a0); }
// Takes no arguments, yet still loads libarchive if it is the first of these forwarders to run. A
// missing library or symbol ends the process here with status 127, so this never returns a result
// from a failed load.
struct archive_entry *archive_entry_new(void) { return ZP_DYNLIB_FN(Archive(), archive_entry_new)(); }
const char *archive_entry_pathname(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_pathname)(a0); }
mode_t archive_entry_perm(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_perm)(a0); }
// la_int64_t and la_ssize_t are libarchive's own types from its header. Using them keeps the
// definition identical to the declaration, which decltype(&name) in the macro relies on for the
// pointer's type.
la_int64_t archive_entry_size(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_size)(a0); }
int archive_entry_size_is_set(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_size_is_set)(a0); }
void archive_entry_set_filetype(struct archive_entry *a0, unsigned int a1) { return ZP_DYNLIB_FN(Archive(), archive_entry_set_filetype)(a0, a1); }
// Forwards the seconds and nanoseconds unchanged. The long parameter type must match the header
// exactly, since two C-linkage functions of one name with different types cannot coexist.
void archive_entry_set_mtime(struct archive_entry *a0, time_t a1, long int a2) { return ZP_DYNLIB_FN(Archive(), archive_entry_set_mtime)(a0, a1, a2); }
void archive_entry_set_pathname(struct archive_entry *a0, const char *a1) { return ZP_DYNLIB_FN(Archive(), archive_entry_set_pathname)(a0, a1); }
void archive_entry_set_perm(struct archive_entry *a0, mode_t a1) { return ZP_DYNLIB_FN(Archive(), archive_entry_set_perm)(a0, a1); }
void archive_entry_set_size(struct archive_entry *a0, la_int64_t a1) { return ZP_DYNLIB_FN(Archive(), archive_entry_set_size)(a0, a1); }
void archive_entry_set_symlink(struct archive_entry *a0, const char *a1) { return ZP_DYNLIB_FN(Archive(), archive_entry_set_symlink)(a0, a1); }
const char *archive_entry_symlink(struct archive_entry *a0) { return ZP_DYNLIB_FN(Archive(), archive_entry_symlink)(a0); }
const char *archive_error_string(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_error_string)(a0); }
int archive_read_close(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_read_close)(a0); }
la_ssize_t archive_read_data(struct archive *a0, void *a1, size_t a2) { return ZP_DYNLIB_FN(Archive(), archive_read_data)(a0, a1, a2); }
// The library fills the two out-pointers and the offset. The forwarder only passes the addresses
// through, so their lifetime rules stay those of libarchive.
int archive_read_data_block(struct archive *a0, const void **a1, size_t *a2, la_int64_t *a3) { return ZP_DYNLIB_FN(Archive(), archive_read_data_block)(a0, a1, a2, a3); }
int archive_read_free(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_read_free)(a0); }
struct archive *archive_read_new(void) { return ZP_DYNLIB_FN(Archive(), archive_read_new)(); }
// The out-pointer is passed through untouched, so what the library writes there reaches the caller
// directly.
int archive_read_next_header(struct archive *a0, struct archive_entry **a1) { return ZP_DYNLIB_FN(Archive(), archive_read_next_header)(a0, a1); }
int archive_read_open_fd(struct archive *a0, int a1, size_t a2) { return ZP_DYNLIB_FN(Archive(), archive_read_open_fd)(a0, a1, a2); }
int archive_read_open_filename(struct archive *a0, const char *a1, size_t a2) { return ZP_DYNLIB_FN(Archive(), archive_read_open_filename)(a0, a1, a2); }
int archive_read_open_memory(struct archive *a0, const void *a1, size_t a2) { return ZP_DYNLIB_FN(Archive(), archive_read_open_memory)(a0, a1, a2); }
int archive_read_support_filter_gzip(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_read_support_filter_gzip)(a0); }
int archive_read_support_format_tar(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_read_support_format_tar)(a0); }
int archive_read_support_format_zip(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_read_support_format_zip)(a0); }
int archive_read_support_format_zip_seekable(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_read_support_format_zip_seekable)(a0); }
int archive_write_add_filter_gzip(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_write_add_filter_gzip)(a0); }
int archive_write_close(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_write_close)(a0); }
la_ssize_t archive_write_data(struct archive *a0, const void *a1, size_t a2) { return ZP_DYNLIB_FN(Archive(), archive_write_data)(a0, a1, a2); }
int archive_write_free(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_write_free)(a0); }
int archive_write_header(struct archive *a0, struct archive_entry *a1) { return ZP_DYNLIB_FN(Archive(), archive_write_header)(a0, a1); }
struct archive *archive_write_new(void) { return ZP_DYNLIB_FN(Archive(), archive_write_new)(); }
// The three callback parameters are function-pointer types from archive.h. libarchive later calls
// those functions itself, directly, without passing back through any forwarder.
int archive_write_open(struct archive *a0, void *a1, archive_open_callback (*a2), archive_write_callback (*a3), archive_close_callback (*a4)) { return ZP_DYNLIB_FN(Archive(), archive_write_open)(a0, a1, a2, a3, a4); }
int archive_write_open_fd(struct archive *a0, int a1) { return ZP_DYNLIB_FN(Archive(), archive_write_open_fd)(a0, a1); }
int archive_write_open_filename(struct archive *a0, const char *a1) { return ZP_DYNLIB_FN(Archive(), archive_write_open_filename)(a0, a1); }
int archive_write_set_bytes_in_last_block(struct archive *a0, int a1) { return ZP_DYNLIB_FN(Archive(), archive_write_set_bytes_in_last_block)(a0, a1); }
int archive_write_set_bytes_per_block(struct archive *a0, int a1) { return ZP_DYNLIB_FN(Archive(), archive_write_set_bytes_per_block)(a0, a1); }
int archive_write_set_format_pax_restricted(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_write_set_format_pax_restricted)(a0); }
int archive_write_set_format_zip(struct archive *a0) { return ZP_DYNLIB_FN(Archive(), archive_write_set_format_zip)(a0); }
// Every libarchive function the program calls needs a forwarder in this list, because the library
// itself is reached only through dlsym.
int archive_write_set_options(struct archive *a0, const char *a1) { return ZP_DYNLIB_FN(Archive(), archive_write_set_options)(a0, a1); }
}  // extern "C"
