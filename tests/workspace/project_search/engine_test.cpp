// The project search engine over small files in a scratch folder: patterns and options, the
// per-file limits (size, NUL probe, match caps), display lines, ordering, and the files that must
// never block or be read unbounded.
#include "workspace/project_search/engine.h"

#include "scratch_project.h"
#include "support/temp_env.h"
#include "text/pattern.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace kiv::workspace::project_search;
using kiv::ByteRange;
namespace fs = std::filesystem;
using kiv::testing::TempDir;
using kiv::testing::write_text;

struct Project : kiv::workspace::project_search::testing::ScratchProject {
    Results find(std::string_view query, bool match_case = false, bool whole_word = false,
                 bool regex = false) const {
        return search(dir.path(), files, query, match_case, whole_word, regex);
    }
};

std::vector<std::string> found_texts(const Results& r, std::string_view text_of_all) {
    std::vector<std::string> out;
    for (const Match& m : r.matches)
        out.emplace_back(text_of_all.substr(m.range.start, m.range.end - m.range.start));
    return out;
}

TEST(ProjectSearchEngine, QueriesMatchAsTheirOptionsSay) {
    const std::string text = "use a.b;\naxb Foo foo FOO\nfoobar bar or foo\nuse\n";
    struct Case {
        const char* query;
        bool match_case, whole_word, regex;
        std::vector<std::string> expected;
    } cases[] = {
        {"a.b", false, false, false, {"a.b"}},
        {"Foo", false, false, false, {"Foo", "foo", "FOO", "foo", "foo"}},
        {"Foo", true, false, false, {"Foo"}},
        {"foo|bar", false, true, true, {"Foo", "foo", "FOO", "bar", "foo"}},
        {"^use", false, false, true, {"use"}},
        {"use$", false, false, true, {}}, // $ is the end of the text only, not before its LF
        {"(x)", false, false, false, {}},
    };
    Project p;
    p.add("f.txt", text);
    for (const Case& c : cases) {
        Results r = p.find(c.query, c.match_case, c.whole_word, c.regex);
        EXPECT_FALSE(r.error_message) << c.query;
        EXPECT_EQ(found_texts(r, text), c.expected) << c.query;
    }
    EXPECT_EQ(p.find("^use", false, false, true).matches.at(0).range, (ByteRange{0, 3}));
}

// A query matched with case that needs one of a few texts passes over the files holding none of
// them; what it finds is what the same query finds as a pattern that cannot be read that way.
TEST(ProjectSearchEngine, QueriesThatNeedATextFindWhatTheirPlainPatternFinds) {
    Project p;
    p.add("a.txt", "TODO here\nno FIXME there\ntodo\n");
    p.add("b.txt", "nothing to do\n");
    p.add("c.txt", "ab abc abd\n");
    p.add("d.txt", "x\r\nTODO\r\n\xff FIXME\n");
    struct Case {
        const char* query;
        bool whole_word, regex;
        std::optional<std::size_t> matches;
    } cases[] = {
        {"TODO|FIXME", false, true, 4},    {"abc|ab", false, true, 3},   {"ab|abc", true, true, 2},
        {"TODO", false, false, 2},         {"FIXME", true, false, 2},    {"to do", false, false, 1},
        {"x|", false, true, std::nullopt}, {"T.DO|FIX", false, true, 4},
    };
    for (const Case& c : cases) {
        std::string plain = c.regex ? c.query : kiv::text::escape_pattern(c.query);
        Results fast = p.find(c.query, true, c.whole_word, c.regex);
        Results slow = p.find("(?:" + plain + ")", true, c.whole_word, true);
        if (c.matches) {
            EXPECT_EQ(fast.matches.size(), *c.matches) << c.query;
        }
        EXPECT_FALSE(slow.matches.empty()) << c.query;
        EXPECT_TRUE(fast.matches == slow.matches) << c.query;
    }
}

