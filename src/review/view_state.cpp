/*
 * Holds the state of one diff view and carries it from load to load. A refresh starts with
 * `begin_refresh`, does its git work in `run_refresh`, which touches no view state, and ends in
 * `complete_refresh`, which carries the review marks over, shows the new load and rebuilds the
 * rows. Generation numbers from the loader decide whether a late result still counts. Most changes
 * end in `rebuild_rows`, which keeps the user's place while row indices shift. Notices and file
 * openings are queued as events, not delivered here.
 */
#include "review/view_state.h"

#include "base/path.h"
#include "base/strings.h"
#include "git/object_id.h"
#include "git/run.h"
#include "sys/log.h"

#include <algorithm>
#include <system_error>

namespace kiv::review::diff_view {

namespace {

// False when either side has no store, so two loads without stores do not count as sharing one.
bool same_store_path(const std::shared_ptr<const Loaded>& a, const Loaded& b) {
    return a && a->store && b.store && a->store->path == b.store->path;
}

std::optional<std::string> trimmed_index_tree(const Loaded& loaded) {
    if (!loaded.snapshot)
        return std::nullopt;
    return std::string(trim(loaded.snapshot->identity.index_tree));
}

std::string request_number(const RequestSource& request) {
    return (request.gitlab ? "!" : "#") + std::to_string(request.number);
}

} // namespace

// Loads the source and, for the unstaged side, works out how hunk keys moved because the index
// text changed. It works on its arguments alone, and the result waits for `complete_refresh` to
// install it.
RefreshResult run_refresh(const fs::path& root, const DiffSource& source,
                          const LoadContext& context, std::shared_ptr<const Loaded> previous) {
    RefreshResult out;
    LoadContext with_previous = context;
    with_previous.previous = previous;
    out.result = load(root, source, with_previous);
    const std::optional<bool> side = index_side(source);
    if (out.result && side && !*side && out.result->store) {
        const Loaded& now = *out.result;
        std::optional<std::string> old_tree;
        // With the same store, the previous load knows the index tree its keys were made for. On a
        // first load or after a change of store, the tree saved with the progress stands in, so
        // marks from an earlier session can be carried too.
        if (same_store_path(previous, now) && previous->snapshot)
            old_tree = trimmed_index_tree(*previous);
        else
            old_tree = now.store->progress.index_tree;
        std::optional<std::string> current = trimmed_index_tree(now);
        // The old tree comes from a file in the repository: only a plain object id reaches git.
        if (old_tree && current && git::is_object_id(*old_tree) && *old_tree != *current) {
            // The diff runs from the current tree to the old one, in that order. The options
            // override the user's diff settings, so the output keeps the plain form and prefixes
            // the parser is given, and `-U0` leaves out context so that only changed lines count.
            auto changes = git::run(root, {"diff", "--no-ext-diff", "--no-textconv", "--no-color",
                                           "--no-renames", "--src-prefix=a/", "--dst-prefix=b/",
                                           "-U0", *current, *old_tree, "--"});
            if (changes) {
                auto parsed = git::diff::parse_unified(*changes);
                // Hunks keyed by their line in HEAD stay where they were; only those keyed in
                // the index's text move with it.
                out.moves = progress::index_key_moves(now.files, parsed, "index");
                for (std::size_t f = 0; f < now.files.size() && f < now.hunk_keys.size(); ++f)
                    for (std::size_t h = 0; h < now.hunk_keys[f].size(); ++h) {
                        // A key that differs from the one computed for `index` is mapped to
                        // itself. `emplace` leaves alone an entry that `index_key_moves` has
                        // already made. Hunks are indexed by key position here, so a file must not
                        // have more keys than hunks.
                        const std::string& key = now.hunk_keys[f][h];
                        const auto& hunk = now.files[f].hunks[h];
                        if (key != progress::hunk_key_in("index", progress::file_path(now.files[f]),
                                                         hunk.lines, hunk.old_start))
                            out.moves->emplace(key, key);
                    }
            }
        }
    }
    // A failed load still needs a checkout, because `complete_refresh` uses it to decide which
    // undo records to keep before it looks at the error.
    out.checkout = out.result ? out.result->checkout : git::undo::Checkout::capture(root);
    return out;
}

DiffViewState::DiffViewState(std::optional<fs::path> root_, DiffSource source_, bool trusted_,
                             std::string_view diff_layout)
    : loader_(std::move(root_), std::move(source_), trusted_) {
    layout_.set_unified(diff_layout == "unified");
    // Reads `source()` from the loader because the parameter has been moved from by now. Rendered
    // Markdown starts off for the staging sources and on for the others.
    layout_.set_rendered_markdown(!index_side(source()));
}

// Out of line: inlined into callers, moving the event trips a false uninitialized warning.
void DiffViewState::push_event(DiffViewEvent event) {
    events_.push_back(std::move(event));
}

void DiffViewState::notice(std::string message, bool is_error) {
    // Only queues the notice; it reaches the owner when the events are flushed.
    events_.push_back(Notice{std::move(message), is_error});
}

std::string DiffViewState::title() const {
    return std::visit(
        [&](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, LocalSource>)
                return "Uncommitted changes";
            else if constexpr (std::is_same_v<S, IndexSource>)
                return "Changes";
            else if constexpr (std::is_same_v<S, BaselineSource>)
                return "Changes since baseline";
            else if constexpr (std::is_same_v<S, SnapshotSource>)
                return s.title;
            else {
                // Until the detail has arrived only the number is known: `PR #12` or `MR !12`.
                // Afterwards the title follows the number, as in `#12 Fix parser`.
                if (!loaded() || !loaded()->detail)
                    return std::string(s.gitlab ? "MR " : "PR ") + request_number(s);
                return request_number(s) + " " + loaded()->detail->title;
            }
        },
        source());
}

