// Entities, effects, events, observers, globals and release on the test platform.
#include "gui/test_app.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// Serves both as entity state and, in the globals test, as a value looked up by its type.
struct Counter {
    int value = 0;
};
// Event payload; the number lets a test tell one delivery from another.
struct Changed {
    int value;
};

struct Log {
    std::vector<std::string> lines;
};

// Entity that writes what happens to it into a vector owned by the test. The tests declare that
// vector before the TestApp, so it is destroyed later and still exists when the destructor writes
// to it. Subscriptions kept in subs live as long as the listener.
struct Listener {
    std::vector<std::string>* log;
    std::string name;
    std::vector<Subscription> subs;
    Listener(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    // Nulling the source's pointer makes the moved-from object silent. Returning a listener from
    // its builder moves it, and without this each leftover would log "dropped" too.
    Listener(Listener&& o) noexcept
        : log(std::exchange(o.log, nullptr)), name(std::move(o.name)), subs(std::move(o.subs)) {}
    ~Listener() {
        if (log)
            log->push_back(name + " dropped");
    }
};

// The effect queue starts with the notify, then event 1, then event 2. The second notify merges
// into the first, so there is one "observed" line and it keeps the first place.
TEST(Entities, UpdateNotifyAndObserveRunAfterTheOutermostUpdate) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    auto counter = app.make<Counter>([](Context<Counter>&) { return Counter{}; });
    auto listener = app.make<Listener>([&](Context<Listener>& cx) {
        Listener l(&log, "listener");
        l.subs.push_back(
            cx.observe(counter, [](Listener& me, const Entity<Counter>& c, Context<Listener>& cx) {
                // Reads the counter when the observer runs, not when notify was called, which is
                // why it logs 2 and never 1. The listener arrives as a parameter because the local
                // one is moved away after setup.
                me.log->push_back("observed " + std::to_string(c.read(cx).value));
            }));
        l.subs.push_back(cx.subscribe<Changed>(counter, [](Listener& me, const Entity<Counter>&,
                                                           const Changed& e, Context<Listener>&) {
            me.log->push_back("event " + std::to_string(e.value));
        }));
        return l;
    });
    // The outer update makes the counter's update a nested one. Its end must not flush, which
    // shows in "outer update ends" coming before "observed 2".
    app.update([&](App& a) {
        counter.update(a, [&](Counter& c, Context<Counter>& cx) {
            c.value = 1;
            cx.notify();
            cx.emit(Changed{1});
            c.value = 2;
            cx.notify(); // coalesces with the first notify
            cx.emit(Changed{2});
            log.push_back("inside update");
        });
        log.push_back("outer update ends");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"inside update", "outer update ends", "observed 2",
                                             "event 1", "event 2"}));
    (void)listener;
}

TEST(Entities, WeakHandlesFailOnceTheLastStrongHandleIsGone) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    WeakEntity<Listener> weak;
    {
        auto e = app.make<Listener>([&](Context<Listener>&) { return Listener(&log, "a"); });
        weak = e.weak();
        // The strong handle from lock is a temporary that is gone after this check, so e is again
        // the only one.
        ASSERT_TRUE(weak.lock());
    }
    // Dropping the handle does not destroy the value inside the destructor...
    EXPECT_TRUE(log.empty());
    // Locking already fails here, although the value itself has not been destroyed yet.
    EXPECT_FALSE(weak.lock());
    // ...but at the next flush.
    t.run_until_parked();
    EXPECT_EQ(log, std::vector<std::string>{"a dropped"});
    // Updating through a weak handle gives a result that may hold an error, so a released entity
    // is reported instead of the closure's 1.
    auto r = weak.update(app, [](Listener&, Context<Listener>&) { return 1; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "entity released");
    EXPECT_EQ(app.live_entity_count(), 0u);
}

