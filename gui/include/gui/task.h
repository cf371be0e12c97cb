// Foreground coroutine tasks, background jobs, timers and channels.
#pragma once

#include "gui/base.h"

#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace gui {

class App;

namespace detail {

// Posts work to the main thread or the pool; outlives the App so other threads may hold it.
struct Executor {
    std::mutex mutex;
    std::function<void(std::function<void()>)> main;       // empty once the app is gone
    std::function<void(std::function<void()>)> background; // empty once the app is gone
    // Runs `f` on the main thread later; false when the app is gone.
    bool post_main(std::function<void()> f);
    // Runs `f` on the pool later; false when the app is gone.
    bool post_background(std::function<void()> f);
};

struct TaskCore;

// What every framework coroutine's promise carries.
struct PromiseBase {
    App* app = nullptr;
    std::shared_ptr<Executor> executor;      // where wakes resume this coroutine
    std::shared_ptr<Executor> main_executor; // the main thread, for pool coroutines' timers
    std::weak_ptr<void> timers;              // the app's timer queue, for pool coroutines' timers
    std::weak_ptr<TaskCore> root;
    std::coroutine_handle<> continuation; // the awaiting parent of an inline child
    bool inline_child = false;
    bool pool = false; // runs on the background pool, never inside an update
};

} // namespace detail

// Resumes one suspended coroutine step on the main thread; stale wakes are ignored.
class Waker {
public:
    Waker() = default;
    // A waker for the coroutine `h` whose promise derives from PromiseBase.
    template <class P> static Waker of(std::coroutine_handle<P> h) { return make(h.promise(), h); }
    // Schedules the resumption; callable from any thread, at most once is useful.
    void wake() const;
    // Whether both wake the same suspension.
    bool operator==(const Waker& o) const { return handle_ == o.handle_ && epoch_ == o.epoch_; }
    // Whether it refers to anything.
    explicit operator bool() const { return bool(handle_); }

private:
    static Waker make(detail::PromiseBase& p, std::coroutine_handle<> h);
    std::shared_ptr<detail::Executor> executor_;
    std::weak_ptr<detail::TaskCore> core_;
    std::coroutine_handle<> handle_;
    uint64_t epoch_ = 0;
};

namespace detail {

// The shared state of a spawned task: its root frame and what it keeps alive.
struct TaskCore {
    App* app = nullptr;
    std::shared_ptr<Executor> executor;
    std::coroutine_handle<> frame;
    std::shared_ptr<void> keep_alive; // the callable whose captures the frame uses
    // Which suspension the next wake resumes; pool workers claim it, so one wake of it runs.
    std::atomic<uint64_t> epoch{0};
    std::atomic<bool> done{false};
    std::atomic<bool> dropped{false}; // its Task let go of it: no step runs any more
    bool detached = false;
    bool pool = false; // resumed on the pool, outside updates
    // Pool coroutines: a pool coroutine and the tasks of the races it awaits take turns, as on
    // the main thread, so a raced task never runs beside the coroutine that may drop it.
    std::shared_ptr<std::mutex> strand;
    bool raced = false;              // a task of a race awaited on the pool
    std::weak_ptr<TaskCore> outer;   // raced: the root of the coroutine awaiting it
    std::function<void()> on_finish; // pool coroutines: hands the result over as they finish
    std::vector<Waker> on_done;      // filled before the task can finish, or on its thread
    ~TaskCore();
};

// Runs one step of a task: on the main thread inside an update, or on a pool worker.
void resume_task(const std::weak_ptr<TaskCore>& core, std::coroutine_handle<> h, uint64_t epoch);
// Keeps a detached task alive in the app until it finishes.
void detach_task(std::shared_ptr<TaskCore> core);
// The executor of an app.
std::shared_ptr<Executor> executor_of(App& app);
// Registers a timer that wakes `w` at `deadline`; returns its id.
uint64_t add_timer(App& app, Instant deadline, Waker w);
// Registers a timer from a pool coroutine: the id and the deadline (now + `d`) are taken at once
// and `id` is set before the main thread can see the timer, which it queues later; `id` is 0
// once the app is gone.
void add_timer_from_pool(const std::shared_ptr<Executor>& main, const std::weak_ptr<void>& timers,
                         Duration d, Waker w, uint64_t& id);
// Cancels a timer if still pending, from any thread; safe after the app is gone.
void cancel_timer(const std::weak_ptr<void>& timers, uint64_t id);
// The weak token that tells a timer whether its queue still exists.
std::weak_ptr<void> timer_token(App& app);
// The app clock.
Instant app_now(App& app);

template <class T> struct Returns {
    std::optional<T> value;
    void return_value(T v) { value.emplace(std::move(v)); }
    T take() { return std::move(*value); }
};
template <> struct Returns<void> {
    void return_void() {}
    void take() {}
};

template <class T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

} // namespace detail

