// Drives Qt windows through native Qt events for end-to-end tests (QT_QPA_PLATFORM=offscreen).
#pragma once

#include "gui/qt/qt_platform.h"

namespace gui::qt::testing {

// Runs `f` on the event loop after `ms` milliseconds, outside any update.
void after(int ms, std::function<void()> f);
// Runs the Qt event loop for `ms` milliseconds.
void process_events(int ms);
// Runs the event loop until `pred` holds; false after `timeout_ms`.
bool run_until(const std::function<bool()>& pred, int timeout_ms);
// Sends a native key press and release ("ctrl-a", "shift-enter", "x") to the window.
Result<void> send_keystroke(Window& window, std::string_view stroke);
// Sends one native key event: `qt_key` is a Qt key code (printable keys: the upper-case
// character), `text` what the keyboard layout produced.
void send_key_event(Window& window, int qt_key, Modifiers mods, std::string_view text,
                    bool release = false, bool auto_repeat = false);
// Types text as native key events, one character at a time.
void type_text(Window& window, std::string_view text);
// Sends an input-method preedit (marked text) with the caret at UTF-16 offset `cursor`.
void send_preedit(Window& window, std::string_view text, int cursor);
// Sends an input-method commit replacing `replace_length` units from `replace_from`.
void send_commit(Window& window, std::string_view text, int replace_from = 0,
                 int replace_length = 0);
// Native mouse events at a content point.
void send_mouse_down(Window& window, Point p, MouseButton b = MouseButton::Left,
                     bool double_click = false);
void send_mouse_up(Window& window, Point p, MouseButton b = MouseButton::Left);
void send_mouse_move(Window& window, Point p, std::optional<MouseButton> held = {});
// A native wheel event: pixel deltas when `pixels`, else wheel angles in eighths of a degree.
void send_wheel(Window& window, Point p, Point delta, bool pixels);
// Repaints the native window now: draws a pending frame, then replays the scene with QPainter.
void repaint_now(Window& window);
// Asks to close the native window as its close button does.
void send_close_request(Window& window);
// The native window's title.
std::string native_title(Window& window);
// The cursor shape the window shows now.
CursorStyle cursor(Window& window);
// The window's menu bar: "Title/Item label" per action item.
std::vector<std::string> menu_items(Window& window);
// The title of the menu open now, empty when none is.
std::string open_menu();
// The keys that open the menus of the window's bar, in order ("Alt+F").
std::vector<std::string> menu_mnemonics(Window& window);
// Closes every open menu.
void close_menus();
// Whether the window's content holds the keyboard focus (not its menu bar).
bool content_has_focus(Window& window);
// Triggers the menu item with that label.
bool trigger_menu_item(Window& window, std::string_view title, std::string_view label);
// Switches the desktop palette to a dark or the default light one.
void set_desktop_dark(bool dark);
// Answers the open file dialog: accepts `paths` (the first is selected), or cancels with none;
// false when no dialog is open.
bool answer_file_dialog(std::optional<std::vector<std::string>> paths);
// Types `text` into the open file dialog's name field and presses Enter there, as a user does;
// false when no dialog is open.
bool type_and_enter_in_file_dialog(const std::string& text);
// The folder the open file dialog shows; none when no dialog is open.
std::optional<std::string> file_dialog_folder();
// Puts text on the clipboard as another program would (no metadata).
void set_foreign_clipboard_text(std::string_view text);
// Decodes a PNG file into RGBA pixels.
Result<Image> read_png(const std::string& path);
// Encodes RGBA pixels as a PNG file.
Result<void> write_png(const Image& image, const std::string& path);
// The sizes the application icon offers and its pixmap at `size` x `size` (0 x 0 without one).
std::vector<Size> app_icon_sizes();
Size app_icon_pixmap_size(int size);
// The glyph positions (layout coordinates, Qt's order) that a plain QTextLayout gives `text` in
// `family` at `pixel_size`: a reference for the backend's own shaping.
std::vector<Point> reference_glyph_positions(std::string_view text, const std::string& family,
                                             int pixel_size);

// The desktop's UI and monospace families as Qt resolves them now, asked directly.
std::pair<std::string, std::string> desktop_families();

// Turns the Qt text system's reuse of shaped runs on or off (and forgets what it kept).
void set_run_cache(PlatformText& text, bool on);

} // namespace gui::qt::testing