// The literal prefilter passes over a file only when the plain pattern finds nothing in it:
// each literal at every offset around the scan's 32-byte blocks and the file's end, near misses
// that share the bytes the scan tests, and texts whose searched form differs from their bytes.
TEST(ProjectSearchEngine, TheLiteralPrefilterKeepsEveryFileThePlainPatternMatches) {
    Project p;
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789 ";
    auto text_of = [&](std::size_t length) {
        std::string text;
        while (text.size() < length)
            text += filler;
        text.resize(length);
        return text;
    };
    int n = 0;
    auto add = [&](const std::string& text) { p.add("f" + std::to_string(1000 + n++), text); };
    // The last is longer than a block.
    for (const std::string literal :
         {"TODO", "FIXME", "Q", "gr\u00f6\u00dfe", "LONG_literal_that_runs_past_32_bytes_X"}) {
        for (std::size_t length :
             {literal.size(), std::size_t{31}, std::size_t{40}, std::size_t{70}}) {
            for (std::size_t at = 0; at + literal.size() <= length; ++at) {
                std::string text = text_of(length);
                text.replace(at, literal.size(), literal);
                add(text);
                // The same with a middle byte changed: the first and last still agree.
                if (literal.size() > 2) {
                    text[at + 1] = '#';
                    add(text);
                }
            }
        }
    }
    // Many of each in one file, on both sides of block edges and at its very end.
    std::string mixed = text_of(300);
    for (std::size_t at : {3, 28, 31, 60, 64, 95, 126, 159, 160, 191, 222, 250, 296})
        mixed.replace(at, at % 2 ? 4 : 1, at % 2 ? "TODO" : "Q");
    for (std::size_t at : {9, 33, 70, 127, 192, 230, 263, 290})
        mixed.replace(at, 5, "FIXME");
    add(mixed);
    add(text_of(61) + "FIXME\nTODO");
    add("TODO\r\nx\xff\xfe"
        "FIXME\xff\n");
    add("a\r\nb \xe2\x82 c\n");
    // A NUL in the probe skips the file for both; one after it does not.
    add(std::string("bin\0ary TODO Q FIXME\n", 22));
    add(std::string(NUL_PROBE_BYTES, 'y') + std::string("\0TODO\n", 6));
    struct Case {
        const char* query;
        bool match_case, regex;
    } cases[] = {
        {"TODO", true, false},
        {"FIXME", true, false},
        {"Q", true, false},
        {"gr\u00f6\u00dfe", true, false},
        {"TODO|FIXME", true, true},
        {"Q|FIXME|gr\u00f6\u00dfe", true, true},
        {"Z|Y|W|Q|FIXME|TODO", true, true},
        {"Z|Y|W|V|U|Q|FIXME|TODO|LONG_literal_that_runs_past_32_bytes_X", true, true},
        {"LONG_literal_that_runs_past_32_bytes_X", true, false},
        {"todo", false, false},
        {"T.DO|FIX", true, true},
        {"^TODO", true, true},
        // Texts that exist only once invalid bytes are replaced or CR LF is turned into LF.
        {"\ufffd", true, false},
        {"\ufffdFIXME\ufffd", true, false},
        {"a\nb", true, false},
        {"\ufffd c|Q", true, true},
    };
    for (const Case& c : cases) {
        std::string plain = c.regex ? c.query : kiv::text::escape_pattern(c.query);
        Results fast = p.find(c.query, c.match_case, false, c.regex);
        Results slow = p.find("(?:" + plain + ")", c.match_case, false, true);
        EXPECT_FALSE(slow.matches.empty()) << c.query;
        EXPECT_EQ(fast.matches.size(), slow.matches.size()) << c.query;
        EXPECT_TRUE(fast.matches == slow.matches) << c.query;
    }
}

// A file rewritten after the list was made is searched as it is now, whatever its size was.
TEST(ProjectSearchEngine, AFileChangedSinceTheListWasMadeIsSearchedAsItIsNow) {
    Project p;
    p.add("a.txt", "TODO\n");
    p.add("b.txt", std::string(20000, 'x') + "TODO\n");
    ASSERT_EQ(p.find("TODO|FIXME", true, false, true).matches.size(), 2u);
    write_text(p.dir.path() / "a.txt", std::string(20000, 'y') + "\nFIXME TODO\n");
    write_text(p.dir.path() / "b.txt", "FIXME\n");
    Results r = p.find("TODO|FIXME", true, false, true);
    std::vector<std::string> found;
    for (const Match& m : r.matches)
        found.push_back(m.relative_path + ":" + std::to_string(m.line) + ":" + m.line_text);
    EXPECT_EQ(found, (std::vector<std::string>{"a.txt:1:FIXME TODO", "a.txt:1:FIXME TODO",
                                               "b.txt:0:FIXME"}));
}