// A main-thread coroutine; lazy until spawned or awaited. Dropping it cancels it.
template <class T = void> class [[nodiscard]] Task {
public:
    using value_type = T;
    struct promise_type : detail::PromiseBase, detail::Returns<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto& p = h.promise();
                if (p.inline_child)
                    return p.continuation;
                if (auto core = p.root.lock()) {
                    // A pool coroutine hands its result over here, on its own worker.
                    if (core->on_finish)
                        std::exchange(core->on_finish, nullptr)();
                    core->done = true;
                    auto wakers = std::move(core->on_done);
                    for (auto& w : wakers)
                        w.wake();
                }
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void unhandled_exception() { std::terminate(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})), core_(std::move(o.core_)) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, {});
            core_ = std::move(o.core_);
        }
        return *this;
    }
    ~Task() { reset(); }

    // Whether this refers to a coroutine.
    bool valid() const { return handle_ || core_; }
    // Whether a spawned task has finished.
    bool ready() const { return core_ && core_->done; }
    // Lets a spawned task run to completion without this handle.
    void detach() && {
        if (core_)
            detail::detach_task(std::move(core_));
    }
    // The result of a finished spawned task (consumes it).
    T take() { return promise().take(); }

    // Awaiting: an unspawned task runs inline; a spawned one is waited for. Await a named task
    // (`auto t = f(); co_await std::move(t);`), never a temporary: g++ 12 may destroy a temporary
    // awaited inside a loop or a condition twice.
    bool await_ready() const { return core_ && core_->done; }
    template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) {
        if (core_) {
            core_->on_done.push_back(Waker::of(parent));
            return std::noop_coroutine();
        }
        auto& p = handle_.promise();
        auto& pp = parent.promise();
        p.app = pp.app;
        p.executor = pp.executor;
        p.main_executor = pp.main_executor;
        p.timers = pp.timers;
        p.pool = pp.pool;
        p.root = pp.root;
        p.inline_child = true;
        p.continuation = parent;
        return handle_;
    }
    T await_resume() { return promise().take(); }

    // Awaited through a reference so lvalues are never copied.
    struct Ref {
        Task* self;
        bool await_ready() { return self->await_ready(); }
        template <class P> auto await_suspend(std::coroutine_handle<P> h) {
            return self->await_suspend(h);
        }
        decltype(auto) await_resume() { return self->await_resume(); }
    };
    Ref operator co_await() & { return Ref{this}; }
    Ref operator co_await() && { return Ref{this}; }

    // Framework use: makes this task a spawned root and schedules its first step.
    void start(App& app, std::shared_ptr<void> keep_alive);
    // Framework use: runs this task on the pool (`where` holds the pool executor, the main
    // executor and the timer queue); `finish` receives the promise when it is done.
    void start_on_pool(const detail::PromiseBase& where, std::shared_ptr<void> keep_alive,
                       std::function<void(promise_type&)> finish);
    // Framework use: makes an unspawned task a root that runs where `where` runs (its app,
    // executors and pool flag) without scheduling it; false when it is spawned already.
    bool adopt(const detail::PromiseBase& where, std::shared_ptr<void> keep_alive);
    // Framework use: the waker of the first step of a task `adopt` made a root.
    Waker first_step() const { return Waker::of(Handle::from_address(core_->frame.address())); }

private:
    explicit Task(Handle h) : handle_(h) {}
    promise_type& promise() {
        return core_ ? Handle::from_address(core_->frame.address()).promise() : handle_.promise();
    }
    void reset() {
        if (core_)
            core_->dropped = true;
        core_.reset();
        if (handle_)
            std::exchange(handle_, {}).destroy();
    }
    Handle handle_;
    std::shared_ptr<detail::TaskCore> core_;
};

