/*
 * Drives one diagnostics workload inside the running application, from the first workspace paint
 * to a JSON report, and ends the process with status 1 when a step or the final write fails. run()
 * spawns a coroutine holding a Run, which measure() and its helpers share by reference. Waiting is
 * done by polling: a helper takes one synchronous step on the window, sleeps a tick if the awaited
 * state is not there yet, and gives up after about 30 seconds. bring_up() must come first, because
 * it fills the baseline that every checked() step compares against. For workloads over a file,
 * each input goes both to the editor and to a model string, and the snapshots captured at the end
 * are verified in the background once the trace is finished.
 */
#include "diagnostics/driver.h"

#include "app/app_actions.h"
#include "editor/editor.h"
#include "instrument/benchmark_probe.h"
#include "instrument/report_file.h"
#include "instrument/trace.h"
#include "settings/settings.h"
#include "sys/files.h"
#include "sys/process.h"
#include "testing/window_step.h"
#include "workspace/panes/editor_item.h"
#include "workspace/workspace.h"

#include <gui/input.h>
#include <gui/task.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kiv::diagnostics::driver {

using instrument::diagnostics::Config;
using instrument::diagnostics::dropped_paints;
using instrument::diagnostics::forget_paints;
using instrument::diagnostics::Instant;
using instrument::diagnostics::Kind;
using instrument::diagnostics::kind_name;
using instrument::diagnostics::PaintRecord;
using instrument::diagnostics::paints_of;
using instrument::diagnostics::Workload;

using instrument::trace_path;
using instrument::write_new_file;

namespace fs = std::filesystem;
using editor::Editor;
using testing_modes::window_step;
using workspace::Workspace;
using WorkspaceRef = gui::WindowRef<Workspace>;
using EditorRef = gui::Entity<Editor>;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Instant from, Instant to) {
    return instrument::benchmark::elapsed_ms(from, to);
}

// Display, font and settings values that must stay the same for the whole run. A change halfway
// would make the samples incomparable, so the run fails instead of reporting them.
struct Conditions {
    float window_width = 0, window_height = 0, scale_factor = 0;
    std::string requested_font_family, font_family;
    float font_size = 0;
    bool soft_wrap = false, hot_exit = false;
    // Compares every field, the floats exactly, so even a small resize or a new scale factor
    // counts as a change. A field added above joins the comparison without further work.
    bool operator==(const Conditions&) const = default;
};

nlohmann::ordered_json to_json(const Conditions& c) {
    nlohmann::ordered_json out;
    out["window_width"] = c.window_width;
    out["window_height"] = c.window_height;
    out["scale_factor"] = c.scale_factor;
    out["requested_font_family"] = c.requested_font_family;
    out["font_family"] = c.font_family;
    out["font_size"] = c.font_size;
    out["soft_wrap"] = c.soft_wrap;
    out["hot_exit"] = c.hot_exit;
    return out;
}

// One measured input or opening. The paint and syntax times are counted from the instant of the
// input, while dispatch_ms covers only the synchronous delivery of the keystrokes.
struct Sample {
    std::string operation;
    std::uint64_t revision = 0;
    // syntax_ready_observed_ms is when polling noticed that the syntax had settled, not when the
    // work ended, so it can lag by a poll interval. It may even exceed input_to_settled_paint_ms,
    // which comes from the paint record itself.
    double dispatch_ms = 0, input_to_paint_ms = 0, syntax_ready_observed_ms = 0,
           input_to_settled_paint_ms = 0;
    std::uint64_t pending_snapshots = 0, pending_deltas = 0, inputs_with_pending_syntax = 0,
                  input_count = 0;
    bool competing_load_pending = false;
    std::uint64_t first_line = 0;
};

nlohmann::ordered_json to_json(const Sample& s) {
    nlohmann::ordered_json out;
    out["operation"] = s.operation;
    out["revision"] = s.revision;
    out["dispatch_ms"] = s.dispatch_ms;
    out["input_to_paint_ms"] = s.input_to_paint_ms;
    out["syntax_ready_observed_ms"] = s.syntax_ready_observed_ms;
    out["input_to_settled_paint_ms"] = s.input_to_settled_paint_ms;
    out["pending_snapshots"] = s.pending_snapshots;
    out["pending_deltas"] = s.pending_deltas;
    out["inputs_with_pending_syntax"] = s.inputs_with_pending_syntax;
    out["input_count"] = s.input_count;
    out["competing_load_pending"] = s.competing_load_pending;
    out["first_line"] = s.first_line;
    return out;
}

// Reads the live values from the window and the global settings. Settings that failed to load are
// refused, because the run would otherwise measure a configuration nobody asked for.
Result<Conditions> conditions(gui::Window& w, gui::App& app) {
    const auto& s = app.global<settings::Settings>();
    if (s.load_error)
        return fail("invalid diagnostics configuration");
    Conditions c;
    c.window_width = w.content_size().width;
    c.window_height = w.content_size().height;
    c.scale_factor = w.scale_factor();
    c.requested_font_family = s.config.font_family;
    // The family that really resolves is kept next to the requested one, so a fallback to another
    // font shows up in the report and in the baseline comparison.
    c.font_family =
        TRY(instrument::benchmark::resolved_font_family(s.editor_font(), w.text_system()));
    c.font_size = s.config.font_size;
    c.soft_wrap = s.config.soft_wrap;
    c.hot_exit = s.config.hot_exit;
    return c;
}

// Fails when the window is not active or when a freshly read set of conditions differs from the
// baseline. It needs a filled baseline: against a default Conditions it would report a change.
Status check(gui::Window& w, gui::App& app, const Conditions& baseline) {
    if (!w.is_active())
        return fail("diagnostic window lost focus");
    if (TRY(conditions(w, app)) != baseline)
        return fail("diagnostic display, font, or configuration changed");
    return ok();
}

// True when this injection and, recursively, all its children have a parsed tree. One missing
// layer at any depth makes the whole injection unready.
bool injection_ready(const syntax::highlighter::Injection& i) {
    if (!i.layer || !i.layer->tree)
        return false;
    for (const auto& child : i.children)
        if (!injection_ready(child))
            return false;
    return true;
}

// Syntax counts as settled when the highlighter is not dirty and every injected language has its
// tree. Checking only the dirty flag would accept a buffer whose nested layers are still being
// parsed.
bool settled(const Editor& e) {
    if (e.highlighter().dirty())
        return false;
    for (const auto& i : e.highlighter().injections())
        if (!injection_ready(i))
            return false;
    return true;
}

