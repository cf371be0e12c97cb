// The state of a review diff view and every operation on it that needs no window: source
// switches, the load completion, rows, review marks and the debug state. It coordinates five
// components (loader, staging, drafts, layout, rows), each reached only through its interface.
// The DiffView entity (diff_view.h) holds it and adds the focus, the background tasks and
// drawing.
#pragma once

#include "git/undo.h"
#include "review/drafts.h"
#include "review/index_ops.h"
#include "review/layout.h"
#include "review/load.h"
#include "review/loader.h"
#include "review/position.h"
#include "review/progress.h"
#include "review/row_model.h"
#include "review/rows.h"
#include "review/source.h"
#include "review/symbols.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kiv::review::diff_view {

// What the background part of a refresh hands to its completion.
struct RefreshResult {
    Result<Loaded> result = fail("not loaded");
    git::undo::Checkout checkout;
    std::optional<std::unordered_map<std::string, std::string>> moves;
};

// The background part of a refresh: the load, then the key moves of the unstaged staging view
// and the checkout. `previous` is the load the view shows now.
RefreshResult run_refresh(const fs::path& root, const DiffSource& source,
                          const LoadContext& context, std::shared_ptr<const Loaded> previous);

// A review diff view's state. Main thread only.
class DiffViewState {
public:
    // The scroll of the row list, which the drawing moves.
    const position::ListScroll& list_state() const { return list_state_; }
    position::ListScroll& list_state() { return list_state_; }
    // Events for the owner, emitted by the entity after each operation.
    const std::vector<DiffViewEvent>& events() const { return events_; }
    std::vector<DiffViewEvent> take_events() { return std::exchange(events_, {}); }
    void push_event(DiffViewEvent event);

    // The rows, the active row, the collapsed files and the review progress (row_model.h).
    const RowModel& row_model() const { return row_model_; }
    RowModel& row_model() { return row_model_; }
    const std::vector<Row>& rows() const { return row_model_.rows(); }
    std::size_t active() const { return row_model_.active(); }

    // The layout, the side panel and the options menu (layout.h).
    const Layout& layout() const { return layout_; }
    Layout& layout() { return layout_; }

    // Comments, drafts and the review panel (drafts.h).
    const Drafts& comments() const { return comments_; }
    Drafts& comments() { return comments_; }
    const std::vector<requests::gh::DraftComment>& drafts() const { return comments_.drafts(); }
    const std::optional<Composing>& composing() const { return comments_.composing(); }

    // Staging, commit, revert and undo (index_ops.h, staging_view.cpp, revert.cpp).
    const IndexOps& index() const { return index_; }
    IndexOps& index() { return index_; }
    bool index_busy() const { return index_.busy(); }
    // Marks the active hunk reviewed or reopens it; its file loses its reviewed mark. On a
    // rendered Markdown file, every hunk of the file at once.
    void accept_hunk();
    // Announces `record` and pushes it on the undo stack.
    void record_undo(git::undo::Undo record);
    // Starts an index operation: busy, on a generation of its own (loads in flight are dropped);
    // the generation its completion must match.
    std::uint64_t begin_index_operation();
    // The completion of the index operation of `generation`: false when it came too late and is
    // dropped; otherwise the view is no longer busy.
    bool end_index_operation(std::uint64_t generation);

    // A view of `source` in `root`; `diff_layout` is the configured layout ("unified" or not).
    DiffViewState(std::optional<fs::path> root, DiffSource source, bool trusted,
                  std::string_view diff_layout);
    DiffViewState(DiffViewState&&) = default;
    DiffViewState& operator=(DiffViewState&&) = default;
    // Writes the saves still queued: a closed view loses no mark.
    ~DiffViewState();

    // The loader's state (loader.h).
    const Loader& loader() const { return loader_; }
    const std::optional<fs::path>& root() const { return loader_.root(); }
    const DiffSource& source() const { return loader_.source(); }
    const std::shared_ptr<const Loaded>& loaded() const { return loader_.loaded(); }
    bool loading() const { return loader_.loading(); }
    std::optional<std::string> error() const { return loader_.error(); }
    std::uint64_t generation() const { return loader_.generation(); }
    bool trusted() const { return loader_.trusted(); }
    // Where loading finds the request layer; tests install a stub.
    const LoadContext& load_context() const { return loader_.context(); }
    void set_load_context(LoadContext context) { loader_.set_context(std::move(context)); }

    std::string title() const;
    std::optional<RequestSource> request() const;
    std::optional<std::string> active_file_path() const;

