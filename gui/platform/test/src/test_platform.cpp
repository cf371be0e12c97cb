/*
 * Runs an App without a display, threads of its own or a real clock, so that view tests are
 * repeatable. The platform queues jobs, records side effects and measures text by fixed ratios,
 * while windows keep their state in plain fields and hold the App's event callbacks. The driver
 * turns each simulated user action into a call on those callbacks and then parks: it drains the
 * queues, flushes effects and draws requested frames until the App settles. Time moves when a test
 * advances it. The App owns the platform, and windows register themselves with it, so the platform
 * has to outlive them.
 */
#include "gui/test_app.h"

#include "gui/detail/file_read.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace gui {

// ---- fixed text metrics ----

namespace {
// The combining diacritical blocks: zero-width marks drawn over the glyph before them.
bool combining_mark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) ||
           (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff) ||
           (c >= 0xfe20 && c <= 0xfe2f);
}

// The framework's reads of files it loads by path (the images tests name).
Result<std::vector<std::byte>> read_whole_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return fail("cannot open " + path);
    std::vector<std::byte> bytes;
    std::byte buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}
} // namespace

// Font data is ignored and success reported, since the metrics here come from the config and not
// from a font file.
Result<void> TestText::add_fonts(std::span<const std::span<const std::byte>>) {
    return {};
}

// Interns the family, weight and italic triple: an equal triple gets its earlier id, a new one is
// appended. Ids are the index plus one, which leaves 0 free for family() to treat as unknown, and
// entries are never removed, so an id stays valid for the life of this object.
FontId TestText::resolve(const Font& font) {
    auto key = std::make_tuple(font.family, font.weight, font.italic);
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faces_[i] == key)
            return FontId(i + 1);
    faces_.push_back(key);
    return FontId(faces_.size());
}

std::string TestText::family(FontId id) {
    if (id == 0 || id > faces_.size())
        return ".SystemUIFont";
    return std::get<0>(faces_[id - 1]);
}

FontMetrics TestText::metrics(FontId, float size) {
    FontMetrics m;
    m.ascent = config_.ascent_em * size;
    m.descent = config_.descent_em * size;
    m.underline_position = 0.1f * size;
    // The thickness has a floor of 1: size 10 would give 0.5 and is raised to 1, while size 40
    // gives 2.
    m.underline_thickness = std::max(1.f, 0.05f * size);
    m.strike_position = 0.3f * size;
    return m;
}

// The zero-width test comes first, so such a code point takes no space whatever its width class.
// With the default config at size 10, a wide code point advances 12 and other visible ones 6.
Result<float> TestText::advance(FontId, float size, char32_t c) {
    if (is_zero_width(c))
        return 0.f;
    return (is_wide(c) ? config_.wide_advance_em : config_.advance_em) * size;
}

// Lays the runs end to end. The byte position, x and the mark height carry over from one run to
// the next, so a mark that opens a run still stacks on the last glyph of the run before it.
PlatformShaped TestText::shape(std::string_view text, float size,
                               std::span<const PlatformRun> runs) {
    PlatformShaped out;
    float x = 0, y = 0;
    size_t pos = 0;
    for (auto& r : runs) {
        PlatformShapedRun run;
        run.font = r.font;
        // Run lengths count bytes, and the clamp keeps a run that is longer than the remaining
        // text from reading past its end.
        size_t end = std::min(text.size(), pos + r.len);
        while (pos < end) {
            size_t start = pos;
            char32_t c = decode_utf8(text, pos);
            // Marks stack over their base as a font's mark positioning would.
            y = combining_mark(c) ? y - config_.mark_rise_em * size : 0;
            // The glyph index is the byte offset of the code point in the whole text, not in the
            // run; find_text relies on this when it subtracts the first glyph's index.
            run.glyphs.push_back(Glyph{uint32_t(c), x, start, y});
            x += *advance(r.font, size, c);
        }
        out.runs.push_back(std::move(run));
    }
    out.width = x;
    return out;
}

// ---- platform ----

TestPlatform::TestPlatform(TestConfig config) : config_(config), text_(config), rng_(config.seed) {
    detail::set_file_read(&read_whole_file);
}
TestPlatform::~TestPlatform() = default;

int TestPlatform::run(std::function<void()> on_launched) {
    on_launched();
    // Main jobs take precedence: a background job runs once the main queue is empty. The loop ends
    // on quit or when both queues are empty, rather than waiting for more work.
    while (!quit_ && (run_one_main() || run_one_background())) {
    }
    return 0;
}

