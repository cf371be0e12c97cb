/*
 * Checks the rope against simple models: a std::string that receives the same edits, and helpers
 * that work out lines and UTF-16 offsets by scanning that string. The tests apply an edit to both
 * sides, then compare text, conversions and, through check_invariant(), the structure of the tree.
 * Others look at chunk layout, sharing between copies, cursors, batches and use from two threads.
 * Random tests use fixed seeds, so a failure repeats; adding or moving one rng() call changes all
 * the data drawn after it.
 */
#include "text/rope.h"

#include "random_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kiv::text {
namespace {

// Reference line model on a plain string: LF, lone CR and CR LF each end one line.
std::vector<std::size_t> line_starts(const std::string& s) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A CR directly before an LF is passed over and the LF counts for the pair: "a\r\nb" gives
        // {0, 3}. A CR as the last byte is a break of its own.
        if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')))
            starts.push_back(i + 1);
    }
    return starts;
}

std::size_t naive_line_of(const std::string& s, std::size_t offset) {
    auto starts = line_starts(s);
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                    starts.begin()) -
           1;
}

// Counts one unit for each byte that begins a character and a second one for lead bytes from 0xF0
// up, whose characters need a surrogate pair. The offset must be a character boundary, since a
// character cut in half would count in full.
std::size_t naive_utf16(const std::string& s, std::size_t offset) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        units += (c & 0xC0) != 0x80;
        units += c >= 0xF0;
    }
    return units;
}

TEST(Rope, LineModelTable) {
    struct Case {
        std::string text;
        std::size_t breaks;
        std::vector<std::size_t> starts;
    };
    // In "\r\r\n\n" the first CR stands alone, the CR LF pair is one break and the last LF
    // another, hence three breaks and starts 0, 1, 3 and 4.
    std::vector<Case> cases = {
        {"", 0, {0}},
        {"a", 0, {0}},
        {"a\n", 1, {0, 2}},
        {"a\r\nb", 1, {0, 3}},
        {"a\rb", 1, {0, 2}},
        {"\r\r\n\n", 3, {0, 1, 3, 4}},
        {"x\ny\r", 2, {0, 2, 4}},
    };
    for (const auto& c : cases) {
        Rope rope(c.text);
        EXPECT_EQ(rope.line_breaks(), c.breaks) << c.text;
        for (std::size_t line = 0; line < c.starts.size(); ++line)
            EXPECT_EQ(rope.line_start(line), c.starts[line]) << c.text << " line " << line;
        // The line after the last one starts at the end of the text, so a caller can take
        // line_start(line + 1) as the end of any line.
        EXPECT_EQ(rope.line_start(c.starts.size()), c.text.size());
    }
}

TEST(Rope, OffsetBetweenCrAndLfBelongsToTheLineThePairEnds) {
    Rope rope("ab\r\ncd");
    EXPECT_EQ(rope.line_of_offset(3), 0u);
    EXPECT_EQ(rope.line_of_offset(4), 1u);
    EXPECT_EQ(rope.line_content_end(0), 2u);
    EXPECT_EQ(rope.offset_to_point(5), (Point{1, 1}));
    // The column is clamped to the content end, in front of the CR, and not to the end of the
    // break.
    EXPECT_EQ(rope.point_to_offset({0, 99}), 2u);
    EXPECT_EQ(rope.point_to_offset({7, 1}), 5u);
}

TEST(Rope, Utf16ConversionsCountSurrogatePairs) {
    Rope rope("a\xC3\xA9\xF0\x9F\x98\x80z"); // a é 😀 z
    // The characters take 1, 2, 4 and 1 bytes, 8 together, but 1, 1, 2 and 1 UTF-16 units, 5
    // together.
    EXPECT_EQ(rope.utf16_len(), 5u);
    EXPECT_EQ(rope.offset_to_utf16(3), 2u);
    EXPECT_EQ(rope.offset_to_utf16(7), 4u);
    EXPECT_EQ(rope.utf16_to_offset(4), 7u);
    EXPECT_EQ(rope.utf16_to_offset(3), 3u); // inside the surrogate pair: the character's start
    EXPECT_EQ(rope.utf16_to_offset(99), 8u);
}

