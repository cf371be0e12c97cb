// The deterministic headless platform and TestApp, the driver every view test runs on.
#pragma once

#include "gui/gui.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace gui {

// Knobs of the test platform.
struct TestConfig {
    uint64_t seed = 0;            // nonzero: shuffle ready background jobs
    int double_click_ms = 500;    // the double-click interval
    float advance_em = 0.6f;      // advance of a code point
    float wide_advance_em = 1.2f; // advance of an East Asian Wide code point
    float ascent_em = 0.8f, descent_em = 0.2f;
    float mark_rise_em = 0.25f; // each combining mark sits this far above the glyph before it
};

// Fixed metrics: one glyph per code point in logical order; families resolve to themselves;
// combining marks stack upward over their base.
class TestText : public PlatformText {
public:
    explicit TestText(const TestConfig& c) : config_(c) {}
    Result<void> add_fonts(std::span<const std::span<const std::byte>> fonts) override;
    FontId resolve(const Font& font) override;
    std::string family(FontId id) override;
    FontMetrics metrics(FontId id, float size) override;
    Result<float> advance(FontId id, float size, char32_t c) override;
    PlatformShaped shape(std::string_view text, float size,
                         std::span<const PlatformRun> runs) override;

private:
    TestConfig config_;
    std::vector<std::tuple<std::string, uint16_t, bool>> faces_;
};

class TestWindow;

// The in-memory platform: queues instead of threads, a virtual clock, recorded side effects.
class TestPlatform : public Platform {
public:
    explicit TestPlatform(TestConfig config = {});
    ~TestPlatform() override;
    void set_events(PlatformEvents events) override { events_ = std::move(events); }
    int run(std::function<void()> on_launched) override;
    void quit() override { quit_ = true; }
    Instant now() const override { return now_; }
    void dispatch_main(std::function<void()> f) override;
    void dispatch_background(std::function<void()> f) override;
    void set_timer(std::optional<Instant> deadline) override { deadline_ = deadline; }
    std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options,
                                                PlatformWindowEvents events) override;
    PlatformText& text() override { return text_; }
    Duration double_click_interval() const override { return Duration(config_.double_click_ms); }
    void write_clipboard(const ClipboardContent& content) override { clipboard_ = content; }
    std::optional<ClipboardContent> read_clipboard() override { return clipboard_; }
    void write_primary_selection(std::string_view text) override { primary_ = std::string(text); }
    std::optional<std::string> read_primary_selection() override { return primary_; }
    void set_menus(const std::vector<Menu>& menus) override { menus_ = menus; }
    void prompt_for_paths(
        const PathRequest& r,
        std::function<void(Result<std::optional<std::vector<std::string>>>)> done) override;
    void
    prompt_for_save_path(const std::string& dir, std::optional<std::string> name,
                         std::function<void(Result<std::optional<std::string>>)> done) override;
    void open_url(std::string_view url) override { opened_urls_.emplace_back(url); }
    void reveal_path(const std::string& path) override { revealed_paths_.push_back(path); }
    std::string executable_path() const override { return "/usr/bin/test-app"; }
    void activate(bool) override { activations_++; }
    void hide() override {}
    void hide_others() override {}
    void show_all() override {}
    void set_app_icon(std::span<const std::byte>) override {}
    Result<std::shared_ptr<const Image>> decode_image(std::span<const std::byte> bytes) override;
    Result<std::shared_ptr<const Image>> render_svg(std::span<const std::byte> svg,
                                                    SizeOf<uint32_t> size) override;

    // Test driving.
    bool run_one_main();
    bool run_one_background();
    bool quit_requested() const { return quit_; }
    void set_now(Instant t) { now_ = t; }
    std::optional<Instant> timer_deadline() const { return deadline_; }
    const PlatformEvents& events() const { return events_; }

    TestConfig config_;
    TestText text_;
    std::optional<ClipboardContent> clipboard_;
    std::optional<std::string> primary_;
    std::vector<std::string> opened_urls_, revealed_paths_;
    std::vector<Menu> menus_;
    std::deque<std::function<void(std::optional<std::vector<std::string>>)>> path_prompts_;
    std::deque<std::function<void(std::optional<std::string>)>> save_prompts_;
    std::vector<TestWindow*> windows_;
    Appearance appearance_ = Appearance::Light;
    int activations_ = 0;

private:
    PlatformEvents events_;
    std::mutex mutex_;
    std::deque<std::function<void()>> main_, background_;
    std::atomic<Instant> now_{Instant(Duration(1'000'000))}; // read by pool coroutines too
    std::optional<Instant> deadline_;
    uint64_t rng_;
    bool quit_ = false;
};