std::optional<RequestSource> DiffViewState::request() const {
    if (const auto* request = std::get_if<RequestSource>(&source()))
        return *request;
    return std::nullopt;
}

std::optional<std::string> DiffViewState::active_file_path() const {
    const Loaded* loaded = loader_.loaded().get();
    if (!loaded || active() >= rows().size())
        return std::nullopt;
    const Row& row = rows()[active()];
    // Thread and editor rows carry the path in their anchor, so they are asked first; the
    // remaining rows go through their file index, which has to be valid in this load.
    if (const auto* thread = row.as<Row::Thread>())
        return thread->anchor.path;
    if (const auto* editor = row.as<Row::CommentEditor>())
        return editor->anchor.path;
    std::optional<std::size_t> file = row.file();
    if (!file || *file >= loaded->files.size())
        return std::nullopt;
    return progress::file_path(loaded->files[*file]);
}

// Refused while an index operation runs, since a load would then read the index halfway through a
// change. On true the caller owes a `complete_refresh` with the matching generation.
bool DiffViewState::begin_refresh() {
    if (!loader_.may_start() || index_.busy())
        return false;
    loader_.start();
    return true;
}

// Installs a finished refresh. The order matters: what compares old and new comes first, then the
// new load is shown, then whatever reads the shown load, such as saving and building rows.
void DiffViewState::complete_refresh(RefreshResult done, std::uint64_t load_generation) {
    // A result whose generation the loader no longer accepts is dropped whole, without touching
    // marks, rows or undo records.
    if (!loader_.finish(load_generation))
        return;
    // Done before the error check, so a failed load also drops undo records that do not belong to
    // the present checkout.
    index_.keep_undo_of(done.checkout);
    if (!done.result) {
        // The body shows one bounded line of it; the whole goes to the log.
        sys::logger("kiv::review")
            ->warn("Loading the review failed: {}", done.result.error().message());
        loader_.fail(done.result.error().message());
        return;
    }
    auto next = std::make_shared<Loaded>(std::move(*done.result));
    // A reference to the loader's own pointer: it names the old load only until `show` below, so
    // comparisons with it have to be made before that.
    const std::shared_ptr<const Loaded>& loaded = loader_.loaded();
    if (next->snapshot)
        index_.set_counts(
            std::pair(next->snapshot->unstaged.size(), next->snapshot->staged.size()));

    const std::optional<bool> side = index_side(source());
    // Marks are first taken from the right store, then carried to new keys, then reconciled with
    // the new files, and only then joined by marks shared from elsewhere.
    row_model_.update_progress([&](progress::Progress& progress) {
        if (next->store) {
            // Stored progress is taken over only when the store is a different one. For the same
            // store the marks in memory stay, as they may be newer than what has been written.
            if (!same_store_path(loaded, *next))
                progress = next->store->progress;
        } else if (loaded && loaded->store) {
            // The old load had a store and the new one has none, so its marks belong to something
            // no longer shown and are cleared.
            progress = {};
        }
        if (done.moves)
            progress.remap(*done.moves);
        // Remembers which index tree the keys of the unstaged side belong to; after a restart
        // `run_refresh` reads it back as the old tree. Other sources clear it.
        progress.index_tree = side && !*side ? trimmed_index_tree(*next) : std::nullopt;
        if (!next->renamed.hunks.empty() || !next->renamed.files.empty()) {
            std::unordered_set<std::string> current;
            if (!next->renamed.hunks.empty())
                for (const std::vector<std::string>& keys : next->hunk_keys)
                    current.insert(keys.begin(), keys.end());
            progress.rename_keys(next->renamed.hunks, next->renamed.files, current);
        }
        // Has to follow `remap` and `rename_keys`: before them, marks still sit under the old keys
        // and would not match the new files.
        progress.reconcile(next->files, next->file_keys, next->hunk_keys);
        if (!next->shared.hunks.empty())
            for (std::size_t f = 0; f < next->files.size(); ++f)
                for (std::size_t h = 0; h < next->files[f].hunks.size(); ++h)
                    if (const std::string* key = next->hunk_key(f, h);
                        key && next->shared.hunks.contains(*key))
                        progress.hunks.insert(*key);
        // A file marked elsewhere with this file's key is this very patch: it and its hunks
        // count here, whatever keys this side gives the hunks.
        if (!next->shared.files.empty())
            for (std::size_t f = 0; f < next->files.size(); ++f) {
                const std::string& path = progress::file_path(next->files[f]);
                auto now = next->file_keys.find(path);
                if (now == next->file_keys.end() ||
                    !next->shared.files.contains({path, now->second}))
                    continue;
                // `emplace` keeps a mark the file already has under this path.
                progress.files.emplace(path, now->second);
                if (f < next->hunk_keys.size())
                    progress.hunks.insert(next->hunk_keys[f].begin(), next->hunk_keys[f].end());
            }
    });
    if (next->progress_error)
        notice("Could not restore review progress: " + *next->progress_error, true);

    // Asked while the new load is still in `next`, which is moved away when it is shown.
    if (comments_.request_moved(*next))
        notice("The request changed since your review went up. Review the new changes before "
               "approving or requesting changes",
               true);
    const bool at_start = loader_.take_open_at_start();
    // The present position is captured as the argument, while rows and load still belong together.
    // After `drop_rows` there would be nothing to capture it from.
    position::Position place = loader_.take_pending(position());
    // The old rows index the old load: the rebuild must not read them against the new one.
    row_model_.drop_rows();
    loader_.show(std::move(next));
    // Follows `show` because the store to write to is taken from the shown load; earlier, the new
    // marks would go to the old load's path.
    save_progress();
    // Comes before the rebuild because the rows are built from the drafts.
    settle_drafts();
    rebuild_rows();
    if (at_start)
        open_at_first_hunk();
    else
        restore_position(place);
}

