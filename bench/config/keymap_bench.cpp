// The key-binding look-ups views make while drawing: one hint, and a hint for every action as
// a command palette showing the whole catalogue asks for them.
#include "config/actions.h"
#include "config/keymap.h"

#include <benchmark/benchmark.h>

namespace {

const kiv::keymap::UserKeys kUserKeys = {
    {"secondary-w", "none"}, {"Editor:cmd-j", "editor::Undo"}, {"ctrl-e", "none"}};

void one_hint(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv::keymap::binding_for(kUserKeys, "pane::CloseTab"));
}
BENCHMARK(one_hint)->Unit(benchmark::kMicrosecond);

void a_hint_per_action(benchmark::State& state) {
    for (auto _ : state)
        for (auto action : kiv::actions::catalogue())
            benchmark::DoNotOptimize(kiv::keymap::binding_for(kUserKeys, action));
}
BENCHMARK(a_hint_per_action)->Unit(benchmark::kMillisecond);

} // namespace
