// The editing model of one document: a buffer with its selections, search, scrolling and the
// commands that edit, move, search, save and reconcile it.
#pragma once

#include "base/result.h"
#include "config/config.h"
#include "editor/display/display.h"
#include "editor/document.h"
#include "editor/search.h"
#include "recovery/recovery.h"
#include "settings/settings.h"
#include "syntax/highlighter.h"
#include "syntax/language.h"
#include "text/buffer.h"
#include "text/selection.h"

#include "gui/app.h"
#include "gui/element.h"
#include "gui/input.h"
#include "gui/window.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv::editor {

using text::Edit;
using text::EditKind;
using text::Range;

// The settings global, or the defaults while none is installed (tests, tools).
const settings::Settings& settings_of(const gui::App& app);

// What an editor tells its owner.
struct EditorEvent {
    enum Kind : std::uint8_t {
        Edited,
        Reconciled,
        TextChanged,
        Message,
        SelectionsChanged,
        Submitted,
        Cancelled,
        Saved,
        TitleChanged,
        Focused,
        Blurred,
        Scrolled,
    };
    Kind kind;
    std::shared_ptr<const std::vector<Edit>> edits; // Edited
    std::size_t conflicts = 0;                      // Reconciled
    std::size_t merged = 0;                         // Reconciled
    std::string message;                            // Message
};

// What a reconciliation with the file on disk did.
struct SyncOutcome {
    enum Kind : std::uint8_t {
        Unchanged = 0,
        Missing = 1,
        Reloaded = 2,
        Merged = 3,
        Conflicts = 4
    };
    Kind kind = Unchanged;
    std::size_t count = 0; // Merged: change groups taken; Conflicts: blocks written
    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// The text measurer of the editor font.
struct Measurer {
    gui::Font font;
    float font_size = 14;
    float cell_width = 8;
    // Whether whole lines can be shaped (the view's window is known); otherwise characters count.
    bool window_text_system = false;
    static Measurer make(gui::App& app, bool window_text_system);
    // Byte index into `text` nearest to x pixels.
    std::size_t index_for_x(gui::App& app, std::string_view text, float x) const;
};

// A tab-expanded display text with the map between byte offsets and display offsets.
struct DisplayMap {
    std::string text;
    // (byte start, byte end, display start, display end) of every cluster whose display length
    // differs from its byte length, ascending.
    struct Entry {
        std::size_t byte_start, byte_end, display_start, display_end;
    };
    std::vector<Entry> entries;
    std::size_t to_display(std::size_t byte) const;
    std::size_t to_byte(std::size_t display) const;
};

// One drawn row of the last layout.
struct RowLayout {
    std::shared_ptr<const DisplayMap> display;
    std::size_t line = 0, row = 0;
    std::size_t start = 0, end = 0;
    double x_offset = 0;
    float top = 0;
    bool long_line = false;
};

// The rows and metrics of the view's last layout.
struct LayoutSnapshot {
    std::vector<RowLayout> rows;
    gui::Point origin;
    std::size_t visible_rows = 1;
    std::size_t full_rows = 1;
    float row_height = 20;
    float text_left = 0;
    float text_width = 0;
    float cell_width = 8;
};

// A display position: buffer line, soft-wrap row and x in pixels from the row start.
struct DisplayPosition {
    std::size_t line = 0, row = 0;
    double x = 0;
};

// A line block (first, end), end exclusive.
struct LineBlock {
    std::size_t first = 0, end = 0;
    friend bool operator==(const LineBlock&, const LineBlock&) = default;
};

// Selections mapped through a batch given in the coordinates before it: carets and range ends
// move behind text inserted at them, range starts stay in front of it; ranges lose their goal.
std::vector<text::Selection> map_selections(const std::vector<text::Selection>& list,
                                            std::vector<Edit> edits);

// The display width in columns of text starting at column 0.
std::size_t display_width(std::string_view text, std::size_t tab_width);

class EditorDriver;

// Editor is the editing model of one document, a UI-framework entity. Every command runs inside an
// update of the entity and changes the text through one batch of edits.
class Editor {
public:
    // Selections and input.
    text::SelectionSet selections;
    std::optional<Range> marked_range;
    std::optional<Range> word_drag_origin;
    bool dragging = false;
    // The selection last given to the desktop's primary selection (range and buffer revision),
    // so that it is written once per change; none while the editor shows a caret.
    mutable std::optional<std::array<std::size_t, 3>> published_primary;

