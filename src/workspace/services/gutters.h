// Diff gutters: which lines of an editor differ from the file's version at HEAD, computed in
// the background and handed to the editor.
#pragma once

#include "editor/editor.h"

#include <gui/app.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace {

// How long typing must pause before an editor's gutter is recomputed.
inline constexpr gui::Duration GUTTER_DELAY{250};

// The gutter marks of `text` against `head` (CR LF in `head` counts as LF).
std::vector<editor::DiffHunk> gutter_hunks_between(std::string_view head, std::string_view text);
// `path` relative to `toplevel` when it lies below it (component-wise), else none.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& toplevel,
                                                    const std::filesystem::path& path);
// The whole computation, run off the UI thread: none when HEAD has no version of the file or
// git failed (an automatic read, hardened and with its deadline).
std::optional<std::vector<editor::DiffHunk>> compute_gutter(const std::filesystem::path& toplevel,
                                                            const std::filesystem::path& relative,
                                                            std::string_view text);

// The gutter refreshes of one window. The workspace owns one and calls `schedule` when an editor
// reports a change and `refresh_all` after each repository refresh and when a file finished
// opening. Results are applied only to the editor revision they were computed from.
class GutterService {
public:
    GutterService();

    // Recomputes `editor`'s marks GUTTER_DELAY after its last change. Nothing happens without a
    // repository or for a file outside it.
    void schedule(const gui::Entity<editor::Editor>& editor,
                  const std::optional<std::filesystem::path>& toplevel, gui::App& app);
    // Recomputes the marks of every editor in `editors` at once, skipping those whose text,
    // path and HEAD (`head`, the commit id) were already diffed.
    void refresh_all(const std::vector<gui::Entity<editor::Editor>>& editors,
                     const std::optional<std::filesystem::path>& toplevel, const std::string& head,
                     gui::App& app);
    // Refreshes scheduled so far for an editor (0 before the first).
    std::uint64_t generation(gui::EntityId editor) const;
    // Computations started so far (for tests and diagnostics).
    std::uint64_t computations() const;

    struct Key {
        std::uint64_t revision = 0;
        std::string head;
        std::filesystem::path toplevel;
        std::filesystem::path relative;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct State {
        std::map<gui::EntityId, std::uint64_t> generations;
        std::map<gui::EntityId, Key> applied;
        std::string head;
        std::uint64_t computations = 0;
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace kiv::workspace
