#include "workspace/documents.h"

#include "base/path.h"
#include "base/utf8.h"
#include "instrument/benchmark_probe.h"
#include "instrument/trace.h"
#include "recovery/recovery.h"
#include "recovery/recovery_keys.h"
#include "settings/settings.h"
#include "syntax/language.h"
#include "sys/log.h"
#include "sys/save_file.h"
#include "workspace/panes/editor_item.h"
#include "workspace/pickers/picker.h"
#include "workspace/panes/settings_link.h"

#include <gui/task.h>

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace::documents {

namespace fs = std::filesystem;
using editor::Editor;
using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;

SnapshotWindowOpener open_snapshot_window;

std::vector<Entity<Editor>> editors(const Workspace& ws, const App& app) {
    std::vector<Entity<Editor>> out;
    for (auto& p : ws.root().panes())
        for (auto& t : p.read(app).items)
            if (auto e = t.item.as<Editor>())
                if (std::none_of(out.begin(), out.end(),
                                 [&](const auto& o) { return o.id() == e->id(); }))
                    out.push_back(*e);
    return out;
}

} // namespace kiv::workspace::documents

namespace kiv::workspace {

namespace fs = std::filesystem;
namespace trace = instrument::trace;
using editor::Editor;
using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;

namespace {

// What a read hands back to the main thread: the outcome and the open span of its wait there.
struct LoadResult {
    Result<LoadOutcome> outcome;
    std::shared_ptr<trace::Span> foreground_wait;
    std::optional<sys::LeftCopy> left_copy;
};

using LoadTask = gui::BackgroundTask<LoadResult>;

// Shapes a short line in the editor's font, so that its font engines are loaded while a file is
// still being read rather than by the editor's first paint.
void load_editor_font(App& app) {
    const editor::Measurer measurer = editor::Measurer::make(app, true);
    const std::string sample = "fn main() { 0123456789 }";
    gui::TextRun run;
    run.len = sample.size();
    run.font = measurer.font;
    (void)app.text_system().shape_line(gui::SharedText(sample), measurer.font_size,
                                       std::vector{run});
}

// Applies an open request to an editor that shows the file: the snapshot first, then the target.
// A restored snapshot is reconciled with the file read in the background.
void apply_request(const Entity<Editor>& editor, const OpenTarget& target,
                   const std::optional<recovery::Snapshot>& snapshot, Workspace& ws,
                   Context<Workspace>& cx) {
    App& app = cx.app();
    editor.update(app, [&](Editor& e, Context<Editor>& c) {
        if (snapshot)
            e.restore_snapshot_text(*snapshot, c);
        if (auto* line = std::get_if<OpenTarget::Line>(&target.value))
            e.go_to_line(static_cast<std::size_t>(line->line),
                         line->column ? std::optional<std::size_t>(*line->column) : std::nullopt,
                         c);
        else if (auto* range = std::get_if<OpenTarget::Range>(&target.value))
            e.select_and_reveal(static_cast<std::size_t>(range->start),
                                static_cast<std::size_t>(range->end), c);
    });
    if (snapshot)
        ws.sync_editors_with_disk({editor}, false, {}, nullptr, cx);
}

// The copy restored into the editor as unsaved changes over the file as it is on disk; false when
// the editor has taken other changes meanwhile or takes none.
bool restore_left_copy(const Entity<Editor>& editor, const text::Buffer& decoded, App& app) {
    return editor.update(app, [&](Editor& e, Context<Editor>& c) {
        if (e.refuses_edits() || !e.buffer().path || e.buffer().is_modified())
            return false;
        recovery::Snapshot snapshot{.key = e.document().recovery_key(),
                                    .owner = e.document().recovery_owner(),
                                    .path = e.buffer().path,
                                    .project_root = std::nullopt,
                                    .text = decoded.text.to_string(),
                                    .crlf = decoded.had_crlf,
                                    .base = e.buffer().saved_text.to_string()};
        e.restore_snapshot_text(snapshot, c);
        return true;
    });
}

// Offers the complete copy that a save interrupted while it wrote the file in place left, in a
// prompt the user answers: restore it as unsaved changes over the file as it is on disk, or
// discard it. Dismissing the prompt keeps the copy for the next open. A copy equal to the disk
// is what a finished write whose clean-up was missed leaves: it goes without a word. A copy that
// is not valid UTF-8 is not offered; a read-only document, or one holding unsaved work restored
// from a snapshot, is not offered it either (the copy waits for a clean open).
void offer_left_copy(const Entity<Editor>& editor, sys::LeftCopy copy, Workspace& ws,
                     Window& window, Context<Workspace>& cx) {
    if (text::utf8::first_invalid(copy.bytes))
        return;
    auto decoded = std::make_shared<text::Buffer>(copy.bytes);
    const Editor& e = editor.read(cx.app());
    if (e.refuses_edits() || !e.buffer().path || e.buffer().is_modified())
        return;
    if (e.buffer().text.equals(decoded->text) && e.buffer().had_crlf == decoded->had_crlf) {
        sys::discard_left_copy(copy);
        return;
    }
    const std::string name = text::utf8::sanitize(e.buffer().path->filename().string());
    std::vector<PickerItem> rows(2);
    rows[0].label = LEFT_COPY_RESTORE;
    // Short enough to be read whole beside the label: the file itself is untouched until a save.
    rows[0].detail = fmt::format("{} bytes, as unsaved changes", copy.bytes.size());
    rows[1].label = LEFT_COPY_DISCARD;
    rows[1].detail = "Keep the file as it is on disk";
    auto shared = std::make_shared<sys::LeftCopy>(std::move(copy));
    shared->bytes.clear(); // the decoded buffer holds the text
    auto picker = Picker::make(
        cx.app(), window, LEFT_COPY_PROMPT_PLACEHOLDER, std::move(rows),
        [weak = editor.weak(), shared, decoded, name,
         wref = gui::WindowRef<Workspace>(&cx.app(), window.id())](
            std::size_t item, bool, const std::string&, Window&, App& app) {
            auto target = weak.lock();
            if (item == 0 && !(target && restore_left_copy(*target, *decoded, app))) {
                // The document went or changed meanwhile: the copy stays for the next open.
                (void)wref.update(app, [&](Workspace& w, Window&, Context<Workspace>& c) {
                    w.toast(fmt::format("{} changed meanwhile; the copy of the interrupted save "
                                        "was kept for the next open",
                                        name),
                            true, c);
                });
                return;
            }
            sys::discard_left_copy(*shared);
        });
    picker.update(cx.app(), [&](Picker& p, Context<Picker>&) {
        p.set_title(fmt::format("A save of {} was interrupted while it wrote the file. A complete "
                                "copy of the text it was saving was kept.",
                                name));
        p.limit_rows(2);
    });
    ws.show_picker(picker, window, cx);
}

// Takes a finished read back on the main thread.
void take_result(Workspace& ws, const gui::WeakEntity<LoadingFile>& weak, LoadResult result,
                 std::uint64_t stream, Window& window, Context<Workspace>& cx) {
    if (result.foreground_wait)
        result.foreground_wait->end();
    trace::Span complete("file.complete", stream);
    auto placeholder = weak.lock();
    if (!placeholder)
        return;
    if (result.outcome && std::holds_alternative<LoadCancelled>(*result.outcome))
        return;
    ws.complete_file_load(*placeholder, std::move(result.outcome), stream, window, cx,
                          std::move(result.left_copy));
}

GitTrustScope scope_of(const Workspace& ws) {
    return ws.trust_scope();
}

// Hands a snapshot that cannot go into this window to a window of its own, after this update.
void send_to_own_window(recovery::Snapshot snapshot, const Workspace& ws, bool focus, App& app) {
    app.defer([snapshot = std::move(snapshot), root = ws.project_root(), scope = scope_of(ws),
               focus](App& a) {
        if (!documents::open_snapshot_window) {
            sys::logger("kiv::workspace")
                ->warn("recovery snapshot {} kept for a later launch: no window can take it",
                       snapshot.key);
            return;
        }
        documents::open_snapshot_window(root, snapshot, scope, focus, a);
    });
}

} // namespace

void Workspace::open_path(const fs::path& path, Window& window, Context<Workspace>& cx) {
    // A tab that has the file in any pane comes first; a tab whose read failed is then retried
    // in place.
    fs::path normalized = normalize(path);
    if (activate_open_path(normalized, window, cx)) {
        const ItemView* tab = active_pane().read(cx.app()).active_item();
        auto placeholder = tab ? tab->item.as<LoadingFile>() : std::nullopt;
        if (!placeholder || !placeholder->read(cx.app()).error())
            return;
    }
    (void)open_file_with(normalized, OpenTarget{}, std::nullopt, window, cx);
}

std::optional<Entity<Editor>> Workspace::open_file_with(fs::path requested, OpenTarget target,
                                                        std::optional<recovery::Snapshot> snapshot,
                                                        Window& window, Context<Workspace>& cx) {
    trace::Span span("file.open_request", 0);
    App& app = cx.app();
    const auto requested_at = instrument::benchmark::open_requested(app);
    fs::path path = normalize(requested);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        const GitTrustScope scope = trust_scope();
        set_project_root_with_trust_scope(path, scope.required, scope.root, scope.exact, cx);
        return std::nullopt;
    }

