// The editor's rows: motions, selections, carets, edits, the clipboard, the find bar and go to
// line, each pressed in a focused editor whose text and selections the row sets and then reads
// back ("|" a caret, "«" an anchor, "»" its head).
#include "key_actions.h"

#include "editor/editor_driver.h"
#include "editor/replace_text.h"
#include "support/git_repo.h"

namespace kiv::key_actions {

namespace {

using gui::Context;
using gui::Window;

// Relative to the repository root: editor_table joins it to the root when writing, while editing()
// hands it to the harness as it is.
const fs::path EDIT_FILE = fs::path("src") / "edit.py";
// Committed as it is, so that a changed line shows as a diff hunk in the editor.
constexpr std::string_view EDIT_COMMITTED = "a\nb\nc\nd\ne\nf\ng\nh\n";

std::string numbered_lines(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "line " + std::to_string(i) + "\n";
    return out;
}

// The editor of `file` alone in the window and focused, holding `marked`.
std::function<bool(Harness&)> editing(std::string marked, fs::path file = EDIT_FILE,
                                      std::function<void(Harness&)> then = {}) {
    // The arguments are captured by value because the closure is stored in a row and runs long
    // after the call that made it has returned.
    return [marked, file, then](Harness& h) {
        h.single_pane();
        auto e = h.open(file);
        if (!e)
            return false;
        h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
            e->update(cx.app(), [&](editor::Editor& ed, Context<editor::Editor>& c) {
                // A find bar still open from an earlier row is closed first. Otherwise the Find
                // row would find search_open already set and prove nothing about its key.
                if (ed.search_open)
                    ed.close_search(&window, c);
                // Wrapping is switched off for the same reason: the ToggleSoftWrap row expects
                // true afterwards, so it has to start from false. It also keeps up and down moving
                // by whole lines of the text.
                ed.soft_wrap = false;
                // Replaces both the text and the selections, so what an earlier row typed into the
                // same file does not carry over.
                set_marked_text(ed, marked, c);
                ed.focus_handle.focus(window);
            });
        });
        // Runs after the marked text is in place and before the wait for focus, so it can wait on
        // things computed from that text, such as diff hunks, or set the clipboard.
        if (then)
            then(h);
        return h.wait([&] { return h.focused_context() == "Editor"; });
    };
}

// Writes the editor's text with its carets and selections marked, in the notation the rows use.
// The fallback "(no editor)" equals no row's expected text, so a missing editor fails the
// comparison.
std::string shown_text(Harness& h) {
    auto e = h.editor();
    return e ? marked_text(e->read(h.app)) : "(no editor)";
}

// The whole string is compared, so a row fails on a wrong caret or a reversed selection as well as
// on wrong text: "a»b«c" and "a«b»c" differ.
std::function<bool(Harness&)> reads(std::string marked) {
    return [marked](Harness& h) { return shown_text(h) == marked; };
}

// One editing row: the text before the keys and after them.
Row edit(std::string action, std::string keys, std::string before, std::string after) {
    // The three empty members are, in order, the text typed after the keys, the keys pressed after
    // that text, and the action expected in place of the row's own. `before` is used twice and so
    // is copied, while `after` can be moved.
    return {std::move(action),
            std::move(keys),
            "editor: " + before,
            editing(before),
            reads(std::move(after)),
            {},
            {},
            {},
            shown_text};
}

// A row whose effect is not in the text: `ran` reads the editor.
Row edit_state(std::string action, std::string keys, std::string before,
               std::function<bool(const editor::Editor&)> ran,
               std::function<void(Harness&)> then = {}) {
    // The label keeps just the first 20 bytes of the text, since the paging rows start from
    // hundreds of lines that would swamp a failure message.
    return {std::move(action),
            std::move(keys),
            "editor: " + before.substr(0, 20),
            editing(before, EDIT_FILE, then),
            [ran](Harness& h) {
                // The editor is looked up again after the keys rather than kept from the setup;
                // without one the row counts as not run.
                auto e = h.editor();
                return e && ran(e->read(h.app));
            },
            {},
            {},
            {},
            shown_text};
}

