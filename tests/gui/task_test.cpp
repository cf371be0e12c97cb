// Tasks, cancellation, timers on the virtual clock, background jobs and channels.
#include "gui/test_app.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// Entity that owns its task: the handle must be kept somewhere, since dropping a Task cancels it.
struct Model {
    std::vector<std::string> log;
    Task<void> task;
};

TEST(Tasks, StartOnTheNextTurnAndResumeInUpdates) {
    TestApp t;
    App& app = t.app();
    auto m = app.make<Model>([](Context<Model>&) { return Model{}; });
    bool in_update = false;
    m.update(app, [&](Model& model, Context<Model>& cx) {
        model.task = cx.spawn([&in_update](WeakEntity<Model> self, AppRef app) -> Task<void> {
            (void)app.update([&](App& a) {
                in_update = a.in_update();
                (void)self.update(a, [](Model& me, Context<Model>&) { me.log.push_back("ran"); });
            });
            // Needed although nothing is awaited: it makes the lambda a coroutine, and without it
            // no Task would be returned.
            co_return;
        });
        // Spawning merely queues the body, so it cannot re-enter the model while this update is
        // still changing it.
        EXPECT_TRUE(model.log.empty());
    });
    EXPECT_TRUE(m.read(app).log.empty()); // not before the next loop turn
    t.run_until_parked();
    EXPECT_EQ(m.read(app).log, std::vector<std::string>{"ran"});
    EXPECT_TRUE(in_update);
}

TEST(Tasks, TimersFireInDeadlineThenCreationOrder) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    auto wait = [&](std::string name, int ms) {
        // Copies name and ms because wait has returned by the time the body runs; log is the
        // test's own and can be referenced.
        return app.spawn([&log, name, ms](AppRef) -> Task<void> {
            co_await timer(Duration(ms));
            log.push_back(name);
        });
    };
    auto a = wait("a 300", 300);
    auto b = wait("b 100", 100);
    auto c = wait("c 300", 300);
    auto d = wait("d 100", 100);
    t.run_until_parked();
    EXPECT_TRUE(log.empty()); // time stands still
    // Stops 1 ms short of the first deadline to show that timers do not fire early.
    t.advance_time(Duration(99));
    EXPECT_TRUE(log.empty());
    t.advance_time(Duration(1));
    EXPECT_EQ(log, (std::vector<std::string>{"b 100", "d 100"}));
    // Jumps to 600 ms, past both 300 ms deadlines; "a" precedes "c" because it was created first.
    t.advance_time(Duration(500));
    EXPECT_EQ(log, (std::vector<std::string>{"b 100", "d 100", "a 300", "c 300"}));
    EXPECT_TRUE(a.ready() && b.ready() && c.ready() && d.ready());
}

TEST(Tasks, ASeedShufflesSameInstantTimersAndBackgroundJobsReproducibly) {
    // Runs one complete app per seed and returns the order seen: timers log 0 to 7, jobs log 100
    // to 107.
    auto order = [](uint64_t seed) {
        TestConfig c;
        c.seed = seed;
        TestApp t(c);
        std::vector<int> log;
        std::vector<Task<void>> tasks;
        std::vector<BackgroundTask<void>> jobs;
        for (int i = 0; i < 8; ++i) {
            tasks.push_back(t.app().spawn([&log, i](AppRef) -> Task<void> {
                co_await timer(Duration(10));
                log.push_back(i);
            }));
        }
        // Finishes the timers before any job exists, so a seed can mix entries within each group
        // but not across them.
        t.advance_time(Duration(10));
        for (int i = 0; i < 8; ++i)
            jobs.push_back(t.app().background([&log, i] { log.push_back(100 + i); }));
        t.run_until_parked();
        return log;
    };
    // Seed 0 keeps creation order, which makes its log the sorted reference for the permutation
    // check.
    auto plain = order(0);
    EXPECT_EQ(plain,
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104, 105, 106, 107}));
    auto a = order(42), b = order(42);
    EXPECT_EQ(a, b); // reproducible
    EXPECT_NE(a, plain);
    std::sort(a.begin(), a.end());
    EXPECT_EQ(a, plain); // a permutation
}

