/*
 * Checks which pieces of text count as references to a pull request, merge request or commit, and
 * what task each one becomes. The plain-text cases pass through one helper that prints the spans
 * found, so a table row can state the matched text and its task side by side. The link cases parse
 * Markdown and compare the printed blocks, where a run carries both its link and its task. The
 * remaining tests work on TaskRef values and hand-made runs, and cover URLs, host matching and the
 * dropping of repeats.
 */
#include "describe.h"
#include "markdown/convert.h"
#include "markdown/references.h"

#include <gtest/gtest.h>

namespace kiv::markdown::render {
namespace {

// Prints each span as its matched text, an equals sign and its task, joined by semicolons: "#12,
// !7" gives "#12=pr 12; !7=mr 7". No span gives an empty string, which is what the empty
// expectations in the tables mean.
std::string spans(std::string_view text, bool in_code = false) {
    std::string out;
    // Start and end are offsets into the text with the end exclusive, so the length is their
    // difference.
    for (const RefSpan& s : ref_spans(text, in_code))
        out += (out.empty() ? "" : "; ") + std::string(text.substr(s.start, s.end - s.start)) +
               "=" + describe(s.task);
    return out;
}

TEST(MarkdownReferences, short_and_path_forms_in_text) {
    struct Case {
        const char* text;
        bool in_code;
        const char* spans;
    };
    // A path form marks its number alone: in a URL ending in /pull/5 the span is the 5, and what
    // stands before /pull/ becomes the repository after the @. A path that starts with // gains
    // "https:", a bare host stays without a scheme, and a lone /pull/5 has no repository. Seven
    // digits on their own are a commit only in code or after the word commit and a space; a colon
    // between them breaks that.
    const Case cases[] = {
        {"see #12, !7 and a1b2c3d", false, "#12=pr 12; !7=mr 7; a1b2c3d=commit a1b2c3d"},
        {"C#12 a/#3 x=#4 #12a #12345678 ##5 !!6", false, ""},
        {"deadbee 1234567", false, ""},
        {"1234567", true, "1234567=commit 1234567"},
        {"Commit 1234567", false, "1234567=commit 1234567"},
        {"commit: 1234567", false, ""},
        {"https://github.com/o/r/pull/5 done", false, "5=pr 5@https://github.com/o/r"},
        {"//github.com/o/r/pull/5", false, "5=pr 5@https://github.com/o/r"},
        {"foo/pull/5", false, ""},
        {"/pull/5", false, "5=pr 5"},
        {"gitlab.com/g/p/-/merge_requests/8", false, "8=mr 8@gitlab.com/g/p"},
        // Other scripts' digits match \d but are no number: dropped, not guessed.
        {"#\u0663\u0664", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(c.text, c.in_code), c.spans) << c.text;
}

// Where a reference may start and end: the character before it, digits of other scripts, the
// length of a hex run, the word "commit" before digits only, and whether the text is code.
TEST(MarkdownReferences, edges_of_a_reference) {
    struct Case {
        const char* text;
        const char* spans;      // in text
        const char* code_spans; // in a code span
    };
    // Rows whose two results differ show where code is read more freely. "#12345678" has one digit
    // too many for a number, yet in code its digits pass as a commit. A hex run needs 7 to 40
    // characters, so the rows of 6 and 41 give nothing. In "COMMIT 1234567 and 7654321" the word
    // vouches for the run right after it, and the second run counts in code alone.
    const Case cases[] = {
        {"#12", "#12=pr 12", "#12=pr 12"},
        {"a#12", "", ""},
        {"(#12)", "#12=pr 12", "#12=pr 12"},
        {"x#1 #2", "#2=pr 2", "#2=pr 2"},
        {"\u00e9#12", "", ""},
        {"\u00a0#12", "#12=pr 12", "#12=pr 12"},
        {"\u00ab#12\u00bb \u2014!7", "#12=pr 12; !7=mr 7", "#12=pr 12; !7=mr 7"},
        {"#12\u00e9", "", ""},
        {"/#7 &#7 =#7 ?#7 ##7", "", ""},
        {"&!7 =!7 ?!7 #!7 !!7 a!7", "", ""},
        {"see #5/#6 #7_", "#5=pr 5", "#5=pr 5"},
        {"#1234567", "#1234567=pr 1234567", "#1234567=pr 1234567"},
        {"#12345678", "", "12345678=commit 12345678"},
        {"!7", "!7=mr 7", "!7=mr 7"},
        {"#\u0663\u0664 /pull/\u0663\u0664 !\u0663", "", ""},
        {"#", "", ""},
        {"! /pull/ /-/merge_requests/", "", ""},
        {"x/pull/5", "", ""},
        {"ab/pull/5 h:x/pull/5 .h/pull/5", "", ""},
        {"https://h.example/o/r/pull/5", "5=pr 5@https://h.example/o/r",
         "5=pr 5@https://h.example/o/r"},
        {"/pull/5/files", "5=pr 5", "5=pr 5"},
        {"/pull/12345678", "", "12345678=commit 12345678"},
        {"x !7 y/-/merge_requests/9", "!7=mr 7", "!7=mr 7"},
        {"x.y/o/-/merge_requests/3", "3=mr 3@x.y/o", "3=mr 3@x.y/o"},
        {"commit abcdef1", "abcdef1=commit abcdef1", "abcdef1=commit abcdef1"},
        {"Commit\u00a0abcdef0", "abcdef0=commit abcdef0", "abcdef0=commit abcdef0"},
        {"COMMIT 1234567 and 7654321", "1234567=commit 1234567",
         "1234567=commit 1234567; 7654321=commit 7654321"},
        {"abcdef", "", ""},
        {"abcdef1", "abcdef1=commit abcdef1", "abcdef1=commit abcdef1"},
        {"abcdef1234567890abcdef1234567890abcdef12",
         "abcdef1234567890abcdef1234567890abcdef12="
         "commit abcdef1234567890abcdef1234567890abcdef12",
         "abcdef1234567890abcdef1234567890abcdef12="
         "commit abcdef1234567890abcdef1234567890abcdef12"},
        {"abcdef1234567890abcdef1234567890abcdef123", "", ""},
        {"1234567", "", "1234567=commit 1234567"},
        {"12345678901234567890", "", "12345678901234567890=commit 12345678901234567890"},
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667", "", ""},
        {"deadbee1\u00e9 \u00e9deadbee1 a1b2c3d_ _a1b2c3d ABCDEF1", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spans(c.text), c.spans) << c.text;
        EXPECT_EQ(spans(c.text, true), c.code_spans) << c.text;
    }
}

TEST(MarkdownReferences, links_attach_their_target_reference) {
    HighlightCache cache;
    struct Case {
        const char* text;
        const char* runs;
    };
    // The task comes from the link's target: "#9" as link text gets the repository of the URL, not
    // a bare pr 9. A "#12" that follows a page name in a target is no reference. The bare URL is
    // split into two runs with the same link, and the task sits on the one that holds the number.
    const Case cases[] = {
        {"[the fix](https://github.com/o/r/pull/9)",
         R"(P("the fix"{link=https://github.com/o/r/pull/9,task=pr 9@https://github.com/o/r}))"},
        {"[#9](https://github.com/o/r/pull/9)",
         R"(P("#9"{link=https://github.com/o/r/pull/9,task=pr 9@https://github.com/o/r}))"},
        {"[mr](/o/r/-/merge_requests/4)",
         R"(P("mr"{link=/o/r/-/merge_requests/4,task=mr 4@/o/r}))"},
        {"[notes](https://x.org/page#12)", R"(P("notes"{link=https://x.org/page#12}))"},
        {"https://github.com/o/r/pull/5",
         R"(P("https://github.com/o/r/pull/"{link=https://github.com/o/r/pull/5} "5"{link=https://github.com/o/r/pull/5,task=pr 5@https://github.com/o/r}))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(parse_with_roots(c.text, cache, {}).blocks), c.runs) << c.text;
}

// A URL needs a host: a bare one gets a scheme put before it, while a path such as /o/r or a
// reference without a repository gives nothing. Matching by name ignores case. A repository path
// without a host matches whatever host is asked about, but one with a host does not match when no
// host is given.
TEST(MarkdownReferences, urls_and_names) {
    EXPECT_EQ(TaskRef::PrAt(5, "github.com/o/r").url(), "https://github.com/o/r/pull/5");
    EXPECT_EQ(TaskRef::MrAt(4, "https://gl.io/g/p").url(), "https://gl.io/g/p/-/merge_requests/4");
    EXPECT_EQ(TaskRef::MrAt(4, "/o/r").url(), std::nullopt);
    EXPECT_EQ(TaskRef::Pr(4).url(), std::nullopt);
    TaskRef at = TaskRef::PrAt(1, "https://GitHub.com/O/R");
    EXPECT_TRUE(at.names("github.com", "o/r"));
    EXPECT_FALSE(at.names("gitlab.com", "o/r"));
    EXPECT_FALSE(at.names(std::nullopt, "o/r"));
    EXPECT_TRUE(TaskRef::PrAt(1, "/o/r").names("any.host", "o/r"));
    EXPECT_FALSE(TaskRef::Pr(1).names("github.com", "o/r"));
}

// The first run's text gives pr 3 and the second run's link gives pr 7. The third run's task
// repeats pr 3 and is dropped, so the result keeps the order of first appearance.
TEST(MarkdownReferences, task_refs_in_reads_texts_and_links_once_each) {
    Runs runs(3);
    runs[0].text = "#3 then ";
    runs[1].text = "link";
    runs[1].link = "https://h.io/a/b/pull/7";
    runs[2].text = "#3";
    runs[2].task = TaskRef::Pr(3);
    std::string out;
    for (const TaskRef& r : task_refs_in(runs))
        out += describe(r) + ";";
    EXPECT_EQ(out, "pr 3;pr 7@https://h.io/a/b;");
    // The text is 20 bytes long, so the run is sought backwards from its end and stops after the
    // opening bracket. Where nothing stops it, as in the next line, it reaches back to the start.
    EXPECT_EQ(run_before("see (https://x.org/a", 20), "https://x.org/a");
    EXPECT_EQ(run_before("whole", 5), "whole");
}

} // namespace
} // namespace kiv::markdown::render
