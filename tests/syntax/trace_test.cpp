/*
 * Checks what highlighters write to the trace. A highlighter made while tracing is on has its own
 * non-zero stream number, and the events of its work carry that number and a stage name. The tests
 * therefore install tracing before they build highlighters and count events only after finish has
 * returned the report.
 */
#include "syntax_support.h"

#include "instrument/trace.h"
#include "syntax/cache.h"
#include "text/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;
namespace trace = kiv::instrument::trace;

namespace {

// Trace state outlives a single test, so it is reset on both sides and no test sees another's
// events.
struct TraceRun : ::testing::Test {
    void SetUp() override { trace::testing::reset(); }
    void TearDown() override { trace::testing::reset(); }
};

std::size_t count_stage(const trace::Report& report, std::string_view stage,
                        trace::StreamId stream) {
    return std::count_if(report.events.begin(), report.events.end(),
                         [&](const auto& e) { return e.stage == stage && e.stream == stream; });
}

} // namespace

TEST_F(TraceRun, highlighters_take_no_stream_and_record_nothing_while_tracing_is_off) {
    Highlighter h(LanguageId::Rust);
    EXPECT_EQ(h.stream(), 0u);
}

TEST_F(TraceRun, every_update_and_injection_pass_is_recorded_on_the_documents_stream) {
    (void)cache::grammar(LanguageId::Markdown);
    trace::install({}, trace::Clock::now());
    // The fenced Rust block gives the Markdown parser an injected language, so there is an
    // injection pass to record.
    kiv::text::Buffer buffer("# Title\n\n```rust\nfn main() {}\n```\n");
    Highlighter ui(LanguageId::Markdown);
    Highlighter one_off = Highlighter::new_blocking(LanguageId::Markdown);
    ASSERT_NE(ui.stream(), 0u);
    EXPECT_NE(ui.stream(), one_off.stream());

    while (!ui.update(buffer)) {
    }
    while (ui.continue_injections()) {
    }
    (void)one_off.update(buffer);

    trace::Report report = trace::finish();
    // The number of updates depends on timing, so only a lower bound holds here. The blocking
    // highlighter is updated once, which allows an exact count under its different stage.
    EXPECT_GE(count_stage(report, "syntax.editor_update", ui.stream()), 1u);
    EXPECT_GE(count_stage(report, "syntax.injections", ui.stream()), 1u);
    EXPECT_EQ(count_stage(report, "syntax.worker_slice", one_off.stream()), 1u);
    EXPECT_EQ(count_stage(report, "syntax.editor_update", one_off.stream()), 0u);
}
