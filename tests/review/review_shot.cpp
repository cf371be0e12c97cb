// Draws a review diff view of a small two-text change on the offscreen Qt platform: the header,
// the file list, a split diff with syntax colours and changed words, and a note in its thread.
// Writes the frame as PNG and a JSON report (region: the whole window, and the layout check's
// faults), then quits. With "peek" as a third argument it holds the before-peek key through
// autorepeat instead of writing a note.
#include "../workspace/shot_support.h"

#include "config/keymap.h"
#include "review/diff_view.h"
#include "ui/views/icons.h"

#include <gui/layout_check.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

using namespace gui;
using namespace kiv::review::diff_view;
namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;
namespace shots = kiv::workspace::shots;

namespace {

// The new text inserts one line, height, and rewrites another four unchanged lines further on, so
// the counts come to two added and one removed. The screenshot test searches the report for
// exactly those counts, for a single hunk and for the word height, so an edit to either text must
// be matched there and in the reference image.
SnapshotSource demo() {
    SnapshotSource s;
    s.path = "src/pane.rs";
    s.title = "src/pane.rs";
    s.old_text = "pub struct Pane {\n    width: u32,\n}\n\nimpl Pane {\n"
                 "    pub fn split(&self) -> Pane {\n        Pane { width: self.width / 2 }\n"
                 "    }\n}\n\nfn helper() -> u32 {\n    7\n}\n";
    s.new_text = "pub struct Pane {\n    width: u32,\n    height: u32,\n}\n\nimpl Pane {\n"
                 "    pub fn split(&self) -> Pane {\n"
                 "        Pane { width: self.width / 3, height: self.height }\n"
                 "    }\n}\n\nfn helper() -> u32 {\n    7\n}\n";
    return s;
}

// Holds the before-peek key as a keyboard does: a press, autorepeat pairs of release and press,
// then the real release. Answers whether the peek ran after each stage.
nlohmann::json hold_peek_key(App& app, WindowRef<DiffView> ref, Window& win) {
    // Reads the view afresh on each call, since the result can change while events are processed.
    // No result counts as not peeking.
    auto peeking = [&] {
        const DiffView& v = ref.root(app)->read(app);
        return v.result() && v.result()->before.has_value();
    };
    nlohmann::json out;
    (void)qtt::send_keystroke(win, "d");
    // The peek is read from the result, so the key waits until one is loaded. A timeout is
    // recorded as false and the stages still run.
    out["result"] = qtt::run_until(
        [&] {
            const DiffView& v = ref.root(app)->read(app);
            return v.result() && v.result()->loaded;
        },
        10000);
    constexpr int KEY_B = 'B';
    qtt::send_key_event(win, KEY_B, {}, "b");
    qtt::process_events(50);
    out["pressed"] = peeking();
    // Starts from the state after the press and is only ever and-ed, so "repeating" is true only
    // if the peek began and was still there at all ten checks, two in each of five rounds.
    bool held = peeking();
    for (int i = 0; i < 5; ++i) {
        // The last two flags mark a release and an autorepeat. Checking between the release and
        // the press that follows catches a peek that ends and is at once restarted, which a check
        // after the pair would miss.
        qtt::send_key_event(win, KEY_B, {}, "b", true, true);
        qtt::process_events(10);
        held = held && peeking();
        qtt::send_key_event(win, KEY_B, {}, "b", false, true);
        qtt::process_events(10);
        held = held && peeking();
    }
    out["repeating"] = held;
    // The same release without the autorepeat flag; the test expects the peek to be gone after it.
    qtt::send_key_event(win, KEY_B, {}, "b", true);
    qtt::process_events(50);
    out["released"] = peeking();
    return out;
}

} // namespace

