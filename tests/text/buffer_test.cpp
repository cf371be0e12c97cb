/*
 * Checks the text buffer behind an editor: batches of edits, undo and redo, line endings, decoding
 * of files and the records other parts replay. Most tests make a buffer from a string or a
 * fixture, apply a batch and read the buffer's public fields directly. An accepted batch changes
 * the text, raises the revision, adds or extends an undo step and appends to the pending edits and
 * deltas; a rejected one leaves these as they were. Tables cover the chosen edge cases, and the
 * last test runs thousands of random steps against plain strings that model the same history.
 */
#include "base/utf8.h"
#include "text/buffer.h"

#include "random_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace kiv::text {
namespace {

using namespace std::chrono_literals;
using Clock = Buffer::Clock;

std::string fixture(const char* name) {
    return std::string(KIV_FIXTURES_DIR) + "/text/" + name;
}

// Binary mode keeps the CR bytes as they are on disk, which the comparison with the text to be
// saved depends on.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An insertion is an edit whose range is empty: nothing is replaced at that offset.
Edit insert_at(std::size_t at, std::string text) {
    return Edit{{at, at}, std::move(text)};
}
Edit erase(std::size_t start, std::size_t end) {
    return Edit{{start, end}, ""};
}

// The typed letter and its undo bring the revision to 2 and leave one step to redo. The batch then
// holds an empty range and a reversed one, both without text. It succeeds with no ranges, and must
// not cost the user the redo step or move the time that decides whether typing joins.
TEST(Buffer, NoOpBatchChangesNothing) {
    Buffer b("abc");
    Clock::time_point t0{};
    ASSERT_TRUE(b.edit_at({insert_at(1, "x")}, {}, EditKind::Typing, t0).has_value());
    ASSERT_TRUE(b.undo().has_value());
    auto last = b.last_edit_at;
    auto result = b.edit_at({Edit{{2, 2}, ""}, Edit{{3, 1}, ""}}, {{0, 0}}, EditKind::Other, t0);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(b.revision, 2u);
    EXPECT_EQ(b.redo_stack.size(), 1u);
    EXPECT_EQ(b.last_edit_at, last);
}

// Joining depends on the kind of both batches, the time between them and the inserted text. Each
// row plays its steps on a fresh buffer and counts the undo steps left.
TEST(Buffer, UndoGroupingTable) {
    struct Step {
        EditKind kind;
        Edit edit;
        std::chrono::milliseconds after; // time since the previous batch
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<Step> steps;
        std::size_t undo_steps;
    };
    // A pause of 100 ms joins and one of 500 ms splits. A typed line break stands alone: "a", LF
    // and "b" give three steps though 10 ms apart, while deleting a line break joins as other
    // deletions do.
    std::vector<Case> cases = {
        {"typing 100 ms apart joins",
         "",
         {{EditKind::Typing, insert_at(0, "a"), 0ms}, {EditKind::Typing, insert_at(1, "b"), 100ms}},
         1},
        {"typing 500 ms apart splits",
         "",
         {{EditKind::Typing, insert_at(0, "a"), 0ms}, {EditKind::Typing, insert_at(1, "b"), 500ms}},
         2},
        {"typing then backspace splits",
         "",
         {{EditKind::Typing, insert_at(0, "a"), 0ms}, {EditKind::Deleting, erase(0, 1), 100ms}},
         2},
        {"other never joins",
         "",
         {{EditKind::Other, insert_at(0, "a"), 0ms}, {EditKind::Other, insert_at(1, "b"), 10ms}},
         2},
        {"typed LF does not join",
         "",
         {{EditKind::Typing, insert_at(0, "a"), 0ms},
          {EditKind::Typing, insert_at(1, "\n"), 10ms},
          {EditKind::Typing, insert_at(2, "b"), 10ms}},
         3},
        {"backspace over a line break joins",
         "ab\ncd",
         {{EditKind::Deleting, erase(4, 5), 0ms}, {EditKind::Deleting, erase(2, 3), 100ms}},
         1},
        {"clock going back counts as no time",
         "",
         {{EditKind::Typing, insert_at(0, "a"), 0ms}, {EditKind::Typing, insert_at(1, "b"), -50ms}},
         1},
    };
    for (const auto& c : cases) {
        Buffer b(c.text);
        // Starting an hour in leaves room for the row whose clock runs backwards by 50 ms.
        Clock::time_point now{std::chrono::hours(1)};
        for (const auto& step : c.steps) {
            now += step.after;
            ASSERT_TRUE(b.edit_at({step.edit}, {}, step.kind, now).has_value()) << c.name;
        }
        EXPECT_EQ(b.undo_stack.size(), c.undo_steps) << c.name;
        // An undo on an empty stack returns nothing, which ends the loop; by then the text must be
        // the one the row started with.
        while (b.undo()) {
        }
        EXPECT_TRUE(b.text.equals(c.text)) << c.name;
    }
}

// The "b" typed 300 ms after "a" joins it, so a single undo empties the text. The "c" follows "b"
// by 50 ms but finds no step to join and opens one; "d", 50 ms later, joins "c". Had the undo
// taken back "b" alone, the final text would not be "cd".
TEST(Buffer, EditAfterUndoStartsANewStep) {
    Buffer b("");
    Clock::time_point t{std::chrono::hours(1)};
    ASSERT_TRUE(b.edit_at({insert_at(0, "a")}, {}, EditKind::Typing, t).has_value());
    ASSERT_TRUE(b.edit_at({insert_at(1, "b")}, {}, EditKind::Typing, t + 300ms).has_value());
    ASSERT_TRUE(b.undo().has_value());
    ASSERT_TRUE(b.edit_at({insert_at(0, "c")}, {}, EditKind::Typing, t + 350ms).has_value());
    EXPECT_EQ(b.undo_stack.size(), 1u);
    ASSERT_TRUE(b.edit_at({insert_at(1, "d")}, {}, EditKind::Typing, t + 400ms).has_value());
    EXPECT_EQ(b.undo_stack.size(), 1u);
    EXPECT_TRUE(b.text.equals("cd"));
}

// The loop makes one insertion more than the limit, and the kind Other keeps them from joining.
// The oldest step is dropped, so undoing all that remain leaves its "x" in the text.
TEST(Buffer, KeepsAtMostTenThousandUndoSteps) {
    Buffer b("");
    for (std::size_t i = 0; i <= Buffer::max_undo_steps; ++i)
        ASSERT_TRUE(b.edit({insert_at(i, "x")}, {}, EditKind::Other).has_value());
    EXPECT_EQ(b.undo_stack.size(), Buffer::max_undo_steps);
    while (b.undo()) {
    }
    EXPECT_TRUE(b.text.equals("x")); // the first insertion is beyond reach
}

// Ranges in a batch refer to the text before it, whatever order they come in. Sorted by start, the
// deletion of byte 0 goes first and shifts the other edit from 10..12 to 9..11, where "X" then
// covers 9..10. The returned ranges are in the new text, and the carets afterwards sit at the end
// of each: 0 and 10.
TEST(Buffer, EditsOutOfOrderApplyByStart) {
    Buffer b("0123456789abcdef");
    auto result = b.edit({Edit{{10, 12}, "X"}, erase(0, 1)}, {{5, 5}}, EditKind::Other);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<Range>{{0, 0}, {9, 10}}));
    EXPECT_TRUE(b.text.equals("123456789Xcdef"));
    EXPECT_EQ(b.undo_stack.back().selections_after, (std::vector<Range>{{0, 0}, {10, 10}}));
    // The reported edits replay in order on an identical text.
    std::string mirror = "0123456789abcdef";
    // Pending edits are already shifted for those before them, here 0..1 and then 9..11, so they
    // must be replayed front to back without further adjustment.
    for (const Edit& e : b.pending_edits)
        mirror.replace(e.range.start, e.range.end - e.range.start, e.text);
    EXPECT_EQ(mirror, "123456789Xcdef");
}

