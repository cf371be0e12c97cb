// The application: entities, contexts, events, observers, globals, effects and tasks.
#pragma once

#include "gui/base.h"
#include "gui/task.h"

#include <any>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <typeindex>
#include <unordered_map>

namespace gui {

class App;
class Window;
class Platform;
class TextSystem;
class FocusHandle;
class Keymap;
class KeyBinding;
struct Action;
struct ClipboardContent;
struct Menu;
struct PathRequest;
struct WindowOptions;
template <class T> class Context;
template <class T> class Entity;
template <class V> class WindowRef;
class AnyWindowRef;

// Names an entity for its whole life; ids are never reused.
struct EntityId {
    uint32_t slot = 0, generation = 0;
    auto operator<=>(const EntityId&) const = default;
    // A single integer for hashing and logs.
    uint64_t key() const { return (uint64_t(generation) << 32) | slot; }
};

// Aborts with a message: for programming errors (re-entrant update, missing global).
[[noreturn]] void panic(const std::string& message);

namespace detail {
struct AppLife {
    App* app;
};
// One entity's slot: its value, strong count and lease.
struct Cell {
    EntityId id;
    App* app = nullptr; // null once the app is gone
    const char* type_name = "";
    std::type_index type = typeid(void);
    void* value = nullptr;
    void (*destroy)(void*) = nullptr;
    uint32_t strong = 0;
    bool leased = false;
    bool released = false;
};
void retain(Cell& c);
void release(Cell& c);
template <class T> std::string type_name() {
    return typeid(T).name();
}
} // namespace detail

// A strong handle to an entity of any type.
class AnyEntity {
public:
    AnyEntity() = default;
    AnyEntity(const AnyEntity& o) : cell_(o.cell_) {
        if (cell_)
            detail::retain(*cell_);
    }
    AnyEntity(AnyEntity&& o) noexcept : cell_(std::move(o.cell_)) {}
    AnyEntity& operator=(AnyEntity o) noexcept {
        std::swap(cell_, o.cell_);
        return *this;
    }
    ~AnyEntity() {
        if (cell_)
            detail::release(*cell_);
    }
    // The entity's id.
    EntityId id() const { return cell_ ? cell_->id : EntityId{}; }
    // Whether this handle refers to an entity.
    explicit operator bool() const { return bool(cell_); }
    bool operator==(const AnyEntity& o) const { return cell_ == o.cell_; }
    // The type of the value.
    std::type_index type() const { return cell_ ? cell_->type : typeid(void); }

protected:
    explicit AnyEntity(std::shared_ptr<detail::Cell> c) : cell_(std::move(c)) {
        if (cell_)
            detail::retain(*cell_);
    }
    std::shared_ptr<detail::Cell> cell_;
    friend class App;
    template <class U> friend class WeakEntity;
};

template <class T> class WeakEntity;

// A strong handle: keeps the entity alive; copying is cheap.
template <class T> class Entity : public AnyEntity {
public:
    Entity() = default;
    // A weak handle to the same entity.
    WeakEntity<T> weak() const;
    // Reads the value; aborts while it is being updated.
    const T& read(const App& app) const;
    // Leases the value to `f(T&, Context<T>&)` inside an update and returns its result.
    template <class F> decltype(auto) update(App& app, F&& f) const;
    // Marks the entity changed (observers run at the flush).
    void notify(App& app) const;

private:
    explicit Entity(std::shared_ptr<detail::Cell> c) : AnyEntity(std::move(c)) {}
    friend class App;
    template <class U> friend class WeakEntity;
};

// A weak handle: does not keep the entity alive.
template <class T> class WeakEntity {
public:
    WeakEntity() = default;
    // A strong handle while the entity lives.
    std::optional<Entity<T>> lock() const {
        auto c = cell_.lock();
        if (!c || c->strong == 0 || c->released || !c->app)
            return std::nullopt;
        return Entity<T>(std::move(c));
    }
    // Runs `f(T&, Context<T>&)` if the entity lives, else "entity released".
    template <class F> auto update(App& app, F&& f) const;
    // The id of the entity (also after release).
    EntityId id() const { return id_; }
    bool operator==(const WeakEntity& o) const { return id_ == o.id_; }

private:
    std::weak_ptr<detail::Cell> cell_;
    EntityId id_;
    template <class U> friend class Entity;
};

// An RAII registration (subscription, observer, hook); dropping it unregisters.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::AppLife> life, uint64_t id)
        : life_(std::move(life)), id_(id) {}
    Subscription(Subscription&& o) noexcept
        : life_(std::move(o.life_)), id_(std::exchange(o.id_, 0)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            life_ = std::move(o.life_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ~Subscription() { reset(); }
    // Keeps the registration until either side is released.
    void detach() && { id_ = 0; }

private:
    void reset();
    std::weak_ptr<detail::AppLife> life_;
    uint64_t id_ = 0;
};

// A handle to the app usable across task steps; updates fail once the app is gone.
class AppRef {
public:
    AppRef() = default;
    explicit AppRef(App& app);
    // Runs `f(App&)` in an update, or fails with "app released".
    template <class F> auto update(F&& f) const;
    // Whether the app still runs.
    bool alive() const;

private:
    std::weak_ptr<detail::AppLife> life_;
};

// What the app loads icons and other embedded files from.
struct Assets {
    // The file at `path`, or none.
    std::function<std::optional<std::vector<std::byte>>(std::string_view)> load;
    // The paths starting with `prefix`, sorted.
    std::function<std::vector<std::string>(std::string_view)> list;
};

namespace detail {
struct Sub {
    uint64_t id = 0;
    uint64_t emitter = 0; // entity key, 0 for globals and app hooks
    std::type_index type = typeid(void);
    uint64_t subscriber = 0; // entity key whose release ends it, 0 for none
    std::function<void(App&, const void*)> callback;
    bool active = true;
};
struct TimerQueue;
} // namespace detail

// The application: owns every entity, global and window; runs effects and tasks.
class App {
public:
    // An app on `platform` (the test platform or a real one).
    explicit App(std::unique_ptr<Platform> platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // An app without windows (real clock, thread pool): for tools that use tasks and timers.
    static std::unique_ptr<App> windowless();
    // Creates the platform's app, runs `on_launched` in an update, then the loop; the exit code.
    static int run(std::unique_ptr<Platform> platform, Assets assets,
                   std::function<void(App&)> on_launched);

    // Creates an entity from `init(Context<T>&) -> T`.
    template <class T, class F> Entity<T> make(F&& init);
    // Runs `f(App&)` inside an update; effects flush when the outermost update ends.
    template <class F> decltype(auto) update(F&& f);
    // Whether an update is running.
    bool in_update() const { return update_depth_ > 0; }
    // Queues `f(App&)` to run at the flush.
    void defer(std::function<void(App&)> f);
    // Marks an entity changed: observers run at the flush and windows that used it redraw.
    void notify(EntityId id);

    // Sets a global; its observers run at the flush.
    template <class G> void set_global(G value);
    // The global of type G; aborts when missing or being modified.
    template <class G> const G& global() const;
    // The global of type G if set.
    template <class G> G* find_global();
    // Whether a global of type G is set.
    template <class G> bool has_global() const { return globals_.count(typeid(G)) > 0; }
    // Moves the global out while `f(G&, App&)` runs, then back; observers run at the flush.
    template <class G, class F> decltype(auto) modify_global(F&& f);
    // Removes the global and returns it.
    template <class G> std::optional<G> take_global();
    // Runs `f(App&)` at the flush after each change of global G.
    template <class G> Subscription observe_global(std::function<void(App&)> f);

    // Spawns `f(AppRef) -> Task<R>` on the main thread; it starts on the next loop turn.
    template <class F> auto spawn(F&& f);
    // Runs `f() -> R`, `f(std::stop_token) -> R` or a coroutine `f() -> Task<R>` on the pool
    // (a pool coroutine awaits jobs, timers, channels, its own subtasks and races of them, which
    // run on the pool too; never main-thread tasks).
    template <class F> auto background(F&& f);
    // The app clock.
    Instant now() const;

    // Stops the app: runs the quit hooks (at most 1 s of app time), closes windows, ends the loop.
    void quit();
    // Whether quit() was called.
    bool is_quitting() const { return quitting_; }
    // Adds a quit hook `f(AppRef) -> Task<void>`.
    void on_quit(std::function<Task<void>(AppRef)> f);
    // Runs `f(App&)` after each window closes.
    void after_window_closed(std::function<void(App&)> f);
    // Receives URLs the OS asks the app to open (called on the main thread).
    void on_url_open_request(std::function<void(std::vector<std::string>)> f);
    // Delivers URLs from the platform to the registered handler.
    void handle_open_urls(std::vector<std::string> urls);

    // Replaces the asset source (clears the icon cache).
    void set_asset_source(Assets assets);
    // The asset source.
    const Assets& assets() const { return assets_; }
    // Sets the application icon from PNG bytes.
    void set_app_icon(std::span<const std::byte> png);

    // Opens a window whose root view `build(Window&, App&) -> Entity<V>` makes; draws its first
    // frame.
    template <class V, class F>
    Result<WindowRef<V>> open_window(const WindowOptions& options, F&& build);
    // Every open window in creation order.
    std::vector<AnyWindowRef> windows() const;
    // The active window if any.
    std::optional<AnyWindowRef> active_window() const;
    // The window with `id`, if open.
    Window* window(uint64_t id) const;
    // Redraws every window.
    void refresh_all_windows();
    // Brings the app forward.
    void activate(bool ignoring_other_apps);
    // Hides the app; hides other apps; shows all.
    void hide();
    void hide_others();
    void show_all();

    // A new focus handle.
    FocusHandle new_focus_handle();

    // The key bindings.
    Keymap& keymap() { return *keymap_; }
    const Keymap& keymap() const { return *keymap_; }
    // Removes every binding.
    void remove_all_key_bindings();
    // Adds bindings; later ones win ties.
    void add_key_bindings(std::vector<KeyBinding> bindings);
    // The bindings of `action` in bind order.
    std::vector<const KeyBinding*> bindings_for(const Action& action) const;
    // Handles action A when no element does: `f(const A&, App&)`.
    template <class A> Subscription on_action(std::function<void(const A&, App&)> f);
    // Runs the app-level handler of `action`; true when one ran.
    bool dispatch_app_action(const Action& action);
    // Whether an app-level handler exists for actions of this type.
    bool has_app_action(const Action& action) const;

    // Stops the current input event after this listener.
    void stop_propagation() { propagate_ = false; }
    // Marks the current input event handled (it still propagates).
    void prevent_default() { default_prevented_ = true; }
    // Whether propagation continues; whether the default was prevented (input dispatch).
    bool propagating() const { return propagate_; }
    bool default_prevented() const { return default_prevented_; }
    // Resets both flags at the start of an event.
    void reset_propagation() { propagate_ = true, default_prevented_ = false; }
    // From an action handler: lets the action continue to the next handler.
    void pass_on() { passed_on_ = true; }
    // Whether the last handler passed the action on (and clears it).
    bool take_passed_on() { return std::exchange(passed_on_, false); }

    // Writes the clipboard; reads it (none when empty).
    void write_clipboard(const ClipboardContent& content);
    std::optional<ClipboardContent> read_clipboard();
    // Writes the primary selection; reads it (none when empty).
    void write_primary_selection(std::string_view text);
    std::optional<std::string> read_primary_selection();
    // Replaces the menu bar.
    void set_menu_bar(std::vector<Menu> menus);
    // How menu items write their key equivalents; applies from the next set_menu_bar.
    void set_key_captions(std::function<std::string(std::string_view keystrokes)> caption) {
        key_captions_ = std::move(caption);
    }
    // The current menus.
    const std::vector<Menu>& menus() const;
    // Asks for files/folders; answers later (none on cancel).
    OneshotReceiver<Result<std::optional<std::vector<std::string>>>>
    ask_for_paths(const PathRequest& r);
    // Asks for a path to save to; answers later (none on cancel).
    OneshotReceiver<Result<std::optional<std::string>>>
    ask_for_save_path(const std::string& dir, std::optional<std::string> name);
    // Opens a URL with the desktop's handler.
    void open_url(std::string_view url);
    // Shows a path in the file manager.
    void show_in_file_manager(const std::string& path);
    // The running executable's path.
    std::string executable_path() const;

    // Whether a drag runs; its payload if it has type T.
    bool is_dragging() const { return drag_ != nullptr; }
    template <class T> const T* drag_payload() const;

    // The text system (one per app).
    TextSystem& text_system() { return *text_system_; }
    // The platform.
    Platform& platform() { return *platform_; }
    // The thread the app runs on.
    std::thread::id main_thread() const { return main_thread_; }

    // ---- Framework use: backends, elements and the test platform call these. ----
    // The executors tasks and wakers post through: main thread, and pool coroutines.
    std::shared_ptr<detail::Executor> executor() const { return executor_; }
    std::shared_ptr<detail::Executor> pool_executor() const { return pool_executor_; }
    // The token that tells handles whether the app still lives.
    std::weak_ptr<detail::AppLife> life() const { return life_; }
    // Registers a callback (subscription, observer, hook) in `list` (or by its kind); its id.
    uint64_t add_sub(detail::Sub sub, std::vector<uint64_t>* list);
    // Unregisters a callback.
    void remove_sub(uint64_t id);
    // Records that the window being drawn used the entity.
    void note_access(EntityId id) const;
    // Enters and leaves an update; leaving the outermost one flushes effects.
    void begin_update() { ++update_depth_; }
    void end_update();
    // Timers on the app clock: add (wakes `w` at `deadline`), cancel, the next deadline.
    uint64_t add_timer(Instant deadline, Waker w);
    // Gives a timer whose id was taken off the main thread its deadline.
    void place_timer(uint64_t id, Instant deadline, Waker w);
    void cancel_timer(uint64_t id);
    std::optional<Instant> next_timer_deadline() const;
    // Wakes every timer due at or before `now` in deadline order; true when any fired.
    bool fire_due_timers(Instant now);
    // Nonzero: timers due at the same instant wake in a seeded shuffled order (tests).
    void set_timer_shuffle_seed(uint64_t seed) { timer_seed_ = seed; }
    // The weak token timers use to cancel themselves safely.
    std::weak_ptr<void> timer_token() const;
    // Keeps a detached task until it finishes; forgets it.
    void keep_detached(std::shared_ptr<detail::TaskCore> core);
    void drop_detached(const std::shared_ptr<detail::TaskCore>& core);
    // Live entities and detached tasks (leak reports).
    size_t live_entity_count() const { return cells_.size(); }
    size_t detached_task_count() const { return detached_.size(); }
    // Runs queued effects and releases until none is left (no-op inside an update).
    void flush_effects();
    // Queues an effect for the flush.
    void push_effect(std::function<void()> f) { effects_.push_back(std::move(f)); }
    // The slot of a live entity.
    detail::Cell& cell(EntityId id);
    // The running drag, if any.
    struct DragState {
        std::type_index type = typeid(void);
        std::shared_ptr<void> payload;
        uint64_t window = 0;
    };
    std::unique_ptr<DragState> drag_;
    // The SVG bytes of each icon path from the asset source (null: missing).
    std::map<std::string, std::shared_ptr<const std::vector<std::byte>>> icon_cache_;
    // Queues the release of an entity whose last strong handle went.
    void flush_effects_later(EntityId id);
    // Adds a window (opening its platform window); its id.
    uint64_t add_window(std::unique_ptr<Window> w);
    // Closes a window now: releases its root and runs the after-close hooks at the flush.
    void close_window_now(uint64_t id);
    // The window whose frame is being drawn.
    Window* drawing_window() const { return drawing_window_; }
    void set_drawing_window(Window* w) { drawing_window_ = w; }
    // Queues an event for the emitter's subscribers.
    void emit_event(EntityId emitter, std::type_index type, std::shared_ptr<const void> event);
    // Queues the observers of a global.
    void global_changed(std::type_index t);
    // Runs every live registration of `list` with `arg`, each in its own update.
    void fire_subs(std::vector<uint64_t>& list, const void* arg);

private:
    template <class T> friend class Context;
    void release_entity(EntityId id);
    void finish_quit();

    std::unique_ptr<Platform> platform_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::shared_ptr<detail::AppLife> life_;
    std::shared_ptr<detail::Executor> executor_;
    std::shared_ptr<detail::Executor> pool_executor_ = std::make_shared<detail::Executor>();
    std::unique_ptr<TextSystem> text_system_;
    std::unique_ptr<Keymap> keymap_;
    Assets assets_;
    std::map<uint64_t, std::shared_ptr<detail::Cell>> cells_;
    uint32_t next_slot_ = 1;
    int update_depth_ = 0;
    bool flushing_ = false;
    std::deque<std::function<void()>> effects_;
    std::set<uint64_t> pending_notify_;
    std::vector<EntityId> pending_releases_;
    uint64_t next_sub_ = 1;
    std::unordered_map<uint64_t, std::shared_ptr<detail::Sub>> subs_;
    std::unordered_map<uint64_t, std::vector<uint64_t>> events_, observers_, release_observers_;
    std::unordered_map<uint64_t, std::vector<uint64_t>> owned_subs_;
    std::map<std::type_index, std::vector<uint64_t>> global_observers_;
    std::map<std::type_index, std::vector<uint64_t>> app_actions_;
    std::map<std::type_index, std::shared_ptr<void>> globals_;
    std::set<std::type_index> leased_globals_;
    std::shared_ptr<detail::TimerQueue> timers_;
    uint64_t timer_seed_ = 0;
    std::set<std::shared_ptr<detail::TaskCore>> detached_;
    std::vector<std::unique_ptr<Window>> windows_;
    uint64_t next_window_ = 1;
    Window* drawing_window_ = nullptr;
    std::vector<std::function<Task<void>(AppRef)>> quit_hooks_;
    std::vector<std::function<void(App&)>> after_close_hooks_;
    std::function<void(std::vector<std::string>)> url_handler_;
    std::vector<std::string> pending_urls_;
    std::vector<Task<void>> quit_tasks_;
    bool quitting_ = false;
    bool quit_done_ = false;
    bool propagate_ = true, default_prevented_ = false, passed_on_ = false;
    std::unique_ptr<std::vector<Menu>> menus_;
    std::function<std::string(std::string_view)> key_captions_;
    friend class TestApp;
};

// The update context of entity T: App access plus notify, emit, subscriptions and spawning.
template <class T> class Context {
public:
    Context(App& app, Entity<T> self) : app_(&app), self_(std::move(self)) {}
    // The app.
    App& app() const { return *app_; }
    App* operator->() const { return app_; }
    operator App&() const { return *app_; }
    // A strong handle to this entity.
    const Entity<T>& entity() const { return self_; }
    // A weak handle to this entity.
    WeakEntity<T> weak() const { return self_.weak(); }
    // This entity's id.
    EntityId id() const { return self_.id(); }

    // Marks this entity changed.
    void notify() { app_->notify(self_.id()); }
    // Queues event `e` for this entity's subscribers.
    template <class E> void emit(E e) {
        app_->emit_event(self_.id(), typeid(E), std::make_shared<const E>(std::move(e)));
    }
    // Calls `f(T&, const Entity<S>&, const E&, Context<T>&)` for each event E that `s` emits.
    template <class E, class S, class F> Subscription subscribe(const Entity<S>& s, F f);
    // Calls `f(T&, const Entity<S>&, Context<T>&)` after each notify of `s`.
    template <class S, class F> Subscription observe(const Entity<S>& s, F f);
    // Calls `f(T&, Context<T>&)` when `s` is released.
    template <class S, class F> Subscription on_released(const Entity<S>& s, F f);
    // Calls `f(T&, Context<T>&)` after each change of global G.
    template <class G, class F> Subscription on_global_changed(F f);
    // Runs `f(T&, Context<T>&)` at the flush if this entity still lives.
    template <class F> void defer(F f);
    // Spawns `f(WeakEntity<T>, AppRef) -> Task<R>`.
    template <class F> auto spawn(F&& f);
    // Makes an element callback running `f(T&, args..., Window&, Context<T>&)`; a no-op once gone.
    template <class F> auto handler(F f);

    // Window-bound variants (defined in window.h).
    template <class E, class S, class F>
    Subscription subscribe_with_window(const Entity<S>& s, Window& w, F f);
    template <class F> void defer_with_window(Window& w, F f);
    template <class F> Subscription on_appearance_changed(Window& w, F f);
    template <class F> Subscription on_activation_changed(Window& w, F f);
    template <class F> Subscription when_focus_enters(const FocusHandle& h, Window& w, F f);
    template <class F> Subscription when_focus_leaves(const FocusHandle& h, Window& w, F f);
    template <class F> Subscription on_keystroke_dispatched(Window& w, F f);

private:
    App* app_;
    Entity<T> self_;
};

} // namespace gui

#include "gui/detail/app_impl.h"
