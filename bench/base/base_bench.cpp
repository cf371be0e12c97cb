#include "base/result.h"

#include <benchmark/benchmark.h>

// The cost of an error travelling up three levels, for comparison with the
// hot paths that must not allocate.
static void error_with_context(benchmark::State& state) {
    for (auto _ : state) {
        kiv::Error error = kiv::Error("not found").context("while opening").context("load");
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(error_with_context);