// A batch is applied as a whole or not at all. In the first row the insertion at 0 is fine by
// itself, but the deletion 4..9 runs past the 6 bytes of text, so neither may take effect and no
// trace may remain in revision, history or deltas.
TEST(Buffer, BadBatchesAreRejectedWhole) {
    struct Case {
        const char* name;
        std::vector<Edit> edits;
    };
    // "héllo": é occupies bytes 1..3.
    std::vector<Case> cases = {
        {"past the end", {insert_at(0, "a"), erase(4, 9)}},
        {"inside a character", {Edit{{2, 3}, "e"}}},
        {"reversed with text", {Edit{{3, 1}, "x"}}},
        {"invalid UTF-8", {insert_at(0, "\xC3")}},
        {"insertion inside a replaced range", {Edit{{0, 3}, "a"}, insert_at(1, "b")}},
        {"range before an insertion at its start", {erase(0, 3), insert_at(0, "b")}},
    };
    for (const auto& c : cases) {
        Buffer b("h\xC3\xA9llo");
        auto result = b.edit(c.edits, {}, EditKind::Other);
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(b.revision, 0u) << c.name;
        EXPECT_TRUE(b.undo_stack.empty()) << c.name;
        EXPECT_TRUE(b.pending_deltas.empty()) << c.name;
        EXPECT_TRUE(b.text.equals("h\xC3\xA9llo")) << c.name;
    }
    Buffer b("abc");
    // A raw edit past the end is refused, while reading a range past the end is cut to the text:
    // 1..99 of "abc" gives "bc".
    EXPECT_FALSE(b.apply_raw(erase(2, 7)).has_value());
    EXPECT_EQ(b.text_in(1, 99), "bc");
}

