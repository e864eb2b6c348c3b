// The libgit2 functions the program calls, bound on first use (see dynlib.h).
#include <git2.h>

#include "platform/dynlib/dynlib.h"

using zp::dynlib::Git2;

extern "C" {

// Same form as the other forwarders: the C name and header signature are kept, and the real
// libgit2 address is looked up once per function, on its first call, through Git2().
const git_signature *git_commit_author(const git_commit *a0) { return ZP_DYNLIB_FN(Git2(), git_commit_author)(a0); }
void git_commit_free(git_commit *a0) { return ZP_DYNLIB_FN(Git2(), git_commit_free)(a0); }
int git_commit_lookup(git_commit **a0, git_repository *a1, const git_oid *a2) { return ZP_DYNLIB_FN(Git2(), git_commit_lookup)(a0, a1, a2); }
const char *git_commit_message_raw(const git_commit *a0) { return ZP_DYNLIB_FN(Git2(), git_commit_message_raw)(a0); }
void git_config_free(git_config *a0) { return ZP_DYNLIB_FN(Git2(), git_config_free)(a0); }
void git_config_iterator_free(git_config_iterator *a0) { return ZP_DYNLIB_FN(Git2(), git_config_iterator_free)(a0); }
int git_config_iterator_new(git_config_iterator **a0, const git_config *a1) { return ZP_DYNLIB_FN(Git2(), git_config_iterator_new)(a0, a1); }
int git_config_next(git_config_entry **a0, git_config_iterator *a1) { return ZP_DYNLIB_FN(Git2(), git_config_next)(a0, a1); }
// Resolved from the same library handle as the calls whose failures it reports, so it reads that
// library's error state.
const git_error *git_error_last(void) { return ZP_DYNLIB_FN(Git2(), git_error_last)(); }
// Any forwarder may be the first to load libgit2, this one included. A missing library ends the
// process before this can return.
int git_libgit2_init(void) { return ZP_DYNLIB_FN(Git2(), git_libgit2_init)(); }
char *git_oid_tostr(char *a0, size_t a1, const git_oid *a2) { return ZP_DYNLIB_FN(Git2(), git_oid_tostr)(a0, a1, a2); }
int git_reference_name_to_id(git_oid *a0, git_repository *a1, const char *a2) { return ZP_DYNLIB_FN(Git2(), git_reference_name_to_id)(a0, a1, a2); }
int git_repository_config_snapshot(git_config **a0, git_repository *a1) { return ZP_DYNLIB_FN(Git2(), git_repository_config_snapshot)(a0, a1); }
void git_repository_free(git_repository *a0) { return ZP_DYNLIB_FN(Git2(), git_repository_free)(a0); }
int git_repository_is_bare(const git_repository *a0) { return ZP_DYNLIB_FN(Git2(), git_repository_is_bare)(a0); }
int git_repository_open_ext(git_repository **a0, const char *a1, unsigned int a2, const char *a3) { return ZP_DYNLIB_FN(Git2(), git_repository_open_ext)(a0, a1, a2, a3); }
const git_status_entry *git_status_byindex(git_status_list *a0, size_t a1) { return ZP_DYNLIB_FN(Git2(), git_status_byindex)(a0, a1); }
size_t git_status_list_entrycount(git_status_list *a0) { return ZP_DYNLIB_FN(Git2(), git_status_list_entrycount)(a0); }
void git_status_list_free(git_status_list *a0) { return ZP_DYNLIB_FN(Git2(), git_status_list_free)(a0); }
// The options pointer and the list out-pointer go straight to libgit2, which allocates the list.
// Callers free it with git_status_list_free above.
int git_status_list_new(git_status_list **a0, git_repository *a1, const git_status_options *a2) { return ZP_DYNLIB_FN(Git2(), git_status_list_new)(a0, a1, a2); }
}  // extern "C"