// Marks the end of a coroutine frame: as a local in the body it logs when the frame is destroyed,
// whether by finishing or by being dropped. The log must outlive that frame, and a copied Probe
// would log twice.
struct Probe {
    std::vector<std::string>* log;
    ~Probe() { log->push_back("local destroyed"); }
};

TEST(Tasks, DroppingATaskCancelsItWhereItIsSuspended) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    auto task = app.spawn([&log](AppRef) -> Task<void> {
        Probe p{&log};
        co_await timer(Duration(100));
        log.push_back("after timer");
    });
    // Parks the task at its timer first; otherwise the drop would hit a body that had not started
    // and had no Probe.
    t.run_until_parked();
    EXPECT_TRUE(app.next_timer_deadline().has_value());
    // Assigning an empty Task drops the old handle, which destroys the suspended frame and its
    // locals before the next line runs.
    task = Task<void>();
    EXPECT_EQ(log, std::vector<std::string>{"local destroyed"});
    EXPECT_FALSE(app.next_timer_deadline().has_value()); // the awaited timer is cancelled
    t.advance_time(Duration(200));
    EXPECT_EQ(log, std::vector<std::string>{"local destroyed"});
}

TEST(Tasks, DetachedTaskRunsToCompletionAndReachesViewsWeakly) {
    TestApp t;
    App& app = t.app();
    auto m = app.make<Model>([](Context<Model>&) { return Model{}; });
    m.update(app, [](Model&, Context<Model>& cx) {
        // detach gives up the handle, so the app keeps the task going and counts it until it
        // completes.
        cx.spawn([](WeakEntity<Model> self, AppRef app) -> Task<void> {
              co_await timer(Duration(10));
              (void)app.update([&](App& a) {
                  (void)self.update(
                      a, [](Model& model, Context<Model>&) { model.log.push_back("first"); });
              });
              co_await timer(Duration(10));
              auto r = app.update([&](App& a) {
                  return self.update(
                      a, [](Model& model, Context<Model>&) { model.log.push_back("second"); });
              });
              EXPECT_TRUE(r.has_value());
          }).detach();
    });
    EXPECT_EQ(app.detached_task_count(), 1u);
    t.advance_time(Duration(10));
    EXPECT_EQ(m.read(app).log, std::vector<std::string>{"first"});
    t.advance_time(Duration(10));
    EXPECT_EQ(m.read(app).log, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(app.detached_task_count(), 0u);
}

// The result passes through three steps: the job returns 20, sub doubles it to 40 after 5 ms, and
// 2 more make 42.
TEST(Tasks, TaskAwaitsABackgroundJobAndInlineSubtasks) {
    TestApp t;
    App& app = t.app();
    auto sub = [](int x) -> Task<int> {
        co_await timer(Duration(5));
        co_return x * 2;
    };
    int result = 0;
    auto task = app.spawn([&](AppRef ref) -> Task<void> {
        int bg =
            co_await ref.update([](App& a) { return a.background([] { return 20; }); }).value();
        int doubled = co_await sub(bg);
        result = doubled + 2;
    });
    // The job finishes here, but sub still waits on its timer, so result stays 0 until the clock
    // moves.
    t.run_until_parked();
    EXPECT_EQ(result, 0);
    t.advance_time(Duration(5));
    EXPECT_EQ(result, 42);
}

TEST(Tasks, DroppedBackgroundJobNeverRunsAndStopTokenIsRequested) {
    TestApp t;
    App& app = t.app();
    bool ran = false;
    {
        // Goes out of scope before the queue gets a turn, so the body is discarded unstarted.
        auto job = app.background([&] { ran = true; });
    }
    t.run_until_parked();
    EXPECT_FALSE(ran);
    // A running job sees the stop request through its token.
    bool saw_stop = false;
    // The job drops its own handle while it runs, so the stop request is certain to arrive
    // mid-body. Capturing job by reference works because the body waits for run_until_parked,
    // after job has been assigned.
    std::optional<BackgroundTask<bool>> job = app.background([&](std::stop_token st) {
        job.reset();
        saw_stop = st.stop_requested();
        return saw_stop;
    });
    t.run_until_parked();
    EXPECT_TRUE(saw_stop);
}

TEST(Channels, ReceiveInOrderAndEndWhenSendersAreGone) {
    TestApp t;
    App& app = t.app();
    auto [tx, rx] = channel<int>();
    std::vector<int> got;
    bool ended = false;
    auto task = app.spawn([&, rx = std::move(rx)](AppRef) mutable -> Task<void> {
        // recv yields an empty value once no sender is left, and that ends the loop.
        while (auto v = co_await rx.recv())
            got.push_back(*v);
        ended = true;
    });
    t.run_until_parked();
    tx.send(1);
    {
        // A second sender that goes away at the brace; tx is still alive, so the channel stays
        // open.
        auto tx2 = tx;
        tx2.send(2);
    }
    t.run_until_parked();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_FALSE(ended);
    { auto drop = std::move(tx); }
    t.run_until_parked();
    EXPECT_TRUE(ended);
}

TEST(Channels, SendFromAnotherThreadWakesTheLoop) {
    TestApp t;
    App& app = t.app();
    auto [tx, rx] = channel<int>();
    int got = 0;
    auto task = app.spawn([&, rx = std::move(rx)](AppRef) mutable -> Task<void> {
        // -1 would mean that the channel closed without a value.
        got = (co_await rx.recv()).value_or(-1);
    });
    // Gets the task waiting first, so the send has to wake it from the other thread.
    t.run_until_parked();
    std::thread th([tx = std::move(tx)]() mutable { tx.send(7); });
    // Waits for the other thread with a 5 s limit, so a missed wake-up fails the test instead of
    // hanging it.
    EXPECT_TRUE(t.run_until([&] { return got == 7; }, std::chrono::seconds(5)));
    // A std::thread must be joined before its destructor runs, or the program terminates.
    th.join();
}

TEST(Channels, OneshotYieldsCanceledWhenTheSenderIsDropped) {
    std::vector<std::string> results;
    TestApp t;
    App& app = t.app();
    for (bool send : {true, false}) {
        auto [tx, rx] = oneshot<int>();
        auto task = app.spawn([&, rx = std::move(rx)](AppRef) mutable -> Task<void> {
            auto r = co_await rx;
            results.push_back(r                      ? std::to_string(*r)
                              : r.error().canceled() ? "canceled kind: " + r.error().message
                                                     : r.error().message);
        });
        t.run_until_parked();
        if (send)
            tx.send(3);
        else {
            // Moving the sender into this block destroys it at the brace without a send.
            auto drop = std::move(tx);
        }
        t.run_until_parked();
    }
    EXPECT_EQ(results, (std::vector<std::string>{"3", "canceled kind: canceled"}));
}

TEST(Tasks, RaceYieldsTheFirstAndDropsTheLoser) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    auto slow = [&]() -> Task<int> {
        Probe p{&log};
        co_await timer(Duration(100));
        co_return 1;
    };
    auto fast = []() -> Task<std::string> {
        co_await timer(Duration(10));
        co_return "fast";
    };
    std::string winner;
    auto task = app.spawn([&](AppRef) -> Task<void> {
        auto r = co_await race(slow(), fast());
        // The index follows argument order: 0 is slow's int, 1 is fast's string.
        winner = r.index() == 1 ? std::get<1>(r) : "slow";
    });
    t.advance_time(Duration(10));
    EXPECT_EQ(winner, "fast");
    EXPECT_EQ(log, std::vector<std::string>{"local destroyed"});
    // slow's timer at 100 ms went with its frame, so no deadline remains.
    EXPECT_FALSE(app.next_timer_deadline().has_value());
}

