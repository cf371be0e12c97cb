// File references found in pasted traces and logs of several languages.
#include "workspace/trace_view/parse.h"

#include <gtest/gtest.h>

namespace kiv::workspace::trace_view {
// GoogleTest finds this printer through argument-dependent lookup, so it has to stay in the
// namespace of RawRef. A failed comparison then prints a.rs:3 or a.rs:3:14 instead of the raw
// bytes of the struct.
void PrintTo(const RawRef& r, std::ostream* os) {
    *os << r.path << ":" << r.line;
    if (r.column)
        *os << ":" << *r.column;
}
} // namespace kiv::workspace::trace_view

namespace {

using kiv::workspace::trace_view::parse_references;
using kiv::workspace::trace_view::RawRef;
using Refs = std::vector<RawRef>;

// Leaving out col gives nullopt, which is not equal to a column of 1, so a row that expects a line
// alone also checks that no column was found.
RawRef ref(std::string path, std::uint64_t line, std::optional<std::uint64_t> col = std::nullopt) {
    return RawRef{std::move(path), line, col};
}

TEST(TraceReferences, PastedTracesOfSeveralLanguages) {
    struct Case {
        const char* name;
        std::string text;
        Refs want;
    } cases[] = {
        {"python traceback",
         "Traceback (most recent call last):\n"
         "  File \"/srv/app/manage.py\", line 22, in <module>\n"
         "    main()\n"
         "  File \"/srv/app/models.py\", line 88, in save\n"
         "  File \"<stdin>\", line 1\n"
         "ValueError: bad\n",
         {ref("/srv/app/manage.py", 22), ref("/srv/app/models.py", 88)}},
        {"rust panic and compiler error",
         "thread 'main' panicked at src/main.rs:10:5:\n"
         "error[E0308]: mismatched types\n"
         "  --> src/lib.rs:3:14\n",
         {ref("src/main.rs", 10, 5), ref("src/lib.rs", 3, 14)}},
        {"gcc diagnostics",
         "src/widget.cpp:41:17: error: 'foo' was not declared\n"
         "./include/a.h:7:1: note: declared here\n",
         {ref("src/widget.cpp", 41, 17), ref("./include/a.h", 7, 1)}},
        {"node stack",
         "TypeError: x is undefined\n"
         "    at Object.<anonymous> (/home/u/app/index.js:5:11)\n"
         "    at Module._compile (node:internal/modules/cjs/loader:1105:14)\n",
         // A slash inside a module name starts a path of its own; it resolves to nothing.
         {ref("/home/u/app/index.js", 5, 11), ref("/modules/cjs/loader", 1105, 14)}},
        {"go test failure",
         "--- FAIL: TestX (0.00s)\n    main_test.go:12: want 1\n",
         {ref("main_test.go", 12)}},
        {"java frame", "\tat com.acme.App.run(App.java:31)\n", {ref("App.java", 31)}},
        {"file address", "see file:///tmp/x.rs:3:4 here", {ref("/tmp/x.rs", 3, 4)}},
        {"relative and home",
         "at ./lib/a.js:7 and ~/notes.txt:2",
         {ref("./lib/a.js", 7), ref("~/notes.txt", 2)}},
        {"numbers are not files", "version 3.14:15 but docs/1.0:3", {ref("docs/1.0", 3)}},
        {"zero, overflow, trailing dot",
         "a.rs:0 a.rs:3:0 a.rs:99999999999999999999 foo.:3",
         {ref("a.rs", 3)}},
        {"non-ASCII digits", "x.py:\u0663 ok.py:4", {ref("ok.py", 4)}},
        {"duplicates and columns",
         "x.py:4 x.py:4 x.py:4:1 x.py:4:2 x.py:4",
         {ref("x.py", 4), ref("x.py", 4, 1), ref("x.py", 4, 2)}},
        {"framing trimmed", "(see [src/a.rs:9])", {ref("src/a.rs", 9)}},
        {"python frame with a trailing dot", "File \"weird.\", line 3", {}},
        {"empty", "", {}},
    };
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(parse_references(c.text), c.want) << c.name;
}

TEST(TraceReferences, OrderIsThatOfTheTextNotOfThePatterns) {
    // The first reference has the plain path:line form, the second the quoted Python form.
    // Collecting all matches of one form before the other could put y.py first.
    auto refs = parse_references("a/b.py:3\n  File \"/x/y.py\", line 9\n");
    EXPECT_EQ(refs, (Refs{ref("a/b.py", 3), ref("/x/y.py", 9)}));
}

TEST(TraceReferences, StopsAtFiveHundredInTextOrder) {
    std::string text;
    // Each name is new, so folding duplicates cannot shorten the list; only the cap brings 600
    // references down to 500.
    for (int i = 1; i <= 600; ++i)
        text += "f" + std::to_string(i) + ".c:1\n";
    auto refs = parse_references(text);
    ASSERT_EQ(refs.size(), 500u);
    EXPECT_EQ(refs.front().path, "f1.c");
    EXPECT_EQ(refs.back().path, "f500.c");
}

TEST(TraceReferences, InvalidUtf8AndLongRunsNeverFail) {
    // The space after \xfe ends the escape: b, a and d are hex digits and would otherwise be read
    // as part of it.
    std::string text = "\xff\xfe bad.c:4 ";
    text += std::string(200000, 'a');
    text += ".b";
    EXPECT_EQ(parse_references(text).front(), ref("bad.c", 4));
}

std::string dotted(std::size_t bytes) {
    std::string text;
    // Two bytes are added at a time, so an odd size comes out one byte longer; the reserve covers
    // that.
    text.reserve(bytes + 2);
    while (text.size() < bytes)
        text += "a.";
    return text;
}

// Long runs that every start position of the plain-path pattern used to scan to their end: the
// parse must stay linear, and references around them are still found.
TEST(TraceReferences, LongDottedRunsStayLinearAndKeepTheirNeighbours) {
    // The sizes are what makes a rescan from each start visible: 1,000,000 bytes would cost around
    // 10^12 steps instead of 10^6.
    struct Case {
        const char* name;
        std::string text;
        Refs want;
    } cases[] = {
        {"520 KB without a colon", dotted(520'000), {}},
        {"1 MB without a colon, a reference on the next line",
         dotted(1'000'000) + "\nsrc/a.rs:3\n",
         {ref("src/a.rs", 3)}},
        {"1 MB ending in a line number", dotted(1'000'000) + "~:1", {}},
        {"1 MB broken by a tilde before the colon",
         dotted(500'000) + "~" + dotted(500'000) + ":7",
         {}},
        {"a reference after a long run on its line",
         dotted(300'000) + "a src/b.rs:4:2 " + dotted(300'000) + ":",
         {ref("src/b.rs", 4, 2)}},
        {"a short path at the end of a long run of path characters",
         dotted(200'000) + "~/x.py:12",
         {ref("~/x.py", 12)}},
        {"a path longer than the window is no reference", std::string(5000, 'b') + ".rs:2", {}},
        {"colons all along a long run",
         [] {
             // Six bytes per round give 66,667 mentions of k.c:1, folded into one. The letter
             // after the second colon keeps it from being read as a column.
             std::string t;
             while (t.size() < 400'000)
                 t += "k.c:1:";
             return t;
         }(),
         {ref("k.c", 1)}},
        {"many frames without a closing quote",
         [] {
             // 100,000 opening quotes, of which only the last is followed by a path, a closing
             // quote and a line number.
             std::string t;
             while (t.size() < 600'000)
                 t += "File \"";
             return t + "x.py\", line 3";
         }(),
         {ref("x.py", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_references(c.text), c.want) << c.name;
}

TEST(TraceReferences, ACancelledParseStopsAndAnswersNothing) {
    // The flag is raised before the call, so the outcome does not depend on the timing of a second
    // thread.
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(parse_references("src/a.rs:3\nsrc/b.rs:4\n", &cancelled), Refs{});
    // The same flag, lowered, must give a full answer again: a cancelled parse leaves nothing
    // behind for the next one.
    cancelled = false;
    EXPECT_EQ(parse_references("src/a.rs:3\n", &cancelled), Refs{ref("src/a.rs", 3)});
}

} // namespace