// The find bar open over the editor with `query` (and `replacement`) typed, the query focused.
std::function<bool(Harness&)> searching(std::string marked, std::string query,
                                        std::optional<std::string> replacement) {
    // Builds on editing(): the file is opened and the marked text set first, then the bar is
    // opened over it. The caret in `marked` decides which match the query selects.
    return [=](Harness& h) {
        if (!editing(marked)(h))
            return false;
        auto e = *h.editor();
        h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
            e.update(cx.app(), [&](editor::Editor& ed, Context<editor::Editor>& c) {
                // The first argument asks for the replace field as well, so a row without a
                // replacement gets the plain find bar.
                ed.open_search(replacement.has_value(), &window, c);
                ed.set_query(query, c);
            });
            // The replacement field is looked up after open_search has run, and filled before the
            // query is focused. Focus has to end in the query, since Enter and Shift-Enter are
            // pressed there.
            const editor::Editor& ed = e.read(cx.app());
            if (replacement && ed.replacement_input)
                ed.replacement_input->update(
                    cx.app(), [&](editor::Editor& input, Context<editor::Editor>& c) {
                        editor::replace_text(input, *replacement, c);
                    });
            if (ed.query_input)
                ed.query_input->update(cx.app(),
                                       [&](editor::Editor& input, Context<editor::Editor>&) {
                                           input.focus_handle.focus(window);
                                       });
        });
        // The search runs beside the UI: its matches are in before the keys.
        return h.wait([&] {
            // The count is fixed, so a text given to search() must hold "foo" exactly three times.
            // With any other number the wait runs out and the row is reported as not having
            // reached its state.
            return h.context_on_path("SearchBar") && e.read(h.app).search.matches.size() == 3;
        });
    };
}

// Searches for "foo" in each row that uses it. Leaving out `replacement` is not the same as
// passing an empty string: an empty one would still open the replace field.
Row search(std::string action, std::string keys, std::string before, std::string after,
           std::optional<std::string> replacement = std::nullopt) {
    return {std::move(action),
            std::move(keys),
            "find bar over: " + before,
            searching(before, "foo", replacement),
            reads(std::move(after)),
            {},
            {},
            {},
            shown_text};
}

// The editor holds the committed text with two lines changed, whose hunks the gutter shows.
void wait_for_hunks(Harness& h) {
    // Hunks come from comparing the text with the committed file, so they may arrive some time
    // after the text is set. Pressing the key earlier would leave the caret with nowhere to go.
    auto e = h.editor();
    h.wait([&] { return e && e->read(h.app).document().diff_hunks().size() == 2; });
}

// `before` must differ from EDIT_COMMITTED in exactly two separate places, as "B" for "b" and "G"
// for "g" do with four unchanged lines between them. Two neighbouring lines would join into one
// hunk and the wait for two would fail.
Row hunk(std::string action, std::string keys, std::string before, std::string after) {
    return {std::move(action),
            std::move(keys),
            "editor with two changed lines: " + before,
            editing(before, EDIT_FILE, wait_for_hunks),
            reads(std::move(after)),
            {},
            {},
            {},
            shown_text};
}

// The rows below cut this text by byte offset. "a\n" is 2 bytes and "<<<<<<< ours\n" 13, so
// substr(15) begins at "mine" and substr(19) at the newline after it. Changing the text before
// that point means changing those numbers too.
const std::string CONFLICT = "a\n<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\nb\n";

Row conflict(std::string action, std::string keys, std::string before, std::string after) {
    // Markers are looked for when a file is read or text with them is pasted; these came in
    // as the row's own edit, so the editor is told to track them and the text set again.
    auto track = [before](Harness& h) {
        if (auto e = h.editor())
            e->update(h.app, [&](editor::Editor& ed, Context<editor::Editor>& c) {
                // Tracking is switched on before the text is set again, so that the second set is
                // the edit in which the markers are found.
                editor::EditorDriver(ed).track_conflicts();
                set_marked_text(ed, before, c);
            });
    };
    return {std::move(action),
            std::move(keys),
            "editor over a conflict",
            editing(before, EDIT_FILE, track),
            reads(std::move(after)),
            {},
            {},
            {},
            shown_text};
}

// The line the primary caret is on.
std::size_t caret_line(const editor::Editor& e) {
    // Counts the newlines before the head, giving a line number from zero: in "a\nb|" the head is
    // 3, one newline precedes it, and the result is 1.
    const std::string text = e.text();
    // The head is limited to the text's length so that the iterator below cannot run past the end.
    const std::size_t head = std::min(e.selections.primary().head, text.size());
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + head, '\n'));
}

