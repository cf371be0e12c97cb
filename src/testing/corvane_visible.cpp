/*
 * Runs the Corvane cases in a live editor tab and checks each one after the window has painted it.
 * start() clears old results, obtains a test editor, installs the paint probe and spawns a task,
 * then returns while that task works on. The task drives run_cases(), which puts one case at a
 * time into the same editor, waits for the paint, checks the outcome and stops at the first
 * failure. report() then writes the JSON record and fills the global run state, from which
 * exit_status() derives the process result. The probe has to be installed before the first case,
 * since showing a case arms it.
 */
#include "testing/corvane_visible.h"

#include "app/app_actions.h"
#include "app/workspace_windows.h"
#include "editor/editor.h"
#include "instrument/corvane_visible_probe.h"
#include "sys/files.h"
#include "testing/corvane_cases.h"
#include "workspace/panes/editor_item.h"
#include "workspace/workspace.h"

#include <gui/input.h>
#include <gui/task.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tree_sitter/api.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

namespace kiv::corvane_visible {

using instrument::corvane_visible::arm;
using instrument::corvane_visible::install_probe;
using instrument::corvane_visible::PaintDone;

namespace fs = std::filesystem;
using corvane_cases::GeneratedCase;
using corvane_cases::HighlightCase;
using corvane_cases::NewlineCase;
using editor::Editor;

namespace {

// What the run has come to, read by main once the run loop has ended.
struct RunState {
    // Set by start(). While it is false, exit_status() returns 0, so a process that never entered
    // this mode is not reported as failed.
    bool started = false;
    // Stays false if the run loop ends before report() is reached, which makes an interrupted run
    // count as a failure.
    bool finished = false;
    bool passed = false;
    // Kept apart from `passed`, because a run whose record could not be written must not exit with
    // 0 even if each case passed.
    bool written = false;
};
// start() resets this and report() fills it; exit_status() only reads it.
RunState run_state;

void print_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The state the driver's steps share; it lives in the driver task's frame.
struct Driver {
    // Assigned when the spawned task begins, so the steps that use it may run only inside that
    // task.
    gui::AppRef app;
    std::uint64_t window_id = 0;
    // Weak, so the driver does not keep the editor alive. If the tab goes away during the run, the
    // next step fails with an error.
    gui::WeakEntity<Editor> editor;
    std::uint64_t hold_ms = 0;
    // Raised before a case is shown, so the title counts from 1.
    std::size_t shown = 0;
    std::size_t total = 0;
    std::size_t token_checks = 0;
};

// Flattens the framework's failure (the app or the editor gone) into our own.
template <class T> Result<T> flatten(gui::Result<Result<T>> r) {
    // The outer result tells whether the callback could run, the inner one what it returned. A
    // step that goes through the app and then the editor has two such layers and calls this twice.
    if (!r)
        return fail(r.error().message);
    return std::move(*r);
}

// Puts `source` into the test editor as one edit with a caret at 0, re-highlighted.
Status replace_text(Editor& e, std::string_view source, gui::Context<Editor>& cx) {
    // A case the buffer refused would be checked against the previous case's text.
    return e.replace_whole_text(source, cx);
}

std::string title(const Driver& d, std::string_view name) {
    return fmt::format("Corvane {}/{}: {}", d.shown, d.total, name);
}

// Wraps the receiver in a task, the form in which wait_for_paint() hands it to the race. The
// receiver is taken by value and so lives in this coroutine's frame while it waits.
gui::Task<gui::Result<PaintDone>> receive(gui::OneshotReceiver<PaintDone> receiver) {
    co_return co_await receiver;
}

gui::Task<void> sleep_for(gui::Duration d) {
    auto pause = gui::timer(d);
    co_await pause;
}

gui::Task<void> hold(std::uint64_t ms) {
    if (ms > 0) {
        auto pause = gui::timer(gui::Duration(static_cast<gui::Duration::rep>(ms)));
        co_await pause;
    }
}

// Shows one text and completes once it has been painted or the wait has failed. The parameters are
// references, so the caller has to keep them alive until the task has finished.
gui::Task<Status> show_source(Driver& d, const std::string& name, const std::string& source) {
    auto armed = flatten(d.app.update([&](gui::App& a) {
        return flatten(d.editor.update(
            a, [&](Editor& e, gui::Context<Editor>& cx) -> Result<gui::OneshotReceiver<PaintDone>> {
                e.override_title(title(d, name));
                if (auto replaced = replace_text(e, source, cx); !replaced)
                    return fail(std::move(replaced.error()).context(std::string(name)));
                // The revision is read after the replacement, so the probe is armed for the new
                // text. Read earlier, it would name the text of the previous case.
                return arm(e.buffer().revision, cx.app());
            }));
    }));
    if (!armed)
        co_return fail(armed.error());
    auto awaited = wait_for_paint(std::move(*armed));
    co_return co_await std::move(awaited);
}

// The spans of the whole document, after the tree has been checked.
Result<std::vector<corvane_cases::HighlightSpan>> checked_spans(Driver& d, std::string_view name) {
    return flatten(d.app.update([&](gui::App& a) {
        return flatten(d.editor.update(
            a,
            [&](Editor& e,
                gui::Context<Editor>&) -> Result<std::vector<corvane_cases::HighlightSpan>> {
                // The tree comes first, because spans from a document with syntax errors would
                // only give misleading token failures. Both steps share one update callback and so
                // work on the same editor state.
                if (auto tree = verify_tree(e, name); !tree)
                    return fail(tree.error());
                return e.highlighter().highlights({0, e.buffer().len()}, e.buffer());
            }));
    }));
}

// Offsets found in `c.source` are compared with spans measured in the editor's buffer, so the
// buffer has to hold exactly the bytes of the source.
gui::Task<Status> show_highlight(Driver& d, const HighlightCase& c) {
    auto shown_task = show_source(d, c.name, c.source);
    if (auto shown = co_await std::move(shown_task); !shown)
        co_return shown;
    auto spans = checked_spans(d, c.name);
    if (!spans)
        co_return fail(spans.error());
    for (const auto& [token, key] : c.tokens)
        if (auto checked = corvane_cases::check_token(c.source, *spans, token, key, c.name);
            !checked)
            co_return checked;
    // Counted only after each token of the case has passed; a failing case adds nothing.
    d.token_checks += c.tokens.size();
    co_return ok();
}

gui::Task<Status> show_generated(Driver& d, const GeneratedCase& c) {
    auto shown_task = show_source(d, c.name, c.source);
    if (auto shown = co_await std::move(shown_task); !shown)
        co_return shown;
    auto spans = checked_spans(d, c.name);
    if (!spans)
        co_return fail(spans.error());
    auto checks = corvane_cases::check_generated(c, *spans);
    if (!checks)
        co_return fail(checks.error());
    d.token_checks += *checks;
    co_return ok();
}

// Places the caret where the mark stands, presses Return, waits for the paint and compares text
// and caret together. The key goes through the window's keystroke delivery instead of a direct
// call to the editor.
gui::Task<Status> show_newline(Driver& d, const NewlineCase& c) {
    auto mark = c.before.find(corvane_cases::CARET);
    if (mark == std::string::npos)
        co_return fail(fmt::format("{}: missing cursor", c.name));
    std::string text = c.before;
    // The text before the mark is unchanged, so the mark's byte offset is also the caret offset
    // afterwards. For "ab▮c" the mark is at 2, three bytes are erased, and the caret goes between
    // "ab" and "c". Only the first mark is removed.
    text.erase(mark, corvane_cases::CARET.size());

    auto placed = flatten(d.app.update([&](gui::App& a) {
        return flatten(d.editor.update(a, [&](Editor& e, gui::Context<Editor>& cx) -> Status {
            e.override_title(title(d, c.name));
            if (auto replaced = replace_text(e, text, cx); !replaced)
                return fail(std::move(replaced.error()).context(c.name));
            e.select_and_reveal(mark, mark, cx);
            return ok();
        }));
    }));
    if (!placed)
        co_return placed;

    auto armed = flatten(d.app.update([&](gui::App& a) -> Result<gui::OneshotReceiver<PaintDone>> {
        auto editor = d.editor.lock();
        if (!editor)
            return fail("entity released");
        gui::Window* window = a.window(d.window_id);
        if (!window)
            return fail("window not found");
        // Return goes to the focused editor: a click elsewhere in the window must not take it.
        if (const auto& focus = editor->read(a).focus_handle; focus && !focus.is_focused(*window))
            focus.focus(*window);
        auto enter = gui::Keystroke::parse("enter");
        if (!enter)
            return fail(enter.error().message);
        if (auto pressed = deliver_keystroke(a, d.window_id, *enter); !pressed)
            return fail(pressed.error());
        // Armed after the key press, so that the awaited revision is the one read once Return has
        // been delivered.
        return arm(editor->read(a).buffer().revision, a);
    }));
    if (!armed)
        co_return fail(armed.error());
    auto painted_task = wait_for_paint(std::move(*armed));
    if (auto painted = co_await std::move(painted_task); !painted)
        co_return painted;

    co_return flatten(d.app.update([&](gui::App& a) {
        return flatten(d.editor.update(a, [&](Editor& e, gui::Context<Editor>&) -> Status {
            std::string actual = e.text();
            // The caret is put back as a mark, so one string comparison covers both text and
            // position. The clamp keeps insert() from throwing if the head were beyond the end.
            std::size_t head = std::min(e.selections.primary().head, actual.size());
            actual.insert(head, corvane_cases::CARET);
            if (actual != c.after)
                return fail(fmt::format("{}: expected {}, got {}", c.name,
                                        corvane_cases::quoted(c.after),
                                        corvane_cases::quoted(actual)));
            return ok();
        }));
    }));
}

// Shows the highlight cases with generated ones mixed in, then the generated ones left over, then
// the newline cases. Any failure ends the run at once, so a Summary exists only if everything
// passed.
gui::Task<Result<Summary>> run_cases(Driver& d) {
    auto manifest = corvane_cases::cases();
    if (!manifest)
        co_return fail(manifest.error());
    std::vector<GeneratedCase> selected;
    {
        auto generated = corvane_cases::generated_cases();
        // Takes an even sample of the generated cases, beginning with the first. With a stride of
        // 10, for example, the indices would be 0, 10, 20 and so on, 218 of the 2,176.
        for (std::size_t i = 0; i < generated.size(); i += GENERATED_STRIDE)
            selected.push_back(std::move(generated[i]));
    }
    // Fixed before the first case, because each title shows it as the total.
    d.total = selected.size() + manifest->highlights.size() + manifest->newlines.size();
    d.shown = 0;
    d.token_checks = 0;
    auto started = std::chrono::steady_clock::now();
    std::size_t next_generated = 0;

    // The closure refers to locals of this frame and must stay alive while its task is suspended.
    // It is therefore a named local, and each task is awaited before the loop goes on. `selected`
    // must not change from here on, as the task holds a reference to an element.
    auto generated_step = [&]() -> gui::Task<Status> {
        ++d.shown;
        auto shown_task = show_generated(d, selected[next_generated++]);
        auto shown = co_await std::move(shown_task);
        if (!shown)
            co_return shown;
        auto pause = hold(d.hold_ms);
        co_await std::move(pause);
        co_return ok();
    };

    for (std::size_t i = 0; i < manifest->highlights.size(); ++i) {
        ++d.shown;
        auto shown_task = show_highlight(d, manifest->highlights[i]);
        if (auto shown = co_await std::move(shown_task); !shown)
            co_return fail(shown.error());
        auto pause = hold(d.hold_ms);
        co_await std::move(pause);
        // One generated case follows each full group of GENERATED_STRIDE highlights. With a stride
        // of 10 that would be after i = 9, 19, 29, as long as any are left.
        if (i % GENERATED_STRIDE == GENERATED_STRIDE - 1 && next_generated < selected.size()) {
            auto generated_task = generated_step();
            if (auto shown = co_await std::move(generated_task); !shown)
                co_return fail(shown.error());
        }
        if (d.shown % 200 == 0)
            print_line(fmt::format("Corvane visible: {}/{} cases painted", d.shown, d.total));
    }
    // Shows what the loop above had no place for, so each selected case is shown however few
    // highlights the manifest has.
    while (next_generated < selected.size()) {
        auto generated_task = generated_step();
        if (auto shown = co_await std::move(generated_task); !shown)
            co_return fail(shown.error());
    }
    for (const auto& c : manifest->newlines) {
        ++d.shown;
        auto shown_task = show_newline(d, c);
        if (auto shown = co_await std::move(shown_task); !shown)
            co_return fail(shown.error());
        auto pause = hold(d.hold_ms);
        co_await std::move(pause);
    }

    Summary summary;
    // Generated cases count as highlights here, so this number is larger than the manifest's own
    // list whenever any were selected.
    summary.highlights = selected.size() + manifest->highlights.size();
    summary.token_checks = d.token_checks;
    summary.newlines = manifest->newlines.size();
    // Includes the pauses between cases, so a larger hold time lengthens it.
    summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    co_return summary;
}

} // namespace

std::string passed_record(const Summary& s) {
    // The ordered type keeps the keys in the order they are set; the plain json type would sort
    // them by name.
    nlohmann::ordered_json record;
    record["status"] = "passed";
    record["highlights"] = s.highlights;
    record["token_checks"] = s.token_checks;
    record["newlines"] = s.newlines;
    record["elapsed_ms"] = static_cast<std::uint64_t>(s.elapsed.count());
    return record.dump(2);
}

std::string failed_record(const Error& error) {
    nlohmann::ordered_json record;
    record["status"] = "failed";
    record["error"] = error.alternate();
    // An error text can quote bytes that are not valid UTF-8, on which dump() throws by default.
    // The replace handler writes U+FFFD instead, so a failure can still be recorded.
    return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Stays in the directory of the result, so the later rename does not cross file systems.
// "out/run.json" gives "out/run.json.tmp", and "out/run" gives the same name.
fs::path temporary_path(const fs::path& result) {
    fs::path tmp = result;
    tmp.replace_extension("json.tmp");
    return tmp;
}

Status remove_previous(const fs::path& result) {
    // unlink, not remove: a directory at the result path is the caller's, never ours to delete.
    if (auto removed = sys::remove_file_if_present(result); !removed)
        return fail(std::move(removed.error()).context("could not remove the previous result"));
    // A temporary file left by an interrupted run has to go too, since write_result() refuses to
    // write when that name exists.
    if (auto removed = sys::remove_file_if_present(temporary_path(result)); !removed)
        return fail(std::move(removed.error()).context("could not remove the previous result"));
    return ok();
}

// The record is written in full under the temporary name and then renamed, so a reader of the
// result path does not meet a half-written file.
Status write_result(const fs::path& result, std::string_view record) {
    fs::path tmp = temporary_path(result);
    // Exclusive: never write through a file or link someone else put at that name.
    if (!TRY(sys::create_new_file(tmp, record, 0644)))
        return fail(Error::from_errno(tmp.string(), EEXIST));
    if (auto renamed = sys::rename_replacing(tmp, result); !renamed)
        return fail(Error::from_errno(result.string(), renamed.error().os_code()));
    return ok();
}

// Races the paint signal against a time limit, so a window that is hidden and never painted ends
// the run with an error instead of blocking it.
gui::Task<Status> wait_for_paint(gui::OneshotReceiver<PaintDone> receiver) {
    auto first_task = gui::race(receive(std::move(receiver)), sleep_for(PAINT_TIMEOUT));
    auto first = co_await std::move(first_task);
    // The index follows the order of the arguments to race(): 0 is the receiver, 1 is the timer.
    if (first.index() == 1)
        co_return fail(
            "timed out waiting for a painted, parsed editor; keep the Kiv window visible");
    // The race was won by the receiver but without a value: the sending side went away before it
    // reported a paint.
    if (!std::get<0>(first))
        co_return fail("visible paint channel closed");
    co_return ok();
}

Status verify_tree(const Editor& editor, std::string_view name) {
    const TSTree* tree = editor.highlighter().tree();
    if (!tree)
        return fail(fmt::format("{}: missing Corvane syntax tree", name));
    TSNode root = ts_tree_root_node(tree);
    // True if there is a syntax error anywhere below the root, so one bad node deep in the
    // document fails the case.
    if (!ts_node_has_error(root))
        return ok();
    // ts_node_string() allocates the text with malloc and leaves it to the caller, so it is copied
    // and then released with free().
    char* printed = ts_node_string(root);
    std::string text = printed ? printed : "";
    std::free(printed);
    return fail(fmt::format("{}: {}", name, text));
}

int exit_status() {
    if (!run_state.started)
        return 0;
    // Zero requires all three: the run reached its report, the cases passed and the record was
    // written.
    return run_state.finished && run_state.passed && run_state.written ? 0 : 1;
}

namespace {

// Prints the outcome and writes its record; what main's exit status is made of.
Status report(const Result<Summary>& summary, const fs::path& result) {
    std::string record;
    if (summary) {
        print_line(fmt::format("Corvane visible: {} highlights, {} token checks, {} newlines; all "
                               "painted and passed in {:.2f}s",
                               summary->highlights, summary->token_checks, summary->newlines,
                               static_cast<double>(summary->elapsed.count()) / 1000.0));
        record = passed_record(*summary);
    } else {
        print_line("Corvane visible tests failed: " + summary.error().alternate());
        record = failed_record(summary.error());
    }
    // A failed write does not return early, so the state below is still set and the exit status
    // shows the failure.
    auto written = write_result(result, record);
    if (!written)
        print_line("could not write visible test result: " + written.error().alternate());
    run_state.finished = true;
    run_state.passed = summary.has_value();
    run_state.written = written.has_value();
    return written;
}

} // namespace

// Returns before any case has run; the cases run in the detached task. Without a window the
// failure is reported here directly and no task is spawned.
void start(launch::VisibleTests options,
           const std::optional<gui::WindowRef<workspace::Workspace>>& window_ref, gui::App& app) {
    // Starts from a clean state, so no flag of an earlier run in the same process can count for
    // this one.
    run_state = RunState{};
    run_state.started = true;
    // A record left by an earlier run must never be read as this run's outcome.
    Status cleared = remove_previous(options.result);
    if (!window_ref) {
        (void)report(fail(cleared ? Error("window not found") : cleared.error()), options.result);
        return;
    }
    const auto& window = *window_ref;

    std::optional<gui::Entity<Editor>> test_editor;
    (void)window.update(
        app, [&](workspace::Workspace& ws, gui::Window& w, gui::Context<workspace::Workspace>& cx) {
            // The active item's id is compared before and after new_file(). If no new tab
            // appeared, the active item is still the user's own document, and the cases would
            // overwrite its text.
            const workspace::ItemView* before = ws.active_pane().read(cx.app()).active_item();
            std::uint64_t before_id = before ? before->id : 0;
            ws.new_file(w, cx);
            if (const auto* item = ws.active_pane().read(cx.app()).active_item();
                item && item->id != before_id)
                test_editor = item->item.as<Editor>();
            if (!test_editor) {
                // The window could not add an untitled tab: the mode brings its own.
                auto e = Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::Corvane,
                                        editor::EditorMode::full(), &w);
                ws.add_item(workspace::Item::of(e), w, cx);
                test_editor = e;
            }
        });

    Driver d;
    d.window_id = window.id();
    d.hold_ms = options.hold_ms;
    if (test_editor) {
        test_editor->update(app, [](Editor& e, gui::Context<Editor>& cx) {
            e.set_language(syntax::LanguageId::Corvane);
            cx.notify();
        });
        d.editor = test_editor->weak();
        // The probe is tied to this editor's id and has to be in place before run_cases() arms it
        // for the first time.
        install_probe(test_editor->id(), app);
    }
    // Without an editor the task must not begin the cases, so this is turned into a failure that
    // the task reports. An earlier failure to clear the old results takes precedence.
    if (cleared && !test_editor)
        cleared = fail("window not found");

    // Everything is captured by value, because start() has returned by the time the cases run. The
    // lambda is mutable since it assigns `d.app` in its own copy of the driver.
    app.spawn([d, options, window, cleared](gui::AppRef cx) mutable -> gui::Task<void> {
           d.app = cx;
           // A placeholder, as Result needs a value or an error here; both branches below replace
           // it.
           Result<Summary> summary = fail(Error("the run did not start"));
           if (cleared) {
               auto summary_task = run_cases(d);
               summary = co_await std::move(summary_task);
           } else {
               summary = fail(cleared.error());
           }
           (void)report(summary, options.result);
           // On failure the message is dumped as a JSON string, which escapes line breaks and so
           // keeps the toast on one line.
           std::string toast;
           if (summary)
               toast =
                   fmt::format("Corvane: {} cases passed", summary->highlights + summary->newlines);
           else
               toast = "Corvane tests failed: " +
                       nlohmann::json(summary.error().alternate())
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
           bool error = !summary;

           (void)cx.update([&](gui::App& a) {
               (void)window.update(
                   a, [&](workspace::Workspace& ws, gui::Window&,
                          gui::Context<workspace::Workspace>& c) { ws.toast(toast, error, c); });
               // Quitting comes last, after report() has written the record and set the state on
               // which the exit status depends.
               if (options.quit)
                   app_actions::quit_application(a);
           });
       })
        .detach();
}

} // namespace kiv::corvane_visible
