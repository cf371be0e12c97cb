// A repository's index file, read for its tracked paths without running git. The input is the
// index without its trailing checksum: an all-zero one is appended, which the reader accepts as
// git does, so the search reaches the entries instead of stopping at the checksum.
#include "check.h"
#include "git/index_file.h"

#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kiv::fuzz::text_of(data, size);
    for (std::size_t hash_size : {kiv::git::SHA1_SIZE, std::size_t(32)}) {
        std::string bytes(text);
        bytes.append(hash_size, '\0');
        std::optional<std::string> paths = kiv::git::index_paths(bytes, hash_size);
        if (!paths)
            continue;
        // Every listed path is non-empty and ends with its NUL.
        kiv::fuzz::check(paths->empty() || paths->back() == '\0', "the listing ends with a NUL");
        kiv::fuzz::check(paths->find(std::string_view("\0\0", 2)) == std::string::npos &&
                             (paths->empty() || paths->front() != '\0'),
                         "no listed path is empty");
    }
    // The raw input with whatever checksum it carries must not crash either.
    (void)kiv::git::index_paths(text);
    return 0;
}
