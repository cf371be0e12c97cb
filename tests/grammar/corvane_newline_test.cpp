// Return in a Corvane document through the editor's action dispatch: block headers indent,
// trailing comments are left out and literals get a plain line break, with and without a tree.
#include "editor/editor_driver.h"
#include "editor/harness.h"

#include <chrono>
#include <thread>

using namespace editor_test;
using kiv::syntax::LanguageId;

namespace {

struct Case {
    const char* before; // "|" marks the caret
    const char* after;
};

const Case cases[] = {
    {"if ready|", "if ready\n    "},           {"if x # note|", "if x # note\n    "},
    {"  class Foo|", "  class Foo\n      "},   {"def f; end|", "def f; end\n"},
    {"x = \"a{|}\"", "x = \"a{\n}\""},         {"items.each {|}", "items.each {\n    \n}"},
    {"s = \"#{if x|}\"", "s = \"#{if x\n}\""}, {"x = /ab| c/", "x = /ab\n c/"},
    {"items.each do|", "items.each do\n"},
};

std::string run(const Case& c, bool wait_for_tree) {
    std::string text = c.before;
    std::size_t caret = text.find('|');
    text.erase(caret, 1);
    Fixture f(text, LanguageId::Corvane);
    kiv::Config config;
    config.tab_size = 4;
    f.settings(config);
    if (wait_for_tree) {
        bool ready = false;
        for (int i = 0; i < 500 && !ready; ++i) {
            f.with([&](Editor& e, gui::Context<Editor>&) {
                ready = EditorDriver(e).update_highlights() && e.highlighter().tree() != nullptr;
            });
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ready) << "the Corvane tree never became current";
    }
    f.carets({caret});
    f.act<Newline>();
    return f.text();
}

TEST(CorvaneNewline, WithCurrentTree) {
    for (const auto& c : cases)
        EXPECT_EQ(run(c, true), c.after) << c.before;
}

// Right after opening, the grammar may still be compiling: whichever path runs, the result is
// the same.
TEST(CorvaneNewline, RightAfterOpening) {
    for (const auto& c : cases)
        EXPECT_EQ(run(c, false), c.after) << c.before;
}

// A line that only continues a string gets no extra level even though it reads as a header.
TEST(CorvaneNewline, LineInsideAStringIsNotAHeader) {
    Case c{"s = \"abc\nif\" + x|", "s = \"abc\nif\" + x\n"};
    EXPECT_EQ(run(c, true), c.after);
}

} // namespace
