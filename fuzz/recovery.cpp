// Recovery records: the JSON file that carries a buffer's unsaved text. A record that reads must
// write back and read again to the same value, or unsaved work would change on its way back.
#include "recovery/recovery.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::recovery;
    auto snapshot = parse(kiv::fuzz::text_of(data, size));
    if (!snapshot)
        return 0;
    (void)snapshot->owner_name();
    if (auto written = to_json(*snapshot)) {
        auto again = parse(*written);
        kiv::fuzz::check(again && *again == *snapshot, "a recovery record does not read back");
    }
    return 0;
}