    // A tab of the active pane that shows the file already.
    std::optional<std::uint64_t> replace;
    if (auto index = active_pane().read(app).item_index_for_path(path, app)) {
        const ItemView tab = active_pane().read(app).items[*index];
        active_pane().update(
            app, [&](Pane& p, Context<Pane>& c) { p.activate(*index, true, window, c); });
        if (auto editor = tab.item.as<Editor>()) {
            apply_request(*editor, target, snapshot, *this, cx);
            return editor;
        }
        if (auto placeholder = tab.item.as<LoadingFile>()) {
            bool failed = placeholder->read(app).error().has_value();
            placeholder->update(app, [&](LoadingFile& l, Context<LoadingFile>&) {
                if (!failed) {
                    // Still loading: the newest target and snapshot win.
                    l.retarget(std::move(target), std::move(snapshot));
                    return;
                }
                // A failed read is retried in its tab with what the first request asked for.
                auto [first_target, first_snapshot] = l.take_request();
                if (std::holds_alternative<OpenTarget::None>(target.value))
                    target = std::move(first_target);
                if (!snapshot)
                    snapshot = std::move(first_snapshot);
            });
            if (!failed)
                return std::nullopt;
            replace = tab.id;
        }
    }

    auto place = [&](Item item) {
        active_pane().update(app, [&](Pane& p, Context<Pane>& c) {
            if (replace)
                p.replace_view(*replace, std::move(item), window, c);
            else
                p.add_item(new_item_view(std::move(item)), true, window, c);
        });
    };

