/*
 * Takes the process-wide trace recorder through its life: calls before install do nothing, install
 * starts a record, record and Span add events, and finish hands them over and closes it. Because
 * that state is global, the fixture resets it around each test. An event belongs to a stream, a
 * stream may be bound to a path, and the event's role comes from looking that path up among the
 * fixtures given to install. The last test reaches the recorder through Buffer::from_file instead
 * of calling record itself.
 */
#include "instrument/trace.h"
#include "text/buffer.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace trace = kiv::instrument::trace;
using namespace std::chrono_literals;

namespace {

// Every test starts with no recorder installed and leaves none behind.
class TraceTest : public ::testing::Test {
protected:
    // A second install kills the process, so a recorder left over from elsewhere would take this
    // test down with it.
    void SetUp() override { trace::testing::reset(); }
    void TearDown() override { trace::testing::reset(); }
};

// Stage names in the order of the report, so that a test can compare a whole run at once.
std::vector<std::string> stages(const trace::Report& report) {
    std::vector<std::string> names;
    for (const auto& event : report.events)
        names.push_back(event.stage);
    return names;
}

} // namespace

TEST_F(TraceTest, everything_is_inert_until_installed) {
    // Stream 0 is what callers get while nothing is installed; real streams are never 0.
    EXPECT_EQ(trace::next_stream(), 0u);
    trace::record("file.read", 0, 1, trace::Clock::now(), 1ms);
    trace::bind_path(5, std::filesystem::path("/tmp/a"));
    {
        // The inner scope makes the destructor run while the recorder is still off, so that path
        // is covered too.
        trace::Span span("editor.after_edit", 5, 1);
        EXPECT_FALSE(span.is_active());
    }
    EXPECT_FALSE(trace::has_completed("file.read", 0, 1));

    // Nothing recorded before installation shows up afterwards.
    trace::install({}, trace::Clock::now());
    EXPECT_TRUE(trace::finish().events.empty());
}

TEST_F(TraceTest, a_span_started_while_off_stays_off) {
    // Whether a span is active is settled when it is built. Ending it after install must not add
    // an event for work that began before the trace.
    trace::Span span("recovery.capture", 1, 1);
    trace::install({}, trace::Clock::now());
    span.end();
    EXPECT_TRUE(trace::finish().events.empty());
}

TEST_F(TraceTest, roles_follow_the_stream_and_the_fixture_bindings) {
    // Expected roles: stream 0 is "process", a bound path that is listed takes its listed role,
    // and everything else is "other", be it a stream with no path or one with an unlisted path.
    trace::install({{"/fixtures/main.rs", "primary"}, {"/fixtures/other.rs", "secondary"}},
                   trace::Clock::now());
    trace::StreamId primary = trace::next_stream();
    trace::StreamId secondary = trace::next_stream();
    trace::StreamId unbound = trace::next_stream();
    trace::StreamId elsewhere = trace::next_stream();
    EXPECT_NE(primary, 0u);
    EXPECT_NE(primary, secondary);
    trace::bind_path(primary, std::filesystem::path("/fixtures/main.rs"));
    trace::bind_path(secondary, std::filesystem::path("/fixtures/other.rs"));
    // The trailing slash makes this a different path to std::filesystem, so it finds no role
    // although it looks like the primary.
    trace::bind_path(elsewhere, std::filesystem::path("/fixtures/main.rs/"));

    auto now = trace::Clock::now();
    trace::record("a", 0, std::nullopt, now, 1ms);
    trace::record("b", primary, 1, now, 1ms);
    trace::record("c", secondary, 1, now, 1ms);
    trace::record("d", unbound, 1, now, 1ms);
    trace::record("e", elsewhere, 1, now, 1ms);

    trace::Report report = trace::finish();
    std::vector<std::string> roles;
    for (const auto& event : report.events)
        roles.push_back(event.role);
    EXPECT_EQ(roles,
              (std::vector<std::string>{"process", "primary", "secondary", "other", "other"}));
}