// The emitter outlives the listener, and a third entity watches the release. The log shows one
// event, then the release observer, then the destructor, so observers run before the value is
// destroyed.
TEST(Entities, ReleaseEndsSubscriptionsBothWaysAndRunsReleaseObservers) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    auto emitter = app.make<Counter>([](Context<Counter>&) { return Counter{}; });
    // Wrapped in an optional so the test can drop the strong handle at a chosen point with reset.
    std::optional<Entity<Listener>> listener = app.make<Listener>([&](Context<Listener>& cx) {
        Listener l(&log, "l");
        // Detached: lives until either side is released.
        cx.subscribe<Changed>(emitter, [](Listener& me, const Entity<Counter>&, const Changed&,
                                          Context<Listener>&) {
              me.log->push_back("event");
          }).detach();
        return l;
    });
    auto watcher = app.make<Listener>([&](Context<Listener>& cx) {
        Listener l(&log, "w");
        l.subs.push_back(cx.on_released(
            *listener, [](Listener& me, Context<Listener>&) { me.log->push_back("saw release"); }));
        return l;
    });
    auto emit = [&] {
        emitter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{0}); });
    };
    emit();
    listener.reset();
    t.run_until_parked();
    // The detached subscription ended with its listener, so this emit adds no second "event" line.
    emit();
    t.run_until_parked();
    // The watcher is still held at this point, so "w dropped" is not in the list.
    EXPECT_EQ(log, (std::vector<std::string>{"event", "saw release", "l dropped"}));
    (void)watcher;
}

// While a1 is delivered, a2 is already waiting, so b1 queues behind it; delivering a2 then adds
// b2. Hence a1, a2, b1, b2 and not a1, b1, a2, b2.
TEST(Entities, DroppedSubscriptionStopsDeliveryAndEffectsQueuedByEffectsRunInOrder) {
    std::vector<std::string> order;
    TestApp t;
    App& app = t.app();
    auto a = app.make<Counter>([](Context<Counter>&) { return Counter{}; });
    auto b = app.make<Counter>([](Context<Counter>&) { return Counter{}; });
    // Held outside the listener so it can be dropped alone, while the subscription to a stays in
    // subs.
    std::optional<Subscription> sub_b;
    auto l = app.make<Listener>([&](Context<Listener>& cx) {
        Listener x(&order, "x");
        x.subs.push_back(cx.subscribe<Changed>(
            a, [&b](Listener& me, const Entity<Counter>&, const Changed& e, Context<Listener>& cx) {
                me.log->push_back("a" + std::to_string(e.value));
                // An effect queued while delivering runs after the ones already queued.
                b.update(cx, [&](Counter&, Context<Counter>& bcx) { bcx.emit(Changed{e.value}); });
            }));
        sub_b = cx.subscribe<Changed>(
            b, [](Listener& me, const Entity<Counter>&, const Changed& e, Context<Listener>&) {
                me.log->push_back("b" + std::to_string(e.value));
            });
        return x;
    });
    app.update([&](App& ap) {
        a.update(ap, [](Counter&, Context<Counter>& cx) {
            cx.emit(Changed{1});
            cx.emit(Changed{2});
        });
    });
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
    // The handler for a still emits on b afterwards, but nobody receives it, so a3 arrives without
    // a b3.
    sub_b.reset();
    order.clear();
    // With no enclosing update this call is the outermost one, so its effects have run by the time
    // it returns.
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{3}); });
    EXPECT_EQ(order, (std::vector<std::string>{"a3"}));
    (void)l;
}

TEST(Globals, ModifyMovesTheValueOutAndObserversRunAtTheFlush) {
    TestApp t;
    App& app = t.app();
    int seen = 0;
    // The subscription is kept in a local so the observer stays registered for the whole test.
    auto sub = app.observe_global<Counter>([&](App& a) { seen = a.global<Counter>().value; });
    app.set_global(Counter{1});
    t.run_until_parked();
    EXPECT_EQ(seen, 1);
    app.modify_global<Counter>([&](Counter& c, App& a) {
        // The closure works on the moved-out value through c, so a lookup by type finds nothing
        // until the modification ends.
        EXPECT_EQ(a.find_global<Counter>(), nullptr); // out while modified
        c.value = 5;
    });
    // No run_until_parked is needed: the value is back in place and the observer has run when
    // modify_global returns.
    EXPECT_EQ(seen, 5);
    // Taking the global hands its value to the caller and leaves none of that type in the app.
    auto taken = app.take_global<Counter>();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->value, 5);
    EXPECT_FALSE(app.has_global<Counter>());
}

TEST(Entities, DeferRunsAtTheFlushAfterTheUpdate) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    auto e = app.make<Listener>([&](Context<Listener>&) { return Listener(&log, "e"); });
    app.update([&](App& a) {
        e.update(a, [](Listener&, Context<Listener>& cx) {
            // The deferred callback is given the listener anew when it runs, so it need not
            // capture the reference from the enclosing update, which has ended by then.
            cx.defer([](Listener& me, Context<Listener>&) { me.log->push_back("deferred"); });
        });
        log.push_back("end of update");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"end of update", "deferred"}));
}

} // namespace
