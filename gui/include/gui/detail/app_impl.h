// Template definitions of app.h: entities, contexts, globals, spawning and background jobs.
#pragma once

namespace gui {

// Access to entities and globals is leased: a mark is set while a callback holds the mutable
// reference, and a checked read in that time panics. Updates sit between begin_update and
// end_update, with the closing call in a local destructor so that it also runs when the callback
// throws. Callbacks registered through a Context hold weak handles and enter through
// WeakEntity::update, so they do nothing once their entity is gone. Background jobs never touch
// that state; they share a mutex-guarded State with the returned BackgroundTask and wake its
// waiter when done.
template <class T> WeakEntity<T> Entity<T>::weak() const {
    WeakEntity<T> w;
    w.cell_ = cell_;
    w.id_ = id();
    return w;
}

// The reference points into the cell itself, so it must not be held across a later update or
// release of the entity.
template <class T> const T& Entity<T>::read(const App& app) const {
    if (!cell_ || !cell_->value)
        panic("read of a released entity");
    if (cell_->leased)
        panic("entity " + std::string(cell_->type_name) + " #" + std::to_string(cell_->id.slot) +
              " read while it is being updated");
    app.note_access(cell_->id);
    return *static_cast<const T*>(cell_->value);
}

namespace detail {
// The caller must already have called begin_update; this supplies only the matching end, after f's
// result has been built.
template <class R, class F> R call_update_end(App& app, F&& f) {
    struct End {
        App& a;
        ~End() { a.end_update(); }
    } end{app};
    return f();
}
} // namespace detail

// Updating a second entity from inside f is fine, but re-entering the same one panics, because two
// mutable references to one value would exist. A reference returned by f is passed on as a
// reference.
template <class T> template <class F> decltype(auto) Entity<T>::update(App& app, F&& f) const {
    detail::Cell& c = *cell_;
    if (!c.value)
        panic("update of a released entity");
    if (c.leased)
        panic("entity " + std::string(c.type_name) + " #" + std::to_string(c.id.slot) +
              " updated while it is already being updated");
    app.note_access(c.id);
    c.leased = true;
    app.begin_update();
    Context<T> cx(app, *this);
    struct End {
        App& a;
        detail::Cell& c;
        // The lease is dropped before end_update, so that whatever end_update runs can read or
        // update this entity again.
        ~End() {
            c.leased = false;
            a.end_update();
        }
    } end{app, c};
    return f(*static_cast<T*>(c.value), cx);
}

template <class T> void Entity<T>::notify(App& app) const {
    app.notify(id());
}

// A missing entity gives an Error instead of a panic, but an entity that is already being updated
// still panics in Entity::update. The locked handle keeps the entity alive until f returns.
template <class T> template <class F> auto WeakEntity<T>::update(App& app, F&& f) const {
    using R = decltype(f(std::declval<T&>(), std::declval<Context<T>&>()));
    auto e = lock();
    if (!e)
        return Result<R>(fail("entity released"));
    if constexpr (std::is_void_v<R>) {
        e->update(app, std::forward<F>(f));
        return Result<void>();
    } else {
        return Result<R>(e->update(app, std::forward<F>(f)));
    }
}

// Fails with "app released" when the life record is gone or no longer points to an App, so a late
// caller never reaches a dead App.
template <class F> auto AppRef::update(F&& f) const {
    using R = decltype(f(std::declval<App&>()));
    auto life = life_.lock();
    if (!life || !life->app)
        return Result<R>(fail("app released"));
    if constexpr (std::is_void_v<R>) {
        life->app->update(std::forward<F>(f));
        return Result<void>();
    } else {
        return Result<R>(life->app->update(std::forward<F>(f)));
    }
}

// The cell gets its id and its place in cells_ before init runs, so init can already hand out
// handles and subscribe through cx. It can't read or update the entity yet, since the lease is
// held until the value is stored.
template <class T, class F> Entity<T> App::make(F&& init) {
    auto c = std::make_shared<detail::Cell>();
    c->id = EntityId{next_slot_++, 1};
    c->app = this;
    c->type_name = typeid(T).name();
    c->type = typeid(T);
    // The cell holds a void pointer, so the deleter that knows T has to be recorded here.
    c->destroy = [](void* p) { delete static_cast<T*>(p); };
    c->leased = true;
    cells_[c->id.key()] = c;
    Entity<T> e(c);
    begin_update();
    {
        // The inner scope ends the update while `e` still holds the entity, so a new entity can't
        // be released for want of a handle before the caller gets it.
        struct End {
            App& a;
            detail::Cell& c;
            ~End() {
                c.leased = false;
                a.end_update();
            }
        } end{*this, *c};
        Context<T> cx(*this, e);
        c->value = new T(init(cx));
    }
    return e;
}

template <class F> decltype(auto) App::update(F&& f) {
    begin_update();
    struct End {
        App& a;
        ~End() { a.end_update(); }
    } end{*this};
    return f(*this);
}

// This installs a new object rather than assigning to the old one, so references obtained earlier
// from global() must not be used afterwards.
template <class G> void App::set_global(G value) {
    globals_[typeid(G)] = std::make_shared<G>(std::move(value));
    global_changed(typeid(G));
}

template <class G> const G& App::global() const {
    auto it = globals_.find(typeid(G));
    if (it == globals_.end())
        panic(std::string("no global of type ") + typeid(G).name());
    if (leased_globals_.count(typeid(G)))
        panic(std::string("global ") + typeid(G).name() + " read while it is being modified");
    return *static_cast<const G*>(it->second.get());
}

// Unlike global(), a missing or leased global gives null rather than a panic. Changes made through
// the pointer are not announced to observers; use modify_global for that.
template <class G> G* App::find_global() {
    auto it = globals_.find(typeid(G));
    if (it == globals_.end() || leased_globals_.count(typeid(G)))
        return nullptr;
    return static_cast<G*>(it->second.get());
}

template <class G, class F> decltype(auto) App::modify_global(F&& f) {
    auto it = globals_.find(typeid(G));
    if (it == globals_.end())
        panic(std::string("no global of type ") + typeid(G).name());
    // Keeps the object alive if f replaces or takes the global. In that case f goes on writing to
    // the old object, not to the one now stored.
    std::shared_ptr<void> held = it->second;
    leased_globals_.insert(typeid(G));
    begin_update();
    struct End {
        App& a;
        ~End() {
            // The lease goes first so that observers can read the global, and the change is
            // announced before end_update so that it belongs to this update.
            a.leased_globals_.erase(typeid(G));
            a.global_changed(typeid(G));
            a.end_update();
        }
    } end{*this};
    return f(*static_cast<G*>(held.get()), *this);
}

// Moves the value out and erases the entry, so a second call returns nothing. It does not call
// global_changed.
template <class G> std::optional<G> App::take_global() {
    auto it = globals_.find(typeid(G));
    if (it == globals_.end())
        return std::nullopt;
    std::optional<G> v(std::move(*static_cast<G*>(it->second.get())));
    globals_.erase(it);
    return v;
}

template <class G> Subscription App::observe_global(std::function<void(App&)> f) {
    detail::Sub s;
    s.type = typeid(G);
    s.callback = [f = std::move(f)](App& a, const void*) { f(a); };
    // Indexing creates the observer list if needed, so a global can be observed before it is set.
    return Subscription(life_, add_sub(std::move(s), &global_observers_[typeid(G)]));
}

template <class F> auto App::spawn(F&& f) {
    // A coroutine lambda's captures live in the closure, not in the coroutine frame, so the
    // closure goes on the heap and is handed to start along with the task.
    auto fp = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    auto task = (*fp)(AppRef(*this));
    task.start(*this, fp);
    return task;
}

namespace detail {
template <class T> struct is_task : std::false_type {};
template <class T> struct is_task<Task<T>> : std::true_type {};
} // namespace detail

// The callable's return type picks the path at compile time: a Task is driven step by step on the
// pool, while anything else is run as one plain call.
template <class F> auto App::background(F&& f) {
    using Fn = std::decay_t<F>;
    constexpr bool takes_stop = std::is_invocable_v<Fn, std::stop_token>;
    using R0 = std::conditional_t<takes_stop, std::invoke_result<Fn, std::stop_token>,
                                  std::invoke_result<Fn>>::type;
    if constexpr (detail::is_task<R0>::value) {
        // A coroutine on the pool: its steps run there; timers go through the main thread.
        using R = typename R0::value_type;
        using State = typename BackgroundTask<R>::State;
        auto state = std::make_shared<State>();
        // Where the coroutine runs, taken here: the worker never reads the App.
        detail::PromiseBase where;
        where.app = this;
        where.executor = pool_executor_;
        where.main_executor = executor_;
        where.timers = timer_token();
        where.pool = true;
        executor_->post_background([state, where, f = Fn(std::forward<F>(f))]() mutable {
            auto fp = std::make_shared<Fn>(std::move(f));
            auto task = std::make_shared<R0>((*fp)());
            // The state will own the runner, and the runner owns this completion callback; a
            // strong pointer here would form a cycle that keeps both alive.
            std::weak_ptr<State> weak = state;
            {
                // Checked with the runner stored, so a drop from now on reaches the coroutine.
                std::lock_guard l(state->mutex);
                if (state->canceled)
                    return;
                state->runner = task;
            }
            task->start_on_pool(where, fp, [weak](typename R0::promise_type& p) {
                auto st = weak.lock();
                if (!st)
                    return;
                Waker w;
                std::shared_ptr<void> runner;
                {
                    std::lock_guard l(st->mutex);
                    if constexpr (std::is_void_v<R>)
                        st->result.emplace();
                    else
                        st->result.emplace(p.take());
                    st->done = true;
                    // The waiter is taken under the lock but woken after it is released, so woken
                    // code can lock the same mutex.
                    w = std::exchange(st->waiter, {});
                    runner = std::move(st->runner); // dropped after this step returns
                }
                if (w)
                    w.wake();
            });
        });
        return BackgroundTask<R>(state);
    } else {
        using R = R0;
        using State = typename BackgroundTask<R>::State;
        auto state = std::make_shared<State>();
        executor_->post_background([state, f = Fn(std::forward<F>(f))]() mutable {
            std::stop_token token;
            {
                std::lock_guard l(state->mutex);
                // A job canceled before a worker picks it up never calls f.
                if (state->canceled)
                    return;
                token = state->stop.get_token();
            }
            // The result is built in a local without the lock, so a cancellation can take the
            // mutex while f is still running.
            std::optional<detail::Stored<R>> value;
            auto run = [&] {
                if constexpr (takes_stop)
                    return f(token);
                else
                    return f();
            };
            if constexpr (std::is_void_v<R>) {
                run();
                // A void job has no value, so an empty Stored is what marks the result as present.
                value.emplace();
            } else {
                value.emplace(run());
            }
            Waker w;
            {
                std::lock_guard l(state->mutex);
                // If the job was canceled while f ran, its result is discarded and nobody is
                // woken.
                if (state->canceled)
                    return;
                state->result = std::move(value);
                state->done = true;
                w = std::exchange(state->waiter, {});
            }
            if (w)
                w.wake();
        });
        return BackgroundTask<R>(state);
    }
}

// The type must match exactly: a payload stored as int is not found when asked for as long.
template <class T> const T* App::drag_payload() const {
    if (!drag_ || drag_->type != typeid(T))
        return nullptr;
    return static_cast<const T*>(drag_->payload.get());
}

template <class A> Subscription App::on_action(std::function<void(const A&, App&)> f) {
    detail::Sub s;
    s.type = typeid(A);
    // The cast is unchecked and relies on this list being keyed by typeid(A), so its callbacks
    // must only be given an A.
    s.callback = [f = std::move(f)](App& a, const void* act) { f(*static_cast<const A*>(act), a); };
    return Subscription(life_, add_sub(std::move(s), &app_actions_[typeid(A)]));
}

template <class T>
template <class E, class S, class F>
Subscription Context<T>::subscribe(const Entity<S>& s, F f) {
    // The entry is keyed by emitter, event type and subscriber. Both entities are captured weakly,
    // so a subscription keeps neither alive.
    detail::Sub sub;
    sub.emitter = s.id().key();
    sub.type = typeid(E);
    sub.subscriber = self_.id().key();
    sub.callback = [me = weak(), em = s.weak(), f = std::move(f)](App& app,
                                                                  const void* ev) mutable {
        // The strong handle keeps the emitter alive while f uses it.
        auto emitter = em.lock();
        if (!emitter)
            return;
        (void)me.update(
            app, [&](T& t, Context<T>& cx) { f(t, *emitter, *static_cast<const E*>(ev), cx); });
    };
    return Subscription(app_->life(), app_->add_sub(std::move(sub), nullptr));
}

template <class T>
template <class S, class F>
Subscription Context<T>::observe(const Entity<S>& s, F f) {
    detail::Sub sub;
    sub.emitter = s.id().key();
    sub.subscriber = self_.id().key();
    // void can't be an event type, so this value sets plain observers apart from event
    // subscriptions.
    sub.type = typeid(void);
    sub.callback = [me = weak(), em = s.weak(), f = std::move(f)](App& app, const void*) mutable {
        auto emitter = em.lock();
        if (!emitter)
            return;
        (void)me.update(app, [&](T& t, Context<T>& cx) { f(t, *emitter, cx); });
    };
    return Subscription(app_->life(), app_->add_sub(std::move(sub), nullptr));
}

// The callback captures no handle to the emitter, so f receives only the subscriber and its
// context.
template <class T>
template <class S, class F>
Subscription Context<T>::on_released(const Entity<S>& s, F f) {
    detail::Sub sub;
    sub.emitter = s.id().key();
    sub.subscriber = self_.id().key();
    sub.type = typeid(detail::Cell); // marks a release observer
    sub.callback = [me = weak(), f = std::move(f)](App& app, const void*) mutable {
        (void)me.update(app, [&](T& t, Context<T>& cx) { f(t, cx); });
    };
    return Subscription(app_->life(), app_->add_sub(std::move(sub), nullptr));
}

template <class T> template <class G, class F> Subscription Context<T>::on_global_changed(F f) {
    return app_->template observe_global<G>([me = weak(), f = std::move(f)](App& app) mutable {
        (void)me.update(app, [&](T& t, Context<T>& cx) { f(t, cx); });
    });
}

// If the entity is gone by the time the deferred call comes, f is skipped.
template <class T> template <class F> void Context<T>::defer(F f) {
    app_->defer([me = weak(), f = std::move(f)](App& app) mutable {
        (void)me.update(app, [&](T& t, Context<T>& cx) { f(t, cx); });
    });
}

// The coroutine is given a weak handle, so a long wait does not keep the entity alive; each access
// has to go through update and may fail.
template <class T> template <class F> auto Context<T>::spawn(F&& f) {
    auto fp = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    auto task = (*fp)(weak(), AppRef(*app_));
    task.start(*app_, fp);
    return task;
}

namespace detail {
template <class F, class T, class Tuple, size_t... I>
void call_handler(F& f, T& t, Tuple& tup, Window& w, Context<T>& cx, std::index_sequence<I...>) {
    f(t, std::get<I>(tup)..., w, cx);
}
} // namespace detail

// Adapts f to an element callback by swapping the trailing App for a Context and putting the
// entity first. A click passes three arguments, so n is 3: index 1 is the Window, index 2 the App,
// and f is called as f(t, mouse_up, w, cx).
template <class T> template <class F> auto Context<T>::handler(F f) {
    return [me = weak(), f = std::move(f)](auto&&... args) mutable {
        // The tuple holds references to the arguments, which is enough because f runs before this
        // call returns.
        auto tup = std::forward_as_tuple(args...);
        constexpr size_t n = sizeof...(args);
        static_assert(n >= 2, "element callbacks end with (Window&, App&)");
        Window& w = std::get<n - 2>(tup);
        App& app = std::get<n - 1>(tup);
        (void)me.update(app, [&](T& t, Context<T>& cx) {
            detail::call_handler(f, t, tup, w, cx, std::make_index_sequence<n - 2>{});
        });
    };
}

} // namespace gui