TEST(Rope, RejectsBadRangesAndInvalidText) {
    Rope rope("h\xC3\xA9llo");
    // é covers bytes 1 and 2, so offset 2 is inside it. The copy taken here shows that none of the
    // refused edits changed a byte.
    std::string before = rope.to_string();
    EXPECT_FALSE(rope.replace(2, 3, "x").has_value()); // inside é
    EXPECT_FALSE(rope.replace(4, 3, "x").has_value()); // reversed
    EXPECT_FALSE(rope.replace(0, 99, "").has_value()); // past the end
    EXPECT_FALSE(rope.insert(0, "\xFF").has_value());  // not UTF-8
    EXPECT_EQ(rope.to_string(), before);
    EXPECT_FALSE(rope.slice(0, 2).has_value());
    EXPECT_EQ(rope.char_at(2), std::nullopt);
    EXPECT_EQ(rope.char_at(1), std::optional<char32_t>(U'\u00E9'));
}

TEST(Rope, CopiesDroppedOnAnotherThreadLeaveEveryTextIntact) {
    // Blocks released on one thread are served again on that thread; ropes made on the main
    // thread and dropped on a worker, and the worker's own edits, must never share a byte.
    std::string model(300'000, 'a');
    for (std::size_t i = 0; i < model.size(); i += 37)
        model[i] = '\n';
    Rope rope(model);
    std::vector<Rope> handed;
    std::vector<std::string> expected;
    for (int key = 0; key < 40; ++key) {
        std::vector<Replacement> batch;
        // Offsets in a batch refer to the text before the batch and rise, 3000 bytes apart.
        for (std::size_t at = 10 + static_cast<std::size_t>(key); at < model.size(); at += 3000)
            batch.push_back({at, at, key % 2 ? "xy" : "\n"});
        // The string takes the insertions from last to first, so the offsets still to come are not
        // shifted by those already made.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            model.insert(it->start, it->text);
        ASSERT_TRUE(rope.replace_all(batch).has_value());
        // Each copy freezes the rope after one more batch, so neighbouring copies differ by a
        // single batch while `rope` is edited further.
        handed.push_back(rope);
        expected.push_back(model);
    }
    std::vector<std::string> seen(handed.size());
    // Until the join, the worker alone uses `handed` and `seen`, and the main thread uses `rope`
    // and `model`. No rope object is touched by both threads, only what the copies share inside.
    std::thread worker([&] {
        // Edit each copy (allocating here) and drop it (releasing here), keeping what it read.
        for (std::size_t i = 0; i < handed.size(); ++i) {
            Rope own = handed[i];
            (void)own.replace(0, 0, "worker");
            seen[i] = own.to_string();
            // Both holders of the copy end on this thread: the vector's element here, and `own` at
            // the end of the loop body.
            handed[i] = Rope();
        }
    });
    // Meanwhile the main thread goes on editing and checks its own text.
    for (int key = 0; key < 40; ++key) {
        // The text is pure ASCII, so no range cuts a character. The last one starts at 195,000,
        // well inside the 300,000 bytes the model began with.
        std::size_t at = static_cast<std::size_t>(key) * 5000;
        ASSERT_TRUE(rope.replace(at, at + 3, "zz").has_value());
        model.replace(at, 3, "zz");
    }
    worker.join();
    EXPECT_EQ(rope.to_string(), model);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], "worker" + expected[i]) << i;
    auto inv = rope.check_invariant();
    ASSERT_TRUE(inv.has_value()) << inv.error().message();
}

TEST(Rope, CopiesShareChunksAndStayUnchangedByEdits) {
    std::string text(100000, 'x');
    Rope a(text);
    Rope b = a;
    // Sharing the root shows that the copy took over the tree as it is. The insertion into `b`
    // below must then leave `a` with its old text.
    EXPECT_TRUE(a.shares_root_with(b));
    ASSERT_TRUE(b.insert(50000, "hello").has_value());
    EXPECT_EQ(a.to_string(), text);
    EXPECT_EQ(b.len(), text.size() + 5);
    // An edit rebuilds only the path to the touched chunk: the copy costs little extra.
    EXPECT_LT(b.memory_usage(), a.memory_usage() + 16 * 1024);
}

