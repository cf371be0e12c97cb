// Reading an autotest script into its steps; apart from the driver so that the parser builds
// and is exercised without the program's windows.
#include "testing/autotest.h"

#include "base/strings.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace kiv::autotest {

namespace {

// Accepts a trimmed whole decimal number with at most one plus: " +250 " gives 250. An empty
// value, "-5", "1.5", "20ms" or a number too large for 64 bits gives DEFAULT_WAIT_MS, so a badly
// written wait still pauses.
std::uint64_t parse_wait(std::string_view value) {
    value = trim(value);
    // std::from_chars refuses a leading plus, so it is taken off by hand.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        return DEFAULT_WAIT_MS;
    return ms;
}

// A side of "resize:": a float written without blanks, finite and above 0.
std::optional<float> parse_side(std::string_view s) {
    if (s.empty() || is_space(s.front()) || is_space(s.back()))
        return std::nullopt;
    if (s.front() == '+')
        s.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses trailing text such as "800px". std::from_chars also reads "inf" and
    // "nan", which the finite check turns away.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v <= 0)
        return std::nullopt;
    return v;
}

std::optional<gui::Size> parse_size(std::string_view value) {
    // The first "x" splits the sides: "800x600" gives 800 and 600, while "800x600x2" leaves
    // "600x2" as the height and fails.
    auto x = value.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto w = parse_side(value.substr(0, x));
    auto h = parse_side(value.substr(x + 1));
    if (!w || !h)
        return std::nullopt;
    return gui::Size{*w, *h};
}

// A wheel delta, "DX,DY": two finite numbers written without blanks.
std::optional<gui::Point> parse_delta(std::string_view value) {
    const auto comma = value.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    // Unlike parse_side this takes zero and negative numbers, as a wheel turns both ways, but no
    // leading plus: "0,-120" is a delta, "+5,0" is none.
    auto number = [](std::string_view s) -> std::optional<float> {
        float v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
            return std::nullopt;
        return v;
    };
    auto x = number(value.substr(0, comma));
    auto y = number(value.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return gui::Point{*x, *y};
}

// Writes `rest` only on a match, so parse_script can pass the same variable down its whole chain
// of tests. The result is a view into `s`, not a copy.
bool starts_with(std::string_view s, std::string_view prefix, std::string_view& rest) {
    if (!s.starts_with(prefix))
        return false;
    rest = s.substr(prefix.size());
    return true;
}

} // namespace

namespace {

// Whether `have` holds what `want` names: the same scalars, arrays of as many items each holding
// its counterpart, objects with at least `want`'s keys. A script then names the fields it waits
// for, and a dump that gains a field does not stop it.
bool holds(const nlohmann::json& have, const nlohmann::json& want) {
    if (want.is_object()) {
        if (!have.is_object())
            return false;
        for (const auto& [key, value] : want.items())
            if (!have.contains(key) || !holds(have[key], value))
                return false;
        return true;
    }
    if (want.is_array()) {
        // Equal sizes also keep have[i] in range below.
        if (!have.is_array() || have.size() != want.size())
            return false;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!holds(have[i], want[i]))
                return false;
        return true;
    }
    return have == want;
}

} // namespace

bool until_met(std::string_view dump, const Step& step) {
    // With exceptions off, malformed text parses to a discarded value, which is no object, so the
    // answer is false instead of a throw.
    const auto doc = nlohmann::json::parse(dump, nullptr, false);
    if (!doc.is_object() || !doc.contains(step.text) || doc[step.text].is_null())
        return false;
    if (!step.value)
        return true;
    const auto& v = doc[step.text];
    // An object or array is compared by fields only when the wanted text is itself an object or
    // array. Otherwise the comparison falls through to the plain text below.
    if (v.is_structured()) {
        const auto want = nlohmann::json::parse(*step.value, nullptr, false);
        if (want.is_structured())
            return holds(v, want);
    }
    // A string is compared without its quotes, so "until:branch=main" is met by "main". Other
    // values use their compact JSON text, such as true or 3.
    return (v.is_string() ? v.get<std::string>() : v.dump()) == *step.value;
}