    // View state.
    bool soft_wrap = false;
    bool gutter = false;
    bool autoscroll = true;
    bool cursor_visible = true;
    bool focused = false;
    bool focus_requested = false;
    gui::FocusHandle focus_handle;
    std::size_t scroll_line = 0, scroll_row = 0;
    float scroll_offset = 0;
    double scroll_x = 0;
    std::optional<float> scrollbar_grab;
    LayoutSnapshot layout;
    std::optional<float> wrap_width;
    std::optional<Measurer> measurer;
    std::uint64_t measurer_revision = 0;
    std::map<std::size_t, std::pair<std::uint64_t, std::vector<std::size_t>>> row_cache;
    // Columns and bidirectional layout of long lines; shared with the view, which reaches it
    // while the editor is being read.
    std::shared_ptr<display::LineColumns> line_columns = std::make_shared<display::LineColumns>();

    // Search.
    SearchState search;
    bool search_open = false, replace_open = false;
    std::optional<gui::Entity<Editor>> query_input, replacement_input;

    // Construction: takes the buffer; `window` (when given) gets the focus handlers.
    static Editor with_buffer(text::Buffer buffer, syntax::LanguageId language, EditorMode mode,
                              gui::Window* window, gui::Context<Editor>& cx);
    // Creates an editor entity in one step.
    static gui::Entity<Editor> create(gui::App& app, text::Buffer buffer,
                                      syntax::LanguageId language, EditorMode mode,
                                      gui::Window* window = nullptr);
    Editor(Editor&&) noexcept;
    Editor& operator=(Editor&&) noexcept;
    ~Editor();

    std::string title() const;
    const Document& document() const { return doc_; }
    const text::Buffer& buffer() const { return doc_.buffer_; }
    const syntax::highlighter::Highlighter& highlighter() const { return doc_.highlighter_; }
    const EditorMode& mode() const { return doc_.mode_; }
    syntax::LanguageId language() const { return doc_.highlighter_.language(); }
    std::string text() const { return doc_.buffer_.text.to_string(); }
    std::size_t visible_rows() const { return std::max<std::size_t>(layout.visible_rows, 1); }

    // Applying edits.
    // Whether the user's edits are refused: a read-only view, or a document whose file was not
    // valid UTF-8 (U+FFFD stands in for its bad bytes, so its text could never be saved).
    bool refuses_edits() const {
        return doc_.read_only_ || doc_.buffer_.read_only_reason.has_value();
    }
    // Nothing is applied while refuses_edits().
    std::vector<Range> apply_edits(std::vector<Edit> edits, EditKind kind,
                                   gui::Context<Editor>& cx);
    // The edits another tab of the document made, one undo step of their own that joins no
    // typing around it, not echoed back to the other tabs.
    void apply_mirrored_edits(const std::vector<Edit>& edits, gui::Context<Editor>& cx);
    // For edits that come from the document itself (its file on disk, its other tabs): refused
    // only by `read_only`.
    void apply_edits_remap(std::vector<Edit> edits, gui::Context<Editor>& cx);
    void edit_selections(std::string_view text, gui::Context<Editor>& cx);
    void edit_before_heads(std::size_t n, std::string_view text, gui::Context<Editor>& cx);
    void insert(std::string_view text, gui::Context<Editor>& cx);
    void after_edit(gui::Context<Editor>& cx);
    void selection_changed(gui::Context<Editor>& cx);
    void restart_blink(gui::Context<Editor>& cx);
    void note_visible(std::size_t first, std::size_t last, gui::Instant now,
                      gui::Context<Editor>& cx);
    void focus_in(gui::Context<Editor>& cx);
    void focus_out(gui::Context<Editor>& cx);
    void toggle_soft_wrap(gui::Context<Editor>& cx);

