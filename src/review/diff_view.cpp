/*
 * Runs the slow work of the review diff view as background jobs and brings the results back into
 * its state. A refresh loads the diff and then, for a trusted view, adds the deferred highlights
 * and after them the symbols; saves and checkouts are jobs of their own. Jobs return through a
 * weak handle, so a closed view receives nothing. The load generation and the starting record
 * travel with the enrichment jobs so that the state can turn down stale results. Events and save
 * requests gathered in the state go out through `flush_events`. Rows also get their plain-text
 * form here.
 */
#include "review/diff_view.h"

#include "editor/view.h"
#include "review/checkout.h"
#include "settings/settings.h"
#include "sys/log.h"

#include <gui/window.h>

namespace kiv::review::diff_view {

using git::diff::LineKind;

namespace {

char marker(LineKind kind) {
    return kind == LineKind::Added ? '+' : kind == LineKind::Removed ? '-' : ' ';
}

// An absent or out-of-range index gives an empty cell, which `row_text` relies on for rows filled
// on one side alone.
std::string line_cell(const git::diff::Hunk& hunk, std::optional<std::size_t> k) {
    if (!k || *k >= hunk.lines.size())
        return "";
    const auto& line = hunk.lines[*k];
    return std::string(1, marker(line.kind)) + line.text;
}

} // namespace

// Tests the row kinds that need no hunk first; what remains is located through `row.hunk()`. An
// index that doesn't fit `loaded` gives an empty string, so rows and record may disagree without a
// read out of range.
std::string row_text(const Loaded& loaded, const Row& row) {
    auto file_of = [&](std::size_t f) -> const git::diff::FileDiff* {
        return f < loaded.files.size() ? &loaded.files[f] : nullptr;
    };
    if (const auto* r = row.as<Row::File>())
        return file_of(r->file) ? progress::file_path(*file_of(r->file)) : "";
    if (row.as<Row::Description>())
        return loaded.detail ? loaded.detail->body : "";
    if (const auto* r = row.as<Row::FileNote>()) {
        const auto* file = file_of(r->file);
        if (!file)
            return "";
        return file->binary ? "Binary file" : file->mode_note().value_or("");
    }
    if (row.as<Row::Rendered>())
        return "(rendered Markdown)";
    // Drafts count as comments here: two comments and one draft at RIGHT 12 read "RIGHT 12: 3
    // comments".
    if (const auto* r = row.as<Row::Thread>())
        return r->anchor.side + " " + std::to_string(r->anchor.line) + ": " +
               std::to_string(r->comments.size() + r->drafts.size()) + " comments";
    if (row.as<Row::CommentEditor>())
        return "(comment)";
    std::optional<HunkIndex> at = row.hunk();
    const auto* file = at ? file_of(at->file) : nullptr;
    if (!file || at->hunk >= file->hunks.size())
        return "";
    const auto& hunk = file->hunks[at->hunk];
    if (const auto* line = row.as<Row::Line>()) {
        // Equal indices mean one hunk line shown on both sides, so it is written once. A pair of
        // different lines reads "-a  |  +b", and a line on the right alone keeps the divider after
        // an empty left cell, as in "  |  +b".
        if (line->left && line->right && line->left == line->right)
            return line_cell(hunk, line->left);
        if (!line->right)
            return line_cell(hunk, line->left);
        return line_cell(hunk, line->left) + "  |  " + line_cell(hunk, line->right);
    }
    // Follows the unified diff header and writes a count even when it is 1, as in "@@ -3,1 +3,2
    // @@".
    std::string header = "@@ -" + std::to_string(hunk.old_start) + "," +
                         std::to_string(hunk.old_count) + " +" + std::to_string(hunk.new_start) +
                         "," + std::to_string(hunk.new_count) + " @@";
    return row.as<Row::ReviewedHunk>() ? header + " (reviewed)" : header;
}

DiffView::DiffView(fs::path root_, DiffSource source_, bool trusted_, std::string_view layout,
                   gui::App& app)
    : state_(std::move(root_), std::move(source_), trusted_, layout),
      focus_(app.new_focus_handle()), options_focus_(app.new_focus_handle()) {
    // Each save flushes twice to disk: a mark must not wait for that.
    state_.save_in_background();
}

// The load context must be set before `refresh`, which copies it into the job; set later, it would
// miss the first load. The list starts with no items, and the layout is "split" when no settings
// are registered.
DiffView DiffView::with_trust(fs::path root, DiffSource source, bool trusted,
                              gui::Context<DiffView>& cx, LoadContext context) {
    std::string layout = "split";
    if (const auto* settings = cx.app().find_global<settings::Settings>())
        layout = settings->config.diff_layout;
    DiffView view(std::move(root), std::move(source), trusted, layout, cx.app());
    view.state_.list_state().item_count = 0;
    view.state_.set_load_context(std::move(context));
    view.refresh(cx);
    return view;
}

// Has to follow state calls that may queue events or ask for a save, because the state isn't given
// a context to emit or spawn with. Without it, both stay in the state until the next flush.
void DiffView::flush_events(gui::Context<DiffView>& cx) {
    for (DiffViewEvent& event : state_.take_events())
        cx.emit(std::move(event));
    if (state_.take_save_request())
        write_saves(cx);
}

void DiffView::write_saves(gui::Context<DiffView>& cx) {
    // One job per request: a job that finds the queue written already returns at once.
    auto job =
        cx.app().background([saves = state_.progress_saves()] { return saves->write_queued(); });
    cx.spawn([job = std::move(job)](gui::WeakEntity<DiffView> self,
                                    gui::AppRef app) mutable -> gui::Task<void> {
          std::vector<std::string> failures = co_await std::move(job);
          if (failures.empty())
              co_return;
          // Becomes true just when the view was still there to take the failures. Otherwise they
          // go to the log, so a save that failed after closing leaves a trace.
          bool shown = false;
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  view.state_.saves_failed(failures);
                  view.flush_events(c);
                  c.notify();
                  shown = true;
              });
          });
          if (!shown)
              for (const std::string& failure : failures)
                  sys::logger("kiv::review")->error("Could not save review progress: {}", failure);
      }).detach();
}