template <class T>
bool Task<T>::adopt(const detail::PromiseBase& where, std::shared_ptr<void> keep_alive) {
    if (!handle_ || core_)
        return false;
    auto core = std::make_shared<detail::TaskCore>();
    core->app = where.app;
    core->executor = where.executor;
    core->frame = handle_;
    core->keep_alive = std::move(keep_alive);
    core->pool = where.pool;
    if (where.pool) {
        auto outer = where.root.lock();
        core->strand = outer ? outer->strand : std::make_shared<std::mutex>();
        core->raced = bool(outer);
        core->outer = outer;
    }
    auto& p = handle_.promise();
    p.app = where.app;
    p.executor = where.executor;
    p.main_executor = where.main_executor;
    p.timers = where.timers;
    p.pool = where.pool;
    p.root = core;
    handle_ = {};
    core_ = std::move(core);
    return true;
}

template <class T> void Task<T>::start(App& app, std::shared_ptr<void> keep_alive) {
    detail::PromiseBase where;
    where.app = &app;
    where.executor = detail::executor_of(app);
    if (adopt(where, std::move(keep_alive)))
        first_step().wake();
}

template <class T>
void Task<T>::start_on_pool(const detail::PromiseBase& where, std::shared_ptr<void> keep_alive,
                            std::function<void(promise_type&)> finish) {
    Handle h = handle_;
    if (!adopt(where, std::move(keep_alive)))
        return;
    core_->on_finish = [h, finish = std::move(finish)] { finish(h.promise()); };
    first_step().wake();
}

// A job on the background pool. Dropping it removes an unstarted job or requests stop.
template <class R> class [[nodiscard]] BackgroundTask {
public:
    struct State {
        std::mutex mutex;
        std::optional<detail::Stored<R>> result;
        bool done = false;
        bool canceled = false;
        std::stop_source stop;
        Waker waiter;
        std::shared_ptr<void> runner; // a pool coroutine, until it finishes
    };
    BackgroundTask() = default;
    explicit BackgroundTask(std::shared_ptr<State> s) : state_(std::move(s)) {}
    BackgroundTask(BackgroundTask&&) noexcept = default;
    BackgroundTask& operator=(BackgroundTask&& o) noexcept {
        cancel();
        state_ = std::move(o.state_);
        return *this;
    }
    ~BackgroundTask() { cancel(); }

    // Lets the job run to its end with nothing awaiting it; nothing cancels it any more, not even
    // the app's end, so only bounded work (a write) is detached.
    void detach() && { state_.reset(); }

    // Whether the job has finished.
    bool ready() const {
        if (!state_)
            return false;
        std::lock_guard l(state_->mutex);
        return state_->done;
    }
    // The result once finished (consumes it), else none.
    std::optional<detail::Stored<R>> try_take() {
        if (!state_)
            return std::nullopt;
        std::lock_guard l(state_->mutex);
        if (!state_->done || !state_->result)
            return std::nullopt;
        auto v = std::move(state_->result);
        state_->result.reset();
        return v;
    }

    bool await_ready() const { return ready(); }
    template <class P> bool await_suspend(std::coroutine_handle<P> h) {
        std::lock_guard l(state_->mutex);
        if (state_->done)
            return false;
        state_->waiter = Waker::of(h);
        return true;
    }
    R await_resume() {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return std::move(*state_->result);
    }

    // Awaited through a reference so lvalues are never copied.
    struct Ref {
        BackgroundTask* self;
        bool await_ready() { return self->await_ready(); }
        template <class P> auto await_suspend(std::coroutine_handle<P> h) {
            return self->await_suspend(h);
        }
        decltype(auto) await_resume() { return self->await_resume(); }
    };
    Ref operator co_await() & { return Ref{this}; }
    Ref operator co_await() && { return Ref{this}; }

private:
    void cancel() {
        if (!state_)
            return;
        auto s = std::move(state_);
        std::shared_ptr<void> runner; // a pool coroutine dies outside the lock
        std::lock_guard l(s->mutex);
        s->canceled = true;
        s->waiter = {};
        s->stop.request_stop();
        runner = std::move(s->runner);
    }
    std::shared_ptr<State> state_;
};

