#include "describe.h"
#include "markdown/convert.h"
#include "markdown/references.h"

#include <gtest/gtest.h>

namespace kiv::markdown::render {
namespace {

std::string spans(std::string_view text, bool in_code = false) {
    std::string out;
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

TEST(MarkdownReferences, links_attach_their_target_reference) {
    HighlightCache cache;
    struct Case {
        const char* text;
        const char* runs;
    };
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
    EXPECT_EQ(run_before("see (https://x.org/a", 20), "https://x.org/a");
    EXPECT_EQ(run_before("whole", 5), "whole");
}

} // namespace
} // namespace kiv::markdown::render
