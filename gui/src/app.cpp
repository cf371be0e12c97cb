/*
 * Runs the core of the app: entities, subscriptions, coroutine tasks, timers and windows, all
 * meeting in one update cycle. Platform events and resumed tasks open an update; notifications,
 * events and deferred calls made in it are queued as effects and run when the outermost update
 * ends. That flush also destroys entities whose handle count reached zero, then asks changed
 * windows for a frame. Other threads reach the app by posting through an Executor or by locking
 * TimerQueue. Late callers hold weak references and check a nulled App pointer, so the order of
 * teardown in ~App matters.
 */
#include "gui/app.h"
#include "gui/input.h"
#include "gui/platform.h"
#include "gui/text.h"
#include "gui/window.h"

#include <mutex>
#include <thread>
#include <unordered_set>

namespace gui {

void panic(const std::string& message) {
    std::fprintf(stderr, "gui: %s\n", message.c_str());
    std::fflush(stderr);
    // abort need not flush streams, so the message is pushed out above first.
    std::abort();
}

// ---- executor, wakers, tasks ----

bool detail::Executor::post_main(std::function<void()> f) {
    // The lock is held across the call on purpose: ~App clears these functions under the same
    // mutex, so a post either finishes before that or returns false. The function called must
    // therefore not post to this executor inline, as the mutex is not recursive.
    std::lock_guard l(mutex);
    if (!main)
        return false;
    main(std::move(f));
    return true;
}

bool detail::Executor::post_background(std::function<void()> f) {
    std::lock_guard l(mutex);
    if (!background)
        return false;
    background(std::move(f));
    return true;
}

// The waker records the epoch of the current suspension. Resuming moves the epoch on, so a waker
// kept from an earlier suspension no longer matches and does nothing. Only weak references are
// held: a waker does not keep its task alive.
Waker Waker::make(detail::PromiseBase& p, std::coroutine_handle<> h) {
    Waker w;
    w.executor_ = p.executor;
    w.core_ = p.root;
    w.handle_ = h;
    if (auto c = p.root.lock())
        w.epoch_ = c->epoch.load();
    return w;
}

void Waker::wake() const {
    if (!executor_)
        return;
    // The coroutine is not resumed here but in a posted call, so wake can be used from another
    // thread or from inside a running update. If the executor was already cleared, the post is
    // refused and the wake is lost.
    executor_->post_main(
        [core = core_, h = handle_, e = epoch_] { detail::resume_task(core, h, e); });
}

// Destroying a frame that is still suspended also destroys its locals, so dropping the last
// reference to a task cancels it.
detail::TaskCore::~TaskCore() {
    if (frame)
        frame.destroy();
}

namespace {
// One step of a pool coroutine, or of a task of a race one awaits: no update, and in turn with
// the rest of its strand.
void resume_on_pool(std::shared_ptr<detail::TaskCore> core, std::coroutine_handle<> h,
                    uint64_t epoch) {
    // Declared so they go in this order: the task, what it was raced for (innermost first), then
    // the turn. Whatever the step let go of thus dies in turn too.
    auto strand = core->strand;
    // Locals die in reverse order, so `strand` is declared before the lock: the mutex has to
    // outlive the unlock even when this step drops the last reference to the task.
    std::unique_lock turn(*strand, std::defer_lock);
    std::vector<std::shared_ptr<detail::TaskCore>> outer;
    auto self = std::move(core);
    turn.lock();
    // A raced task may use the locals of the coroutines awaiting it: they live while it runs.
    for (detail::TaskCore* c = self.get(); c->raced;) {
        // Each step out takes a strong reference, so the chain of awaiting tasks cannot be freed
        // from another thread while the inner one runs.
        auto o = c->outer.lock();
        if (!o)
            return; // what awaited it is gone, and it goes with it
        c = o.get();
        outer.push_back(std::move(o));
    }
    if (self->dropped || self->done)
        return;
    // Claim the suspension: of two wakes of it (both tasks of a race finishing), one resumes it.
    if (!self->epoch.compare_exchange_strong(epoch, epoch + 1))
        return;
    // No epoch check follows this: a later suspension has its own epoch and its own wakers.
    h.resume(); // a pool coroutine hands its result over as it finishes
}
} // namespace

// Common end of every Waker::wake. Pool tasks take the strand path; the others run on the main
// thread inside an update, so that whatever they notify is flushed as soon as they suspend or
// finish. The strong reference taken here keeps the frame alive through the resume.
void detail::resume_task(const std::weak_ptr<TaskCore>& weak, std::coroutine_handle<> h,
                         uint64_t epoch) {
    auto core = weak.lock();
    if (!core || core->done || !core->app)
        return;
    if (core->pool) {
        resume_on_pool(std::move(core), h, epoch);
        return;
    }
    if (core->dropped || !core->epoch.compare_exchange_strong(epoch, epoch + 1))
        return;
    App& app = *core->app;
    app.begin_update();
    h.resume();
    app.end_update();
    // A detached task has no other guaranteed owner than the app's set, so it is taken out once
    // finished; otherwise finished tasks would pile up there until ~App.
    if (core->done && core->detached)
        app.drop_detached(core);
}

// Hands ownership of an unfinished task to the app. One that is already done is not stored, since
// no later resume would come to take it out again.
void detail::detach_task(std::shared_ptr<TaskCore> core) {
    if (core->done || !core->app)
        return;
    core->detached = true;
    // `core->app` is evaluated before the argument (guaranteed since C++17), so moving `core` in
    // the same expression is fine.
    core->app->keep_detached(std::move(core));
}

std::shared_ptr<detail::Executor> detail::executor_of(App& app) {
    return app.executor();
}
uint64_t detail::add_timer(App& app, Instant deadline, Waker w) {
    return app.add_timer(deadline, std::move(w));
}
std::weak_ptr<void> detail::timer_token(App& app) {
    return app.timer_token();
}

Instant detail::app_now(App& app) {
    return app.now();
}

// Shared by the main thread and pool coroutines: every field is guarded by `mutex`.
struct detail::TimerQueue {
    std::mutex mutex;
    App* app;
    // The id in the key separates timers with equal deadlines and orders them by creation.
    std::map<std::pair<Instant, uint64_t>, Waker> queue;
    // Reverse index: cancel knows only the id, but needs the deadline to form the key of `queue`.
    std::unordered_map<uint64_t, Instant> deadlines;
    std::unordered_set<uint64_t> unplaced; // ids taken on the pool, not yet given a deadline
    // Starts at 1, as an id of 0 means no timer was taken.
    uint64_t next = 1;
};

// Takes an id and a deadline on the calling thread, then posts the actual placing to the main
// thread, which alone arms the platform timer. `id_out` stays 0 if the app is gone, so the caller
// can tell that no wake will come.
void detail::add_timer_from_pool(const std::shared_ptr<Executor>& main,
                                 const std::weak_ptr<void>& token, Duration d, Waker w,
                                 uint64_t& id_out) {
    id_out = 0;
    auto t = std::static_pointer_cast<TimerQueue>(token.lock());
    if (!t || !main)
        return;
    uint64_t id;
    Instant deadline;
    {
        // ~App nulls `app` under this mutex, so the pointer stays usable for the call to now() as
        // long as the lock is held.
        std::lock_guard l(t->mutex);
        if (!t->app)
            return;
        id = t->next++;
        t->unplaced.insert(id);
        // Counted from now, not from when the main thread gets to it: it may be busy a while.
        deadline = t->app->now() + d;
    }
    id_out = id; // after the post the coroutine may resume elsewhere: no touching it then
    bool posted = main->post_main([token, id, deadline, w] {
        auto t = std::static_pointer_cast<TimerQueue>(token.lock());
        if (!t)
            return;
        App* app;
        {
            // The lock ends before place_timer, which takes the same mutex.
            std::lock_guard l(t->mutex);
            if (!t->unplaced.erase(id) || !t->app)
                return; // canceled before it reached the main thread
            app = t->app;
        }
        app->place_timer(id, deadline, w);
    });
    if (!posted) { // the app is gone: nothing will resume the coroutine
        std::lock_guard l(t->mutex);
        t->unplaced.erase(id);
        id_out = 0;
    }
}

// Works from any thread and in every state of the timer. Erasing an unplaced id makes the posted
// lambda give up. The platform timer is left armed: if it goes off early, fire_due_timers finds
// nothing due and arms it for the next deadline.
void detail::cancel_timer(const std::weak_ptr<void>& token, uint64_t id) {
    auto t = std::static_pointer_cast<TimerQueue>(token.lock());
    if (!t)
        return;
    std::lock_guard l(t->mutex);
    if (t->unplaced.erase(id))
        return;
    auto it = t->deadlines.find(id);
    if (it == t->deadlines.end())
        return;
    t->queue.erase({it->second, id});
    t->deadlines.erase(it);
}

// ---- entity cells ----

void detail::retain(Cell& c) {
    ++c.strong;
}

void detail::release(Cell& c) {
    if (c.strong == 0)
        return;
    // `released` means the id is already queued. If the count goes 1, 0, 1, 0 before the flush,
    // the entity is queued once, and release_entity decides by the count it finds then.
    if (--c.strong == 0 && c.app && !c.released) {
        c.released = true;
        // Release happens at the next flush, never inside this destructor.
        c.app->flush_effects_later(c.id);
    }
}

// Can outlive the app: with the app gone there is nothing to remove and only the id is cleared. A
// second call does nothing.
void Subscription::reset() {
    if (!id_)
        return;
    if (auto life = life_.lock(); life && life->app)
        life->app->remove_sub(id_);
    id_ = 0;
}

AppRef::AppRef(App& app) : life_(app.life()) {}

// Turns false as soon as quitting begins, earlier than the app pointer is cleared in finish_quit.
bool AppRef::alive() const {
    auto l = life_.lock();
    return l && l->app && !l->app->is_quitting();
}

// ---- App ----

App::App(std::unique_ptr<Platform> platform)
    : platform_(std::move(platform)),
      life_(std::make_shared<detail::AppLife>(detail::AppLife{this})),
      executor_(std::make_shared<detail::Executor>()), keymap_(std::make_unique<Keymap>()),
      timers_(std::make_shared<detail::TimerQueue>()),
      menus_(std::make_unique<std::vector<Menu>>()) {
    timers_->app = this;
    Platform* p = platform_.get();
    executor_->main = [p](std::function<void()> f) { p->dispatch_main(std::move(f)); };
    executor_->background = [p](std::function<void()> f) { p->dispatch_background(std::move(f)); };
    // Waker::wake always posts to `main` of its executor, so filling that slot with the background
    // function is what sends pool coroutines back to the pool.
    pool_executor_->main = executor_->background; // pool coroutines resume on the pool
    pool_executor_->background = executor_->background;
    text_system_ = std::make_unique<TextSystem>(platform_->text());
    PlatformEvents ev;
    ev.timers_due = [this] { fire_due_timers(now()); };
    ev.open_urls = [this](std::vector<std::string> urls) { handle_open_urls(std::move(urls)); };
    // A menu choice arrives from the platform outside any update: run it in one of its own, so
    // it takes effect now rather than at whatever update happens to come next.
    ev.menu_action = [this](const Action& a) {
        // The action is only borrowed from the platform, so a copy is taken. The active window
        // gets the first chance; only with no such window does the app's own handler run.
        auto copy = std::shared_ptr<Action>(a.clone());
        update([copy](App& app) {
            if (auto w = app.active_window())
                if (Window* win = w->get(app)) {
                    win->deliver_action(copy->clone());
                    return;
                }
            app.dispatch_app_action(*copy);
        });
    };
    ev.quit_requested = [this] { update([](App& a) { a.quit(); }); };
    platform_->set_events(std::move(ev));
}

// Order matters throughout: stop new posts, drop windows and tasks while entities still exist, cut
// the links back to the app, then destroy the entity values.
App::~App() {
    for (auto& ex : {executor_, pool_executor_}) {
        std::lock_guard l(ex->mutex);
        ex->main = nullptr;
        ex->background = nullptr;
    }
    // Windows first: their frames hold elements and tasks that refer to entities.
    windows_.clear();
    quit_tasks_.clear();
    detached_.clear();
    // From here on, subscriptions and AppRefs that die with the entities no longer call into the
    // app.
    life_->app = nullptr;
    for (auto& [k, c] : cells_)
        c->app = nullptr;
    // Every cell has lost its `app` by now, so values dropping handles to one another only lower
    // counts and queue nothing. The cells themselves stay in this local map until all values are
    // gone, so those counts remain valid memory.
    auto cells = std::move(cells_);
    for (auto& [k, c] : cells) {
        if (c->value) {
            void* v = std::exchange(c->value, nullptr);
            c->destroy(v);
        }
    }
    globals_.clear();
    std::lock_guard l(timers_->mutex);
    timers_->app = nullptr;
}

int App::run(std::unique_ptr<Platform> platform, Assets assets,
             std::function<void(App&)> on_launched) {
    Platform* p = platform.get();
    // The app lives on this stack frame and is destroyed when the platform's run returns. `p` is
    // taken beforehand because the pointer is moved into the app.
    App app(std::move(platform));
    app.set_asset_source(std::move(assets));
    return p->run([&] { app.update([&](App& a) { on_launched(a); }); });
}

detail::Cell& App::cell(EntityId id) {
    auto it = cells_.find(id.key());
    if (it == cells_.end())
        panic("unknown entity");
    return *it->second;
}

void App::flush_effects_later(EntityId id) {
    pending_releases_.push_back(id);
    // Inside an update or a flush the id is picked up by the flush to come or in progress.
    // Otherwise nothing would trigger one, so it is posted, with a weak reference in case the app
    // dies first.
    if (!in_update() && !flushing_)
        platform_->dispatch_main([life = std::weak_ptr(life_)] {
            if (auto l = life.lock(); l && l->app)
                l->app->flush_effects();
        });
}

void App::defer(std::function<void(App&)> f) {
    push_effect([this, f = std::move(f)] { f(*this); });
}

// Windows are told at once, observers later and only once per batch: three calls for one entity in
// an update queue a single effect.
void App::notify(EntityId id) {
    for (auto& w : windows_)
        w->entity_notified(id);
    if (!pending_notify_.insert(id.key()).second)
        return;
    push_effect([this, key = id.key()] {
        // Erased before the callbacks run, so an observer that notifies the same entity queues a
        // new pass instead of being ignored.
        pending_notify_.erase(key);
        auto it = observers_.find(key);
        if (it == observers_.end())
            return;
        // Callbacks may add or remove subscriptions, so the loop runs over a copy of the ids and
        // looks each one up again; `keep` holds the callback alive if it removes itself.
        auto ids = it->second;
        for (uint64_t sid : ids) {
            auto s = subs_.find(sid);
            if (s != subs_.end() && s->second->active) {
                auto keep = s->second;
                keep->callback(*this, nullptr);
            }
        }
    });
}

// Unlike notify, events are not merged: each call queues its own delivery, in order. Receivers are
// looked up at delivery, so one that subscribes after the emit but before the flush still gets the
// event.
void App::emit_event(EntityId emitter, std::type_index type, std::shared_ptr<const void> event) {
    push_effect([this, key = emitter.key(), type, event] {
        auto it = events_.find(key);
        if (it == events_.end())
            return;
        auto ids = it->second;
        for (uint64_t sid : ids) {
            auto s = subs_.find(sid);
            if (s != subs_.end() && s->second->active && s->second->type == type) {
                auto keep = s->second;
                keep->callback(*this, event.get());
            }
        }
    });
}

void App::global_changed(std::type_index t) {
    push_effect([this, t] {
        auto it = global_observers_.find(t);
        if (it == global_observers_.end())
            return;
        auto ids = it->second;
        for (uint64_t sid : ids) {
            auto s = subs_.find(sid);
            if (s != subs_.end() && s->second->active) {
                auto keep = s->second;
                keep->callback(*this, nullptr);
            }
        }
    });
}

void App::fire_subs(std::vector<uint64_t>& list, const void* arg) {
    // remove_sub leaves ids behind in the lists, so they are swept out here.
    std::erase_if(list, [&](uint64_t id) { return !subs_.count(id); });
    auto ids = list;
    for (uint64_t sid : ids) {
        auto s = subs_.find(sid);
        if (s != subs_.end() && s->second->active) {
            auto keep = s->second;
            update([&](App& a) { keep->callback(a, arg); });
        }
    }
}

// Without a given list, the type picks one: void means an observer, detail::Cell a release
// observer, and anything else an event of that type.
uint64_t App::add_sub(detail::Sub sub, std::vector<uint64_t>* list) {
    uint64_t id = next_sub_++;
    sub.id = id;
    if (!list) {
        if (sub.type == typeid(void))
            list = &observers_[sub.emitter];
        else if (sub.type == typeid(detail::Cell))
            list = &release_observers_[sub.emitter];
        else
            list = &events_[sub.emitter];
    }
    list->push_back(id);
    // Subscriptions with an owning entity are recorded under it, so release_entity can end them
    // when that entity dies.
    if (sub.subscriber)
        owned_subs_[sub.subscriber].push_back(id);
    subs_[id] = std::make_shared<detail::Sub>(std::move(sub));
    return id;
}

void App::remove_sub(uint64_t id) {
    auto it = subs_.find(id);
    if (it == subs_.end())
        return;
    // The flag is cleared as well as the entry erased, since a running callback may still hold the
    // Sub.
    it->second->active = false;
    subs_.erase(it);
}

void App::note_access(EntityId id) const {
    if (drawing_window_)
        drawing_window_->note_access(id);
}

void App::end_update() {
    // Only the outermost update flushes: going from depth 2 to 1 does nothing, from 1 to 0 runs
    // the effects.
    if (--update_depth_ == 0 && !flushing_)
        flush_effects();
}

// Drains effects first and releases one entity only when none are left, then looks for effects
// again. Queued callbacks thus still find their entities, and may take new handles to them.
void App::flush_effects() {
    if (flushing_ || update_depth_ > 0)
        return;
    flushing_ = true;
    for (;;) {
        if (!effects_.empty()) {
            auto e = std::move(effects_.front());
            effects_.pop_front();
            // The raised depth keeps updates nested in the effect from reaching zero; what they
            // queue is handled by this loop.
            ++update_depth_;
            e();
            --update_depth_;
            continue;
        }
        if (!pending_releases_.empty()) {
            EntityId id = pending_releases_.front();
            pending_releases_.erase(pending_releases_.begin());
            release_entity(id);
            continue;
        }
        break;
    }
    flushing_ = false;
    // Frames are requested after everything has settled, so a window changed by many effects asks
    // once per flush.
    for (auto& w : windows_)
        if (w->dirty() && w->platform_window())
            w->platform_window()->request_frame();
}

// Called from the flush. Tells release observers, ends subscriptions to and by the entity,
// destroys the value and finally forgets the cell.
void App::release_entity(EntityId id) {
    auto it = cells_.find(id.key());
    if (it == cells_.end())
        return;
    auto cell = it->second;
    if (cell->strong > 0) { // revived before the flush: keep it
        // Clearing the flag lets the next drop to zero queue the entity again.
        cell->released = false;
        return;
    }
    uint64_t key = id.key();
    // Release observers first, while the value still exists.
    if (auto r = release_observers_.find(key); r != release_observers_.end()) {
        auto ids = std::move(r->second);
        release_observers_.erase(r);
        for (uint64_t sid : ids) {
            auto s = subs_.find(sid);
            if (s != subs_.end() && s->second->active) {
                auto keep = s->second;
                ++update_depth_;
                keep->callback(*this, nullptr);
                --update_depth_;
                remove_sub(sid);
            }
        }
    }
    for (auto* m : {&events_, &observers_})
        if (auto e = m->find(key); e != m->end()) {
            for (uint64_t sid : e->second)
                remove_sub(sid);
            m->erase(e);
        }
    if (auto o = owned_subs_.find(key); o != owned_subs_.end()) {
        for (uint64_t sid : o->second)
            remove_sub(sid);
        owned_subs_.erase(o);
    }
    if (cell->value) {
        // If this value held the last handle to another entity, that one is only queued and is
        // released on a later turn of the flush loop, so long ownership chains do not recurse.
        void* v = std::exchange(cell->value, nullptr);
        ++update_depth_;
        cell->destroy(v);
        --update_depth_;
    }
    cells_.erase(key);
}

// ---- timers and detached tasks ----

uint64_t App::add_timer(Instant deadline, Waker w) {
    uint64_t id;
    {
        // The scope ends the lock before place_timer takes it again.
        std::lock_guard l(timers_->mutex);
        id = timers_->next++;
    }
    place_timer(id, deadline, std::move(w));
    return id;
}

void App::place_timer(uint64_t id, Instant deadline, Waker w) {
    {
        std::lock_guard l(timers_->mutex);
        timers_->queue[{deadline, id}] = std::move(w);
        timers_->deadlines[id] = deadline;
    }
    // Always armed for the earliest deadline, which need not be that of the timer just added.
    platform_->set_timer(next_timer_deadline());
}

void App::cancel_timer(uint64_t id) {
    detail::cancel_timer(timers_, id);
}

std::optional<Instant> App::next_timer_deadline() const {
    std::lock_guard l(timers_->mutex);
    if (timers_->queue.empty())
        return std::nullopt;
    return timers_->queue.begin()->first.first;
}

// With deadlines 10, 10 and 20 and `t` at 15, the first pass wakes both timers at 10, the second
// stops at 20, the platform timer is set for 20 and the result is true. A deadline equal to `t`
// counts as due.
bool App::fire_due_timers(Instant t) {
    bool any = false;
    for (;;) {
        // One deadline at a time: its timers wake in creation order, or shuffled under a test seed.
        std::vector<Waker> group;
        {
            std::lock_guard l(timers_->mutex);
            if (timers_->queue.empty() || timers_->queue.begin()->first.first > t)
                break;
            Instant at = timers_->queue.begin()->first.first;
            while (!timers_->queue.empty() && timers_->queue.begin()->first.first == at) {
                auto node = timers_->queue.extract(timers_->queue.begin());
                timers_->deadlines.erase(node.key().second);
                group.push_back(std::move(node.mapped()));
            }
        }
        if (timer_seed_)
            for (size_t i = group.size(); i > 1; --i) {
                // The seed advances with every draw, so successive groups shuffle differently
                // while the same starting seed repeats the whole run. The upper bits are used
                // because the low bits of such a generator repeat quickly.
                timer_seed_ = timer_seed_ * 6364136223846793005ull + 1442695040888963407ull;
                std::swap(group[i - 1], group[(timer_seed_ >> 33) % i]);
            }
        for (auto& w : group)
            w.wake();
        any = true;
    }
    platform_->set_timer(next_timer_deadline());
    return any;
}

std::weak_ptr<void> App::timer_token() const {
    return timers_;
}

void App::keep_detached(std::shared_ptr<detail::TaskCore> core) {
    detached_.insert(std::move(core));
}
void App::drop_detached(const std::shared_ptr<detail::TaskCore>& core) {
    detached_.erase(core);
}

Instant App::now() const {
    return platform_->now();
}

// ---- quitting, hooks, URLs ----

void App::on_quit(std::function<Task<void>(AppRef)> f) {
    quit_hooks_.push_back(std::move(f));
}
void App::after_window_closed(std::function<void(App&)> f) {
    after_close_hooks_.push_back(std::move(f));
}

void App::on_url_open_request(std::function<void(std::vector<std::string>)> f) {
    url_handler_ = std::move(f);
    // URLs that arrived before a handler was set are delivered now, in one batch; the pending list
    // is emptied before the handler sees them.
    if (!pending_urls_.empty())
        url_handler_(std::exchange(pending_urls_, {}));
}

void App::handle_open_urls(std::vector<std::string> urls) {
    if (url_handler_)
        url_handler_(std::move(urls));
    else
        pending_urls_.insert(pending_urls_.end(), urls.begin(), urls.end());
}

void App::quit() {
    if (quitting_)
        return;
    // Set before the hooks run, so a hook that calls quit again has no effect.
    quitting_ = true;
    for (auto& hook : quit_hooks_) {
        // The captures of a coroutine lambda live in the lambda object, not in the frame, so a
        // copy of the hook is handed to start along with the task.
        auto fp = std::make_shared<std::function<Task<void>(AppRef)>>(hook);
        auto t = (*fp)(AppRef(*this));
        t.start(*this, fp);
        quit_tasks_.push_back(std::move(t));
    }
    // The hooks get at most one second of app time.
    auto watchdog = spawn([](AppRef app) -> Task<void> {
        // Checks after each pause, at most 100 times, and stops early when all hooks are done.
        // With no hooks it ends at the first check.
        for (int i = 0; i < 100; ++i) {
            auto pause = timer(Duration(10));
            co_await pause;
            bool all_done = true;
            bool alive = app.update([&](App& a) {
                                for (auto& t : a.quit_tasks_)
                                    all_done = all_done && t.ready();
                            })
                             .has_value();
            if (!alive || all_done)
                break;
        }
        (void)app.update([](App& a) { a.defer([](App& b) { b.finish_quit(); }); });
    });
    std::move(watchdog).detach();
}

void App::finish_quit() {
    if (quit_done_)
        return;
    quit_done_ = true;
    quit_tasks_.clear();
    // close_window_now edits `windows_`, so the ids are collected first.
    std::vector<uint64_t> ids;
    for (auto& w : windows_)
        ids.push_back(w->id());
    for (uint64_t id : ids)
        close_window_now(id);
    platform_->quit();
    life_->app = nullptr; // AppRef::update now fails with "app released"
}

void App::set_asset_source(Assets assets) {
    assets_ = std::move(assets);
    // Cached icons came from the previous source.
    icon_cache_.clear();
}

void App::set_app_icon(std::span<const std::byte> png) {
    platform_->set_app_icon(png);
}

// ---- windows ----

uint64_t App::add_window(std::unique_ptr<Window> w) {
    uint64_t id = next_window_++;
    w->id_ = id;
    PlatformWindowEvents ev;
    // The callbacks hold the raw pointer; moving the unique_ptr into `windows_` below does not
    // change the window's address.
    Window* win = w.get();
    ev.draw = [win] { win->draw(); };
    ev.input = [this, win](PlatformInput in) { update([&](App&) { win->handle_input(in); }); };
    ev.resized = [this, win](Size s, float scale) {
        update([&](App&) { win->platform_resized(s, scale); });
    };
    ev.active_changed = [this, win](bool a) { update([&](App&) { win->platform_active(a); }); };
    ev.appearance_changed = [this, win](Appearance a) {
        update([&](App&) { win->platform_appearance(a); });
    };
    ev.should_close = [win] { return win->should_close(); };
    // Captures the id rather than the pointer, as the handler destroys the window and may find it
    // already gone.
    ev.closed = [this, id] { update([&](App&) { close_window_now(id); }); };
    ev.text_input = &win->input_handler();
    w->set_platform_window(platform_->open_window(w->options_, std::move(ev)));
    windows_.push_back(std::move(w));
    return id;
}

void App::close_window_now(uint64_t id) {
    auto it =
        std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->id() == id; });
    if (it == windows_.end())
        return;
    // Taken out of the list before closing, so a closed event raised by the platform in response
    // finds no such id and returns.
    std::unique_ptr<Window> w = std::move(*it);
    windows_.erase(it);
    if (w->platform_window())
        w->platform_window()->close();
    w.reset();
    // Deferred, so the hooks run as effects, after the window has been destroyed.
    for (auto& hook : after_close_hooks_)
        defer([hook](App& a) { hook(a); });
}