    // What the document is and shows beside its text.
    void set_read_only(bool read_only) { doc_.read_only_ = read_only; }
    void set_placeholder(std::optional<std::string> text) { doc_.placeholder_ = std::move(text); }
    void override_title(std::optional<std::string> title) {
        doc_.title_override_ = std::move(title);
    }
    void set_recovery_key(std::string key) { doc_.recovery_key_ = std::move(key); }
    void set_recovery_owner(std::string owner) { doc_.recovery_owner_ = std::move(owner); }
    // The file moved to `path`; none when it went to the trash, which leaves an untitled
    // document with unsaved changes.
    void follow_move(std::optional<std::filesystem::path> path);
    // Another tab of the document wrote the file: this one holds what was written too.
    void mark_saved();
    // Replaces the whole text in one undoable edit and puts the caret at the start, as a view
    // fills its own input; when the buffer refuses the edit nothing changes.
    Status replace_whole_text(std::string_view text, gui::Context<Editor>& cx);
    // The next edit starts an undo step of its own instead of joining the typing before it.
    void break_undo_group() { doc_.buffer_.last_edit_at.reset(); }
    // Highlights the text as `language` from now on.
    void set_language(syntax::LanguageId language);
    // The per-frame highlighting step (Highlighter::update_frame) and the wake its parse thread
    // calls when it has more.
    bool highlight_for_frame() { return doc_.highlighter_.update_frame(doc_.buffer_); }
    void set_highlight_wake(std::function<void()> wake) {
        doc_.highlighter_.set_wake(std::move(wake));
    }
    // The gutter marks of version-control changes; false when they were already these.
    bool show_diff_hunks(std::vector<DiffHunk> hunks);
    // Turns the changes the last reconciliation with disk made into marks; false when there
    // were none.
    bool mark_pending_external_changes();
    // Whether new marks of external changes arrived since the last call.
    bool take_external_changes_flag();

    // Layout and scrolling.
    Measurer& get_measurer(gui::Context<Editor>& cx);
    std::vector<Range> rows_for_line(std::size_t line, gui::Context<Editor>& cx);
    // The soft-wrap breaks of a line (from its start, ascending, none without wrap), cached.
    const std::vector<std::size_t>& wrap_breaks(std::size_t line, gui::Context<Editor>& cx);
    // The byte range of one display row of a line (the last row for a larger index).
    Range row_range(std::size_t line, std::size_t row, gui::Context<Editor>& cx);
    // The display column of `offset` within its line, from the line-column checkpoints.
    std::size_t column_at(std::size_t line, std::size_t offset, std::size_t tab_width);
    DisplayMap display_text_for(std::size_t start, std::size_t end, gui::Context<Editor>& cx);
    // Whether `line` is laid out by counting cells: soft wrap off and longer than the limit.
    bool is_long_line(std::size_t line) const;
    DisplayPosition display_position(std::size_t offset, gui::Context<Editor>& cx);
    std::size_t offset_for_x(std::size_t line, std::size_t row, double x, gui::Context<Editor>& cx);
    std::optional<std::size_t> offset_for_position(float x, float y, gui::Context<Editor>& cx);
    void scroll_rows(long long n, gui::Context<Editor>& cx);
    void clamp_scroll(gui::Context<Editor>& cx);
    void go_to_line(std::size_t line, std::optional<std::size_t> column, gui::Context<Editor>& cx);
    void scroll_command(long long rows, bool clamp, gui::Context<Editor>& cx);
    void center_cursor(gui::Context<Editor>& cx);