// Queries that start with s or k (whose cases include U+017F and U+212A) take another road
// through the matcher; what they find is the same.
TEST(ProjectSearchEngine, CaselessQueriesStartingWithManyCasedLettersFindTheSame) {
    const std::string text = "sasas SAS \u017fas kay \u212aAY skay\nsas\n";
    struct Case {
        const char* query;
        bool whole_word;
        std::vector<std::string> expected;
    } cases[] = {
        {"sas", false, {"sas", "SAS", "\u017fas", "sas"}},
        {"sas", true, {"SAS", "\u017fas", "sas"}},
        {"kay", false, {"kay", "\u212aAY", "kay"}},
        {"skay", true, {"skay"}},
        {"kk", false, {}},
    };
    Project p;
    p.add("f.txt", text);
    for (const Case& c : cases)
        EXPECT_EQ(found_texts(p.find(c.query, false, c.whole_word), text), c.expected) << c.query;
}

// A literal searched without case (or the literal a caseless pattern starts with) is looked for
// by a run of its characters whose cases are all single ASCII bytes, the pattern confirming each
// start: it finds what the same literal finds as a pattern, whole words or not, whatever cases,
// folds of other lengths (U+212A, U+017F, non-ASCII letters), block edges, overlaps and invalid
// bytes the texts hold.
TEST(ProjectSearchEngine, CaselessLiteralsFindWhatTheirPlainPatternFinds) {
    Project p;
    int n = 0;
    auto add = [&](const std::string& text) { p.add("f" + std::to_string(1000 + n++), text); };
    const std::string filler = "abcdefghij lmnopqr tuvwxyz0123456789_";
    auto text_of = [&](std::size_t length) {
        std::string text;
        while (text.size() < length)
            text += filler;
        text.resize(length);
        return text;
    };
    const std::vector<std::string> needles = {
        "static_assert",
        "STATIC_ASSERT",
        "\u017ftatic_a\u017f\u017fert",
        "kay",
        "\u212aay",
        "Okay",
        "ask",
        "sk",
        "x",
        "Q_",
        "a.b",
        "aaa",
        "aXa",
        "gr\u00f6\u00dfe",
        "GR\u00d6SSE",
        "\u00e5ngstr\u00f6m",
        "\u212bngstr\u00f6m",
        "caf\u00e9 au lait",
        "\u0394elta",
        "\u03c3\u03c2\u03a3",
        "L\u00f6ng_n\u00e4me_that_runs_past_32_bytes_of_a_block"};
    for (const std::string& needle : needles) {
        for (std::size_t length :
             {needle.size(), std::size_t{31}, std::size_t{33}, std::size_t{70}})
            for (std::size_t at = 0; at + needle.size() <= length; at += 3) {
                std::string text = text_of(length);
                text.replace(at, needle.size(), needle);
                add(text);
            }
        add(needle + " " + needle + needle + "\r\n" + needle);
    }
    // Overlapping and near misses, folds of other lengths, words, invalid bytes and CR LF.
    add("aaaaaa aXaXa aXaXaXa sasas \u017fa\u017f \u212aAY kAy OKAY o\u212aay Okay\n");
    add("STATIC_ASSERT(x); Static_Assert \u017ftatic_a\u017f\u017fert STATIC_ASSER static_assert");
    add("\xff static_assert\xfe\r\nstatic_\r\nassert STATIC_assert\r\n");
    add("x_static_assert_y static_assert() static_asserts (static_assert)\n");
    add("GR\u00d6\u00dfE gr\u00d6\u1e9eE grosse gr\u00f6sse \u00c5NGSTR\u00d6M "
        "\u212bngstr\u00f6m\n");
    add("CAF\u00c9 AU LAIT caf\u00e9 au lait \u03b4ELTA \u03a3\u03a3\u03a3 \u03c3\u03c3\u03c3 "
        "\u03c2\u03c3\u03c3\n");
    add(text_of(60) + "static_assert");
    add("static_assert" + text_of(60));
    // Patterns that start with a literal are looked for by it too; "(?:)" in front hides it.
    add("std::vector<int> STD::MAP<k> std::Vector std::set<x> \u017ftd::map< std::map<\n"
        "staaatic stttatic_x std|x a]b a|b Q_y okay! xy sky SKY static stttatic sy \u017fk\u212ay "
        "stdx\n");
    const std::vector<std::string> patterns = {"std::(vector|map)<",
                                               "std::(?:vector|map)<",
                                               "sta+tic",
                                               "sta?tic",
                                               "st{1,3}atic",
                                               "std[|]x",
                                               "a[]|]b",
                                               "Q_(?:x|y)",
                                               "okay(?=!)",
                                               "x\\Ky",
                                               "s\\Ky",
                                               "std::\\w+",
                                               "sk.y",
                                               "std\\|x",
                                               "ok|sky",
                                               "st(?i)d::map",
                                               "std(x)?"};
    for (const std::string& pattern : patterns) {
        for (bool whole_word : {false, true}) {
            Results fast = p.find(pattern, false, whole_word, true);
            Results slow = p.find("(?:)" + pattern, false, whole_word, true);
            EXPECT_FALSE(slow.matches.empty()) << pattern;
            EXPECT_EQ(fast.matches.size(), slow.matches.size()) << pattern << " " << whole_word;
            EXPECT_TRUE(fast.matches == slow.matches) << pattern << " " << whole_word;
        }
    }
    for (const std::string& needle : needles) {
        for (bool whole_word : {false, true}) {
            Results fast = p.find(needle, false, whole_word, false);
            Results slow =
                p.find("(?:" + kiv::text::escape_pattern(needle) + ")", false, whole_word, true);
            EXPECT_FALSE(slow.matches.empty()) << needle;
            EXPECT_EQ(fast.matches.size(), slow.matches.size()) << needle << " " << whole_word;
            EXPECT_TRUE(fast.matches == slow.matches) << needle << " " << whole_word;
        }
    }
}