std::vector<AnyWindowRef> App::windows() const {
    std::vector<AnyWindowRef> out;
    for (auto& w : windows_)
        out.emplace_back(w->id());
    return out;
}

std::optional<AnyWindowRef> App::active_window() const {
    for (auto& w : windows_)
        if (w->is_active())
            return AnyWindowRef(w->id());
    return std::nullopt;
}

Window* App::window(uint64_t id) const {
    for (auto& w : windows_)
        if (w->id() == id)
            return w.get();
    return nullptr;
}

void App::refresh_all_windows() {
    for (auto& w : windows_)
        w->refresh();
}

void App::activate(bool ignoring) {
    platform_->activate(ignoring);
}
void App::hide() {
    platform_->hide();
}
void App::hide_others() {
    platform_->hide_others();
}
void App::show_all() {
    platform_->show_all();
}

FocusHandle App::new_focus_handle() {
    static uint64_t next = 0; // unique across apps too, so handles never alias
    return FocusHandle(std::make_shared<FocusHandle::State>(FocusHandle::State{++next}));
}

// ---- keymap and app actions ----

void App::remove_all_key_bindings() {
    keymap_->clear();
}
void App::add_key_bindings(std::vector<KeyBinding> b) {
    keymap_->add(std::move(b));
}
std::vector<const KeyBinding*> App::bindings_for(const Action& a) const {
    return keymap_->bindings_for(a);
}

