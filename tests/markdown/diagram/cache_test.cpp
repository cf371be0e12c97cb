/*
 * Checks the cache that turns diagram source text into a finished layout, a pending one or an
 * error message. Flowcharts are laid out in the background and become ready once the test app has
 * run its queued work, while pie charts, sequence diagrams and the tested parse error are final on
 * the first lookup. Entries are shared pointers, so comparing pointers shows whether two lookups
 * hit the same entry. The cache is shared by the whole process, which matters to the test that
 * counts entries.
 */
#include "markdown/diagram/cache.h"

#include <gtest/gtest.h>
#include <gui/test_app.h>

#include <fmt/format.h>

namespace kiv::markdown::diagram {
namespace {

using gui::TestApp;

std::shared_ptr<const Cached> get(TestApp& t, std::string_view source) {
    return cached_layout(source, t.app().text_system(), t.app());
}

bool is_pending(const std::shared_ptr<const Cached>& e) {
    return std::holds_alternative<std::shared_ptr<PendingLayout>>(*e);
}
// Gives null both for a layout still pending and for a stored error, so a test can check for
// success with one call.
const Diagram* ready(const std::shared_ptr<const Cached>& e) {
    const auto* d = std::get_if<std::shared_ptr<const Diagram>>(e.get());
    return d ? d->get() : nullptr;
}

TEST(DiagramCache, a_flowchart_is_pending_once_then_ready_with_its_meshes) {
    TestApp t;
    auto first = get(t, "graph TD\nA-->B");
    auto second = get(t, "graph TD\nA-->B");
    ASSERT_TRUE(is_pending(first));
    EXPECT_EQ(first, second) << "one entry, one background layout";
    // Keeps the pending object itself, so that its done flag can still be read after the work has
    // finished. The diagram is then fetched by a new lookup.
    auto pending = std::get<std::shared_ptr<PendingLayout>>(*first);
    t.run_until_parked();
    EXPECT_TRUE(pending->done);
    auto done = get(t, "graph TD\nA-->B");
    const Diagram* diagram = ready(done);
    ASSERT_TRUE(diagram);
    EXPECT_GT(diagram->layout().prims.size(), 3u);
    // The background step also builds the meshes, so none should be left to build when the diagram
    // is first painted.
    for (std::size_t i = 0; i < diagram->layout().prims.size(); ++i)
        EXPECT_TRUE(diagram->meshes_built(i));
}

TEST(DiagramCache, sequence_pie_and_errors_are_final_at_once) {
    TestApp t;
    // No queued work is run in this test, so a result that needed the background would still be
    // pending here.
    EXPECT_TRUE(ready(get(t, "sequenceDiagram\nA->>B: hi")));
    EXPECT_TRUE(ready(get(t, "pie\n\"a\" : 1")));
    auto failed = get(t, "graph TD\nsubgraph a\nA");
    ASSERT_TRUE(std::holds_alternative<std::string>(*failed));
    EXPECT_EQ(std::get<std::string>(*failed), "unclosed subgraph");
    // The same text keeps failing from the cache.
    EXPECT_EQ(get(t, "graph TD\nsubgraph a\nA"), failed);
}

TEST(DiagramCache, an_edited_text_is_a_new_entry_and_finished_ones_are_evicted) {
    // Entries left by other tests in the same process would shift every count below.
    if (cache_size() != 0)
        GTEST_SKIP() << "counts entries, so it needs a process of its own";
    TestApp t;
    auto a = get(t, "pie\n\"a\" : 1");
    auto b = get(t, "pie\n\"a\" : 2");
    EXPECT_NE(a, b);
    EXPECT_EQ(cache_size(), 2u);
    auto running = get(t, "graph LR\nX-->Y");
    // Two pies and the flowchart make three entries, and the numbers from 3 upward are texts not
    // used before. The loop therefore adds 253 new ones to reach 256, and the next new text
    // triggers the eviction.
    for (int i = 3; cache_size() < 256; ++i)
        (void)get(t, fmt::format("pie\n\"a\" : {}", i));
    EXPECT_EQ(cache_size(), 256u);
    (void)get(t, "pie\n\"fresh\" : 1");
    // Every finished entry went; the running flowchart stayed.
    EXPECT_EQ(cache_size(), 2u);
    // Nothing has run the queued work yet, so the flowchart is still pending. Evicting it would
    // have started a second layout and returned a different pointer.
    EXPECT_EQ(get(t, "graph LR\nX-->Y"), running);
    // Holders keep their shares of evicted entries.
    EXPECT_TRUE(ready(a));
    t.run_until_parked();
    EXPECT_TRUE(ready(get(t, "graph LR\nX-->Y")));
}

TEST(DiagramCache, prepare_waits_for_pending_layouts) {
    TestApp t;
    std::vector<std::string> done_sources{"pie\n\"a\" : 1", "sequenceDiagram\nA->>B: x"};
    auto quick = prepare(done_sources, t.app().text_system(), t.app());
    t.run_until_parked();
    EXPECT_TRUE(quick.ready());

    std::vector<std::string> sources{"pie\n\"a\" : 1", "graph TD\nP-->Q", "graph TD\nR-->S"};
    auto job = prepare(sources, t.app().text_system(), t.app());
    // This has to come before the queued work runs: it picks up the entry that the preparation
    // started, and reading it as pending throws once the layout is final.
    auto pq = std::get<std::shared_ptr<PendingLayout>>(*get(t, "graph TD\nP-->Q"));
    t.run_until_parked();
    EXPECT_TRUE(pq->done);
    EXPECT_TRUE(job.ready());
    EXPECT_TRUE(ready(get(t, "graph TD\nR-->S")));
}

} // namespace
} // namespace kiv::markdown::diagram
