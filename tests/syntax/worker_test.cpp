#include "syntax_support.h"

#include "syntax/cache.h"
#include "text/buffer.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;
using namespace kiv::syntax::testing;

namespace {

// Calls update like the editor's frames do until it reports settled; false on time-out.
bool update_until_settled(Highlighter& h, kiv::text::Buffer& buffer,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (h.update(buffer))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void replace(kiv::text::Buffer& buffer, std::size_t start, std::size_t end, std::string text) {
    auto applied = buffer.edit({kiv::text::Edit{{start, end}, std::move(text)}}, {},
                               kiv::text::EditKind::Typing);
    ASSERT_TRUE(applied.has_value()) << applied.error().alternate();
}

struct LogCapture {
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        spdlog::drop_all();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("kiv", sink));
    }
    ~LogCapture() {
        spdlog::drop_all();
        spdlog::set_default_logger(previous);
    }
    std::size_t count(std::string_view needle) const {
        std::string s = out.str();
        std::size_t n = 0;
        for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1))
            ++n;
        return n;
    }
};

} // namespace

TEST(Worker, a_large_document_is_parsed_on_its_own_thread) {
    (void)cache::grammar(LanguageId::Rust);
    std::string text = rust_source(1 << 20);
    kiv::text::Buffer buffer(text);
    Highlighter h(LanguageId::Rust);
    EXPECT_FALSE(h.update(buffer));
    EXPECT_TRUE(h.has_worker());
    EXPECT_EQ(h.tree(), nullptr);
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, text));
    EXPECT_TRUE(h.is_settled());
    auto spans = h.highlights({0, 2}, buffer);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].key, "keyword");
}

