// The rows of the review diff view over the working tree's changes, then those of the request
// list (gh is a stub answering with a recorded listing) and of the Markdown preview.
#include "key_actions.h"

#include "markdown/preview/preview.h"
#include "markdown/preview/preview_driver.h"
#include "requests/request_list.h"
#include "requests/request_list_driver.h"
#include "review/diff_view.h"
#include "support/git_repo.h"

namespace kiv::key_actions {

namespace {

using gui::Context;
using gui::Window;
using markdown::preview::test::PreviewDriver;
using review::diff_view::DiffView;
using test::RequestListDriver;
using ReviewRow = review::diff_view::Row;
using workspace::Pane;

// Wraps `setup`: when the state is reached the probe's reading is kept, and the row ran once
// the probe reads otherwise and `also` holds.
struct Change {
    // Reaches the row's starting state; false means that it was not reached.
    std::function<bool(Harness&)> setup;
    // Asked after the keys have been pressed.
    std::function<bool(Harness&)> ran;
};
// For actions whose exact result is awkward to write down: it is enough that the reading differs
// from the one taken before the keys. `also` adds a condition on where the change led, and may be
// left empty.
Change changes(std::function<bool(Harness&)> setup, std::function<std::string(Harness&)> probe,
               std::function<bool(Harness&)> also = {}) {
    // Shared because the two closures below are copied into separate members of a row. Holding the
    // string by value would give each its own, and the reading taken by the setup would not reach
    // the check.
    auto before = std::make_shared<std::string>();
    return {[=](Harness& h) {
                if (!setup(h))
                    return false;
                *before = probe(h);
                return true;
            },
            [=](Harness& h) { return probe(h) != *before && (!also || also(h)); }};
}

// Fills a row from a Change, leaving the typed text, the later keys and the replacing action
// empty. Rows that need those set them afterwards on the returned value.
Row make_row(std::string action, std::string keys, std::string state, Change change,
             std::function<std::string(Harness&)> shown) {
    return {
        std::move(action), std::move(keys), std::move(state), change.setup, change.ran, {}, {}, {},
        std::move(shown)};
}

// Every tab closed, so that a row starts from a view of its own.
bool no_tabs(Harness& h) {
    // Reduced to one pane first, since the tabs closed below are those of the active pane.
    h.single_pane();
    h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
        w.active_pane().update(cx.app(),
                               [&](Pane& p, Context<Pane>& c) { p.close_all_tabs(window, c); });
    });
    // Closing can be refused, for instance for a review holding notes, so the result is checked
    // and not assumed.
    return h.tab_titles().empty();
}

// ---- The review diff view.

std::optional<gui::Entity<DiffView>> review_view(Harness& h) {
    return h.tab_of<DiffView>();
}

// Without a review this is a null value, in which entry() finds no key and review_is() finds null.
nlohmann::ordered_json review_state(Harness& h) {
    auto v = review_view(h);
    return v ? v->read(h.app).debug_state(h.app) : nlohmann::ordered_json();
}

// Adds the active row and the focused context to the debug state, the two things most often needed
// to tell why a key went elsewhere.
std::string review_shown(Harness& h) {
    auto v = review_view(h);
    if (!v)
        return "(no review)";
    const DiffView& d = v->read(h.app);
    auto state = d.debug_state(h.app);
    state["active"] = d.active();
    state["focus"] = h.focused_context();
    return state.dump();
}

// Which changes a review shows: one side of the index (git status opens the unstaged side) or
// all of the working tree's, where hunks can be reverted.
enum class Side { Unstaged, Staged, All };

