// An unbounded multi-producer channel between threads: any number of senders and receivers
// share one queue; receivers see it closed once every sender is gone, senders once every
// receiver is gone.
#pragma once

#include "base/result.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kiv::sys {

template <class T> class Channel {
    // Shared by every handle; `items`, the counts and `wake` are guarded by `mutex`.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> items;
        size_t senders = 0;
        size_t receivers = 0;
        std::function<void()> wake;
    };

public:
    // The sending end; copies are further senders.
    class Sender {
    public:
        Sender(const Sender& other) : state_(other.state_) { add(); }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() { release(); }

        // Queues one item; fails when no receiver is left.
        Status send(T item) {
            std::vector<T> one;
            one.push_back(std::move(item));
            return send_all(std::move(one));
        }

        // Queues every item or none of them, in order, in one step: no receiver sees a
        // part of the batch before the rest.
        Status send_all(std::vector<T> items) {
            std::function<void()> wake;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->receivers == 0)
                    return fail("the launch queue is closed");
                for (auto& item : items)
                    state_->items.push_back(std::move(item));
                wake = state_->wake;
            }
            state_->changed.notify_all();
            if (wake)
                wake();
            return ok();
        }

        // The number of items waiting.
        size_t waiting() const {
            std::lock_guard lock(state_->mutex);
            return state_->items.size();
        }

        // Drops this sender at once (the channel closes with the last one).
        void close() { release(); }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { add(); }
        void add() {
            if (!state_)
                return;
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        void release() {
            if (!state_)
                return;
            {
                std::lock_guard lock(state_->mutex);
                --state_->senders;
            }
            state_->changed.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    // What a timed receive found.
    enum class Wait { Item, TimedOut, Closed };

    // The receiving end; copies are further receivers of the same queue.
    class Receiver {
    public:
        Receiver(const Receiver& other) : state_(other.state_) { add(); }
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
        Receiver& operator=(Receiver other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Receiver() {
            if (!state_)
                return;
            std::lock_guard lock(state_->mutex);
            --state_->receivers;
        }

        // The next item without waiting.
        std::optional<T> try_recv() {
            std::lock_guard lock(state_->mutex);
            return pop();
        }

        // The next item, waiting for it; none once the queue is empty and closed.
        std::optional<T> recv() {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock,
                                 [&] { return !state_->items.empty() || state_->senders == 0; });
            return pop();
        }

        // Waits at most `timeout` for the next item, stored in `item`.
        Wait recv_for(std::chrono::steady_clock::duration timeout, std::optional<T>& item) {
            std::unique_lock lock(state_->mutex);
            bool woke = state_->changed.wait_for(
                lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
            item = pop();
            if (item)
                return Wait::Item;
            return woke ? Wait::Closed : Wait::TimedOut;
        }

        // The number of items waiting.
        size_t size() const {
            std::lock_guard lock(state_->mutex);
            return state_->items.size();
        }

        // Whether every sender is gone.
        bool closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->senders == 0;
        }

        // Called after each send, on the sending thread: lets a run loop wake up to drain.
        void on_send(std::function<void()> wake) {
            std::lock_guard lock(state_->mutex);
            state_->wake = std::move(wake);
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) { add(); }
        void add() {
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
        }
        std::optional<T> pop() {
            if (state_->items.empty())
                return std::nullopt;
            T item = std::move(state_->items.front());
            state_->items.pop_front();
            return item;
        }
        std::shared_ptr<State> state_;
    };

    // A new channel: its first sender and its first receiver.
    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

} // namespace kiv::sys
