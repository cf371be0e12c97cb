#include "workspace/command_palette.h"

#include "base/utf8.h"
#include "ui/key_caption.h"
#include "workspace/mod.h"
#include "workspace/picker.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kiv::workspace {

using namespace gui;

namespace {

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
    for (const auto& [space, name] : CATEGORIES)
        if (space == ns)
            category = name;
    std::string words;
    for (std::size_t i = 0; i < rest.size();) {
        text::utf8::Decoded d = text::utf8::decode_lossy(rest, i);
        if (i > 0 && u_isUUppercase(static_cast<UChar32>(d.code_point)))
            words += ' ';
        words.append(rest.substr(i, d.length));
        i += d.length;
    }
    return category + ": " + words;
}

bool palette_lists(std::string_view name) {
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
    std::erase_if(names, [](const std::string& n) { return !palette_lists(n); });
    // Byte order of the whole name: std::string compares its chars as unsigned bytes.
    std::stable_sort(names.begin(), names.end());
    return names;
}

void Workspace::toggle_command_palette(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    auto actions = std::make_shared<std::vector<std::unique_ptr<Action>>>();
    std::vector<PickerItem> rows;
    for (const std::string& name : palette_names(ActionRegistry::names())) {
        auto built = ActionRegistry::build(name);
        if (!built)
            continue; // an action that needs data cannot run from here
        PickerItem row;
        row.label = command_label(name);
        // Matched, so that a query finds a row by its action name, but not drawn: the label
        // says what the command does.
        row.detail = name;
        row.detail_shown = false;
        // The key contexts are those of the focus before the palette takes it.
        auto bindings = window.bindings_for(**built);
        if (!bindings.empty())
            row.keystrokes = bindings.front()->keystrokes_text();
        rows.push_back(std::move(row));
        actions->push_back(std::move(*built));
    }
    WindowRef<Workspace> wref(&cx.app(), window.id());
    // Where the user was: the action goes there, be it an editor, the file tree or a list.
    std::optional<FocusHandle> before = window.focused();
    auto picker = Picker::make(
        cx.app(), window, "Run a command", std::move(rows),
        [actions, wref, before](std::size_t i, bool, const std::string&, Window&, App& app) {
            if (i >= actions->size())
                return;
            std::shared_ptr<Action> action((*actions)[i]->clone());
            // After the picker closed: the action starts where the user was, as its key would.
            app.defer([wref, action, before](App& a) {
                (void)wref.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                    if (before)
                        before->focus(win);
                    else
                        ws.focus_editor(win, c);
                    // The focus is back where the command runs; a modal it opens takes it.
                    ws.overlays_.cancel_refocus();
                    win.deliver_action(action->clone());
                });
            });
        });
    show_picker(picker, window, cx);
}

} // namespace kiv::workspace