// Awaitable: resumes after `d` of app time; dropping it while suspended cancels it.
class [[nodiscard]] Timer {
public:
    explicit Timer(Duration d) : duration_(d) {}
    Timer(Timer&& o) noexcept
        : duration_(o.duration_), token_(std::move(o.token_)), id_(std::exchange(o.id_, 0)) {}
    Timer& operator=(Timer&&) = delete;
    ~Timer() {
        if (id_)
            detail::cancel_timer(token_, id_);
    }
    bool await_ready() const { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> h) {
        auto& p = h.promise();
        if (p.pool) {
            // Never touch the App from the pool: the main thread queues the timer, while the id
            // is ours at once so dropping the coroutine cancels the timer wherever it stands.
            // The id is stored before the timer can fire and another worker resume us.
            token_ = p.timers;
            detail::add_timer_from_pool(p.main_executor, p.timers, duration_, Waker::of(h), id_);
            return;
        }
        App& app = *p.app;
        token_ = detail::timer_token(app);
        id_ = detail::add_timer(app, detail::app_now(app) + duration_, Waker::of(h));
    }
    void await_resume() { id_ = 0; }

private:
    Duration duration_;
    std::weak_ptr<void> token_;
    uint64_t id_ = 0;
};
// A timer of `d` app time, to co_await.
inline Timer timer(Duration d) {
    return Timer(d);
}

namespace detail {
template <class T> struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    size_t senders = 1;
    bool receiver_alive = true;
    size_t capacity = 0; // 0: unbounded
    Waker waiter;
};
} // namespace detail

// The sending side of a channel; copies count as senders. Usable from any thread.
template <class T> class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Sender(const Sender& o) : state_(o.state_) {
        std::lock_guard l(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender o) {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { close(); }
    // Queues `v`; false when the receiver is gone or a bounded channel is full.
    bool send(T v) {
        Waker w;
        {
            std::lock_guard l(state_->mutex);
            if (!state_->receiver_alive)
                return false;
            if (state_->capacity && state_->queue.size() >= state_->capacity)
                return false;
            state_->queue.push_back(std::move(v));
            w = std::exchange(state_->waiter, {});
        }
        if (w)
            w.wake();
        return true;
    }

private:
    void close() {
        if (!state_)
            return;
        Waker w;
        {
            std::lock_guard l(state_->mutex);
            if (--state_->senders == 0)
                w = std::exchange(state_->waiter, {});
        }
        if (w)
            w.wake();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving side of a channel; `co_await rx.recv()` yields none once closed and drained.
template <class T> class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (state_) {
            std::lock_guard l(state_->mutex);
            state_->receiver_alive = false;
            state_->waiter = {};
        }
    }
    // A value if one is queued now.
    std::optional<T> try_recv() {
        std::lock_guard l(state_->mutex);
        if (state_->queue.empty())
            return std::nullopt;
        T v = std::move(state_->queue.front());
        state_->queue.pop_front();
        return v;
    }
    struct Recv {
        detail::ChannelState<T>* s;
        bool await_ready() {
            std::lock_guard l(s->mutex);
            return !s->queue.empty() || s->senders == 0;
        }
        template <class P> bool await_suspend(std::coroutine_handle<P> h) {
            std::lock_guard l(s->mutex);
            if (!s->queue.empty() || s->senders == 0)
                return false;
            s->waiter = Waker::of(h);
            return true;
        }
        std::optional<T> await_resume() {
            std::lock_guard l(s->mutex);
            s->waiter = {};
            if (s->queue.empty())
                return std::nullopt;
            T v = std::move(s->queue.front());
            s->queue.pop_front();
            return v;
        }
    };
    // Awaitable for the next value (none once every sender is gone and the queue is empty).
    Recv recv() { return Recv{state_.get()}; }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded channel.
template <class T> std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}
// A channel holding at most `n` values; `send` refuses beyond that.
template <class T> std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t n) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = std::max<size_t>(1, n);
    return {Sender<T>(s), Receiver<T>(s)};
}

