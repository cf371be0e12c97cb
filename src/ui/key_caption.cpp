#include "ui/key_caption.h"

#include "text/utf8.h"

#include <algorithm>
#include <optional>

namespace kiv::ui {

namespace {

// The modifier a spelling stands for on `platform`; the result lives as long as the program.
std::string_view canonical_modifier(std::string_view modifier, KeyPlatform platform) {
    const bool command = modifier == "cmd" || modifier == "secondary";
    const bool super = modifier == "super" || modifier == "win";
    if (platform == KeyPlatform::Mac)
        return command || super ? std::string_view("cmd") : modifier;
    if (command || modifier == "ctrl")
        return "ctrl";
    if (super)
        return "super";
    return modifier;
}

// Splits at runs of Unicode White_Space, skipping empty pieces.
std::vector<std::string_view> strokes_of(std::string_view text) {
    std::vector<std::string_view> strokes;
    std::size_t i = 0;
    std::optional<std::size_t> start;
    while (i < text.size()) {
        const std::size_t at = i;
        const text::utf8::Decoded d = text::utf8::decode_lossy(text, i);
        i += d.length;
        const bool space = text::utf8::is_white_space(d.code_point);
        if (space && start) {
            strokes.push_back(text.substr(*start, at - *start));
            start.reset();
        } else if (!space && !start) {
            start = at;
        }
    }
    if (start)
        strokes.push_back(text.substr(*start));
    return strokes;
}

} // namespace

SplitStroke split_stroke(std::string_view keystroke, KeyPlatform platform) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dash = keystroke.find('-', start);
        if (dash == std::string_view::npos) {
            parts.push_back(keystroke.substr(start));
            break;
        }
        parts.push_back(keystroke.substr(start, dash - start));
        start = dash + 1;
    }
    SplitStroke split;
    if (parts.size() >= 2 && parts[parts.size() - 1].empty() && parts[parts.size() - 2].empty()) {
        parts.pop_back();
        parts.back() = "-";
    }
    split.key = std::string(parts.back());
    parts.pop_back();
    for (auto part : parts) {
        const auto modifier = canonical_modifier(part, platform);
        if (std::find(split.modifiers.begin(), split.modifiers.end(), modifier) ==
            split.modifiers.end())
            split.modifiers.push_back(modifier);
    }
    return split;
}

std::vector<std::string_view> split_keystrokes(std::string_view keystrokes) {
    return strokes_of(keystrokes);
}

std::string_view modifier_label(std::string_view modifier) {
    if (modifier == "cmd")
        return "\u2318";
    if (modifier == "alt")
        return "\u2325";
    if (modifier == "ctrl")
        return "\u2303";
    if (modifier == "shift")
        return "\u21e7";
    // Linux desktops draw the Super key as a four-diamond sign.
    if (modifier == "super")
        return "\u2756";
    return modifier;
}

std::string key_label(std::string_view key) {
    if (key.size() == 1) {
        const char c = key.front();
        return std::string(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    }
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"enter", "\u21a9"},  {"escape", "\u238b"}, {"tab", "\u21e5"}, {"backspace", "\u232b"},
        {"delete", "\u2326"}, {"space", "\u2423"},  {"up", "\u2191"},  {"down", "\u2193"},
        {"left", "\u2190"},   {"right", "\u2192"},  {"home", "Home"},  {"end", "End"},
        {"pageup", "PgUp"},   {"pagedown", "PgDn"},
    };
    for (const auto& [name, label] : names)
        if (key == name)
            return std::string(label);
    if (key.size() >= 2 && key.front() == 'f' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "F" + std::string(key.substr(1));
    return std::string(key);
}

std::string stroke_caption(std::string_view keystroke, KeyPlatform platform) {
    const auto split = split_stroke(keystroke, platform);
    std::string caption;
    for (auto modifier : split.modifiers)
        caption += modifier_label(modifier);
    caption += key_label(split.key);
    return caption;
}

std::string pretty_keys(std::string_view keystrokes, KeyPlatform platform) {
    std::string caption;
    for (auto stroke : strokes_of(keystrokes)) {
        if (!caption.empty())
            caption += ' ';
        caption += stroke_caption(stroke, platform);
    }
    return caption;
}

} // namespace kiv::ui