void TestPlatform::dispatch_main(std::function<void()> f) {
    // The lock lets real threads queue work while the test thread is draining the queues.
    std::lock_guard l(mutex_);
    main_.push_back(std::move(f));
}

void TestPlatform::dispatch_background(std::function<void()> f) {
    std::lock_guard l(mutex_);
    background_.push_back(std::move(f));
}

bool TestPlatform::run_one_main() {
    std::function<void()> f;
    {
        std::lock_guard l(mutex_);
        if (main_.empty())
            return false;
        // The job is taken off the queue under the lock but called after its release. A job may
        // dispatch further jobs, which takes the same non-recursive mutex and would deadlock if it
        // were still held.
        f = std::move(main_.front());
        main_.pop_front();
    }
    f();
    return true;
}

bool TestPlatform::run_one_background() {
    std::function<void()> f;
    {
        std::lock_guard l(mutex_);
        if (background_.empty())
            return false;
        size_t i = 0;
        // With seed 0 the jobs run in the order they were queued. Otherwise a linear congruential
        // step picks any waiting job, and the same seed with the same queue history repeats the
        // same order. The shift keeps the upper bits because the low bits of such a generator have
        // short cycles.
        if (config_.seed) {
            rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
            i = (rng_ >> 33) % background_.size();
        }
        f = std::move(background_[i]);
        background_.erase(background_.begin() + long(i));
    }
    f();
    return true;
}

std::unique_ptr<PlatformWindow> TestPlatform::open_window(const WindowOptions& o,
                                                          PlatformWindowEvents ev) {
    auto w = std::make_unique<TestWindow>(*this, o, std::move(ev));
    // Activation runs after construction has registered the window and stored its callbacks, so
    // the previously active window hears that it lost focus and this one that it gained it.
    if (o.focus)
        w->activate();
    return w;
}

void TestPlatform::prompt_for_paths(
    const PathRequest&, std::function<void(Result<std::optional<std::vector<std::string>>>)> done) {
    // The request is parked until answer_path_prompt takes it. The wrapper turns the test's plain
    // optional into a successful Result, so this path never reports a platform error.
    path_prompts_.push_back(
        [done](std::optional<std::vector<std::string>> p) { done(std::move(p)); });
}

void TestPlatform::prompt_for_save_path(
    const std::string&, std::optional<std::string>,
    std::function<void(Result<std::optional<std::string>>)> done) {
    save_prompts_.push_back([done](std::optional<std::string> p) { done(std::move(p)); });
}

Result<std::shared_ptr<const Image>> TestPlatform::decode_image(std::span<const std::byte> bytes) {
    // Only the PNG header is read: tests need sizes, not pixels.
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes cover the 8-byte signature, the 8-byte length and type of the IHDR chunk, and the
    // width and height at offsets 16 and 20.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), sig, 8) != 0)
        return fail("unsupported image format");
    // PNG stores integers with the high byte first, so bytes 00 00 01 2C give 300 whatever the
    // byte order of the host.
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = (v << 8) | uint32_t(bytes[at + i]);
        return v;
    };
    auto img = std::make_shared<Image>();
    img->width = be32(16);
    img->height = be32(20);
    return std::shared_ptr<const Image>(img);
}

// The SVG source is not parsed, so even malformed input succeeds with an image of the requested
// size.
Result<std::shared_ptr<const Image>> TestPlatform::render_svg(std::span<const std::byte>,
                                                              SizeOf<uint32_t> size) {
    auto img = std::make_shared<Image>();
    img->width = size.width;
    img->height = size.height;
    return std::shared_ptr<const Image>(img);
}

TestWindow::TestWindow(TestPlatform& p, const WindowOptions& o, PlatformWindowEvents ev)
    : platform_(p), events_(std::move(ev)), origin_(o.origin.value_or(Point{0, 0})), size_(o.size),
      title_(o.title) {
    platform_.windows_.push_back(this);
}

TestWindow::~TestWindow() {
    std::erase(platform_.windows_, this);
}

// Keeps at most one window active. The others are switched off and told first, so by the time this
// window reports its gain no other is marked active. Calling it on the active window sends no
// second notification.
void TestWindow::activate() {
    for (auto* w : platform_.windows_)
        if (w != this && w->active_) {
            w->active_ = false;
            if (w->events_.active_changed)
                w->events_.active_changed(false);
        }
    if (!active_) {
        active_ = true;
        if (events_.active_changed)
            events_.active_changed(true);
    }
}

