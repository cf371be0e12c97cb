/*
 * Derives the names under which editor snapshots are kept: the same path hashes to the same key in
 * any process, while untitled keys and owner ids join the process id to an atomic counter, so
 * threads asking at once get different values.
 */
#include "recovery/recovery_keys.h"

#include "base/hash.h"
#include "base/utf8.h"
#include "sys/process.h"

#include <chrono>
#include <cstdio>

namespace kiv::recovery {

std::atomic<std::uint64_t> UNTITLED{1};
std::atomic<std::uint64_t> OWNERS{1};

std::string key_for(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return "untitled-" + std::to_string(sys::own_pid()) + "-" +
               std::to_string(UNTITLED.fetch_add(1));
    }
    const std::string& native = path->native();
    std::string text = text::utf8::first_invalid(native) ? text::utf8::sanitize(native) : native;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
    return hex;
}

const std::string& owner_process() {
    // A function-local static is initialised once even when several threads call, so all owner ids
    // of the process share this prefix; the clock reading tells apart processes that reuse a pid.
    static const std::string process = [] {
        auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        char hex[17];
        std::snprintf(hex, sizeof hex, "%llx",
                      static_cast<unsigned long long>(since_epoch > 0 ? since_epoch : 0));
        return std::to_string(sys::own_pid()) + "-" + hex;
    }();
    return process;
}

std::string new_owner() {
    return owner_process() + "-" + std::to_string(OWNERS.fetch_add(1));
}

} // namespace kiv::recovery