    // Open elsewhere in the window: a second editor over the same text.
    if (auto shown = editors_for_path(path, app); !shown.empty()) {
        const Editor& first = shown.front().read(app);
        auto editor =
            file_editor(first.buffer().fork(), first.document().recovery_owner(), 0, window, cx);
        place(Item::of(editor));
        finish_file_open(editor, std::move(target), std::move(snapshot), cx);
        return editor;
    }

    auto placeholder = LoadingFile::create(app, path, std::move(target), std::move(snapshot));
    placeholder.update(
        app, [&](LoadingFile& l, Context<LoadingFile>&) { l.note_requested_at(requested_at); });
    cx.subscribe_with_window<LoadingFileEvent>(
          placeholder, window,
          [](Workspace& ws, const Entity<LoadingFile>& l, const LoadingFileEvent&, Window& w,
             Context<Workspace>& c) {
              if (!l.read(c.app()).too_large())
                  return;
              l.update(c.app(), [](LoadingFile& f, Context<LoadingFile>& lc) {
                  f.agree_to_read_large();
                  lc.notify();
              });
              ws.start_file_load(l, w, c);
          })
        .detach();
    place(Item::of(placeholder));
    update_status_editor(cx);
    reconcile_file_watches(cx);
    start_file_load(placeholder, window, cx);
    return std::nullopt;
}