TEST_F(TraceTest, a_later_binding_replaces_the_earlier_role) {
    trace::install({{"/p", "primary"}}, trace::Clock::now());
    trace::bind_path(3, std::filesystem::path("/p"));
    // Binding to no path drops the earlier one. The role becomes "other" and not "process", since
    // the stream is still 3.
    trace::bind_path(3, std::nullopt);
    trace::record("x", 3, 1, trace::Clock::now(), 0ms);
    EXPECT_EQ(trace::finish().events.at(0).role, "other");
}

TEST_F(TraceTest, events_beyond_the_cap_are_only_counted) {
    trace::install({}, trace::Clock::now());
    auto now = trace::Clock::now();
    // One event more than fits: the first MAX_EVENTS are kept and the last only raises
    // dropped_events to 1.
    for (std::size_t i = 0; i < trace::MAX_EVENTS + 1; ++i)
        trace::record("x", 0, std::nullopt, now, 0ms);
    trace::Report report = trace::finish();
    EXPECT_EQ(report.events.size(), trace::MAX_EVENTS);
    EXPECT_EQ(report.dropped_events, 1u);
}

TEST_F(TraceTest, finish_freezes_the_record) {
    trace::install({}, trace::Clock::now());
    auto now = trace::Clock::now();
    for (std::size_t i = 0; i < trace::MAX_EVENTS + 2; ++i)
        trace::record("x", 0, std::nullopt, now, 0ms);
    trace::Report first = trace::finish();
    EXPECT_EQ(first.dropped_events, 2u);
    EXPECT_FALSE(trace::active());
    EXPECT_EQ(trace::next_stream(), 0u);

    // Recorded after finish, so it is neither kept nor counted: the second report still says 2
    // dropped.
    trace::record("x", 0, std::nullopt, now, 0ms);
    trace::Report second = trace::finish();
    // The first finish took the events away, while the dropped count survives it.
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(second.dropped_events, 2u);
    EXPECT_FALSE(trace::has_completed("x", 0, 0));
}

TEST_F(TraceTest, has_completed_needs_the_exact_stage_stream_and_revision) {
    trace::install({}, trace::Clock::now());
    auto now = trace::Clock::now();
    trace::record("recovery.write", 7, 3, now, 1ms);
    trace::record("recovery.capture", 7, std::nullopt, now, 1ms);

    EXPECT_TRUE(trace::has_completed("recovery.write", 7, 3));
    EXPECT_FALSE(trace::has_completed("recovery.write", 7, 4));
    EXPECT_FALSE(trace::has_completed("recovery.write", 8, 3));
    // A stage has to match as a whole; a prefix is not enough.
    EXPECT_FALSE(trace::has_completed("recovery", 7, 3));
    // An event without a revision never matches one asked for with a revision.
    EXPECT_FALSE(trace::has_completed("recovery.capture", 7, 0));
}

TEST_F(TraceTest, start_times_are_measured_from_the_trace_start) {
    auto start = trace::Clock::now();
    trace::install({}, start);
    // Five seconds before the start would be -5000 ms. The start is held at 0 instead, and the
    // duration stays as given.
    trace::record("early", 0, std::nullopt, start - 5s, 2ms);
    trace::record("late", 0, std::nullopt, start + 1500us, 250us);
    trace::Report report = trace::finish();
    EXPECT_EQ(report.events[0].started_ms, 0.0);
    EXPECT_DOUBLE_EQ(report.events[0].duration_ms, 2.0);
    // 1500 us is 1.5 ms and 250 us is 0.25 ms, so fractions of a millisecond must survive the
    // conversion.
    EXPECT_DOUBLE_EQ(report.events[1].started_ms, 1.5);
    EXPECT_DOUBLE_EQ(report.events[1].duration_ms, 0.25);
}