// Caret motion.
Rows motion_rows() {
    // Long enough for a page to be less than the whole text. The paging rows ask for a line beyond
    // 5 rather than an exact one, because the size of a page depends on the window's height.
    const std::string page = numbered_lines(200);
    return {
        edit("editor::MoveLeft", "left", "ab|c", "a|bc"),
        edit("editor::MoveRight", "right", "a|bc", "ab|c"),
        edit("editor::MoveUp", "up", "abc\nab|c", "ab|c\nabc"),
        edit("editor::MoveDown", "down", "ab|c\nabc", "abc\nab|c"),
        edit("editor::MoveToPreviousWordStart", "ctrl-left", "one two|", "one |two"),
        edit("editor::MoveToNextWordEnd", "ctrl-right", "|one two", "one| two"),
        edit("editor::MoveToBeginningOfLine", "home", "abc\nab|c", "abc\n|abc"),
        // The first Home goes to the indentation, the next to the line's start.
        edit("editor::MoveToBeginningOfLine", "home", "x\n  ab|c", "x\n  |abc"),
        edit("editor::MoveToBeginningOfLine", "home home", "x\n  ab|c", "x\n|  abc"),
        edit("editor::MoveToEndOfLine", "end", "a|bc\nabc", "abc|\nabc"),
        edit("editor::MoveToEndOfLine", "ctrl-e", "a|bc\nabc", "abc|\nabc"),
        edit("editor::MoveToBeginning", "ctrl-home", "a\nb|", "|a\nb"),
        edit("editor::MoveToEnd", "ctrl-end", "|a\nb", "a\nb|"),
        edit("editor::MoveToPreviousParagraph", "ctrl-up", "a\n\nb\nc|", "a\n|\nb\nc"),
        edit("editor::MoveToNextParagraph", "ctrl-down", "|a\nb\n\nc", "a\nb\n|\nc"),
        edit_state("editor::PageDown", "pagedown", "|" + page,
                   [](const editor::Editor& e) { return caret_line(e) > 5; }),
        edit_state("editor::PageUp", "pagedown pageup", "|" + page,
                   [](const editor::Editor& e) { return caret_line(e) == 0; }),
        edit_state("editor::CenterCursor", "alt-l", numbered_lines(100) + "|" + page,
                   [](const editor::Editor& e) {
                       // Line 100, shown last before, is in the middle of the window.
                       const std::size_t middle = e.scroll_line + e.visible_rows() / 2;
                       // Accepts 98 to 102, for partly shown rows and the rounding of the half.
                       // The 2 is added on either side instead of subtracted because the values
                       // are unsigned: a middle of 97 minus 100 would wrap to a huge number.
                       return middle + 2 >= 100 && middle <= 100 + 2;
                   }),
    };
}

// Selection.
Rows selection_rows() {
    const std::string page = numbered_lines(200);
    // The marks give the direction as well as the extent. Shift-Left from "ab|c" leaves the anchor
    // after "b" and the head before it, written "a»b«c"; Shift-Right from "a|bc" gives "a«b»c".
    return {
        edit("editor::SelectLeft", "shift-left", "ab|c", "a»b«c"),
        edit("editor::SelectRight", "shift-right", "a|bc", "a«b»c"),
        edit("editor::SelectUp", "shift-up", "abc\nab|c", "ab»c\nab«c"),
        edit("editor::SelectDown", "shift-down", "ab|c\nabc", "ab«c\nab»c"),
        edit("editor::SelectToPreviousWordStart", "ctrl-shift-left", "one two|", "one »two«"),
        edit("editor::SelectToNextWordEnd", "ctrl-shift-right", "|one two", "«one» two"),
        edit("editor::SelectToBeginningOfLine", "shift-home", "abc\nab|c", "abc\n»ab«c"),
        edit("editor::SelectToEndOfLine", "shift-end", "a|bc\nabc", "a«bc»\nabc"),
        edit("editor::SelectToBeginning", "ctrl-shift-home", "a\nb|", "»a\nb«"),
        edit("editor::SelectToEnd", "ctrl-shift-end", "|a\nb", "«a\nb»"),
        edit("editor::SelectToPreviousParagraph", "ctrl-shift-up", "a\n\nb\nc|", "a\n»\nb\nc«"),
        edit("editor::SelectToNextParagraph", "ctrl-shift-down", "|a\nb\n\nc", "«a\nb\n»\nc"),
        edit_state("editor::SelectPageDown", "shift-pagedown", "|" + page,
                   [](const editor::Editor& e) {
                       // The anchor must still be at the start of the text; a plain page down
                       // would move it along with the caret.
                       return e.selections.primary().anchor == 0 && caret_line(e) > 5;
                   }),
        edit_state("editor::SelectPageUp", "pagedown shift-pageup", "|" + page,
                   [](const editor::Editor& e) {
                       return caret_line(e) == 0 && !e.selections.primary().is_caret();
                   }),
        edit("editor::SelectAll", "ctrl-a", "a|b\nc", "«ab\nc»"),
        edit("editor::SelectLine", "ctrl-l", "a|b\ncd", "«ab\n»cd"),
        edit("editor::SelectLargerSyntaxNode", "alt-shift-right", "x = f(ab|c)\n",
             "x = f(«abc»)\n"),
        // Shrinking takes the first node inside the selection: from "(abc)" its "(".
        edit("editor::SelectSmallerSyntaxNode", "alt-shift-right alt-shift-right alt-shift-left",
             "x = f(ab|c)\n", "x = f«(»abc)\n"),
        edit("editor::Cancel", "escape", "«ab»c", "ab|c"),
    };
}