// ---- TestApp ----

TestApp::TestApp(TestConfig config) {
    auto p = std::make_unique<TestPlatform>(config);
    // The App takes ownership of the platform; this raw pointer is borrowed and is valid as long
    // as app_ lives.
    platform_ = p.get();
    app_ = std::make_unique<App>(std::move(p));
    // The one seed drives both the background job order and the timer shuffle, so a failing order
    // can be replayed from a single number.
    app_->set_timer_shuffle_seed(config.seed);
}

// Parks, closes the windows and parks again so that work released by closing finishes before the
// count. Leftover entities and tasks are printed to stderr and do not fail the test. The App goes
// last because parking needs both it and the platform.
TestApp::~TestApp() {
    run_until_parked();
    // Close the windows so their root views go; whatever still lives then is reported.
    for (auto& w : app_->windows())
        app_->close_window_now(w.id());
    run_until_parked();
    if (app_->live_entity_count() || app_->detached_task_count()) {
        std::string types;
        for (auto& [k, c] : app_->cells_)
            types += std::string(types.empty() ? "" : ", ") + c->type_name;
        std::fprintf(stderr,
                     "TestApp teardown: %zu live entities (%s), %zu suspended detached tasks\n",
                     app_->live_entity_count(), types.c_str(), app_->detached_task_count());
    }
    app_.reset();
}

// Works in priority order: one main job, else one background job, else effects and frames. Any job
// that ran restarts the loop, so effects are flushed when both queues have been found empty.
void TestApp::run_until_parked() {
    int frames = 0;
    for (;;) {
        if (platform_->run_one_main())
            continue;
        if (platform_->run_one_background())
            continue;
        app_->flush_effects();
        bool drew = false;
        // Walks a copy of the list because a draw that opens a window appends to windows_, which
        // could invalidate the iteration.
        for (auto* w : std::vector<TestWindow*>(platform_->windows_)) {
            if (w->frame_requested_) {
                // Cleared before drawing, so that a request made during the draw survives and is
                // served on the next pass.
                w->frame_requested_ = false;
                if (w->events_.draw) {
                    w->events_.draw();
                    drew = true;
                }
            }
        }
        if (drew) {
            // Counts the drawing passes of this call, so a view that asks for a new frame in every
            // draw ends in a test failure instead of a hang.
            if (++frames >= 1000) {
                ADD_FAILURE() << "1000 consecutive frames without parking";
                return;
            }
            continue;
        }
        // Flushing effects may have queued main work even though nothing was drawn.
        if (platform_->run_one_main())
            continue;
        break;
    }
}

// Steps the clock from deadline to deadline instead of jumping, so each timer sees its own due
// time and may arm another. Advancing 100 ms over a timer that re-arms every 30 ms fires it at 30,
// 60 and 90, then leaves the clock at 100. The first park lets pending work arm its timers before
// the first deadline is read.
void TestApp::advance_time(Duration d) {
    Instant target = platform_->now() + d;
    run_until_parked();
    for (;;) {
        auto next = app_->next_timer_deadline();
        // A timer due exactly at the target still fires.
        if (!next || *next > target)
            break;
        // An overdue timer fires at the current time; the clock is not set back to its deadline.
        if (*next > platform_->now())
            platform_->set_now(*next);
        app_->fire_due_timers(platform_->now());
        run_until_parked();
    }
    platform_->set_now(target);
    run_until_parked();
}

bool TestApp::run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // The timeout is measured on the real clock, as it waits for real threads; virtual time stands
    // still here. The predicate is tested before the timeout, so it gets at least one check even
    // with a timeout of zero.
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_until_parked();
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestWindow& TestApp::test_window(AnyWindowRef w) {
    Window* win = app_->window(w.id());
    if (!win)
        panic("window not found");
    // The cast holds because the App's windows come from TestPlatform::open_window, which makes
    // nothing but TestWindow.
    return *static_cast<TestWindow*>(win->platform_window());
}

Window& TestApp::window(AnyWindowRef w) {
    Window* win = app_->window(w.id());
    if (!win)
        panic("window not found");
    return *win;
}