// The premise of the caseless literal prefilter: matched without case, no character outside
// ASCII matches an ASCII character other than k and s, whose cases are also U+212A and U+017F.
TEST(ProjectSearchEngine, OnlyKAndSHaveCasesOutsideAscii) {
    std::string others;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x800) {
            others += static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            others += static_cast<char>(0xE0 | (c >> 12));
            others += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            others += static_cast<char>(0xF0 | (c >> 18));
            others += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            others += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        others += static_cast<char>(0x80 | (c & 0x3F));
    }
    std::string ascii_set = "[";
    for (int c = 1; c < 0x80; ++c)
        if (c != 'k' && c != 'K' && c != 's' && c != 'S')
            ascii_set += kiv::text::escape_pattern(std::string(1, static_cast<char>(c)));
    ascii_set += "]";
    auto found = [&](const std::string& pattern) {
        auto compiled = kiv::text::Pattern::compile(pattern, false);
        EXPECT_TRUE(compiled) << pattern;
        kiv::text::Matcher matcher(*compiled);
        std::vector<std::string> out;
        for (std::size_t at = 0;;) {
            kiv::text::PatternMatch m = matcher.find(others, at, true);
            if (m.kind != kiv::text::PatternMatch::Found)
                return out;
            out.push_back(others.substr(m.start, m.end - m.start));
            at = m.end;
        }
    };
    EXPECT_EQ(found(ascii_set), std::vector<std::string>{});
    EXPECT_EQ(found("k"), std::vector<std::string>{"\u212a"});
    EXPECT_EQ(found("s"), std::vector<std::string>{"\u017f"});
}

TEST(ProjectSearchEngine, APatternThatDoesNotCompileGivesItsErrorAndNoMatches) {
    Project p;
    p.add("f.txt", "(\n");
    Results r = p.find("(", false, false, true);
    ASSERT_TRUE(r.error_message);
    EXPECT_NE(r.error_message->find("missing closing parenthesis"), std::string::npos)
        << *r.error_message;
    EXPECT_TRUE(r.matches.empty());
    EXPECT_EQ(r.file_count, 0u);
    EXPECT_FALSE(r.truncated);
    // The same text as a literal is fine.
    EXPECT_EQ(p.find("(").matches.size(), 1u);
}