TEST_F(TraceTest, a_span_records_its_stage_stream_and_revision_once) {
    trace::install({}, trace::Clock::now());
    {
        trace::Span span("editor.after_edit", 4, 9);
        EXPECT_TRUE(span.is_active());
        // The moved-from span, the explicit end and the destructor of `moved` are three chances to
        // record, and exactly one event may come of them.
        trace::Span moved = std::move(span);
        moved.end();
    }
    trace::Report report = trace::finish();
    ASSERT_EQ(report.events.size(), 1u);
    EXPECT_EQ(report.events[0].stage, "editor.after_edit");
    EXPECT_EQ(report.events[0].stream, 4u);
    EXPECT_EQ(report.events[0].revision, 9u);
    EXPECT_GE(report.events[0].duration_ms, 0.0);
}

TEST_F(TraceTest, the_report_is_compact_json_in_member_order) {
    // Filled by hand, as report_text needs no recorder. Expected are no spaces, null for a missing
    // revision, and 0.0 for a whole number of milliseconds.
    trace::Report report;
    report.events.push_back({"file.read", 2, std::nullopt, 0.5, 1.25, "ThreadId(1)", "other"});
    report.events.push_back({"recovery.write", 0, 7, 0, 0, "ThreadId(2)", "process"});
    report.dropped_events = 3;
    EXPECT_EQ(
        trace::report_text(report),
        R"j({"events":[{"stage":"file.read","stream":2,"revision":null,"started_ms":0.5,)j"
        R"j("duration_ms":1.25,"thread":"ThreadId(1)","role":"other"},)j"
        R"j({"stage":"recovery.write","stream":0,"revision":7,"started_ms":0.0,)j"
        R"j("duration_ms":0.0,"thread":"ThreadId(2)","role":"process"}],"dropped_events":3})j");
}

TEST_F(TraceTest, threads_are_named_apart) {
    trace::install({}, trace::Clock::now());
    trace::record("main", 0, std::nullopt, trace::Clock::now(), 0ms);
    // Joined at once, so the worker's event is in before finish and always comes second.
    std::thread([] { trace::record("worker", 0, std::nullopt, trace::Clock::now(), 0ms); }).join();
    trace::Report report = trace::finish();
    ASSERT_EQ(report.events.size(), 2u);
    EXPECT_NE(report.events[0].thread, report.events[1].thread);
    EXPECT_TRUE(report.events[1].thread.starts_with("ThreadId("));
}

TEST_F(TraceTest, a_second_install_stops_the_process) {
    // The block runs in a child process, so its installs do not reach this one. The text is
    // matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            trace::install({}, trace::Clock::now());
            trace::install({}, trace::Clock::now());
        },
        "diagnostics tracing already installed");
}

TEST_F(TraceTest, loading_a_file_records_its_three_stages_on_one_bound_stream) {
    kiv::testing::TempDir dir;
    auto file = dir / "main.rs";
    kiv::testing::write_text(file, "fn main() {}\r\n");
    // The path has to be the one opened below, or the load would not be given the primary role.
    trace::install({{file, "primary"}}, trace::Clock::now());
    ASSERT_TRUE(kiv::text::Buffer::from_file(file).has_value());
    // A file that cannot be opened still records its read stage, then stops before decoding.
    EXPECT_FALSE(kiv::text::Buffer::from_file(dir / "missing").has_value());
    trace::Report report = trace::finish();

    // Three stages from the load that works and one from the load that fails.
    EXPECT_EQ(stages(report),
              (std::vector<std::string>{"file.read", "file.decode", "file.rope", "file.read"}));
    EXPECT_EQ(report.events[0].role, "primary");
    EXPECT_EQ(report.events[0].stream, report.events[2].stream);
    // Each load takes a new stream, so the failed one cannot inherit the primary role.
    EXPECT_NE(report.events[0].stream, report.events[3].stream);
    EXPECT_EQ(report.events[3].role, "other");
}