bool App::has_app_action(const Action& a) const {
    auto it = app_actions_.find(a.type());
    if (it == app_actions_.end())
        return false;
    for (uint64_t id : it->second)
        if (subs_.count(id))
            return true;
    return false;
}

// The newest handler wins and only one runs: with ids 3, 7 and 9 where 9 has been removed, 7 gets
// the action and 3 does not. Returns false if none is left.
bool App::dispatch_app_action(const Action& a) {
    auto it = app_actions_.find(a.type());
    if (it == app_actions_.end())
        return false;
    auto ids = it->second;
    for (auto r = ids.rbegin(); r != ids.rend(); ++r) {
        auto s = subs_.find(*r);
        if (s != subs_.end() && s->second->active) {
            auto keep = s->second;
            update([&](App& app) { keep->callback(app, &a); });
            return true;
        }
    }
    return false;
}

// ---- clipboard, menus, prompts, URLs ----

void App::write_clipboard(const ClipboardContent& c) {
    platform_->write_clipboard(c);
}
std::optional<ClipboardContent> App::read_clipboard() {
    return platform_->read_clipboard();
}
void App::write_primary_selection(std::string_view text) {
    platform_->write_primary_selection(text);
}
std::optional<std::string> App::read_primary_selection() {
    return platform_->read_primary_selection();
}

