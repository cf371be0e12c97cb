// Git's configuration listing ("config --show-origin --null --path --list"), as the status
// preparation reads it, and the private configuration built from it.
#include "check.h"
#include "git/command.h"

#include <string_view>

namespace git = kiv::git::command;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto listing = git::parse_config_listing(kiv::fuzz::text_of(data, size));
    if (!listing) {
        kiv::fuzz::check(!listing.error().message().empty(), "a listing error has a message");
        return 0;
    }
    for (const git::ConfigEntry& entry : listing->entries) {
        const git::ConfigEntry* last = listing->last(entry.key);
        kiv::fuzz::check(last && last->key == entry.key, "every key is found again");
        (void)git::needs_path_interpolation(entry.value.value_or(""));
    }
    for (std::string_view format : {std::string_view("sha1"), std::string_view("sha256")})
        (void)git::isolated_config_from(*listing, format);
    return 0;
}