// Carets and occurrences.
Rows caret_rows() {
    // SkipSelectNext needs the leading Ctrl-D: that selects the second "foo", and the skip then
    // drops it and takes the third, leaving the first and third selected.
    return {
        edit("editor::AddSelectionAbove", "alt-shift-up", "abc\nab|c", "ab|c\nab|c"),
        edit("editor::AddSelectionBelow", "alt-shift-down", "ab|c\nabc", "ab|c\nab|c"),
        edit("editor::SelectNext", "ctrl-d", "«foo» foo foo", "«foo» «foo» foo"),
        edit("editor::SkipSelectNext", "ctrl-d ctrl-k ctrl-d", "«foo» foo foo", "«foo» foo «foo»"),
        edit("editor::SelectAllMatches", "ctrl-shift-l", "«foo» foo foo", "«foo» «foo» «foo»"),
        edit("editor::SplitSelectionIntoLines", "alt-shift-i", "«ab\ncd»", "ab|\ncd|"),
    };
}

// Edits.
Rows edit_rows() {
    // Some keys only show their effect after others. Undo types an "x" and takes it back, so "a|"
    // is expected unchanged; Redo goes on to restore it as "ax|". ToggleComment expects "# "
    // because the file is Python. Cut and Copy check the clipboard together with the text, since
    // Copy leaves the text as it was and Cut alone could be mistaken for a delete.
    return {
        edit("editor::Backspace", "backspace", "ab|c", "a|c"),
        edit("editor::Backspace", "shift-backspace", "ab|c", "a|c"),
        edit("editor::Delete", "delete", "a|bc", "a|c"),
        edit("editor::DeleteToPreviousWordStart", "ctrl-backspace", "one two|", "one |"),
        edit("editor::DeleteToNextWordEnd", "ctrl-delete", "|one two", "| two"),
        edit("editor::DeleteToBeginningOfLine", "ctrl-shift-backspace", "x\nab|c", "x\n|c"),
        edit("editor::DeleteToEndOfLine", "ctrl-shift-delete", "a|bc\nx", "a|\nx"),
        edit("editor::DeleteLine", "ctrl-shift-k", "a\nb|\nc", "a\n|c"),
        edit("editor::Newline", "enter", "a|b", "a\n|b"),
        edit("editor::NewlineBelow", "ctrl-enter", "a|b\nc", "ab\n|\nc"),
        edit("editor::NewlineAbove", "ctrl-shift-enter", "a\nb|c", "a\n|\nbc"),
        edit("editor::Tab", "tab", "|a", "    |a"),
        edit("editor::Backtab", "shift-tab", "    |a", "|a"),
        edit("editor::Indent", "ctrl-]", "a|", "    a|"),
        edit("editor::Outdent", "ctrl-[", "    a|", "a|"),
        edit("editor::MoveLineUp", "alt-up", "a\nb|\n", "b|\na\n"),
        edit("editor::MoveLineDown", "alt-down", "a|\nb\n", "b\na|\n"),
        edit("editor::DuplicateLine", "ctrl-shift-d", "a|b\n", "ab\na|b\n"),
        edit("editor::ToggleComment", "ctrl-/", "a|b\n", "# a|b\n"),
        edit("editor::JoinLines", "ctrl-j", "a|\nb", "a| b"),
        edit("editor::Undo", "x ctrl-z", "a|", "a|"),
        edit("editor::Redo", "x ctrl-z ctrl-shift-z", "a|", "ax|"),
        edit("editor::Redo", "x ctrl-z ctrl-y", "a|", "ax|"),
        {"editor::Cut", "ctrl-x", "editor: «ab»c", editing("«ab»c"),
         [](Harness& h) { return shown_text(h) == "|c" && h.clipboard() == "ab"; }},
        {"editor::Copy", "ctrl-c", "editor: «ab»c", editing("«ab»c"),
         [](Harness& h) { return shown_text(h) == "«ab»c" && h.clipboard() == "ab"; }},
        {"editor::Paste",
         "ctrl-v",
         "editor: a| with zz copied",
         editing("a|", EDIT_FILE,
                 [](Harness& h) { h.app.write_clipboard(gui::ClipboardContent::plain("zz")); }),
         reads("azz|"),
         {},
         {},
         {},
         shown_text},
        {"editor::PrettifyJson",
         "alt-shift-f",
         "editor of data.json",
         editing("|{\"a\":1}\n", fs::path("src") / "data.json"),
         reads("|{\n    \"a\": 1\n}\n"),
         {},
         {},
         {},
         shown_text},
        edit_state("editor::ToggleSoftWrap", "alt-z", "|a",
                   [](const editor::Editor& e) { return e.soft_wrap; }),
    };
}

