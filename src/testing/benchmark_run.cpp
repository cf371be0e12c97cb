/*
 * Times how long typed characters and scrolls take to be painted in a live editor window, and
 * writes the timings as JSON once the buffer is found to hold exactly the typed text. A detached
 * task started by `run` owns the shared Run state and takes it through `measure`, whose stages
 * depend on their order. Each measured input arms a probe and sends the input inside one window
 * step, then awaits the paint outside it under a timeout. Every typed character is also recorded,
 * so that the final check can rebuild the expected text. Errors travel up as results until `run`
 * prints them and ends the process with code 1.
 */
#include "testing/benchmark_run.h"

#include "app/app_actions.h"
#include "editor/editor.h"
#include "instrument/report_file.h"
#include "settings/settings.h"
#include "sys/files.h"
#include "testing/window_step.h"
#include "workspace/panes/editor_item.h"
#include "workspace/workspace.h"

#include <gui/input.h>
#include <gui/task.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kiv::benchmark {

using instrument::benchmark::arm;
using instrument::benchmark::arm_scroll;
using instrument::benchmark::Observation;
using instrument::benchmark::resolved_font_family;
using instrument::benchmark::Settings;

namespace fs = std::filesystem;
using editor::Editor;
using testing_modes::window_step;
using workspace::Workspace;
using WorkspaceRef = gui::WindowRef<Workspace>;