    // Search and replace.
    void update_search_matches();
    void refresh_search(gui::Context<Editor>& cx);
    void open_search(bool replace, gui::Window* window, gui::Context<Editor>& cx);
    void close_search(gui::Window* window, gui::Context<Editor>& cx);
    void find_next_match(gui::Context<Editor>& cx);
    void find_previous(gui::Context<Editor>& cx);
    void jump_to_first_match(gui::Context<Editor>& cx);
    void replace_next_from_bar(gui::Context<Editor>& cx);
    void replace_all_from_bar(gui::Context<Editor>& cx);
    void toggle_search_option(bool SearchState::*option, gui::Context<Editor>& cx);
    void set_query(std::string query, gui::Context<Editor>& cx);
    // Marks the matches stale after a change of the query or the options.
    void invalidate_search();
    // The counter text: "3/12", "3/100000+" when capped, "No matches".
    std::string match_counter() const;
    void cancel(gui::Context<Editor>& cx);

    // Where the primary selection's head stands and what a single selection holds, counted in
    // characters for the status bar.
    struct CaretCounts {
        std::size_t line = 0;        // zero-based line of the head
        std::size_t column = 1;      // one-based: characters before the head on its line, plus one
        std::size_t range_chars = 0; // characters of the primary range; 0 with several selections
    };
    // Recounts only when the text or the primary selection changed since the last call, and then
    // only the characters between the old and the new offsets when that is less to read.
    CaretCounts caret_counts() const;

    // Saving and reconciling with disk.
    Status save(gui::Context<Editor>& cx);
    Status write_to_path(const std::filesystem::path& path, syntax::LanguageId language,
                         gui::Context<Editor>& cx);
    // Reconciles with the file on disk, read on the calling thread: sync_with_text of its text.
    SyncOutcome sync_with_disk(gui::Context<Editor>& cx);
    // The editor's file as a read found it: the text with CR LF as LF, and the reason to keep
    // the document read-only when the bytes were not valid UTF-8.
    struct DiskText {
        std::string text;
        std::optional<std::string> read_only_reason;
    };
    // Reconciles with a text read elsewhere (off the main thread): a clean buffer reloads, a
    // dirty one merges three-way; none means the file is gone or no longer a regular file.
    // Same outcomes and events as sync_with_disk; without `announce` a merge emits no
    // Reconciled (the other tabs of a document, whose first tab reports it).
    SyncOutcome sync_with_text(std::optional<DiskText> disk, gui::Context<Editor>& cx,
                               bool announce = true);
    // sync_with_text for one of several tabs of a document reconciled together from one text:
    // none of them mirrors its edits into the others.
    SyncOutcome sync_tab_with_text(std::optional<DiskText> disk, gui::Context<Editor>& cx,
                                   bool announce);
    void restore_snapshot(const recovery::Snapshot& snapshot, gui::Context<Editor>& cx);
    // restore_snapshot without the reconciliation with disk, for a caller that reads the file
    // off the main thread and reconciles with sync_with_text.
    void restore_snapshot_text(const recovery::Snapshot& snapshot, gui::Context<Editor>& cx);

    // Merge-conflict markers.
    void rescan_conflicts();
    // Tracks the conflicts of the text just attached: at once for a small text, on the pool for
    // a large one (on the pool until it delivers).
    void scan_conflicts_at_open(gui::Context<Editor>& cx);
    // Finishes a scan still running on the pool here, so that what reads `conflicts` next sees
    // what a scan at open would have given.
    void settle_conflicts();
    void jump_conflict(bool forward, gui::Context<Editor>& cx);
    void resolve_conflict(bool keep_ours, gui::Context<Editor>& cx);

