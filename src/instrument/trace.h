// The timing-trace recorder of diagnostics runs: timed events from anywhere in the program,
// tied to documents by stream id. Inert, at the cost of one flag test, unless installed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::instrument::trace {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
// Identifies the work about one document; 0 belongs to no document.
using StreamId = std::uint64_t;

// Most events, and most stream roles, one run keeps; the excess is only counted.
inline constexpr std::size_t MAX_EVENTS = 200'000;
inline constexpr std::size_t MAX_ROLES = 200'000;

// Tracing is on; every entry point tests it first.
extern std::atomic<bool> ACTIVE;
// Source of stream ids, first value 1.
extern std::atomic<StreamId> NEXT_STREAM;

// A fixture file and the role ("primary", "secondary") its streams carry.
struct Binding {
    std::filesystem::path path;
    std::string role;
};

// One timed piece of work.
struct Event {
    std::string stage;
    StreamId stream = 0;
    std::optional<std::uint64_t> revision;
    double started_ms = 0;
    double duration_ms = 0;
    std::string thread;
    std::string role;

    friend bool operator==(const Event&, const Event&) = default;
};

// Everything recorded, handed over by `finish`.
struct Report {
    std::vector<Event> events;
    std::uint64_t dropped_events = 0;
};

// The JSON forms: members in declaration order, a missing revision as null.
nlohmann::ordered_json to_json(const Event& event);
nlohmann::ordered_json to_json(const Report& report);
// The compact JSON text of a report.
std::string report_text(const Report& report);

// Whether tracing is on: the one test a call site pays while it is off.
inline bool active() {
    return ACTIVE.load(std::memory_order_relaxed);
}

// Installs the recorder with its fixture bindings and reference instant, then turns tracing on.
// A second installation is a programming error and ends the process.
void install(std::vector<Binding> bindings, Instant start);

// A fresh stream id while tracing is on, else 0.
StreamId next_stream();

// Appends one event, or counts it when the list is full; nothing while tracing is off.
void record(std::string_view stage, StreamId stream, std::optional<std::uint64_t> revision,
            Instant start, Clock::duration duration);

// Gives `stream` the role of the fixture at `path`, else "other".
void bind_path(StreamId stream, const std::optional<std::filesystem::path>& path);

// Whether an event with exactly this stage, stream and revision has been recorded.
bool has_completed(std::string_view stage, StreamId stream, std::uint64_t revision);

// Turns tracing off for good and hands over everything recorded. Ends the process when the
// recorder was never installed.
Report finish();

// A timing in progress, recorded when it goes out of scope. A span started while tracing is off
// stays inert and never reads the clock. The stage name must outlive the span (a literal).
class Span {
public:
    Span(std::string_view stage, StreamId stream, std::optional<std::uint64_t> revision = {});
    ~Span();
    Span(Span&& other) noexcept;
    Span& operator=(Span&&) = delete;
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // Whether the span will record.
    bool is_active() const { return active_; }
    // Records now instead of at the end of the scope (once).
    void end();

private:
    bool active_ = false;
    std::string_view stage_;
    StreamId stream_ = 0;
    std::optional<std::uint64_t> revision_;
    Instant start_{};
};

namespace testing {
// Forgets the installed recorder so that the next test can install a fresh one. Tests only.
void reset();
} // namespace testing

} // namespace kiv::instrument::trace
