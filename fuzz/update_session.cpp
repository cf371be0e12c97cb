// The update session file: read by a new process after an update restart. A session that reads
// must write back and read again to the same windows, or unsaved buffers would change on the way.
#include "check.h"
#include "update/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::updater::session;
    auto session = parse(kiv::fuzz::text_of(data, size));
    if (!session)
        return 0;
    if (auto written = to_json(*session)) {
        auto again = parse(*written);
        kiv::fuzz::check(again && *again == *session, "an update session does not read back");
    }
    return 0;
}