TEST(Rope, ChunksNeverSplitCrLfOrCharacters) {
    // Build text whose natural cut points fall on CR LF pairs and multi-byte characters.
    std::string text;
    // Each round of three pieces is 2 + 3 + 4 = 9 bytes long, and a cut is allowed at only three
    // of those nine offsets (0, 2 and 5). Most offsets are therefore forbidden as chunk ends.
    for (int i = 0; i < 5000; ++i)
        text += i % 3 == 0 ? "\r\n" : (i % 3 == 1 ? "\xE2\x82\xAC" : "\xF0\x9F\x98\x80");
    Rope rope(text);
    ASSERT_TRUE(rope.check_invariant().has_value()) << rope.check_invariant().error().message();
    // Gluing a CR at a chunk end to an LF at the next chunk start.
    Rope glue(std::string(Rope::max_chunk, 'a') + std::string(Rope::max_chunk, 'b'));
    // The seam is read from the built rope, since where the chunks end is the rope's own choice.
    std::size_t seam = glue.chunk_at(0).end();
    // The LF goes in first and the CR then at the same offset, which puts the CR in front of it.
    // The LF already counts as a break, so joining the pair must leave the count at 1.
    ASSERT_TRUE(glue.insert(seam, "\n").has_value());
    ASSERT_TRUE(glue.insert(seam, "\r").has_value());
    ASSERT_TRUE(glue.check_invariant().has_value()) << glue.check_invariant().error().message();
    EXPECT_EQ(glue.line_breaks(), 1u);
}

// Copies every chunk's text into strings, so that two ropes can be compared by where they are cut
// and not only by their whole text.
std::vector<std::string> chunk_texts(const Rope& rope) {
    std::vector<std::string> texts;
    for (ChunkCursor c = rope.chunks(); c.valid(); c.next())
        texts.emplace_back(c.chunk().text);
    return texts;
}

TEST(RopeBuilder, PiecesGiveTheChunksOfTheWholeText) {
    // Texts around the sizes where the last cuts change, with characters and CR LF pairs that
    // the natural cut points fall into.
    std::vector<std::string> texts = {"", "a", std::string(Rope::max_chunk, 'a')};
    for (std::size_t size : {Rope::max_chunk + 1, Rope::max_chunk * 3 / 2 - 1,
                             Rope::max_chunk * 3 / 2, Rope::max_chunk * 3 / 2 + 1, 40'000ul}) {
        // The text grows by whole units of 2 to 4 bytes, so it can end up to three bytes past
        // `size` but never in the middle of a character or a CR LF pair.
        std::string text;
        for (std::size_t i = 0; text.size() < size; ++i)
            text += i % 5 == 0
                        ? "\r\n"
                        : (i % 5 == 1 ? "\xE2\x82\xAC" : (i % 5 == 2 ? "\xF0\x9F\x98\x80" : "ab"));
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const Rope whole(text);
        // Pieces of one and three bytes end inside characters and between CR and LF, so the
        // builder has to accept parts that are incomplete on their own. The large pieces hold more
        // than a chunk each.
        for (std::size_t piece : {1ul, 3ul, 1000ul, Rope::max_chunk + 1, 65536ul}) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            RopeBuilder builder;
            // For the empty text this loop never runs, so finish() is also tested on a builder
            // that received nothing.
            for (std::size_t at = 0; at < text.size(); at += piece)
                builder.append(std::string_view(text).substr(at, piece));
            // finish() is called on an rvalue and uses the builder up; each piece size starts with
            // a new one.
            Rope built = std::move(builder).finish();
            ASSERT_TRUE(built.check_invariant().has_value())
                << built.check_invariant().error().message();
            EXPECT_EQ(chunk_texts(built), chunk_texts(whole));
            EXPECT_EQ(built.line_breaks(), whole.line_breaks());
            EXPECT_EQ(built.memory_usage(), whole.memory_usage());
        }
    }
}

TEST(Rope, ChunkAndCharCursorsWalkBothWays) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line \xC3\xA9 " + std::to_string(i) + "\n";
    Rope rope(text);
    std::string forward;
    auto c = rope.chunks(0);
    for (; c.valid(); c.next()) {
        // A chunk must start where the ones before it ended, which rules out gaps and overlaps.
        EXPECT_EQ(c.chunk().start, forward.size());
        forward += c.chunk().text;
    }
    EXPECT_EQ(forward, text);
    std::string backward;
    // A cursor asked for the end of the text stands on the last chunk instead of being invalid;
    // walking back from the end depends on that.
    c = rope.chunks(text.size());
    for (; c.valid(); c.prev())
        backward.insert(0, c.chunk().text);
    EXPECT_EQ(backward, text);
    Chunk mid = rope.chunk_at(10000);
    // A chunk covers start <= offset < end, so an offset on a seam belongs to the chunk that
    // begins there.
    EXPECT_LE(mid.start, 10000u);
    EXPECT_GT(mid.end(), 10000u);
    EXPECT_EQ(text.substr(mid.start, mid.text.size()), mid.text);

    // One cursor walks from the end to 0 and then forward again. Equal counts and the two end
    // offsets show that running off one side leaves it usable in the other direction.
    auto chars = rope.chars(text.size());
    std::size_t count = 0;
    while (chars.prev())
        ++count;
    EXPECT_EQ(chars.offset(), 0u);
    std::size_t forward_count = 0;
    while (chars.next())
        ++forward_count;
    EXPECT_EQ(count, forward_count);
    EXPECT_EQ(chars.offset(), text.size());
}

