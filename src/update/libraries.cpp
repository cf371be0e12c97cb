/*
 * Fills the tables of library entry points at run time. Each accessor passes its table type, a
 * library name and a binding lambda to load, which opens the library and resolves the names on the
 * first call. Later calls return the stored table or the stored error.
 */
#include "update/libraries.h"

#include "sys/process.h"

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
    // These statics exist once per table type and binding lambda, so the three libraries do not
    // share them. A failure is kept too: the load is not tried again in this process.
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [&] {
        Result<void*> handle = sys::load_library(soname);
        if (!handle) {
            loaded.error =
                std::string("could not load ") + soname + ": " + handle.error().message();
            return;
        }
        auto symbol = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
                sys::library_symbol(*handle, name));
            // The first missing name is the one reported; the lookups after it still run.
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

// Expects t and symbol in the surrounding lambda. The name serves both as the field and, quoted,
// as the symbol to find.
#define KIV_BIND(name) symbol(t.name, #name);

} // namespace

Result<const Curl*> curl() {
    return load<Curl>(KIV_CURL_SONAME, [](Curl& t, auto&& symbol) { KIV_CURL_ENTRIES(KIV_BIND) });
}

Result<const Rnp*> rnp() {
    return load<Rnp>(KIV_RNP_SONAME, [](Rnp& t, auto&& symbol) { KIV_RNP_ENTRIES(KIV_BIND) });
}

Result<const Archive*> archive() {
    return load<Archive>(KIV_ARCHIVE_SONAME,
                         [](Archive& t, auto&& symbol) { KIV_ARCHIVE_ENTRIES(KIV_BIND) });
}

} // namespace kiv::updater::libraries
