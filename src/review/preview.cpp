/*
 * Keeps a read-only view of one whole file for the active diff row, with one editor over its old
 * text and one over its new text. ensure_result brings result_ in line with the current load and
 * active row: it creates, re-marks, carries over or removes the editors. Caret moves in the result
 * editor go back to the active row through follow_result_caret. preview_before switches to the old
 * text at the matching scroll and end_before switches back; result_->before is set while that
 * lasts and decides which editor shown() returns.
 */
#include "review/preview.h"

#include "base/strings.h"
#include "review/diff_view.h"
#include "review/progress.h"
#include "review/result.h"
#include "syntax/language.h"
#include "text/diff.h"

#include <gui/window.h>

#include <algorithm>

namespace kiv::review::diff_view {

namespace result {

std::optional<std::size_t> previewed_file(std::span<const Row> rows, std::size_t active,
                                          const Loaded& loaded) {
    if (loaded.files.empty())
        return std::nullopt;
    if (active < rows.size()) {
        const Row& row = rows[active];
        // Rows of threads, editors and the description belong to no file of their own.
        if (std::optional<std::size_t> file = row.file(); file && *file < loaded.files.size())
            return file;
    }
    return 0;
}

// Walks up from the active row, so a thread or editor row takes the hunk above it. An active index
// past the end starts at the last row.
std::size_t reveal_line(std::span<const Row> rows, std::size_t active, const Loaded& loaded) {
    if (rows.empty())
        return 1;
    std::optional<HunkIndex> at;
    // The index starts one too high because the condition lowers it before the body runs; this
    // lets the unsigned counter reach row 0 and stop.
    for (std::size_t i = std::min(active, rows.size() - 1) + 1; i-- > 0;) {
        // A file header ends the walk: the hunks above it belong to another file.
        if (rows[i].as<Row::File>())
            break;
        if ((rows[i].as<Row::Hunk>() || rows[i].as<Row::ReviewedHunk>() ||
             rows[i].as<Row::Line>()) &&
            (at = rows[i].hunk()))
            break;
    }
    if (!at || at->file >= loaded.files.size() || at->hunk >= loaded.files[at->file].hunks.size())
        return 1;
    const git::diff::Hunk& hunk = loaded.files[at->file].hunks[at->hunk];
    for (const auto& line : hunk.lines)
        if (line.kind == git::diff::LineKind::Added && line.new_line)
            return static_cast<std::size_t>(*line.new_line);
    // A hunk that only removes lines has no added line to show, so its start stands in. A start of
    // 0, as when the new file is empty, becomes 1 to stay a valid 1-based line.
    return hunk.new_start == 0 ? 1 : static_cast<std::size_t>(hunk.new_start);
}

// First finds the hunk that covers the line, then the row that stands for it. The file header is
// looked for only when no hunk covers the line, so a covering hunk without a header row gives
// none.
std::optional<std::size_t> row_for_result_line(std::span<const Row> rows,
                                               const Loaded& preview_load, std::size_t file,
                                               std::size_t line) {
    if (file >= preview_load.files.size())
        return std::nullopt;
    const auto& hunks = preview_load.files[file].hunks;
    std::optional<std::size_t> covering;
    for (std::size_t j = 0; j < hunks.size(); ++j) {
        const std::uint64_t start = std::max<std::uint64_t>(hunks[j].new_start, 1);
        const std::uint64_t count = std::max<std::uint64_t>(hunks[j].new_count, 1);
        if (start <= line && line < start + count) {
            covering = j;
            break;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (covering) {
            const auto* hunk = rows[i].as<Row::Hunk>();
            const auto* reviewed = rows[i].as<Row::ReviewedHunk>();
            if ((hunk && hunk->file == file && hunk->hunk == *covering) ||
                (reviewed && reviewed->file == file && reviewed->hunk == *covering))
                return i;
        } else if (const auto* header = rows[i].as<Row::File>(); header && header->file == file) {
            return i;
        }
    }
    return std::nullopt;
}

// A missing text counts as empty. Only the two line numbers are relocated through the diff; the
// column, the soft-wrap row and the pixel offset are passed on as they were, and create_result
// limits the column to the new line.
CarriedPosition carry_position(const std::optional<std::string>& old_new_text,
                               const std::optional<std::string>& new_text,
                               const CarriedPosition& from) {
    const std::string_view before = old_new_text ? std::string_view(*old_new_text) : "";
    const std::string_view after = new_text ? std::string_view(*new_text) : "";
    std::vector<std::string_view> a = split_lines(before, LineEnds::keep_lf);
    std::vector<std::string_view> b = split_lines(after, LineEnds::keep_lf);
    const text::Diff diff = text::diff_lines(a, b);
    const std::size_t n = line_count(after);
    CarriedPosition out = from;
    out.scroll.line = relocate_line(diff, n, from.scroll.line);
    out.caret_line = relocate_line(diff, n, from.caret_line);
    return out;
}

} // namespace result

using result::ScrollPosition;

namespace {

ScrollPosition scroll_of(const editor::Editor& e) {
    return {e.scroll_line, e.scroll_row, e.scroll_offset};
}

// The largest 0-based line that a scroll or caret may be set to; 0 for a buffer without lines,
// where the subtraction would wrap round.
std::size_t last_line(const editor::Editor& e) {
    const std::size_t lines = e.buffer().line_count();
    return lines == 0 ? 0 : lines - 1;
}

// The static empty string lets an index out of range return a reference that stays valid.
const std::string& shown_path(const Loaded& loaded, std::size_t file) {
    static const std::string none;
    return file < loaded.files.size() ? progress::file_path(loaded.files[file]) : none;
}

} // namespace

void DiffView::remove_result(gui::Window& window) {
    if (!result_)
        return;
    // Asked before the reset, as the shown editor's focus handle is reached through result_.
    // Without handing the focus back to the view, it would stay on an editor that the view has
    // dropped.
    const bool had_focus =
        window.focus_within(result_->shown().read(window.app()).focus_handle.id());
    result_.reset();
    if (had_focus)
        window.focus(focus_);
}

// Replaces result_ with two fresh editors. The caller must have a load and an index within its
// files, as neither is checked here. A carried position is applied to both editors; the before
// editor gets its proper scroll later, when preview_before runs.
void DiffView::create_result(gui::Window& window, gui::Context<DiffView>& cx, std::size_t file,
                             const result::TextPair& texts,
                             const std::optional<result::CarriedPosition>& carried) {
    const git::diff::FileDiff& diff = loaded()->files[file];
    const syntax::LanguageId language = syntax::language_for_path(progress::file_path(diff));
    auto make = [&](const std::optional<std::string>& text, bool before) {
        auto entity = editor::Editor::create(cx.app(), text::Buffer(text.value_or("")), language,
                                             editor::EditorMode::full(), &window);
        entity.update(cx.app(), [&](editor::Editor& e, gui::Context<editor::Editor>&) {
            e.set_read_only(true);
            e.gutter = true;
            e.autoscroll = false;
            std::vector<editor::DiffHunk> hunks;
            for (const result::Marker& m : result::markers(diff, before))
                hunks.push_back({m.start, m.end, static_cast<editor::DiffHunkKind>(m.kind)});
            (void)e.show_diff_hunks(std::move(hunks));
            if (carried) {
                const std::size_t line = std::min(carried->caret_line, last_line(e));
                const std::size_t start = e.buffer().line_start(line);
                // The end of the caret's line, short of its line feed, so that a column from a
                // longer old line can't spill into the next one. With the line at offset 100 and
                // the next at 112, the end is 111, and a carried column of 30 gives min(130, 111)
                // = 111.
                const std::size_t end = line + 1 < e.buffer().line_count()
                                            ? e.buffer().line_start(line + 1) - 1
                                            : e.buffer().len();
                e.selections.set_single(
                    text::Selection::caret(std::min(start + carried->caret_column, end)));
                e.scroll_line = std::min(carried->scroll.line, last_line(e));
                e.scroll_row = carried->scroll.row;
                e.scroll_offset = carried->scroll.offset;
            }
        });
        return entity;
    };
    result::ResultPreview next;
    next.editors = {make(texts.first, true), make(texts.second, false)};
    // Holding the load keeps its texts and hunks alive for as long as the preview shows them.
    // ensure_result compares this pointer with the current load to see whether the preview is
    // stale.
    next.loaded = loaded();
    next.file = file;
    const gui::EntityId result_id = next.editors[1].id();
    next.subscription = cx.template subscribe<editor::EditorEvent>(
        next.editors[1], [result_id](DiffView& view, const gui::Entity<editor::Editor>& from,
                                     const editor::EditorEvent& event, gui::Context<DiffView>& c) {
            if (event.kind == editor::EditorEvent::SelectionsChanged && from.id() == result_id)
                view.follow_result_caret(c);
        });
    // Asked while the earlier editors still exist, since the assignment below drops them. The new
    // result editor takes the focus only when it was already inside this view.
    const bool focus_it = window.focus_within(focus_.id());
    result_ = std::move(next);
    if (focus_it)
        window.focus(result_->result_editor().read(cx.app()).focus_handle);
}

// Makes the row under the result editor's caret active. It does nothing during a before peek, when
// the old text is on show.
void DiffView::follow_result_caret(gui::Context<DiffView>& cx) {
    if (!state_.layout().read_result() || !result_ || result_->before || !result_->loaded)
        return;
    const editor::Editor& e = result_->result_editor().read(cx.app());
    // Buffer points count lines from 0 and row_for_result_line from 1. The preview's own load and
    // file are used rather than the view's current ones, because the caret stands in that load's
    // text.
    const std::size_t line = e.buffer().offset_to_point(e.selections.primary().head).line + 1;
    if (auto row = result::row_for_result_line(rows(), *result_->loaded, result_->file, line))
        state_.row_model().set_active(*row);
    cx.notify();
}

// Safe to call repeatedly: when the preview already matches the load and the file, neither the
// editors nor their scroll are touched, unless a sync is pending.
void DiffView::ensure_result(gui::Window& window, gui::Context<DiffView>& cx) {
    if (!state_.layout().read_result())
        return;
    // Registered once, the first time the preview is wanted; the vector being filled is what stops
    // a second registration.
    if (preview_subscriptions_.empty()) {
        preview_subscriptions_.push_back(
            cx.on_keystroke_dispatched(window, [](DiffView& view, const gui::Keystroke& keystroke,
                                                  const std::optional<std::string>& action,
                                                  gui::Window& w, gui::Context<DiffView>&) {
                // preview_before starts a peek without knowing which key caused it. The key is
                // filled in here from the dispatched keystroke, for a peek of this window that has
                // none yet, and key_released later compares against it.
                if (action && *action == "review::PreviewBefore" && view.result_ &&
                    view.result_->before && !view.result_->before->hold_key &&
                    view.result_->before->window == w.id())
                    view.result_->before->hold_key = keystroke.key;
            }));
        preview_subscriptions_.push_back(cx.when_focus_leaves(
            focus_, window, [](DiffView& view, gui::Window& w, gui::Context<DiffView>& c) {
                // The focus has gone elsewhere by now, so the peek ends without taking it back.
                view.end_before(w, c, false);
            }));
        preview_subscriptions_.push_back(cx.on_activation_changed(
            window, [](DiffView& view, gui::Window& w, gui::Context<DiffView>& c) {
                if (!w.is_active())
                    view.end_before(w, c, false);
            }));
    }
    if (!loaded())
        return;
    std::optional<std::size_t> file = result::previewed_file(rows(), active(), *loaded());
    if (!file) {
        remove_result(window);
        return;
    }
    auto texts = loaded()->texts.find(*file);
    if (texts == loaded()->texts.end()) {
        // Until the symbol job delivers, the preview of an earlier load stays on screen.
        if (loaded()->enriched || loaded()->files[*file].binary)
            remove_result(window);
        return;
    }
    if (!result_) {
        create_result(window, cx, *file, texts->second, std::nullopt);
    } else if (result_->loaded != loaded() || result_->file != *file) {
        // This reference and old_texts point into the preview's load. Giving result_ another load
        // may free that one, so neither may be used after result_->loaded is assigned or
        // create_result has run.
        const std::string& previous_path = shown_path(*result_->loaded, result_->file);
        auto previous = result_->loaded->texts.find(result_->file);
        const result::TextPair* old_texts =
            previous == result_->loaded->texts.end() ? nullptr : &previous->second;
        if (previous_path != progress::file_path(loaded()->files[*file]) || !old_texts) {
            create_result(window, cx, *file, texts->second, std::nullopt);
        } else if (*old_texts == texts->second) {
            result_->loaded = loaded();
            result_->file = *file;
            const git::diff::FileDiff& diff = loaded()->files[*file];
            for (bool before : {true, false})
                result_->editors[before ? 0 : 1].update(
                    cx.app(), [&](editor::Editor& e, gui::Context<editor::Editor>& c) {
                        std::vector<editor::DiffHunk> hunks;
                        for (const result::Marker& m : result::markers(diff, before))
                            hunks.push_back(
                                {m.start, m.end, static_cast<editor::DiffHunkKind>(m.kind)});
                        (void)e.show_diff_hunks(std::move(hunks));
                        c.notify();
                    });
        } else {
            // The caret and scroll must be read and carried over before create_result replaces the
            // editors they come from.
            const editor::Editor& e = result_->result_editor().read(cx.app());
            const text::Point caret = e.buffer().offset_to_point(e.selections.primary().head);
            result::CarriedPosition from{caret.line, caret.column, scroll_of(e)};
            result::CarriedPosition carried =
                result::carry_position(old_texts->second, texts->second.second, from);
            create_result(window, cx, *file, texts->second, carried);
        }
    }
    // The early returns above leave the request pending, so a preview whose texts have not arrived
    // yet is synced by a later call.
    if (state_.layout().result_sync_pending() && result_) {
        state_.layout().result_synced();
        const std::size_t line = result::reveal_line(rows(), active(), *loaded());
        result_->result_editor().update(
            cx.app(), [&](editor::Editor& e, gui::Context<editor::Editor>& c) {
                e.go_to_line(line, std::nullopt, c);
                e.scroll_line = std::min(line >= 4 ? line - 4 : 0, last_line(e));
                e.scroll_row = 0;
                e.scroll_offset = 0;
                e.autoscroll = false;
            });
    }
}

// The peek is ended first, while the preview mode is still the old one. Turning the mode off
// leaves result_ in place, and ensure_result updates it when the mode is turned on again.
void DiffView::toggle_result(gui::Window& window, gui::Context<DiffView>& cx) {
    end_before(window, cx, false);
    state_.layout().set_read_result(!state_.layout().read_result());
    rebuild_rows();
    state_.layout().follow_active();
    // The focus is moved to the view before ensure_result, so it doesn't stay in an editor when
    // the mode is turned off, and create_result finds it within the view when the mode is turned
    // on.
    window.focus(focus_);
    ensure_result(window, cx);
    if (state_.layout().read_result() && result_)
        window.focus(result_->shown().read(cx.app()).focus_handle);
    cx.notify();
}

void DiffView::preview_before(gui::Window& window, gui::Context<DiffView>& cx) {
    if (!state_.layout().read_result() || loading() || !result_ || result_->before ||
        !result_->loaded || result_->file >= result_->loaded->files.size())
        return;
    const editor::Editor& shown = result_->result_editor().read(cx.app());
    const ScrollPosition result_scroll = scroll_of(shown);
    const double scroll_x = shown.scroll_x;
    // The last argument of map_line tells which side the line is from: false for the result text,
    // as here, and true for the old text, as in end_before.
    const std::size_t mapped =
        result::map_line(result_->loaded->files[result_->file], result_scroll.line, false);
    ScrollPosition before_scroll;
    result_->before_editor().update(cx.app(),
                                    [&](editor::Editor& e, gui::Context<editor::Editor>& c) {
                                        e.scroll_line = std::min(mapped, last_line(e));
                                        e.scroll_row = result_scroll.row;
                                        e.scroll_offset = result_scroll.offset;
                                        e.scroll_x = scroll_x;
                                        e.autoscroll = false;
                                        // Read back after clamping, because end_before compares
                                        // against it to see whether the reader scrolled. With a
                                        // mapped line of 90 in a text of 50 lines, 49 is stored;
                                        // storing 90 would look like a scroll.
                                        before_scroll = scroll_of(e);
                                        c.notify();
                                    });
    window.focus(result_->before_editor().read(cx.app()).focus_handle);
    result_->before = result::BeforePeek{std::nullopt, window.id(), result_scroll, before_scroll};
    cx.notify();
}

void DiffView::end_before(gui::Window& window, gui::Context<DiffView>& cx, bool restore_focus) {
    if (!result_ || !result_->before)
        return;
    // Taken out and reset before anything else, so that a further call during the steps below
    // returns at once.
    const result::BeforePeek peek = std::move(*result_->before);
    result_->before.reset();
    const editor::Editor& before = result_->before_editor().read(cx.app());
    const bool focus_flag = restore_focus && window.focus_within(before.focus_handle.id());
    // An untouched peek returns to the exact scroll it started from, since mapping a line to the
    // old text and back need not give the same line. Only a scroll made during the peek is mapped
    // to the result.
    ScrollPosition target = peek.result_scroll;
    const ScrollPosition before_now = scroll_of(before);
    if (before_now != peek.before_scroll && result_->loaded &&
        result_->file < result_->loaded->files.size()) {
        target = before_now;
        target.line =
            result::map_line(result_->loaded->files[result_->file], before_now.line, true);
    }
    const double scroll_x = before.scroll_x;
    result_->result_editor().update(cx.app(),
                                    [&](editor::Editor& e, gui::Context<editor::Editor>& c) {
                                        e.scroll_line = std::min(target.line, last_line(e));
                                        e.scroll_row = target.row;
                                        e.scroll_offset = target.offset;
                                        e.scroll_x = scroll_x;
                                        e.autoscroll = false;
                                        c.notify();
                                    });
    if (focus_flag)
        window.focus(result_->result_editor().read(cx.app()).focus_handle);
    cx.notify();
}

void DiffView::key_released(std::string_view key, gui::Window& window, gui::Context<DiffView>& cx) {
    if (!result_ || !result_->before)
        return;
    // While the starting key is still unknown, the release of any key ends the peek, so it can't
    // get stuck.
    if (!result_->before->hold_key || *result_->before->hold_key == key)
        end_before(window, cx, true);
}

// The preview part describes the editor on show and the load it was made from, which can be older
// than the view's current load.
nlohmann::ordered_json DiffView::debug_state(const gui::App& app) const {
    nlohmann::ordered_json out = state_.debug_state();
    // Only a view whose code scrolls sideways has an offset to tell.
    if (state_.layout().sideways())
        out["scroll_x"] = scroll_x();
    if (!state_.layout().read_result() || !result_ || !result_->loaded)
        return out;
    const editor::Editor& shown = result_->shown().read(app);
    const std::string text = shown.text();
    nlohmann::ordered_json preview = nlohmann::ordered_json::object();
    preview["before"] = result_->before.has_value();
    preview["path"] = shown_path(*result_->loaded, result_->file);
    // One more than the number of line feeds: an empty text has 1 line, and a text of two lines
    // that ends in a line feed has 3.
    preview["lines"] = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    preview["scroll_line"] = shown.scroll_line;
    preview["text_hash"] = progress::digest(text);
    out["preview"] = std::move(preview);
    return out;
}

} // namespace kiv::review::diff_view
