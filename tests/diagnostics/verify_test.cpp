// The checks that make a diagnostics run "verified": the final text against the edit model,
// the incremental tree and highlights against a fresh parse; and the driver's small helpers.
#include "diagnostics/driver.h"
#include "instrument/diagnostics_probe.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <optional>

namespace kiv::diagnostics {

using instrument::diagnostics::Instant;
using instrument::diagnostics::PaintedRow;
using instrument::diagnostics::PaintRecord;
using instrument::diagnostics::record_of;
namespace {

using driver::Snapshot;
using syntax::LanguageId;
using syntax::highlighter::Highlighter;
using syntax::highlighter::HighlightSpan;
using syntax::highlighter::Range;
using syntax::highlighter::TreePtr;

// Returns a highlighter that has finished its work on `text`. The loop ends when update returns
// true and continue_injections then returns false; after a false update the injections are not
// asked about and the loop goes round again.
Highlighter parsed(std::string_view text, LanguageId language = LanguageId::Rust) {
    text::Buffer buffer(text);
    Highlighter h = Highlighter::new_blocking(language);
    while (!(h.update(buffer) && !h.continue_injections())) {
    }
    return h;
}

TreePtr tree_of(std::string_view text) {
    // The highlighter is a temporary and takes its own tree with it at the end of this statement,
    // so the caller gets a copy, owned by the TreePtr.
    return TreePtr(ts_tree_copy(parsed(text).tree()));
}

struct Windows {
    std::vector<std::pair<Range, std::vector<HighlightSpan>>> list;
};

// The windows a capture of `text` takes, from a parse of `text`.
Windows windows_of(std::string_view text, const std::vector<Range>& ranges) {
    // Ranges are asked for only after the parse is complete, so these spans can stand as the right
    // answer.
    Highlighter h = parsed(text);
    text::Buffer buffer(text);
    Windows out;
    for (Range r : ranges)
        out.list.push_back({r, h.highlights(r, buffer)});
    return out;
}

// Takes text, model, tree and windows separately, so a test can put one of them wrong and leave
// the others in agreement.
Snapshot snapshot(std::string_view buffer_text, std::string model, TreePtr tree,
                  Windows windows = {}, LanguageId language = LanguageId::Rust) {
    return Snapshot{text::Buffer(buffer_text), std::move(tree), std::move(windows.list),
                    std::move(model), language};
}

// Folds success and failure into one string, so the tables below can hold either as the expected
// result.
std::string outcome(Status s) {
    return s ? "ok" : s.error().message();
}

// Compared whole with the message verify returns, so a change of wording there has to be made here
// too.
constexpr const char* TEXT_DIFFERS = "final text did not match the independent edit model";
constexpr const char* TREE_DIFFERS = "incremental tree differs from a fresh parse";
constexpr const char* SPANS_DIFFER = "incremental highlights differ from fresh highlights";

TEST(Verify, the_text_must_equal_the_model_byte_for_byte) {
    const std::string fn = "fn a() { 1 }\n";
    // Long enough for the rope to hold it in more than one chunk.
    const std::string big = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "fn f" + std::to_string(i) + "() {}\n";
        return s;
    }();
    // The tree is parsed from the buffer in every case, so only the text can be at fault. big is
    // 40890 bytes, and swapping its last byte for ";" keeps the length, which shows that the
    // comparison reaches the very end.
    struct Case {
        std::string buffer, model, expected;
    } cases[] = {
        {"", "", "ok"},
        {fn, fn, "ok"},
        {big, big, "ok"},
        {fn, fn.substr(0, fn.size() - 1), TEXT_DIFFERS},
        {fn.substr(0, fn.size() - 1), fn, TEXT_DIFFERS},
        {fn, "fn a() { 2 }\n", TEXT_DIFFERS},
        {big, big.substr(0, big.size() - 1) + ";", TEXT_DIFFERS},
        {big, big + "\n", TEXT_DIFFERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model.size());
        EXPECT_EQ(outcome(driver::verify(snapshot(c.buffer, c.model, tree_of(c.buffer)))),
                  c.expected);
    }
}

TEST(Verify, a_language_without_a_grammar_gives_no_fresh_tree) {
    // Text and model agree, so verify gets as far as its own parse, which yields nothing for plain
    // text; the null tree handed in is not what is reported.
    EXPECT_EQ(outcome(driver::verify(
                  snapshot("plain words\n", "plain words\n", nullptr, {}, LanguageId::PlainText))),
              "fresh parser produced no tree");
}

TEST(Verify, the_incremental_tree_must_match_a_fresh_parse_node_for_node) {
    // Buffer and model are both this text in every case; only the source of the tree varies,
    // standing in for an incremental parse gone wrong.
    const std::string text = "fn a() { 1 + 2 }\n";
    struct Case {
        std::string tree_source, expected;
    } cases[] = {
        {text, "ok"},
        // Same length and the same outer nodes: only an inner node's kind differs.
        {"fn a() { (1+2) }\n", TREE_DIFFERS},
        // One node ends a column later.
        {"fn a() { 1 + 22 }\n", TREE_DIFFERS},
        // One more sibling at the end.
        {text + "fn b() {}\n", TREE_DIFFERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree_source);
        EXPECT_EQ(outcome(driver::verify(snapshot(text, text, tree_of(c.tree_source)))),
                  c.expected);
    }
}

TEST(Verify, every_highlight_window_must_match_fresh_highlights) {
    const std::string text = "// note\nfn a() -> u64 { let x = 1; x }\nfn b() {}\n";
    // The note with its newline is 8 bytes and the second line ends at 39, so 40 cuts one byte
    // into the third. The whole text is 49 bytes.
    const std::vector<Range> ranges = {{0, 8}, {0, 40}, {8, text.size()}};
    // Starts from a correct capture and applies one edit, so each failing case differs from the
    // passing one in a single place.
    auto changed = [&](auto edit) {
        Windows w = windows_of(text, ranges);
        edit(w.list);
        return w;
    };
    struct Case {
        std::string name;
        Windows windows;
        std::string expected;
    } cases[] = {
        {"same", windows_of(text, ranges), "ok"},
        {"one key", changed([](auto& l) { l[1].second.back().key = "not.a.capture"; }),
         SPANS_DIFFER},
        {"one span fewer", changed([](auto& l) { l[2].second.pop_back(); }), SPANS_DIFFER},
        {"one end moved", changed([](auto& l) { l[2].second.front().range.end += 1; }),
         SPANS_DIFFER},
        // The first two windows overlap; the second is compared in full too.
        {"overlap", changed([](auto& l) { l[1].second.front().key = "x"; }), SPANS_DIFFER},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without spans in the overlapping window, a match would prove nothing.
        ASSERT_FALSE(c.windows.list[1].second.empty());
        EXPECT_EQ(
            outcome(driver::verify(snapshot(text, text, tree_of(text), std::move(c.windows)))),
            c.expected);
    }
}

// A match at `from` itself counts as after, so 2 gives 2 and 3 moves on to 11. From 13 nothing
// follows and the search falls back to 11. The needle includes its trailing space, so a text
// ending in "pub fn" has no target and gives an error.
TEST(FunctionTarget, takes_the_first_after_else_the_last_before) {
    const std::string text = "x pub fn a\npub fn b\nlast";
    // "pub fn " starts at 2 and at 11.
    struct Case {
        std::string text;
        std::size_t from;
        std::optional<std::size_t> expected;
    } cases[] = {
        {text, 0, 2},
        {text, 2, 2},
        {text, 3, 11},
        {text, 11, 11},
        {text, 13, 11}, // inside the last one: it starts before
        {text, text.size(), 11},
        {"pub fn ", 7, 0},
        {"fn a\npubfn b\npub fn", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.from));
        auto got = driver::function_target(c.text, c.from);
        // Success and failure need different checks: the offset when one is expected, otherwise
        // the exact error text.
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "fixture has no function target");
        }
    }
}