void App::set_menu_bar(std::vector<Menu> menus) {
    std::function<void(std::vector<MenuItem>&)> fill = [&](std::vector<MenuItem>& items) {
        for (auto& it : items) {
            if (it.kind == MenuItem::Kind::Action && it.action) {
                // Shortcuts are looked up once, here: bindings added later do not change menus
                // already set. Of several bindings for an action the last one is shown.
                auto b = keymap_->bindings_for(*it.action);
                it.key_equivalent = b.empty() ? "" : b.back()->keystrokes_text();
                it.key_caption = it.key_equivalent.empty() || !key_captions_
                                     ? ""
                                     : key_captions_(it.key_equivalent);
            }
            fill(it.submenu);
        }
    };
    for (auto& m : menus)
        fill(m.items);
    *menus_ = std::move(menus);
    platform_->set_menus(*menus_);
    for (auto& w : windows_)
        if (w->platform_window() && w->has_menu_bar())
            w->platform_window()->set_menus(*menus_);
}

const std::vector<Menu>& App::menus() const {
    return *menus_;
}

OneshotReceiver<Result<std::optional<std::vector<std::string>>>>
App::ask_for_paths(const PathRequest& r) {
    auto [tx, rx] = oneshot<Result<std::optional<std::vector<std::string>>>>();
    // std::function needs a copyable callable, so the sender is shared rather than moved into the
    // lambda.
    auto sender = std::make_shared<decltype(tx)>(std::move(tx));
    platform_->prompt_for_paths(r, [sender](Result<std::optional<std::vector<std::string>>> v) {
        sender->send(std::move(v));
    });
    // `rx` comes from a structured binding, which a plain return would not move.
    return std::move(rx);
}