TEST(Worker, quick_typing_delivers_only_the_newest_state) {
    (void)cache::grammar(LanguageId::Rust);
    kiv::text::Buffer buffer(rust_source(600'000));
    Highlighter h(LanguageId::Rust);
    ASSERT_TRUE(update_until_settled(h, buffer));
    std::size_t middle = buffer.len() / 2;
    for (int i = 0; i < 20; ++i) {
        replace(buffer, middle, middle, "x");
        // The request for this text is posted by this very update, so whatever result it collects
        // belongs to an older text and is discarded.
        EXPECT_FALSE(h.update(buffer));
        EXPECT_TRUE(h.dirty());
    }
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
}

// Edits that arrive while the first parse is still running: just after it began they restart it,
// later they wait and are applied to its finished tree, and a removal past the limit always starts
// over; either way the result is the final text's.
TEST(Worker, edits_during_the_first_parse_give_the_final_texts_tree) {
    (void)cache::grammar(LanguageId::Rust);
    struct Case {
        std::size_t start, end;
        const char* text;
        std::size_t bytes;
        int wait_ms;
        // Top-level `let` lines after a comment: one flat repetition the re-parse rebuilds whole.
        bool flat;
    };
    const Case cases[] = {
        {3, 3, "B", 1 << 20, 0, false},            // restarted
        {3, 3, "fn broken(", 1 << 20, 0, false},   // restarted
        {10, 400'000, "", 1 << 20, 0, false},      // over the removal limit
        {3, 3, "fn broken(", 3 << 20, 700, false}, // kept, then re-parsed
        {3, 3, "B", 4 << 20, 600, true},           // kept, then re-parsed
    };
    auto flat_source = [](std::size_t bytes) {
        std::string out = "// fixture\n";
        for (int i = 0; out.size() < bytes; ++i)
            out += "let value_" + std::to_string(i) + " = " + std::to_string(i % 1000) +
                   " + 12345678901;\n";
        return out;
    };
    for (const Case& c : cases) {
        kiv::text::Buffer buffer(c.flat ? flat_source(c.bytes) : rust_source(c.bytes));
        Highlighter h(LanguageId::Rust);
        EXPECT_FALSE(h.update(buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
        replace(buffer, c.start, c.end, c.text);
        (void)h.update(buffer);
        replace(buffer, buffer.len() - 1, buffer.len() - 1, " ");
        (void)h.update(buffer);
        ASSERT_TRUE(update_until_settled(h, buffer)) << c.text;
        EXPECT_EQ(tree_string(h.tree()),
                  full_parse_string(LanguageId::Rust, buffer.text.to_string()))
            << c.text << " " << c.wait_ms;
    }
}

TEST(Worker, more_than_1024_deltas_make_a_fresh_parse_with_the_same_result) {
    (void)cache::grammar(LanguageId::Rust);
    kiv::text::Buffer buffer(rust_source(300'000));
    Highlighter h(LanguageId::Rust);
    ASSERT_TRUE(update_until_settled(h, buffer));
    std::vector<kiv::text::Edit> edits;
    for (std::size_t i = 0; i < 1025; ++i)
        edits.push_back({{i * 200, i * 200}, " "});
    ASSERT_TRUE(buffer.edit(edits, {}, kiv::text::EditKind::Other).has_value());
    ASSERT_EQ(buffer.pending_deltas.size(), 1025u);
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
}

TEST(Worker, removing_more_than_256_kib_drops_the_ui_tree_until_the_thread_delivers) {
    (void)cache::grammar(LanguageId::Rust);
    kiv::text::Buffer buffer(rust_source(700'000));
    Highlighter h(LanguageId::Rust);
    ASSERT_TRUE(update_until_settled(h, buffer));
    ASSERT_NE(h.tree(), nullptr);
    replace(buffer, 0, 300'000, "");
    (void)h.update(buffer);
    EXPECT_EQ(h.tree(), nullptr);
    EXPECT_TRUE(h.highlights({0, 100}, buffer).empty());
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
    // The document is now under the threshold and keeps its worker.
    EXPECT_LT(buffer.len(), LARGE_DOCUMENT * 2);
    EXPECT_TRUE(h.has_worker());
}

TEST(Worker, a_fault_on_the_thread_falls_back_to_budgeted_parsing) {
    (void)cache::grammar(LanguageId::Rust);
    LogCapture log;
    kiv::text::Buffer buffer(rust_source(400'000));
    Highlighter h(LanguageId::Rust);
    ASSERT_TRUE(update_until_settled(h, buffer));
    h.worker_shared()->fail_for_testing = true;
    replace(buffer, 0, 0, "// ");
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_TRUE(h.worker_failed());
    EXPECT_FALSE(h.has_worker());
    EXPECT_EQ(log.count("syntax worker stopped; using budgeted parsing"), 1u);
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
    // From now on every update parses on the calling thread.
    replace(buffer, 0, 3, "");
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_FALSE(h.has_worker());
    EXPECT_EQ(log.count("syntax worker stopped"), 1u);
}

TEST(Worker, a_thread_that_cannot_start_means_budgeted_parsing) {
    (void)cache::grammar(LanguageId::Rust);
    LogCapture log;
    kiv::text::Buffer buffer(rust_source(300'000));
    Highlighter h(LanguageId::Rust);
    worker::BackgroundParse::fail_next_spawn_for_testing();
    (void)h.update(buffer);
    EXPECT_TRUE(h.worker_failed());
    EXPECT_FALSE(h.has_worker());
    EXPECT_EQ(log.count("could not start syntax worker: "), 1u);
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_NE(h.tree(), nullptr);
    // Changing language gives the new language a chance at its own worker.
    h.set_language(LanguageId::Go);
    EXPECT_FALSE(h.worker_failed());
}

TEST(Worker, closing_while_the_thread_parses_is_safe) {
    (void)cache::grammar(LanguageId::Rust);
    for (int i = 0; i < 3; ++i) {
        kiv::text::Buffer buffer(rust_source(800'000));
        Highlighter h(LanguageId::Rust);
        (void)h.update(buffer);
        EXPECT_TRUE(h.has_worker());
    }
}

TEST(Worker, large_json_shows_a_prefix_preview_until_the_tree_arrives) {
    (void)cache::grammar(LanguageId::Json);
    std::string text = "[";
    for (int i = 0; text.size() < (1 << 20); ++i)
        text += "{\"id\": " + std::to_string(i) + ", \"name\": \"item\"},\n";
    text += "{}]";
    kiv::text::Buffer buffer(text);
    Highlighter h(LanguageId::Json);
    // The first update starts the thread, which cannot have finished a megabyte yet.
    ASSERT_FALSE(h.update(buffer));
    ASSERT_TRUE(h.json_preview());
    std::size_t covered = h.json_preview()->covered();
    EXPECT_LE(covered, 16'384u);
    EXPECT_GT(covered, 16'000u);
    if (h.json_preview()->has_tree() && !h.tree()) {
        auto spans = h.highlights({0, 200}, buffer);
        ASSERT_FALSE(spans.empty());
        EXPECT_EQ(spans[0].key, "property");
        EXPECT_TRUE(h.highlights({covered, covered + 100}, buffer).empty());
    }
    ASSERT_TRUE(update_until_settled(h, buffer));
    EXPECT_FALSE(h.json_preview());
    EXPECT_FALSE(h.highlights({20'000, 20'100}, buffer).empty());
}

// Resuming a parse after a stop can recover from syntax errors differently, so the thread's parse
// runs through in one call unless it must give way.
TEST(Worker, an_interrupt_that_never_fires_parses_in_one_call) {
    std::string text = rust_source(1 << 20);
    for (std::size_t at = 100; at < text.size(); at += 4000)
        text.insert(at, " ");
    kiv::text::Buffer buffer(text);
    Highlighter h = Highlighter::new_blocking(LanguageId::Rust);
    int asked = 0;
    h.set_interrupt([&] { return ++asked < 0; });
    EXPECT_TRUE(h.update(buffer));
    EXPECT_GT(asked, 0);
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, text));
}
