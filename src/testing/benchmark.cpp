#include "testing/benchmark.h"

#include "sys/environment.h"
#include "sys/files.h"

namespace kiv::benchmark {

Result<std::uint64_t> setting(const char* name, std::uint64_t fallback) {
    auto value = TRY(sys::env_lookup(name));
    if (!value)
        return fallback;
    return sys::parse_unsigned(*value).context(std::string("invalid ") + name);
}

Status check_fixture(const std::filesystem::path& fixture) {
    // Only the first bytes: a large fixture must not be read whole before the window opens.
    auto text = TRY(sys::read_file_prefix(fixture, 3));
    if (text != "// ")
        return fail("benchmark fixture must start with a comment");
    return ok();
}

} // namespace kiv::benchmark