    // Refresh steps before the background work: false when no load is to start (no root, not
    // trusted, busy); otherwise the generation is raised and the load is marked running.
    bool begin_refresh();
    // The completion of the load of `load_generation`; dropped when a newer one started.
    void complete_refresh(RefreshResult result, std::uint64_t load_generation);
    // Shows `record` as it stands, without the steps of a completed load: for records built by
    // hand.
    void show_load(std::shared_ptr<const Loaded> record);
    // Trust moved; false when it did not. Withdrawn trust drops the work in flight: the load and
    // the index operation (every completion carries its generation).
    bool set_trusted(bool next);
    // The switch to another source; false when it was refused (a staging operation runs).
    bool switch_source(DiffSource next);
    // The move to another repository root; false when the root is the same.
    bool move_repository(std::optional<fs::path> next);

    void rebuild_rows();
    // After a load or a submission installed new data: line drafts written against other commit
    // ids of the request are dropped (replies and file-level drafts stay), with a notice that
    // carries their text.
    void settle_drafts();
    void expand_all();
    void collapse_all();
    void toggle_layout();
    // The view's width at the last layout: `compact` leaves the side panel out, `narrow` draws
    // one column, `sideways` keeps code lines whole; false when none changed what is drawn.
    bool fit_width(bool compact, bool narrow, bool sideways);
    void toggle_rendered();
    // Makes `row` the active row and the list's top row; the result editor follows it.
    void activate_at_top(std::size_t row);
    // A press on a file header row: collapses or expands its file.
    void toggle_collapsed_at(std::size_t row);
    // A press on a file of the file list: expands it and scrolls its header to the top.
    void reveal_file(std::size_t file);
    // A press on an entry of the symbols list: expands its file and scrolls its hunk (or the
    // rendered Markdown file that shows it) to the top.
    void reveal_hunk(std::size_t file, std::size_t hunk);
    // Marks or unmarks the file of `path` reviewed and saves the progress.
    void toggle_file_reviewed(std::string_view path);
    // Writes the progress to the load's store, or queues it for `progress_saves` once saves go
    // to the background; nothing while untrusted.
    void save_progress();
    // Takes the marks of `keys` out of the progress of the working tree's other reviews too, so
    // that a hunk unmarked here does not come back from there.
    void forget_shared_marks(const std::unordered_set<std::string>& keys,
                             const std::map<std::string, std::string>& files = {});
    // Writes what is queued, or asks the owner to write it on the pool.
    void write_saves();
    // From now on `save_progress` only queues: the owner writes the queue off the UI thread when
    // `take_save_request` says so, and hands the failures to `saves_failed`.
    void save_in_background() { saves_in_background_ = true; }
    const std::shared_ptr<progress::SaveQueue>& progress_saves() const { return saves_; }
    bool take_save_request() { return std::exchange(save_requested_, false); }
    void saves_failed(const std::vector<std::string>& failures);
    // Emits OpenFile for a regular file under the repository root.
    void open_file_at(std::string_view path, std::uint64_t line);

    position::Position position() const;
    std::optional<position::Location> location(std::size_t row) const;
    std::optional<std::size_t> locate(const position::Location& target) const;
    void restore_position(const position::Position& position);

    // Symbols of changed code (symbols.cpp).
    std::optional<std::string> symbol_at(std::size_t row) const;
    // Moves the active row to the next or previous hunk of another symbol; false when none.
    bool jump_symbol(Direction direction);
    // The symbol job's completion for `record`; false when it came too late and was dropped.
    bool install_symbols(SymbolResult result, std::uint64_t load_generation,
                         const std::shared_ptr<const Loaded>& record);

    // The place the next load's first frame starts at: the pending position's top row, else the
    // one shown now (what `LoadContext::first_screen` takes).
    LoadContext::Focus first_screen_focus() const;
    // The completion of the deferred highlighting of `record`: `next` is shown when `record` is
    // still the load on screen; false when it came too late and was dropped.
    bool install_highlights(std::shared_ptr<const Loaded> next, std::uint64_t load_generation,
                            const std::shared_ptr<const Loaded>& record);

    nlohmann::ordered_json debug_state() const;

private:
    position::ListScroll list_state_;
    std::vector<DiffViewEvent> events_;

    Loader loader_;
    IndexOps index_;
    Drafts comments_;
    Layout layout_;
    RowModel row_model_;
    std::shared_ptr<progress::SaveQueue> saves_ = progress::make_save_queue();
    bool saves_in_background_ = false;
    bool save_requested_ = false;

    void notice(std::string message, bool is_error);
    // Makes the first hunk active with the list at its top: a side shown for the first time.
    void open_at_first_hunk();
    // Marks every hunk of file `f` reviewed, or reopens them all when they all are.
    void accept_file_hunks(std::size_t f);
    // Expands `file`, rebuilds and makes the first row that `wanted` accepts active and top.
    void reveal_first(std::size_t file, const std::function<bool(const Row&)>& wanted);
};

} // namespace kiv::review::diff_view
