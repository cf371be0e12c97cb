#include "update/libraries.h"

#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace kiv::updater::libraries {

namespace {

// Looks every entry up in the library `soname`; the table stays unusable when one is missing.
template <typename Table, typename Bind>
Result<const Table*> load(const char* soname, Bind&& bind) {
    struct Loaded {
        Table table;
        std::optional<std::string> error;
    };
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [&] {
        void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            loaded.error = std::string("could not load ") + soname + ": " + (why ? why : "");
            return;
        }
        // Kept loaded for the rest of the run: the entry points must stay valid.
        auto symbol = [&](auto& entry, const char* name) {
            entry =
                reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(handle, name));
            if (!entry && !loaded.error)
                loaded.error =
                    std::string("could not load ") + soname + ": " + name + " is missing";
        };
        bind(loaded.table, symbol);
    });
    if (loaded.error)
        return fail(*loaded.error);
    return &loaded.table;
}

#define KIV_BIND(name) symbol(t.name, #name)

} // namespace

Result<const Curl*> curl() {
    return load<Curl>(KIV_CURL_SONAME, [](Curl& t, auto&& symbol) {
        KIV_BIND(curl_global_init);
        KIV_BIND(curl_easy_init);
        KIV_BIND(curl_easy_setopt);
        KIV_BIND(curl_easy_getinfo);
        KIV_BIND(curl_easy_perform);
        KIV_BIND(curl_easy_cleanup);
        KIV_BIND(curl_easy_strerror);
    });
}

Result<const Rnp*> rnp() {
    return load<Rnp>(KIV_RNP_SONAME, [](Rnp& t, auto&& symbol) {
        KIV_BIND(rnp_ffi_create);
        KIV_BIND(rnp_ffi_destroy);
        KIV_BIND(rnp_input_from_memory);
        KIV_BIND(rnp_input_destroy);
        KIV_BIND(rnp_import_keys);
        KIV_BIND(rnp_get_public_key_count);
        KIV_BIND(rnp_result_to_string);
        KIV_BIND(rnp_op_verify_detached_create);
        KIV_BIND(rnp_op_verify_execute);
        KIV_BIND(rnp_op_verify_get_signature_count);
        KIV_BIND(rnp_op_verify_get_signature_at);
        KIV_BIND(rnp_op_verify_destroy);
        KIV_BIND(rnp_op_verify_signature_get_handle);
        KIV_BIND(rnp_op_verify_signature_get_hash);
        KIV_BIND(rnp_op_verify_signature_get_status);
        KIV_BIND(rnp_op_verify_signature_get_key);
        KIV_BIND(rnp_signature_get_type);
        KIV_BIND(rnp_signature_handle_destroy);
        KIV_BIND(rnp_key_is_primary);
        KIV_BIND(rnp_key_handle_destroy);
        KIV_BIND(rnp_buffer_destroy);
    });
}

Result<const Archive*> archive() {
    return load<Archive>(KIV_ARCHIVE_SONAME, [](Archive& t, auto&& symbol) {
        KIV_BIND(archive_read_new);
        KIV_BIND(archive_read_free);
        KIV_BIND(archive_read_support_filter_gzip);
        KIV_BIND(archive_read_support_format_tar);
        KIV_BIND(archive_read_open_filename);
        KIV_BIND(archive_read_next_header);
        KIV_BIND(archive_read_data_block);
        KIV_BIND(archive_write_disk_new);
        KIV_BIND(archive_write_disk_set_options);
        KIV_BIND(archive_write_header);
        KIV_BIND(archive_write_data_block);
        KIV_BIND(archive_write_finish_entry);
        KIV_BIND(archive_write_close);
        KIV_BIND(archive_write_free);
        KIV_BIND(archive_error_string);
        KIV_BIND(archive_entry_pathname);
        KIV_BIND(archive_entry_set_pathname);
        KIV_BIND(archive_entry_filetype);
        KIV_BIND(archive_entry_hardlink);
        KIV_BIND(archive_entry_symlink);
        KIV_BIND(archive_entry_size);
        KIV_BIND(archive_entry_perm);
        KIV_BIND(archive_entry_set_perm);
    });
}

} // namespace kiv::updater::libraries
