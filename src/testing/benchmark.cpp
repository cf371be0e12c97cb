#include "testing/benchmark.h"

#include "sys/env.h"
#include "sys/numbers.h"

namespace kiv::benchmark {

Result<std::uint64_t> setting(const char* name, std::uint64_t fallback) {
    auto value = TRY(sys::env_lookup(name));
    if (!value)
        return fallback;
    return sys::parse_unsigned(*value).context(std::string("invalid ") + name);
}

} // namespace kiv::benchmark