// Diff hunks and conflicts.
Rows hunk_and_conflict_rows() {
    // In the hunk texts "B" and "G" are the changed lines, and the caret starts before the first
    // or after the last. The accept rows spell out the text up to "mi|ne" and add CONFLICT from
    // byte 19, which puts the caret inside the block without changing a character of it.
    return {
        hunk("editor::NextDiffHunk", "alt-]", "|a\nB\nc\nd\ne\nf\nG\nh\n",
             "a\n|B\nc\nd\ne\nf\nG\nh\n"),
        hunk("editor::PreviousDiffHunk", "alt-[", "a\nB\nc\nd\ne\nf\nG\nh\n|",
             "a\nB\nc\nd\ne\nf\n|G\nh\n"),
        // The caret goes to the first line of a block's own side, which accepting keeps.
        conflict("editor::NextConflict", "ctrl-alt-m", "|" + CONFLICT,
                 "a\n<<<<<<< ours\n|" + CONFLICT.substr(15)),
        conflict("editor::PreviousConflict", "ctrl-alt-shift-m", CONFLICT + "|",
                 "a\n<<<<<<< ours\n|" + CONFLICT.substr(15)),
        conflict("editor::AcceptOurs", "ctrl-alt-y", "a\n<<<<<<< ours\nmi|ne" + CONFLICT.substr(19),
                 "a\n|mine\nb\n"),
        conflict("editor::AcceptTheirs", "ctrl-alt-shift-t",
                 "a\n<<<<<<< ours\nmi|ne" + CONFLICT.substr(19), "a\n|theirs\nb\n"),
    };
}

// The find bar and go to line.
Rows find_rows() {
    // Setting the query already selects a match, so FindNext from "foo x |foo y foo" has the
    // second one selected and Enter moves to the third. ReplaceNext replaces the selected first
    // match and selects the next. GoToLine types "3" into its prompt, then Enter confirms; lines
    // there count from one, so the caret lands before "c".
    return {
        edit_state("editor::Find", "ctrl-f", "foo x foo y foo|",
                   [](const editor::Editor& e) { return e.search_open && !e.replace_open; }),
        edit_state("editor::Replace", "ctrl-h", "foo x foo y foo|",
                   [](const editor::Editor& e) { return e.search_open && e.replace_open; }),
        search("editor::FindNext", "enter", "foo x |foo y foo", "foo x foo y «foo»"),
        // The query selects the match at or after the caret; the keys move on from there.
        search("editor::FindPrevious", "shift-enter", "foo x foo| y foo", "foo x «foo» y foo"),
        search("editor::FindNext", "f3", "foo x |foo y foo", "foo x foo y «foo»"),
        search("editor::FindPrevious", "shift-f3", "foo x foo| y foo", "foo x «foo» y foo"),
        search("editor::ReplaceNext", "ctrl-enter", "|foo x foo y foo", "bar x «foo» y foo", "bar"),
        search("editor::ReplaceAll", "ctrl-alt-enter", "|foo x foo y foo", "«bar» x bar y bar",
               "bar"),
        {"editor::GoToLine",
         "ctrl-g",
         "editor: four lines",
         editing("a\nb|\nc\nd"),
         reads("a\nb\n|c\nd"),
         "3",
         "enter",
         {},
         shown_text},
    };
}

