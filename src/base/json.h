// Reading JSON that the program owns: the library keeps the last of two equal keys silently, so
// files whose meaning a repeated key would change are read through this.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

namespace json_detail {

// Thrown from a parser callback to stop at once: the library has no other way to end a parse
// early, and a value nested past the cap must never be built (copying or printing it recurses).
struct TooDeep {};

inline std::string too_deep(std::size_t max_depth) {
    return "nested deeper than " + std::to_string(max_depth) + " levels";
}

inline std::string without_tag(std::string message) {
    if (auto tag_end = message.find("] "); message.starts_with("[") && tag_end != std::string::npos)
        message.erase(0, tag_end + 2);
    return message;
}

} // namespace json_detail

inline constexpr std::size_t UNLIMITED_JSON_DEPTH = std::numeric_limits<std::size_t>::max();

// The parse of `text`, or an error for bad JSON (the library's message without its tag), for
// a key given twice in one object ("key \"k\" is given twice"), or for arrays and objects
// nested more than `max_depth` deep ("nested deeper than N levels", refused while parsing).
template <class Json = nlohmann::json>
Result<Json> parse_json_unique_keys(std::string_view text,
                                    std::size_t max_depth = UNLIMITED_JSON_DEPTH) {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch = [&](int depth, typename Json::parse_event_t event, Json& parsed) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth)
            throw json_detail::TooDeep{};
        if (event == Json::parse_event_t::object_start)
            open_objects.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Json::parse_event_t::key && !open_objects.empty() &&
                 !open_objects.back().insert(parsed.template get<std::string>()).second &&
                 !duplicate)
            duplicate = parsed.template get<std::string>();
        return true;
    };
    Json document;
    try {
        document = Json::parse(text.begin(), text.end(), watch);
    } catch (const json_detail::TooDeep&) {
        return fail(json_detail::too_deep(max_depth));
    } catch (const typename Json::exception& error) {
        return fail(json_detail::without_tag(error.what()));
    }
    if (duplicate)
        return fail("key \"" + *duplicate + "\" is given twice");
    return document;
}

// The parse of `text` (a repeated key keeps its last value), refusing arrays and objects nested
// more than `max_depth` deep while parsing.
template <class Json = nlohmann::json>
Result<Json> parse_json_nested_at_most(std::string_view text, std::size_t max_depth) {
    auto watch = [&](int depth, typename Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth)
            throw json_detail::TooDeep{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), watch);
    } catch (const json_detail::TooDeep&) {
        return fail(json_detail::too_deep(max_depth));
    } catch (const typename Json::exception& error) {
        return fail(json_detail::without_tag(error.what()));
    }
}

} // namespace kiv