// Requires exactly one selection, and an empty one: anchor and head both sit at the offset. A
// second caret or a selected range ending there does not pass.
bool single_caret_at(const Editor& e, std::size_t offset) {
    const auto& all = e.selections.selections;
    return all.size() == 1 && all.front().anchor == offset && all.front().head == offset;
}

// Shared by reference among the coroutines of a run, so it must outlive them; run() keeps it in
// its own coroutine frame. The baseline stays default until bring_up() assigns it.
struct Run {
    gui::AppRef app;
    WorkspaceRef window;
    Conditions baseline;
};

// Runs f synchronously on the window. Callers rely on a plain value coming back wrapped in a
// Result and on a returned Result or Status not being wrapped twice.
template <class F> auto step(Run& r, F&& f) {
    return window_step(r.app, r.window, std::forward<F>(f));
}
// A step that checks the window first.
template <class F> auto checked(Run& r, F&& f) {
    return step(r, [&](Workspace& ws, gui::Window& w, gui::Context<Workspace>& cx) {
        using R = decltype(f(ws, w, cx));
        // On a failed check f is not run at all, so no input reaches a window in the wrong state.
        // The error is converted to f's own return type, which is why f must return a Result or
        // Status.
        if (auto fine = check(w, cx.app(), r.baseline); !fine)
            return R(fail(fine.error()));
        return R(f(ws, w, cx));
    });
}

// Suspends the calling coroutine for a short timer, so the application can load, parse and paint
// between two polls. A loop without it would hold up the very work it waits for.
gui::Task<void> tick() {
    auto pause = gui::timer(gui::Duration(1));
    co_await pause;
}

// The elapsed time is truncated to whole seconds before the comparison: 29.9 s becomes 29 and is
// still in time, and 30 s is the first value that expires.
bool expired(Instant started) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() > 29;
}

// Returns the first editor, in pane and item order, whose buffer has this path. Paths are compared
// as written, without resolving links, so callers pass canonical ones. Items that are not editors
// and buffers without a path are passed over.
std::optional<EditorRef> find_editor(Workspace& ws, const fs::path& path, gui::App& app) {
    for (auto& pane : ws.root().panes())
        for (const auto& item : pane.read(app).items)
            if (auto e = item.item.as<Editor>())
                if (const auto& p = e->read(app).buffer().path; p && (*p == path))
                    return e;
    return std::nullopt;
}

// Polls until an editor for the path exists in some pane. Each turn is a checked step, so losing
// focus while the file loads ends the wait with an error instead of running into the timeout.
gui::Task<Result<EditorRef>> loaded(Run& r, const fs::path& path) {
    auto started = Clock::now();
    for (;;) {
        auto found = checked(r,
                             [&](Workspace& ws, gui::Window&,
                                 gui::Context<Workspace>& cx) -> Result<std::optional<EditorRef>> {
                                 return find_editor(ws, path, cx.app());
                             });
        if (!found)
            co_return fail(found.error());
        if (*found)
            co_return **found;
        if (expired(started))
            co_return fail("file did not finish loading");
        auto next_tick = tick();
        co_await std::move(next_tick);
    }
}

// Waits until the given revision has been painted with settled syntax, then builds the sample from
// the paint history. The operation is preset to "open"; callers measuring something else overwrite
// it and fill in the dispatch figures.
gui::Task<Result<Sample>> painted(Run& r, EditorRef editor, std::uint64_t revision, Instant input) {
    std::optional<Instant> syntax_ready, first_paint;
    for (;;) {
        struct Progress {
            std::optional<PaintRecord> first, settled_paint;
            bool settled_now = false;
        };
        auto progress = checked(
            r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) -> Result<Progress> {
                gui::App& app = cx.app();
                const Editor& e = editor.read(app);
                // The revision is pinned for the whole wait. If something else edited the buffer,
                // the paint being timed would no longer belong to this input.
                if (e.buffer().revision != revision)
                    return fail("buffer changed while awaiting its requested revision");
                Progress p;
                if (const auto* history = paints_of(editor.id(), app))
                    for (const auto& rec : *history) {
                        // Paints of another revision, from before the input, or without visible
                        // rows are no answer to it. The time test matters most for scrolling and
                        // activation, where the revision stays the same and only the time tells
                        // old paints from new.
                        if (rec.revision != revision || rec.painted_at < input ||
                            rec.visible_rows == 0)
                            continue;
                        if (!p.first)
                            p.first = rec;
                        // A paint counts as settled only if its stamp equals the highlighter's
                        // current generation. One drawn with an earlier generation of highlights
                        // is skipped even though its revision matches.
                        if (!p.settled_paint && rec.settled &&
                            rec.stamp == e.highlighter().generation())
                            p.settled_paint = rec;
                    }
                p.settled_now = settled(e);
                return p;
            });
        if (!progress)
            co_return fail(progress.error());
        // Kept from the first poll that sees it, so a later poll cannot push the time back.
        if (progress->settled_now && !syntax_ready)
            syntax_ready = Clock::now();
        if (progress->first && !first_paint)
            first_paint = progress->first->painted_at;
        // Both conditions are needed: a settled paint on record and syntax that is settled now.
        // They also make the dereferences below valid, since a settled paint passed the same
        // filter as the first one, and settled_now has already set syntax_ready.
        if (progress->settled_paint && progress->settled_now) {
            (void)step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
                // Clears the history once it has been used, so that old records neither pile up
                // toward an overflow, which measure() treats as a failure, nor get scanned for the
                // next input.
                forget_paints(editor.id(), cx.app());
            });
            Sample s;
            s.operation = "open";
            s.revision = revision;
            s.input_to_paint_ms = ms(input, *first_paint);
            s.syntax_ready_observed_ms = ms(input, *syntax_ready);
            s.input_to_settled_paint_ms = ms(input, progress->settled_paint->painted_at);
            s.first_line = progress->settled_paint->first_line;
            co_return s;
        }
        // The limit runs from the input, not from the start of this wait. For a file opened at
        // launch the input is the process start, so startup time uses up part of the 30 seconds.
        if (expired(input))
            co_return fail(fmt::format(
                "timed out waiting for revision {} and its settled syntax paint", revision));
        auto next_tick = tick();
        co_await std::move(next_tick);
    }
}

