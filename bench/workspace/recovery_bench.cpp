// The recovery snapshot of a 79 MB, 2 M-line file: what the UI thread spends taking it (the
// capture that shares the ropes, beside the plain copy of both texts it replaced) and what the
// background thread spends serialising the record from the ropes, beside copying them first.
#include "editor/editor_driver.h"
#include "workspace/services/recovery_schedule.h"
#include "workspace/services/recovery_schedule.h"

#include <benchmark/benchmark.h>
#include <gui/test_app.h>

#include <string>

using namespace kiv::workspace;

namespace {

// public data: a bench fixture: the bench drives the app, window or sandbox it holds directly, and
// its members are the steps each run repeats
struct Large {
    gui::TestApp t;
    gui::Entity<kiv::editor::Editor> editor;

    Large() {
        std::string text;
        text.reserve(80u << 20);
        for (int i = 0; text.size() < 79u * 1000 * 1000; ++i)
            text += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) +
                    ");\n";
        kiv::text::Buffer buffer(text);
        buffer.path = "/project/src/large.rs";
        editor = kiv::editor::Editor::create(t.app(), std::move(buffer),
                                             kiv::syntax::LanguageId::PlainText,
                                             kiv::editor::EditorMode::full());
        editor.update(t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>&) {
            e.set_recovery_key("large");
            e.set_recovery_owner("bench");
            // Dirty: the text and the saved text differ.
            (void)kiv::editor::EditorDriver(e).buffer().text.insert(0, "x");
        });
    }
    const kiv::editor::Editor& read() { return editor.read(t.app()); }
};

Large& large() {
    static Large l;
    return l;
}

// The UI thread's part now: the texts stay shared ropes.
void BM_SnapshotCaptureOnUiThread(benchmark::State& state) {
    Large& l = large();
    for (auto _ : state)
        benchmark::DoNotOptimize(capture_of(l.read(), "large", std::nullopt));
}
BENCHMARK(BM_SnapshotCaptureOnUiThread)->Unit(benchmark::kMicrosecond);

// The peer: the copy of both texts the UI thread used to make.
void BM_SnapshotCopyOnUiThread(benchmark::State& state) {
    Large& l = large();
    for (auto _ : state)
        benchmark::DoNotOptimize(snapshot_of(l.read(), "large", std::nullopt));
}
BENCHMARK(BM_SnapshotCopyOnUiThread)->Unit(benchmark::kMillisecond);

// The background thread's part: the record's JSON, read from the ropes' chunks.
void BM_SnapshotSerialiseInBackground(benchmark::State& state) {
    Large& l = large();
    Capture capture = capture_of(l.read(), "large", std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv::recovery::to_json(
            kiv::recovery::RopeSnapshot{capture.record, capture.text, capture.base}));
}
BENCHMARK(BM_SnapshotSerialiseInBackground)->Unit(benchmark::kMillisecond);

// The peer: both texts copied out of the ropes first, as the background thread used to.
void BM_SnapshotCopyAndSerialiseInBackground(benchmark::State& state) {
    Large& l = large();
    Capture capture = capture_of(l.read(), "large", std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv::recovery::to_json(capture.snapshot()));
}
BENCHMARK(BM_SnapshotCopyAndSerialiseInBackground)->Unit(benchmark::kMillisecond);

} // namespace