// Exits with 0 when the view got ready and the capture succeeded, 1 when either failed, 2 on
// missing arguments and 3 when the time limit ran out.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: review_shot OUT.png OUT.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    const bool peek = argc > 3 && std::string_view(argv[3]) == "peek";
    const fs::path root = shots::fixture_root_beside(png);
    fs::create_directories(root);
    // Starts as a failure, so a window that does not open is reported as 1 without setting
    // anything.
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        // Limits the whole run to 30 seconds. _Exit ends the process at once, without unwinding
        // the waits or running destructors.
        qtt::after(30000, [] { std::_Exit(3); });
        shots::install_shot_settings(app);
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, app);
        WindowOptions o;
        o.size = {900, 520};
        o.title = "Kiv";
        auto opened = app.open_window<DiffView>(o, [&](Window& win, App& a) {
            auto v = a.make<DiffView>([&](Context<DiffView>& cx) {
                return DiffView::with_trust(root, demo(), true, cx);
            });
            // Keystrokes below are sent to the window, so the view needs the focus to receive
            // them.
            v.read(a).focus_handle().focus(win);
            return v;
        });
        if (!opened) {
            app.quit();
            return;
        }
        auto ref = *opened;
        qtt::after(50, [&app, ref, png, report, peek, &status] {
            // A load alone is not enough: the enriched flag must be set too, or the frame could be
            // taken before that stage is in.
            auto loaded = [&app, ref] {
                const DiffView& v = ref.root(app)->read(app);
                return !v.loading() && v.loaded() && v.loaded()->enriched;
            };
            // Running out of time does not stop the drawing. The picture and report are still
            // attempted, with "ready" false, and the exit status tells of the failure.
            bool ready = qtt::run_until(loaded, 20000);
            Window* win = ref.get(app);
            if (!win)
                return;
            nlohmann::json j;
            if (peek) {
                j["peek"] = hold_peek_key(app, ref, *win);
                j["ready"] = ready;
                j["region"] = shots::rect(Rect{{0, 0}, win->content_size()});
                // Groups as (capture && ready) ? 0 : 1. The capture stands first so that it runs
                // even when the view never got ready.
                status = shots::capture(*win, png, j, report) && ready ? 0 : 1;
                app.update([](App& a) { a.quit(); });
                return;
            }
            // A note on the first added line.
            (void)ref.update(app, [&](DiffView& v, Window& w, Context<DiffView>& cx) {
                // Finds the first row whose right side is an added line, here height. The right
                // side is an optional index into the hunk's lines, so it is tested before it is
                // used; a removed line without a partner has none.
                for (std::size_t i = 0; i < v.rows().size(); ++i)
                    if (const auto* line = v.rows()[i].as<Row::Line>();
                        line && line->right &&
                        v.loaded()->files[0].hunks[line->hunk].lines[*line->right].kind ==
                            kiv::git::diff::LineKind::Added) {
                        // add_comment is given no row, so the active one must be set before the
                        // call.
                        v.state().row_model().set_active(i);
                        break;
                    }
                v.add_comment(w, cx);
            });
            qtt::process_events(50);
            qtt::type_text(*win, "Does height need a default?");
            qtt::process_events(50);
            (void)ref.update(app, [&](DiffView& v, Window& w, Context<DiffView>& cx) {
                v.submit_comment(w, cx);
                // Moves the active row off the commented line, so the picture shows the note with
                // the first row active.
                v.state().row_model().set_active(0);
                cx.notify();
            });
            qtt::process_events(300);
            // The layout check reads the last drawn scene, so the submitted note has to be painted
            // first.
            qtt::repaint_now(*win);
            // Made an array explicitly: a default JSON value would stay null when there are no
            // faults, and the test requires an empty array.
            nlohmann::json problems = nlohmann::json::array();
            for (const auto& p : check_layout(win->last_scene(), win->content_size()))
                problems.push_back(describe(p));
            j["layout_problems"] = std::move(problems);
            j["ready"] = ready;
            j["region"] = shots::rect(Rect{{0, 0}, win->content_size()});
            status = shots::capture(*win, png, j, report) && ready ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
