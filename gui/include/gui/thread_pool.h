// A FIFO pool of worker threads for backends' background jobs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gui {

// Runs jobs in submission order on max(2, hardware_concurrency) threads; joins on destruction.
class ThreadPool {
public:
    // A pool of `threads` workers (0: max(2, hardware_concurrency)).
    explicit ThreadPool(unsigned threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Queues a job; callable from any thread.
    void submit(std::function<void()> job);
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
