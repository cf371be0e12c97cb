/*
 * Turns keystroke text such as ctrl-shift-a into the caption shown for it on a platform. A text is
 * cut at white space into strokes, and each stroke is split at its dashes into modifiers and a
 * key, with the modifier spellings unified. The parts are then looked up in two constant tables.
 * Mac captions run the glyphs together in the written order, while the others join names with a
 * plus sign in a fixed order. Names missing from the tables are shown as they were written.
 */
#include "ui/key_caption.h"

#include "base/utf8.h"

#include <algorithm>
#include <optional>
#include <span>

namespace kiv::ui {

namespace {

// The modifier a spelling stands for on `platform`; the result lives as long as the program.
std::string_view canonical_modifier(std::string_view modifier, KeyPlatform platform) {
    // On the Mac all four of these spellings end up as cmd. Elsewhere cmd and secondary become
    // ctrl, and super and win become super. Other names pass through unchanged, and the comparison
    // is case-sensitive.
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
    // Holds the offset of the piece being read and is empty between pieces, so a run of spaces
    // yields no empty stroke.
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
    // A piece that runs to the end of the text has no space after it to close it.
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
    // A key that is itself a dash leaves two empty parts at the end: ctrl-- splits into ctrl,
    // empty, empty, and becomes ctrl and the key "-". A lone dash works the same way and has no
    // modifiers.
    if (parts.size() >= 2 && parts[parts.size() - 1].empty() && parts[parts.size() - 2].empty()) {
        parts.pop_back();
        parts.back() = "-";
    }
    // The loop above stores at least one part even for an empty keystroke, so back() is valid
    // here; the key is then empty.
    split.key = std::string(parts.back());
    parts.pop_back();
    for (auto part : parts) {
        const auto modifier = canonical_modifier(part, platform);
        // Duplicates are looked for after the spellings are unified, so off the Mac cmd-ctrl-a
        // keeps a single ctrl.
        if (std::find(split.modifiers.begin(), split.modifiers.end(), modifier) ==
            split.modifiers.end())
            split.modifiers.push_back(modifier);
    }
    return split;
}

std::vector<std::string_view> split_keystrokes(std::string_view keystrokes) {
    return strokes_of(keystrokes);
}

namespace {

struct Caption {
    std::string_view name, mac, linux_text;
};

// The one caption table: each modifier and named key with its macOS glyph and its Linux name.
constexpr Caption kModifiers[] = {
    {"ctrl", "\u2303", "Ctrl"}, {"alt", "\u2325", "Alt"},     {"shift", "\u21e7", "Shift"},
    {"cmd", "\u2318", "Ctrl"},  {"super", "\u2756", "Super"}, {"fn", "fn", "Fn"},
};

// Names are matched exactly, in lower case. Keys whose two captions are equal, such as home and
// pageup, read the same on each platform.
constexpr Caption kKeys[] = {
    {"enter", "\u21a9", "Enter"},   {"escape", "\u238b", "Esc"},
    {"tab", "\u21e5", "Tab"},       {"backspace", "\u232b", "Backspace"},
    {"delete", "\u2326", "Delete"}, {"space", "\u2423", "Space"},
    {"up", "\u2191", "Up"},         {"down", "\u2193", "Down"},
    {"left", "\u2190", "Left"},     {"right", "\u2192", "Right"},
    {"home", "Home", "Home"},       {"end", "End", "End"},
    {"pageup", "PgUp", "PgUp"},     {"pagedown", "PgDn", "PgDn"},
};

// Returns a pointer into the table, or null for an unknown name, which the label functions answer
// with the name itself.
const Caption* find_caption(std::span<const Caption> table, std::string_view name) {
    for (const auto& c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string_view pick(const Caption& c, KeyPlatform platform) {
    return platform == KeyPlatform::Mac ? c.mac : c.linux_text;
}

// Where a modifier stands in a Linux caption: the order the desktops write them in.
int linux_rank(std::string_view modifier) {
    static constexpr std::string_view order[] = {"ctrl", "alt", "shift", "super", "fn"};
    for (std::size_t i = 0; i < std::size(order); ++i)
        if (order[i] == modifier)
            return static_cast<int>(i);
    // An unknown modifier ranks behind the known ones, and the stable sort in stroke_caption()
    // leaves several of them in their written order.
    return static_cast<int>(std::size(order));
}

} // namespace

std::string_view modifier_label(std::string_view modifier, KeyPlatform platform) {
    // On macOS the Super key of a Linux keyboard is drawn as a four-diamond sign.
    if (const Caption* c = find_caption(kModifiers, modifier))
        return pick(*c, platform);
    return modifier;
}

std::string key_label(std::string_view key, KeyPlatform platform) {
    // Only a single byte is upper-cased here, a (97) becoming A (65). A character of several bytes
    // falls through and is returned unchanged.
    if (key.size() == 1) {
        const char c = key.front();
        return std::string(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    }
    if (const Caption* c = find_caption(kKeys, key))
        return std::string(pick(*c, platform));
    // Requiring digits after the f turns f12 into F12 but leaves a longer word that starts with f
    // alone.
    if (key.size() >= 2 && key.front() == 'f' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "F" + std::string(key.substr(1));
    return std::string(key);
}

std::string stroke_caption(std::string_view keystroke, KeyPlatform platform) {
    auto split = split_stroke(keystroke, platform);
    std::string caption;
    if (platform == KeyPlatform::Mac) {
        for (auto modifier : split.modifiers)
            caption += modifier_label(modifier, platform);
        caption += key_label(split.key, platform);
        return caption;
    }
    // Sorting makes shift-ctrl-a and ctrl-shift-a both read Ctrl+Shift+A.
    std::stable_sort(
        split.modifiers.begin(), split.modifiers.end(),
        [](std::string_view a, std::string_view b) { return linux_rank(a) < linux_rank(b); });
    for (auto modifier : split.modifiers) {
        caption += modifier_label(modifier, platform);
        caption += '+';
    }
    caption += key_label(split.key, platform);
    return caption;
}

std::string pretty_keys(std::string_view keystrokes, KeyPlatform platform) {
    std::string caption;
    // Strokes of a sequence are set apart by one space, however much white space the text had
    // between them.
    for (auto stroke : strokes_of(keystrokes)) {
        if (!caption.empty())
            caption += ' ';
        caption += stroke_caption(stroke, platform);
    }
    return caption;
}

std::string pretty_alternatives(std::initializer_list<std::string_view> keystrokes,
                                KeyPlatform platform) {
    std::string caption;
    for (auto keys : keystrokes) {
        // Only Linux captions get a slash between alternatives; on the Mac they follow each other
        // directly. No slash is written while the caption is still empty.
        if (!caption.empty() && platform == KeyPlatform::Linux)
            caption += '/';
        caption += pretty_keys(keys, platform);
    }
    return caption;
}

} // namespace kiv::ui