    // Line breaks and indentation.
    void newline(gui::Context<Editor>& cx);
    void newline_below(gui::Context<Editor>& cx);
    void newline_above(gui::Context<Editor>& cx);
    void tab(gui::Context<Editor>& cx);
    void indent_lines(gui::Context<Editor>& cx);
    void outdent_lines(gui::Context<Editor>& cx);
    std::string indent_unit(gui::App& app) const;

    // Comments and JSON.
    void toggle_comment(gui::Context<Editor>& cx);
    void prettify_json(gui::Context<Editor>& cx);

    // Deletion and line commands.
    enum class Deletion {
        Backspace,
        Delete,
        NextWordEnd,
        PreviousWordStart,
        BeginningOfLine,
        EndOfLine
    };
    void delete_by(Deletion kind, gui::Context<Editor>& cx);
    void delete_line(gui::Context<Editor>& cx);
    void duplicate_line(gui::Context<Editor>& cx);
    void move_lines(int direction, gui::Context<Editor>& cx);
    void join_lines(gui::Context<Editor>& cx);

    // Undo, redo and clipboard.
    std::vector<LineBlock> selected_lines() const;
    void undo(gui::Context<Editor>& cx);
    void redo(gui::Context<Editor>& cx);
    void copy(gui::App& app) const;
    void cut(gui::Context<Editor>& cx);
    void paste(gui::Context<Editor>& cx);
    // Inserts the desktop's primary selection at `offset`, leaving the caret after it (a middle
    // click).
    void paste_primary_at(std::size_t offset, gui::Context<Editor>& cx);

    // Caret motion and selections.
    enum class Motion {
        Left,
        Right,
        PreviousWordStart,
        NextWordEnd,
        PreviousParagraph,
        NextParagraph,
        BeginningOfLine,
        EndOfLine
    };
    void move_by(Motion motion, bool extend, gui::Context<Editor>& cx);
    void move_to_document_edge(bool end, bool extend, gui::Context<Editor>& cx);
    void select_all(gui::Context<Editor>& cx);
    void move_vertically(long long delta, bool extend, gui::Context<Editor>& cx);
    // MoveUp / MoveDown: false when the editor is single-line and the action must propagate.
    bool move_up_down(int direction, gui::Context<Editor>& cx);
    void page(int direction, bool extend, gui::Context<Editor>& cx);
    void add_selection_vertically(int direction, gui::Context<Editor>& cx);
    void select_line(gui::Context<Editor>& cx);
    void select_word(gui::Context<Editor>& cx);
    void split_selection_into_lines(gui::Context<Editor>& cx);
    void jump_diff_hunk(bool next, gui::Context<Editor>& cx);
    void select_and_reveal(std::size_t start, std::size_t end, gui::Context<Editor>& cx);
    std::size_t page_size() const;

    // Occurrence selection.
    std::optional<Range> find_occurrence(std::string_view needle, std::size_t from,
                                         bool whole_word) const;
    void select_next(gui::Context<Editor>& cx);
    void skip_select_next(gui::Context<Editor>& cx);
    void select_previous(gui::Context<Editor>& cx);
    void select_all_matches(gui::Context<Editor>& cx);

    // Syntax-node selection.
    void select_larger_syntax_node(gui::Context<Editor>& cx);
    void select_smaller_syntax_node(gui::Context<Editor>& cx);

    // Text input (ranges in UTF-16 units).
    std::string text_for_range(gui::Utf16Range range, gui::Utf16Range& adjusted) const;
    std::pair<gui::Utf16Range, bool> selected_text_range() const;
    std::optional<gui::Utf16Range> marked_text_range() const;
    void unmark_text();
    void replace_text_in_range(std::optional<gui::Utf16Range> range, std::string_view text,
                               gui::Context<Editor>& cx);
    void replace_and_mark_text_in_range(std::optional<gui::Utf16Range> range, std::string_view text,
                                        std::optional<gui::Utf16Range> selected,
                                        gui::Context<Editor>& cx);
    std::optional<gui::Rect> bounds_for_range(gui::Utf16Range range, gui::Rect element,
                                              gui::Context<Editor>& cx);
    std::optional<std::size_t> character_index_for_point(gui::Point point,
                                                         gui::Context<Editor>& cx);

private:
    // Sets up in tests what no program code needs (tests/editor/editor_driver.h).
    friend class EditorDriver;