// Puts a single caret at the target and waits until that place has been painted with settled
// syntax. Input measured afterwards therefore starts from a quiet editor and is not charged for
// the navigation or for earlier parsing.
gui::Task<Status> positioned(Run& r, EditorRef editor, std::size_t target) {
    auto started = Clock::now();
    auto revision = checked(
        r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) -> Result<std::uint64_t> {
            return editor.update(cx.app(), [&](Editor& e, gui::Context<Editor>& c) {
                e.select_and_reveal(target, target, c);
                // Closes the current undo group, so the next input starts its own. Without this,
                // the undo of a pasted text could also take back an earlier sample's edit.
                e.break_undo_group();
                return e.buffer().revision;
            });
        });
    if (!revision)
        co_return fail(revision.error());
    for (;;) {
        auto done = checked(
            r, [&](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Result<bool> {
                gui::App& app = cx.app();
                const Editor& e = editor.read(app);
                // Focus is tested on every poll because the keystrokes that follow go to the
                // window, which delivers them to whatever is focused there.
                if (!e.focus_handle || !e.focus_handle.is_focused(w))
                    return fail("positioned editor lost focus");
                if (!single_caret_at(e, target))
                    return fail("navigation selected the wrong position");
                if (e.buffer().revision != *revision)
                    return fail("buffer changed during navigation");
                if (!settled(e))
                    return false;
                const auto* history = paints_of(editor.id(), app);
                if (!history)
                    return false;
                // The paint must be newer than the navigation, settled, of the current highlight
                // generation, and must contain the target. A settled paint of the old viewport is
                // not enough.
                for (const auto& rec : *history)
                    if (rec.revision == *revision && rec.painted_at >= started && rec.settled &&
                        rec.stamp == e.highlighter().generation() && rec.contains(target))
                        return true;
                return false;
            });
        if (!done)
            co_return fail(done.error());
        if (*done) {
            (void)step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
                forget_paints(editor.id(), cx.app());
            });
            co_return ok();
        }
        if (expired(started))
            co_return fail("navigation never painted its target viewport");
        auto next_tick = tick();
        co_await std::move(next_tick);
    }
}

// Adds the command modifier in front: "z" is parsed as "cmd-z" and "shift-z" as "cmd-shift-z". A
// parse failure comes back as an error, so no keystroke is sent.
Result<gui::Keystroke> shortcut(std::string_view key) {
    auto parsed = gui::Keystroke::parse("cmd-" + std::string(key));
    if (!parsed)
        return fail(parsed.error().message);
    return *parsed;
}

// What dispatch_input() learns while delivering the keys. painted() needs the start time and the
// expected revision from it, and measured_input() copies the counters into the sample.
struct InputRecord {
    std::uint64_t pending_snapshots = 0, pending_deltas = 0, expected_revision = 0, input_count = 0,
                  inputs_with_pending_syntax = 0;
    Instant started;
    double dispatch_ms = 0;
};

// Called after each delivered key to see how far the highlighter is behind at that moment. It only
// observes; nothing here waits for the worker.
void dispatch_change(const Editor& e, InputRecord& record) {
    if (e.highlighter().dirty())
        ++record.inputs_with_pending_syntax;
    if (auto* shared = e.highlighter().worker_shared()) {
        std::lock_guard lock(shared->lock);
        // The mailbox is shared with the highlighter's worker and is read only under its lock.
        // pending_snapshots is a flag, 1 once a request was seen waiting, while pending_deltas
        // keeps the largest number of deltas seen after any key of this input.
        if (shared->mailbox.request) {
            record.pending_snapshots = 1;
            record.pending_deltas = std::max<std::uint64_t>(record.pending_deltas,
                                                            shared->mailbox.request->deltas.size());
        }
    }
}

