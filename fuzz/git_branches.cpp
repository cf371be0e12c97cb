// `for-each-ref` output as the branch picker reads it: no line may become a row without a name.
#include "check.h"
#include "git/branches.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& branch : kiv::git::parse_branches(kiv::fuzz::text_of(data, size)))
        kiv::fuzz::check(!branch.name.empty(), "a branch row has a name");
    return 0;
}