OneshotReceiver<Result<std::optional<std::string>>>
App::ask_for_save_path(const std::string& dir, std::optional<std::string> name) {
    auto [tx, rx] = oneshot<Result<std::optional<std::string>>>();
    auto sender = std::make_shared<decltype(tx)>(std::move(tx));
    platform_->prompt_for_save_path(
        dir, std::move(name),
        [sender](Result<std::optional<std::string>> v) { sender->send(std::move(v)); });
    return std::move(rx);
}

void App::open_url(std::string_view url) {
    platform_->open_url(url);
}
void App::show_in_file_manager(const std::string& path) {
    platform_->reveal_path(path);
}
std::string App::executable_path() const {
    return platform_->executable_path();
}

// Joins all text entries without a separator: "ab" and "cd" give "abcd". No text entry at all
// gives nullopt, whereas an empty one gives an empty string.
std::optional<std::string> ClipboardContent::text() const {
    std::optional<std::string> out;
    for (auto& e : entries)
        if (auto t = std::get_if<ClipboardText>(&e)) {
            if (!out)
                out.emplace();
            *out += t->text;
        }
    return out;
}

ClipboardContent ClipboardContent::plain(std::string text, std::optional<std::string> metadata) {
    ClipboardContent c;
    c.entries.push_back(ClipboardText{std::move(text), std::move(metadata)});
    return c;
}

MenuItem MenuItem::item(std::string label, const Action& a) {
    MenuItem m;
    m.label = std::move(label);
    // The item owns a clone, so the caller may pass a temporary action.
    m.action = std::shared_ptr<const Action>(a.clone());
    return m;
}

} // namespace gui