namespace detail {
template <class T> struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false; // sender gone
    bool receiver_alive = true;
    Waker waiter;
};
} // namespace detail

// Sends one value; dropping it unsent makes the receiver yield a canceled error.
template <class T> class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    ~OneshotSender() { close(); }
    // Delivers `v`; false when the receiver is gone or it was sent already.
    bool send(T v) {
        if (!state_)
            return false;
        Waker w;
        bool ok;
        {
            std::lock_guard l(state_->mutex);
            ok = state_->receiver_alive;
            if (ok)
                state_->value.emplace(std::move(v));
            state_->closed = true;
            w = std::exchange(state_->waiter, {});
        }
        state_.reset();
        if (w)
            w.wake();
        return ok;
    }

private:
    void close() {
        if (!state_)
            return;
        Waker w;
        {
            std::lock_guard l(state_->mutex);
            state_->closed = true;
            w = std::exchange(state_->waiter, {});
        }
        state_.reset();
        if (w)
            w.wake();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

// Receives one value; awaiting yields it, or a canceled error ("canceled").
template <class T> class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (state_) {
            std::lock_guard l(state_->mutex);
            state_->receiver_alive = false;
            state_->waiter = {};
        }
    }
    // The value or "canceled" once settled; none while pending.
    std::optional<Result<T>> try_recv() {
        std::lock_guard l(state_->mutex);
        if (!state_->closed)
            return std::nullopt;
        if (!state_->value)
            return Result<T>(canceled());
        return Result<T>(std::move(*state_->value));
    }
    bool await_ready() {
        std::lock_guard l(state_->mutex);
        return state_->closed;
    }
    template <class P> bool await_suspend(std::coroutine_handle<P> h) {
        std::lock_guard l(state_->mutex);
        if (state_->closed)
            return false;
        state_->waiter = Waker::of(h);
        return true;
    }
    Result<T> await_resume() { return *try_recv(); }

    // Awaited through a reference so lvalues are never copied.
    struct Ref {
        OneshotReceiver* self;
        bool await_ready() { return self->await_ready(); }
        template <class P> auto await_suspend(std::coroutine_handle<P> h) {
            return self->await_suspend(h);
        }
        decltype(auto) await_resume() { return self->await_resume(); }
    };
    Ref operator co_await() & { return Ref{this}; }
    Ref operator co_await() && { return Ref{this}; }

private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

// A one-value channel.
template <class T> std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto s = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

// Awaitable: runs two tasks, yields the first result and drops the loser.
template <class A, class B> class [[nodiscard]] Race {
public:
    Race(Task<A> a, Task<B> b) : a_(std::move(a)), b_(std::move(b)) {}
    bool await_ready() const { return a_.ready() || b_.ready(); }
    template <class P> void await_suspend(std::coroutine_handle<P> h) {
        // Both run where the awaiting coroutine runs (for a pool coroutine: on the pool, without
        // touching the App) and wake it, registered before either can finish. On the pool this
        // Race may be gone as soon as the first starts, so both first steps are taken before.
        const detail::PromiseBase& where = h.promise();
        Waker first_a = a_.adopt(where, nullptr) ? a_.first_step() : Waker{};
        Waker first_b = b_.adopt(where, nullptr) ? b_.first_step() : Waker{};
        a_.await_suspend(h);
        b_.await_suspend(h);
        if (first_a)
            first_a.wake();
        if (first_b)
            first_b.wake();
    }
    std::variant<detail::Stored<A>, detail::Stored<B>> await_resume() {
        using V = std::variant<detail::Stored<A>, detail::Stored<B>>;
        if (a_.ready()) {
            b_ = {};
            if constexpr (std::is_void_v<A>)
                return V(std::in_place_index<0>);
            else
                return V(std::in_place_index<0>, a_.take());
        }
        a_ = {};
        if constexpr (std::is_void_v<B>)
            return V(std::in_place_index<1>);
        else
            return V(std::in_place_index<1>, b_.take());
    }

private:
    Task<A> a_;
    Task<B> b_;
};
// Races two tasks (index 0 = `a` won); the loser is dropped.
template <class A, class B> Race<A, B> race(Task<A> a, Task<B> b) {
    return Race<A, B>(std::move(a), std::move(b));
}

} // namespace gui
