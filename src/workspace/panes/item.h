// Pane items: what a tab shows. A view becomes an item by specialising ItemTraits<V>; the
// pane and the workspace then see it only through Item.
#pragma once

#include "base/result.h"

#include <gui/element.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <typeindex>

namespace kiv::workspace {

// The kinds of tab, in their fixed order.
enum class ItemKind : std::uint8_t {
    Editor,
    LoadingFile,
    MarkdownPreview,
    DiffView,
    PullRequestList,
    KeymapView,
    ProjectSearch,
    TraceView,
    WorktreeView,
    HistoryView,
};

// What the status bar shows of an editor.
struct EditorStatus {
    std::size_t line = 1, column = 1; // 1-based; the column counts characters
    std::size_t cursors = 1;
    std::size_t selected = 0; // characters selected by a single selection
    bool crlf = false;
    bool soft_wrap = false;
    bool has_path = false;
    std::string language; // display name
};

// The notices of a view that its pane and the status bar follow.
enum class ItemNotice { Changed, Selection, Saved, FileState };

// The recovery record a discarding close deletes.
struct RecoveryIdentity {
    std::string key, owner;
};

// Specialise for each view type V held in tabs. Required members:
//   static constexpr ItemKind kind;
//   static std::string title(const V&, const gui::App&);
// Optional members (defaults in brackets):
//   icon [none], path [none], focus_handle [none], is_dirty [false],
//   changed_outside [false], reading_view [false], markdown_source [false],
//   recovery [none], editor_status [none], debug_state [none], mark_looked_at [nothing],
//   save(V&, Context<V>&) -> Status [cannot save],
//   element(const Entity<V>&, App&) -> ElementPtr [the entity's own render],
//   using Event = E; static std::optional<ItemNotice> notice(const E&) [no notices].
template <class V> struct ItemTraits;

// The operations of one view type, filled by Item::of.
struct ItemOps {
    ItemKind kind;
    std::string (*title)(const gui::AnyEntity&, const gui::App&);
    std::optional<std::string> (*icon)(const gui::AnyEntity&, const gui::App&);
    std::optional<std::filesystem::path> (*path)(const gui::AnyEntity&, const gui::App&);
    gui::FocusHandle (*focus_handle)(const gui::AnyEntity&, const gui::App&);
    bool (*is_dirty)(const gui::AnyEntity&, const gui::App&);
    bool (*changed_outside)(const gui::AnyEntity&, const gui::App&);
    bool (*reading_view)(const gui::AnyEntity&, const gui::App&);
    bool (*markdown_source)(const gui::AnyEntity&, const gui::App&);
    std::optional<RecoveryIdentity> (*recovery)(const gui::AnyEntity&, const gui::App&);
    std::optional<EditorStatus> (*editor_status)(const gui::AnyEntity&, const gui::App&);
    // Ordered: a view that gives its keys an order keeps it in the dump.
    std::optional<nlohmann::ordered_json> (*debug_state)(const gui::AnyEntity&, const gui::App&);
    void (*mark_looked_at)(const gui::AnyEntity&, gui::App&);
    // Writes the document. Null for views that cannot save.
    Status (*save)(const gui::AnyEntity&, gui::App&);
    gui::ElementPtr (*element)(const gui::AnyEntity&, gui::App&);
    std::type_index event_type;
    std::optional<ItemNotice> (*notice)(const void* event);
};

// A tab's view: a strong handle of the view with the operations of its type.
class Item {
public:
    Item() = default;
    // The item of view `e`.
    template <class V> static Item of(const gui::Entity<V>& e);

    ItemKind kind() const { return ops_->kind; }
    const gui::AnyEntity& entity() const { return entity_; }
    // The view as a V when it is one.
    template <class V> std::optional<gui::Entity<V>> as() const {
        if (entity_.type() != typeid(V))
            return std::nullopt;
        return static_cast<const gui::Entity<V>&>(entity_);
    }
    // Same kind and same view entity.
    bool same_view(const Item& o) const {
        return ops_ && o.ops_ && kind() == o.kind() && entity_.id() == o.entity_.id();
    }

