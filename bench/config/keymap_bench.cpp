// The key-binding look-ups views make while drawing: one hint, and a hint for every action as
// a command palette showing the whole catalogue asks for them; and installing a keymap full of
// bad entries.
#include "config/actions.h"
#include "config/keymap.h"
#include "gui/test_app.h"

#include <benchmark/benchmark.h>
#include <string>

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

// Entries that each fail one check: an unknown action (under keys spelled from the digits of
// the index, one stroke each), a bad keystroke, or a bad context.
kiv::keymap::UserKeys invalid_keys(int count) {
    kiv::keymap::UserKeys keys;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        std::string digits = "alt-9";
        for (char c : n)
            digits += std::string(" ") + c;
        switch (i % 3) {
        case 0:
            keys.emplace(digits, "nope::Nope" + n);
            break;
        case 1:
            keys.emplace("cmd-bad" + n, "workspace::Save");
            break;
        default:
            keys.emplace("Bad&&" + n + ":cmd-s", "workspace::Save");
            break;
        }
    }
    return keys;
}

void install_invalid_bindings(benchmark::State& state) {
    const auto keys = invalid_keys(static_cast<int>(state.range(0)));
    gui::TestApp t;
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv::keymap::install(keys, t.app()));
}
BENCHMARK(install_invalid_bindings)->Arg(200'000)->Unit(benchmark::kMillisecond);

} // namespace