// The review of the working tree's changes, freshly opened and focused, its `files` loaded;
// `place` then puts it into the row's state.
std::function<bool(Harness&)>
reviewing(std::function<void(DiffView&, Window&, Context<DiffView>&)> place = {},
          Side side = Side::Unstaged, std::size_t files = 3) {
    // Runs in a fixed order: drop old notes, close the tabs, open the review, choose the side,
    // wait for its files, place the active row, then let a late refresh pass. Placing any earlier
    // would act on rows that the next load replaces.
    return [=](Harness& h) {
        // Notes keep a review's tab open; the rows that make them leave none behind.
        if (auto v = review_view(h))
            v->update(h.app, [](DiffView& d, Context<DiffView>& c) {
                // Removing the first draft moves the next to index 0, so the loop ends when none
                // is left.
                while (!d.drafts().empty())
                    d.remove_draft(0, c);
            });
        // Comes after the notes are removed, because a tab kept open by them would make this fail.
        if (!no_tabs(h))
            return false;
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.toggle_git_status(window, cx);
        });
        // The review opens once git has said whether there is a baseline.
        if (!h.wait([&] { return review_view(h).has_value(); }))
            return false;
        auto v = review_view(h);
        // The unstaged side is what opening gives, so just the other two need a switch.
        if (side != Side::Unstaged)
            h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
                v->update(cx.app(), [&](DiffView& d, Context<DiffView>& c) {
                    if (side == Side::Staged)
                        d.show_side(true, window, c);
                    else
                        d.show_all_changes(window, c);
                });
            });
        // The source is compared as well as the file count: right after a switch the view may
        // still hold the previous side, and that could have the same number of files.
        auto loaded = [&] {
            const DiffView& d = v->read(h.app);
            // One branch is converted to DiffSource by hand so that both sides of the conditional
            // have a common type. IndexSource takes true for the staged side.
            const review::diff_view::DiffSource want =
                side == Side::All ? review::diff_view::DiffSource(review::diff_view::LocalSource{})
                                  : review::diff_view::IndexSource{side == Side::Staged};
            return d.source() == want && !d.loading() && !d.error() && d.loaded() &&
                   d.loaded()->files.size() == files && !d.rows().empty();
        };
        if (!h.wait(loaded))
            return false;
        auto put = [&] {
            h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
                v->update(cx.app(), [&](DiffView& d, Context<DiffView>& c) {
                    // Back to the first row before `place` runs, because the placing functions
                    // move on from the active row. This also makes it possible to call `put` a
                    // second time with the same result.
                    d.set_active(0, c);
                    if (place)
                        place(d, window, c);
                    d.focus_handle().focus(window);
                });
            });
        };
        put();
        // The repository's own refresh after the previous row's changes may load the view once
        // more: the row's place is taken again on the rows it brings.
        const std::uint64_t generation = v->read(h.app).generation();
        qtt::process_events(300);
        if (v->read(h.app).generation() != generation) {
            // The new rows have to be in before `put` runs again, or the active row would be set
            // on a list about to be replaced.
            h.wait([&] { return !v->read(h.app).loading(); });
            put();
        }
        return h.wait([&] { return h.focused_context() == "DiffView"; });
    };
}

// The review is not loading, nor starts to within a moment: the repository's refresh after a
// change on disk loads it again, and an undo is refused while it loads.
bool settled(Harness& h) {
    // Waits twice: once for a load already running, then, after events have had time to start
    // another, for that one. A single wait could return in the gap between the two.
    auto v = review_view(h);
    if (!v || !h.wait([&] { return !v->read(h.app).loading(); }))
        return false;
    qtt::process_events(300);
    return h.wait([&] { return !v->read(h.app).loading(); });
}

// The active row moved `hunks` hunks on from the first row.
std::function<void(DiffView&, Window&, Context<DiffView>&)> at_hunk(int hunks) {
    return [hunks](DiffView& d, Window&, Context<DiffView>& c) {
        for (int i = 0; i < hunks; ++i)
            d.move_active(DiffView::Target::Hunk, true, c);
    };
}
// Counts files from the first: 0 stays on its header, 1 is the second file, 2 the third.
std::function<void(DiffView&, Window&, Context<DiffView>&)> at_file(int files) {
    return [files](DiffView& d, Window&, Context<DiffView>& c) {
        for (int i = 0; i < files; ++i)
            d.move_active(DiffView::Target::File, true, c);
    };
}
// The first hunk of the file `files` files on from the first.
std::function<void(DiffView&, Window&, Context<DiffView>&)> at_file_hunk(int files) {
    // Goes to the file before looking for a hunk, so the hunks of earlier files do not matter.
    // at_hunk(2) reaches the same place just while the first file has a single hunk.
    return [files](DiffView& d, Window& w, Context<DiffView>& c) {
        at_file(files)(d, w, c);
        d.move_active(DiffView::Target::Hunk, true, c);
    };
}