namespace {

// Bounds the wait for a single paint, while WAIT_LIMIT bounds a polled condition. Its count goes
// to sleep_ms, so the unit must stay milliseconds.
constexpr gui::Duration SAMPLE_TIMEOUT{15'000};
// The 2 M-line fixture alone takes ~13 s to parse on a loaded machine: the limit only catches a hang.
constexpr auto WAIT_LIMIT = std::chrono::seconds(120);

nlohmann::ordered_json number(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

// Wraps the receiver in a task so that it can race against sleep_ms. Taking it by value keeps it
// alive in this task's frame for the whole wait.
gui::Task<gui::Result<Observation>> next(gui::OneshotReceiver<Observation> receiver) {
    co_return co_await receiver;
}

gui::Task<void> sleep_ms(std::uint64_t ms) {
    auto pause = gui::timer(gui::Duration(static_cast<gui::Duration::rep>(ms)));
    co_await pause;
}

gui::Task<Result<Observation>> receive(gui::OneshotReceiver<Observation> receiver) {
    auto first_task = gui::race(next(std::move(receiver)), sleep_ms(SAMPLE_TIMEOUT.count()));
    auto first = co_await std::move(first_task);
    // The index follows the order of the race's arguments: 0 is the paint, 1 the timeout.
    if (first.index() == 1)
        co_return fail("benchmark timed out waiting for editor paint; keep its window visible");
    // The race can also be won by a receiver that ended without a sample; that error is passed on
    // with its context.
    auto& got = std::get<0>(first);
    if (!got)
        co_return fail(Error(got.error().message).context("benchmark paint probe closed"));
    co_return *got;
}

const settings::Settings& settings_of(gui::App& app) {
    return app.global<settings::Settings>();
}

// Compared exactly, scale included: `measure` takes one before the first key and build_report
// demands the same at the end, so that the samples share one window size and scale.
struct Bounds {
    float width = 0, height = 0, scale = 0;
    bool operator==(const Bounds&) const = default;
};

Bounds bounds_of(const gui::Window& w) {
    return {w.bounds().size.width, w.bounds().size.height, w.scale_factor()};
}

// The state the run's steps share; it lives in the run task's frame.
struct Run {
    gui::AppRef app;
    WorkspaceRef window;
    Settings settings;
    std::optional<gui::Entity<Editor>> editor;
};

// Runs `f` at once inside the window. A plain value comes back wrapped in a Result, while a Result
// that `f` returns is not nested, so callers test one error for both a failed step and a failed
// `f`.
template <class F> auto step(Run& r, F&& f) {
    return window_step(r.app, r.window, std::forward<F>(f));
}

// Typing one character: the key of a blank is "space"; the typed text is the character.
gui::Keystroke keystroke_for(std::string_view ch) {
    gui::Keystroke k;
    k.key = ch == " " ? "space" : std::string(ch);
    k.typed_text = std::string(ch);
    return k;
}

using Armed = Result<gui::OneshotReceiver<Observation>>;

// One measured key: `press` arms a sample and dispatches the key inside the window; then the
// paint that completes the sample is awaited. The input-to-paint time.
template <class Press> gui::Task<Result<double>> measured_press(Run& r, Press press) {
    // `press` has finished before the task suspends, so the wait for the paint does not happen
    // inside a window step.
    Armed armed = step(r, press);
    if (!armed)
        co_return fail(armed.error());
    auto observed_task = receive(std::move(*armed));
    auto observed = co_await std::move(observed_task);
    if (!observed)
        co_return fail(observed.error());
    co_return observed->input_to_paint_ms;
}

// Not a coroutine itself: the lambda is handed by value to measured_press and lives in that task.
// It holds `ch` as a view, so the characters must outlive the task; the callers pass literals and
// pieces of WORKLOAD_TEXT.
gui::Task<Result<double>> type_char(Run& r, std::string_view ch) {
    return measured_press(
        r, [&r, ch](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Armed {
            if (!w.is_active())
                return fail("benchmark window lost focus");
            gui::App& app = cx.app();
            // The sample is tied to the revision this key must produce: at revision 7 the probe is
            // armed for 8. Arming comes before the key, so the paint of the edit cannot be missed.
            std::uint64_t expected = r.editor->read(app).buffer().revision + 1;
            auto receiver = TRY(arm(expected, app));
            w.deliver_keystroke(keystroke_for(ch));
            // The key must have made exactly one edit by the time it is delivered. Without this
            // check, a key that was swallowed or edited twice would leave a sample that does not
            // belong to it.
            if (r.editor->read(app).buffer().revision != expected)
                return fail("benchmark keystroke did not edit the buffer");
            return receiver;
        });
}

// Whether the window shows every line of the file, so that paging down cannot move the view.
Result<bool> shows_every_line(Run& r) {
    return step(r, [&r](Workspace&, gui::Window&, gui::Context<Workspace>& cx) -> Result<bool> {
        const Editor& e = r.editor->read(cx.app());
        const auto& rows = e.layout.rows;
        if (rows.empty())
            return fail("no painted rows");
        // A row of a line with right-to-left text is painted in several pieces.
        std::size_t shown = 1;
        // A piece counts only when its line or row differs from the one before: pieces (0,0),
        // (0,0), (1,0) count as 2 rows.
        for (std::size_t k = 1; k < rows.size(); ++k)
            shown += rows[k].line != rows[k - 1].line || rows[k].row != rows[k - 1].row;
        return rows.front().line == 0 && rows.front().row == 0 &&
               rows.back().line + 1 >= e.buffer().line_count() && shown <= e.layout.full_rows;
    });
}

// One scroll by a page: page down, or where the window shows every line (a file of one long
// line) a sideways wheel scroll by the text's width. Either completes with the paint of a view
// past the one before.
gui::Task<Result<double>> scroll_page(Run& r, bool sideways) {
    return measured_press(
        r, [&r, sideways](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Armed {
            if (!w.is_active())
                return fail("benchmark window lost focus");
            gui::App& app = cx.app();
            const Editor& e = r.editor->read(app);
            const auto& layout = e.layout;
            if (layout.rows.empty())
                return fail("no painted rows");
            // Armed with the view as it is now, before the input, so that only a paint of a later
            // view completes the sample.
            auto receiver = TRY(arm_scroll({layout.rows.front().start, e.scroll_x}, app));
            if (sideways) {
                // The pointer is put at the middle of the text's width and half a row below the
                // top, so that the wheel event falls on the first row of text.
                gui::Point at{layout.origin.x + layout.text_left + layout.text_width / 2,
                              layout.origin.y + layout.row_height / 2};
                // Copied, because the event below changes the field that `e` refers to.
                double before = e.scroll_x;
                w.handle_input(gui::ScrollWheel{at, gui::PixelDelta{-layout.text_width, 0}, {}});
                // A negative wheel delta has to raise scroll_x. Where the text has no room to
                // move, this fails at once instead of waiting out the paint timeout.
                if (!(r.editor->read(app).scroll_x > before))
                    return fail("benchmark fixture scrolls neither down nor sideways");
                return receiver;
            }
            // A page down that cannot move the view paints nothing later than the armed one, and
            // the sample then times out. A fixture that scrolls down therefore needs length enough
            // for SCROLL_PAGES pages.
            auto key = gui::Keystroke::parse("pagedown");
            if (!key)
                return fail(key.error().message);
            w.deliver_keystroke(*key);
            return receiver;
        });
}

// Polls `probe` every `period_ms` until it answers true; `message` after WAIT_LIMIT.
template <class P>
gui::Task<Status> poll_until(P probe, std::uint64_t period_ms, std::string message) {
    // The probe runs before the clock is read, so a condition that already holds returns without a
    // pause, and it is tested at least once. An error from the probe ends the polling at once.
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        Result<bool> answer = probe();
        if (!answer)
            co_return fail(answer.error());
        if (*answer)
            co_return ok();
        if (std::chrono::steady_clock::now() - started >= WAIT_LIMIT)
            co_return fail(std::move(message));
        auto pause = gui::timer(gui::Duration(static_cast<gui::Duration::rep>(period_ms)));
        co_await pause;
    }
}

// Checks that the run did what it claims before any report exists, then fills in the conditions of
// the run. The timings stay at their defaults here; `measure` copies them in afterwards.
Result<Report> build_report(Run& r, const std::string& typed, Bounds kept) {
    return step(r, [&](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Result<Report> {
        gui::App& app = cx.app();
        const Editor& e = r.editor->read(app);
        if (!e.buffer().path)
            return fail("benchmark file has no path");
        // Read from disk again as the text before the workload, which holds as long as nothing in
        // the run saves the buffer.
        std::string file = TRY(sys::read_file(*e.buffer().path, sys::ANY_FILE)).bytes;
        if (!file.starts_with("// "))
            return fail("benchmark fixture must start with a comment");
        // The typed text must sit right behind the opening "// ": a file "// abc" with "BEthe"
        // typed must read "// BEtheabc". This relies on the caret standing at offset 3 when the
        // first key arrives. The prefix check above also keeps the insert in range.
        std::string expected = file;
        expected.insert(3, typed);
        // The whole text is compared, so a lost key, a doubled one or any stray edit fails the
        // run.
        if (!e.buffer().is_modified() || e.text() != expected)
            return fail("benchmark edits did not match the workload");
        // Fails only when all four scroll values are still at the start; moving in either
        // direction is enough.
        if (e.scroll_line == 0 && e.scroll_row == 0 && e.scroll_offset <= 0 && e.scroll_x <= 0)
            return fail("benchmark did not scroll");
        if (bounds_of(w) != kept)
            return fail("benchmark window size or scale changed");
        const auto& s = settings_of(app);
        Report report;
        // The family in use is reported beside the requested one, so a substituted font shows up
        // in the results.
        report.font_family = TRY(resolved_font_family(s.editor_font(), w.text_system()));
        report.release_build =
#ifdef NDEBUG
            true;
#else
            false;
#endif
        report.idle_ms = r.settings.idle_ms;
        // Size and line count describe the file on disk, without the typed characters.
        report.file_bytes = file.size();
        report.file_lines = line_count(file);
        report.requested_font_family = s.config.font_family;
        report.font_size = s.config.font_size;
        report.window_width = kept.width;
        report.window_height = kept.height;
        report.scale_factor = kept.scale;
        return report;
    });
}

// Both the Run reference and the lambdas below, which capture locals, stay valid because each task
// is awaited before this frame goes on. Every stage returns on its first error, so no partial
// report leaves here.
gui::Task<Result<Report>> measure(Run& r, gui::OneshotReceiver<Observation> startup) {
    // 1. Bring the window to the front.
    if (auto activated = step(r,
                              [](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) {
                                  // This only asks for activation. Stage 3 polls until it has
                                  // taken effect, since type_char and scroll_page refuse an
                                  // inactive window.
                                  w.activate();
                                  cx.app().activate(true);
                              });
        !activated)
        co_return fail(activated.error());
    // 2. The start-up sample.
    auto first_task = receive(std::move(startup));
    auto first = co_await std::move(first_task);
    if (!first)
        co_return fail(first.error());
    // 3. Activation.
    auto activating = poll_until(
        [&]() {
            return step(r, [](Workspace&, gui::Window& w, gui::Context<Workspace>&) {
                return w.is_active();
            });
        },
        10, "benchmark window did not activate");
    auto active = co_await std::move(activating);
    if (!active)
        co_return fail(active.error());
    // 4. The editor.
    auto editor = step(r,
                       [](Workspace& ws, gui::Window&,
                          gui::Context<Workspace>& cx) -> std::optional<gui::Entity<Editor>> {
                           // The result is empty both when the pane has no active item and when
                           // that item is not an editor. A failed window step is a separate error,
                           // tested first.
                           const auto* item = ws.active_pane().read(cx.app()).active_item();
                           if (!item)
                               return std::nullopt;
                           return item->item.as<Editor>();
                       });
    if (!editor)
        co_return fail(editor.error());
    if (!*editor)
        co_return fail("no benchmark editor");
    // The helpers for typing, scrolling and reporting dereference r.editor without a check, so
    // none of them may run before this point.
    r.editor = **editor;
    // 5. The conditions.
    auto kept =
        step(r, [](Workspace&, gui::Window& w, gui::Context<Workspace>& cx) -> Result<Bounds> {
            // Settings that failed to load would time a setup other than the requested one, so the
            // run stops before the first key.
            const auto& s = settings_of(cx.app());
            if (s.load_error)
                return fail("invalid benchmark configuration");
            if (s.config.hot_exit)
                return fail("benchmark must disable hot exit");
            return bounds_of(w);
        });
    if (!kept)
        co_return fail(kept.error());

    // Only holds timings while they are gathered. The report that is returned comes from
    // build_report, and these values are copied or moved into it at the end.
    Report report;
    report.main_to_editor_paint_ms = first->input_to_paint_ms;
    std::optional<double> file_open = first->file_open_to_paint_ms;
    // 6, 7. The first keystroke, then the wait for its parse.
    std::string typed = "B";
    // `typed` mirrors the keys in the order they are sent. A key added to the run must be appended
    // to it too, or the comparison in build_report fails.
    auto first_input_task = type_char(r, "B");
    auto first_input = co_await std::move(first_input_task);
    if (!first_input)
        co_return fail(first_input.error());
    auto settling = poll_until(
        [&]() {
            return step(r, [&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
                // Settled means both that nothing is dirty and that a tree exists; before the
                // first parse ends there may be no tree at all. Without this wait, parsing could
                // overlap the later samples.
                const auto& h = r.editor->read(cx.app()).highlighter();
                return !(h.dirty() || !h.tree());
            });
        },
        20, "syntax parsing did not settle");
    auto settled = co_await std::move(settling);
    if (!settled)
        co_return fail(settled.error());
    // 8. After the idle time.
    auto idle = sleep_ms(r.settings.idle_ms);
    co_await std::move(idle);
    auto after_idle_task = type_char(r, "E");
    auto after_idle = co_await std::move(after_idle_task);
    if (!after_idle)
        co_return fail(after_idle.error());
    typed += "E";
    // 9. Warm-up and steady keystrokes.
    for (std::uint64_t i = 0; i < r.settings.samples + WARMUP_KEYSTROKES; ++i) {
        auto pause = sleep_ms(POST_PAINT_DELAY_MS);
        co_await std::move(pause);
        std::string_view ch = WORKLOAD_TEXT.substr(i % WORKLOAD_TEXT.size(), 1);
        auto took_task = type_char(r, ch);
        auto took = co_await std::move(took_task);
        if (!took)
            co_return fail(took.error());
        typed += ch;
        if (i >= WARMUP_KEYSTROKES)
            report.steady_input_to_paint_ms.push_back(*took);
    }
    // 10. Scrolling.
    auto sideways = shows_every_line(r);
    if (!sideways)
        co_return fail(sideways.error());
    // The direction was chosen once, before the first page, so all scroll samples measure the same
    // kind of movement.
    for (int i = 0; i < SCROLL_PAGES; ++i) {
        auto took_task = scroll_page(r, *sideways);
        auto took = co_await std::move(took_task);
        if (!took)
            co_return fail(took.error());
        report.scroll_input_to_paint_ms.push_back(*took);
        auto pause = sleep_ms(POST_PAINT_DELAY_MS);
        co_await std::move(pause);
    }
    // 11. The checks and the report.
    auto built = build_report(r, typed, *kept);
    if (!built)
        co_return fail(built.error());
    // The start-up sample may lack this timing, and a report without it is refused.
    if (!file_open)
        co_return fail("missing file-open timing");
    built->main_to_editor_paint_ms = report.main_to_editor_paint_ms;
    built->file_open_to_editor_paint_ms = *file_open;
    built->first_input_to_paint_ms = *first_input;
    built->after_idle_input_to_paint_ms = *after_idle;
    built->steady_input_to_paint_ms = std::move(report.steady_input_to_paint_ms);
    built->scroll_input_to_paint_ms = std::move(report.scroll_input_to_paint_ms);
    co_return std::move(*built);
}

// std::_Exit runs no destructors or exit handlers, so stderr is flushed by hand first. As this
// never returns, `run` can use its results right after the check.
[[noreturn]] void fail_run(const Error& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.alternate().c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

nlohmann::ordered_json to_json(const Report& r) {
    // ordered_json keeps the order of insertion, so the order of these statements is the order of
    // the keys in the file.
    nlohmann::ordered_json out;
    out["schema_version"] = r.schema_version;
    out["version"] = r.version;
    out["release_build"] = r.release_build;
    out["idle_ms"] = r.idle_ms;
    out["post_paint_delay_ms"] = r.post_paint_delay_ms;
    out["warmup_keystrokes"] = r.warmup_keystrokes;
    out["file_bytes"] = r.file_bytes;
    out["file_lines"] = r.file_lines;
    out["requested_font_family"] = r.requested_font_family;
    out["font_family"] = r.font_family;
    out["font_size"] = number(r.font_size);
    out["window_width"] = number(r.window_width);
    out["window_height"] = number(r.window_height);
    out["scale_factor"] = number(r.scale_factor);
    out["main_to_editor_paint_ms"] = number(r.main_to_editor_paint_ms);
    out["file_open_to_editor_paint_ms"] = number(r.file_open_to_editor_paint_ms);
    out["first_input_to_paint_ms"] = number(r.first_input_to_paint_ms);
    out["after_idle_input_to_paint_ms"] = number(r.after_idle_input_to_paint_ms);
    // Starts from an explicit array, so a list without samples is written as [] and not as null.
    auto list = [](const std::vector<double>& values) {
        auto array = nlohmann::ordered_json::array();
        for (double v : values)
            array.push_back(number(v));
        return array;
    };
    out["steady_input_to_paint_ms"] = list(r.steady_input_to_paint_ms);
    out["scroll_input_to_paint_ms"] = list(r.scroll_input_to_paint_ms);
    // No check sets this here: it keeps its default of true, and `measure` returns a report only
    // after build_report's checks have passed.
    out["verified"] = r.verified;
    return out;
}

std::uint64_t line_count(std::string_view text) {
    // back() below needs at least one character.
    if (text.empty())
        return 0;
    std::uint64_t breaks = 0;
    for (char c : text)
        breaks += c == '\n';
    // "a\nb" has one break and an unfinished last line, giving 2; "a\nb\n" has two breaks and also
    // gives 2.
    return breaks + (text.back() == '\n' ? 0 : 1);
}

// Picks characters by the same index rule as the steady loop in `measure`, and the two must change
// together. For 33 keystrokes it gives the full 31 characters and then "th".
std::string steady_text(std::uint64_t keystrokes) {
    std::string out;
    for (std::uint64_t i = 0; i < keystrokes; ++i)
        out += WORKLOAD_TEXT[i % WORKLOAD_TEXT.size()];
    return out;
}

void run(WorkspaceRef window, Settings settings, gui::OneshotReceiver<Observation> startup,
         gui::App& app) {
    // Returns to the caller at once; the detached task owns the settings and the receiver. The
    // lambda is mutable because `startup` is moved out of it.
    app.spawn([window, settings = std::move(settings),
               startup = std::move(startup)](gui::AppRef cx) mutable -> gui::Task<void> {
           // Declared in this frame because `measure` and its tasks hold references to it until
           // they finish.
           Run r{cx, window, settings, std::nullopt};
           auto report_task = measure(r, std::move(startup));
           auto report = co_await std::move(report_task);
           if (!report)
               fail_run(report.error());
           std::string text = to_json(*report).dump(2) + "\n";
           // Written only after a complete, checked run. A failed write ends the process with code
           // 1 just like a failed measurement.
           if (auto written = instrument::write_new_file(settings.output, text); !written)
               fail_run(written.error());
           // Quit with no question asked, whatever hot exit says: the edits are the workload's.
           (void)cx.update([](gui::App& a) { app_actions::quit_application(a); });
       })
        .detach();
}

} // namespace kiv::benchmark