// Makes the first hunk, reviewed hunk or rendered file active, or row 0 if there is none. The list
// itself is scrolled to its very top, so the headers above that row stay in sight.
void DiffViewState::open_at_first_hunk() {
    std::size_t first = 0;
    for (std::size_t i = 0; i < rows().size(); ++i)
        if (rows()[i].as<Row::Hunk>() || rows()[i].as<Row::ReviewedHunk>() ||
            rows()[i].as<Row::Rendered>()) {
            first = i;
            break;
        }
    row_model_.set_active(first);
    layout_.follow_active();
    list_state_.scroll_to(0, 0);
}

// Tells the loader which file and old line the first screen will need. A place waiting to be
// restored comes before the current one, and the top row before the active row.
LoadContext::Focus DiffViewState::first_screen_focus() const {
    const position::Position place = loader_.pending() ? *loader_.pending() : position();
    const std::optional<position::Location>& top = place.top ? place.top : place.active;
    LoadContext::Focus focus;
    if (!top)
        return focus;
    focus.path = top->path;
    // The hunk's old start is preferred, then the line's old number. An added line has no old
    // number, so only the path is given for it.
    if (top->hunk)
        focus.old_start = top->hunk->old_start;
    else if (top->line && top->line->old_line)
        focus.old_start = *top->line->old_line;
    return focus;
}