// The probe: one entry of the view's debug state.
std::function<std::string(Harness&)> entry(std::string key) {
    // The value as JSON text, so any kind of entry can be compared as a string. A missing entry
    // reads as "", which differs from one that appears later.
    return [key](Harness& h) {
        auto s = review_state(h);
        return s.contains(key) ? s[key].dump() : "";
    };
}
// Takes a member function of Layout and calls it on the view's current layout. A flag reads as "0"
// or "1", so a toggle shows as a change whichever way it started.
std::function<std::string(Harness&)> layout_flag(bool (review::diff_view::Layout::*flag)() const) {
    return [flag](Harness& h) {
        auto v = review_view(h);
        return v ? std::to_string((v->read(h.app).state().layout().*flag)()) : "";
    };
}
std::function<std::string(Harness&)> active_row() {
    return [](Harness& h) {
        auto v = review_view(h);
        return v ? std::to_string(v->read(h.app).active()) : "";
    };
}
// Compares with the JSON value itself, so the type counts too: true does not match "true".
std::function<bool(Harness&)> review_is(std::string key, nlohmann::ordered_json want) {
    return [key, want](Harness& h) { return review_state(h)[key] == want; };
}
// The index is checked against the rows first, as the active row and the rows are read separately.
// Used both to see that a comment key arrived at a note and that its row did not start on one.
bool at_thread(Harness& h) {
    auto v = review_view(h);
    if (!v)
        return false;
    const DiffView& d = v->read(h.app);
    return d.active() < d.rows().size() && d.rows()[d.active()].as<ReviewRow::Thread>();
}

Row review_row(std::string action, std::string keys, std::string state, Change change) {
    return make_row(std::move(action), std::move(keys), "review: " + state, std::move(change),
                    review_shown);
}