void DiffView::refresh(gui::Context<DiffView>& cx) {
    if (!state_.begin_refresh()) {
        cx.notify();
        return;
    }
    // Read after `begin_refresh` has accepted, so it names this load; the callback compares it
    // with the view's generation at that time.
    const std::uint64_t load_generation = generation();
    // The load highlights what the first frame shows; the rest follows it.
    LoadContext context = state_.load_context();
    context.first_screen = state_.first_screen_focus();
    context.saves = state_.progress_saves();
    // Loading never runs on the UI thread: everything it needs goes to the pool by copy.
    auto job = cx.app().background(
        [root = *root(), source = source(), context = std::move(context), previous = loaded()] {
            return run_refresh(root, source, context, previous);
        });
    cx.spawn([job = std::move(job), load_generation](gui::WeakEntity<DiffView> self,
                                                     gui::AppRef app) mutable -> gui::Task<void> {
          RefreshResult done = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  // Kept to tell whether `complete_refresh` put a new record in place. If the old
                  // one is still there, enriching it would only repeat work.
                  std::shared_ptr<const Loaded> before = view.loaded();
                  view.state_.complete_refresh(std::move(done), load_generation);
                  view.flush_events(c);
                  // Trust and generation are read again because both may have changed while the
                  // job ran.
                  if (view.trusted() && view.generation() == load_generation && view.loaded() &&
                      view.loaded() != before)
                      view.enrich(view.loaded(), load_generation, c);
                  c.notify();
              });
          });
      }).detach();
    // Redraws now, without waiting for the job, so that the started refresh becomes visible.
    cx.notify();
}

// Granting trust reloads, since enrichment runs only for a trusted view. Withdrawing it keeps the
// loaded diff and gives up a running commit.
void DiffView::set_trusted(bool next, gui::Context<DiffView>& cx) {
    if (!state_.set_trusted(next))
        return;
    if (next) {
        refresh(cx);
        return;
    }
    // Must come before `abandon_commit`, as it asks whether a commit is running. The message
    // editor is made writable again here so that it doesn't stay locked after the commit is given
    // up.
    if (state_.index().committing() && commit_editor_)
        commit_editor_->update(cx.app(), [](editor::Editor& e, gui::Context<editor::Editor>& c) {
            e.set_read_only(false);
            c.notify();
        });
    state_.index().abandon_commit();
    cx.notify();
}

// When the state reports no switch, the composer and the current load are left alone.
void DiffView::set_source(DiffSource next, gui::Context<DiffView>& cx) {
    if (!state_.switch_source(std::move(next)))
        return;
    release_composer(); // the switch discarded the comment being composed
    refresh(cx);
}

void DiffView::set_repository(std::optional<fs::path> next, gui::Context<DiffView>& cx) {
    if (!state_.move_repository(std::move(next)))
        return;
    // The preview showed the old repository's files.
    result_.reset();
    refresh(cx);
    cx.notify();
}

