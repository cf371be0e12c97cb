// The release benchmark: its settings from the environment.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace kiv::instrument::benchmark {

// What a benchmark run is given: where to write the report, how many samples, how long to
// stay idle.
struct Settings {
    std::filesystem::path output;
    std::uint64_t samples = 100;
    std::uint64_t idle_ms = 5000;
};

// An unsigned number from the environment variable `name`, `fallback` when it is absent.
// A value that is not UTF-8 or not a number is an error ("invalid <name>" over the cause).
// The range is the caller's to check.
Result<std::uint64_t> setting(const char* name, std::uint64_t fallback);

// The fixture must begin with "// ", so that the workload typed at byte 3 lands inside that
// comment; checked when the mode arms, before any window opens.
Status check_fixture(const std::filesystem::path& fixture);

} // namespace kiv::instrument::benchmark
