// The editor model: construction, events of the after-edit step, the edit primitives, titles,
// blinking and scrolling.
#include "harness.h"

#include "sys/log.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <random>

using namespace editor_test;
using K = EditorEvent::Kind;
using kiv::syntax::LanguageId;

TEST(EditorModel, NewEditorStartsWithOneCaretAndEmitsNothing) {
    Fixture f("");
    // Even an empty buffer gets a selection, a caret at offset 0, so code reading the primary
    // selection finds one from the start.
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    EXPECT_TRUE(f.ed().autoscroll);
    EXPECT_TRUE(f.ed().cursor_visible);
    EXPECT_EQ(f.ed().title(), "untitled");
}

// In full mode the Markdown language turns wrapping on. The other two fixtures share one language
// and differ in mode alone, which shows the mode deciding: off for a single line, on for auto
// height.
TEST(EditorModel, SoftWrapFollowsModeAndMarkdown) {
    Fixture md("x", LanguageId::Markdown);
    EXPECT_TRUE(md.ed().soft_wrap);
    Fixture single("x", LanguageId::Rust, EditorMode::single_line());
    EXPECT_FALSE(single.ed().soft_wrap);
    Fixture grow("x", LanguageId::Rust, EditorMode::auto_height(6));
    EXPECT_TRUE(grow.ed().soft_wrap);
}

// The text is scanned when the editor is built, without an edit first. Seven "<" signs directly
// followed by a letter, as in the second text, do not count as an opener.
TEST(EditorModel, ConflictOpenerAtConstructionTurnsTrackingOn) {
    Fixture with("<<<<<<< a\nx\n=======\ny\n>>>>>>> b\n");
    EXPECT_TRUE(with.ed().document().has_conflicts());
    ASSERT_EQ(with.ed().document().conflicts().size(), 1u);
    EXPECT_EQ(with.ed().document().conflicts()[0], (Conflict{0, 2, 4, std::nullopt}));
    Fixture without("<<<<<<<x\n");
    EXPECT_FALSE(without.ed().document().has_conflicts());
}

TEST(EditorModel, TitlesComeFromThePathOrTheOverride) {
    kiv::text::Buffer b("x");
    b.path = "/tmp/a.rs";
    Fixture f(std::move(b), LanguageId::Rust);
    EXPECT_EQ(f.ed().title(), "a.rs");
    f.with([](Editor& e, gui::Context<Editor>&) {
        // A path may hold bytes that are not UTF-8. The lone 0xFF must come out of title() as
        // U+FFFD, the three bytes EF BF BD, so that the title stays valid text.
        EditorDriver(e).buffer().path = std::string("/tmp/b\xff.rs");
    });
    EXPECT_EQ(f.ed().title(), "b\xEF\xBF\xBD.rs");
    f.with([](Editor& e, gui::Context<Editor>&) { e.override_title("Review"); });
    EXPECT_EQ(f.ed().title(), "Review");
}

TEST(EditorModel, OwnerTagsDifferWithinOneProcess) {
    Fixture a("x"), b("y");
    // Cuts a tag at its last dash. The part before it must be equal for editors of one process, so
    // what follows the dash is what tells the two apart.
    auto prefix = [](const std::string& s) { return s.substr(0, s.rfind('-')); };
    EXPECT_NE(a.ed().document().recovery_owner(), b.ed().document().recovery_owner());
    EXPECT_EQ(prefix(a.ed().document().recovery_owner()),
              prefix(b.ed().document().recovery_owner()));
}

TEST(EditorModel, AfterEditEmitsEditedUnlessMirroring) {
    Fixture f("abc");
    // Setting carets this way emits no event, so the list checked below holds just what the insert
    // caused.
    f.carets({3});
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.insert("d", cx); });
    EXPECT_EQ(f.take_events(), (std::vector<K>{K::Edited, K::TextChanged, K::SelectionsChanged}));
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // The flag is raised around this one insert. Mirrored text still announces TextChanged and
        // SelectionsChanged, but not Edited, so a listener can tell it from an edit made here.
        EditorDriver(e).set_mirroring(true);
        e.insert("e", cx);
        EditorDriver(e).set_mirroring(false);
    });
    EXPECT_EQ(f.take_events(), (std::vector<K>{K::TextChanged, K::SelectionsChanged}));
}