TEST(RecordOf, counts_the_rows_inside_the_viewport_and_takes_their_ends) {
    // Rows of 10 px; each row's bytes are [10 * line, 10 * line + 9).
    auto rows = [](std::vector<float> tops) {
        std::vector<PaintedRow> out;
        for (float top : tops) {
            auto line = static_cast<std::uint64_t>(top / 10 + 5);
            out.push_back({top, line, line * 10, line * 10 + 9});
        }
        return out;
    };
    struct Case {
        std::string name;
        std::vector<PaintedRow> rows;
        float top, bottom;
        std::uint64_t visible, first_line, start, end;
    } cases[] = {
        // The row ending at the top edge and the row starting at the bottom edge are outside.
        {"edges", rows({-10, 0, 10, 20, 30}), 0, 30, 3, 5, 50, 79},
        {"partly visible rows", rows({-5, 5, 25}), 0, 30, 3, 4, 40, 79},
        {"one row", rows({0}), 0, 30, 1, 5, 50, 59},
        {"none visible", rows({40, 50}), 0, 30, 0, 0, 0, 0},
        {"no rows", {}, 0, 30, 0, 0, 0, 0},
        {"scrolled viewport", rows({90, 100, 110, 120}), 100, 120, 2, 15, 150, 169},
    };
    Instant now = Instant::clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 is the revision, 3 the stamp and 10 the row height. Revision, stamp and the settled
        // flag have to come through unchanged even when no row is visible.
        PaintRecord r = record_of(now, 7, 3, true, c.rows, 10, c.top, c.bottom);
        EXPECT_EQ(r.visible_rows, c.visible);
        EXPECT_EQ(r.first_line, c.first_line);
        EXPECT_EQ(r.visible_start, c.start);
        EXPECT_EQ(r.visible_end, c.end);
        EXPECT_EQ(r.revision, 7u);
        EXPECT_EQ(r.stamp, 3u);
        EXPECT_TRUE(r.settled);
    }
}

} // namespace
} // namespace kiv::diagnostics
