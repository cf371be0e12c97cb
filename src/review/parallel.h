// Spreading independent pieces of a load over the cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace kiv::review::diff_view {

// How many threads besides the caller's should share `count` jobs: none for a small load, where
// starting threads costs more than they save, and no more than the cores can run.
inline std::size_t helper_threads(std::size_t count, std::size_t jobs_per_thread) {
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    return std::min(cores - 1, count / jobs_per_thread);
}

// Runs `job(i)` for every i below `count`, on the caller's thread and its helpers, and returns
// when all have run.
template <class Job>
void for_each_index(std::size_t count, std::size_t jobs_per_thread, Job&& job) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            job(i);
    };
    std::vector<std::jthread> threads;
    const std::size_t helpers = helper_threads(count, jobs_per_thread);
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
}

} // namespace kiv::review::diff_view
