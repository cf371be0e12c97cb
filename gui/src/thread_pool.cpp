#include "gui/thread_pool.h"

#include <algorithm>

namespace gui {

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard l(mutex_);
        stopping_ = true;
        jobs_.clear(); // queued jobs are dropped; running ones finish
    }
    cv_.notify_all();
    for (auto& t : workers_)
        t.join();
}

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard l(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock l(mutex_);
            cv_.wait(l, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace gui
