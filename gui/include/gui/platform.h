// The backend interface: run loop, threads, timers, windows, clipboard, menus, prompts.
#pragma once

#include "gui/base.h"
#include "gui/input.h"

#include <span>

namespace gui {

class Scene;
class PlatformText;
struct Action;

// The window's colour scheme.
enum class Appearance { Light, VibrantLight, Dark, VibrantDark };
// Mouse cursor shapes.
enum class CursorStyle { Arrow, IBeam, PointingHand, ResizeLeftRight, ResizeColumn, ResizeRow };
// Kinds of window.
enum class WindowKind { Normal, PopUp };

// How to open a window.
struct WindowOptions {
    Size size{1280, 820};
    bool centered = true;
    std::optional<Point> origin;
    Size min_size;
    std::string title;
    bool transparent_titlebar = false;
    Point controls_position;
    bool focus = true, show = true, movable = true, resizable = true, minimizable = true,
         opaque = true;
    WindowKind kind = WindowKind::Normal;
    // Where windows carry their own menu bar: whether this one does (a dialog-like window
    // such as an About window does not).
    bool menu_bar = true;
    std::string app_id;
    std::optional<std::string> tab_group;
};

// Where a window whose frame (decorations included) is `frame` big goes on a screen whose free
// area is `available`: at that size where it fits, else no larger than the area; centred in it,
// so never above or left of it, where its title bar could not be reached.
Rect place_window(Size frame, Rect available);

// A text clipboard entry with optional private metadata.
struct ClipboardText {
    std::string text;
    std::optional<std::string> metadata;
    bool operator==(const ClipboardText&) const = default;
};
// A clipboard image entry (encoded bytes and their format).
struct ClipboardImage {
    std::string format; // "png", "jpeg"
    std::vector<std::byte> bytes;
    bool operator==(const ClipboardImage&) const = default;
};
// What the clipboard holds.
struct ClipboardContent {
    std::vector<std::variant<ClipboardText, ClipboardImage>> entries;
    // The text entries joined, none without any.
    std::optional<std::string> text() const;
    // One text entry.
    static ClipboardContent plain(std::string text, std::optional<std::string> metadata = {});
    bool operator==(const ClipboardContent&) const = default;
};

// A menu entry: an action item, a separator or the system services submenu.
struct MenuItem {
    enum class Kind { Action, Separator, Services, Submenu };
    Kind kind = Kind::Action;
    std::string label;
    std::shared_ptr<const Action> action;
    std::string key_equivalent; // "ctrl-s", filled from the keymap
    // How the keys are written beside the label ("Ctrl+S"); empty: the platform writes them.
    std::string key_caption;
    std::vector<MenuItem> submenu;
    // An item dispatching `a`.
    static MenuItem item(std::string label, const Action& a);
    // A separator.
    static MenuItem separator() { return MenuItem{Kind::Separator}; }
};
// A top-level menu.
struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// A request to choose files and/or folders.
struct PathRequest {
    bool files = true, directories = false, multiple = false;
    std::string button_label;
};

// An input event from the platform to a window.
using PlatformInput =
    std::variant<KeyDownEvent, KeyUpEvent, MouseDown, MouseUp, MouseMove, ScrollWheel>;

// What the core tells a backend window from inside (the core's side of text input).
class PlatformInputHandler {
public:
    virtual ~PlatformInputHandler() = default;
    virtual std::optional<std::string> text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
    virtual std::optional<std::pair<Utf16Range, bool>> selected_range() = 0;
    virtual std::optional<Utf16Range> marked_range() = 0;
    virtual void unmark() = 0;
    virtual void replace_text(std::optional<Utf16Range> range, std::string_view text) = 0;
    virtual void replace_and_mark(std::optional<Utf16Range> range, std::string_view text,
                                  std::optional<Utf16Range> selected) = 0;
    virtual std::optional<Rect> bounds_for_range(Utf16Range range) = 0;
    virtual std::optional<size_t> index_for_point(Point p) = 0;
};

// Callbacks a backend window calls into the core (all on the main thread).
struct PlatformWindowEvents {
    std::function<void()> draw;               // draw a frame now if dirty
    std::function<void(PlatformInput)> input; // deliver input
    std::function<void(Size, float)> resized; // content size, scale factor
    std::function<void(bool)> active_changed; // window activation
    std::function<void(Appearance)> appearance_changed;
    std::function<bool()> should_close;         // close button; false keeps it open
    std::function<void()> closed;               // the OS closed it
    PlatformInputHandler* text_input = nullptr; // IME queries and edits
};

// One backend window.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    // Outer bounds in screen coordinates.
    virtual Rect bounds() const = 0;
    // The drawable content size.
    virtual Size content_size() const = 0;
    // Device pixels per logical pixel.
    virtual float scale_factor() const = 0;
    // The current appearance.
    virtual Appearance appearance() const = 0;
    // Whether the window has keyboard focus among windows.
    virtual bool is_active() const = 0;
    // The pointer position in content coordinates.
    virtual Point mouse_position() const = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void activate() = 0;
    virtual void resize(Size content) = 0;
    virtual void toggle_maximized() = 0;
    virtual void minimize() = 0;
    // Asks for `events.draw` on the next tick.
    virtual void request_frame() = 0;
    // Shows a finished frame.
    virtual void present(const Scene& scene) = 0;
    // Shows a frame that paints like the one shown last outside `damage` (window coordinates):
    // only that part needs painting again.
    virtual void present_region(const Scene& scene, Rect damage) {
        (void)damage;
        present(scene);
    }
    virtual void set_cursor(CursorStyle style) = 0;
    // The text-input client changed (reposition the IME, reset composition).
    virtual void text_input_changed() = 0;
    // Replaces the window's menu bar.
    virtual void set_menus(const std::vector<Menu>& menus) = 0;
    // Closes the native window.
    virtual void close() = 0;
    // Writes `scene` as the window draws it, at its size and scale, to a PNG file; for tests and
    // the autotest's pictures. Backends that draw nothing themselves cannot.
    virtual Result<void> capture_png(const Scene& scene, const std::string& path) {
        (void)scene;
        return fail("this platform cannot write a picture of " + path);
    }
};