// Common path for key, mouse and wheel events. The recorded mouse position is updated before
// delivery so that a handler asking the window for it sees the event's own point; a wheel event
// leaves it unchanged.
void TestApp::input(AnyWindowRef w, PlatformInput in) {
    auto& tw = test_window(w);
    if (auto* m = std::get_if<MouseMove>(&in))
        tw.mouse_ = m->position;
    else if (auto* d = std::get_if<MouseDown>(&in))
        tw.mouse_ = d->position;
    else if (auto* u = std::get_if<MouseUp>(&in))
        tw.mouse_ = u->position;
    tw.events_.input(std::move(in));
    run_until_parked();
}

// Derives the text a stroke would insert, or none for shortcuts, enter and named keys.
static std::optional<std::string> typed_text_of(const Keystroke& k) {
    if (k.mods.control || k.mods.alt || k.mods.super_key || k.mods.function)
        return std::nullopt;
    if (k.key == "space")
        return std::string(" ");
    if (k.key == "enter")
        return std::nullopt;
    size_t i = 0;
    decode_utf8(k.key, i);
    // Text keys are exactly one code point long. Decoding "down" consumes 1 of its 4 bytes, so it
    // is a named key, while a two-byte "é" is consumed whole and counts as text.
    if (i != k.key.size())
        return std::nullopt; // a named key
    // Shift maps ASCII letters alone: shift-a types "A", but shift-1 still types "1", because no
    // keyboard layout is modelled.
    if (k.mods.shift && k.key.size() == 1 && k.key[0] >= 'a' && k.key[0] <= 'z')
        return std::string(1, char(k.key[0] - 'a' + 'A'));
    return k.key;
}

void TestApp::keystrokes(AnyWindowRef w, std::string_view strokes) {
    auto seq = Keystroke::parse_sequence(strokes);
    if (!seq)
        panic(seq.error().message);
    for (auto k : *seq) {
        k.secondary_spelled = false;
        k.typed_text = typed_text_of(k);
        // Down and up each park before the next event, so a later stroke meets the focus and views
        // left by the earlier one. The window has to survive the press, because the release looks
        // it up again.
        input(w, KeyDownEvent{k});
        input(w, KeyUpEvent{k});
    }
}

static Keystroke single_keystroke(std::string_view stroke) {
    auto k = Keystroke::parse(stroke);
    if (!k)
        panic(k.error().message);
    k->secondary_spelled = false;
    k->typed_text = typed_text_of(*k);
    return *k;
}

void TestApp::key_down(AnyWindowRef w, std::string_view stroke, bool repeat) {
    Keystroke k = single_keystroke(stroke);
    k.is_repeat = repeat;
    input(w, KeyDownEvent{k});
}

void TestApp::key_up(AnyWindowRef w, std::string_view stroke) {
    input(w, KeyUpEvent{single_keystroke(stroke)});
}

// Unlike keystrokes, takes the text literally, one code point per press. "A" becomes key "A"
// without a shift modifier, and a space gets the key name "space" while still typing " ".
void TestApp::type(AnyWindowRef w, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t c = decode_utf8(text, i);
        Keystroke k;
        std::string ch(text.substr(start, i - start));
        k.key = c == U' ' ? "space" : ch;
        k.typed_text = ch;
        input(w, KeyDownEvent{k});
        input(w, KeyUpEvent{k});
    }
}

void TestApp::ime_compose(AnyWindowRef w, std::string_view text,
                          std::optional<Utf16Range> selected) {
    // Composition bypasses key events and calls the window's text input handler directly, inside
    // an App update, so that handler has to be set.
    auto& tw = test_window(w);
    app_->update(
        [&](App&) { tw.events_.text_input->replace_and_mark(std::nullopt, text, selected); });
    run_until_parked();
}

void TestApp::ime_commit(AnyWindowRef w, std::string_view text) {
    auto& tw = test_window(w);
    app_->update([&](App&) { tw.events_.text_input->replace_text(std::nullopt, text); });
    run_until_parked();
}