// Cuts at each ";" with no way to escape one, so no step's text can hold a semicolon. After the
// last part `start` becomes size + 1, which ends the loop.
std::vector<Step> parse_script(std::string_view script) {
    std::vector<Step> steps;
    std::size_t start = 0;
    while (start <= script.size()) {
        auto end = script.find(';', start);
        if (end == std::string_view::npos)
            end = script.size();
        std::string_view part = trim(script.substr(start, end - start));
        start = end + 1;
        if (part.empty())
            continue;
        Step step;
        std::string_view rest;
        if (starts_with(part, "wait:", rest)) {
            step.kind = Step::Kind::Wait;
            step.wait_ms = parse_wait(rest);
        } else if (starts_with(part, "until:", rest)) {
            step.kind = Step::Kind::Until;
            // Only the first "=" splits, so the value may hold more of them. The value is kept as
            // written after it: "until:k=" waits for an empty string, not for any value.
            const auto eq = rest.find('=');
            step.text = std::string(trim(rest.substr(0, eq)));
            if (eq != std::string_view::npos)
                step.value = std::string(rest.substr(eq + 1));
        } else if (starts_with(part, "keys:", rest)) {
            step.kind = Step::Kind::Keys;
            std::size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && is_space(rest[i]))
                    ++i;
                std::size_t j = i;
                while (j < rest.size() && !is_space(rest[j]))
                    ++j;
                // Blanks at the end leave j equal to i, so no empty token is added.
                if (j > i)
                    step.keys.emplace_back(rest.substr(i, j - i));
                i = j;
            }
        } else if (starts_with(part, "resize:", rest)) {
            step.kind = Step::Kind::Resize;
            step.size = parse_size(rest);
        } else if (starts_with(part, "type:", rest)) {
            step.kind = Step::Kind::Type;
            // Not trimmed again, so "type: a" types the blank too. Blanks at the end are already
            // gone, because the whole part was trimmed.
            step.text = std::string(rest);
        } else if (starts_with(part, "paste:", rest)) {
            step.kind = Step::Kind::Paste;
            step.text = std::string(trim(rest));
        } else if (starts_with(part, "click:", rest)) {
            step.kind = Step::Kind::Click;
            step.text = std::string(trim(rest));
        } else if (starts_with(part, "wheel:", rest)) {
            step.kind = Step::Kind::Wheel;
            rest = trim(rest);
            // For "wheel:shift 0,-40 main", this sets shift, then the delta becomes (0, -40) and
            // the text "main".
            if (rest.starts_with("shift ")) {
                step.mods.shift = true;
                rest = trim(rest.substr(6));
            }
            // Without a blank, substr takes everything as the delta and the text stays empty.
            const auto space = rest.find(' ');
            step.delta = parse_delta(rest.substr(0, space));
            if (space != std::string_view::npos)
                step.text = std::string(trim(rest.substr(space + 1)));
        } else if (starts_with(part, "dump:", rest)) {
            step.kind = Step::Kind::Dump;
            step.text = std::string(trim(rest));
        } else if (starts_with(part, "layout:", rest)) {
            step.kind = Step::Kind::Layout;
            step.text = std::string(trim(rest));
        } else if (starts_with(part, "shot:", rest)) {
            step.kind = Step::Kind::Shot;
            // Another window name fails this test and ends as Unknown, with the whole step as its
            // text.
            step.text = std::string(trim(rest));
        } else if (starts_with(part, "window:", rest) &&
                   (trim(rest) == "newest" || trim(rest) == "first")) {
            step.kind = Step::Kind::Window;
            step.text = std::string(trim(rest));
        } else if (part == "activate") {
            step.kind = Step::Kind::Activate;
        } else if (part == "quit") {
            step.kind = Step::Kind::Quit;
        } else {
            step.kind = Step::Kind::Unknown;
            step.text = std::string(part);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace kiv::autotest
