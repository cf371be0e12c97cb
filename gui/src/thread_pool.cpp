/*
 * Runs jobs on a fixed set of threads: submit queues a job under the mutex and wakes one worker,
 * each worker loops in work, and destruction lets the queue drain before it joins them.
 */
#include "gui/thread_pool.h"

#include <algorithm>

namespace gui {

ThreadPool::ThreadPool(unsigned threads) {
    // Zero asks for the hardware thread count but at least 2, since hardware_concurrency may
    // return 0.
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard l(mutex_);
        stopping_ = true; // the workers leave once the queue is empty
    }
    cv_.notify_all();
    for (auto& t : workers_)
        t.join();
}

bool ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard l(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock l(mutex_);
            cv_.wait(l, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return; // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so a job may itself call submit.
        job();
    }
}

} // namespace gui