// One-line fields edit with the editor's keys: the find bar's query and the palette's.
enum class Field { FindQuery, PaletteQuery };

// Gives the small editor inside the find bar or the palette. It is empty while that field does not
// exist, so callers look it up again after opening it.
std::optional<gui::Entity<editor::Editor>> field_editor(Harness& h, Field field) {
    if (field == Field::PaletteQuery) {
        auto picker = h.picker();
        return picker ? std::optional(picker->read(h.app).query_editor()) : std::nullopt;
    }
    auto e = h.editor();
    return e ? e->read(h.app).query_input : std::nullopt;
}

Row in_field(std::string action, std::string keys, Field field, std::string before,
             std::string after) {
    // The one reader serves both as the row's check and as its report, so a failing row shows
    // exactly the text that was compared.
    auto shown = [field](Harness& h) {
        auto input = field_editor(h, field);
        return input ? marked_text(input->read(h.app)) : "(no field)";
    };
    return {std::move(action),
            std::move(keys),
            (field == Field::FindQuery ? "find query: " : "palette query: ") + before,
            [field, before](Harness& h) {
                // The main editor is prepared first with its find bar closed, so the field opened
                // below starts over one known text.
                if (!editing("|x")(h))
                    return false;
                auto e = *h.editor();
                h.with([&](Workspace& ws, Window& window, Context<Workspace>& cx) {
                    if (field == Field::PaletteQuery) {
                        ws.toggle_command_palette(window, cx);
                        return;
                    }
                    e.update(cx.app(), [&](editor::Editor& ed, Context<editor::Editor>& c) {
                        ed.open_search(false, &window, c);
                    });
                });
                // Looked up after the block above has finished, because opening the bar or the
                // palette is what brings the field into being.
                auto input = field_editor(h, field);
                if (!input)
                    return false;
                h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
                    input->update(cx.app(), [&](editor::Editor& ed, Context<editor::Editor>& c) {
                        // The field's text is set after opening, which replaces whatever the field
                        // may have been opened with.
                        set_marked_text(ed, before, c);
                        ed.focus_handle.focus(window);
                    });
                });
                // The field is itself an editor, so its context has the same name as the main one.
                // That is also why the editor's own keys are expected to work there.
                return h.wait([&] { return h.focused_context() == "Editor"; });
            },
            [shown, after](Harness& h) { return shown(h) == after; },
            {},
            {},
            {},
            shown};
}

Rows field_rows() {
    using enum Field;
    // Several actions appear for one field and others for both, such as Ctrl-Backspace, because
    // the two fields sit under different surroundings that could take the key first.
    return {
        in_field("editor::MoveToPreviousWordStart", "ctrl-left", FindQuery, "one two|", "one |two"),
        in_field("editor::DeleteToPreviousWordStart", "ctrl-backspace", FindQuery, "one two|",
                 "one |"),
        in_field("editor::DeleteToNextWordEnd", "ctrl-delete", FindQuery, "|one two", "| two"),
        in_field("editor::MoveToBeginningOfLine", "home", FindQuery, "one t|wo", "|one two"),
        in_field("editor::SelectToNextWordEnd", "ctrl-shift-right", PaletteQuery, "|one two",
                 "«one» two"),
        in_field("editor::DeleteToPreviousWordStart", "ctrl-backspace", PaletteQuery, "one two|",
                 "one |"),
        in_field("editor::DeleteToBeginningOfLine", "ctrl-shift-backspace", PaletteQuery,
                 "one t|wo", "|wo"),
        in_field("editor::MoveToEndOfLine", "end", PaletteQuery, "o|ne two", "one two|"),
    };
}

Rows editor_rows() {
    // The groups can stand in any order as far as their texts go, since editing() sets the text
    // and selections afresh for each row.
    return joined({motion_rows(), selection_rows(), caret_rows(), edit_rows(),
                   hunk_and_conflict_rows(), find_rows(), field_rows()});
}

} // namespace

Table editor_table() {
    return {"editor",
            [](const fs::path& root, const fs::path&) {
                // Both files are written before the commit. The hunk rows need edit.py committed
                // with exactly EDIT_COMMITTED, as the changed lines are found against it.
                workspace::shots::write(root / EDIT_FILE, std::string(EDIT_COMMITTED));
                workspace::shots::write(root / "src" / "data.json", "{\"a\":1}\n");
                test::commit_all(root, "edit");
            },
            editor_rows};
}

} // namespace kiv::key_actions