// Delivers all keys of one operation in a single step, then demands the exact revision and caret.
// `before` is the offset the text goes in at. Undo and redo pass an empty text, so for them it is
// simply where the caret must end up.
Result<InputRecord> dispatch_input(Run& r, EditorRef editor, const std::string& operation,
                                   const std::string& text, std::size_t before) {
    return checked(
        r, [&](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Result<InputRecord> {
            gui::App& app = cx.app();
            InputRecord record;
            // Each input must raise the revision by exactly one. A burst of "22222222" is eight
            // inputs, so revision 5 must become 13; a paste, an undo or a redo is one keystroke
            // and one revision, however long the text is.
            record.input_count = operation == "burst" ? text.size() : 1;
            if (!editor.read(app).focus_handle.is_focused(w))
                return fail("input editor lost focus");
            std::uint64_t revision = editor.read(app).buffer().revision;
            // The clock starts before the keystrokes are built, so dispatch_ms includes that small
            // cost as well as the delivery and the look at the highlighter after each key.
            record.started = Clock::now();
            auto stream = editor.read(app).highlighter().stream();
            record.expected_revision = revision + record.input_count;
            instrument::trace::Span span("input.dispatch", stream, record.expected_revision);
            std::vector<gui::Keystroke> keys;
            if (operation == "undo")
                keys.push_back(TRY(shortcut("z")));
            else if (operation == "redo")
                keys.push_back(TRY(shortcut("shift-z")));
            else if (operation == "paste-undo-redo")
                keys.push_back(TRY(shortcut("v")));
            else if (operation == "newline")
                keys.push_back(TRY(Result<gui::Keystroke>(gui::Keystroke::parse("enter")
                                                              ? *gui::Keystroke::parse("enter")
                                                              : gui::Keystroke{})));
            else
                for (char c : text) {
                    // Typed characters are built by hand, not parsed. The key name and the typed
                    // text differ for a blank: the key is "space" and the text is a single space.
                    // Each char becomes one keystroke, so the text has to be ASCII.
                    gui::Keystroke k;
                    k.key = c == ' ' ? "space" : std::string(1, c);
                    k.typed_text = std::string(1, c);
                    keys.push_back(std::move(k));
                }
            for (const auto& k : keys) {
                w.deliver_keystroke(k);
                dispatch_change(editor.read(app), record);
            }
            span.end();
            record.dispatch_ms = ms(record.started, Clock::now());
            const Editor& e = editor.read(app);
            if (e.buffer().revision != record.expected_revision)
                return fail("input did not produce the expected revision");
            // For typed or pasted text the caret must be right behind it. An automatic indent that
            // adds characters before the caret would therefore fail the sample.
            if (!single_caret_at(e, before + text.size()))
                return fail("wrong cursor after input");
            return record;
        });
}

// Runs one input from dispatch to settled paint and merges both halves into a sample. All
// parameters but the editor and the offset are references, so the caller's strings must live until
// the task has been awaited.
gui::Task<Result<Sample>> measured_input(Run& r, EditorRef editor, const std::string& operation,
                                         const std::string& text, std::size_t before) {
    // The outer optional says whether the clipboard was replaced and so has to be put back. The
    // inner one says whether there was any content before.
    std::optional<std::optional<gui::ClipboardContent>> kept;
    if (operation == "paste-undo-redo") {
        auto staged = checked(r,
                              [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx)
                                  -> Result<std::optional<gui::ClipboardContent>> {
                                  auto previous = cx.app().read_clipboard();
                                  cx.app().write_clipboard(gui::ClipboardContent::plain(text));
                                  return previous;
                              });
        if (!staged)
            co_return fail(staged.error());
        kept = std::move(*staged);
    }
    auto input = dispatch_input(r, editor, operation, text, before);
    // Every path from here on stores its outcome in sample instead of returning, because the
    // clipboard must be restored first, whether the paste worked or not.
    Result<Sample> sample = fail("input not sent");
    if (input) {
        auto sample_task = painted(r, editor, input->expected_revision, input->started);
        sample = co_await std::move(sample_task);
    } else {
        sample = fail(input.error());
    }
    if (kept) {
        // Goes through the app directly, without the window check. The user's clipboard is thus
        // put back even when the sample failed because the window lost focus.
        bool alive = r.app
                         .update([&](gui::App& a) {
                             a.write_clipboard(*kept ? **kept : gui::ClipboardContent::plain(""));
                         })
                         .has_value();
        if (!alive)
            co_return fail("app was released");
    }
    if (!sample)
        co_return sample;
    sample->operation = operation;
    sample->dispatch_ms = input->dispatch_ms;
    sample->pending_snapshots = input->pending_snapshots;
    sample->pending_deltas = input->pending_deltas;
    sample->input_count = input->input_count;
    sample->inputs_with_pending_syntax = input->inputs_with_pending_syntax;
    co_return sample;
}

// Freezes the state that verify() gets. It refuses to capture before the syntax has settled or
// when the caret is not at the expected offset, so a drifted model is noticed here.
Result<Snapshot> capture(Run& r, EditorRef editor, std::string text, std::size_t cursor) {
    return step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) -> Result<Snapshot> {
        const Editor& e = editor.read(cx.app());
        if (!single_caret_at(e, cursor))
            return fail("final cursor did not match workload");
        if (!settled(e))
            return fail("final syntax was not settled");
        std::size_t n = e.buffer().line_count();
        Snapshot s;
        // Highlights are taken in three windows of 20 lines: at the top, in the middle and at the
        // end. With 1000 lines the windows start at 0, 500 and 980. Below 20 lines the last one
        // starts at 0 instead of letting the unsigned subtraction wrap.
        for (std::size_t start : {std::size_t{0}, n / 2, n < 20 ? 0 : n - 20}) {
            syntax::highlighter::Range range{e.buffer().line_start(start),
                                             e.buffer().line_start(start + 20)};
            s.highlights.emplace_back(range, e.highlighter().highlights(range, e.buffer()));
        }
        s.buffer = e.buffer().fork();
        if (!e.highlighter().tree())
            return fail("missing syntax tree");
        // Verification runs on a background thread, and a tree-sitter tree must be copied before
        // another thread may use it. The snapshot owns this copy.
        s.tree.reset(ts_tree_copy(e.highlighter().tree()));
        // This is the caller's model of the text, not a read of the buffer, so that verification
        // has an independent side to compare.
        s.text = std::move(text);
        s.language = e.highlighter().language();
        return s;
    });
}

// Reads the file on a background task. The path is taken by value and copied into the job, so
// neither depends on the caller's object while the read runs.
gui::Task<Result<std::string>> read_text(gui::AppRef app, fs::path path) {
    auto job = app.update([&](gui::App& a) {
        return a.background([path]() -> Result<std::string> {
            return std::move(TRY(sys::read_file(path, sys::ANY_FILE)).bytes);
        });
    });
    if (!job)
        co_return fail("app was released");
    co_return co_await *job;
}

// Byte offset at which the line with zero-based index `lines` starts, found by skipping that many
// newlines. In "ab\ncd\nef", 2 gives 6. With too few newlines the result is the end of the text.
std::size_t line_offset(std::string_view text, std::size_t lines) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        auto nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            return text.size();
        at = nl + 1;
    }
    return at;
}