// Random edits on a rope and a string must agree in text, structure and every conversion.
TEST(Rope, RandomEditsAgreeWithAString) {
    std::mt19937 rng(12345);
    // CR and LF are also atoms of their own, so edits join them into pairs and break pairs apart
    // at random. Each atom is valid UTF-8, so any sequence of them is too.
    const std::vector<std::string> atoms = {
        "a", "b", " ", "\n", "\r", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "word"};
    auto random_text = [&](std::size_t atoms_count) {
        std::string s;
        for (std::size_t i = 0; i < atoms_count; ++i)
            s += atoms[rng() % atoms.size()];
        return s;
    };
    // Moves back over continuation bytes to the start of the character. 0 and the end of the text
    // are boundaries already, and an offset past the end comes back unchanged.
    auto boundary = [&](const std::string& s, std::size_t at) {
        while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    std::string model = random_text(20000);
    Rope rope(model);
    for (int step = 0; step < 1500; ++step) {
        std::size_t a = boundary(model, rng() % (model.size() + 1));
        // Every tenth step takes a range of up to 8999 bytes, the others at most 39. The sum may
        // pass the end of the text, so the next line clamps it.
        std::size_t b = boundary(model, a + rng() % (step % 10 == 0 ? 9000 : 40));
        b = std::min(std::max(a, b), model.size());
        // Every seventh step inserts up to 2999 atoms, the others at most five; with no atoms the
        // step is a pure deletion.
        std::string text = random_text(rng() % (step % 7 == 0 ? 3000 : 6));
        ASSERT_TRUE(rope.replace(a, b, text).has_value());
        model.replace(a, b - a, text);
        ASSERT_EQ(rope.len(), model.size());
        auto inv = rope.check_invariant();
        ASSERT_TRUE(inv.has_value()) << inv.error().message() << " at step " << step;
        if (step % 50 == 0) {
            ASSERT_EQ(rope.to_string(), model);
        }
        auto starts = line_starts(model);
        ASSERT_EQ(rope.line_breaks(), starts.size() - 1);
        for (int probe = 0; probe < 5; ++probe) {
            // `off` may fall inside a character. The line lookups take any byte offset, while the
            // UTF-16 conversions are probed at `cb`, the boundary at or before it.
            std::size_t off = rng() % (model.size() + 1);
            ASSERT_EQ(rope.line_of_offset(off), naive_line_of(model, off));
            std::size_t line = rng() % starts.size();
            ASSERT_EQ(rope.line_start(line), starts[line]);
            std::size_t cb = boundary(model, off);
            ASSERT_EQ(rope.offset_to_utf16(cb), naive_utf16(model, cb));
            ASSERT_EQ(rope.utf16_to_offset(naive_utf16(model, cb)), cb);
            // point_to_offset clamps the column to the line's content end.
            std::size_t column = rng() % 120;
            std::size_t line_end = line + 1 < starts.size() ? starts[line + 1] : model.size();
            std::size_t content_end = line_end;
            // LF is removed before CR, so a CR LF pair loses both bytes and a lone CR or LF one.
            // The comparison with the line's start keeps an empty line from reaching back into the
            // break before it.
            if (content_end > starts[line] && model[content_end - 1] == '\n')
                --content_end;
            if (content_end > starts[line] && model[content_end - 1] == '\r')
                --content_end;
            ASSERT_EQ(rope.point_to_offset({line, column}),
                      std::min(starts[line] + column, content_end));
            // The column is the plain byte distance from the line's start and is not clamped.
            // Offset 3 in "ab\r\ncd" is therefore {0, 3}, which point_to_offset() turns into 2:
            // the two are not inverse inside a break.
            ASSERT_EQ(rope.offset_to_point(off),
                      (Point{naive_line_of(model, off), off - starts[naive_line_of(model, off)]}));
        }
    }
    EXPECT_EQ(rope.to_string(), model);
}

TEST(Rope, ConversionsOnATallTreeAgreeWithALineIndex) {
    // A tree three levels deep, built whole and then edited in one batch and one by one, so its
    // lower nodes are made in every way the rope makes them; lines of many lengths, a few of them
    // ending in CR or CR LF, and a run of chunks without any break.
    std::mt19937 rng(99);
    std::string model;
    while (model.size() < 1'200'000) {
        std::size_t length = rng() % 7 == 0 ? 3000 : rng() % 90;
        model += std::string(length, 'a' + static_cast<char>(rng() % 26));
        model += rng() % 9 == 0 ? "\r\n" : rng() % 13 == 0 ? "\r" : "\n";
        // A step before this adds at most 3002 bytes, so the window cannot be jumped over, and the
        // 20,000 bytes added here lead out of it. The long run thus occurs exactly once.
        if (model.size() > 600'000 && model.size() < 610'000)
            model += std::string(20'000, 'z');
    }
    Rope rope(model);
    std::vector<Replacement> batch;
    // The step is at least 1, so the offsets rise strictly, as in the other batches. The text is
    // ASCII, so each of them is a character boundary.
    for (std::size_t at = 500; at < model.size(); at += 1 + rng() % 8000)
        batch.push_back({at, at, rng() % 5 == 0 ? "\n" : "xy"});
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        model.insert(it->start, it->text);
    ASSERT_TRUE(rope.replace_all(batch).has_value());
    for (int k = 0; k < 20; ++k) {
        std::size_t at = rng() % model.size();
        ASSERT_TRUE(rope.replace(at, at, "\n").has_value());
        model.insert(at, "\n");
    }
    auto inv = rope.check_invariant();
    ASSERT_TRUE(inv.has_value()) << inv.error().message();
    ASSERT_EQ(rope.to_string(), model);

    const auto starts = line_starts(model);
    ASSERT_EQ(rope.line_breaks(), starts.size() - 1);
    for (int probe = 0; probe < 20000; ++probe) {
        std::size_t off = rng() % (model.size() + 1);
        // The same search as naive_line_of(), but on starts computed once; the helper would scan
        // more than a megabyte for each of the 20,000 probes.
        std::size_t line =
            static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), off) -
                                     starts.begin()) -
            1;
        ASSERT_EQ(rope.offset_to_point(off), (Point{line, off - starts[line]})) << off;
        ASSERT_EQ(rope.line_of_offset(off), line) << off;
        std::size_t end = line + 1 < starts.size() ? starts[line + 1] : model.size();
        if (end > starts[line] && model[end - 1] == '\n')
            --end;
        if (end > starts[line] && model[end - 1] == '\r')
            --end;
        // Half of the columns belong to a real offset, the rest go up to 3999 and so run past the
        // end of most lines, where the result must be clamped.
        std::size_t column = rng() % 2 == 0 ? off - starts[line] : rng() % 4000;
        ASSERT_EQ(rope.point_to_offset({line, column}), std::min(starts[line] + column, end))
            << line << ":" << column;
        ASSERT_EQ(rope.line_start(line), starts[line]);
    }
}

