// Reading JSON that the program owns: the library keeps the last of two equal keys silently, so
// files whose meaning a repeated key would change are read through this.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The parse of `text`, or an error for bad JSON (the library's message without its tag) or for
// a key given twice in one object ("key \"k\" is given twice").
template <class Json = nlohmann::json> Result<Json> parse_json_unique_keys(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch = [&](int, typename Json::parse_event_t event, Json& parsed) {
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
    } catch (const typename Json::exception& error) {
        std::string message = error.what();
        if (auto tag_end = message.find("] ");
            message.starts_with("[") && tag_end != std::string::npos)
            message.erase(0, tag_end + 2);
        return fail(message);
    }
    if (duplicate)
        return fail("key \"" + *duplicate + "\" is given twice");
    return document;
}

} // namespace kiv
