// The update channel's libraries (transfers, signatures, archives), loaded the first time an
// update needs them instead of with the program: most runs never check, and loading them costs
// every start-up a noticeable part of its time.
#pragma once

#include "base/result.h"

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK // the checking macros would hide the entry points below
#endif
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <rnp/rnp.h>

namespace kiv::updater::libraries {

// Turns one name of a list into a pointer field of the same name. The type comes from the
// library's own header, so a call through the field is checked like a direct call. The leading ::
// reaches the global function rather than the field being declared. Because decltype does not
// evaluate its operand, no reference to the function is left for the linker. For example,
// curl_easy_init becomes a field curl_easy_init of type pointer to that function, null until load
// fills it.
#define KIV_ENTRY(name) decltype(&::name) name = nullptr;

// The transfer library's entry points.
#define KIV_CURL_ENTRIES(X)                                                                        \
    X(curl_global_init)                                                                            \
    X(curl_easy_init)                                                                              \
    X(curl_easy_setopt)                                                                            \
    X(curl_easy_getinfo)                                                                           \
    X(curl_easy_perform)                                                                           \
    X(curl_easy_cleanup)                                                                           \
    X(curl_easy_strerror)

// Use it only through a successful curl() result, which has found every field. A table made
// directly holds null pointers. To call another function of the library, add its name to the list
// above: the field here and the lookup in load both follow from that list.
struct Curl {
    // curl_easy_setopt and curl_easy_getinfo stay variadic as fields, and with the checking macros
    // off the compiler does not check their last argument. Numeric options must therefore be
    // passed as long, as in 0L, and results must be read into the type that the option names.
    KIV_CURL_ENTRIES(KIV_ENTRY)
};

// The OpenPGP library's entry points.
#define KIV_RNP_ENTRIES(X)                                                                         \
    X(rnp_ffi_create)                                                                              \
    X(rnp_ffi_destroy)                                                                             \
    X(rnp_input_from_memory)                                                                       \
    X(rnp_input_destroy)                                                                           \
    X(rnp_import_keys)                                                                             \
    X(rnp_get_public_key_count)                                                                    \
    X(rnp_result_to_string)                                                                        \
    X(rnp_op_verify_detached_create)                                                               \
    X(rnp_op_verify_execute)                                                                       \
    X(rnp_op_verify_get_signature_count)                                                           \
    X(rnp_op_verify_get_signature_at)                                                              \
    X(rnp_op_verify_destroy)                                                                       \
    X(rnp_op_verify_signature_get_handle)                                                          \
    X(rnp_op_verify_signature_get_hash)                                                            \
    X(rnp_op_verify_signature_get_status)                                                          \
    X(rnp_op_verify_signature_get_key)                                                             \
    X(rnp_signature_get_type)                                                                      \
    X(rnp_signature_handle_destroy)                                                                \
    X(rnp_key_is_primary)                                                                          \
    X(rnp_key_is_valid)                                                                            \
    X(rnp_key_is_revoked)                                                                          \
    X(rnp_key_is_expired)                                                                          \
    X(rnp_key_allows_usage)                                                                        \
    X(rnp_key_get_primary_fprint)                                                                  \
    X(rnp_key_handle_destroy)                                                                      \
    X(rnp_buffer_destroy)

// Most of these functions report through an rnp_result_t and hand their result back through a
// pointer argument. The caller owns what it gets that way: handles go to the destroy function of
// their kind, and strings go to rnp_buffer_destroy. The text from rnp_result_to_string is the
// exception and is not freed.
struct Rnp {
    // A name that the installed library does not export makes the whole table unavailable, so each
    // addition to the list also raises what the library must offer.
    KIV_RNP_ENTRIES(KIV_ENTRY)
};

// The archive library's entry points.
#define KIV_ARCHIVE_ENTRIES(X)                                                                     \
    X(archive_read_new)                                                                            \
    X(archive_read_free)                                                                           \
    X(archive_read_support_filter_gzip)                                                            \
    X(archive_read_support_format_tar)                                                             \
    X(archive_read_open_filename)                                                                  \
    X(archive_read_next_header)                                                                    \
    X(archive_read_data_block)                                                                     \
    X(archive_write_disk_new)                                                                      \
    X(archive_write_disk_set_options)                                                              \
    X(archive_write_header)                                                                        \
    X(archive_write_data_block)                                                                    \
    X(archive_write_finish_entry)                                                                  \
    X(archive_write_close)                                                                         \
    X(archive_write_free)                                                                          \
    X(archive_error_string)                                                                        \
    X(archive_entry_pathname)                                                                      \
    X(archive_entry_set_pathname)                                                                  \
    X(archive_entry_filetype)                                                                      \
    X(archive_entry_hardlink)                                                                      \
    X(archive_entry_symlink)                                                                       \
    X(archive_entry_size)                                                                          \
    X(archive_entry_perm)                                                                          \
    X(archive_entry_set_perm)

// The reading functions cover gzip and tar, and the archive_write_disk functions create the
// entries on disk. A reader from archive_read_new is released with archive_read_free, a disk
// writer with archive_write_free. An entry handed out by archive_read_next_header belongs to the
// reader and is reused for the next header, so its strings must be copied if they are needed
// longer.
struct Archive {
    // Every field starts as null, which is also what load tests for after each lookup.
    KIV_ARCHIVE_ENTRIES(KIV_ENTRY)
};

// Each library, loaded once per process (thread-safe); an error names the library and why it
// could not be loaded ("could not load libcurl.so.4: ...").
Result<const Curl*> curl();
// The table is a static that lives until the process ends, so callers may keep the pointer and
// must not free it.
Result<const Rnp*> rnp();
// Independent of the other two: a missing archive library leaves transfers and signature checks
// usable.
Result<const Archive*> archive();

} // namespace kiv::updater::libraries