// Phase A: the window in front, painted and active, in the conditions the workload asks for.
// Gives the workspace's first paint.
gui::Task<Result<Instant>> bring_up(Run& r, Kind kind, gui::OneshotReceiver<Instant> first_paint) {
    // The steps in this function use step() and not checked(), because the window may not be
    // active yet and there is no baseline to compare with.
    if (auto a = step(r,
                      [](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) {
                          w.activate();
                          cx.app().activate(true);
                      });
        !a)
        co_return fail(a.error());
    // The receiver is a parameter and not a capture, so it lives in the coroutine's frame. A
    // capture would belong to the lambda object, which the coroutine does not keep alive.
    auto receive = [](gui::OneshotReceiver<Instant> rx) -> gui::Task<gui::Result<Instant>> {
        co_return co_await rx;
    };
    auto wait = []() -> gui::Task<void> {
        auto pause = gui::timer(gui::Duration(30'000));
        co_await pause;
    };
    auto raced_task = gui::race(receive(std::move(first_paint)), wait());
    auto raced = co_await std::move(raced_task);
    // Index 1 means that the timer won the race. Index 0 can still hold an error, when the probe's
    // channel closed without sending a paint, and the next test handles that.
    if (raced.index() == 1)
        co_return fail("workspace never painted");
    if (!std::get<0>(raced))
        co_return fail("workspace paint probe closed");
    Instant workspace_paint = *std::get<0>(raced);
    for (auto started = Clock::now();;) {
        auto active = step(
            r, [](Workspace&, gui::Window& w, gui::Context<Workspace>&) { return w.is_active(); });
        if (!active)
            co_return fail(active.error());
        if (*active)
            break;
        if (expired(started))
            co_return fail("diagnostic window did not activate");
        auto next_tick = tick();
        co_await std::move(next_tick);
    }
    auto baseline = step(r, [](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) {
        return conditions(w, cx.app());
    });
    if (!baseline)
        co_return fail(baseline.error());
    // Taken only now that the window is active. From here on checked() can be used, and any later
    // difference ends the run.
    r.baseline = *baseline;
    // Each setting must be on for exactly one kind and off for all others: soft wrap for
    // WrappedLines, hot exit for LoadDuringInput. Left on elsewhere, it would add work to the
    // measured times.
    if (baseline->soft_wrap != (kind == Kind::WrappedLines))
        co_return fail("wrong wrapping condition");
    if (baseline->hot_exit != (kind == Kind::LoadDuringInput))
        co_return fail("wrong recovery condition");
    co_return workspace_paint;
}

// What a run has measured so far and what it will verify.
struct Measured {
    std::vector<Sample> samples;
    std::vector<Snapshot> snapshots;
};

// The state of a workload over a fixture while its inputs are measured.
struct FileRun {
    Kind kind;
    fs::path fixture;
    fs::path secondary;
    EditorRef editor;
    // Refreshed after each editing sample. Paging does not change the text, so deep_page_down()
    // waits for a paint of this same revision.
    std::uint64_t revision = 0;
    // The text the editor must hold: the fixture with every input applied.
    std::string model;
    // Byte offset at which capture() requires the single caret, so every input that moves the
    // caret must update it.
    std::size_t expected_cursor = 0;
    Measured measured;
};

Status launch_state(Run& r, Kind kind) {
    return step(r, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) -> Status {
        const auto* item = ws.active_pane().read(cx.app()).active_item();
        if (item && item->item.as<Editor>())
            return fail("launch-only workload unexpectedly opened a file");
        // A project root must be present for ProjectLaunch and absent for the other launch kind;
        // either mismatch fails.
        if (ws.project_root().has_value() != (kind == Kind::ProjectLaunch))
            return fail("wrong project launch state");
        return ok();
    });
}

Result<std::uint64_t> revision_of(Run& r, EditorRef editor) {
    return step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
        return editor.read(cx.app()).buffer().revision;
    });
}

Result<std::size_t> cursor_of(Run& r, EditorRef editor) {
    return step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
        return editor.read(cx.app()).selections.primary().head;
    });
}

// Phase C, deep-scroll: one Page Down from a deep line, checked against the page the viewport
// held.
gui::Task<Status> deep_page_down(Run& r, FileRun& f, std::uint64_t i) {
    // One-based line numbers, visited in turn: samples 0, 1 and 2 use the three depths and sample
    // 3 starts over at 10000.
    static constexpr std::size_t lines[] = {10000, 100000, 190000};
    std::size_t line = lines[i % 3];
    std::size_t offset = line_offset(f.model, line - 1);
    auto placed_task = positioned(r, f.editor, offset);
    if (auto placed = co_await std::move(placed_task); !placed)
        co_return fail(placed.error());
    struct PageDown {
        Instant started;
        double dispatch_ms;
        std::uint64_t first_line, expected_line;
    };
    auto pd = checked(
        r, [&](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Result<PageDown> {
            const auto& layout = f.editor.read(cx.app()).layout;
            if (layout.rows.empty())
                return fail("no scroll rows");
            PageDown out;
            out.first_line = layout.rows.front().line;
            out.started = Clock::now();
            // The rows the viewport held, not the rows laid out: the layout draws one row past
            // the viewport's bottom edge.
            std::size_t held = std::max<std::size_t>(layout.visible_rows, 1);
            // A page is the viewport minus two rows, and at least one row. 50 rows held give 48,
            // four give 2, and three or fewer give 1. This must agree with the editor's own Page
            // Down, or the caret check at the end fails.
            std::size_t page = held > 3 ? held - 2 : 1;
            auto key = gui::Keystroke::parse("pagedown");
            if (!key)
                return fail(key.error().message);
            w.deliver_keystroke(*key);
            out.dispatch_ms = ms(out.started, Clock::now());
            out.expected_line = line + page - 1;
            return out;
        });
    if (!pd)
        co_return fail(pd.error());
    auto sample_task = painted(r, f.editor, f.revision, pd->started);
    auto sample = co_await std::move(sample_task);
    if (!sample)
        co_return fail(sample.error());
    // Compares the first row of the settled paint with the one before the key, so a caret that
    // moved without the viewport scrolling does not count as a page down.
    if (sample->first_line <= pd->first_line)
        co_return fail("Page Down did not paint deeper rows");
    sample->operation = "deep-page-down";
    sample->dispatch_ms = pd->dispatch_ms;
    sample->input_count = 1;
    f.measured.samples.push_back(*sample);
    f.expected_cursor = line_offset(f.model, pd->expected_line);
    co_return step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) -> Status {
        if (!single_caret_at(f.editor.read(cx.app()), f.expected_cursor))
            return fail("Page Down moved to the wrong cursor position");
        return ok();
    });
}

// The input of sample `i` of an editing workload: what it is called, what it types, where.
struct PlannedInput {
    std::string operation, text;
    std::size_t offset = 0;
};

// Chooses the place and the text from the sample number alone, so a run over the same fixture
// repeats the same edits. The text passed in is the current model, which already holds the earlier
// samples' edits.
Result<PlannedInput> plan_input(Kind kind, std::string_view text, std::uint64_t i) {
    // The search starts at the beginning, in the middle, or 1500 bytes before the end. A text of
    // 9000 bytes gives 0, 4500 and 7500; a text under 1500 bytes starts at 0 in the third case.
    std::size_t start = i % 3 == 0   ? 0
                        : i % 3 == 1 ? text.size() / 2
                                     : (text.size() < 1500 ? 0 : text.size() - 1500);
    constexpr std::string_view arithmetic = "wrapping_mul(";
    if (kind != Kind::Edits && kind != Kind::WrappedLines) {
        // Searches forward only. The fixture therefore needs a match behind each of the three
        // starting points, including the one near the end.
        auto found = text.find(arithmetic, start);
        if (found == std::string::npos)
            return fail("fixture has no code target");
        // The offset lies just behind the opening parenthesis, 13 bytes after the match: found at
        // 100, the digits go in at 113 and extend the number there.
        return PlannedInput{"burst", "22222222", found + arithmetic.size()};
    }
    // Unlike the search above, this one also looks backwards when nothing follows the start, so a
    // function anywhere in the text will do.
    auto target = TRY(function_target(text, start));
    if (i % 3 == 0) {
        auto found = text.find(arithmetic, target);
        if (found == std::string::npos)
            return fail("fixture has no arithmetic");
        return PlannedInput{"code", "2", found + arithmetic.size()};
    }
    if (i % 3 == 1)
        return PlannedInput{"newline", "\n", target};
    // The pasted function ends with a newline, so the function at the target still begins on a
    // line of its own after the paste.
    return PlannedInput{"paste-undo-redo", "fn diagnostic_added() { let x = 3; }\n", target};
}