TEST(ProjectSearchEngine, APatternThatRunsAwayEndsItsFileInsteadOfHanging) {
    Project p;
    p.add("a.txt", "x " + std::string(30, 'a') + "!\n");
    p.add("b.txt", "x\n");
    auto started = std::chrono::steady_clock::now();
    Results r = p.find("x|(a+)+$", false, false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_FALSE(r.error_message);
    // a.txt keeps the match found before the limit; b.txt is searched as usual.
    ASSERT_EQ(r.matches.size(), 2u);
    EXPECT_EQ(r.matches[0].relative_path, "a.txt");
    EXPECT_EQ(r.matches[1].relative_path, "b.txt");
}

// A plain-path pattern tries every start of a long dotted line and scans it to the end each time:
// minutes for one find on a 1 MB line.
constexpr const char* DOTTED_PATH_REGEX =
    R"((?:~|\.{0,2}/)?[\w@+.\-]*(?:/[\w@+.\-]+)*\.[A-Za-z0-9_]+:(\d+))";

std::string dotted_line(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 2);
    while (text.size() < bytes)
        text += "a.";
    return text + "\n";
}

TEST(ProjectSearchEngine, ALongLineAPatternCannotFinishEndsItsFileAtTheTimeLimit) {
    Project p;
    p.add("b.txt", "see src/a.rs:3\n");
    p.add("long.txt", "ok.c:5\n" + dotted_line(1'000'000));
    const auto started = std::chrono::steady_clock::now();
    Results r = p.find(DOTTED_PATH_REGEX, false, false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, FILE_SCAN_LIMIT * 5);
    ASSERT_FALSE(r.error_message);
    // long.txt keeps what it found before the limit and says it was searched only in part.
    ASSERT_EQ(r.matches.size(), 2u);
    EXPECT_EQ(r.matches[0].relative_path, "b.txt");
    EXPECT_EQ(r.matches[1].relative_path, "long.txt");
    EXPECT_EQ(r.matches[1].line_text, "ok.c:5");
    EXPECT_EQ(r.partly_searched, 1u);
    // A search that finishes its files says nothing of the kind.
    EXPECT_EQ(p.find("src", false, false, true).partly_searched, 0u);
}

TEST(ProjectSearchEngine, ACancelStopsASearchInsideTheFileItIsMatching) {
    Project p;
    p.add("long.txt", dotted_line(1'000'000));
    std::atomic<bool> cancelled{false};
    auto search_done = std::async(std::launch::async, [&] {
        return search(p.dir.path(), p.files, DOTTED_PATH_REGEX, false, false, true, &cancelled);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancelled = true;
    search_done.wait();
    // Well before the file's own time limit would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, FILE_SCAN_LIMIT / 2);
    EXPECT_TRUE(search_done.get().matches.empty());
}

TEST(ProjectSearchEngine, FileSizeAndNulProbeDecideWhatIsSearched) {
    Project p;
    std::string exact(MAX_FILE_BYTES, 'x');
    exact.replace(exact.size() - 6, 6, "needle");
    p.add("exact.txt", exact);
    p.add("over.txt", exact + "x");
    std::string nul_in_probe(9000, 'y');
    nul_in_probe[NUL_PROBE_BYTES - 1] = '\0';
    nul_in_probe.replace(8500, 6, "needle");
    p.add("nul_8192.txt", nul_in_probe);
    std::string nul_after = nul_in_probe;
    nul_after[NUL_PROBE_BYTES - 1] = 'y';
    nul_after[NUL_PROBE_BYTES] = '\0';
    p.add("nul_8193.txt", nul_after);
    p.add("short_nul.txt", std::string("needle\0", 7));
    Results r = p.find("needle");
    std::vector<std::string> files;
    for (const Match& m : r.matches)
        files.push_back(m.relative_path);
    EXPECT_EQ(files, (std::vector<std::string>{"exact.txt", "nul_8193.txt"}));
}

TEST(ProjectSearchEngine, MatchCapsPerFileAndPerSearch) {
    Project p;
    std::string many;
    for (int i = 0; i < 251; ++i)
        many += "hit " + std::to_string(i) + "\n";
    p.add("many.txt", many);
    Results one = p.find("hit");
    ASSERT_EQ(one.matches.size(), MAX_MATCHES_PER_FILE);
    EXPECT_EQ(one.matches.back().line, 249u); // the first 250 by position
    EXPECT_FALSE(one.truncated);

    // 20 files of 250 = 5000: all kept; one match more anywhere: 5000 kept, truncated.
    Project q;
    std::string full;
    for (int i = 0; i < 250; ++i)
        full += "hit\n";
    for (int i = 0; i < 20; ++i)
        q.add("f" + std::to_string(100 + i) + ".txt", full);
    Results exact = q.find("hit");
    EXPECT_EQ(exact.matches.size(), MAX_MATCHES);
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.file_count, 20u);
    q.add("f099.txt", "hit\n"); // sorts first
    Results over = q.find("hit");
    EXPECT_EQ(over.matches.size(), MAX_MATCHES);
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.matches.front().relative_path, "f099.txt");
    EXPECT_EQ(over.matches.back().relative_path, "f119.txt");
    EXPECT_EQ(over.matches.back().line, 248u);
    EXPECT_EQ(over.file_count, 21u);
}