bool DiffViewState::install_highlights(std::shared_ptr<const Loaded> next,
                                       std::uint64_t load_generation,
                                       const std::shared_ptr<const Loaded>& record) {
    // Highlights count only for the very load they were made from. A null result, or the same
    // record handed back, means nothing changed and saves a rebuild.
    if (generation() != load_generation || !loaded() || loaded() != record || !next ||
        next == record)
        return false;
    loader_.show(std::move(next));
    // A new row revision: rows drawn with the first frame's highlights are built again.
    rebuild_rows();
    return true;
}

void DiffViewState::show_load(std::shared_ptr<const Loaded> record) {
    loader_.show(std::move(record));
}

// Marks the index busy, which blocks refreshes, source switches and marking files as reviewed. The
// returned number has to be given to `end_index_operation` when the work is done.
std::uint64_t DiffViewState::begin_index_operation() {
    index_.begin();
    return loader_.advance();
}

bool DiffViewState::end_index_operation(std::uint64_t operation) {
    // An operation the loader no longer regards as current must not clear the busy state, which
    // may belong to a later one.
    if (!loader_.current(operation))
        return false;
    index_.end();
    return true;
}

bool DiffViewState::set_trusted(bool next) {
    if (!loader_.set_trusted(next))
        return false;
    // Withdrawing trust ends the busy state here, so the view does not stay blocked by an
    // operation whose own end may be refused.
    if (!next)
        index_.end();
    return true;
}

bool DiffViewState::switch_source(DiffSource next) {
    // The running operation will report back to the source it was started from, so the switch is
    // refused until it ends.
    if (index_.busy())
        return false;
    // If a place is still waiting to be restored, the rows do not show it yet, and capturing them
    // would record the wrong one; an empty position is passed instead.
    loader_.switch_to(std::move(next), loader_.pending() ? position::Position{} : position());
    layout_.request_result_sync();
    // `source()` is already the new source here. Counts and the commit box mean something only for
    // the staging sources, so they go when leaving them.
    if (!index_side(source())) {
        index_.set_commit_open(false);
        index_.set_counts(std::nullopt);
    }
    comments_.stop_composing();
    row_model_.reset();
    layout_.set_rendered_markdown(!index_side(source()));
    return true;
}

bool DiffViewState::move_repository(std::optional<fs::path> next) {
    if (!loader_.move_to(std::move(next)))
        return false;
    // Undo records, counts and the busy state all refer to the old repository; applying one of its
    // patches to the new one would be wrong.
    index_.clear_undo();
    index_.end();
    index_.set_counts(std::nullopt);
    rebuild_rows();
    return true;
}

// Row indices change with each rebuild, so the place is captured as a location first and looked up
// again in the new rows. Callers that want another row active set it before the call or after it.
void DiffViewState::rebuild_rows() {
    position::Position place = position();
    const Loaded* loaded = loader_.loaded().get();
    RowInputs in;
    in.loaded = loaded;
    in.drafts = comments_.drafts();
    in.composing = comments_.composing();
    in.unified = layout_.shows_unified();
    in.read_result = layout_.read_result();
    in.rendered_markdown = layout_.rendered_markdown();
    row_model_.rebuild(in);
    // Updated before the position is restored, because scrolling works against this count.
    list_state_.item_count = rows().size();
    if (loaded)
        restore_position(place);
}

void DiffViewState::expand_all() {
    row_model_.expand_all();
    rebuild_rows();
}

void DiffViewState::collapse_all() {
    if (const Loaded* loaded = loader_.loaded().get()) {
        // Begins with everything expanded, then collapses the files of the present load one by
        // one.
        row_model_.expand_all();
        for (const auto& file : loaded->files)
            row_model_.collapse(progress::file_path(file));
    }
    rebuild_rows();
}

