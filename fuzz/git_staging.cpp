// The staging lists: "diff --patch-with-raw -z" output split into its raw records and each
// file's patch section, with the hunk byte ranges the staging actions cut patches from.
#include "check.h"
#include "git/staging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::git::staging;
    auto files = split_combined(kiv::fuzz::text_of(data, size));
    if (!files)
        return 0;
    for (const File& file : *files) {
        kiv::fuzz::check(file.header_len <= file.patch.size(), "a header longer than its patch");
        for (const auto& range : file.hunk_ranges)
            kiv::fuzz::check(range.start <= range.end && range.end <= file.patch.size(),
                             "a hunk range outside its patch");
    }
    return 0;
}
