// The result preview of a review diff view: the whole file of the active row as the change leaves
// it, in a read-only editor with gutter markers, and a "before" editor over its old text that a
// held key swaps in at the matching place.
#pragma once

#include "editor/editor.h"
#include "review/load.h"
#include "review/rows.h"

#include <gui/app.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kiv::review::diff_view::result {

// An editor's vertical scroll state: top line, soft-wrap row within it and pixels into that row.
struct ScrollPosition {
    std::size_t line = 0;
    std::size_t row = 0;
    float offset = 0;
    friend bool operator==(const ScrollPosition&, const ScrollPosition&) = default;
};

// The before peek while it runs.
struct BeforePeek {
    std::optional<std::string> hold_key; // none until the keystroke that started it was seen
    std::uint64_t window = 0;
    ScrollPosition result_scroll;
    ScrollPosition before_scroll;
};

// A caret and scroll carried from an older text of the previewed file to its current one.
struct CarriedPosition {
    std::size_t caret_line = 0;
    std::size_t caret_column = 0;
    ScrollPosition scroll;
};

// The preview state of one view; at most one.
struct ResultPreview {
    std::optional<BeforePeek> before;
    std::shared_ptr<const Loaded> loaded;
    // First the before editor (old text), second the result editor (new text).
    std::array<gui::Entity<editor::Editor>, 2> editors;
    std::size_t file = 0;
    gui::Subscription subscription;

    const gui::Entity<editor::Editor>& shown() const { return editors[before ? 0 : 1]; }
    const gui::Entity<editor::Editor>& result_editor() const { return editors[1]; }
    const gui::Entity<editor::Editor>& before_editor() const { return editors[0]; }
};

// The file a preview shows for the active row: that row's file for file, hunk, line, note and
// rendered rows, else the first file; none when the load has no files.
std::optional<std::size_t> previewed_file(std::span<const Row> rows, std::size_t active,
                                          const Loaded& loaded);
// The 1-based line of the result text that belongs to the hunk of the active row: its first
// added line, else its new start; 1 without a hunk.
std::size_t reveal_line(std::span<const Row> rows, std::size_t active, const Loaded& loaded);
// The row that the result editor's 1-based caret line `line` makes active: the header of the
// hunk of `file` (in `preview_load`) that covers it, else the file's header; none without either.
std::optional<std::size_t> row_for_result_line(std::span<const Row> rows,
                                               const Loaded& preview_load, std::size_t file,
                                               std::size_t line);
// The caret and scroll of `old_new_text` carried to `new_text` through a line diff.
CarriedPosition carry_position(const std::optional<std::string>& old_new_text,
                               const std::optional<std::string>& new_text,
                               const CarriedPosition& from);

} // namespace kiv::review::diff_view::result
