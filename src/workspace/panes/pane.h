// A pane: one group of tabs with an active tab, the paths of closed tabs and the state of a
// pending two-step close; its view draws the tab strip and the active tab.
#pragma once

#include "workspace/panes/item.h"

#include <gui/window.h>

#include <deque>
#include <functional>
#include <map>

namespace kiv::workspace {

// Where a split puts the new pane: bit 0 set means after the target.
enum class SplitDirection : std::uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

// What a pane tells the workspace that subscribed to it.
struct PaneEvent {
    // ListTabs: the user asked for the list of the pane's tabs (some are scrolled out of view).
    enum class Kind {
        CloseBlocked,
        Focused,
        ItemsChanged,
        Emptied,
        Split,
        ActiveItemChanged,
        ListTabs
    };
    Kind kind;
    std::string title;   // CloseBlocked: the tab's title
    bool editor = false; // CloseBlocked: the tab is an editor (or a reading view)
    SplitDirection direction = SplitDirection::Right; // Split
    bool review = false; // CloseBlocked: the tab is a review holding notes
};

class Pane;

// The payload of a tab drag.
struct DraggedTab {
    gui::SharedText title;
    gui::Entity<Pane> pane;
    std::uint64_t item_id = 0;
    std::optional<std::string> icon;
};

// The view that follows the pointer while a tab is dragged.
struct TabPreview {
    gui::SharedText title;
    std::optional<std::string> icon;
    gui::ElementPtr render(gui::Window& window, gui::Context<TabPreview>& cx);
};

// Pane is one group of tabs of a window.
class Pane {
public:
    // How many closed-tab paths a pane remembers; older ones are forgotten.
    static constexpr std::size_t closed_limit = 100;
    // A second close of the same unsaved tab is ignored this soon after the first, so key
    // repeat and double clicks cannot discard work.
    static constexpr gui::Duration close_debounce{1000};
    // ... and discards it while fewer whole seconds than this have passed.
    static constexpr std::int64_t close_window_seconds = 6;

    explicit Pane(gui::Context<Pane>& cx);

    std::vector<ItemView> items;
    // Paths of tabs closed with close_item, oldest first, at most closed_limit.
    std::deque<std::filesystem::path> closed_paths;
    // One subscription per tab that has notices, by tab id; ended when the tab leaves.
    std::map<std::uint64_t, gui::Subscription> item_subscriptions;
    std::optional<std::pair<std::uint64_t, gui::Instant>> pending_close;
    gui::FocusHandle focus_handle;
    std::size_t active = 0;
    // The pane's area and its tabs' bounds as laid out in the last frame; shared with the
    // layout callbacks that record them.
    struct Geometry {
        std::optional<gui::Rect> bounds;
        std::vector<gui::Rect> tab_bounds;
    };
    std::shared_ptr<Geometry> geometry = std::make_shared<Geometry>();
    const std::optional<gui::Rect>& bounds() const { return geometry->bounds; }
    const std::vector<gui::Rect>& tab_bounds() const { return geometry->tab_bounds; }
    // Set while a repeated key press is being dispatched to the pane.
    bool key_repeat = false;
    // The tab strip's scroll position, and the tab last scrolled into view.
    gui::ScrollControl tab_scroll;
    std::uint64_t revealed_tab = 0;

    // The active tab, if any.
    const ItemView* active_item() const;
    // Makes tab `index` active (clamped); focuses it when asked; emits ActiveItemChanged.
    void activate(std::size_t index, bool focus, gui::Window& window, gui::Context<Pane>& cx);
    // Focuses the active tab, or the pane itself without tabs.
    void focus_active(gui::Window& window, gui::Context<Pane>& cx);
    // Inserts a tab at `at` (appended when none or beyond the end) and activates it.
    void insert_item(ItemView tab, std::optional<std::size_t> at, bool focus, gui::Window& window,
                     gui::Context<Pane>& cx);
    // Adds a tab after the active one, or activates the tab already showing the same view.
    void add_item(ItemView tab, bool focus, gui::Window& window, gui::Context<Pane>& cx);
    // Removes a tab at once, remembering its path.
    std::optional<ItemView> close_item(std::size_t index, gui::Window& window,
                                       gui::Context<Pane>& cx);
    // Removes a tab to move it elsewhere.
    std::optional<ItemView> take_item(std::size_t index, gui::Window& window,
                                      gui::Context<Pane>& cx);
    // Swaps the view of tab `id`, keeping the tab.
    void replace_view(std::uint64_t id, Item item, gui::Window& window, gui::Context<Pane>& cx);
    // The user's close of a tab: two steps for unsaved changes.
    void request_close_item(std::size_t index, gui::Window& window, gui::Context<Pane>& cx);
    // The tab that shows the file at `path`.
    std::optional<std::size_t> item_index_for_path(const std::filesystem::path& path,
                                                   const gui::App& app) const;
    // Closes every clean tab but the active one.
    void close_other_tabs(gui::Window& window, gui::Context<Pane>& cx);
    // Closes every clean tab.
    void close_all_tabs(gui::Window& window, gui::Context<Pane>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<Pane>& cx);

private:
    void watch(const ItemView& tab, gui::Context<Pane>& cx);
    void forget(const ItemView& tab);
    void remember_closed(std::filesystem::path p);
};

// Completes a drag of a tab onto `target` at `at` (none: the end).
void drop_tab(const gui::Entity<Pane>& target, std::optional<std::size_t> at,
              const DraggedTab& dragged, gui::Window& window, gui::App& app);

// The smallest rectangle holding both.
gui::Rect union_rect(const gui::Rect& a, const gui::Rect& b);
// Text size of the window chrome: round(max(size, 6) x 1.04^zoom).
float chrome_text_size(gui::App& app);
// An icon by name ("close", "lang-rs"), `size` pixels square.
gui::ElementPtr icon_named(std::string_view name, float size, gui::Color color);

} // namespace kiv::workspace