TEST(EditorModel, InsertKindsAndReadOnly) {
    Fixture f("");
    f.carets({0});
    // One character of two bytes at two carets is one typing step; two letters are another kind.
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // This edit goes straight to the buffer, past the editor's own commands, so after_edit has
        // to be called by hand before the selections are placed in the new text.
        EditorDriver(e).buffer().edit({{{0, 0}, "ab"}}, {}, kiv::text::EditKind::Other).value();
        e.after_edit(cx);
        e.selections.set({kiv::text::Selection::caret(1), kiv::text::Selection::caret(2)}, 1);
        e.insert("\xC3\xA9", cx);
    });
    // The literal is split because "b" is a hex digit and would be read as part of the \xA9
    // escape.
    EXPECT_EQ(f.text(), "a\xC3\xA9"
                        "b\xC3\xA9");
    EXPECT_EQ(f.ed().buffer().undo_stack.back().kind, kiv::text::EditKind::Typing);
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.insert("xy", cx); });
    EXPECT_EQ(f.ed().buffer().undo_stack.back().kind, kiv::text::EditKind::Other);

    // The empty text at carets changes nothing but still runs the after-edit step.
    auto revision = f.ed().buffer().revision;
    // Drops the events of the inserts above, so that the next check sees those of the empty insert
    // alone.
    f.take_events();
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.insert("", cx); });
    EXPECT_EQ(f.ed().buffer().revision, revision);
    EXPECT_EQ(f.take_events(), (std::vector<K>{K::TextChanged, K::SelectionsChanged}));

    f.select({{0, 2}});
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        e.set_read_only(true);
        e.insert("z", cx);
    });
    // Unlike the empty insert above, a refused one stops before the after-edit step: no event is
    // emitted and the selection stays as it was.
    EXPECT_TRUE(f.take_events().empty());
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
}

// Each case applies one edit to ten digits and follows one selection, given as anchor and head,
// through it.
TEST(EditorModel, RemapMovesSelectionsThroughABatch) {
    struct Case {
        Edit edit;
        std::pair<std::size_t, std::size_t> before, after;
    };
    // Inserting "x" at 3 pushes a caret there to 4. For the selection 3..5 the anchor stays at 3
    // and the head moves to 6, so the new text is taken in; for 1..3 the head moves to 4.
    // Replacing 2..6 by two bytes sends a caret inside it, at 4, to the end of the new text, 2 + 2
    // = 4. Carets at 6 and 8 lose two bytes and land on 4 and 6.
    std::vector<Case> cases = {
        {{{3, 3}, "x"}, {3, 3}, {4, 4}},  {{{3, 3}, "x"}, {3, 5}, {3, 6}},
        {{{3, 3}, "x"}, {1, 3}, {1, 4}},  {{{2, 6}, "xy"}, {4, 4}, {4, 4}},
        {{{2, 6}, "xy"}, {6, 6}, {4, 4}}, {{{2, 6}, "xy"}, {8, 8}, {6, 6}},
    };
    for (const auto& c : cases) {
        Fixture f("0123456789");
        f.select({c.before});
        f.with([&](Editor& e, gui::Context<Editor>& cx) { e.apply_edits_remap({c.edit}, cx); });
        EXPECT_EQ(f.selections()[0], c.after) << c.edit.range.start << " " << c.before.first;
    }
}

// The edits 0..3 and 2..4 share byte 2. The batch is refused as a whole, so the first edit is not
// applied either.
TEST(EditorModel, ARefusedBatchChangesNothingAndIsLoggedWithTheReason) {
    auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    auto logger = kiv::sys::logger("kiv::editor");
    // The sink is added before the editor exists, so a line logged during its setup would also be
    // counted below.
    logger->sinks().push_back(log);
    Fixture f("0123456789");
    // Starts with a range in it, so that finding the list empty later proves apply_edits returned
    // an empty one.
    std::vector<kiv::text::Range> ranges{{9, 9}};
    f.with([&](Editor& e, gui::Context<Editor>& cx) {
        ranges =
            e.apply_edits({Edit{{0, 3}, "x"}, Edit{{2, 4}, "y"}}, kiv::text::EditKind::Other, cx);
    });
    // Taken off before the checks, because a failing ASSERT returns at once and would leave the
    // sink on the logger.
    std::erase(logger->sinks(), log);
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(f.text(), "0123456789");
    const auto lines = log->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[warning]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("refused a batch of 2 edits: edit rejected: edits 0..3 and 2..4 "
                            "overlap"),
              std::string::npos)
        << lines[0];
}

