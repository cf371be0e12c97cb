#include "instrument/benchmark.h"

#include "sys/environment.h"
#include "sys/files.h"

namespace kiv::instrument::benchmark {

Result<std::uint64_t> setting(const char* name, std::uint64_t fallback) {
    auto value = TRY(sys::env_lookup(name));
    if (!value)
        return fallback;
    return sys::parse_unsigned(*value).context(std::string("invalid ") + name);
}

Status check_fixture(const std::filesystem::path& fixture) {
    // Only the first bytes: a large fixture must not be read whole before the window opens.
    sys::FileReadOptions first_bytes = sys::ANY_FILE;
    first_bytes.prefix_bytes = 3;
    std::string text = TRY(sys::read_file(fixture, first_bytes)).bytes;
    if (text != "// ")
        return fail("benchmark fixture must start with a comment");
    return ok();
}

} // namespace kiv::instrument::benchmark