// A window of the test platform.
class TestWindow : public PlatformWindow {
public:
    TestWindow(TestPlatform& p, const WindowOptions& o, PlatformWindowEvents ev);
    ~TestWindow() override;
    Rect bounds() const override { return {origin_, size_}; }
    Size content_size() const override { return size_; }
    float scale_factor() const override { return scale_; }
    Appearance appearance() const override { return platform_.appearance_; }
    bool is_active() const override { return active_; }
    Point mouse_position() const override { return mouse_; }
    void set_title(std::string_view t) override { title_ = t; }
    void activate() override;
    void resize(Size s) override { size_ = s; }
    void toggle_maximized() override { maximized_ = !maximized_; }
    void minimize() override { minimized_ = true; }
    void request_frame() override { frame_requested_ = true; }
    void present(const Scene&) override {
        ++presented_;
        damage_.reset();
    }
    void present_region(const Scene&, Rect damage) override {
        ++presented_;
        damage_ = damage;
    }
    void set_cursor(CursorStyle c) override { cursor_ = c; }
    void text_input_changed() override {}
    void set_menus(const std::vector<Menu>&) override {}
    void close() override { closed_ = true; }

    TestPlatform& platform_;
    PlatformWindowEvents events_;
    Point origin_;
    Size size_;
    float scale_ = 2;
    bool active_ = false, maximized_ = false, minimized_ = false, closed_ = false;
    bool frame_requested_ = false;
    Point mouse_;
    std::string title_;
    CursorStyle cursor_ = CursorStyle::Arrow;
    int presented_ = 0;
    std::optional<Rect> damage_; // the last present's region; none for a whole window
};

// A text found in a window's last scene.
struct TextHit {
    std::string text;
    Rect bounds;
};

// Owns an App on the test platform and drives it like a user.
class TestApp {
public:
    explicit TestApp(TestConfig config = {});
    ~TestApp();
    App& app() { return *app_; }
    TestPlatform& platform() { return *platform_; }

    // Opens a window of `size` whose root view `build(Window&, App&) -> Entity<V>` makes.
    template <class V, class F> WindowRef<V> open_window(Size size, F&& build) {
        WindowOptions o;
        o.size = size;
        auto r = app_->open_window<V>(o, std::forward<F>(build));
        if (!r)
            panic(r.error().message);
        run_until_parked();
        return *r;
    }
    // Runs until nothing can run: main queue, background jobs, effects, dirty windows.
    void run_until_parked();
    // Moves the virtual clock, firing due timers in order and parking after each.
    void advance_time(Duration d);
    Instant now() const { return platform_->now(); }
    // Runs until `pred` holds, letting real threads outside the executor progress; false on
    // timeout.
    bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds real_timeout);

    // Keystrokes as typed, space-separated ("cmd-shift-p down").
    void keystrokes(AnyWindowRef w, std::string_view strokes);
    // Types text character by character.
    void type(AnyWindowRef w, std::string_view text);
    // One key pressed (or repeating while held) without its release, and a release alone: for
    // views that act while a key is held.
    void key_down(AnyWindowRef w, std::string_view stroke, bool repeat = false);
    void key_up(AnyWindowRef w, std::string_view stroke);
    // Composes marked text (IME) and commits it.
    void ime_compose(AnyWindowRef w, std::string_view text,
                     std::optional<Utf16Range> selected = {});
    void ime_commit(AnyWindowRef w, std::string_view text);
    // Mouse input at window points.
    void mouse_down(AnyWindowRef w, Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void mouse_up(AnyWindowRef w, Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void mouse_move(AnyWindowRef w, Point p, std::optional<MouseButton> pressed = {},
                    Modifiers m = {});
    void click(AnyWindowRef w, Point p, Modifiers m = {});
    void drag(AnyWindowRef w, Point from, Point to);
    void scroll(AnyWindowRef w, Point p, ScrollDelta d, Modifiers m = {});
    // Presses the window's close button: it closes unless the view refuses.
    void press_close_button(AnyWindowRef w);
    // Window changes.
    void resize(AnyWindowRef w, Size s);
    void set_scale_factor(AnyWindowRef w, float s);
    void set_appearance(Appearance a);
    void set_active(AnyWindowRef w, bool active);
    // Recorded platform state.
    std::optional<ClipboardContent>& clipboard() { return platform_->clipboard_; }
    std::optional<std::string>& primary_selection() { return platform_->primary_; }
    const std::vector<std::string>& opened_urls() const { return platform_->opened_urls_; }
    void answer_path_prompt(std::optional<std::vector<std::string>> paths);
    void answer_save_prompt(std::optional<std::string> path);
    // The window's last scene.
    const Scene& scene(AnyWindowRef w);
    // The last bounds of the element with this global id.
    std::optional<Rect> bounds_of(AnyWindowRef w, const GlobalId& path);
    // Glyph runs of the last scene containing `text`.
    std::vector<TextHit> find_text(AnyWindowRef w, std::string_view text);
    TestWindow& test_window(AnyWindowRef w);
    Window& window(AnyWindowRef w);

private:
    void input(AnyWindowRef w, PlatformInput in);
    TestPlatform* platform_;
    std::unique_ptr<App> app_;
};

} // namespace gui