// Phase C, the editing workloads: sample `i` typed, pasted or burst at its place, a paste then
// undone and redone.
gui::Task<Status> edit_sample(Run& r, FileRun& f, std::uint64_t i) {
    auto planned = plan_input(f.kind, f.model, i);
    if (!planned)
        co_return fail(planned.error());
    // These names refer into planned, which stays in the coroutine's frame and so remains valid
    // across the awaits below.
    const auto& [operation, input_text, offset] = *planned;
    auto placed_task = positioned(r, f.editor, offset);
    if (auto placed = co_await std::move(placed_task); !placed)
        co_return fail(placed.error());
    // The model is changed before the keys are sent, at the same offset. If the sample then fails,
    // the whole run ends, so the two are not brought back in line.
    f.model.insert(offset, input_text);
    f.expected_cursor = offset + input_text.size();
    bool competing = false;
    if (f.kind == Kind::LoadDuringInput) {
        auto found = step(r, [&](Workspace& ws, gui::Window& w, gui::Context<Workspace>& cx) {
            // The competing load starts with the first sample, after positioning and right before
            // the input. The fixture is opened again last, because dispatch_input() insists on its
            // editor having the focus.
            if (i == 0) {
                (void)ws.open_file_with(f.secondary, workspace::OpenTarget{}, std::nullopt, w, cx);
                (void)ws.open_file_with(f.fixture, workspace::OpenTarget{}, std::nullopt, w, cx);
            }
            return !find_editor(ws, f.secondary, cx.app()).has_value();
        });
        if (!found)
            co_return fail(found.error());
        // True while no editor for the secondary file exists yet. It is sampled just before the
        // input, so the load may well finish during the measurement.
        competing = *found;
    }
    auto sample_task = measured_input(r, f.editor, operation, input_text, offset);
    auto sample = co_await std::move(sample_task);
    if (!sample)
        co_return fail(sample.error());
    sample->competing_load_pending = competing;
    f.measured.samples.push_back(*sample);
    if (operation == "paste-undo-redo") {
        // The model follows the undo and then the redo, and so ends with the pasted text in it
        // once. That also matches expected_cursor, which was set behind the paste and holds again
        // after the redo.
        f.model.erase(offset, input_text.size());
        // The task holds its arguments by reference until it is awaited: they must outlive it.
        const std::string undo_op = "undo", redo_op = "redo", none;
        auto undo_task = measured_input(r, f.editor, undo_op, none, offset);
        auto undo = co_await std::move(undo_task);
        if (!undo)
            co_return fail(undo.error());
        f.measured.samples.push_back(*undo);
        f.model.insert(offset, input_text);
        auto redo_task = measured_input(r, f.editor, redo_op, none, offset + input_text.size());
        auto redo = co_await std::move(redo_task);
        if (!redo)
            co_return fail(redo.error());
        f.measured.samples.push_back(*redo);
    }
    auto now = revision_of(r, f.editor);
    if (!now)
        co_return fail(now.error());
    f.revision = *now;
    co_return ok();
}

// Phase D, wrapped-lines: the long lines must have been shown wrapped.
Status check_wrapped(Run& r, const FileRun& f) {
    auto wrapped = step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
        const Editor& e = f.editor.read(cx.app());
        if (!e.soft_wrap)
            return false;
        const auto& rows = e.layout.rows;
        // A wrapped line takes several consecutive rows with the same line number, so one equal
        // pair of neighbours proves that wrapping was shown.
        for (std::size_t k = 1; k < rows.size(); ++k)
            if (rows[k].line == rows[k - 1].line)
                return true;
        return false;
    });
    if (!wrapped)
        return fail(wrapped.error());
    if (!*wrapped)
        return fail("long-line workload never displayed wrapped rows");
    return ok();
}

// Phase E, load-during-input: the recovery snapshot and the gutter of the last revision finish
// while the buffer stays as it is.
gui::Task<Status> background_work_settled(Run& r, const FileRun& f) {
    (void)step(r, [](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.refresh_diff_gutters(cx);
    });
    auto started = Clock::now();
    // The trace is searched by highlighter stream and revision. Work completed for an earlier
    // revision does not satisfy the wait.
    auto key = step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
        const Editor& e = f.editor.read(cx.app());
        return std::pair{e.highlighter().stream(), e.buffer().revision};
    });
    if (!key)
        co_return fail(key.error());
    for (;;) {
        auto same =
            checked(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) -> Status {
                if (f.editor.read(cx.app()).buffer().revision != key->second)
                    return fail("buffer changed during background completion");
                // Paints go on during this wait but are of no interest. Dropping them each turn
                // keeps the history from filling up, which measure() would report as an overflow.
                forget_paints(f.editor.id(), cx.app());
                return ok();
            });
        if (!same)
            co_return fail(same.error());
        if (instrument::trace::has_completed("recovery.capture", key->first, key->second) &&
            instrument::trace::has_completed("recovery.write.completed", key->first, key->second) &&
            instrument::trace::has_completed("gutter.diff.completed", key->first, key->second))
            co_return ok();
        if (expired(started))
            co_return fail(fmt::format("recovery and gutter work did not finish for revision {}",
                                       key->second));
        auto next_tick = tick();
        co_await std::move(next_tick);
    }
}