void TestApp::mouse_down(AnyWindowRef w, Point p, MouseButton b, Modifiers m) {
    input(w, MouseDown{b, p, m, 1});
}
void TestApp::mouse_up(AnyWindowRef w, Point p, MouseButton b, Modifiers m) {
    input(w, MouseUp{b, p, m, 1});
}
void TestApp::mouse_move(AnyWindowRef w, Point p, std::optional<MouseButton> pressed, Modifiers m) {
    input(w, MouseMove{p, pressed, m});
}
// The move comes first so that hover state is settled at the point before the press arrives.
void TestApp::click(AnyWindowRef w, Point p, Modifiers m) {
    mouse_move(w, p, std::nullopt, m);
    mouse_down(w, p, MouseButton::Left, m);
    mouse_up(w, p, MouseButton::Left, m);
}
void TestApp::drag(AnyWindowRef w, Point from, Point to) {
    mouse_move(w, from);
    mouse_down(w, from);
    // Four evenly spaced moves with the button held let a view see the drag progress. From (0,0)
    // to (40,20) they land on (10,5), (20,10), (30,15) and (40,20), so the release happens where
    // the last move ended.
    for (int i = 1; i <= 4; ++i) {
        float t = i / 4.f;
        mouse_move(w, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t},
                   MouseButton::Left);
    }
    mouse_up(w, to);
}
void TestApp::scroll(AnyWindowRef w, Point p, ScrollDelta d, Modifiers m) {
    input(w, ScrollWheel{p, d, m});
}

void TestApp::press_close_button(AnyWindowRef w) {
    auto& tw = test_window(w);
    // The view is asked first; if it refuses, the closed callback is skipped and the window stays.
    if (tw.events_.should_close())
        tw.events_.closed();
    run_until_parked();
}

void TestApp::resize(AnyWindowRef w, Size s) {
    auto& tw = test_window(w);
    // Stored before the callback so that content_size() already agrees with the size being
    // reported.
    tw.size_ = s;
    tw.events_.resized(s, tw.scale_);
    run_until_parked();
}

void TestApp::set_scale_factor(AnyWindowRef w, float s) {
    auto& tw = test_window(w);
    tw.scale_ = s;
    // A scale change is reported through the resize callback with the logical size unchanged.
    tw.events_.resized(tw.size_, s);
    run_until_parked();
}

void TestApp::set_appearance(Appearance a) {
    platform_->appearance_ = a;
    for (auto* w : std::vector<TestWindow*>(platform_->windows_))
        if (w->events_.appearance_changed)
            w->events_.appearance_changed(a);
    run_until_parked();
}

void TestApp::set_active(AnyWindowRef w, bool active) {
    auto& tw = test_window(w);
    if (active) {
        tw.activate();
    } else if (tw.active_) {
        tw.active_ = false;
        tw.events_.active_changed(false);
    }
    run_until_parked();
}

void TestApp::answer_path_prompt(std::optional<std::vector<std::string>> paths) {
    if (platform_->path_prompts_.empty())
        panic("no path prompt is waiting");
    // Prompts are answered oldest first. The entry is removed before it is called, because the
    // callback may open another prompt and so change the queue.
    auto f = std::move(platform_->path_prompts_.front());
    platform_->path_prompts_.pop_front();
    f(std::move(paths));
    run_until_parked();
}

void TestApp::answer_save_prompt(std::optional<std::string> path) {
    if (platform_->save_prompts_.empty())
        panic("no save prompt is waiting");
    auto f = std::move(platform_->save_prompts_.front());
    platform_->save_prompts_.pop_front();
    f(std::move(path));
    run_until_parked();
}

const Scene& TestApp::scene(AnyWindowRef w) {
    return window(w).last_scene();
}

std::optional<Rect> TestApp::bounds_of(AnyWindowRef w, const GlobalId& path) {
    return window(w).element_bounds(path);
}

// Returns the bounds of each whole run that contains the text, not of the matched part. Text split
// across two runs is not found.
std::vector<TextHit> TestApp::find_text(AnyWindowRef w, std::string_view text) {
    std::vector<TextHit> out;
    auto& tsys = app_->text_system();
    for (auto& p : scene(w).primitives()) {
        auto* g = p.as<GlyphRun>();
        if (!g || g->text.find(text) == std::string::npos)
            continue;
        auto m = tsys.metrics(g->font, g->size);
        float width = 0;
        if (!g->glyphs.empty()) {
            auto& last = g->glyphs.back();
            // Glyph indices count from the start of the shaped text, while the run's own text
            // starts at its first glyph. With first index 2 and last index 3, the last character
            // is at byte 1 of the run's text.
            size_t i = last.index - g->glyphs.front().index;
            char32_t c = decode_utf8(g->text, i);
            // The last glyph's x is its left edge, so its advance is added to reach the right
            // edge: x 6 plus advance 6 gives width 12.
            width = last.x + tsys.advance(g->font, g->size, c).value_or(0);
        }
        out.push_back(
            {g->text, Rect{{g->origin.x, g->origin.y - m.ascent}, {width, m.ascent + m.descent}}});
    }
    return out;
}

} // namespace gui