TEST(EditorModel, BlinkTogglesOnlyWhileFocusedAndStopsWhenStale) {
    Fixture f("abc");
    ASSERT_TRUE(f.ed().focused);
    bool start = f.ed().cursor_visible;
    // One step of 530 flips the caret once.
    f.t.advance_time(gui::Duration(530));
    EXPECT_NE(f.ed().cursor_visible, start);
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.focus_out(cx); });
    bool frozen = f.ed().cursor_visible;
    // At that pace a timer left running would flip the flag three times in 2000. The count is odd,
    // so the flag would end up changed and the check would notice.
    f.t.advance_time(gui::Duration(2000));
    EXPECT_EQ(f.ed().cursor_visible, frozen);
}

TEST(EditorModel, MarksOfExternalChangesFadeWhereSeen) {
    Fixture f("a\nb\nc\nd\ne\n");
    f.with([](Editor& e, gui::Context<Editor>&) {
        EditorDriver(e).set_external_changes({{0, 2}, {3, 5}});
    });
    auto now = f.t.now();
    // Both calls report the same lines, with times read from the test clock 2500 apart, so nothing
    // waits in real time. The last line passed, 3, counts as seen: that is why 3..5 shrinks to
    // 4..5.
    f.with([&](Editor& e, gui::Context<Editor>& cx) { e.note_visible(0, 3, now, cx); });
    f.t.advance_time(gui::Duration(2500));
    auto later = f.t.now();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { e.note_visible(0, 3, later, cx); });
    // Lines 0..4 were on screen; the part of the second mark below them stays.
    EXPECT_EQ(f.ed().document().external_changes(), (std::vector<Range>{{4, 5}}));
}

TEST(EditorLayout, ScrollingClampsAndGoesToLines) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "    line " + std::to_string(i) + "\n";
    // The newline after the hundredth line opens an empty one, so the text has 101 lines with
    // indices 0 to 100.
    Fixture f(text);
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // The harness window does not lay the editor out, so the row counts are set by hand and
        // stay in force for the actions dispatched further down.
        e.layout.visible_rows = 40;
        e.layout.full_rows = 40;
        e.scroll_line = 0;
        e.scroll_row = 2;
        e.scroll_rows(-5, cx);
        EXPECT_EQ(e.scroll_line, 0u);
        e.scroll_line = 100;
        e.clamp_scroll(cx);
        // 101 lines, 40 fully visible: the last row sits at the bottom.
        EXPECT_EQ(e.scroll_line, 61u);
        // Line numbers given to go_to_line count from one, and 0 is taken as the first line.
        // Without a column the caret goes past the four spaces of indentation, to offset 4.
        e.go_to_line(0, std::nullopt, cx);
        EXPECT_EQ(e.selections.primary().head, 4u);
        e.go_to_line(1'000'000, std::nullopt, cx);
        EXPECT_EQ(e.buffer().text.line_of_offset(e.selections.primary().head), 100u);
        e.go_to_line(3, 100, cx);
        EXPECT_EQ(e.selections.primary().head, e.buffer().text.line_content_end(2));
    });
    f.carets({0});
    f.with([](Editor& e, gui::Context<Editor>&) { e.scroll_line = 0; });
    f.act<ScrollPageDown>();
    // With 40 rows a page moves by 38, so two rows stay in view from one page to the next.
    EXPECT_EQ(f.ed().scroll_line, 38u);
    f.act<CenterCursor>();
    // Paging did not take the caret along. Centring a caret on the first line would need a
    // negative top line, which is cut to 0.
    EXPECT_EQ(f.ed().scroll_line, 0u);
}

TEST(EditorLayout, IndexForXRoundsHalvesUp) {
    Fixture f("abc");
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        Measurer m = e.get_measurer(cx);
        // With a cell of 10, x = 4 is 0.4 of a cell and stays at index 0, while x = 5 is exactly
        // half and goes to 1. An x past the text gives its length, 3.
        m.cell_width = 10;
        EXPECT_EQ(m.index_for_x(cx.app(), "abc", 4), 0u);
        EXPECT_EQ(m.index_for_x(cx.app(), "abc", 5), 1u);
        EXPECT_EQ(m.index_for_x(cx.app(), "abc", 100), 3u);
    });
}

