// git's "status --porcelain -z" output.
#include "check.h"
#include "git/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kiv::git::parse_status(kiv::fuzz::text_of(data, size));
    return 0;
}
