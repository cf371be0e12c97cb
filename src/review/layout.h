// How a review diff view shows its diff: the layout (split or unified), rendered Markdown, the
// result reading, the side panel and the options menu. No window needed; the rows are rebuilt by
// the view when a choice that shapes them moves.
#pragma once

#include <cstddef>
#include <optional>

namespace kiv::review::diff_view {

class Layout {
public:
    // The layout chosen; `shows_unified` is the one drawn.
    bool unified() const { return unified_; }
    void set_unified(bool unified) { unified_ = unified; }
    // Too narrow for two columns: one is drawn whatever was chosen.
    bool narrow() const { return narrow_; }
    void set_narrow(bool narrow) { narrow_ = narrow; }
    bool shows_unified() const { return unified_ || narrow_; }
    // Too narrow for a code line to read wrapped: each stays whole on its row and the code
    // scrolls sideways.
    bool sideways() const { return sideways_; }
    void set_sideways(bool sideways) { sideways_ = sideways; }
    // Flips the layout; the result reading ends, since it has no layout of its own.
    void toggle_unified() {
        read_result_ = false;
        unified_ = !unified_;
    }

    bool rendered_markdown() const { return rendered_markdown_; }
    void set_rendered_markdown(bool rendered) { rendered_markdown_ = rendered; }

    // The view reads the result of the change instead of the diff; the layout stays as it was.
    bool read_result() const { return read_result_; }
    void set_read_result(bool read) { read_result_ = read; }

    // The result editor is still to be moved to the active row.
    bool result_sync_pending() const { return result_sync_pending_; }
    void request_result_sync() { result_sync_pending_ = true; }
    // The active row moved: the result editor follows it when the result is read.
    void follow_active() { result_sync_pending_ = read_result_; }
    void result_synced() { result_sync_pending_ = false; }

    // The side panel is shown; it lists the files or, with `show_symbols`, the symbols. Hiding
    // the panel keeps which of the two it lists.
    bool show_file_list() const { return show_file_list_; }
    // Too narrow for the panel beside a readable diff: the panel is not drawn, whatever was
    // chosen.
    void set_compact(bool compact) { compact_ = compact; }
    bool shows_side_panel() const { return show_file_list_ && !compact_; }
    void toggle_file_list() { show_file_list_ = !show_file_list_; }
    bool show_symbols() const { return show_symbols_; }
    // Switches the panel between files and symbols and shows it.
    void toggle_symbols() {
        show_symbols_ = !show_symbols_;
        show_file_list_ = true;
    }

    // The options menu, open at its highlighted entry, or closed.
    bool options_open() const { return options_.has_value(); }
    std::size_t options_index() const { return options_.value_or(0); }
    // Opens the menu at its first entry, or closes it.
    void open_options(bool open) { options_ = open ? std::optional<std::size_t>(0) : std::nullopt; }
    void toggle_options() { open_options(!options_open()); }
    void close_options() { options_.reset(); }
    // Highlights entry `index` of the open menu; nothing while it is closed.
    void highlight_option(std::size_t index) {
        if (options_)
            options_ = index;
    }

private:
    bool unified_ = false;
    bool narrow_ = false;
    bool sideways_ = false;
    bool compact_ = false;
    bool rendered_markdown_ = true;
    bool read_result_ = false;
    bool result_sync_pending_ = false;
    bool show_file_list_ = true;
    bool show_symbols_ = false;
    std::optional<std::size_t> options_;
};

} // namespace kiv::review::diff_view