// git ends its output with a newline, which is removed so that the result is the bare subject
// line.
std::string last_commit_subject(Harness& h) {
    std::string out = test::git(h.root, {"log", "-1", "--format=%s"});
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The result of review.py's first hunk shown, as "d" shows it.
bool showing_result(Harness& h) {
    // Pressing the key does not prove that the result is on show, so the state entry is awaited as
    // well. Both peek rows start from here.
    return reviewing(at_hunk(2))(h) && h.press("d") &&
           h.wait([&] { return review_state(h)["read_result"] == true; });
}
// Three readings: "none" without a preview, otherwise "true" while the earlier text is shown and
// "false" while it is not.
std::string before_peek(Harness& h) {
    auto p = review_state(h)["preview"];
    return p.is_object() ? p["before"].dump() : "none";
}

// Moving the active row.
Rows movement_rows() {
    // Kept as JSON because review_is() takes the value it compares with in that form.
    const nlohmann::ordered_json review_py = "src/review.py";
    // The second condition fixes the direction as well as the arrival. From the first header the
    // next hunk must still be in guide.md; from review.py's second hunk the previous one must
    // still be in review.py, where a jump back to guide.md would also have changed active_hunk.
    return {
        // Moving the active row. The files: docs/guide.md, src/review.py (two hunks, in two
        // functions), src/util.py.
        review_row(
            "review::NextHunk", "]", "at the first file's header",
            changes(reviewing(), entry("active_hunk"), review_is("active_file", "docs/guide.md"))),
        review_row(
            "review::NextHunk", "down", "at the first file's header",
            changes(reviewing(), entry("active_hunk"), review_is("active_file", "docs/guide.md"))),
        review_row("review::PreviousHunk", "[", "at review.py's second hunk",
                   changes(reviewing(at_hunk(3)), entry("active_hunk"),
                           review_is("active_file", review_py))),
        review_row("review::PreviousHunk", "up", "at review.py's second hunk",
                   changes(reviewing(at_hunk(3)), entry("active_hunk"),
                           review_is("active_file", review_py))),
        // Shift with [ and ] gives the keys { and } on the keyboard.
        review_row("review::NextFile", "shift-}", "at the first file's header",
                   changes(reviewing(), entry("active_file"), review_is("active_file", review_py))),
        review_row("review::PreviousFile", "shift-{", "at util.py's header",
                   changes(reviewing(at_file(2)), entry("active_file"),
                           review_is("active_file", review_py))),
        review_row("review::NextSymbol", "ctrl-]", "at review.py's first hunk",
                   changes(reviewing(at_hunk(2)), entry("active_hunk"),
                           review_is("active_file", review_py))),
        review_row("review::PreviousSymbol", "ctrl-[", "at review.py's second hunk",
                   changes(reviewing(at_hunk(3)), entry("active_hunk"),
                           review_is("active_file", review_py))),
    };
}

// Presentation: the panels, the layout and the result with its before peek, held down.
Rows presentation_rows() {
    using L = review::diff_view::Layout;
    Rows rows = {
        review_row("review::ToggleOptions", ",", "at the first file's header",
                   changes(reviewing(), entry("options_open"), review_is("options_open", true))),
        review_row("review::ToggleFileList", "f", "at the first file's header",
                   changes(reviewing(), layout_flag(&L::show_file_list))),
        review_row("review::ToggleSymbols", "s", "at the first file's header",
                   changes(reviewing(), layout_flag(&L::show_symbols))),
        review_row("review::ToggleLayout", "t", "at the first file's header",
                   changes(reviewing(), layout_flag(&L::unified))),
        review_row("review::ToggleRendered", "m", "at the first file's header",
                   changes(reviewing(), layout_flag(&L::rendered_markdown))),
        review_row(
            "review::ToggleResult", "d", "at review.py's first hunk",
            changes(reviewing(at_hunk(2)), entry("read_result"), review_is("read_result", true))),
        review_row("review::PreviewBefore", "", "the result of review.py's first hunk",
                   changes(showing_result, before_peek,
                           [](Harness& h) { return before_peek(h) == "true"; })),
        {"review::EndPreview",
         "escape",
         "review: the before peek of review.py's first hunk",
         showing_result,
         [](Harness& h) {
             // The peek also reads "false" before "b" is pressed, so the check asks as well that
             // PreviewBefore was dispatched. Without that the row would pass with no key having
             // worked.
             return h.was_dispatched("review::PreviewBefore") && before_peek(h) == "false";
         },
         {},
         {},
         {},
         review_shown},
        review_row("review::Refresh", "r", "at the first file's header",
                   changes(reviewing(),
                           [](Harness& h) {
                               auto v = review_view(h);
                               return v ? std::to_string(v->read(h.app).generation()) : "";
                           })),
    };
    // The held key is not part of what review_row takes, so it is added here. PreviewBefore has no
    // other keys: holding "b" is what runs it. EndPreview presses Escape while "b" is down.
    for (auto& row : rows) {
        if (row.action == "review::PreviewBefore")
            row.hold = "b";
        if (row.action == "review::EndPreview")
            row.hold = "b";
    }
    return rows;
}

// Notes: composing, keeping, walking and exporting them.
Rows note_rows() {
    Rows rows = {
        review_row("review::AddComment", "c", "at review.py's first hunk",
                   changes(reviewing(at_hunk(2)),
                           [](Harness& h) {
                               // The empty reading stands for no open comment editor, so opening
                               // one is seen as a change.
                               auto v = review_view(h);
                               return v && v->read(h.app).state().composing() ? "composing" : "";
                           })),
    };
    // "c" opens the comment editor, "Dropped" is typed, and Escape leaves it. The Escape is
    // expected as editor::Cancel, because the key belongs to the editor that has the focus.
    Row cancel{"review::CancelComment",
               "c",
               "review: at review.py's first hunk",
               reviewing(at_hunk(2)),
               [](Harness& h) {
                   auto v = review_view(h);
                   // No open editor and no drafts is also how the row starts, so AddComment must
                   // have been dispatched for this to mean a cancelled note.
                   return h.was_dispatched("review::AddComment") && v &&
                          !v->read(h.app).state().composing() && v->read(h.app).drafts().empty();
               },
               "Dropped",
               "escape",
               "editor::Cancel",
               review_shown};
    rows.push_back(cancel);
    // A note typed into the comment editor and kept.
    auto noted = [](Harness& h) {
        // reviewing() removes earlier drafts, so the count goes from "0" to "1" when the note is
        // kept.
        auto v = review_view(h);
        return v ? std::to_string(v->read(h.app).drafts().size()) : "";
    };
    Row submit = review_row("review::SubmitComment", "c", "at review.py's first hunk",
                            changes(reviewing(at_hunk(2)), noted));
    // The row's keys open the editor, this text goes into it, and the keys in `then` submit it.
    submit.typed = "A note";
    submit.then = "ctrl-enter";
    // The comment and commit editors are message editors: their own Ctrl+Enter and Escape
    // (the editor's keys, which rank first in an editor) submit and cancel them.
    submit.via = "editor::NewlineBelow";
    rows.push_back(submit);
    // A note kept on review.py's first hunk, the active row then at the first row or the last.
    auto noted_at = [](bool last) {
        return [last](Harness& h) {
            // Makes a real note through the keys instead of through the view, so it has its own
            // row in the list for the keys to move to.
            if (!reviewing(at_hunk(2))(h) || !h.press("c"))
                return false;
            qtt::type_text(h.win(), "Kept note");
            auto v = review_view(h);
            // Waits for exactly one draft, since the thread's row does not exist until the note
            // has been kept.
            if (!h.press("ctrl-enter") ||
                !h.wait([&] { return v->read(h.app).drafts().size() == 1; }))
                return false;
            v->update(h.app, [&](DiffView& d, Context<DiffView>& c) {
                // The last row is size() - 1, which cannot wrap below zero because reviewing() has
                // already required that there are rows.
                d.set_active(last ? d.rows().size() - 1 : 0, c);
            });
            // Starting on the note would leave the key nothing to do. The focus must also be back
            // in the review, or "n" and "p" would be typed as text.
            return !at_thread(h) && h.focused_context() == "DiffView";
        };
    };
    rows.push_back(review_row("review::NextComment", "n", "a note in review.py, at the first row",
                              changes(noted_at(false), active_row(), at_thread)));
    rows.push_back(review_row("review::PreviousComment", "p",
                              "a note in review.py, at the last row",
                              changes(noted_at(true), active_row(), at_thread)));
    Row exported = review_row(
        "review::ExportNotes", "c", "at review.py's first hunk, noting",
        changes(
            reviewing(at_hunk(2)), [](Harness& h) { return h.clipboard(); },
            [](Harness& h) { return h.clipboard().find("Exported note") != std::string::npos; }));
    exported.typed = "Exported note";
    // Two keys in turn: Ctrl-Enter keeps the note, which returns the focus to the review, and "e"
    // then exports.
    exported.then = "ctrl-enter e";
    rows.push_back(exported);
    return rows;
}

// Staging, committing, reverting and undoing change the repository: last, in this order.
Rows staging_rows() {
    Rows rows;
    // Follows the index from row to row. After this one review.py's first hunk is staged, while
    // its second keeps the file among the three unstaged ones that the next row expects.
    rows.push_back(review_row("review::StageHunk", "shift-a", "at review.py's first hunk",
                              changes(reviewing(at_hunk(2)), entry("undo"))));
    // Stages util.py, so the staged side now holds two files, review.py with one hunk and util.py.
    rows.push_back(review_row("review::StageFile", "shift-s", "at util.py's header",
                              changes(reviewing(at_file(2)), entry("undo"))));
    // Expects those two files and takes the first hunk, which is review.py's. Once it is unstaged
    // util.py is left alone on the staged side.
    rows.push_back(review_row("review::UnstageHunk", "u", "the staged side, at its first hunk",
                              changes(reviewing(at_hunk(1), Side::Staged, 2), entry("undo"))));
    // One file is expected and the first row is its header, so no placing is needed. Afterwards
    // nothing is staged.
    rows.push_back(review_row("review::UnstageFile", "shift-u", "the staged side, at util.py",
                              changes(reviewing({}, Side::Staged, 1), entry("undo"))));
    auto commit_open = [](Harness& h) {
        auto v = review_view(h);
        return v && v->read(h.app).state().index().commit_open() ? "open" : "";
    };
    // Run through git directly, because the row above has emptied the index and the commit rows
    // need something in it. Adding a file that is already staged changes nothing, so it can run
    // before each of them.
    auto stage_util = [](Harness& h) {
        test::git(h.root, {"add", "src/util.py"});
        return true;
    };
    // Staged before the review opens, and the count of 1 makes sure that the index holds util.py
    // and nothing else.
    auto staged_review = [stage_util](Harness& h) {
        return stage_util(h) && reviewing({}, Side::Staged, 1)(h);
    };
    rows.push_back(review_row("review::ToggleCommit", "ctrl-enter", "the staged side",
                              changes(staged_review, commit_open)));
    // Escape closes the commit editor once the index is read again; while an index operation
    // runs it stays open.
    Row close{"review::CloseCommit",
              "escape",
              "review: the commit editor open",
              [=](Harness& h) {
                  // Opens the editor with its key, then waits for the index to be idle and the
                  // focus to be inside, since an Escape sent earlier would not close it.
                  return staged_review(h) && h.press("ctrl-enter") && h.wait([&] {
                      // The lambda returns a character pointer, so one side is made a string;
                      // comparing two pointers would not compare the text.
                      return commit_open(h) == std::string("open") &&
                             review_state(h)["index_busy"] == false &&
                             h.context_on_path("CommitEditor");
                  });
              },
              [commit_open](Harness& h) { return std::string(commit_open(h)).empty(); },
              {},
              {},
              "editor::Cancel",
              review_shown};
    rows.push_back(close);
    // The same key does two jobs: in the review it opens the commit editor, and inside that editor
    // it commits. The probe is git's own last subject, so the commit must really have been made.
    Row commit = review_row("review::CommitStaged", "ctrl-enter", "the staged side",
                            changes(staged_review, last_commit_subject));
    commit.typed = "Commit util";
    commit.then = "ctrl-enter";
    commit.via = "editor::NewlineBelow";
    rows.push_back(commit);
    // Left after the commit: guide.md and review.py (both hunks) in the working tree.
    auto review_py_text = [](Harness& h) { return test::read_file(h.root / "src" / "review.py"); };
    // The newline matters: the changed line reads "return 10", which contains "return 1" but not
    // "return 1" followed by a newline. The text is thus found just when the hunk has been
    // reverted.
    auto first_reverted = [=](Harness& h) {
        return review_py_text(h).find("return 1\n") != std::string::npos;
    };
    rows.push_back({"review::UndoChange",
                    "ctrl-z",
                    "review: review.py's first hunk just reverted",
                    [=](Harness& h) {
                        // Reverts with the key first, then waits until the file on disk, the undo
                        // entry and the index all show that it is done. settled() comes last, as
                        // the change on disk loads the review again.
                        return reviewing(at_file_hunk(1), Side::All, 2)(h) && h.press("x") &&
                               h.wait([&] {
                                   return first_reverted(h) && !review_state(h)["undo"].is_null() &&
                                          review_state(h)["index_busy"] == false;
                               }) &&
                               settled(h);
                    },
                    [=](Harness& h) { return !first_reverted(h); },
                    {},
                    {},
                    {},
                    review_shown});
    // Leaves the hunk reverted, so from here review.py has its second hunk alone. The file count
    // stays at 2, as guide.md is still changed.
    rows.push_back(review_row(
        "review::RevertHunk", "x", "at review.py's first hunk",
        changes(reviewing(at_file_hunk(1), Side::All, 2), review_py_text, first_reverted)));

    // Review progress, last: a reviewed hunk or file changes where the rows above lead. Left
    // now: guide.md and review.py's second hunk.
    rows.push_back(review_row(
        "review::AcceptHunk", "a", "at review.py's hunk",
        changes(reviewing(at_file_hunk(1), Side::Unstaged, 2), entry("reviewed_hunks"))));
    // Placed on the first row, the header of guide.md, since nothing moves the active row.
    rows.push_back(review_row("review::ToggleViewed", "v", "at guide.md's header",
                              changes(reviewing({}, Side::Unstaged, 2), entry("reviewed_files"))));
    return rows;
}

Rows review_rows() {
    return joined({movement_rows(), presentation_rows(), note_rows(), staging_rows()});
}

// ---- The request list.

std::optional<gui::Entity<requests::panel::PullRequestList>> request_list(Harness& h) {
    return h.tab_of<requests::panel::PullRequestList>();
}

std::string list_shown(Harness& h) {
    auto l = request_list(h);
    return l ? l->read(h.app).debug_state().dump() + ", focus " + h.focused_context()
             : "(no request list)";
}

// The request list over the stub's three requests, focused at `selected`.
std::function<bool(Harness&)> listing(std::size_t selected) {
    // Relies on the recorded listing holding three requests; a different number there means
    // changing the count below.
    return [selected](Harness& h) {
        if (!no_tabs(h))
            return false;
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.toggle_review_panel(window, cx);
        });
        // Looked up at once, unlike the review, which is waited for: a list that is not there
        // directly after the toggle fails the row.
        auto l = request_list(h);
        if (!l || !h.wait([&] {
                const auto& list = l->read(h.app);
                return !list.loading() && list.rows().size() == 3;
            }))
            return false;
        h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
            l->update(cx.app(), [&](requests::panel::PullRequestList& list,
                                    Context<requests::panel::PullRequestList>& c) {
                // Selected after loading, when the rows that the index refers to are in.
                list.select(selected, c);
                list.focus_handle().focus(window);
            });
        });
        return h.wait([&] { return h.focused_context() == "PrList"; });
    };
}

