/*
 * Turns the JSON text of a workload into a checked Workload and maps kinds to and from their
 * spellings. parse_workload lets an object or an array fill the same six slots with pointers into
 * the parsed document, then from_values checks and copies the values in key order and stops at the
 * first wrong one. The key table fixes both the array order and the slot numbers, so the indexes
 * in from_values must change with it.
 */
#include "instrument/workload.h"

#include "base/json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <vector>

namespace kiv::instrument::diagnostics {
namespace {

using nlohmann::json;

// Both lookups and the list in the unknown-kind message read this table, so a new Kind needs a row
// here; without one, kind_name returns an empty view.
constexpr std::array<std::pair<Kind, std::string_view>, 8> kKinds = {{
    {Kind::EmptyLaunch, "empty-launch"},
    {Kind::ProjectLaunch, "project-launch"},
    {Kind::ExistingWindow, "existing-window"},
    {Kind::Edits, "edits"},
    {Kind::DeepScroll, "deep-scroll"},
    {Kind::WrappedLines, "wrapped-lines"},
    {Kind::ParseBurst, "parse-burst"},
    {Kind::LoadDuringInput, "load-during-input"},
}};

constexpr std::array<std::string_view, 6> kKeys = {"schema_version", "id",        "kind",
                                                   "fixture",        "secondary", "samples"};

Error wrong(std::string_view key, std::string_view expected) {
    return Error("\"" + std::string(key) + "\" must be " + std::string(expected));
}

// Reads the six values in key order; `values[i]` is null for an absent optional value.
Result<Workload> from_values(const std::array<const json*, 6>& values) {
    Workload workload;
    // An array fills every slot, so only an object can fail here.
    for (size_t i = 0; i < kKeys.size(); ++i)
        if (!values[i] && kKeys[i] != "secondary")
            return fail("missing key \"" + std::string(kKeys[i]) + "\"");

    const json& version = *values[0];
    // A negative or fractional number is not unsigned, so -1 and 1.0 fail. The range is tested at
    // 64 bits, before the cast, which would turn 4294967296 into 0.
    if (!version.is_number_unsigned() ||
        version.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return fail(wrong("schema_version", "an unsigned 32-bit integer"));
    workload.schema_version = static_cast<std::uint32_t>(version.get<std::uint64_t>());

    if (!values[1]->is_string())
        return fail(wrong("id", "a string"));
    workload.id = values[1]->get<std::string>();

    if (!values[2]->is_string())
        return fail(wrong("kind", "a string"));
    auto kind = kind_from_name(values[2]->get<std::string>());
    if (!kind) {
        std::string names;
        for (const auto& [_, name] : kKinds)
            names += (names.empty() ? "" : ", ") + std::string(name);
        return fail("unknown workload kind \"" + values[2]->get<std::string>() +
                    "\", expected one of " + names);
    }
    workload.kind = *kind;

    if (!values[3]->is_string())
        return fail(wrong("fixture", "a path string"));
    workload.fixture = values[3]->get<std::string>();

    // An absent key and an explicit null both leave `secondary` empty, while an empty string gives
    // a present but empty path.
    if (values[4] && !values[4]->is_null()) {
        if (!values[4]->is_string())
            return fail(wrong("secondary", "a path string or null"));
        workload.secondary = values[4]->get<std::string>();
    }

    if (!values[5]->is_number_unsigned())
        return fail(wrong("samples", "an unsigned 64-bit integer"));
    workload.samples = values[5]->get<std::uint64_t>();
    return workload;
}

} // namespace

std::string_view kind_name(Kind kind) {
    for (const auto& [value, name] : kKinds)
        if (value == kind)
            return name;
    return {};
}

std::optional<Kind> kind_from_name(std::string_view name) {
    for (const auto& [value, spelled] : kKinds)
        if (spelled == name)
            return value;
    return std::nullopt;
}

Result<Workload> parse_workload(std::string_view text) {
    json document = TRY(parse_json_unique_keys(text));

    // These point into `document`, which must stay alive and unchanged until from_values has
    // copied the values out.
    std::array<const json*, 6> values{};
    if (document.is_object()) {
        for (size_t i = 0; i < kKeys.size(); ++i)
            if (auto found = document.find(std::string(kKeys[i])); found != document.end())
                values[i] = &*found;
    } else if (document.is_array()) {
        if (document.size() != kKeys.size())
            return fail("a workload array holds exactly 6 values, not " +
                        std::to_string(document.size()));
        for (size_t i = 0; i < kKeys.size(); ++i)
            values[i] = &document[i];
    } else {
        return fail("a workload is a JSON object");
    }
    return from_values(values);
}

} // namespace kiv::instrument::diagnostics
