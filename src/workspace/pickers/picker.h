// The modal chooser: a single-line query over a list of rows, fuzzy filtered as the user types,
// moved through with the keyboard and closed by confirming a row (or the typed text).
#pragma once

#include "editor/editor.h"

#include <gui/app.h>
#include <gui/element.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace {

// One row as the owner supplies it; the picker never changes it.
struct PickerItem {
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> keystrokes;
    std::optional<std::string> icon;
    std::optional<std::string> section;
    std::optional<gui::Color> icon_color;
    bool always_shown = false;
    // Whether the row draws its detail; a hidden detail is still matched.
    bool detail_shown = true;
};

// One row of the filtered list: the owner's item index, its score and the matched label
// characters (ascending character indices).
struct PickerMatch {
    std::size_t item = 0;
    std::int32_t score = 0;
    std::vector<std::size_t> positions;
    friend bool operator==(const PickerMatch&, const PickerMatch&) = default;
};

// The picker is finished (confirmed or dismissed); the owner closes it.
struct PickerEvent {};

// From this many items on, a non-empty query is filtered off the UI thread.
inline constexpr std::size_t BACKGROUND_FILTER_ITEMS = 2000;
// Row and query-row heights and the panel width, in logical pixels.
inline constexpr float PICKER_ROW_HEIGHT = 28;
// A section heading above the first row of its section.
inline constexpr float PICKER_HEADING_HEIGHT = 20;
inline constexpr float PICKER_QUERY_HEIGHT = 40;
inline constexpr float PICKER_WIDTH = 640;
// How far below the window's top edge the modal layer sets a picker, and the room a picker
// leaves under itself: in a short window its list gives way instead of running off the bottom.
inline constexpr float MODAL_TOP = 72;
inline constexpr float MODAL_BOTTOM = 16;

// The matching function: rows for `query` in display order. Safe on any thread.
std::vector<PickerMatch> filter_items(const std::vector<PickerItem>& items, std::string_view query);

// The list height for `shown` matches, `headings` of them under a section heading, with the
// given row limit; and its maximum. A sectioned list is as tall as its rows and headings up to
// the maximum, so that no row starts below it and no blank space is left under the last one.
float picker_list_height(std::size_t shown, std::size_t headings, std::size_t max_visible_rows);
float picker_list_max_height(std::size_t max_visible_rows);
// Whether match `i` starts a section: it has one and the match before it is of another.
bool starts_section(const std::vector<PickerMatch>& matches, const std::vector<PickerItem>& items,
                    std::size_t i);

// Highlight ranges (byte ranges into `label`) for the matched character positions.
std::vector<gui::Range> highlight_ranges(std::string_view label,
                                         const std::vector<std::size_t>& positions);

class Picker {
public:
    using ConfirmFn = std::function<void(std::size_t item, bool secondary, const std::string& query,
                                         gui::Window&, gui::App&)>;
    using TextFn = std::function<void(const std::string& query, gui::Window&, gui::App&)>;
    using SelectFn = std::function<void(std::size_t item, gui::App&)>;

    // Builds the picker with every item shown in the owner's order, the first selected.
    static Picker create(std::string placeholder, std::vector<PickerItem> rows, ConfirmFn confirm,
                         gui::Window& window, gui::Context<Picker>& cx);
    // Creates the picker entity in one step.
    static gui::Entity<Picker> make(gui::App& app, gui::Window& window, std::string placeholder,
                                    std::vector<PickerItem> rows, ConfirmFn confirm);

    // Builder steps for the optional callbacks.
    Picker& with_confirm_text(TextFn f);
    Picker& with_query_change(TextFn f);
    Picker& with_select_change(SelectFn f);

