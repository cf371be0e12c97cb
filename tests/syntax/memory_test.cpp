#include "syntax_support.h"

#include "syntax/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <string>
#include <thread>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;

namespace {

// The grammar loads in the background, so a count of tries alone can end before the first
// parse has started: wait for it by the clock.
void settle_editor(Highlighter& h, Document& document) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!h.update(document) || h.continue_injections()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

std::string c_source(std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i)
        out += "int value_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return out;
}

// The bounds of a small machine.
struct Limits {
    Limits(std::uint64_t document, std::uint64_t total) {
        memory::set_limits_for_testing(document, total);
    }
    ~Limits() { memory::set_limits_for_testing(0, 0); }
};

} // namespace

TEST(HighlightMemory, a_document_past_its_bound_stays_plain_until_it_fits) {
    const Limits limits(1u << 20, 64u << 20);
    std::string text;
    while (text.size() < 8192)
        text += "Some *text* and `code`.\n\n";
    StringDocument document(text);
    Highlighter h(LanguageId::Markdown);
    settle_editor(h, document);
    EXPECT_TRUE(h.too_large());
    EXPECT_EQ(h.tree(), nullptr);
    EXPECT_TRUE(h.highlights({0, document.length()}, document).empty());
    EXPECT_TRUE(h.is_settled());
    // Cut to a size that fits, it is highlighted again.
    document.edit(1024, document.length(), "");
    settle_editor(h, document);
    EXPECT_FALSE(h.too_large());
    ASSERT_NE(h.tree(), nullptr);
    EXPECT_FALSE(h.highlights({0, document.length()}, document).empty());
}

TEST(HighlightMemory, documents_opened_together_share_the_total_bound) {
    // Each takes a share of 500 KB: three fit in 1.6 MB, the fourth and fifth do not.
    const Limits limits(1u << 20, 1600u << 10);
    std::list<StringDocument> documents;
    std::list<Highlighter> highlighters;
    for (int i = 0; i < 5; ++i) {
        documents.emplace_back(c_source(10000));
        highlighters.emplace_back(LanguageId::C);
    }
    auto plain = [&] {
        int count = 0;
        auto d = documents.begin();
        for (Highlighter& h : highlighters) {
            settle_editor(h, *d++);
            count += h.too_large();
        }
        return count;
    };
    EXPECT_EQ(plain(), 2);
    // Closing two documents leaves room for the others.
    highlighters.pop_front();
    highlighters.pop_front();
    documents.pop_front();
    documents.pop_front();
    EXPECT_EQ(plain(), 0);
}