TEST(Rope, ReplaceAllGivesTheTextOfOneReplaceAfterAnother) {
    std::mt19937 rng(777);
    const std::vector<std::string> atoms = {
        "a", "bc", " ", "\n", "\r", "\r\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "word"};
    // Without CR a chunk's edits can be carried over onto its old counts and break table.
    const std::vector<std::string> no_cr = {"a", "bc", " ", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    bool plain = false;
    auto random_text = [&](std::size_t count) {
        // `plain` is captured by reference and read at each call, so the rounds below can switch
        // the alphabet.
        return testing::random_text(rng, plain ? no_cr : atoms, count);
    };
    using testing::boundary;
    auto check = [](const std::string& model, const std::vector<Replacement>& batch) {
        Rope one_by_one(model), at_once(model);
        // Batch offsets refer to the original text, so single replaces have to add what earlier
        // ones changed. With {10, 10, "x"}, {100, n - 100, ""} and {n, n, "\r"} the shift is 1 and
        // then 201 - n, so the last edit lands at 201, the end of what is left. It is signed
        // because deletions make it negative.
        std::ptrdiff_t shift = 0;
        for (const Replacement& r : batch) {
            auto s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.start) + shift);
            auto e = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.end) + shift);
            ASSERT_TRUE(one_by_one.replace(s, e, r.text).has_value());
            shift += static_cast<std::ptrdiff_t>(r.text.size()) -
                     static_cast<std::ptrdiff_t>(r.end - r.start);
        }
        ASSERT_TRUE(at_once.replace_all(batch).has_value());
        ASSERT_EQ(at_once.to_string(), one_by_one.to_string());
        auto inv = at_once.check_invariant();
        ASSERT_TRUE(inv.has_value()) << inv.error().message();
        ASSERT_EQ(at_once.line_breaks(), one_by_one.line_breaks());
    };

    // Seams of chunks: a CR typed before a chunk that starts with LF, an LF after one ending in
    // CR, everything deleted, a deletion over several chunks, insertions at one offset, the end.
    std::string lines;
    for (int i = 0; lines.size() < 20000; ++i)
        lines += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    // Used only to learn where the chunks of this text end; the edits are made on the ropes that
    // check() builds from the same text.
    Rope probe(lines);
    std::size_t seam = probe.chunks(0).chunk().end();
    std::size_t n = lines.size();
    const std::string big(9000, 'q');
    struct Case {
        const char* name;
        std::vector<Replacement> batch;
    };
    const std::vector<Case> cases = {
        {"CR and LF typed on both sides of a seam", {{seam, seam, "\r"}, {seam, seam, "\n"}}},
        {"everything deleted", {{0, n / 2, ""}, {n / 2, n, ""}}},
        {"a deletion over several chunks", {{10, 10, "x"}, {100, n - 100, ""}, {n, n, "\r"}}},
        {"insertions at one offset keep their order", {{5, 5, "one"}, {5, 5, "two"}}},
        {"a text far larger than a chunk", {{0, 0, big}, {n, n, "end"}}},
        {"every chunk's first byte", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Replacement> batch = c.batch;
        // An empty batch marks the row that depends on the chunk layout and is filled in here: the
        // first byte of each chunk becomes a CR, right behind the previous chunk's end.
        if (batch.empty())
            for (ChunkCursor k = probe.chunks(0); k.valid(); k.next())
                batch.push_back({k.chunk().start, k.chunk().start + 1, "\r"});
        check(lines, batch);
    }

    for (int round = 0; round < 300; ++round) {
        plain = round % 2 == 1;
        // Every fifth round has a text of only 40 atoms for up to 61 replacements, so many of them
        // meet at the same offsets.
        std::string model = random_text(round % 5 == 0 ? 40 : 6000);
        std::size_t count = 2 + rng() % 60;
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i < 2 * count; ++i)
            cuts.push_back(boundary(model, rng() % (model.size() + 1)));
        // Sorting 2 * count cuts and taking them in pairs gives ranges that rise and never
        // overlap, though they may touch or be empty. A third of them become insertions at their
        // start.
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::string> texts;
        // The single "\r" does not depend on `plain`, so now and then a CR enters a text that had
        // none.
        for (std::size_t i = 0; i < count; ++i)
            texts.push_back(rng() % 4 == 0    ? std::string()
                            : rng() % 50 == 0 ? std::string("\r")
                                              : random_text(rng() % 4));
        std::vector<Replacement> batch;
        for (std::size_t i = 0; i < count; ++i)
            batch.push_back(
                {cuts[2 * i], rng() % 3 == 0 ? cuts[2 * i] : cuts[2 * i + 1], texts[i]});
        SCOPED_TRACE("round " + std::to_string(round));
        check(model, batch);
    }
}