TEST(EditorLayout, MeasurerFollowsZoom) {
    Fixture f("abc");
    kiv::settings::Settings s(kiv::Config::defaults(), std::nullopt, true);
    s.zoom_by(1);
    // The zoomed settings are put in place after the editor was created, so get_measurer must pick
    // up the current ones and not a size kept from creation.
    f.app().set_global(s);
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        EXPECT_EQ(e.get_measurer(cx).font_size, 15.0f);
    });
}

TEST(EditorActions, EveryHandledActionIsACatalogueAction) {
    auto handled = handled_editor_actions();
    // This count has to be changed along with the set of handlers. The loop then checks that each
    // handled name is in the catalogue and can be built from its name alone.
    EXPECT_EQ(handled.size(), 85u);
    auto catalogue = kiv::actions::catalogue();
    for (auto name : handled) {
        EXPECT_NE(std::find(catalogue.begin(), catalogue.end(), name), catalogue.end()) << name;
        EXPECT_TRUE(gui::ActionRegistry::build(name).has_value()) << name;
    }
}

TEST(EditorLayout, DisplayWidthCountsClustersAndTabStops) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    // With tab stops every 4 columns, "a" fills column 0, the tab runs from 1 to 4 and "b" ends at
    // 5. After a character two columns wide the tab adds just two, giving 4. A combining accent
    // adds nothing, and the heart with its variation selector counts as two.
    for (const Case& c : std::vector<Case>{{"abc", 3},
                                           {"e\xCC\x81", 1},
                                           {"\xE4\xB8\xAD", 2},
                                           {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},
                                           {"a\tb", 5},
                                           {"\xE4\xB8\xAD\t", 4}})
        EXPECT_EQ(display_width(c.text, 4), c.width) << c.text;
}

namespace {
// The mapping walk written out plainly, as the reference for the fast one.
std::size_t reference_map(std::size_t p, const std::vector<Edit>& edits, bool before_rule) {
    // Signed, since edits that delete more than they insert move later positions back.
    long long shift = 0;
    for (const Edit& e : edits) {
        std::size_t s = e.range.start, end = e.range.end;
        // An insertion exactly at p leaves p in front of the new text. The test asks for this rule
        // for the anchor of a range.
        if (before_rule && s == end && s == p)
            return p + shift;
        // The first edit ending after p settles the result, which requires edits in ascending
        // order without overlap. A p strictly inside goes to the end of the new text; a p at the
        // edit's start or before it moves by the shift alone.
        if (p < end)
            return s < p ? s + shift + e.text.size() : p + shift;
        shift += static_cast<long long>(e.text.size()) - static_cast<long long>(end - s);
    }
    return p + shift;
}
} // namespace

TEST(EditorModel, SelectionMappingAgreesWithThePlainWalk) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<Edit> edits;
        std::size_t at = 0;
        for (int k = 0; k < 6; ++k) {
            at += rng() % 4;
            std::size_t len = rng() % 3;
            edits.push_back({{at, at + len}, std::string(rng() % 3, 'x')});
            // The next edit starts at or after this end, so the batch is sorted and free of
            // overlap. A gap of 0 is possible, which covers edits that touch and several
            // insertions at one offset.
            at += len;
        }
        std::vector<kiv::text::Selection> list;
        for (std::size_t p = 0; p <= at + 2; ++p)
            list.push_back(kiv::text::Selection::caret(p));
        // The last entry is a range from 1 to the end of the last edit, after carets at each
        // offset up to two past it.
        list.push_back({1, at, std::nullopt});
        auto mapped = map_selections(list, edits);
        // Results are compared by index, so map_selections must keep order and count even where
        // several carets land on one offset. The range at the end is left out here and checked
        // below, with a different rule for its anchor.
        for (std::size_t i = 0; i + 1 < list.size(); ++i)
            ASSERT_EQ(mapped[i].head, reference_map(list[i].head, edits, false)) << round;
        EXPECT_EQ(mapped.back().anchor, reference_map(1, edits, true));
        EXPECT_EQ(mapped.back().head, reference_map(at, edits, false));
    }
}