TEST(App, QuitRunsHooksThenFailsAppRefUpdates) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    AppRef ref(app);
    app.on_quit([&](AppRef) -> Task<void> {
        co_await timer(Duration(50));
        log.push_back("hook done");
    });
    app.update([](App& a) { a.quit(); });
    EXPECT_TRUE(app.is_quitting());
    t.advance_time(Duration(2000));
    EXPECT_EQ(log, std::vector<std::string>{"hook done"});
    EXPECT_TRUE(t.platform().quit_requested());
    auto r = ref.update([](App&) { return 1; });
    // The AppRef can still be called after the quit, but update returns an error in place of the
    // callback's 1.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "app released");
}

} // namespace

namespace {

TEST(Tasks, PoolCoroutinesAwaitTimersAndJobsOffTheMainThread) {
    TestApp t;
    App& app = t.app();
    std::vector<std::string> log;
    int result = 0;
    auto task = app.spawn([&](AppRef ref) -> Task<void> {
        auto job = ref.update([&](App& a) {
            // The background callable is itself a coroutine: its awaits suspend it on the pool,
            // and the job completes with its co_return value.
            return a.background([&a, &log]() -> Task<int> {
                log.push_back("pool start");
                co_await timer(Duration(50));
                log.push_back("pool after timer");
                int v = co_await a.background([] { return 20; });
                co_return v * 2;
            });
        });
        // *job unwraps the result of update; the task then waits for the job, which yields 20 * 2
        // = 40.
        result = co_await *job;
        log.push_back("main got it");
    });
    t.run_until_parked();
    EXPECT_EQ(log, std::vector<std::string>{"pool start"});
    t.advance_time(Duration(50));
    EXPECT_EQ(result, 40);
    EXPECT_EQ(log, (std::vector<std::string>{"pool start", "pool after timer", "main got it"}));
}

TEST(Tasks, DroppingAPoolCoroutineDiscardsIt) {
    TestApp t;
    App& app = t.app();
    std::vector<std::string> log;
    {
        auto job = app.background([&log]() -> Task<void> {
            Probe p{&log};
            co_await timer(Duration(50));
            log.push_back("resumed");
        });
        // Suspends the coroutine at its timer, so leaving the block drops it halfway.
        t.run_until_parked();
    }
    EXPECT_EQ(log, std::vector<std::string>{"local destroyed"});
    t.advance_time(Duration(100));
    EXPECT_EQ(log, std::vector<std::string>{"local destroyed"});
}

} // namespace