void DiffViewState::toggle_layout() {
    layout_.toggle_unified();
    rebuild_rows();
}

// Applies the measured width and returns whether the layout changed. Only a change of `narrow`
// rebuilds the rows; a moved side panel or sideways setting leaves them as they are.
bool DiffViewState::fit_width(bool compact, bool narrow, bool sideways) {
    const bool panel = layout_.shows_side_panel();
    layout_.set_compact(compact);
    // Compares with the values from before: `panel` was read before `set_compact`, and `sideways`
    // is stored only on the next line. Setting it first would hide the change.
    const bool moved = panel != layout_.shows_side_panel() || layout_.sideways() != sideways;
    layout_.set_sideways(sideways);
    if (layout_.narrow() == narrow)
        return moved;
    layout_.set_narrow(narrow);
    rebuild_rows();
    return true;
}

void DiffViewState::toggle_rendered() {
    layout_.set_rendered_markdown(!layout_.rendered_markdown());
    rebuild_rows();
}

void DiffViewState::toggle_collapsed_at(std::size_t row) {
    const Loaded* loaded = loader_.loaded().get();
    if (!loaded || row >= rows().size() || !rows()[row].as<Row::File>())
        return;
    const std::size_t f = rows()[row].as<Row::File>()->file;
    if (f >= loaded->files.size())
        return;
    const std::string& path = progress::file_path(loaded->files[f]);
    row_model_.toggle_collapsed(path);
    // The header becomes active before the rebuild, so the place that `rebuild_rows` keeps is this
    // header and not a row that collapsing removes.
    row_model_.set_active(row);
    rebuild_rows();
}

// Expands the file, rebuilds, then activates the first row that `wanted` accepts. The order is
// needed because a collapsed file has no rows for its hunks. With no match, the active row is left
// to the rebuild.
void DiffViewState::reveal_first(std::size_t file, const std::function<bool(const Row&)>& wanted) {
    // A press carries indices of the list as drawn: stale ones must leave the view alone.
    const Loaded* loaded = loader_.loaded().get();
    if (loaded && file < loaded->files.size())
        row_model_.expand(progress::file_path(loaded->files[file]));
    rebuild_rows();
    for (std::size_t i = 0; i < rows().size(); ++i)
        if (wanted(rows()[i])) {
            activate_at_top(i);
            return;
        }
}

void DiffViewState::activate_at_top(std::size_t row) {
    row_model_.set_active(row);
    layout_.follow_active();
    // The row is cut to the item count, so a stale index scrolls no further than the end.
    list_state_.scroll_to(std::min(row, list_state_.item_count), 0);
}

void DiffViewState::reveal_file(std::size_t file) {
    reveal_first(file, [&](const Row& row) {
        const auto* header = row.as<Row::File>();
        return header && header->file == file;
    });
}

void DiffViewState::reveal_hunk(std::size_t file, std::size_t hunk) {
    reveal_first(file, [&](const Row& row) {
        const auto* header = row.as<Row::Hunk>();
        // A rendered file shows its hunks as one row, so that row answers for any hunk of the
        // file.
        const auto* rendered = row.as<Row::Rendered>();
        return (header && header->file == file && header->hunk == hunk) ||
               (rendered && rendered->file == file);
    });
}