void Workspace::start_file_load(const Entity<LoadingFile>& placeholder, Window& window,
                                Context<Workspace>& cx) {
    // Changes seen before this read starts are in what it reads.
    LoadRequest request = placeholder.update(
        cx.app(), [](LoadingFile& l, Context<LoadingFile>&) { return l.begin_read(); });
    const std::uint64_t stream = trace::next_stream();
    if (stream != 0)
        trace::bind_path(stream, request.path);
    // A read the launch's preload has already finished becomes the editor at the end of this
    // update, without a trip through the pool or a frame of the placeholder.
    const trace::Instant asked = trace::Clock::now();
    if (std::optional<FinishedPreload> ready = take_finished_preload(request)) {
        // The trace shows the stages of a read through the pool, the first of no length.
        trace::record("file.worker_queue", stream, std::nullopt, asked, {});
        trace::record("file.prepare", stream, std::nullopt, asked, trace::Clock::now() - asked);
        auto result = std::make_shared<LoadResult>(
            LoadResult{std::move(ready->outcome),
                       std::make_shared<trace::Span>("file.foreground_wait", stream),
                       std::move(ready->left_copy)});
        cx.defer_with_window(window, [result, weak = placeholder.weak(),
                                      stream](Workspace& ws, Window& win, Context<Workspace>& c) {
            take_result(ws, weak, std::move(*result), stream, win, c);
        });
        return;
    }
    auto queued = std::make_shared<trace::Span>("file.worker_queue", stream);
    auto task = std::make_shared<LoadTask>(
        cx.app().background([request = std::move(request), queued, stream]() -> LoadResult {
            queued->end();
            if (request.cancelled->load())
                return LoadResult{LoadOutcome{LoadCancelled{}}, nullptr};
            Result<LoadOutcome> outcome = [&] {
                trace::Span prepare("file.prepare", stream);
                return load_document(request);
            }();
            std::optional<sys::LeftCopy> left_copy;
            if (outcome && std::holds_alternative<text::Buffer>(*outcome))
                left_copy = left_copy_of(request.path);
            auto wait = std::make_shared<trace::Span>("file.foreground_wait", stream);
            if (request.cancelled->load())
                return LoadResult{LoadOutcome{LoadCancelled{}}, nullptr};
            return LoadResult{std::move(outcome), std::move(wait), std::move(left_copy)};
        }));
    // At the end of this update: a read that is done by then becomes an editor right away,
    // otherwise a foreground task waits for it.
    cx.defer_with_window(window, [task, weak = placeholder.weak(),
                                  stream](Workspace& ws, Window& win, Context<Workspace>& c) {
        if (auto done = task->try_take()) {
            take_result(ws, weak, std::move(*done), stream, win, c);
            return;
        }
        // The main thread would only wait for the read: the editor's font loads meanwhile.
        load_editor_font(c.app());
        const std::uint64_t window_id = win.id();
        c.spawn([task, weak, stream, window_id](gui::WeakEntity<Workspace> me,
                                                gui::AppRef app) -> gui::Task<void> {
             LoadResult result = co_await *task;
             (void)app.update([&](App& a) {
                 (void)me.update(a, [&](Workspace& w, Context<Workspace>& wc) {
                     if (Window* target = a.window(window_id))
                         take_result(w, weak, std::move(result), stream, *target, wc);
                 });
             });
         }).detach();
    });
}

