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

#define KIV_ENTRY(name) decltype(&::name) name = nullptr

// The transfer library's entry points.
struct Curl {
    KIV_ENTRY(curl_global_init);
    KIV_ENTRY(curl_easy_init);
    KIV_ENTRY(curl_easy_setopt);
    KIV_ENTRY(curl_easy_getinfo);
    KIV_ENTRY(curl_easy_perform);
    KIV_ENTRY(curl_easy_cleanup);
    KIV_ENTRY(curl_easy_strerror);
};

// The OpenPGP library's entry points.
struct Rnp {
    KIV_ENTRY(rnp_ffi_create);
    KIV_ENTRY(rnp_ffi_destroy);
    KIV_ENTRY(rnp_input_from_memory);
    KIV_ENTRY(rnp_input_destroy);
    KIV_ENTRY(rnp_import_keys);
    KIV_ENTRY(rnp_get_public_key_count);
    KIV_ENTRY(rnp_result_to_string);
    KIV_ENTRY(rnp_op_verify_detached_create);
    KIV_ENTRY(rnp_op_verify_execute);
    KIV_ENTRY(rnp_op_verify_get_signature_count);
    KIV_ENTRY(rnp_op_verify_get_signature_at);
    KIV_ENTRY(rnp_op_verify_destroy);
    KIV_ENTRY(rnp_op_verify_signature_get_handle);
    KIV_ENTRY(rnp_op_verify_signature_get_hash);
    KIV_ENTRY(rnp_op_verify_signature_get_status);
    KIV_ENTRY(rnp_op_verify_signature_get_key);
    KIV_ENTRY(rnp_signature_get_type);
    KIV_ENTRY(rnp_signature_handle_destroy);
    KIV_ENTRY(rnp_key_is_primary);
    KIV_ENTRY(rnp_key_handle_destroy);
    KIV_ENTRY(rnp_buffer_destroy);
};

// The archive library's entry points.
struct Archive {
    KIV_ENTRY(archive_read_new);
    KIV_ENTRY(archive_read_free);
    KIV_ENTRY(archive_read_support_filter_gzip);
    KIV_ENTRY(archive_read_support_format_tar);
    KIV_ENTRY(archive_read_open_filename);
    KIV_ENTRY(archive_read_next_header);
    KIV_ENTRY(archive_read_data_block);
    KIV_ENTRY(archive_write_disk_new);
    KIV_ENTRY(archive_write_disk_set_options);
    KIV_ENTRY(archive_write_header);
    KIV_ENTRY(archive_write_data_block);
    KIV_ENTRY(archive_write_finish_entry);
    KIV_ENTRY(archive_write_close);
    KIV_ENTRY(archive_write_free);
    KIV_ENTRY(archive_error_string);
    KIV_ENTRY(archive_entry_pathname);
    KIV_ENTRY(archive_entry_set_pathname);
    KIV_ENTRY(archive_entry_filetype);
    KIV_ENTRY(archive_entry_hardlink);
    KIV_ENTRY(archive_entry_symlink);
    KIV_ENTRY(archive_entry_size);
    KIV_ENTRY(archive_entry_perm);
    KIV_ENTRY(archive_entry_set_perm);
};

#undef KIV_ENTRY

// Each library, loaded once per process (thread-safe); an error names the library and why it
// could not be loaded ("could not load libcurl.so.4: ...").
Result<const Curl*> curl();
Result<const Rnp*> rnp();
Result<const Archive*> archive();

} // namespace kiv::updater::libraries