// Turns the reviewed mark of one file and its hunks on or off, saves it, and when a mark was there
// before, also takes it out of the stores that share it.
void DiffViewState::toggle_file_reviewed(std::string_view path) {
    // A view that shows a load error shows rows of an older load: marks would land on them.
    const Loaded* loaded = loader_.loaded().get();
    if (loading() || index_.busy() || error() || !loaded)
        return;
    const git::diff::FileDiff* file = nullptr;
    for (const auto& candidate : loaded->files)
        if (progress::file_path(candidate) == path) {
            file = &candidate;
            break;
        }
    if (!file)
        return;
    std::optional<std::string> key;
    if (auto found = loaded->file_keys.find(std::string(path)); found != loaded->file_keys.end())
        key = found->second;
    // The distance from the start of the vector gives the file's index, which `hunk_keys` is
    // ordered by. `file` has to point into that same vector.
    const std::size_t f = static_cast<std::size_t>(file - loaded->files.data());
    std::span<const std::string> keys;
    if (f < loaded->hunk_keys.size())
        keys = loaded->hunk_keys[f];
    // The old mark is copied before the toggle, because afterwards the entry may be erased and the
    // iterator no longer valid.
    const auto marked = row_model_.progress().files.find(std::string(path));
    std::map<std::string, std::string> unmarked_file;
    if (marked != row_model_.progress().files.end())
        unmarked_file.emplace(*marked);
    row_model_.update_progress(
        [&](progress::Progress& progress) { progress.toggle_file(*file, key, keys); });
    // Queued before the shared stores are told to forget, so this view's own state is written
    // first.
    save_progress();
    if (!unmarked_file.empty()) {
        // The baseline keys its hunks apart; a file it shares has HEAD's text, where the other
        // sides key the same hunks at the same lines.
        const bool baseline = std::holds_alternative<BaselineSource>(source());
        std::unordered_set<std::string> unmarked;
        for (std::size_t h = 0; h < file->hunks.size(); ++h) {
            const auto& hunk = file->hunks[h];
            if (h < keys.size())
                unmarked.insert(keys[h]);
            // For the baseline both keys are collected, its own and the one computed from path,
            // lines and old start; elsewhere the computed one only fills in for a missing key.
            if (h >= keys.size() || baseline)
                unmarked.insert(progress::hunk_key_at(path, hunk.lines, hunk.old_start));
        }
        forget_shared_marks(unmarked, unmarked_file);
    }
    rebuild_rows();
}

void DiffViewState::save_progress() {
    // Trust withdrawn: the repository is not ours to write into any more.
    const Loaded* loaded = loader_.loaded().get();
    if (!trusted() || !loaded || !loaded->store)
        return;
    // Only queues the progress under its path; `write_saves` decides when it is written.
    saves_->put(loaded->store->path, row_model_.progress());
    write_saves();
}

void DiffViewState::forget_shared_marks(const std::unordered_set<std::string>& keys,
                                        const std::map<std::string, std::string>& files) {
    const Loaded* loaded = loader_.loaded().get();
    // Nothing to forget, no trust or no sharing stores: in each case no file is touched.
    if ((keys.empty() && files.empty()) || !trusted() || !loaded || loaded->shared.stores.empty())
        return;
    // Behind this view's saves, off the UI thread like them.
    for (const fs::path& path : loaded->shared.stores)
        saves_->forget(path, keys, files);
    write_saves();
}

// With background saving this only raises a flag for the owner to act on. Otherwise the queue is
// written at once and failures become notices.
void DiffViewState::write_saves() {
    if (saves_in_background_)
        save_requested_ = true;
    else
        saves_failed(saves_->write_queued());
}

void DiffViewState::saves_failed(const std::vector<std::string>& failures) {
    for (const std::string& failure : failures)
        notice("Could not save review progress: " + failure, true);
}

// Writes what is still queued, so marks made just before closing are kept. Nobody is left to read
// a notice, so failures go to the log.
DiffViewState::~DiffViewState() {
    if (!saves_)
        return;
    for (const std::string& failure : saves_->write_queued())
        sys::logger("kiv::review")->error("Could not save review progress: {}", failure);
}

// Queues the opening of a file only if its path, with symbolic links resolved, is a regular file
// below the root. In the other cases it returns without a notice.
void DiffViewState::open_file_at(std::string_view path, std::uint64_t line) {
    const std::optional<fs::path>& root = loader_.root();
    if (!root)
        return;
    // The path comes from the diff (or the code host): it must not lead out of the repository.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(*root, ec);
    if (ec)
        return;
    // Joining an absolute path replaces the root entirely, so that case has to be caught by the
    // comparison below as well.
    const fs::path joined = (*root / fs::path(std::string(path))).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(joined, ec);
    if (ec)
        return;
    // Both sides are resolved, so a link that leads outside shows up here. With root `/r`, the
    // path `../x` gives `../x` and is refused, while `src/a.c` stays and passes. The root itself
    // gives `.`.
    const fs::path inside = resolved.lexically_relative(base);
    if (inside.empty() || *inside.begin() == ".." || inside == ".")
        return;
    if (!fs::is_regular_file(resolved, ec))
        return;
    // Passes the joined path and not the resolved one, so a linked file opens under its name in
    // the repository.
    events_.push_back(OpenFile{line, joined.string()});
}

