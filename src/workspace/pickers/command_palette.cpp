/*
 * Turns registered action names into the command palette's list: which names appear, in what order
 * and under what label. Workspace::toggle_command_palette passes the registry's names through
 * palette_names, which filters them with palette_lists and sorts them, then asks command_label for
 * the text of each action it can build. The functions share only constant tables. A new namespace
 * needs an entry in PREFIXES to be listed and one in CATEGORIES to get a display name.
 */
#include "workspace/pickers/command_palette.h"

#include "base/utf8.h"
#include "ui/key_caption.h"
#include "workspace/pickers/picker.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kiv::workspace {

using namespace gui;

namespace {

// Looked up by full name before the general rule, which would give "Editor: Prettify Json" for
// editor::PrettifyJson.
constexpr std::pair<std::string_view, std::string_view> FIXED_LABELS[] = {
    {"workspace::InstallTerminalCommand", "Install kiv Terminal Command"},
    {"review::AcceptHunk", "Review: Toggle Hunk Reviewed"},
    {"editor::PrettifyJson", "Editor: Prettify JSON"},
    // Linux desktops reveal files in their file manager.
    {"filetree::RevealInFinder", "Files: Reveal in File Manager"},
};

// Facilities of macOS alone: hiding applications and its character palette. Linux desktops
// have neither, so the palette leaves them out there.
constexpr std::string_view MACOS_ONLY[] = {"app::Hide", "app::HideOthers", "app::ShowAll",
                                           "editor::ShowCharacterPalette"};

constexpr std::pair<std::string_view, std::string_view> CATEGORIES[] = {
    {"app", "Kiv"},       {"pane", "Pane"},      {"editor", "Editor"},
    {"review", "Review"}, {"filetree", "Files"}, {"workspace", "Workspace"},
};

} // namespace

std::string command_label(std::string_view action_name) {
    for (const auto& [name, label] : FIXED_LABELS)
        if (name == action_name)
            return std::string(label);
    std::size_t sep = action_name.find("::");
    std::string_view ns =
        sep == std::string_view::npos ? std::string_view() : action_name.substr(0, sep);
    std::string_view rest =
        sep == std::string_view::npos ? action_name : action_name.substr(sep + 2);
    std::string category(ns);
    // A namespace missing from the table keeps its own spelling as the category.
    for (const auto& [space, name] : CATEGORIES)
        if (space == ns)
            category = name;
    std::string words;
    for (std::size_t i = 0; i < rest.size();) {
        text::utf8::Decoded d = text::utf8::decode_lossy(rest, i);
        // A space goes before each capital except the first character, so pane::SplitRight becomes
        // "Pane: Split Right". Consecutive capitals are split too: "JSON" would read "J S O N".
        // Whole code points are copied, so multi-byte characters stay intact.
        if (i > 0 && u_isUUppercase(static_cast<UChar32>(d.code_point)))
            words += ' ';
        words.append(rest.substr(i, d.length));
        i += d.length;
    }
    return category + ": " + words;
}

bool palette_lists(std::string_view name) {
    // The "::" belongs to the prefix, so that "pane::" does not also admit a namespace such as
    // "panel".
    static constexpr std::string_view PREFIXES[] = {
        "editor::", "workspace::", "pane::", "app::", "review::", "filetree::"};
    bool listed_namespace = std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
                                        [&](std::string_view p) { return name.starts_with(p); });
    const bool macos_only =
        std::find(std::begin(MACOS_ONLY), std::end(MACOS_ONLY), name) != std::end(MACOS_ONLY);
    return listed_namespace && !name.ends_with("DebugDump") &&
           name.find("ActivateTab") == std::string_view::npos &&
           !(macos_only && ui::native_key_platform == ui::KeyPlatform::Linux);
}

std::vector<std::string> palette_names(std::vector<std::string> names) {
    // The caller keeps this order for its rows, so sorting by full name groups commands by
    // namespace rather than by label.
    std::erase_if(names, [](const std::string& n) { return !palette_lists(n); });
    // Byte order of the whole name: std::string compares its chars as unsigned bytes.
    std::stable_sort(names.begin(), names.end());
    return names;
}


} // namespace kiv::workspace