namespace {

// Many pool coroutines awaiting timers at once: each wakes on time, and those dropped while
// suspended take their timers out of the queue.
TEST(Tasks, ManyPoolCoroutinesAwaitTimersAtOnce) {
    // Seed 0 keeps creation order; the other two may shuffle it, and the counts must hold in
    // either case.
    for (uint64_t seed : {0ull, 7ull, 1234ull}) {
        SCOPED_TRACE(seed);
        TestConfig c;
        c.seed = seed;
        TestApp t(c);
        App& app = t.app();
        // 48 splits into twelve coroutines for each of the four delays, 10, 20, 30 and 40 ms.
        constexpr int n = 48;
        std::vector<int> steps(n, 0); // each coroutine's finished timer waits
        std::vector<BackgroundTask<int>> jobs;
        for (int i = 0; i < n; ++i)
            jobs.push_back(app.background([i, &steps]() -> Task<int> {
                for (int k = 0; k < 3; ++k) {
                    co_await timer(Duration(10 * (1 + i % 4)));
                    ++steps[i];
                }
                co_return i;
            }));
        t.run_until_parked();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), 0), n);
        // Coroutine i waits 10 * (1 + i % 4) ms three times over.
        for (int ms = 10; ms <= 120; ms += 10) {
            t.advance_time(Duration(10));
            // Whole waits finished so far, capped at 3. With i = 2 the delay is 30 ms: 60 ms gives
            // 2, and 120 ms gives min(3, 4) = 3. The slowest group ends exactly at 3 * 40 = 120
            // ms.
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(steps[i], std::min(3, ms / (10 * (1 + i % 4)))) << i << " at " << ms;
        }
        for (int i = 0; i < n; ++i) {
            auto r = jobs[i].try_take();
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(*r, i);
        }
        EXPECT_FALSE(app.next_timer_deadline());

        // Dropping suspended pool coroutines cancels the timers they await.
        std::vector<BackgroundTask<void>> dropped;
        for (int i = 0; i < n; ++i)
            dropped.push_back(
                app.background([]() -> Task<void> { co_await timer(Duration(1000)); }));
        // The timers have to be registered before the drop, or an empty queue afterwards would
        // prove nothing.
        t.run_until_parked();
        EXPECT_TRUE(app.next_timer_deadline());
        dropped.clear();
        t.run_until_parked();
        EXPECT_FALSE(app.next_timer_deadline());
    }
}

} // namespace