position::Position DiffViewState::position() const {
    return position::capture(rows(), loaded().get(), active(), list_state_);
}

std::optional<position::Location> DiffViewState::location(std::size_t row) const {
    return position::location(rows(), loaded().get(), row);
}

std::optional<std::size_t> DiffViewState::locate(const position::Location& target) const {
    return position::locate(rows(), loaded().get(), target);
}

void DiffViewState::restore_position(const position::Position& place) {
    // `restore` takes the row by reference and starts from the present active row; the outcome is
    // written back through the row model.
    std::size_t at = active();
    position::restore(rows(), loaded().get(), place, at, list_state_);
    row_model_.set_active(at);
}

// Describes the view as JSON with keys in a fixed order. Values that are absent are written as
// null, so each key is present whatever the state.
nlohmann::ordered_json DiffViewState::debug_state() const {
    using json = nlohmann::ordered_json;
    json out = json::object();
    out["title"] = title();
    const Loaded* loaded = loader_.loaded().get();
    out["loading"] = loading();
    std::optional<std::string> error = loader_.error();
    out["error"] = error ? json(*error) : json(nullptr);
    json detail = nullptr;
    if (loaded && loaded->detail) {
        detail = json::object();
        detail["url"] = loaded->detail->url;
        detail["head"] = loaded->detail->headRefOid;
        detail["decision"] = loaded->detail->reviewDecision;
        detail["files"] = loaded->detail->files.size();
    }
    out["detail"] = std::move(detail);
    out["comments"] = loaded ? loaded->comments.size() : 0;
    out["repo"] = loaded && loaded->repo ? json(*loaded->repo) : json(nullptr);
    out["options_open"] = layout_.options_open();
    out["read_result"] = layout_.read_result();
    out["preview"] = nullptr; // the entity, which owns the preview, fills this in
    json files = json::array();
    if (loaded)
        for (const auto& file : loaded->files)
            files.push_back(progress::file_path(file));
    out["files"] = std::move(files);
    const std::set<std::string>& reviewed = row_model_.reviewed_files();
    // Counts the marks held, which need not equal the number of reviewed hunks on screen.
    out["reviewed_hunks"] = row_model_.progress().hunks.size();
    out["reviewed_files"] = json(std::vector<std::string>(reviewed.begin(), reviewed.end()));
    std::optional<std::string> active_path = active_file_path();
    out["active_file"] = active_path ? json(*active_path) : json(nullptr);
    json active_hunk = nullptr;
    const std::vector<Row>& rows = this->rows();
    const std::size_t active = this->active();
    if (!rows.empty()) {
        // Looks upwards for the hunk of the active row and stops at a file header, as the free
        // `active_hunk` does. The old start is reported, not the index, and a hunk outside the
        // present load leaves null.
        for (std::size_t i = std::min(active, rows.size() - 1) + 1; i-- > 0;) {
            if (rows[i].as<Row::File>())
                break;
            if (std::optional<HunkIndex> at = rows[i].hunk()) {
                if (loaded && at->file < loaded->files.size() &&
                    at->hunk < loaded->files[at->file].hunks.size())
                    active_hunk = loaded->files[at->file].hunks[at->hunk].old_start;
                break;
            }
        }
    }
    out["active_hunk"] = std::move(active_hunk);
    const std::vector<git::undo::Undo>& undo = index_.undo();
    // Only the latest undo record is named, the last in the list.
    out["undo"] = undo.empty() ? json(nullptr) : json(undo.back().message);
    out["index_busy"] = index_.busy();
    const std::optional<IndexOps::Counts>& counts = index_.counts();
    // Unstaged count first, staged second, the order in which `complete_refresh` sets them.
    out["staging_counts"] = counts ? json::array({counts->first, counts->second}) : json(nullptr);
    out["partially_staged"] = loaded
                                  ? json(std::vector<std::string>(loaded->partially_staged.begin(),
                                                                  loaded->partially_staged.end()))
                                  : json(nullptr);
    return out;
}

} // namespace kiv::review::diff_view