std::function<std::string(Harness&)> list_selected() {
    return [](Harness& h) {
        auto l = request_list(h);
        return l ? std::to_string(l->read(h.app).selected()) : "";
    };
}

// ---- The Markdown preview.

using markdown::preview::MarkdownPreview;

std::optional<gui::Entity<MarkdownPreview>> preview(Harness& h) {
    return h.tab_of<MarkdownPreview>();
}

// The top item and the offset within it, so "0+0" is the very top. The offset lets a scroll
// shorter than one paragraph count as a change.
std::string preview_top(Harness& h) {
    auto p = preview(h);
    if (!p)
        return "";
    const gui::ListPosition top = PreviewDriver::list_state(p->read(h.app)).top();
    return std::to_string(top.item) + "+" + std::to_string(top.offset);
}

// guide.md beside its preview, the preview focused; `keys` pressed there first.
std::function<bool(Harness&)> previewing(std::string keys = {}) {
    return [keys](Harness& h) {
        if (!no_tabs(h) || !h.open(fs::path("docs") / "guide.md"))
            return false;
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.toggle_markdown_preview(window, cx);
        });
        auto p = preview(h);
        // Waits for more than 10 entries, so the document has been laid out into its list before a
        // scrolling key is pressed.
        if (!p || !h.wait([&] { return PreviewDriver::list_state(p->read(h.app)).count() > 10; }))
            return false;
        h.with([&](Workspace&, Window& window, Context<Workspace>&) {
            p->read(h.app).focus_handle().focus(window);
        });
        if (!h.wait([&] { return h.focused_context() == "Preview"; }))
            return false;
        // The keys must have moved the view off the top before the row starts, or the scroll-up
        // rows would have no room to move.
        return keys.empty() || (h.press(keys) && h.wait([&] { return preview_top(h) != "0+0"; }));
    };
}

