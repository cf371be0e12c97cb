// A FIFO pool of worker threads for backends' background jobs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gui {

// Runs jobs in submission order on max(2, hardware_concurrency) threads. Destruction runs every
// job queued before it, then joins: a write queued at the program's end is not lost. Cancelled
// work costs it nothing: an app job whose handle was dropped returns without running, and a
// running one has been asked to stop through its stop token.
class ThreadPool {
public:
    // A pool of `threads` workers (0: max(2, hardware_concurrency)).
    explicit ThreadPool(unsigned threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Queues a job; callable from any thread. False, and the job not queued, once destruction
    // has begun.
    bool submit(std::function<void()> job);
    // The number of workers.
    size_t size() const { return workers_.size(); }

private:
    void work();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace gui