void Workspace::complete_file_load(const Entity<LoadingFile>& placeholder,
                                   Result<LoadOutcome> outcome, std::uint64_t stream,
                                   Window& window, Context<Workspace>& cx,
                                   std::optional<sys::LeftCopy> left_copy) {
    App& app = cx.app();
    std::optional<Entity<Pane>> pane;
    std::uint64_t item_id = 0;
    for (auto& p : tree_panes()) {
        for (auto& t : p.read(app).items)
            if (t.item.entity().id() == placeholder.id()) {
                pane = p;
                item_id = t.id;
                break;
            }
        if (pane)
            break;
    }
    if (!pane)
        return;

    note_loading_changes(documents_.unseen_loading_changes(), cx);
    if (placeholder.read(app).stale()) {
        start_file_load(placeholder, window, cx);
        return;
    }

    const fs::path path = placeholder.read(app).path();
    // A document already open here is shown again rather than read anew: the unsaved one if any.
    std::optional<Entity<Editor>> sibling;
    auto shown = editors_for_path(path, app);
    for (auto it = shown.rbegin(); it != shown.rend() && !sibling; ++it)
        if (it->read(app).buffer().is_modified())
            sibling = *it;
    if (!sibling && !shown.empty())
        sibling = shown.back();

    text::Buffer buffer;
    std::optional<std::string> owner;
    if (sibling) {
        buffer = sibling->read(app).buffer().fork();
        owner = sibling->read(app).document().recovery_owner();
    } else if (!outcome) {
        std::string text = fmt::format("Could not open {}: {}", text::utf8::sanitize(path.string()),
                                       outcome.error().alternate());
        placeholder.update(app, [&](LoadingFile& l, Context<LoadingFile>& c) {
            l.show_error(text::utf8::one_line(text, text::utf8::SHOWN_LINE_LIMIT));
            c.notify();
        });
        toast(std::move(text), true, cx);
        return;
    } else if (auto* big = std::get_if<TooLarge>(&*outcome)) {
        const std::uint64_t size = big->size;
        placeholder.update(app, [&](LoadingFile& l, Context<LoadingFile>& c) {
            l.ask_to_read_large(size);
            c.notify();
        });
        return;
    } else {
        buffer = std::move(std::get<text::Buffer>(*outcome));
    }

    auto [target, snapshot] = placeholder.update(
        app, [](LoadingFile& l, Context<LoadingFile>&) { return l.take_request(); });
    if (snapshot && sibling) {
        const std::string snapshot_owner = snapshot->owner_name();
        const Editor& open = sibling->read(app);
        if (open.document().recovery_owner() == snapshot_owner) {
            // The document on screen already holds those changes.
            snapshot.reset();
        } else if (open.buffer().is_modified()) {
            // Never merged into other unsaved changes: both are kept, in separate windows.
            send_to_own_window(std::move(*snapshot), *this, false, app);
            snapshot.reset();
        } else {
            for (auto& e : editors_for_path(path, app))
                e.update(app, [&](Editor& ed, Context<Editor>&) {
                    ed.set_recovery_owner(snapshot_owner);
                });
            owner = snapshot_owner;
        }
    }

    auto editor = file_editor(std::move(buffer), std::move(owner), stream, window, cx);
    pane->update(app, [&](Pane& p, Context<Pane>& c) {
        p.replace_view(item_id, Item::of(editor), window, c);
    });
    finish_file_open(editor, std::move(target), std::move(snapshot), cx);
    // A document already open keeps what it holds; only a file read afresh takes the copy.
    if (left_copy && !sibling)
        offer_left_copy(editor, std::move(*left_copy), *this, window, cx);
    // The release benchmark types at byte 3 of its fixture, which it checked when it armed.
    if (instrument::benchmark::opened(editor.id(), placeholder.read(app).requested_at(), app))
        editor.update(app, [](Editor& e, Context<Editor>& c) {
            e.selections.set_single(text::Selection::caret(3));
            c.notify();
        });
}

Entity<Editor> Workspace::file_editor(text::Buffer buffer, std::optional<std::string> owner,
                                      std::uint64_t stream, Window& window,
                                      Context<Workspace>& cx) {
    trace::Span span("file.editor", stream);
    auto language =
        buffer.path ? syntax::language_for_path(*buffer.path) : syntax::LanguageId::PlainText;
    auto path = buffer.path;
    auto e =
        Editor::create(cx.app(), std::move(buffer), language, editor::EditorMode::full(), &window);
    e.update(cx.app(), [&](Editor& ed, Context<Editor>&) {
        if (ed.document().recovery_key().empty())
            ed.set_recovery_key(recovery::key_for(path));
        if (owner)
            ed.set_recovery_owner(std::move(*owner));
        else if (ed.document().recovery_owner().empty())
            ed.set_recovery_owner(recovery::new_owner());
    });
    watch_editor(e, cx);
    return e;
}

void Workspace::finish_file_open(const Entity<Editor>& editor, OpenTarget target,
                                 std::optional<recovery::Snapshot> snapshot,
                                 Context<Workspace>& cx) {
    App& app = cx.app();
    apply_request(editor, target, snapshot, *this, cx);
    update_status_editor(cx);
    refresh_diff_gutters(cx);
    reconcile_file_watches(cx);
    if (editor.read(app).language() == syntax::LanguageId::Markdown) {
        const std::string& mode = settings(app).config.markdown_preview;
        if (mode == "split" || mode == "reading")
            documents_.set_markdown_mode(editor.id(), mode);
    }
    cx.notify();
}

