// The preview tab on the test platform: parse scheduling and install, its title and roots,
// caret following, links, task boxes, selection and copy.
#include "preview_fixture.h"

#include "markdown/convert.h"
#include "markdown/preview/links.h"
#include "markdown/preview/selection.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace kiv::markdown::preview {
namespace {

using test::PreviewDriver;
using test::PreviewWindow;
namespace fs = std::filesystem;

// The bounds of the task boxes drawn, in drawing order.
std::vector<gui::Rect> task_boxes(PreviewWindow& p) {
    // A box is recognised purely by its quad being exactly 14 by 14, so a change to the drawn size
    // of a task box, or another quad of that size, changes what the click tests below hit. An
    // index into the result matches the order of tasks in the text only while their boxes are all
    // in the scene.
    std::vector<gui::Rect> out;
    for (const auto* q : p.t.scene(p.w).all<gui::Quad>())
        if (q->bounds.size.width == 14 && q->bounds.size.height == 14)
            out.push_back(q->bounds);
    return out;
}

// The window is built with the fixture's defaults, so the first parse is already in place when the
// constructor returns. A short text goes in with a single install, unlike the long text further
// down, which takes two.
TEST(Preview, ShowsTheFirstParseWithoutAnEdit) {
    PreviewWindow p("# Title\n\nSome text.\n");
    EXPECT_EQ(p.view().doc()->blocks.size(), 2u);
    EXPECT_EQ(p.view().installs(), 1u);
    EXPECT_FALSE(p.t.find_text(p.w, "Title").empty());
    EXPECT_FALSE(p.t.find_text(p.w, "Some text.").empty());
}

TEST(Preview, FrontMatterEndsWithItsLastLine) {
    PreviewWindow p("---\ntitle: Plan\nowner: me\n---\n\n# Doc\n");
    auto first = p.t.find_text(p.w, "title: Plan"), last = p.t.find_text(p.w, "owner: me");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(last.size(), 1u);
    // The line pitch is measured from the drawn text instead of being fixed, so the height check
    // holds for whatever font the platform uses. A pitch of zero would mean both lines were drawn
    // at one height and would make that check meaningless.
    const float line = last[0].bounds.top() - first[0].bounds.top();
    ASSERT_GT(line, 0);
    // The topmost filled box under the text is the front matter's.
    std::optional<gui::Rect> box;
    // Later quads paint over earlier ones and each match replaces the one before, so the loop must
    // run to its end: stopping at the first match would give the page's background or another box
    // lying underneath.
    for (const auto* q : p.t.scene(p.w).all<gui::Quad>())
        if (!q->background.transparent() && q->bounds.contains(last[0].bounds.center()))
            box = q->bounds;
    // With a pitch of 20 the box must be 60 high; one surplus empty line would make it 80, far
    // outside the tolerance of half a pixel.
    ASSERT_TRUE(box);
    // Two lines and the padding: the line break closing the last line opens no empty line.
    EXPECT_NEAR(box->size.height, 2 * line + 20, 0.5f);
}

// A column of short words beside a long cell keeps its words whole, at the window's width and
// in a pane too narrow for all of them, where the table scrolls sideways to its last column.
TEST(Preview, TableColumnsKeepTheirLongestWordWhole) {
    const std::string doc = "| Step | Owner | State |\n|---|---|---|\n"
                            "| Review a much longer cell that takes more room than others | docs "
                            "| waiting |\n| Render | ui | progressing |\n";
    // The widest window must hold the whole table, which the assertion on 900 below demands; the
    // narrower ones may overflow and then go through the scrolling part.
    for (float width : {900.0f, 600.0f, 300.0f}) {
        SCOPED_TRACE(width);
        PreviewWindow p(doc);
        p.t.resize(p.w, {width, 700});
        p.settle();
        // A word split over two lines is not found as one piece, so a count of exactly one means
        // it is whole and drawn once. In a narrow window this also counts words lying past the
        // right edge, which the overflow check below relies on.
        for (const char* word : {"Owner", "State", "waiting", "progressing"})
            EXPECT_EQ(p.t.find_text(p.w, word).size(), 1u) << word << " is broken";
        // The header of the first column gives a point over the table that is on screen before any
        // sideways scrolling. It is read once, up front, because scrolling moves the text away
        // while the point still lies over the table.
        const auto box = p.t.find_text(p.w, "Step");
        ASSERT_EQ(box.size(), 1u);
        auto last = p.t.find_text(p.w, "progressing");
        ASSERT_EQ(last.size(), 1u);
        if (last[0].bounds.right() <= width)
            continue;
        ASSERT_LT(width, 900) << "the table fits the wide window";
        // Twenty steps of 100 ask for 2000 pixels, more than the table is expected to overflow, so
        // the table ends at its last column however wide the overflow is.
        for (int i = 0; i < 20; ++i)
            p.t.scroll(p.w, box[0].bounds.center(), gui::PixelDelta{-100, 0});
        // The bounds are read again because the earlier ones describe the scene before the scroll.
        last = p.t.find_text(p.w, "progressing");
        ASSERT_EQ(last.size(), 1u);
        EXPECT_LE(last[0].bounds.right(), width);
    }
}

// A linked code header in a narrow pane keeps its words whole: its parts move to a second line.
TEST(Preview, ALinkedCodeHeaderInANarrowPaneKeepsItsWordsWhole) {
    // The window has no path and so no folder in which to look for the file, which gives the "file
    // not found" part. The three parts together are too long for one line at 260 pixels; the label
    // joins the file and its lines, "L1-4" becoming ":1-4".
    PreviewWindow p("```python file=src/gone.py L1-4\nprint(1)\n```\n");
    p.t.resize(p.w, {260, 700});
    p.settle();
    for (const char* whole : {"src/gone.py:1-4", "file not found", "python"})
        EXPECT_EQ(p.t.find_text(p.w, whole).size(), 1u) << whole << " is broken";
}

// Edits that follow each other closely must lead to one parse, of the newest text. The clock moves
// by just 10 between them and settle() comes after the last one, so a parse per edit would show up
// in the install count.
TEST(Preview, ABurstOfEditsInstallsOneParseOfTheLastText) {
    PreviewWindow p("a\n");
    for (const char* text : {"one\n", "one\n\ntwo\n", "one\n\ntwo\n\nthree\n"}) {
        p.set_text(text);
        p.t.advance_time(gui::Duration(10));
    }
    p.settle();
    // One install is the constructor's "a", the other stands for the whole burst. A third would
    // mean that one of the texts in between was parsed and shown.
    EXPECT_EQ(p.view().installs(), 2u);
    EXPECT_EQ(*PreviewDriver::source_text(p.view()), "one\n\ntwo\n\nthree\n");
    EXPECT_EQ(p.view().doc()->blocks.size(), 3u);
}

// The selection content carried from the previous version equals the one built whole: text,
// every range by key, and what the next version reuses.
void expect_same_content(const SelectionContent& carried, const SelectionContent& whole,
                         const std::string& label) {
    EXPECT_EQ(*carried.text, *whole.text) << label;
    EXPECT_EQ(carried.ranges.entries(), whole.ranges.entries()) << label;
    EXPECT_EQ(carried.block_ends, whole.block_ends) << label;
    // Equal entries do not yet show that lookup by key works on content put together from carried
    // pieces, so each key of the whole build is looked up as well.
    for (const auto& [key, range] : whole.ranges.entries()) {
        const TextRange* found = carried.ranges.find(key);
        // A fatal assertion returns from this helper alone; the calling test goes on with its next
        // step, which is why the label carries the text at fault.
        ASSERT_TRUE(found) << label;
        EXPECT_EQ(*found, range) << label;
    }
}

// Typed edits are parsed again only around themselves; what is shown, its references and its
// selection content are still those of the whole new text.
TEST(Preview, TypedEditsShowTheWholeParseOfTheNewText) {
    std::string text =
        "# Title\n\nSee #12 here.\n\n- [ ] task a1b2c3d\n\n```rust\nfn x() {}\n```\n\n"
        "Tail with [a ref][r].\n\n[r]: https://example.com/r\n";
    PreviewWindow p(text);
    // The edits build on each other, so a mistake carried over from one step stays visible in the
    // next. They go in before the found word: "See" becomes "xSee", the paragraph is split in
    // front of "here.", "task" gets a backtick without a partner, and "Tail" turns from a
    // paragraph into a heading.
    const struct {
        const char* find;
        const char* insert;
    } edits[] = {{"See", "x"}, {"here.", "\n\nNew #13 para."}, {"task", "`"}, {"Tail", "## "}};
    for (const auto& e : edits) {
        // The first occurrence counts, and it must exist: the offset goes straight into the edit
        // without a check. Adding an edit means making sure that no earlier insertion contains the
        // word it looks for.
        const std::size_t at = text.find(e.find);
        p.edit([&](editor::Editor& ed, gui::Context<editor::Editor>& cx) {
            ed.apply_edits({text::Edit{{at, at}, e.insert}}, text::EditKind::Typing, cx);
        });
        // The local copy has to follow the editor step by step, since both the next search and the
        // parse it is compared with start from it.
        text.insert(at, e.insert);
        p.settle();
        // A new cache in each step keeps the reference parse independent of the steps before it.
        render::HighlightCache cache;
        const render::Doc whole = render::parse_with_roots(text, cache, {});
        ASSERT_EQ(*PreviewDriver::source_text(p.view()), text);
        EXPECT_TRUE(*p.view().doc() == whole) << text;
        // The reference content is built with the view's own task states, because the states are
        // an input of the content; with other states the two could differ for a reason that has
        // nothing to do with the carrying.
        const auto content =
            build_selection_content(*p.view().doc(), *PreviewDriver::task_states(p.view()), {});
        expect_same_content(*PreviewDriver::selection_content(p.view()), *content, text);
        std::vector<TaskRef> refs;
        collect_task_refs(whole.blocks, refs);
        ASSERT_TRUE(PreviewDriver::doc_refs(p.view()));
        // This compares pointers, not contents: the references must have been made for the very
        // document now shown, and not be left over from the one before.
        EXPECT_EQ(PreviewDriver::doc_refs(p.view())->doc, p.view().doc());
        // Here it is enough that no reference is missing. Their order and the absence of
        // duplicates are checked by the next test, which compares the lists themselves.
        for (const auto& r : refs)
            EXPECT_TRUE(std::any_of(PreviewDriver::doc_refs(p.view())->refs.begin(),
                                    PreviewDriver::doc_refs(p.view())->refs.end(),
                                    [&](const auto& k) { return k.first == r; }));
    }
}

// Every row starts again from the same text. It is parsed, edited and parsed again in part; then
// the selection content and the references of the old version are carried to the new one and
// compared with those built from nothing. A row fails with the edited text as its message.
TEST(Preview, SelectionContentAndReferencesCarriedAcrossARe_parseEqualTheWholeBuild) {
    // Diagrams add no text; a callout's title is keyed by its block itself.
    const std::string text = "```mermaid\ngraph TD\n```\n\n```mermaid\ngraph BT\n```\n\n# "
                             "Title\n\n> [!NOTE] Heads up\n> Body\n\n"
                             "Para one #12.\n\n"
                             "- [ ] task a1b2c3d\n- plain\n  - [x] nested #9\n\n"
                             "```mermaid\ngraph LR\n```\n\n"
                             "| a | b |\n|---|---|\n| 1 | #7 |\n\nLast para #12.\n";
    // At the first `find`: `erase` bytes dropped, `insert` put in.
    const struct {
        // The search is case-sensitive and takes the first match, which decides where a row works:
        // "Para" hits "Para one", while "para #12." passes that paragraph by, because "one" stands
        // between, and hits the last one.
        const char* find;
        // The count starts at the match and may run past it. Eight bytes from the seven of ">
        // Body\n" also take the newline of the blank line after it, and one byte from "\n\nPara
        // one" leaves a single newline, so that the paragraph directly follows the callout.
        std::size_t erase;
        const char* insert;
    } edits[] = {{"Para", 0, "x"},
                 {"Title", 0, "T "},
                 {"Last", 0, "\n\nNew para.\n\n"},
                 {"graph TD", 0, "%"},
                 {"para #12.", 0, "!"},
                 {"plain", 0, "\n- more"},
                 {"Heads", 0, "Big "},
                 {"mermaid\ngraph TD", 0, "x"},
                 {"Para", 0, "#7 "},
                 // Lines added or removed: the blocks below move.
                 {"Para one", 0, "\n"},
                 {"Para one", 0, "\n\n#5 new\n\n"},
                 {"# Title", 0, "\n\n"},
                 {"\n\nPara one", 1, ""},
                 {"> Body\n", 8, ""},
                 {"Body", 0, "\n> more #3"},
                 {"- plain", 0, "- [ ] #4\n"},
                 {"| 1 |", 0, "| 2 | #8 |\n"},
                 // Footnotes and front matter: parsed whole, carried from nothing.
                 {"Last para", 0, "[^1] "},
                 {"```mermaid\ngraph TD", 0, "---\nt: x\n---\n\n"}};
    // Contents depend on the task states, so the same empty set goes into the old, the carried and
    // the whole build.
    const TaskStates states;
    for (const auto& e : edits) {
        render::HighlightCache cache;
        const render::Doc old_doc = render::parse_with_roots(text, cache, {});
        std::string edited = text;
        edited.replace(edited.find(e.find), e.erase, e.insert);
        const render::Doc whole = render::parse_with_roots(edited, cache, {});
        const auto doc = render::reparse_with_roots(old_doc, text, edited, cache, {});
        // The partial parse may give no result, and then the whole parse takes its place. The
        // comparison below is trivially true in that case, but the carrying is still put to the
        // test: it has to cope with a new document that was not derived from the old one.
        const render::Doc& shown = doc ? *doc : whole;
        EXPECT_TRUE(shown == whole) << edited;
        const auto old_content = build_selection_content(old_doc, states, {});
        const auto carried = carry_selection_content(*old_content, old_doc, shown, states, {});
        expect_same_content(*carried, *build_selection_content(shown, states, {}), edited);
        // The references, each once in order of first appearance, likewise.
        auto old_shared = std::make_shared<const render::Doc>(old_doc);
        // The references are built from shared documents, so both versions are wrapped before the
        // old references are carried to the new document.
        auto new_shared = std::make_shared<const render::Doc>(shown);
        const auto refs = carry_task_refs(*unique_task_refs(old_shared), new_shared);
        const auto whole_refs = unique_task_refs(new_shared);
        EXPECT_EQ(refs->refs, whole_refs->refs) << edited;
        EXPECT_EQ(refs->found, whole_refs->found) << edited;
        // The ends per block are compared although nothing on screen shows them: a wrong one would
        // do its harm only in the next carrying, which starts from this result.
        EXPECT_EQ(refs->block_ends, whole_refs->block_ends) << edited;
    }
}

// Task boxes below a typed new line toggle their own line, top-level and nested ones, once the
// moved blocks are kept from the previous parse.
TEST(Preview, TaskBoxesBelowATypedNewLineToggleTheirNewLines) {
    std::string text = "Intro.\n\n- [ ] one\n  - [ ] two\n\n> quoted\n\n1. [ ] three\n";
    PreviewWindow p(text);
    // Holding the last block from before the edits makes it possible to tell later whether the
    // shown one is the same value or an equal one that was parsed anew.
    const render::Block kept = p.view().doc()->blocks.back();
    for (int round = 0; round < 2; ++round) {
        p.edit([&](editor::Editor& ed, gui::Context<editor::Editor>& cx) {
            ed.apply_edits({text::Edit{{0, 0}, "\n"}}, text::EditKind::Typing, cx);
        });
        text.insert(0, "\n");
        p.settle();
    }
    ASSERT_EQ(*PreviewDriver::source_text(p.view()), text);
    // Without this precondition the test would prove nothing, since freshly parsed blocks have the
    // right lines anyway.
    ASSERT_TRUE(p.view().doc()->blocks.back().shares_value(kept));
    // The boxes are looked up anew for each click, because the click before it changed the text
    // and the preview was drawn again.
    auto boxes = [&] { return task_boxes(p); };
    ASSERT_EQ(boxes().size(), 3u);
    std::string expected = text;
    for (std::size_t i = 0; i < 3; ++i) {
        p.t.click(p.w, boxes()[i].center());
        p.settle();
        const char* const names[] = {"one", "two", "three"};
        // The search includes the empty brackets, so the offset points at "[" and the one after it
        // at the space to be replaced. The expected text keeps the earlier ticks, so a click that
        // also changes another line is noticed.
        const std::size_t at = expected.find(std::string("[ ] ") + names[i]);
        ASSERT_NE(at, std::string::npos);
        expected[at + 1] = 'x';
        EXPECT_EQ(p.editor_text(), expected) << i;
    }
}

// A long text shows its first part first, then the whole parse; both are those of the text.
TEST(Preview, ALongTextShowsItsFirstPartBeforeTheWhole) {
    // "[q]: ..." in the code block is no definition, though the first part takes it for one: the
    // whole parse must not keep the first part's blocks.
    std::string text = "# Long\n\nA [maybe][q] link.\n\n";
    // Each round adds two blocks, a heading and a paragraph with a link whose definition comes at
    // the very end of the text, far beyond the first part.
    for (int i = 0; text.size() < 300'000; ++i)
        text += "## Part " + std::to_string(i) + "\n\nSome [text][r] of part " + std::to_string(i) +
                ".\n\n";
    text += "```\n[q]: https://example.com/q\n```\n\n[r]: https://example.com/r\n";
    PreviewWindow p(text);
    render::HighlightCache cache;
    const render::Doc whole = render::parse_with_roots(text, cache, {});
    EXPECT_TRUE(*p.view().doc() == whole);
    EXPECT_EQ(*PreviewDriver::source_text(p.view()), text);

    // The last argument keeps the constructor from waiting for the finished parse. Otherwise the
    // first part would already have been replaced, as in the window above, and could not be looked
    // at.
    PreviewWindow q(text, std::nullopt, std::nullopt, {}, false);
    q.t.run_until_parked();
    // Moving the clock by 40 is enough for the first part and leaves the whole parse outstanding,
    // which the install count of one confirms.
    q.t.advance_time(gui::Duration(40));
    ASSERT_EQ(q.view().installs(), 1u);
    const auto& first = *q.view().doc();
    ASSERT_LT(first.blocks.size(), whole.blocks.size());
    ASSERT_FALSE(first.blocks.empty());
    // Block 1 is the paragraph with [maybe][q], a link in the first part and plain text in the
    // whole, so it alone must differ. The others must be equal, including the links to [r], so the
    // first part needs definitions that stand after the place where it is cut.
    for (std::size_t i = 0; i < first.blocks.size(); ++i)
        EXPECT_EQ(first.blocks[i] == whole.blocks[i], i != 1) << i;
    // The source text kept by the view belongs to the document shown, so while the first part is
    // on screen it is shorter than the editor's text.
    EXPECT_LT(PreviewDriver::source_text(q.view())->size(), text.size());
    EXPECT_FALSE(q.t.find_text(q.w, "Part 0").empty());
    q.settle();
    EXPECT_EQ(q.view().installs(), 2u);
    EXPECT_TRUE(*q.view().doc() == whole);
    EXPECT_EQ(*PreviewDriver::source_text(q.view()), text);
}

// A file past the conversion's limit shows its first part and a note; the preview keeps only that
// part of the text, so carrying its place over an edit costs no more than a file at the limit,
// and it stays live: typing re-renders it and its task boxes still toggle their lines.
TEST(Preview, AFilePastTheSizeLimitShowsItsFirstPartWithANoteAndStaysLive) {
    std::string text = "- [ ] first\n\n";
    // The 100,000 bytes beyond the limit make the two sizes in the note differ at one decimal, 2.0
    // and 2.1 MB; a text just over the limit would show the same number twice.
    while (text.size() < render::MAX_CONVERTED_BYTES + 100'000)
        text += "A line of prose that fills the file.\n\n";
    PreviewWindow p(text);
    // The note is the last block, a plain paragraph. When the last block is something else, the
    // empty string makes the checks below fail with a readable message instead of reading through
    // a null pointer.
    auto note = [&]() -> std::string {
        const auto* last = p.view().doc()->blocks.back().get<render::Paragraph>();
        return last && !last->runs.empty() ? last->runs[0].text : std::string();
    };
    EXPECT_TRUE(note().starts_with("Only the first 2.0 MB of this 2.1 MB document are shown"))
        << note();
    EXPECT_TRUE(note().ends_with("it is too large to preview whole.")) << note();
    EXPECT_EQ(PreviewDriver::source_text(p.view())->size(), render::converted_length(text));
    EXPECT_LT(PreviewDriver::source_text(p.view())->size(), text.size());
    // The full size is kept beside the shortened text, so it stays known how much the document
    // holds.
    EXPECT_EQ(PreviewDriver::source_bytes(p.view()), text.size());

    const std::uint64_t installs = p.view().installs();
    p.edit([&](editor::Editor& ed, gui::Context<editor::Editor>& cx) {
        ed.apply_edits({text::Edit{{0, 0}, "# Added\n\n"}}, text::EditKind::Typing, cx);
    });
    text.insert(0, "# Added\n\n");
    p.settle();
    // This asks for growth and not for an exact number, since a long text can go in with more than
    // one install.
    EXPECT_GT(p.view().installs(), installs);
    ASSERT_NE(p.view().doc()->blocks.front().get<render::Heading>(), nullptr);
    EXPECT_TRUE(note().ends_with("it is too large to preview whole.")) << note();
    EXPECT_EQ(PreviewDriver::source_bytes(p.view()), text.size());

    const auto boxes = task_boxes(p);
    // The filler is prose without brackets, so the task at the start is the only box; the typed
    // heading has moved it down by two lines.
    ASSERT_EQ(boxes.size(), 1u);
    p.t.click(p.w, boxes[0].center());
    p.settle();
    // Comparing and printing just the start keeps a text of over two million bytes out of the
    // failure message.
    EXPECT_TRUE(p.editor_text().starts_with("# Added\n\n- [x] first\n"))
        << p.editor_text().substr(0, 40);
}

TEST(Preview, TitleNamesTheEditorInSidePreviewsAndReadingViewsAlike) {
    PreviewWindow p("x\n", fs::path("/tmp/notes/plan.md"));
    EXPECT_EQ(p.view().title(p.app()), "Preview: plan.md");
    (void)p.w.update(p.app(), [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>&) {
        v.show_as_reading_view();
    });
    EXPECT_EQ(p.view().title(p.app()), "Preview: plan.md");
}

TEST(Preview, RootsAreDistinctAndAPathlessEditorHasNone) {
    PreviewWindow none("x\n");
    EXPECT_TRUE(PreviewDriver::roots(none.view()).empty());
    EXPECT_FALSE(PreviewDriver::base_dir(none.view()));
    // The file's folder is "/tmp/proj" and the project root "/tmp/proj/". As paths these compare
    // unequal because of the trailing slash, so both must be brought to one form before duplicates
    // are dropped.
    PreviewWindow same("x\n", fs::path("/tmp/proj/README.md"), fs::path("/tmp/proj/"));
    EXPECT_EQ(PreviewDriver::roots(same.view()).size(), 1u);
    PreviewWindow two("x\n", fs::path("/tmp/proj/docs/a.md"), fs::path("/tmp/proj"));
    ASSERT_EQ(PreviewDriver::roots(two.view()).size(), 2u);
    // The file's own folder comes before the project root. Other tests here rely on that order
    // when they read the first root.
    EXPECT_EQ(PreviewDriver::roots(two.view())[0], fs::path("/tmp/proj/docs"));
}

// Three moves are tried in turn: one of a folder that has nothing to do with the file, one of the
// file's own folder, and one without a new place. The generation is read right after each call, so
// a new parse has to be requested inside the call and not later.
TEST(Preview, RelocatingTheSourceFolderMovesItsPathsAndReparses) {
    PreviewWindow p("x\n", fs::path("/tmp/proj/docs/a.md"), fs::path("/tmp/proj"));
    const auto before = PreviewDriver::parse_generation(p.view());
    (void)p.w.update(p.app(),
                     [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
                         v.relocate_source("/tmp/other", fs::path("/tmp/else"), c);
                     });
    // A move elsewhere leaves the generation alone, so it costs no new parse.
    EXPECT_EQ(PreviewDriver::parse_generation(p.view()), before);
    (void)p.w.update(p.app(),
                     [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
                         v.relocate_source("/tmp/proj/docs", fs::path("/tmp/proj/guide"), c);
                     });
    EXPECT_EQ(PreviewDriver::parse_generation(p.view()), before + 1);
    EXPECT_EQ(*PreviewDriver::base_dir(p.view()), fs::path("/tmp/proj/guide"));
    EXPECT_EQ(PreviewDriver::roots(p.view())[0], fs::path("/tmp/proj/guide"));
    (void)p.w.update(p.app(),
                     [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
                         v.relocate_source("/tmp/proj/guide", std::nullopt, c);
                     });
    // Without a new place the file's folder is dropped from the base directory and from the roots,
    // while the project root, which was not moved, stays.
    EXPECT_FALSE(PreviewDriver::base_dir(p.view()));
    EXPECT_EQ(PreviewDriver::roots(p.view()), std::vector<fs::path>{"/tmp/proj"});
}

TEST(Preview, CaretFollowingRevealsTheBlockAboveTheCaretLineOnce) {
    std::string text = "# A\n\npara one\n\n";
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + "\n\n";
    PreviewWindow p(text);
    auto move_to_line = [&](std::size_t line) {
        p.edit([&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
            // Setting the selection gets no context and so cannot tell anyone; selection_changed()
            // has to follow it for the preview to learn of the move.
            e.selections.set_single(text::Selection::caret(e.buffer().line_start(line)));
            e.selection_changed(cx);
        });
    };
    move_to_line(3); // the blank line after "para one"
    EXPECT_EQ(PreviewDriver::synced_line(p.view()), 3u);
    move_to_line(70);
    EXPECT_EQ(PreviewDriver::synced_line(p.view()), 70u);
    p.t.run_until_parked();
    // The block of line 70 ("line 33") is on screen.
    EXPECT_FALSE(p.t.find_text(p.w, "line 33").empty());
    (void)p.w.update(p.app(), [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>&) {
        PreviewDriver::set_follow_editor(v, false);
    });
    move_to_line(5);
    // With following switched off the line from the earlier move remains, which shows that the
    // caret move was ignored and not merely left undrawn.
    EXPECT_EQ(PreviewDriver::synced_line(p.view()), 70u);
}

// A table that lost its delimiter row is one paragraph many screens tall; past the size a block
// shows, a note after it tells what is left out. Revealing the caret's block shows the paragraph
// from its top, and a caret move inside it does not move the preview.
TEST(Preview, AParagraphTallerThanThePreviewIsRevealedFromItsTop) {
    auto rows = [](std::size_t bytes) {
        std::string out;
        for (int i = 0; out.size() < bytes; ++i)
            out += "| row " + std::to_string(i) + " | value " + std::to_string(i) + " |\n";
        return out;
    };
    const std::string cut = rows(200'000);
    // The text must really exceed what one block shows; if the limit were raised above it, the
    // cases meant to be cut would quietly test a whole paragraph.
    ASSERT_GT(cut.size(), render::MAX_BLOCK_TEXT);
    // Opened with the caret on line 1: at the top in the first part and in the whole parse.
    const std::pair<const char*, std::string> opened[] = {
        {"shown whole", rows(60'000)},
        {"cut short", cut},
        {"below a heading", "# Head\n\n" + cut},
    };
    for (const auto& [name, text] : opened) {
        SCOPED_TRACE(name);
        // Again the window does not wait for the whole parse, so the position can be checked
        // twice: on the first part, and after the whole document has replaced it.
        PreviewWindow q(text, std::nullopt, std::nullopt, {}, false);
        q.t.run_until_parked();
        q.t.advance_time(gui::Duration(40));
        ASSERT_EQ(q.view().installs(), 1u);
        EXPECT_EQ(PreviewDriver::list_state(q.view()).top(), (gui::ListPosition{0, 0}));
        q.settle();
        EXPECT_EQ(PreviewDriver::list_state(q.view()).top(), (gui::ListPosition{0, 0}));
    }

    PreviewWindow p("# Head\n\n" + cut + "\n# After\n");
    ASSERT_EQ(p.view().doc()->blocks.size(), 4u)
        << "the heading, the paragraph, its note, the heading";
    auto move_to_line = [&](std::size_t line) {
        p.edit([&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
            e.selections.set_single(text::Selection::caret(e.buffer().line_start(line)));
            e.selection_changed(cx);
        });
        p.t.run_until_parked();
    };
    move_to_line(2);
    EXPECT_EQ(PreviewDriver::list_state(p.view()).top(), (gui::ListPosition{1, 0}));
    move_to_line(500);
    EXPECT_EQ(PreviewDriver::list_state(p.view()).top(), (gui::ListPosition{1, 0}));
}

TEST(Preview, LinksOpenByScheme) {
    // Five links are clicked and three addresses open. The one with the capital HTTP and the one
    // with a control character open nothing, and the last one opens without its attach field but
    // keeps its subject.
    PreviewWindow p("[web](https://example.com/a) [mail](mailto:me@example.com) "
                    "[shout](HTTP://example.com) [bad](https://x/\x01y) "
                    "[files](mailto:me@example.com?attach=/home/me/.ssh/id_ed25519&subject=Hi)\n");
    p.t.click(p.w, p.at_char("web", 1));
    p.t.click(p.w, p.at_char("mail", 1));
    p.t.click(p.w, p.at_char("shout", 1));
    p.t.click(p.w, p.at_char("bad", 1));
    p.t.click(p.w, p.at_char("files", 1));
    p.t.run_until_parked();
    EXPECT_EQ(p.t.opened_urls(),
              (std::vector<std::string>{"https://example.com/a", "mailto:me@example.com",
                                        "mailto:me@example.com?subject=Hi"}));
}

TEST(Preview, AMailLinkKeepsOnlyItsRecipientsSubjectAndBody) {
    // Field names are matched without regard to case, and what is kept stays as written, percent
    // signs included. Empty fields between "&&" and the "#frag" are dropped, while a bare
    // "subject" without a value stays. The "?" goes when no field is left, as in the third case,
    // and an address without recipients is accepted.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"mailto:a@x.org", "mailto:a@x.org"},
        {"mailto:a@x.org,b@x.org?Subject=Hi&body=Line%0Atwo",
         "mailto:a@x.org,b@x.org?Subject=Hi&body=Line%0Atwo"},
        {"mailto:a@x.org?attach=/etc/passwd", "mailto:a@x.org"},
        {"mailto:a@x.org?cc=c@x.org&ATTACHMENT=~/.netrc&body=b&bcc=d@x.org",
         "mailto:a@x.org?body=b"},
        {"mailto:a@x.org?&&subject&x=1#frag", "mailto:a@x.org?subject"},
        {"mailto:?subject=s", "mailto:?subject=s"},
    };
    for (const auto& [address, kept] : cases)
        EXPECT_EQ(mail_link(address), kept) << address;
}

// The slug is the heading in lower case with the comma and the exclamation mark dropped and the
// space turned into a hyphen: "Hello, World!" gives "hello-world".
TEST(Preview, AHeadingAnchorRevealsTheHeadingBySlug) {
    std::string text = "[jump](#hello-world)\n\n";
    for (int i = 0; i < 60; ++i)
        text += "filler " + std::to_string(i) + "\n\n";
    text += "## Hello, World!\n";
    PreviewWindow p(text);
    (void)p.w.update(p.app(), [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>&) {
        PreviewDriver::set_follow_editor(v, false);
    });
    // The heading must be out of sight at first, or finding it after the click would say nothing
    // about the jump.
    EXPECT_TRUE(p.t.find_text(p.w, "Hello, World!").empty());
    p.t.click(p.w, p.at_char("jump", 1));
    p.t.run_until_parked();
    EXPECT_FALSE(p.t.find_text(p.w, "Hello, World!").empty());
}

TEST(Preview, ATaskBoxClickTogglesOnlyItsLineAsOneUndoStep) {
    const std::string text = "- [ ] open\n- [X] done\n";
    PreviewWindow p(text);
    // This reference is used just before the first click, because the parse that follows a click
    // installs another document.
    const auto& blocks = p.view().doc()->blocks;
    ASSERT_EQ(blocks.size(), 1u);
    auto boxes = [&] { return task_boxes(p); };
    ASSERT_EQ(boxes().size(), 2u);
    p.t.click(p.w, boxes()[0].center());
    p.settle();
    // The capital X of the second line is untouched, so the toggle writes its own line and does
    // not normalise the others.
    EXPECT_EQ(p.editor_text(), "- [x] open\n- [X] done\n");
    p.t.click(p.w, boxes()[1].center());
    p.settle();
    // A capital X counts as ticked and is cleared to a space; ticking writes a small x. The undo
    // after it takes back this click alone, although both came one after the other.
    EXPECT_EQ(p.editor_text(), "- [x] open\n- [ ] done\n");
    p.edit([](editor::Editor& e, gui::Context<editor::Editor>& cx) { e.undo(cx); });
    EXPECT_EQ(p.editor_text(), "- [x] open\n- [X] done\n");
}

// A wheel scroll of the editor moves the preview to the block of the editor's first visible
// line; the caret, which stays where it was, plays no part.
TEST(Preview, AWheelScrollOfTheEditorBringsItsTopLineToThePreviewsTop) {
    std::string text = "# A\n\n";
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + "\n\n";
    PreviewWindow p(text);
    ASSERT_EQ(PreviewDriver::list_state(p.view()).top().item, 0u);
    // Writing the field directly tells no one, so the test sends the Scrolled event itself, as the
    // preview learns of the scroll through it.
    p.edit([](editor::Editor& e, gui::Context<editor::Editor>& cx) {
        e.scroll_line = 42; // "line 20"
        cx.emit(editor::EditorEvent{editor::EditorEvent::Scrolled, nullptr, 0, 0, {}});
    });
    p.t.run_until_parked();
    EXPECT_EQ(PreviewDriver::list_state(p.view()).top().item, 21u);
    EXPECT_FALSE(p.t.find_text(p.w, "line 20").empty());
}

// Ticking a box far from the caret leaves the preview where the reader is.
TEST(Preview, ATaskBoxClickKeepsThePreviewWhereItIs) {
    std::string text = "# Top\n\n";
    for (int i = 0; i < 40; ++i)
        text += "para " + std::to_string(i) + "\n\n";
    text += "- [ ] far task\n";
    PreviewWindow p(text);
    // The heading is block 0 and the paragraphs are blocks 1 to 40, so the task list is block 41
    // and the scroll below asks for block 39.
    const std::size_t task_block = p.view().doc()->blocks.size() - 1;
    (void)p.w.update(p.app(),
                     [&](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
                         PreviewDriver::list_state(v).scroll_to({task_block - 2, 0});
                         c.notify();
                     });
    p.settle();
    // The position is read back and not assumed, since the list stops at its end and may not reach
    // the block asked for.
    const gui::ListPosition before = PreviewDriver::list_state(p.view()).top();
    ASSERT_GT(before.item, 10u); // scrolled as far down as the list goes
    auto boxes = task_boxes(p);
    ASSERT_EQ(boxes.size(), 1u);
    p.t.click(p.w, boxes[0].center());
    p.settle();
    ASSERT_NE(p.editor_text().find("- [x] far task"), std::string::npos);
    EXPECT_EQ(PreviewDriver::list_state(p.view()).top().item, before.item);
}

TEST(Preview, ATaskBoxClickOnAnOutdatedRenderingChangesNothing) {
    PreviewWindow p("- [ ] open\n");
    // The source changes and the preview has not parsed it yet.
    p.set_text("- [ ] open\n- [ ] more\n");
    (void)p.w.update(p.app(), [](MarkdownPreview& v, gui::Window&,
                                 gui::Context<MarkdownPreview>& c) { v.toggle_task(0, c); });
    // The first line is the same in both texts, so the toggle would even have hit the right one.
    // It must still be refused, because the places known to the preview belong to a text that is
    // no longer the editor's.
    EXPECT_EQ(p.editor_text(), "- [ ] open\n- [ ] more\n");
}

TEST(Preview, SelectionByWordElementAndAcrossParagraphsCopiesPlainText) {
    PreviewWindow p("hello, world\n\ncd\n");
    auto hello = p.at_char("hello, world", 1);
    // A double click selects the word, on the comma just the comma.
    p.t.click(p.w, hello);
    // No time passes between the two clicks at the same point, which is what makes them a double
    // click.
    p.t.click(p.w, hello);
    p.t.run_until_parked();
    ASSERT_TRUE(PreviewDriver::selection(p.view()));
    const PreviewSelection& word = *PreviewDriver::selection(p.view());
    // The anchor may lie after the head, depending on the direction of the selection, so the range
    // is taken as the smaller and the larger of the two.
    EXPECT_EQ(std::min(word.anchor, word.head), 0u);
    EXPECT_EQ(std::max(word.anchor, word.head), 5u);
    p.t.keystrokes(p.w, "ctrl-c");
    ASSERT_TRUE(p.t.clipboard());
    EXPECT_EQ(p.t.clipboard()->text(), std::optional<std::string>("hello"));
    // The pause keeps the press that starts the drag from being counted as a third click, which
    // would select by larger units.
    p.t.advance_time(gui::Duration(1000));
    // A drag from "ello" into the next paragraph copies across the blank line.
    p.t.drag(p.w, p.at_char("hello, world", 1), p.at_char("cd", 1));
    // In the copied text "hello, world" takes offsets 0 to 12 and the blank line two more, so "cd"
    // starts at 14. The drag covers 1 to 15 and ends after the "c".
    p.t.run_until_parked();
    p.t.keystrokes(p.w, "ctrl-c");
    EXPECT_EQ(p.t.clipboard()->text(), std::optional<std::string>("ello, world\n\nc"));
    p.t.keystrokes(p.w, "ctrl-a ctrl-c");
    EXPECT_EQ(p.t.clipboard()->text(), std::optional<std::string>("hello, world\n\ncd"));
}

TEST(Preview, AClickOutsideTextClearsTheSelection) {
    PreviewWindow p("hello\n");
    p.t.keystrokes(p.w, "ctrl-a");
    p.t.click(p.w, p.at_char("hello", 1)); // focus first
    p.t.keystrokes(p.w, "ctrl-a");
    ASSERT_TRUE(PreviewDriver::selection(p.view()));
    // This point lies near the lower right corner, away from the single line of text at the top.
    p.t.click(p.w, {880, 650});
    p.t.run_until_parked();
    EXPECT_FALSE(PreviewDriver::selection(p.view()));
}

TEST(Preview, ARepositoryIsFoundInTheBackgroundAndCommitsResolve) {
    kiv::test::Scratch scratch;
    const fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::write_file(repo / "README.md", "x\n");
    kiv::test::commit_all(repo, "first");
    std::string hash = kiv::test::git(repo, {"rev-parse", "HEAD"});
    hash = hash.substr(0, 12);
    PreviewWindow p("See " + hash + " here.\n", repo / "README.md", repo,
                    TrustScope{repo, false, true});
    // The repository is looked up outside the test's own clock, so the test polls for up to 20
    // seconds and runs the waiting tasks at each attempt; advancing the test clock alone would not
    // finish it.
    p.t.run_until(
        [&] {
            p.t.run_until_parked();
            return !PreviewDriver::task_states(p.view())->empty();
        },
        std::chrono::milliseconds(20000));
    ASSERT_TRUE(PreviewDriver::repo_root(p.view()));
    ASSERT_EQ(PreviewDriver::task_states(p.view())->size(), 1u);
    const auto& status = PreviewDriver::task_states(p.view())->begin()->second;
    EXPECT_TRUE(std::holds_alternative<tasks::TaskStatus::Commit>(status.value));
    // The chip's state is drawn after the hash.
    p.t.run_until_parked();
    EXPECT_FALSE(p.t.find_text(p.w, "merged").empty());
}

// A text naming more references than one run looks up resolves them all in later runs, without
// a forced refresh: the commits one run after another, the requests one batch per window.
TEST(Preview, ReferencesPastOneRunsBatchResolveInTheRunsThatFollow) {
    kiv::test::Scratch scratch;
    const fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::write_file(repo / "README.md", "x\n");
    kiv::test::commit_all(repo, "first");
    // These numbers need at least three runs for the commits and two batches for the requests,
    // whatever the limits are set to.
    const std::size_t commits = tasks::MAX_COMMITS * 2 + 5, requests = tasks::MAX_REQUESTS + 8;
    std::string text;
    // The hashes are made up and do not exist in the repository. They still get an entry each, and
    // the entries are what is counted.
    for (std::size_t i = 0; i < commits; ++i)
        text += fmt::format("- {:012x}\n", 0xabc000000000 + i);
    for (std::size_t i = 1; i <= requests; ++i)
        text += fmt::format("- #{}\n", i);
    PreviewWindow p(text, repo / "README.md", repo, TrustScope{repo, false, true});
    auto count = [&](bool request) {
        std::size_t n = 0;
        for (const auto& [ref, status] : *PreviewDriver::task_states(p.view()))
            n += ref.is_request() == request;
        return n;
    };
    auto settle_until = [&](auto done) {
        return p.t.run_until(
            [&] {
                p.t.run_until_parked();
                return done();
            },
            std::chrono::milliseconds(20000));
    };
    EXPECT_TRUE(settle_until([&] { return count(false) == commits; })) << count(false);
    EXPECT_TRUE(settle_until([&] { return count(true) == tasks::MAX_REQUESTS; })) << count(true);
    // The window lasts 30,000 on the test clock: after 29,000 the second batch must still be held
    // back, and the last 1,000 releases it. Moving the clock in the steps before would use up part
    // of the window and break the first of these checks.
    p.t.advance_time(gui::Duration(29000));
    p.t.run_until_parked();
    EXPECT_EQ(count(true), tasks::MAX_REQUESTS) << "the next batch waits for the window";
    p.t.advance_time(gui::Duration(1000));
    EXPECT_TRUE(settle_until([&] { return count(true) == requests; })) << count(true);
}

TEST(Preview, AFileInASubfolderLinksCodeAndPagesOfItsWholeRepository) {
    kiv::test::Scratch scratch;
    const fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::write_file(repo / "README.md", "# Read me\n");
    kiv::test::write_file(repo / "src" / "main.go", "l1\nl2\n");
    kiv::test::write_file(repo / "docs" / "guide.md", "x\n");
    // The temporary folder may be reached through a symbolic link. The repository's root is
    // expected in its resolved form, while the file's folder stays as it was given, so the list of
    // roots below mixes the two.
    const fs::path top = fs::canonical(repo);
    // Opened on its own: no project root, only the file's folder to start from.
    PreviewWindow p("```go file=src/main.go L2\n```\n\nSee [[README]].\n",
                    repo / "docs" / "guide.md");
    p.t.run_until(
        [&] {
            p.t.run_until_parked();
            p.t.advance_time(gui::Duration(50));
            return PreviewDriver::roots(p.view()).size() == 2;
        },
        std::chrono::milliseconds(20000));
    p.settle();
    EXPECT_EQ(PreviewDriver::roots(p.view()), (std::vector<fs::path>{repo / "docs", top}));
    ASSERT_FALSE(p.view().doc()->blocks.empty());
    const auto& code = p.view().doc()->blocks[0].as<render::LinkedCode>();
    // The file lies in src, outside the docs folder, so it can be found only through the second
    // root, and only by a parse made after that root was added.
    EXPECT_FALSE(code.missing);
    ASSERT_TRUE(code.resolved);
    EXPECT_EQ(fs::canonical(*code.resolved), top / "src" / "main.go");

    std::vector<PreviewEvent> events;
    auto sub = p.app().make<int>([](gui::Context<int>&) { return 0; });
    // The subscription must outlive the click, so it is kept outside the callback. It is declared
    // after the event list and is therefore destroyed first, before the list that its handler
    // writes to. The int entity exists merely to provide a context for subscribing.
    gui::Subscription s;
    sub.update(p.app(), [&](int&, gui::Context<int>& cx) {
        s = cx.subscribe<PreviewEvent>(*p.w.root(p.app()),
                                       [&](int&, const gui::Entity<MarkdownPreview>&,
                                           const PreviewEvent& e,
                                           gui::Context<int>&) { events.push_back(e); });
    });
    p.t.click(p.w, p.at_char("README", 1));
    p.t.run_until(
        [&] {
            p.t.run_until_parked();
            return !events.empty();
        },
        std::chrono::milliseconds(20000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PreviewEvent::Kind::OpenPath);
    // The page name has no extension and no folder; it leads to README.md at the top of the
    // repository, not to something beside the guide.
    EXPECT_EQ(fs::canonical(events[0].path), top / "README.md");
}

TEST(Preview, WithdrawingTrustForgetsRequestStatesAndKeepsCommits) {
    PreviewWindow p("x\n");
    (void)p.w.update(
        p.app(), [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
            PreviewDriver::place_in_repository(v, fs::path("/tmp/repo"),
                                               TrustScope{fs::path("/tmp/repo"), false, true});
            TaskStates s;
            s[TaskRef::Pr(3)] = tasks::TaskStatus{tasks::TaskStatus::Request{"t", "", false, {}}};
            s[TaskRef::Commit("abcdef1")] = tasks::TaskStatus{tasks::TaskStatus::Commit{}};
            v.merge_tasks(s, c);
            const auto gen = PreviewDriver::repo_generation(v);
            // The path differs just by its trailing slash, so it must count as the same scope;
            // taking it for a new one would raise the generation and drop the request states for
            // nothing.
            v.set_trust(TrustScope{fs::path("/tmp/repo/"), false, true}, c); // the same scope
            EXPECT_EQ(PreviewDriver::repo_generation(v), gen);
            v.set_trust(TrustScope{std::nullopt, true, false}, c);
            EXPECT_EQ(PreviewDriver::repo_generation(v), gen + 1);
            EXPECT_FALSE(PreviewDriver::repo_root(v));
            // Of the two states the request's is gone and the commit's remains.
            EXPECT_EQ(PreviewDriver::task_states(v)->size(), 1u);
            EXPECT_TRUE(PreviewDriver::task_states(v)->contains(TaskRef::Commit("abcdef1")));
        });
}

TEST(Preview, AnUntrustedPullRequestReferenceOpensWithOnlyItsNumber) {
    PreviewWindow p("See #12 here.\n");
    std::vector<PreviewEvent> events;
    auto sub = p.app().make<int>([](gui::Context<int>&) { return 0; });
    gui::Subscription s;
    sub.update(p.app(), [&](int&, gui::Context<int>& cx) {
        s = cx.subscribe<PreviewEvent>(*p.w.root(p.app()),
                                       [&](int&, const gui::Entity<MarkdownPreview>&,
                                           const PreviewEvent& e,
                                           gui::Context<int>&) { events.push_back(e); });
    });
    std::vector<TaskRef> refs;
    collect_task_refs(p.view().doc()->blocks, refs);
    // Exactly one reference must have been recognised, or the click below would land on plain text
    // and no event would come.
    ASSERT_EQ(refs.size(), 1u);
    p.t.click(p.w, p.at_char("#12", 1));
    p.t.run_until_parked();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PreviewEvent::Kind::OpenRequest);
    EXPECT_EQ(events[0].number, 12u);
    EXPECT_FALSE(events[0].merge_request);
    // The window has neither a path nor a trusted scope, so the event names no repository, and
    // whoever handles it has just the number to go by.
    EXPECT_FALSE(events[0].repo_root);
}

} // namespace
} // namespace kiv::markdown::preview