    std::string title(const gui::App& app) const { return ops_->title(entity_, app); }
    std::optional<std::string> icon(const gui::App& app) const { return ops_->icon(entity_, app); }
    std::optional<std::filesystem::path> path(const gui::App& app) const {
        return ops_->path(entity_, app);
    }
    gui::FocusHandle focus_handle(const gui::App& app) const {
        return ops_->focus_handle(entity_, app);
    }
    bool is_dirty(const gui::App& app) const { return ops_->is_dirty(entity_, app); }
    bool changed_outside(const gui::App& app) const { return ops_->changed_outside(entity_, app); }
    bool reading_view(const gui::App& app) const { return ops_->reading_view(entity_, app); }
    bool markdown_source(const gui::App& app) const { return ops_->markdown_source(entity_, app); }
    std::optional<RecoveryIdentity> recovery(const gui::App& app) const {
        return ops_->recovery(entity_, app);
    }
    std::optional<EditorStatus> editor_status(const gui::App& app) const {
        return ops_->editor_status(entity_, app);
    }
    std::optional<nlohmann::ordered_json> debug_state(const gui::App& app) const {
        return ops_->debug_state(entity_, app);
    }
    void mark_looked_at(gui::App& app) const { ops_->mark_looked_at(entity_, app); }
    bool can_save() const { return ops_->save != nullptr; }
    Status save(gui::App& app) const { return ops_->save(entity_, app); }
    // The element that shows the view in its tab this frame.
    gui::ElementPtr element(gui::App& app) const { return ops_->element(entity_, app); }
    const ItemOps& ops() const { return *ops_; }

private:
    gui::AnyEntity entity_;
    const ItemOps* ops_ = nullptr;
};

// One tab: its item and its process-wide id, which it keeps for its whole life.
struct ItemView {
    Item item;
    std::uint64_t id = 0;
};

// The process-wide tab id counter; the first tab gets 1.
extern std::atomic<std::uint64_t> NEXT_ITEM_ID;
// Takes the next tab id.
std::uint64_t next_item_id();
// A new tab of `item` with the next id.
ItemView new_item_view(Item item);

// Subscribes `cx`'s entity to the notices of `item`: f(S&, ItemNotice, Context<S>&).
template <class S, class F>
gui::Subscription watch_item(gui::Context<S>& cx, const Item& item, F f);

// ---- implementation ----

namespace detail {
template <class V> const V& read_as(const gui::AnyEntity& e, const gui::App& app) {
    return static_cast<const gui::Entity<V>&>(e).read(app);
}
} // namespace detail

template <class V> Item Item::of(const gui::Entity<V>& e) {
    using T = ItemTraits<V>;
    static const ItemOps ops = [] {
        ItemOps o{
            .kind = T::kind,
            .title = [](const gui::AnyEntity& a,
                        const gui::App& app) { return T::title(detail::read_as<V>(a, app), app); },
            .icon = [](const gui::AnyEntity& a, const gui::App& app) -> std::optional<std::string> {
                if constexpr (requires { T::icon(detail::read_as<V>(a, app), app); })
                    return T::icon(detail::read_as<V>(a, app), app);
                else
                    return std::nullopt;
            },
            .path = [](const gui::AnyEntity& a,
                       const gui::App& app) -> std::optional<std::filesystem::path> {
                if constexpr (requires { T::path(detail::read_as<V>(a, app), app); })
                    return T::path(detail::read_as<V>(a, app), app);
                else
                    return std::nullopt;
            },
            .focus_handle = [](const gui::AnyEntity& a, const gui::App& app) -> gui::FocusHandle {
                if constexpr (requires { T::focus_handle(detail::read_as<V>(a, app), app); })
                    return T::focus_handle(detail::read_as<V>(a, app), app);
                else
                    return {};
            },
            .is_dirty = [](const gui::AnyEntity& a, const gui::App& app) -> bool {
                if constexpr (requires { T::is_dirty(detail::read_as<V>(a, app), app); })
                    return T::is_dirty(detail::read_as<V>(a, app), app);
                else
                    return false;
            },
            .changed_outside = [](const gui::AnyEntity& a, const gui::App& app) -> bool {
                if constexpr (requires { T::changed_outside(detail::read_as<V>(a, app), app); })
                    return T::changed_outside(detail::read_as<V>(a, app), app);
                else
                    return false;
            },
            .reading_view = [](const gui::AnyEntity& a, const gui::App& app) -> bool {
                if constexpr (requires { T::reading_view(detail::read_as<V>(a, app), app); })
                    return T::reading_view(detail::read_as<V>(a, app), app);
                else
                    return false;
            },
            .markdown_source = [](const gui::AnyEntity& a, const gui::App& app) -> bool {
                if constexpr (requires { T::markdown_source(detail::read_as<V>(a, app), app); })
                    return T::markdown_source(detail::read_as<V>(a, app), app);
                else
                    return false;
            },
            .recovery = [](const gui::AnyEntity& a,
                           const gui::App& app) -> std::optional<RecoveryIdentity> {
                if constexpr (requires { T::recovery(detail::read_as<V>(a, app), app); })
                    return T::recovery(detail::read_as<V>(a, app), app);
                else
                    return std::nullopt;
            },
            .editor_status = [](const gui::AnyEntity& a,
                                const gui::App& app) -> std::optional<EditorStatus> {
                if constexpr (requires { T::editor_status(detail::read_as<V>(a, app), app); })
                    return T::editor_status(detail::read_as<V>(a, app), app);
                else
                    return std::nullopt;
            },
            .debug_state = [](const gui::AnyEntity& a,
                              const gui::App& app) -> std::optional<nlohmann::ordered_json> {
                if constexpr (requires { T::debug_state(detail::read_as<V>(a, app), app); })
                    return T::debug_state(detail::read_as<V>(a, app), app);
                else
                    return std::nullopt;
            },
            .mark_looked_at =
                [](const gui::AnyEntity& a, gui::App& app) {
                    if constexpr (requires(V & v, gui::Context<V> & cx) {
                                      T::mark_looked_at(v, cx);
                                  })
                        static_cast<const gui::Entity<V>&>(a).update(
                            app, [](V& v, gui::Context<V>& cx) { T::mark_looked_at(v, cx); });
                },
            .save = nullptr,
            .element = [](const gui::AnyEntity& a, gui::App& app) -> gui::ElementPtr {
                const auto& e = static_cast<const gui::Entity<V>&>(a);
                if constexpr (requires { T::element(e, app); })
                    return T::element(e, app);
                else
                    return gui::view(e);
            },
            .event_type = typeid(void),
            .notice = [](const void*) -> std::optional<ItemNotice> { return std::nullopt; }};
        if constexpr (requires(V & v, gui::Context<V> & cx) { T::save(v, cx); })
            o.save = [](const gui::AnyEntity& a, gui::App& app) -> Status {
                return static_cast<const gui::Entity<V>&>(a).update(
                    app, [](V& v, gui::Context<V>& cx) { return T::save(v, cx); });
            };
        if constexpr (requires { typename T::Event; }) {
            o.event_type = typeid(typename T::Event);
            o.notice = [](const void* ev) -> std::optional<ItemNotice> {
                return T::notice(*static_cast<const typename T::Event*>(ev));
            };
        }
        return o;
    }();
    Item item;
    item.entity_ = e;
    item.ops_ = &ops;
    return item;
}

template <class S, class F>
gui::Subscription watch_item(gui::Context<S>& cx, const Item& item, F f) {
    if (item.ops().event_type == typeid(void))
        return {};
    gui::detail::Sub sub;
    sub.emitter = item.entity().id().key();
    sub.type = item.ops().event_type;
    sub.subscriber = cx.id().key();
    sub.callback = [me = cx.weak(), notice = item.ops().notice,
                    f = std::move(f)](gui::App& app, const void* ev) mutable {
        auto n = notice(ev);
        if (!n)
            return;
        (void)me.update(app, [&](S& s, gui::Context<S>& c) { f(s, *n, c); });
    };
    return gui::Subscription(cx->life(), cx->add_sub(std::move(sub), nullptr));
}

} // namespace kiv::workspace