bool Workspace::activate_open_path(const fs::path& path, Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    for (auto& p : tree_panes()) {
        auto index = p.read(app).item_index_for_path(path, app);
        if (!index)
            continue;
        p.update(app, [&](Pane& pn, Context<Pane>& c) { pn.activate(*index, true, window, c); });
        pane_tree_.zoom_follows(p);
        set_active_pane(p, cx);
        return true;
    }
    return false;
}

std::vector<Entity<Editor>> Workspace::editors_for_path(const fs::path& path,
                                                        const App& app) const {
    std::vector<Entity<Editor>> out;
    for (auto& e : documents::editors(*this, app))
        if (auto p = e.read(app).buffer().path; p && same_path(*p, path))
            out.push_back(e);
    return out;
}

void Workspace::note_loading_changes(const std::vector<fs::path>& paths, Context<Workspace>& cx) {
    if (paths.empty())
        return;
    std::vector<fs::path> changed;
    changed.reserve(paths.size());
    for (const auto& p : paths)
        changed.push_back(normalize(p));
    App& app = cx.app();
    for (auto& pane : tree_panes()) {
        const std::vector<ItemView> tabs = pane.read(app).items;
        for (const auto& tab : tabs) {
            auto placeholder = tab.item.as<LoadingFile>();
            if (!placeholder)
                continue;
            const fs::path& path = placeholder->read(app).path();
            if (std::any_of(changed.begin(), changed.end(),
                            [&](const fs::path& c) { return documents::at_or_below(path, c); }))
                placeholder->update(app,
                                    [](LoadingFile& l, Context<LoadingFile>&) { l.mark_stale(); });
        }
    }
}

std::vector<std::string> Workspace::pending_recovery_owners(const fs::path& path,
                                                            const App& app) const {
    std::vector<std::string> owners;
    for (auto& pane : tree_panes())
        for (const auto& tab : pane.read(app).items)
            if (auto placeholder = tab.item.as<LoadingFile>()) {
                const LoadingFile& l = placeholder->read(app);
                if (l.pending_snapshot() && same_path(l.path(), path))
                    owners.push_back(l.pending_snapshot()->owner_name());
            }
    return owners;
}

void Workspace::restore_pending(Window& window, Context<Workspace>& cx) {
    auto pending = documents_.take_recovery();
    if (pending.empty())
        return;
    App& app = cx.app();
    std::int32_t restored = 0;
    for (auto& snapshot : pending) {
        if (snapshot.path) {
            fs::path path = normalize(*snapshot.path);
            std::vector<std::string> owners = pending_recovery_owners(path, app);
            for (auto& e : editors_for_path(path, app))
                owners.push_back(e.read(app).document().recovery_owner());
            if (!owners.empty()) {
                // Already here, open or loading; else the file is open here as another
                // document, and the snapshot gets a window of its own.
                if (std::find(owners.begin(), owners.end(), snapshot.owner_name()) == owners.end())
                    send_to_own_window(std::move(snapshot), *this, true, app);
                continue;
            }
            std::error_code ec;
            if (fs::is_regular_file(path, ec)) {
                (void)open_file_with(path, OpenTarget{}, std::move(snapshot), window, cx);
                ++restored;
                continue;
            }
            // Deleted, or replaced by a directory: the text comes back as a new file that
            // keeps the old path, so that saving recreates it.
        }
        new_file(window, cx);
        const ItemView* tab = active_pane().read(app).active_item();
        auto editor = tab ? tab->item.as<Editor>() : std::nullopt;
        if (!editor)
            continue;
        editor->update(
            app, [&](Editor& e, Context<Editor>& c) { e.restore_snapshot_text(snapshot, c); });
        sync_editors_with_disk({*editor}, false, {}, nullptr, cx);
        ++restored;
    }
    update_status_editor(cx);
    if (restored > 0)
        toast(fmt::format("Reopening {} unsaved buffer{} from the last session", restored,
                          restored == 1 ? "" : "s"),
              false, cx);
}

} // namespace kiv::workspace