    // The owner's rows, the shown ones (in display order) and the selected shown row.
    const std::vector<PickerItem>& items() const { return *items_; }
    const std::vector<PickerMatch>& matches() const { return matches_; }
    std::size_t selected() const { return selected_; }
    // The line above the query, if any.
    const std::optional<std::string>& title() const { return title_; }
    void set_title(std::string text) { title_ = std::move(text); }
    // What the list says while no row is shown.
    const std::string& empty_text() const { return empty_text_; }
    // The list shows this many rows before it scrolls (a prompt with few choices shows fewer).
    std::size_t max_visible_rows() const { return max_visible_rows_; }
    void limit_rows(std::size_t rows) { max_visible_rows_ = rows; }
    // Keeps `subscription` alive as long as the picker.
    void hold(gui::Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }

    // A picker opened before its rows exist says `note` until `fill` gives it them.
    void wait_for_rows(std::string note) { empty_text_ = std::move(note); }
    // Replaces the rows and drops that note; the query typed meanwhile filters them.
    void fill(std::vector<PickerItem> rows, gui::Context<Picker>& cx);

    // The query exactly as typed.
    std::string query(const gui::App& app) const;
    // The query field's editor.
    const gui::Entity<editor::Editor>& query_editor() const { return query_editor_; }
    // Puts `text` into the query wholly selected, so that typing replaces it.
    void prefill_query(std::string_view text, gui::Context<Picker>& cx);
    // The focus target of the query field.
    const gui::FocusHandle& focus_handle(const gui::App& app) const;

    // Starts filtering for `query`, in the background from BACKGROUND_FILTER_ITEMS items.
    void refilter(std::string query, gui::Context<Picker>& cx);
    // The query field's text changed.
    void on_query_edited(gui::Context<Picker>& cx);
    // Confirms the selected row, else the typed text when the owner takes it; else nothing.
    // While the shown rows are an older query's, waits for the current query's rows.
    void confirm(bool secondary, gui::Window& window, gui::Context<Picker>& cx);
    // Confirms on the rows shown now, even while a newer filter runs (a click on a row).
    void confirm_shown(bool secondary, gui::Window& window, gui::Context<Picker>& cx);
    // Selects shown row `row` and confirms it (a click); a row no longer shown does nothing.
    void confirm_row(std::size_t row, bool secondary, gui::Window& window,
                     gui::Context<Picker>& cx);
    // Closes without calling any callback.
    void dismiss(gui::Context<Picker>& cx);

    // Selection moves; each does nothing while no row is shown.
    void select_previous(gui::Context<Picker>& cx);
    void select_next(gui::Context<Picker>& cx);
    void select_first(gui::Context<Picker>& cx);
    void select_last(gui::Context<Picker>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<Picker>& cx);

private:
    friend class PickerDriver; // tests

    void apply(std::vector<PickerMatch> result, std::uint64_t gen, gui::Context<Picker>& cx);
    void select(std::size_t ix, gui::Context<Picker>& cx);
    void run_deferred(gui::Window& window, gui::Context<Picker>& cx);
    gui::ElementPtr sectioned_list(gui::Context<Picker>& cx);

    std::shared_ptr<const std::vector<PickerItem>> items_;
    // Whether any item has a section: rows then differ in height (a heading above the first of
    // each section) and are placed by `section_list_`.
    bool any_section_ = false;
    gui::VariableListState section_list_{0, gui::ListAlign::Top, 0};
    std::vector<PickerMatch> matches_;
    std::size_t selected_ = 0;
    gui::Entity<editor::Editor> query_editor_;
    std::optional<std::string> title_;
    static constexpr std::string_view NO_MATCHES = "No matches";
    std::string empty_text_{NO_MATCHES};
    std::size_t max_visible_rows_ = 14;
    std::uint64_t generation_ = 0;
    // The generation whose rows are shown; behind `generation_` while a background filter runs.
    std::uint64_t shown_generation_ = 0;
    bool query_edited_ = false;
    std::optional<bool> pending_confirm_;
    // A confirmation (its secondary flag) waiting for the current query's rows.
    std::optional<bool> confirm_when_filtered_;
    ConfirmFn on_confirm_;
    std::optional<TextFn> on_confirm_text_;
    std::optional<TextFn> on_query_change_;
    std::optional<SelectFn> on_select_change_;
    gui::ScrollControl scroll_handle_;
    std::vector<gui::Subscription> subscriptions_;
};

} // namespace kiv::workspace
