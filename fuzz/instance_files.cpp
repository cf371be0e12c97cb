// The JSON files of the single-instance layer: instance.json (the running instance's endpoint),
// launch files handed to a successor, and one frame body; each record that reads must write
// back and read again to the same value.
#include "check.h"
#include "instance/instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::instance;
    std::string_view text = kiv::fuzz::text_of(data, size);
    if (auto endpoint = parse_endpoint(text)) {
        auto again = parse_endpoint(to_json(*endpoint));
        kiv::fuzz::check(again && *again == *endpoint, "an endpoint does not read back");
    }
    if (auto launches = parse_open_requests(text)) {
        for (const OpenRequest& launch : *launches) {
            (void)launch.debug();
            (void)launch.batches();
        }
        if (auto written = to_json(*launches)) {
            auto again = parse_open_requests(*written);
            kiv::fuzz::check(again && *again == *launches, "launches do not read back");
        }
    }
    if (auto launch = parse_open_request(text)) {
        if (auto written = to_json(*launch)) {
            auto again = parse_open_request(*written);
            kiv::fuzz::check(again && *again == *launch, "a launch does not read back");
        }
    }
    if (auto request = parse_request(text)) {
        if (auto written = to_json(*request)) {
            auto again = parse_request(*written);
            kiv::fuzz::check(again && *again == *request, "a frame body does not read back");
        }
    }
    return 0;
}