// Phase F, load-during-input: the secondary file loaded meanwhile is activated and painted.
gui::Task<Status> activate_secondary(Run& r, FileRun& f) {
    auto second_task = loaded(r, f.secondary);
    auto second = co_await std::move(second_task);
    if (!second)
        co_return fail(second.error());
    // Taken after loading has finished, so the sample covers only bringing the file to the front
    // and painting it, not reading it.
    Instant input = Clock::now();
    auto revision = step(r, [&](Workspace& ws, gui::Window& w, gui::Context<Workspace>& cx) {
        (void)ws.open_file_with(f.secondary, workspace::OpenTarget{}, std::nullopt, w, cx);
        return second->read(cx.app()).buffer().revision;
    });
    if (!revision)
        co_return fail(revision.error());
    auto shown_task = painted(r, *second, *revision, input);
    auto shown = co_await std::move(shown_task);
    if (!shown)
        co_return fail(shown.error());
    shown->operation = "activate-loaded-secondary";
    f.measured.samples.push_back(*shown);
    auto text_task = read_text(r.app, f.secondary);
    auto text = co_await std::move(text_task);
    if (!text)
        co_return fail(text.error());
    // Nothing was typed or navigated in the secondary file, so the caret is accepted wherever it
    // is and the text on disk serves as the model.
    auto cursor = cursor_of(r, *second);
    if (!cursor)
        co_return fail(cursor.error());
    auto snap = capture(r, *second, std::move(*text), *cursor);
    if (!snap)
        co_return fail(snap.error());
    f.measured.snapshots.push_back(std::move(*snap));
    co_return ok();
}

// Phases B to F of a workload over a fixture: open and paint it, measure its inputs, wait for
// what the kind waits for, and capture what verification compares.
gui::Task<Result<Measured>> measure_file(Run& r, const Config& config, Instant process_start) {
    FileRun f;
    f.kind = config.workload.kind;
    std::error_code ec;
    f.fixture = fs::canonical(config.workload.fixture, ec);
    if (ec)
        co_return fail(Error(config.workload.fixture.string() + ": " + ec.message()));
    // Nothing here opens the fixture for the other kinds; loaded() just waits for its editor, and
    // the opening is timed from the process start. For ExistingWindow the time starts right before
    // the open call below.
    Instant input = process_start;
    if (f.kind == Kind::ExistingWindow) {
        input = Clock::now();
        (void)step(r, [&](Workspace& ws, gui::Window& w, gui::Context<Workspace>& cx) {
            (void)ws.open_file_with(f.fixture, workspace::OpenTarget{}, std::nullopt, w, cx);
        });
    }
    // Phase B.
    auto editor_task = loaded(r, f.fixture);
    auto editor = co_await std::move(editor_task);
    if (!editor)
        co_return fail(editor.error());
    f.editor = *editor;
    auto revision = revision_of(r, f.editor);
    if (!revision)
        co_return fail(revision.error());
    f.revision = *revision;
    auto open_task = painted(r, f.editor, f.revision, input);
    auto open = co_await std::move(open_task);
    if (!open)
        co_return fail(open.error());
    f.measured.samples.push_back(*open);
    // The model starts as the file's content on disk, read after the timed opening so that this
    // read does not disturb it.
    auto model_task = read_text(r.app, f.fixture);
    auto model = co_await std::move(model_task);
    if (!model)
        co_return fail(model.error());
    f.model = std::move(*model);
    auto cursor = cursor_of(r, f.editor);
    if (!cursor)
        co_return fail(cursor.error());
    f.expected_cursor = *cursor;
    if (f.kind == Kind::LoadDuringInput) {
        if (!config.workload.secondary)
            co_return fail("missing secondary fixture");
        f.secondary = fs::canonical(*config.workload.secondary, ec);
        if (ec)
            co_return fail(Error(config.workload.secondary->string() + ": " + ec.message()));
    }
    // Phase C.
    std::uint64_t iterations = f.kind == Kind::ExistingWindow ? 0 : config.workload.samples;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        // Every awaited task is a named local first: g++ 12 destroys a temporary awaited inside a
        // loop or a condition twice, which freed a failure's message twice.
        auto sampling = f.kind == Kind::DeepScroll ? deep_page_down(r, f, i) : edit_sample(r, f, i);
        Status sampled = co_await std::move(sampling);
        if (!sampled)
            co_return fail(sampled.error());
    }
    // Phase D.
    if (f.kind == Kind::WrappedLines)
        if (Status wrapped = check_wrapped(r, f); !wrapped)
            co_return fail(wrapped.error());
    // Phase E.
    if (f.kind == Kind::LoadDuringInput) {
        auto settling = background_work_settled(r, f);
        if (Status settled = co_await std::move(settling); !settled)
            co_return fail(settled.error());
    }
    // Phase F.
    auto snap = capture(r, f.editor, std::move(f.model), f.expected_cursor);
    if (!snap)
        co_return fail(snap.error());
    f.measured.snapshots.push_back(std::move(*snap));
    if (f.kind == Kind::LoadDuringInput) {
        auto activating = activate_secondary(r, f);
        if (Status activated = co_await std::move(activating); !activated)
            co_return fail(activated.error());
    }
    // A member of a local object is not moved implicitly on return, so the move is written out;
    // without it the snapshots would have to be copied.
    co_return std::move(f.measured);
}

// Verifies the captured snapshots in the background, against fresh parses of their text.
gui::Task<Status> verify_in_background(Run& r, std::vector<Snapshot> snapshots) {
    auto job = r.app.update([&](gui::App& a) {
        // Held through a shared pointer, the job's lambda stays copyable even though it owns the
        // snapshots, and they live as long as the job does. The first snapshot that fails ends the
        // verification.
        auto owned = std::make_shared<std::vector<Snapshot>>(std::move(snapshots));
        return a.background([owned]() -> Status {
            for (auto& s : *owned)
                if (auto verified = verify(std::move(s)); !verified)
                    return verified;
            return ok();
        });
    });
    if (!job)
        co_return fail("app was released");
    co_return co_await *job;
}

// Assembles the report of a successful run. "verified" is a constant here, so call this only after
// verification has passed; fail_run() writes the other form.
nlohmann::ordered_json report_json(const Run& r, const Config& config, double workspace_paint_ms,
                                   const std::vector<Sample>& samples, std::uint64_t rss,
                                   const instrument::trace::Report& traced, std::uint64_t dropped) {
    nlohmann::ordered_json report;
    report["schema_version"] = 1;
    report["kind"] = "engineering-diagnostic";
    report["workload"] = workload_json(config.workload);
#ifdef NDEBUG
    report["release_build"] = true;
#else
    report["release_build"] = false;
#endif
    report["verified"] = true;
    report["conditions"] = to_json(r.baseline);
    report["main_to_workspace_paint_ms"] = workspace_paint_ms;
    auto list = nlohmann::ordered_json::array();
    std::uint64_t load_pending = 0;
    for (const auto& s : samples) {
        list.push_back(to_json(s));
        // Adds up inputs, not samples: two bursts of eight keys with the load still pending count
        // as 16.
        if (s.competing_load_pending)
            load_pending += s.input_count;
    }
    report["samples"] = std::move(list);
    report["load_pending_inputs"] = load_pending;
    report["peak_rss_bytes"] = rss;
    report["trace"] = instrument::trace::to_json(traced);
    report["dropped_paints"] = dropped;
    return report;
}