// Names the selection as "some" or "none", which is the part that changes in the SelectAll row,
// where this text is also the probe.
std::string preview_shown(Harness& h) {
    auto p = preview(h);
    return p ? "top " + preview_top(h) + ", selection " +
                   (PreviewDriver::selection(p->read(h.app)) ? "some" : "none") + ", focus " +
                   h.focused_context()
             : "(no preview)";
}

Rows document_rows() {
    // Opening a request takes time, so either stage counts: the workspace still has it pending, or
    // a review tab for a request is already there.
    auto opened_request = [](Harness& h) {
        if (h.ws().pending_request())
            return true;
        auto v = review_view(h);
        return v && v->read(h.app).request().has_value();
    };
    // The Copy row looks for "Paragraph 40", about halfway through the guide and well below its
    // top, so the copied text must reach past what is first in view. Confirm compares nothing with
    // an earlier reading; opened_request alone decides.
    return {
        make_row("picker::SelectNext", "down", "request list at the first request",
                 changes(listing(0), list_selected(),
                         [](Harness& h) { return list_selected()(h) == "1"; }),
                 list_shown),
        make_row("picker::SelectPrevious", "up", "request list at the second request",
                 changes(listing(1), list_selected(),
                         [](Harness& h) { return list_selected()(h) == "0"; }),
                 list_shown),
        make_row("review::Refresh", "r", "request list",
                 changes(listing(0),
                         [](Harness& h) {
                             // The stub gives the same listing each time, so the rows look alike
                             // after a refresh. The number of listings started is what tells that
                             // one was made.
                             auto l = request_list(h);
                             return l ? std::to_string(
                                            RequestListDriver::listings_started(l->read(h.app)))
                                      : "";
                         }),
                 list_shown),
        make_row("picker::Confirm", "enter", "request list at the first request",
                 {listing(0), opened_request}, list_shown),

        make_row("preview::ScrollDown", "down", "guide.md's preview at the top",
                 changes(previewing(), preview_top), preview_shown),
        make_row("preview::ScrollDown", "pagedown", "guide.md's preview at the top",
                 changes(previewing(), preview_top), preview_shown),
        make_row("preview::ScrollUp", "up", "guide.md's preview two pages down",
                 changes(previewing("pagedown pagedown"), preview_top), preview_shown),
        make_row("preview::ScrollUp", "pageup", "guide.md's preview two pages down",
                 changes(previewing("pagedown pagedown"), preview_top), preview_shown),
        make_row("editor::SelectAll", "ctrl-a", "guide.md's preview",
                 changes(previewing(), preview_shown,
                         [](Harness& h) {
                             auto p = preview(h);
                             return p && PreviewDriver::selection(p->read(h.app)).has_value();
                         }),
                 preview_shown),
        make_row(
            "editor::Copy", "ctrl-a ctrl-c", "guide.md's preview",
            changes(
                previewing(), [](Harness& h) { return h.clipboard(); },
                [](Harness& h) { return h.clipboard().find("Paragraph 40") != std::string::npos; }),
            preview_shown),
    };
}

