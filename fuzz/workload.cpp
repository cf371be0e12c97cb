// Diagnostics workload files: an object of six keys or an array of six values.
#include "instrument/workload.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kiv::instrument::diagnostics::parse_workload(kiv::fuzz::text_of(data, size));
    return 0;
}