TEST(Rope, OffsetCursorAnswersAsTheRope) {
    std::mt19937 rng(99);
    const std::vector<std::string> atoms = {"a", "\n", "long line ", "\xC3\xA9", "\r", "\r\n"};
    // Stretches of all-ASCII, CR-free and mixed text, so some chunks answer from their counts.
    std::string text;
    while (text.size() < 100000) { // several parents of leaves
        // Only the first `kinds` atoms are drawn, so their order matters: three give ASCII without
        // CR, four add é, five a lone CR and six CR LF.
        std::size_t kinds = 3 + rng() % 4;
        for (std::size_t end = text.size() + 3000; text.size() < end;)
            text += atoms[rng() % kinds];
    }
    Rope rope(text);
    OffsetCursor cursor(rope);
    std::size_t o = 0;
    for (int step = 0; step < 20000; ++step) {
        // Mostly small steps forward, sometimes a jump either way, and the end.
        std::size_t r = rng() % 100;
        // 80 of 100 steps move up to 39 bytes forward, 15 jump anywhere, including back or past
        // the end, and 5 go to the end. The next line allows at most five bytes past it.
        o = r < 80 ? o + rng() % 40 : r < 95 ? rng() % (text.size() + 10) : text.size();
        o = std::min(o, text.size() + 5);
        // Each kind of lookup in turn, reading bytes first so that a byte at a chunk's end moves
        // the cursor on before the next point and line.
        std::size_t kind = rng() % 3;
        if (kind == 0 && o > 0) {
            ASSERT_EQ(cursor.byte(o - 1), rope.byte_at(o - 1)) << o;
        }
        if (kind == 1) {
            ASSERT_EQ(cursor.byte(o), rope.byte_at(o)) << o;
            ASSERT_EQ(cursor.is_char_boundary(o), rope.is_char_boundary(o)) << o;
        }
        if (kind == 2) {
            ASSERT_EQ(cursor.is_cr(o), rope.byte_at(o) == '\r') << o;
        }
        // Point and line are asked for in every step, whatever lookup came before, so they must
        // not depend on where that one left the cursor.
        ASSERT_EQ(cursor.point(o), rope.offset_to_point(o)) << o;
        ASSERT_EQ(cursor.line(o), rope.line_of_offset(o)) << o;
        // Without going back to 0, the small steps would stay at the end until the next jump.
        if (o >= text.size())
            o = 0;
    }
    Rope empty;
    OffsetCursor none(empty);
    EXPECT_EQ(none.point(3), Point{});
    EXPECT_EQ(none.byte(0), 0);
}

