/*
 * Collects timed events from any thread into one process-wide recorder and hands them over as a
 * report. The recorder is published by install; spans and direct calls then pass through record,
 * which labels each event with the role that bind_path gave its stream. The run ends with finish,
 * which closes the recorder and takes the events out. ACTIVE is the cheap gate tested before any
 * work, while the recorder's mutex guards the events, roles, drop count and finished flag.
 */
#include "instrument/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace kiv::instrument::trace {

std::atomic<bool> ACTIVE{false};
std::atomic<StreamId> NEXT_STREAM{1};

namespace {

// The recorder. The bindings and the start are fixed at installation; the rest is guarded by
// `mutex` and touched by any thread that records.
struct Trace {
    std::vector<Binding> bindings;
    Instant start;

    std::mutex mutex;
    std::vector<Event> events;
    std::unordered_map<StreamId, std::string> roles;
    std::uint64_t dropped_events = 0;
    bool finished = false;
};

// Set once by install and kept after finish, so has_completed and late recorders still find a
// valid object.
std::atomic<Trace*> TRACE{nullptr};

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// The calling thread as text: "ThreadId(n)", numbered in the order threads first record.
const std::string& thread_text() {
    static std::atomic<std::uint64_t> next{1};
    // Built once per thread on its first use, so a thread keeps its number for life.
    thread_local const std::string text = "ThreadId(" + std::to_string(next.fetch_add(1)) + ")";
    return text;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

nlohmann::ordered_json to_json(const Event& event) {
    nlohmann::ordered_json json;
    json["stage"] = event.stage;
    json["stream"] = event.stream;
    json["revision"] = event.revision ? nlohmann::ordered_json(*event.revision) : nullptr;
    json["started_ms"] = event.started_ms;
    json["duration_ms"] = event.duration_ms;
    json["thread"] = event.thread;
    json["role"] = event.role;
    return json;
}

nlohmann::ordered_json to_json(const Report& report) {
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const Event& event : report.events)
        events.push_back(to_json(event));
    nlohmann::ordered_json json;
    json["events"] = std::move(events);
    json["dropped_events"] = report.dropped_events;
    return json;
}

std::string report_text(const Report& report) {
    // Stage names and thread texts are ASCII; replace rather than throw on anything odd.
    return to_json(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void install(std::vector<Binding> bindings, Instant start) {
    auto trace = std::make_unique<Trace>();
    trace->bindings = std::move(bindings);
    trace->start = start;
    Trace* expected = nullptr;
    // The exchange succeeds only while no recorder is set, so a second install aborts, even after
    // finish. Ownership passes to TRACE only on success.
    if (!TRACE.compare_exchange_strong(expected, trace.get()))
        stop("diagnostics tracing already installed");
    trace.release();
    // Raised after the pointer is published, so a thread that sees tracing active also finds the
    // recorder.
    ACTIVE.store(true);
}

StreamId next_stream() {
    // Stream 0 stands for the process as a whole; real streams count from 1, so anything created
    // while tracing is off shares 0.
    if (!active())
        return 0;
    return NEXT_STREAM.fetch_add(1);
}

void record(std::string_view stage, StreamId stream, std::optional<std::uint64_t> revision,
            Instant start, Clock::duration duration) {
    if (!active())
        return;
    Trace* trace = TRACE.load(std::memory_order_acquire);
    if (!trace)
        return;
    // Everything that costs is prepared before the lock.
    Event event;
    event.stage = stage;
    event.stream = stream;
    event.revision = revision;
    // Work that began before the trace start is placed at 0 but keeps its full duration.
    event.started_ms = start < trace->start ? 0.0 : milliseconds(start - trace->start);
    event.duration_ms = milliseconds(duration);
    event.thread = thread_text();

    std::lock_guard lock(trace->mutex);
    // Checked again under the lock, because finish may have run after this thread passed the
    // active test.
    if (trace->finished)
        return;
    if (trace->events.size() >= MAX_EVENTS) {
        ++trace->dropped_events;
        return;
    }
    // The role is fixed at this moment: events recorded before the stream is bound keep "other",
    // and a later rebinding does not relabel them.
    if (auto bound = trace->roles.find(stream); bound != trace->roles.end())
        event.role = bound->second;
    else
        event.role = stream == 0 ? "process" : "other";
    trace->events.push_back(std::move(event));
}

void bind_path(StreamId stream, const std::optional<std::filesystem::path>& path) {
    if (!active())
        return;
    Trace* trace = TRACE.load(std::memory_order_acquire);
    if (!trace)
        return;
    std::string role = "other";
    if (path) {
        for (const Binding& binding : trace->bindings) {
            // The first equal binding wins; a missing or unmatched path gives "other", which also
            // replaces a role the stream had before.
            if (binding.path == *path) {
                role = binding.role;
                break;
            }
        }
    }
    std::lock_guard lock(trace->mutex);
    if (trace->finished)
        return;
    auto bound = trace->roles.find(stream);
    // A known stream can be rebound even when the table is full. Only a new one is turned away,
    // and that loss is added to the dropped events.
    if (bound != trace->roles.end()) {
        bound->second = std::move(role);
    } else if (trace->roles.size() >= MAX_ROLES) {
        ++trace->dropped_events;
    } else {
        trace->roles.emplace(stream, std::move(role));
    }
}

// Searches from the newest event back. It sees only events that were kept, so one dropped at the
// limit counts as not completed, and after finish the answer is false.
bool has_completed(std::string_view stage, StreamId stream, std::uint64_t revision) {
    Trace* trace = TRACE.load(std::memory_order_acquire);
    if (!trace)
        return false;
    std::lock_guard lock(trace->mutex);
    for (auto it = trace->events.rbegin(); it != trace->events.rend(); ++it) {
        if (it->stream == stream && it->revision == revision && it->stage == stage)
            return true;
    }
    return false;
}

Report finish() {
    Trace* trace = TRACE.load(std::memory_order_acquire);
    if (!trace)
        stop("diagnostics tracing finished without being installed");
    // The gate closes first to turn new callers away; the flag set under the lock then stops those
    // already past it. A second call returns no events but the same drop count.
    ACTIVE.store(false);
    Report report;
    std::lock_guard lock(trace->mutex);
    trace->finished = true;
    report.events = std::move(trace->events);
    trace->events.clear();
    report.dropped_events = trace->dropped_events;
    return report;
}

Span::Span(std::string_view stage, StreamId stream, std::optional<std::uint64_t> revision) {
    if (!active())
        return;
    active_ = true;
    stage_ = stage;
    stream_ = stream;
    revision_ = revision;
    start_ = Clock::now();
}

// Taking the flag from the source leaves it inactive, so the interval is recorded once, by the new
// span.
Span::Span(Span&& other) noexcept
    : active_(std::exchange(other.active_, false)), stage_(other.stage_), stream_(other.stream_),
      revision_(other.revision_), start_(other.start_) {}

Span::~Span() {
    end();
}

void Span::end() {
    if (!active_)
        return;
    // Cleared before recording, so an explicit end followed by the destructor yields a single
    // event.
    active_ = false;
    Instant now = Clock::now();
    // A clock that went backwards gives a zero duration.
    record(stage_, stream_, revision_, start_,
           now < start_ ? Clock::duration::zero() : now - start_);
}

namespace testing {
// Deletes the recorder, so no other thread may still be recording or reading it. Afterwards
// install works again; stream numbers carry on from where they were.
void reset() {
    ACTIVE.store(false);
    delete TRACE.exchange(nullptr);
}
} // namespace testing

} // namespace kiv::instrument::trace