// Callbacks the backend calls into the app (main thread).
struct PlatformEvents {
    std::function<void()> timers_due; // the timer deadline passed
    std::function<void(std::vector<std::string>)> open_urls;
    std::function<void()> reopen;
    std::function<void(const Action&)> menu_action;
    std::function<void()> quit_requested;
};

// The platform: loop, threads, time, windows, text, clipboard, prompts.
class Platform {
public:
    virtual ~Platform() = default;
    // Installs the app's callbacks.
    virtual void set_events(PlatformEvents events) = 0;
    // Runs the loop, calling `on_launched` first; returns the exit code when it stops.
    virtual int run(std::function<void()> on_launched) = 0;
    // Stops the loop.
    virtual void quit() = 0;
    // The app clock; callable from any thread (pool coroutines take timer deadlines from it).
    virtual Instant now() const = 0;
    // Runs `f` on the main thread later; callable from any thread.
    virtual void dispatch_main(std::function<void()> f) = 0;
    // Runs `f` on the background pool; callable from any thread.
    virtual void dispatch_background(std::function<void()> f) = 0;
    // Calls `timers_due` once the clock reaches `deadline` (none cancels).
    virtual void set_timer(std::optional<Instant> deadline) = 0;
    // Opens a native window.
    virtual std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options,
                                                        PlatformWindowEvents events) = 0;
    // The text backend.
    virtual PlatformText& text() = 0;
    // The double-click interval.
    virtual Duration double_click_interval() const { return Duration(500); }
    virtual void write_clipboard(const ClipboardContent& content) = 0;
    virtual std::optional<ClipboardContent> read_clipboard() = 0;
    // The desktop's primary selection (X11 PRIMARY: the text selected last, pasted with the
    // middle button), apart from the clipboard; a desktop without one keeps it in the process.
    virtual void write_primary_selection(std::string_view text) = 0;
    virtual std::optional<std::string> read_primary_selection() = 0;
    virtual void set_menus(const std::vector<Menu>& menus) = 0;
    // Asks for paths; `done` receives none on cancel.
    virtual void
    prompt_for_paths(const PathRequest& r,
                     std::function<void(Result<std::optional<std::vector<std::string>>>)> done) = 0;
    virtual void
    prompt_for_save_path(const std::string& dir, std::optional<std::string> name,
                         std::function<void(Result<std::optional<std::string>>)> done) = 0;
    virtual void open_url(std::string_view url) = 0;
    virtual void reveal_path(const std::string& path) = 0;
    virtual std::string executable_path() const = 0;
    virtual void activate(bool ignoring_other_apps) = 0;
    virtual void hide() = 0;
    virtual void hide_others() = 0;
    virtual void show_all() = 0;
    virtual void set_app_icon(std::span<const std::byte> png) = 0;
    // Decodes PNG/JPEG bytes; backends without codecs fail.
    virtual Result<std::shared_ptr<const struct Image>>
    decode_image(std::span<const std::byte> bytes) = 0;
    // Renders an SVG to a coverage mask of `size` device pixels (for icon caches).
    virtual Result<std::shared_ptr<const struct Image>> render_svg(std::span<const std::byte> svg,
                                                                   SizeOf<uint32_t> size) = 0;
};

} // namespace gui