TEST(Rope, ReplaceAllRejectsABadBatchWhole) {
    // The literal is split because 'd', 'e' and 'f' would be read as more digits of the escape. é
    // covers bytes 3 and 4, and the text is 8 bytes long.
    Rope rope("abc\xC3\xA9"
              "def");
    // The first replacement of each batch is valid by itself, so a rope that applied entries
    // before checking them all would show an "x" in the text.
    const std::vector<std::vector<Replacement>> bad = {
        {{0, 1, "x"}, {4, 5, "y"}},    // inside a character
        {{2, 5, "x"}, {3, 6, "y"}},    // overlapping
        {{0, 1, "x"}, {9, 12, "y"}},   // past the end
        {{0, 1, "x"}, {1, 1, "\xFF"}}, // invalid text
    };
    for (const auto& batch : bad) {
        EXPECT_FALSE(rope.replace_all(batch).has_value());
        EXPECT_EQ(rope.to_string(), "abc\xC3\xA9"
                                    "def");
    }
}

TEST(Rope, CharCountAgreesWithCountingTheCopiedText) {
    std::mt19937 rng(777);
    const std::vector<std::string> atoms = {
        "a", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "word "};
    std::string model;
    while (model.size() < 5 * Rope::max_chunk)
        model += atoms[rng() % atoms.size()];
    Rope rope(model);
    auto boundary = [&](std::size_t at) {
        while (at > 0 && at < model.size() &&
               (static_cast<unsigned char>(model[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    // Counts the bytes that begin a character in the copied range, so CR LF counts as two
    // characters.
    auto plain = [&](std::size_t a, std::size_t b) {
        std::size_t n = 0;
        for (unsigned char c : rope.text_in(a, b))
            n += (c & 0xC0) != 0x80;
        return n;
    };
    for (int probe = 0; probe < 400; ++probe) {
        std::size_t a = boundary(rng() % (model.size() + 1));
        std::size_t b = boundary(std::min(model.size(), a + rng() % (probe % 4 ? 30 : 9000)));
        ASSERT_EQ(rope.char_count(a, b), plain(a, b)) << a << ".." << b;
    }
    // An end past the text is clamped, and a reversed range counts 0 rather than wrapping around.
    EXPECT_EQ(rope.char_count(0, model.size() + 100), plain(0, model.size()));
    EXPECT_EQ(rope.char_count(10, 3), 0u);
    EXPECT_EQ(Rope().char_count(0, 5), 0u);
}

} // namespace
} // namespace kiv::text