    Editor(text::Buffer buffer, syntax::LanguageId language);

    Document doc_;

    // What only the editor's own commands read: the blink phase, the long-line row checks and
    // the find bar's subscriptions and query generation.
    std::uint64_t blink_epoch = 0;
    // The rope each long wrapped line's `row_cache` hash was last checked against, with that
    // hash: while the rope is the same the line is not copied and hashed again.
    std::map<std::size_t, std::pair<text::Rope, std::uint64_t>> row_checks;
    std::vector<gui::Subscription> search_subscriptions;
    std::uint64_t search_generation = 0;
    void install(std::vector<text::Selection> list, std::size_t primary);
    // Adds `s` to the selections and makes it the primary one (install merges and sorts).
    void add_primary_selection(text::Selection s);
    void place_carets(const std::vector<Range>& ranges, const std::vector<std::size_t>& sources,
                      std::size_t old_primary);
    // apply_edits, refused only by `read_only`.
    std::vector<Range> apply_batch(std::vector<Edit> edits, EditKind kind,
                                   gui::Context<Editor>& cx);
    // apply_edits_remap for a command of the user's: nothing while refuses_edits().
    void edit_remapped(std::vector<Edit> edits, gui::Context<Editor>& cx);
    std::vector<Range> apply_per_selection(std::vector<Edit> edits,
                                           std::vector<std::size_t> sources, EditKind kind,
                                           gui::Context<Editor>& cx);
    void set_whole_text(std::string_view text, gui::Context<Editor>& cx);
    void track_conflicts_if_present();
    Result<std::optional<std::string>> read_disk() const;
    SyncOutcome reconcile(std::optional<std::string> disk, gui::Context<Editor>& cx);
    void start_background_search(gui::Context<Editor>& cx);
    void apply_matches(MatchResult result);
    std::size_t rows_in_line(std::size_t line, gui::Context<Editor>& cx);

    // The policies of one typed text (input.cpp); a bool one returns false when it does not
    // apply and has changed nothing.
    // Typed text replaces `range`: the one the input method names, or the marked text.
    void type_over(Range range, std::string_view text, gui::Context<Editor>& cx);
    // A closer already standing after every caret is stepped over.
    bool step_over_closer(std::span<const syntax::Pair> pairs, std::string_view text,
                          gui::Context<Editor>& cx);
    // An opener typed over selected text puts the pair around every selection.
    void surround_selections(const syntax::Pair& pair, gui::Context<Editor>& cx);
    // An opener typed where the pair may open inserts both, the carets between them.
    bool auto_close_pair(const syntax::Pair& pair, std::string_view text, gui::Context<Editor>& cx);
    // A closing bracket typed after nothing but indentation takes one indent unit back.
    bool outdent_closer(std::string_view text, gui::Context<Editor>& cx);

    std::vector<gui::Subscription> focus_subscriptions_;
    // Set while the text-input handler edits, so its marked range survives its own edits.
    bool in_input_ = false;
    // What caret_counts last counted: the text, the primary selection and where the column
    // count ended. The rope copy is O(1) and makes "same text" exact.
    struct CountedCaret {
        text::Rope text;
        text::Selection primary;
        bool single = true;
        std::size_t column_end = 0;
        CaretCounts counts;
    };
    mutable std::optional<CountedCaret> counted_caret_;
    // The (revision, generation) of the background search job in flight.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> search_job_;
};

// The text-input handler of an editor entity for the window.
std::shared_ptr<gui::TextInputClient> input_client(const gui::Entity<Editor>& editor,
                                                   gui::App& app);

} // namespace kiv::editor