// Unlike the folding and layout calls below, a mark can leave a save request behind, so the flush
// is needed to get it written.
void DiffView::toggle_file_reviewed(std::string_view path, gui::Context<DiffView>& cx) {
    state_.toggle_file_reviewed(path);
    flush_events(cx);
    cx.notify();
}

void DiffView::expand_all(gui::Context<DiffView>& cx) {
    state_.expand_all();
    cx.notify();
}

void DiffView::collapse_all(gui::Context<DiffView>& cx) {
    state_.collapse_all();
    cx.notify();
}

void DiffView::toggle_layout(gui::Context<DiffView>& cx) {
    state_.toggle_layout();
    cx.notify();
}

// Ends in `enrich_symbols` either directly or from the highlight job's callback. A null record
// also takes the direct way and is dropped there.
void DiffView::enrich(std::shared_ptr<const Loaded> record, std::uint64_t load_generation,
                      gui::Context<DiffView>& cx) {
    if (!record || record->deferred_highlights.empty()) {
        enrich_symbols(std::move(record), load_generation, cx);
        return;
    }
    // The highlights come first: the symbol job starts from the record that carries them, so
    // that its copy keeps them.
    auto job = cx.app().background([record] { return with_deferred_highlights(record); });
    cx.spawn([job = std::move(job), record, load_generation](
                 gui::WeakEntity<DiffView> self, gui::AppRef app) mutable -> gui::Task<void> {
          std::shared_ptr<const Loaded> done = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  // A refused result also ends the chain: symbols for a record that is no longer
                  // shown would be wasted work.
                  if (!view.state_.install_highlights(std::move(done), load_generation, record))
                      return;
                  // Takes `view.loaded()` rather than `record`, which is the older copy without
                  // the deferred highlights.
                  if (view.trusted())
                      view.enrich_symbols(view.loaded(), load_generation, c);
                  c.notify();
              });
          });
      }).detach();
}

void DiffView::enrich_symbols(std::shared_ptr<const Loaded> record, std::uint64_t load_generation,
                              gui::Context<DiffView>& cx) {
    if (!root() || !record)
        return;
    // A record with request details names the head commit the symbols belong to; for other sources
    // it stays empty.
    std::optional<std::string> head;
    if (record->detail)
        head = record->detail->headRefOid;
    // The job works on copies: the record stays immutable and shared with the view.
    auto job = cx.app().background([root = *root(), source = source(), record, head] {
        return compute_symbols(root, source, record->files, head, record->revision);
    });
    cx.spawn([job = std::move(job), record, load_generation](
                 gui::WeakEntity<DiffView> self, gui::AppRef app) mutable -> gui::Task<void> {
          SymbolResult done = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  // `record` goes along so that the state can check what the symbols were computed
                  // from; a redraw follows only if it took them.
                  if (view.state_.install_symbols(std::move(done), load_generation, record))
                      c.notify();
              });
          });
      }).detach();
}

void DiffView::jump_symbol(Direction direction, gui::Context<DiffView>& cx) {
    if (state_.jump_symbol(direction))
        cx.notify();
}

// An untrusted view is told why nothing happens, while a source that is no request, or a missing
// root, ends quietly. Notices are emitted straight through the context here, so no flush is
// needed.
void DiffView::checkout(gui::Context<DiffView>& cx) {
    if (!trusted()) {
        cx.emit(DiffViewEvent(Notice{std::string(NOT_TRUSTED_CHECKOUT), true}));
        return;
    }
    std::optional<RequestSource> wanted = request();
    if (!wanted || !root())
        return;
    auto job =
        cx.app().background([root = *root(), request = *wanted, context = state_.load_context()] {
            return checkout_request(root, request, context);
        });
    // The callback keeps its own copy of the request, so the message names what was checked out
    // even if the view has moved to another source meanwhile.
    cx.spawn([job = std::move(job), request = *wanted](gui::WeakEntity<DiffView> self,
                                                       gui::AppRef app) mutable -> gui::Task<void> {
          Status done = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView&, gui::Context<DiffView>& c) {
                  if (!done) {
                      c.emit(DiffViewEvent(Notice{done.error().message(), true}));
                      return;
                  }
                  c.emit(DiffViewEvent(Notice{checked_out_message(request), false}));
                  // Sent on success alone, after the notice; a failed checkout emits just its
                  // error message.
                  c.emit(DiffViewEvent(CheckedOut{}));
              });
          });
      }).detach();
}

} // namespace kiv::review::diff_view
