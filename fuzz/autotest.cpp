// Autotest scripts: the steps of KIV_AUTOTEST and the keystrokes a typing step sends.
#include "testing/autotest.h"
#include "check.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::autotest;
    for (const Step& step : parse_script(kiv::fuzz::text_of(data, size))) {
        if (step.size)
            kiv::fuzz::check(std::isfinite(step.size->width) && step.size->width > 0 &&
                                 std::isfinite(step.size->height) && step.size->height > 0,
                             "a resize step with an unusable size");
    }
    return 0;
}