// Takes the run from the first paint to the finished report. The order at the end matters: memory
// and trace are collected before verification, and the window is checked both before and after it.
gui::Task<Result<nlohmann::ordered_json>> measure(Run& r, const Config& config,
                                                  Instant process_start,
                                                  gui::OneshotReceiver<Instant> first_paint) {
    const Kind kind = config.workload.kind;
    auto workspace_paint_task = bring_up(r, kind, std::move(first_paint));
    auto workspace_paint = co_await std::move(workspace_paint_task);
    if (!workspace_paint)
        co_return fail(workspace_paint.error());
    Measured measured;
    if (kind == Kind::EmptyLaunch || kind == Kind::ProjectLaunch) {
        if (Status state = launch_state(r, kind); !state)
            co_return fail(state.error());
    } else {
        auto file_task = measure_file(r, config, process_start);
        auto file = co_await std::move(file_task);
        if (!file)
            co_return fail(file.error());
        measured = std::move(*file);
    }
    auto check_now = [&]() {
        return checked(r, [](Workspace&, gui::Window&, gui::Context<Workspace>&) { return ok(); });
    };
    if (auto fine = check_now(); !fine)
        co_return fail(fine.error());
    // The peak can only grow, so it is read before the verification parses add their own memory to
    // it.
    auto rss = peak_rss();
    if (!rss)
        co_return fail(rss.error());
    auto dropped = step(r, [](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
        return dropped_paints(cx.app());
    });
    if (!dropped)
        co_return fail(dropped.error());
    // Ends the trace here, so that it covers the measured work and not the verification.
    instrument::trace::Report traced = instrument::trace::finish();
    // Written before the overflow checks below, so the trace is on disk even when one of them
    // rejects the run.
    if (auto written = write_new_file(trace_path(config.output),
                                      instrument::trace::report_text(traced) + "\n");
        !written)
        co_return fail(written.error());
    // With paints missing from the history, a recorded "first" paint might not have been the
    // first, so the times would prove nothing.
    if (*dropped != 0)
        co_return fail("diagnostic paint history overflowed");
    if (traced.dropped_events != 0)
        co_return fail("diagnostic trace overflowed");
    auto verified_task = verify_in_background(r, std::move(measured.snapshots));
    if (auto verified = co_await std::move(verified_task); !verified)
        co_return fail(verified.error());
    if (auto fine = check_now(); !fine)
        co_return fail(fine.error());
    co_return report_json(r, config, ms(process_start, *workspace_paint), measured.samples, *rss,
                          traced, *dropped);
}

// Writes a failure report in place of the normal one, prints the error and does not return. The
// result of the write is ignored, since the exit status and stderr already tell of the failure.
[[noreturn]] void fail_run(const Config& config, const Error& error) {
    nlohmann::ordered_json report;
    report["verified"] = false;
    // The text may contain bytes that are not valid UTF-8, for example from a path. dump() would
    // throw on them by default, so the handler passed below replaces them.
    report["error"] = error.alternate();
    report["trace"] = instrument::trace::to_json(instrument::trace::finish());
    (void)write_new_file(config.output,
                         report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n");
    std::fprintf(stderr, "diagnostics failed: %s\n", error.alternate().c_str());
    std::fflush(stderr);
    // Leaves at once, without running destructors or exit handlers, so no application shutdown can
    // delay or change the result.
    std::_Exit(1);
}

} // namespace

// Finds a function start at or after `from`, or else the nearest one before it. The result is the
// offset of the "p" in "pub fn ", so text inserted there goes in front of the whole function.
Result<std::size_t> function_target(std::string_view text, std::size_t from) {
    constexpr std::string_view needle = "pub fn ";
    if (auto at = text.find(needle, from); at != std::string_view::npos)
        return at;
    // The guard keeps from - 1 from wrapping round at zero. In that case the forward search has
    // already covered the whole text.
    if (from > 0)
        if (auto at = text.rfind(needle, from - 1); at != std::string_view::npos)
            return at;
    return fail("fixture has no function target");
}

Result<std::uint64_t> peak_rss() {
    return sys::peak_resident_bytes();
}

nlohmann::ordered_json workload_json(const Workload& w) {
    nlohmann::ordered_json out;
    out["schema_version"] = w.schema_version;
    out["id"] = w.id;
    out["kind"] = std::string(kind_name(w.kind));
    out["fixture"] = w.fixture.string();
    // Written as null when the workload has no second file, so the key is present in every report.
    out["secondary"] = w.secondary ? nlohmann::ordered_json(w.secondary->string())
                                   : nlohmann::ordered_json(nullptr);
    out["samples"] = w.samples;
    return out;
}

// Starts the workload and returns immediately; the detached task does the rest and ends the
// application itself. The lambda is mutable so that the receiver can be moved out of it.
void run(Config config, Instant process_start, WorkspaceRef window,
         gui::OneshotReceiver<Instant> workspace_painted, gui::App& app) {
    app.spawn([config = std::move(config), process_start, window,
               rx = std::move(workspace_painted)](gui::AppRef cx) mutable -> gui::Task<void> {
           // Both r and config are passed on by reference. They stay valid because measure() is
           // awaited to its end before this coroutine goes on.
           Run r{cx, window, {}};
           auto report_task = measure(r, config, process_start, std::move(rx));
           auto report = co_await std::move(report_task);
           if (!report)
               fail_run(config, report.error());
           // A report that cannot be written is a failure too. It does not go through fail_run(),
           // which would try to write to the same output again.
           if (auto written = write_new_file(config.output, report->dump(2) + "\n"); !written) {
               std::fprintf(stderr, "diagnostics failed: %s\n",
                            written.error().alternate().c_str());
               std::fflush(stderr);
               std::_Exit(1);
           }
           // Quit with no question asked, whatever hot exit says: the edits are the workload's.
           (void)cx.update([](gui::App& a) { app_actions::quit_application(a); });
       })
        .detach();
}

} // namespace kiv::diagnostics::driver