TEST(ProjectSearchEngine, ResultsAreOrderedByPathBytesWhateverTheListOrder) {
    Project p;
    p.add("a/b.rs", "x\n");
    p.add("a.rs", "x\nx\n");
    p.add("B.rs", "x\n");
    Results r = p.find("x");
    std::vector<std::string> order;
    for (const Match& m : r.matches)
        order.push_back(m.relative_path + ":" + std::to_string(m.line));
    EXPECT_EQ(order, (std::vector<std::string>{"B.rs:0", "a.rs:0", "a.rs:1", "a/b.rs:0"}));
    EXPECT_EQ(r.file_count, 3u);
    EXPECT_EQ(r.matches[0].path, p.dir.path() / "B.rs");
}

TEST(ProjectSearchEngine, LinesAreClippedAroundTheMatch) {
    std::string line300;
    for (int i = 0; i < 300; ++i)
        line300.push_back(char('a' + i % 26));
    struct Case {
        std::string line;
        std::size_t start, end;
        ClippedLine expected;
    } cases[] = {
        {"          foo", 10, 13, {"foo", 0, 3}},
        {"          foo", 8, 13, {"  foo", 0, 5}},
        {line300, 100, 103, {"\u2026" + line300.substr(60, 123) + "\u2026", 43, 46}},
        {line300, 20, 23, {line300.substr(0, 103) + "\u2026", 20, 23}},
        {line300, 250, 300, {"\u2026" + line300.substr(210), 43, 93}},
        // A match running past the line end is cut at the text's end.
        {"ab", 1, 5, {"ab", 1, 2}},
        // The window never splits a character: 'é' (2 bytes) straddles the window start.
        {std::string(59, 'x') + "\u00e9" + std::string(200, 'y'),
         100,
         101,
         {"\u2026\u00e9" + std::string(120, 'y') + "\u2026", 44, 45}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clip_line(c.line, c.start, c.end), c.expected) << c.line.size() << " " << c.start;
}

TEST(ProjectSearchEngine, EmptyMatchesAreRecordedUpToTheFileCap) {
    Project p;
    p.add("short.txt", "axxb");
    Results r = p.find("x*", false, false, true);
    std::vector<ByteRange> ranges;
    for (const Match& m : r.matches)
        ranges.push_back(m.range);
    // The empty match right behind "xx" is not one of its own.
    EXPECT_EQ(ranges, (std::vector<ByteRange>{{0, 0}, {1, 3}, {4, 4}}));

    Project q;
    q.add("long.txt", std::string(1000, 'a'));
    Results capped = q.find("x*", false, false, true);
    ASSERT_EQ(capped.matches.size(), MAX_MATCHES_PER_FILE);
    EXPECT_EQ(capped.matches[7].range, (ByteRange{7, 7}));
    EXPECT_EQ(capped.matches[7].text_range, (ByteRange{7, 7}));
}

TEST(ProjectSearchEngine, RangesCountTheTextWithLfEndsAndReplacementCharacters) {
    Project p;
    p.add("crlf.txt", "one\r\ntwo needle\r\nthree\r\n");
    p.add("bad.txt", "\xff\xfe needle\n");
    Results r = p.find("needle");
    ASSERT_EQ(r.matches.size(), 2u);
    const Match& bad = r.matches[0];
    EXPECT_EQ(bad.relative_path, "bad.txt");
    EXPECT_EQ(bad.line_text, "\ufffd\ufffd needle");
    EXPECT_EQ(bad.range, (ByteRange{7, 13}));
    EXPECT_EQ(bad.text_range, (ByteRange{7, 13}));
    const Match& crlf = r.matches[1];
    EXPECT_EQ(crlf.line, 1u);
    EXPECT_EQ(crlf.line_text, "two needle");
    EXPECT_EQ(crlf.range, (ByteRange{8, 14}));
    EXPECT_EQ(crlf.text_range, (ByteRange{4, 10}));
    // A pattern across the line end sees one LF.
    Results across = p.find("needle\\nthree", false, false, true);
    ASSERT_EQ(across.matches.size(), 1u);
    EXPECT_EQ(across.matches[0].range, (ByteRange{8, 20}));
    EXPECT_EQ(across.matches[0].text_range, (ByteRange{4, 10}));
}

TEST(ProjectSearchEngine, AnEmptyListOrACancelledSearchFindsNothing) {
    Project p;
    EXPECT_TRUE(p.find("x").matches.empty());
    p.add("f.txt", "x\n");
    std::atomic<bool> cancelled{true};
    Results r = search(p.dir.path(), p.files, "x", false, false, false, &cancelled);
    EXPECT_TRUE(r.matches.empty());
    cancelled = false;
    EXPECT_EQ(search(p.dir.path(), p.files, "x", false, false, false, &cancelled).matches.size(),
              1u);
}

// What stands at a listed path is not always a file: a FIFO must not hold a worker, a folder or
// a vanished entry is passed over.
TEST(ProjectSearchEngine, AFifoOrFolderInTheListIsSkippedWithoutBlocking) {
    Project p;
    p.add("a.txt", "x\n");
    ASSERT_EQ(::mkfifo((p.dir.path() / "fifo").c_str(), 0600), 0);
    p.files.push_back("fifo");
    fs::create_directories(p.dir.path() / "dir");
    p.files.push_back("dir");
    p.files.push_back("gone.txt");
    p.add("z.txt", "x\n");
    auto pending = std::async(std::launch::async, [&] { return p.find("x"); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the search blocked on the FIFO";
        std::_Exit(1); // the blocked worker cannot be joined
    }
    EXPECT_EQ(pending.get().matches.size(), 2u);
}

// A file whose size fstat gives as 0 is read by its content, and one whose content turns out
// longer than the limit is dropped rather than read on: /proc/self/maps of a process with many
// long-named mappings is such a file.
TEST(ProjectSearchEngine, AFileLongerThanItsSizeSaidIsReadOnlyToTheLimit) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 4; ++i)
        deep /= std::string(60, char('a' + i));
    fs::create_directories(deep);
    fs::path mapped = deep / "mapped-page";
    write_text(mapped, std::string(4096, 'm'));
    int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::size_t line = mapped.string().size() + 75;
    const std::size_t count = MAX_FILE_BYTES / line + 1000;
    std::vector<void*> maps;
    for (std::size_t i = 0; i < count; ++i) {
        void* m = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        ASSERT_NE(m, MAP_FAILED);
        maps.push_back(m);
    }
    ::close(fd);
    std::vector<std::string> files{"maps", "status"};
    Results r = search("/proc/self", files, "mapped-page|Name:", false, false, true);
    for (void* m : maps)
        ::munmap(m, 4096);
    ASSERT_FALSE(r.matches.empty());
    for (const Match& m : r.matches)
        EXPECT_EQ(m.relative_path, "status");
}

} // namespace
