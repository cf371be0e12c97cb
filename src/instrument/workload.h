// A diagnostics workload: the JSON file that says which measurement run to make.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::instrument::diagnostics {

// The kinds of workload a diagnostics run knows.
enum class Kind {
    EmptyLaunch,
    ProjectLaunch,
    ExistingWindow,
    Edits,
    DeepScroll,
    WrappedLines,
    ParseBurst,
    LoadDuringInput,
};

// The spelling of a kind in workload files and reports ("empty-launch", ...).
std::string_view kind_name(Kind kind);
// The kind spelled `name`, or none.
std::optional<Kind> kind_from_name(std::string_view name);

// Workload is one measurement run as its file describes it.
struct Workload {
    std::uint32_t schema_version = 0;
    std::string id;
    Kind kind = Kind::EmptyLaunch;
    std::filesystem::path fixture;
    std::optional<std::filesystem::path> secondary;
    std::uint64_t samples = 0;

    friend bool operator==(const Workload&, const Workload&) = default;
};

// Reads a workload from JSON: an object with the six keys (unknown keys ignored, none given
// twice), or an array of the six values in order.
Result<Workload> parse_workload(std::string_view json);

// The diagnostics run configuration: the report path and the workload.
struct Config {
    std::filesystem::path output;
    Workload workload;
};

} // namespace kiv::instrument::diagnostics