namespace {

// A race awaited on the pool keeps both tasks on the pool: their steps come off the background
// queue, outside any update, and the loser is dropped there.
TEST(Tasks, RaceInAPoolCoroutineRunsBothTasksOnThePool) {
    TestApp t;
    App& app = t.app();
    std::vector<std::string> log;
    // never_tx stays in scope without sending; if it were destroyed, the receiver would resolve as
    // canceled and waits could finish.
    auto [never_tx, never_rx] = oneshot<int>();
    auto rx = std::make_shared<OneshotReceiver<int>>(std::move(never_rx));
    auto job = app.background([&app, &log, rx]() -> Task<int> {
        auto work = [&]() -> Task<int> {
            // in_update tells a pool step, which runs outside any update, from one resumed in a
            // main-thread update.
            log.push_back(app.in_update() ? "work in an update" : "work on the pool");
            co_return co_await app.background([] { return 6; }) * 7;
        };
        auto waits = [&]() -> Task<int> {
            Probe p{&log};
            log.push_back(app.in_update() ? "loser in an update" : "loser on the pool");
            co_return (co_await *rx).value_or(0);
        };
        auto r = co_await race(work(), waits());
        co_return r.index() == 0 ? std::get<0>(r) : -1;
    });
    // Pool jobs alone must finish the race: nothing of it may wait in the main queue.
    while (t.platform().run_one_background()) {
    }
    // Ready before the main queue has had a turn, which proves the whole race ran from background
    // jobs.
    EXPECT_TRUE(job.ready());
    EXPECT_EQ(log, (std::vector<std::string>{"work on the pool", "loser on the pool",
                                             "local destroyed"}));
    t.run_until_parked();
    EXPECT_EQ(job.try_take(), 42);
}

// The same on real threads: neither raced task runs on the main thread, and every race wakes
// its coroutine exactly once even when both tasks finish at the same moment on two workers.
TEST(Windowless, PoolRacesStayOnThePoolAndWakeOnce) {
    auto app = App::windowless();
    std::thread::id main = std::this_thread::get_id();
    std::atomic<int> on_main{0}, finished{0};
    constexpr int n = 200;
    int code = app->platform().run([&] {
        app->update([&](App& a) {
            // A lost wake-up would leave the loop waiting: give up after 20 s instead.
            a.spawn([](AppRef ref) -> Task<void> {
                 co_await timer(Duration(20'000));
                 (void)ref.update([](App& b) { b.platform().quit(); });
             }).detach();
            a.spawn([&](AppRef ref) -> Task<void> {
                 std::vector<BackgroundTask<int>> jobs;
                 (void)ref.update([&](App& b) {
                     for (int i = 0; i < n; ++i)
                         jobs.push_back(b.background([&, i]() -> Task<int> {
                             auto quick = [&](int v) -> Task<int> {
                                 if (std::this_thread::get_id() == main)
                                     ++on_main;
                                 co_return v;
                             };
                             auto r = co_await race(quick(i), quick(-i));
                             ++finished;
                             // Undoes the sign if the second task won, so job i returns i either
                             // way and the sum is 200 * 199 / 2 = 19900.
                             co_return r.index() == 0 ? std::get<0>(r) : -std::get<1>(r);
                         }));
                 });
                 int sum = 0;
                 for (auto& j : jobs)
                     sum += co_await j;
                 EXPECT_EQ(sum, n * (n - 1) / 2);
                 (void)ref.update([](App& b) { b.platform().quit(); });
             }).detach();
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(on_main, 0);
    // Fewer than n would mean a coroutine was not woken before the 20 s limit, more than n that
    // one resumed twice.
    EXPECT_EQ(finished, n);
}

// A pool coroutine's timer counts from when it was asked for, however long the main thread takes
// to register it.
TEST(Tasks, PoolTimerCountsFromTheRequestNotFromItsRegistration) {
    TestApp t;
    App& app = t.app();
    TestPlatform& p = t.platform();
    Instant asked{}, woke{};
    auto job = app.background([&]() -> Task<void> {
        asked = p.now();
        co_await timer(Duration(100));
        woke = p.now();
    });
    // Only the pool runs: the coroutine asks for its timer, whose registration waits on main.
    while (p.run_one_background()) {
    }
    ASSERT_NE(asked, Instant{});
    // Moves the clock without giving the main queue a turn, so the timer is registered 40 ms after
    // it was requested.
    p.set_now(p.now() + Duration(40)); // the main thread is busy for 40 ms
    t.run_until_parked();
    ASSERT_TRUE(app.next_timer_deadline());
    // A timer counted from registration would show 140 here.
    EXPECT_EQ((*app.next_timer_deadline() - asked).count(), 100);
    // 40 + 60 reaches the 100 ms deadline exactly.
    t.advance_time(Duration(60));
    EXPECT_TRUE(job.ready());
    EXPECT_EQ((woke - asked).count(), 100);
}

} // namespace

namespace {

// On the pool, a race's loser never runs beside the coroutine that drops it: the coroutine
// resumes only once the loser's current step is over, so it may use the coroutine's locals.
TEST(Windowless, APoolRaceResumesOnlyBetweenTheLosersSteps) {
    auto app = App::windowless();
    std::atomic<int> overlaps{0};
    constexpr int rounds = 5;
    int code = app->platform().run([&] {
        app->update([&](App& a) {
            a.spawn([&](AppRef ref) -> Task<void> {
                 auto job = ref.update([&](App& b) {
                     return b.background([&]() -> Task<void> {
                         for (int i = 0; i < rounds; ++i) {
                             // True just while slow is inside its first step; slow reaches it by
                             // reference, as it does rx.
                             bool loser_in_step = false; // the loser writes our local
                             // tx lives to the end of the round unsent, so after its sleep slow
                             // suspends on rx and cannot win.
                             auto [tx, rx] = oneshot<int>();
                             auto quick = []() -> Task<int> { co_return 1; };
                             auto slow = [&]() -> Task<int> {
                                 loser_in_step = true;
                                 // Holds the step open for 20 ms while quick finishes at once,
                                 // which gives an early resume time to be noticed.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 loser_in_step = false;
                                 co_return (co_await rx).value_or(0);
                             };
                             (void)co_await race(quick(), slow());
                             // Reads the flag right after the race: true means the coroutine
                             // resumed while slow was still in its step.
                             if (loser_in_step)
                                 ++overlaps;
                         }
                     });
                 });
                 co_await *job;
                 (void)ref.update([](App& b) { b.platform().quit(); });
             }).detach();
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(overlaps, 0);
}

} // namespace