std::string long_guide() {
    // A heading and 80 paragraphs, numbered 0 to 79: enough to scroll by two pages and to satisfy
    // the wait for more than 10 entries.
    std::string out = "# Guide\n\n";
    for (int i = 0; i < 80; ++i)
        out += "Paragraph " + std::to_string(i) + " of the guide.\n\n";
    return out;
}

} // namespace

Table review_table() {
    return {"review",
            [](const fs::path& root, const fs::path&) {
                std::string before = "def one():\n    return 1\n";
                // The 12 fillers put 24 lines between the two functions. git joins changes that
                // lie close together into one hunk, and the rows count on review.py having two.
                for (int i = 0; i < 12; ++i)
                    before += "\n# filler " + std::to_string(i) + "\n";
                before += "\ndef two():\n    return 2\n";
                test::write_file(root / "src" / "review.py", before);
                // Committed before the edits below, so that those stay in the working tree as the
                // changes to review.
                test::commit_all(root, "review");
                std::string after = before;
                // Replaces the 8 characters of "return 1" and leaves the newline, giving "return
                // 10".
                after.replace(after.find("return 1"), 8, "return 10");
                // Searched with its newline but again 8 characters are replaced, so the line break
                // survives and the line reads "return 20".
                after.replace(after.find("return 2\n"), 8, "return 20");
                // With the two files below this makes three changed files, the count reviewing()
                // expects unless told otherwise. Their order by path, guide.md, review.py,
                // util.py, is what the at_file and at_hunk numbers rest on.
                test::write_file(root / "src" / "review.py", after);
                test::write_file(root / "src" / "util.py", "a\nb\nc\nd\n");
                test::write_file(root / "docs" / "guide.md", "# Guide\n\nMore.\n");
            },
            review_rows};
}

Table document_table() {
    return {"documents",
            [](const fs::path& root, const fs::path& scratch) {
                // Longer than the guide in the review table, as the preview rows need something to
                // scroll.
                test::write_file(root / "docs" / "guide.md", long_guide());
                test::commit_all(root, "guide");
                // Only records the remote's address in the repository; nothing is fetched from it.
                test::git(root, {"remote", "add", "origin", "https://github.com/owner/app.git"});
                const fs::path gh = scratch / "gh";
                // Answers "pr list" with the recorded file and fails for anything else, so a
                // command the recording does not cover ends with status 1 and no output.
                test::write_script(
                    gh, "case \"$1 $2\" in\n  'pr list') cat '" +
                            (fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json").string() +
                            "' ;;\n  *) exit 1 ;;\nesac\n");
            },
            document_rows,
            [](Config& config, const fs::path& scratch) {
                // The same path that the setup above writes the script to; the two have to agree.
                config.gh_path = (scratch / "gh").string();
            }};
}

} // namespace kiv::key_actions