// Overlapping edits are accepted if they are all deletions: 1..4 and 3..6 become 1..6, and the
// empty 5..5 drops out. The merged deletion is one range and one undo step.
TEST(Buffer, OverlappingDeletionsMergeAndInsertionBeforeRangeIsAccepted) {
    Buffer b("abcdefgh");
    auto result = b.edit({erase(1, 4), erase(3, 6), erase(5, 5)}, {}, EditKind::Deleting);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<Range>{{1, 1}}));
    EXPECT_TRUE(b.text.equals("agh"));
    ASSERT_TRUE(b.undo().has_value());
    EXPECT_TRUE(b.text.equals("abcdefgh"));

    // At the same start the order given decides. An insertion listed ahead of the range is
    // accepted and lands before it; listed after the range, it is refused, as in the table of bad
    // batches.
    Buffer c("abc");
    result = c.edit({insert_at(1, "X"), erase(1, 2)}, {}, EditKind::Other);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(c.text.equals("aXc"));
}

// The buffer holds LF where the file had CR LF and remembers that in a flag, which a save uses to
// write CR LF again. A file with mixed endings is therefore saved with CR LF throughout, while a
// lone CR counts as a line break but is neither converted nor sets the flag.
TEST(Buffer, LineEndingsOfLoadedFiles) {
    struct Case {
        const char* file;
        std::string text;
        bool crlf;
        std::size_t lines;
        std::string saved;
    };
    std::vector<Case> cases = {
        {"crlf.txt", "a\nb\n", true, 3, "a\r\nb\r\n"},
        {"mixed_endings.txt", "a\nb\n", true, 3, "a\r\nb\r\n"},
        {"lone_cr.txt", "a\rb", false, 2, "a\rb"},
        // The CR before a CR LF pair is a line break of its own and must survive a save.
        {"cr_before_crlf.txt", "one\r\r\ntwo\n", true, 4, "one\r\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        auto b = Buffer::from_file(fixture(c.file));
        ASSERT_TRUE(b.has_value()) << c.file;
        EXPECT_TRUE(b->text.equals(c.text)) << c.file;
        EXPECT_EQ(b->had_crlf, c.crlf) << c.file;
        EXPECT_EQ(b->line_count(), c.lines) << c.file;
        EXPECT_EQ(b->text_for_save(), c.saved) << c.file;
        EXPECT_FALSE(b->is_modified());
        EXPECT_EQ(b->path, std::filesystem::path(fixture(c.file)));
    }
    // A file with CR LF throughout must come back from load and save byte for byte.
    EXPECT_EQ(Buffer::from_file(fixture("crlf.txt"))->text_for_save(),
              read_bytes(fixture("crlf.txt")));
}

// Decodes `input` handed over in the given piece sizes, cycling through them.
struct Built {
    Buffer buffer;
    std::optional<std::size_t> first_invalid;
};
// The step advances by the size just appended, then moves on to the next one. A size of zero
// appends an empty piece, so at least one size must be above zero or the loop would not end. The
// first invalid offset is read after finishing, since a sequence cut off by the end of input is
// known to be bad only then.
Built build_in_pieces(std::string_view input, const std::vector<std::size_t>& sizes) {
    BufferBuilder builder;
    for (std::size_t at = 0, k = 0; at < input.size(); at += sizes[k++ % sizes.size()])
        builder.append(input.substr(at, sizes[k % sizes.size()]));
    Built built{builder.finish(), {}};
    built.first_invalid = builder.first_invalid();
    return built;
}

// How the input is cut must not show in the result: a character, a CR LF pair or a bad sequence
// may be split between two pieces and still decode as if it came whole.
TEST(BufferBuilder, EverySplitOfTheBytesDecodesAsTheWhole) {
    struct Case {
        std::string input;
        std::string text;
        bool crlf;
        std::optional<std::size_t> first_invalid;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // In "\r\r\n\r\n" the first pair follows a CR and stays as it is; the second follows an LF and
    // becomes a plain LF. Three bytes of a four-byte character cut short give one U+FFFD, whereas
    // the six bytes from C0 to F5 give six, as none of them continues a valid start.
    const Case cases[] = {
        {"", "", false, {}},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         false,
         {}},
        {"a\r\nb\r\n", "a\nb\n", true, {}},
        {"a\r\r\nb", "a\r\r\nb", true, {}},
        {"\r\r\n\r\n", "\r\r\n\n", true, {}},
        {"a\rb\r", "a\rb\r", false, {}},
        {"\n\r", "\n\r", false, {}},
        // Invalid bytes: one U+FFFD per maximal invalid subpart, the first offset reported.
        {"ok\xFF\n", "ok" + fffd + "\n", false, 2},
        {"\xF0\x9F\x98", fffd, false, 0},
        {"a\xF0\x9F\x98"
         "b\xE2\x82",
         "a" + fffd + "b" + fffd, false, 1},
        {"\xE2\x28\xA1", fffd + "(" + fffd, false, 0},
        {"\xC0\x80\xED\xA0\x80\xF5", fffd + fffd + fffd + fffd + fffd + fffd, false, 0},
        {"x\x80\xF0\xC3\xA9", "x" + fffd + fffd + "\xC3\xA9", false, 1},
        {"\xF0\x9F\r\n\xC3", fffd + "\n" + fffd, true, 0},
        {"\r\xFF\n", "\r" + fffd + "\n", false, 1},
    };
    for (const Case& c : cases) {
        // Two pieces at every split point, and runs of small pieces of each size.
        std::vector<std::vector<std::size_t>> splits;
        // A split at 0 would be an empty first piece, so that round passes the whole input at once
        // instead. The size past the end makes the second piece take all that is left.
        for (std::size_t at = 0; at <= c.input.size(); ++at)
            splits.push_back({at == 0 ? c.input.size() + 1 : at, c.input.size() + 1});
        // Pieces of 1 to 3 bytes cut the longer characters several times, so unfinished bytes have
        // to be carried over more than one call.
        for (std::size_t size : {1, 2, 3})
            splits.push_back({size});
        splits.push_back({1, 0, 2}); // empty pieces change nothing
        for (const auto& sizes : splits) {
            SCOPED_TRACE(::testing::PrintToString(c.input) + " in pieces " +
                         ::testing::PrintToString(sizes));
            Built built = build_in_pieces(c.input, sizes);
            EXPECT_EQ(built.buffer.text.to_string(), c.text);
            EXPECT_EQ(built.buffer.had_crlf, c.crlf);
            EXPECT_EQ(built.first_invalid, c.first_invalid);
            // The saved text is the same rope as the text, not merely an equal one.
            EXPECT_TRUE(built.buffer.saved_text.shares_root_with(built.buffer.text));
        }
        // The constructor taking a string has to decode by the same rules as the builder.
        Buffer whole(c.input);
        EXPECT_EQ(whole.text.to_string(), c.text);
        EXPECT_EQ(whole.had_crlf, c.crlf);
    }
}

// Compares chunk by chunk and not just the text, so building in pieces has to cut the rope at the
// same places as building it at once.
TEST(BufferBuilder, ALargeMixedFileGivesTheRopeOfItsDecodedText) {
    // Random runs of text, line ends and bad bytes, so that piece ends fall into all of them.
    const char* parts[] = {"abc",      "\r\n", "\r", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80",
                           "\xE2\x82", "\xFF"};
    // A fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::string input;
    while (input.size() < 300'000)
        input += parts[rng() % std::size(parts)];
    const Buffer whole(input);
    std::vector<std::string> expected;
    for (ChunkCursor c = whole.text.chunks(); c.valid(); c.next())
        expected.emplace_back(c.chunk().text);
    // The smallest size cuts the input tens of thousands of times; the largest leaves just two
    // pieces, as the input is only slightly over 300,000 bytes.
    for (std::size_t piece : {7ul, 4097ul, 262'144ul}) {
        SCOPED_TRACE(piece);
        Built built = build_in_pieces(input, {piece});
        std::vector<std::string> chunks;
        for (ChunkCursor c = built.buffer.text.chunks(); c.valid(); c.next())
            chunks.emplace_back(c.chunk().text);
        EXPECT_EQ(chunks, expected);
        EXPECT_EQ(built.buffer.had_crlf, whole.had_crlf);
        EXPECT_EQ(built.first_invalid, utf8::first_invalid(input));
        EXPECT_TRUE(built.buffer.text.check_invariant().has_value());
    }
}

// Loading gives "a\nb\n", so offset 2 is the start of the second line. The pasted text mixes CR LF
// and LF, and each break must be saved as one CR LF: a CR put before every LF without a look at
// what precedes it would write CR CR LF.
TEST(Buffer, PastedCrLfIsNotDoubledOnSave) {
    Buffer b("a\r\nb\r\n");
    ASSERT_TRUE(b.edit({insert_at(2, "x\r\ny\n")}, {}, EditKind::Other).has_value());
    EXPECT_EQ(b.text_for_save(), "a\r\nx\r\ny\r\nb\r\n");
}

// The undecodable byte at offset 3 is shown as U+FFFD, so saving the text would replace the
// original byte with other ones. The buffer therefore refuses writing and names the offset in its
// reason, and a fork keeps the refusal.
TEST(Buffer, InvalidUtf8FileLoadsReadOnly) {
    auto b = Buffer::from_file(fixture("latin1.txt"));
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->text.equals("caf\xEF\xBF\xBD au lait\n"));
    ASSERT_TRUE(b->read_only_reason.has_value());
    EXPECT_NE(b->read_only_reason->find("not valid UTF-8"), std::string::npos);
    EXPECT_NE(b->read_only_reason->find("offset 3"), std::string::npos);
    EXPECT_FALSE(b->writable().has_value());
    EXPECT_FALSE(b->fork().writable().has_value());
    EXPECT_TRUE(Buffer::from_file(fixture("crlf.txt"))->writable().has_value());
}

// The system's error code must come through, so that a missing file and a folder can be told
// apart.
TEST(Buffer, FromFileReportsReadErrors) {
    auto missing = Buffer::from_file(fixture("no-such-file.txt"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    auto dir = Buffer::from_file(KIV_FIXTURES_DIR);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().os_code(), EISDIR);
}

TEST(Buffer, LineQueriesTable) {
    Buffer b("\t  x\n   \n\nlast");
    EXPECT_EQ(b.line_count(), 4u);
    EXPECT_EQ(b.line_start(4), b.len());
    EXPECT_EQ(b.line_start(99), b.len());
    EXPECT_EQ(b.line_indent_end(0), 3u);
    EXPECT_EQ(b.line_indent_end(1), 5u + 3);
    EXPECT_EQ(b.line_indent_end(2), 9u);
    EXPECT_EQ(b.point_to_offset(0, 99), 4u);
    EXPECT_EQ(b.point_to_offset(99, 2), 12u);
    // An offset past the end is not cut back: the column just counts on from the start of the last
    // line, 99 - 10 = 89.
    EXPECT_EQ(b.offset_to_point(99), (Point{3, 99 - 10}));
    EXPECT_EQ(b.offset_to_point(12), (Point{3, 2}));
    EXPECT_EQ(b.line_text(0), "\t  x");
    EXPECT_EQ(b.line_text(3), "last");
    // The slice of a line includes its line break, unlike its text.
    EXPECT_TRUE(b.line_slice(0).equals("\t  x\n"));
    EXPECT_TRUE(b.line_slice(99).equals("last"));
    Buffer crlf_inside("a\r\nb");
    crlf_inside.had_crlf = false;
    EXPECT_EQ(crlf_inside.line_text(0), "a");
}

TEST(Buffer, ContainsFindsNeedlesAcrossChunks) {
    std::string text(5000, 'x');
    Rope probe(text);
    // A rope of the same length shows where the first chunk ends. The needle of 8 bytes then goes
    // from 3 bytes before that seam to 5 after it, replacing as many bytes so that the length
    // stays the same.
    std::size_t seam = probe.chunk_at(0).end();
    text.replace(seam - 3, 8, "<<<<<<< ");
    Buffer b(text);
    ASSERT_LT(b.text.chunk_at(0).end(), seam + 5); // the needle straddles the first seam
    EXPECT_TRUE(b.contains("<<<<<<< "));
    // The text has seven "<" and a space, so a search that lost its place at the seam could
    // wrongly report eight. An empty needle is always found.
    EXPECT_FALSE(b.contains("<<<<<<<<"));
    EXPECT_TRUE(b.contains(""));
}

// Seventy insertions give revisions 1 to 70; keeping 64 drops the first six, so the oldest left is
// 7. An undo counts as a change too and gets revision 71.
TEST(Buffer, DisplayChangesKeepTheNewest64) {
    Buffer b("");
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(b.edit({insert_at(0, "a")}, {}, EditKind::Other).has_value());
    ASSERT_EQ(b.display_changes.size(), 64u);
    EXPECT_EQ(b.display_changes.front().revision, 7u);
    EXPECT_EQ(b.display_changes.back().revision, 70u);
    ASSERT_TRUE(b.undo().has_value());
    EXPECT_EQ(b.display_changes.back().revision, 71u);
    EXPECT_EQ(b.display_changes.back().deltas.size(), 1u);
}

// Modified means there is something to save: a text equal to the saved one is clean, however
// it got back there; a vanished file is always modified.
TEST(Buffer, ModifiedMeansTheTextDiffersFromTheSavedOne) {
    Buffer b("same");
    // Setting an equal text still adds an undo step, yet the buffer stays clean, so the state
    // cannot be told from the length of the history.
    ASSERT_TRUE(b.set_text("same", {}).has_value());
    EXPECT_EQ(b.undo_stack.size(), 1u);
    EXPECT_FALSE(b.is_modified());
    ASSERT_TRUE(b.edit({insert_at(4, "!")}, {}, EditKind::Typing).has_value());
    EXPECT_TRUE(b.is_modified());
    ASSERT_TRUE(b.undo().has_value());
    EXPECT_FALSE(b.is_modified());
    ASSERT_TRUE(b.redo().has_value());
    EXPECT_TRUE(b.is_modified());
    // Same length, other text: modified; typed back by hand: clean again.
    ASSERT_TRUE(b.edit({Edit{{0, 5}, "Same!"}}, {}, EditKind::Other).has_value());
    // The text is now "Same", as long as the saved "same", so comparing lengths would not be
    // enough.
    ASSERT_TRUE(b.edit({Edit{{4, 5}, ""}}, {}, EditKind::Other).has_value());
    EXPECT_TRUE(b.is_modified());
    ASSERT_TRUE(b.edit({Edit{{0, 1}, "s"}}, {}, EditKind::Other).has_value());
    EXPECT_FALSE(b.is_modified());
    Buffer gone("x");
    gone.file_missing = true;
    EXPECT_TRUE(gone.is_modified());
}

// A fork shares the ropes and keeps revision, line ending flag and path, but starts without undo
// steps, pending deltas or a last edit time. The buffer for syntax work is different: it takes the
// deltas and a revision chosen by the caller.
TEST(Buffer, ForkSharesTextAndDropsHistory) {
    Buffer b("hello");
    b.had_crlf = true;
    b.path = "/tmp/x";
    ASSERT_TRUE(b.edit({insert_at(5, "!")}, {}, EditKind::Typing).has_value());
    Buffer f = b.fork();
    EXPECT_TRUE(f.text.shares_root_with(b.text));
    EXPECT_TRUE(f.saved_text.shares_root_with(b.saved_text));
    EXPECT_EQ(f.revision, 1u);
    EXPECT_TRUE(f.had_crlf);
    EXPECT_EQ(f.path, b.path);
    EXPECT_TRUE(f.undo_stack.empty());
    EXPECT_TRUE(f.pending_deltas.empty());
    EXPECT_FALSE(f.last_edit_at.has_value());
    Buffer s = Buffer::for_syntax(b.text, b.pending_deltas, 9);
    EXPECT_EQ(s.revision, 9u);
    EXPECT_EQ(s.pending_deltas, b.pending_deltas);
}

// Undo returns the selections passed in with the batch. Redo returns carets behind the inserted
// texts: "x" ends at 1, and "yz", moved from 2 to 3 by it, ends at 5. No last edit time remains,
// so later typing does not join the restored step.
TEST(Buffer, UndoRestoresSelectionsAndRedoTheCarets) {
    Buffer b("ab");
    ASSERT_TRUE(b.edit({insert_at(0, "x"), insert_at(2, "yz")}, {{0, 0}, {2, 2}}, EditKind::Other)
                    .has_value());
    EXPECT_EQ(b.undo(), (std::optional<std::vector<Range>>{{{0, 0}, {2, 2}}}));
    EXPECT_EQ(b.redo(), (std::optional<std::vector<Range>>{{{1, 1}, {5, 5}}}));
    EXPECT_TRUE(b.text.equals("xabyz"));
    EXPECT_FALSE(b.last_edit_at.has_value());
    EXPECT_FALSE(b.redo().has_value());
}

// Random batches, undos and redos on a buffer and on a string history must agree at every step,
// and the deltas and reported edits must describe each change exactly.
TEST(Buffer, BatchDeltasAreThoseOfEditsAppliedOneByOne) {
    // Edits beside line breaks, where a delta's points depend on the bytes on both sides.
    struct Case {
        const char* name;
        std::string text;
        std::vector<Edit> batch;
    };
    const Case cases[] = {
        {"typing between CR and LF, and after a lone CR",
         "a\r\nb\rc",
         {{{2, 2}, "x"}, {{5, 5}, "\n"}}},
        {"an LF typed after a CR another edit typed", "ab\ncd", {{{1, 1}, "\r"}, {{1, 2}, "\n"}}},
        {"deleting the LF of a pair, then the CR of another",
         "a\r\nb\r\nc",
         {{{2, 3}, ""}, {{4, 5}, ""}}},
        {"replacing across lines next to each other",
         "one\ntwo\r\nthree",
         {{{2, 5}, "\r"}, {{5, 10}, "Z\n"}, {{12, 12}, "\r\n"}}},
        {"edits at both ends", "\rmiddle\r", {{{0, 0}, "\n"}, {{8, 8}, "\n"}}},
        {"letters typed after a lone CR, inside a pair and at the end",
         "a\rb\r\nc\r",
         {{{2, 2}, "xy"}, {{4, 4}, "z"}, {{7, 7}, "w"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly: loading would turn the CR LF pairs into LF.
        Buffer batched, single;
        batched.text = single.text = Rope(c.text);
        ASSERT_TRUE(batched.edit(c.batch, {}, EditKind::Other).has_value());
        // The batch's ranges refer to the original text, but single edits apply to the text as
        // changed so far. In the row replacing across lines, 3 bytes become 1, so the shift is -2
        // and the range 5..10 is applied at 3..8. The sum is signed because deletions take it
        // below zero.
        std::ptrdiff_t shift = 0;
        for (const Edit& e : c.batch) {
            auto s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.range.start) + shift);
            auto end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.range.end) + shift);
            ASSERT_TRUE(single.apply_raw(Edit{{s, end}, e.text}).has_value());
            shift += static_cast<std::ptrdiff_t>(e.text.size()) -
                     static_cast<std::ptrdiff_t>(e.range.end - e.range.start);
        }
        EXPECT_TRUE(batched.text.equals(single.text));
        ASSERT_EQ(batched.pending_deltas.size(), single.pending_deltas.size());
        // Byte offsets alone would not reveal a wrong line count: CR LF is one break, but text
        // typed between the two bytes makes them two, which shows in the points.
        for (std::size_t i = 0; i < single.pending_deltas.size(); ++i) {
            const EditDelta &b = batched.pending_deltas[i], &s = single.pending_deltas[i];
            EXPECT_EQ(b.start_byte, s.start_byte) << i;
            EXPECT_EQ(b.old_end_byte, s.old_end_byte) << i;
            EXPECT_EQ(b.new_end_byte, s.new_end_byte) << i;
            EXPECT_EQ(b.start_point, s.start_point) << i;
            EXPECT_EQ(b.old_end_point, s.old_end_point) << i;
            EXPECT_EQ(b.new_end_point, s.new_end_point) << i;
        }
        ASSERT_TRUE(batched.undo().has_value());
        EXPECT_TRUE(batched.text.equals(c.text));
    }
}

// Three records are kept beside the buffer: texts for undo, texts for redo and a mirror changed by
// nothing but the reported edits. All must agree with the buffer after each accepted step.
TEST(Buffer, RandomEditsUndoRedoAgreeWithAString) {
    std::mt19937 rng(777);
    const std::vector<std::string> atoms = {
        "a", "z", " ", "\n", "\r", "\r\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\t"};
    auto random_text = [&](std::size_t count) { return testing::random_text(rng, atoms, count); };
    using testing::boundary;
    std::string initial = random_text(3000);
    Buffer b(initial);
    ASSERT_FALSE(b.had_crlf && initial.find("\r\n") == std::string::npos);
    // Holds the text at each point of the history with the loaded one at the bottom, so it has one
    // entry more than the undo stack and its last entry is the current text.
    std::vector<std::string> undo_model{b.text.to_string()};
    std::vector<std::string> redo_model;
    std::string mirror = undo_model.back();
    Clock::time_point now{std::chrono::hours(1)};
    for (int step = 0; step < 4000; ++step) {
        // About six steps in ten edit, two undo and two redo.
        int action = static_cast<int>(rng() % 10);
        std::string before = b.text.to_string();
        std::size_t deltas_before = b.pending_deltas.size();
        // Gaps of 0 to 799 ms fall on both sides of the pause that splits typing.
        now += std::chrono::milliseconds(rng() % 800);
        if (action < 6) {
            std::vector<Edit> edits;
            std::size_t count = 1 + rng() % 4;
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t a = boundary(before, rng() % (before.size() + 1));
                std::size_t e = boundary(before, a + rng() % 12);
                // The end is kept from lying before the start, since a reversed range with text
                // would be refused.
                edits.push_back(Edit{{a, std::max(a, e)}, random_text(rng() % 4)});
            }
            auto kind = static_cast<EditKind>(rng() % 3);
            auto result = b.edit_at(edits, {}, kind, now);
            // Build the expected text with the batch's own rules.
            std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) {
                return x.range.start < y.range.start;
            });
            // Empty edits go before the overlap check, because one inside another range does not
            // make a batch invalid.
            std::erase_if(edits, [](const Edit& e) { return e.is_noop(); });
            bool overlap = false;
            std::vector<Edit> merged;
            for (const Edit& e : edits) {
                // Touching ranges are allowed: a start equal to the previous end is no overlap.
                if (!merged.empty() && e.range.start < merged.back().range.end) {
                    if (e.text.empty() && merged.back().text.empty())
                        merged.back().range.end = std::max(merged.back().range.end, e.range.end);
                    else
                        overlap = true;
                    continue;
                }
                merged.push_back(e);
            }
            // A refused batch leaves the models alone, so the next steps still compare against the
            // state before it.
            if (overlap) {
                ASSERT_FALSE(result.has_value()) << "step " << step;
                continue;
            }
            ASSERT_TRUE(result.has_value()) << result.error().message() << " step " << step;
            std::string expected = before;
            // Going from the last edit to the first keeps the offsets of those still to come
            // valid.
            for (auto it = merged.rbegin(); it != merged.rend(); ++it)
                expected.replace(it->range.start, it->range.end - it->range.start, it->text);
            if (!merged.empty())
                redo_model.clear();
            ASSERT_TRUE(b.text.equals(expected)) << "step " << step;
            // Keep the state model in step with the history the buffer chose.
            while (undo_model.size() > b.undo_stack.size() + 1)
                undo_model.pop_back();
            if (!merged.empty()) {
                // With 3 undo steps the model has 4 texts. If the batch joined, the stack still
                // has 3 and the top text is replaced; if it opened a step, the stack has 4 and the
                // text is added.
                if (undo_model.size() == b.undo_stack.size() + 1)
                    undo_model.back() = expected; // joined into the top step
                else
                    undo_model.push_back(expected);
            }
        } else if (action < 8) {
            bool had = !b.undo_stack.empty();
            ASSERT_EQ(b.undo().has_value(), had);
            if (had) {
                // The text being left moves to the redo side, which uncovers the one before it as
                // current.
                redo_model.push_back(undo_model.back());
                undo_model.pop_back();
            }
        } else {
            bool had = !b.redo_stack.empty();
            ASSERT_EQ(b.redo().has_value(), had);
            if (had) {
                undo_model.push_back(redo_model.back());
                redo_model.pop_back();
            }
        }
        ASSERT_TRUE(b.text.equals(undo_model.back())) << "step " << step;
        ASSERT_EQ(b.line_count(), Rope(undo_model.back()).line_count());
        // Replaying the reported edits on a mirror reproduces the text, and every delta matches.
        ASSERT_EQ(b.pending_edits.size(), b.pending_deltas.size());
        // The pending lists are not emptied in this test, so the entries from the earlier count
        // onwards are those of this step, including the ones reported by undo and redo.
        for (std::size_t i = deltas_before; i < b.pending_deltas.size(); ++i) {
            const Edit& e = b.pending_edits[i];
            const EditDelta& d = b.pending_deltas[i];
            // Start and old end are points in the text before this edit, so they are looked up
            // before the mirror changes; the new end is looked up afterwards.
            Rope m(mirror);
            ASSERT_EQ(d.start_byte, e.range.start);
            ASSERT_EQ(d.old_end_byte, e.range.end);
            ASSERT_EQ(d.start_point, m.offset_to_point(e.range.start));
            ASSERT_EQ(d.old_end_point, m.offset_to_point(e.range.end));
            mirror.replace(e.range.start, e.range.end - e.range.start, e.text);
            ASSERT_EQ(d.new_end_byte, e.range.start + e.text.size());
            ASSERT_EQ(d.new_end_point, Rope(mirror).offset_to_point(d.new_end_byte));
        }
        ASSERT_EQ(mirror, undo_model.back()) << "step " << step;
    }
}

} // namespace
} // namespace kiv::text
