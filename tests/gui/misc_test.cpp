// Smaller capabilities views rely on: observers of keystrokes, menus and app actions, prompts,
// redraw tracking, icons, images, rich and clickable text, canvases and meshes, groups.
#include "gui/test_app.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

using namespace gui;

// The action's full name, test_misc::Open, is what the keystroke test expects the watcher to log,
// so renaming the namespace or the action changes that log.
GUI_ACTION(test_misc, Open)
GUI_ACTION(test_misc, Close)

namespace {

// A view that hands rendering to a stored function, so a test can write its element tree inline.
// The function runs again for later frames, so whatever it captures by reference must outlive the
// window. That is why tests declare their logs before the TestApp: locals are destroyed in reverse
// order.
struct Fn {
    std::function<ElementPtr(Window&, Context<Fn>&)> f;
    ElementPtr render(Window& w, Context<Fn>& cx) { return f(w, cx); }
};

// Opens a window whose root view is an Fn. The function is copied through both lambdas into the
// entity, so the caller's own object may be gone by the time a frame is drawn.
WindowRef<Fn> open(TestApp& t, Size s, std::function<ElementPtr(Window&, Context<Fn>&)> f) {
    return t.open_window<Fn>(
        s, [f](Window&, App& a) { return a.make<Fn>([f](Context<Fn>&) { return Fn{f}; }); });
}

TEST(PlaceWindow, FitsTheFreeAreaAndNeverStartsAboveOrLeftOfIt) {
    const Rect area{{0, 27}, {1280, 693}}; // a 1280 x 720 screen under a 27 px top panel
    // A frame larger than the area is cut to it on that axis, and a smaller one is centred with
    // the half pixel dropped. For 800 x 600, x = (1280 - 800) / 2 = 240 and y = 27 + (693 - 600) /
    // 2 = 73.5, placed at 73. The last case is a single pixel too wide and still has to be cut.
    const struct {
        Size frame;
        Rect placed;
    } cases[] = {
        {{1280, 870}, {{0, 27}, {1280, 693}}},
        {{800, 600}, {{240, 73}, {800, 600}}},
        {{2000, 300}, {{0, 223}, {1280, 300}}},
        {{1281, 693}, {{0, 27}, {1280, 693}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_window(c.frame, area), c.placed) << c.frame.width << "x" << c.frame.height;
}

TEST(Observers, KeystrokesAreReportedWithTheirActionAtTheFlush) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    app.add_key_bindings({*KeyBinding::make("ctrl-o", std::make_unique<test_misc::Open>())});
    auto sub = app.on_action<test_misc::Open>(
        [&](const test_misc::Open&, App&) { log.push_back("app Open"); });
    auto w = open(t, {100, 100}, [](Window&, Context<Fn>&) -> ElementPtr { return div(); });
    // The observer belongs to an int entity because the callback is given an entity's state and
    // context. The handle stays in scope to the end of the test, so the entity is alive for both
    // keystrokes.
    auto watcher = app.make<int>([&](Context<int>& cx) {
        cx.on_keystroke_dispatched(t.window(w), [&](int&, const Keystroke& k,
                                                    const std::optional<std::string>& a, Window&,
                                                    Context<int>&) {
              // The action is empty when the keystroke matched no binding, which is logged as
              // "none".
              log.push_back(k.to_text() + " -> " + a.value_or("none"));
          }).detach();
        return 0;
    });
    // The space separates two keystrokes, one bound and one not. The expected log also fixes the
    // order: the action's handler runs first, then the watcher hears of the keystroke that caused
    // it.
    t.keystrokes(w, "ctrl-o x");
    EXPECT_EQ(log,
              (std::vector<std::string>{"app Open", "ctrl-o -> test_misc::Open", "x -> none"}));
    (void)watcher;
}

TEST(Menus, KeyEquivalentsComeFromTheKeymapAndItemsDispatch) {
    std::vector<std::string> log;
    TestApp t;
    App& app = t.app();
    // Both bindings lead to the same action, so the menu has to choose one. It shows the one added
    // later, and its cmd modifier comes out as ctrl in the text expected below.
    app.add_key_bindings({*KeyBinding::make("ctrl-o", std::make_unique<test_misc::Open>()),
                          *KeyBinding::make("cmd-shift-o", std::make_unique<test_misc::Open>())});
    auto sub = app.on_action<test_misc::Open>(
        [&](const test_misc::Open&, App&) { log.push_back("Open"); });
    // The separator takes an index of its own, so Close is items[2]. No key is bound to Close.
    app.set_menu_bar({Menu{"File",
                           {MenuItem::item("Open…", test_misc::Open{}), MenuItem::separator(),
                            MenuItem::item("Close", test_misc::Close{})}}});
    ASSERT_EQ(t.platform().menus_.size(), 1u);
    auto& items = t.platform().menus_[0].items;
    EXPECT_EQ(items[0].key_equivalent, "ctrl-shift-o"); // the last binding
    EXPECT_EQ(items[2].key_equivalent, "");
    // A chosen item runs at once, not at the next unrelated update.
    t.platform().events().menu_action(*items[0].action);
    EXPECT_EQ(log, std::vector<std::string>{"Open"});
}

TEST(Prompts, PathPromptsAnswerLaterAndUrlsAreRecorded) {
    TestApp t;
    App& app = t.app();
    std::vector<std::string> got;
    // The coroutine writes to got by reference, so got is declared ahead of both the app and the
    // task.
    auto task = app.spawn([&](AppRef ref) -> Task<void> {
        auto rx = ref.update([](App& a) {
            return a.ask_for_paths(PathRequest{true, true, true, "Open"});
        });
        auto answer = co_await *rx; // outer: the prompt's channel; inner: the prompt's own result
        // Three layers are checked from the outside in: the channel delivered something, the
        // prompt succeeded, and it carries a list of paths. Only then does the triple dereference
        // reach the vector. A failure at any layer counts as canceled.
        if (answer && *answer && **answer)
            got = ***answer;
        else
            got = {"canceled"};
    });
    // Runs the task up to its wait on the prompt. Since both branches after the wait fill got, an
    // empty got shows that the task is still suspended.
    t.run_until_parked();
    EXPECT_TRUE(got.empty());
    // No run_until_parked follows, so answering must itself carry the task through to its end.
    t.answer_path_prompt(std::vector<std::string>{"/tmp/a", "/tmp/b"});
    EXPECT_EQ(got, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    app.open_url("https://example.org/x");
    EXPECT_EQ(t.opened_urls(), std::vector<std::string>{"https://example.org/x"});
}

struct Shown {
    int value = 0;
};

TEST(Frames, OnlyWindowsThatUsedAnEntityRedrawOnItsNotify) {
    TestApp t;
    App& app = t.app();
    auto shown = app.make<Shown>([](Context<Shown>&) { return Shown{}; });
    auto other = app.make<Shown>([](Context<Shown>&) { return Shown{}; });
    // Reading the entity through the render context is what ties this window to it. The other
    // entity is never read here, so its notify must leave the window alone.
    auto w = open(t, {100, 100}, [shown](Window&, Context<Fn>& cx) -> ElementPtr {
        return div().child(std::to_string(shown.read(cx).value));
    });
    uint64_t frames = t.window(w).frame_count();
    other.update(app, [](Shown& s, Context<Shown>& cx) {
        s.value = 1;
        cx.notify();
    });
    // Lets pending work finish before the count is compared, so that an unwanted redraw would have
    // happened by now and be noticed.
    t.run_until_parked();
    EXPECT_EQ(t.window(w).frame_count(), frames);
    shown.update(app, [](Shown& s, Context<Shown>& cx) {
        s.value = 7;
        cx.notify();
    });
    t.run_until_parked();
    EXPECT_EQ(t.window(w).frame_count(), frames + 1);
    EXPECT_EQ(t.scene(w).texts(), std::vector<std::string>{"7"});
    auto any = t.app().windows().at(0);
    // A handle of unknown view type converts only to the type of the window's root view, here Fn.
    EXPECT_TRUE(any.downcast<Fn>(app));
    EXPECT_FALSE(any.downcast<Shown>(app));
}

// A frame is presented only where it paints differently: a small box toggled in a large window
// damages its own pixels (and a pixel of margin), a redraw that paints the same presents nothing.
TEST(Frames, AFramePresentsOnlyWhatChanged) {
    TestApp t;
    App& app = t.app();
    auto shown = app.make<Shown>([](Context<Shown>&) { return Shown{}; });
    auto w = open(t, {400, 300}, [shown](Window&, Context<Fn>& cx) -> ElementPtr {
        Div caret = div();
        // The box spans x 50.5 to 52.5 and so touches pixels 50 to 52. With one pixel of margin on
        // both sides the damage runs from 49 to 54, a width of 5. Vertically 20 to 36 grows to 19
        // to 37, a height of 18.
        caret.absolute().left(px(50.5f)).top(px(20)).width(px(2)).height(px(16));
        // Only odd values paint the box, so going from 0 to 2 or from 1 to 3 changes the entity
        // but not the picture.
        if (shown.read(cx).value % 2 == 1)
            caret.bg(rgb(0xff0000));
        return div().size_full().bg(rgb(0x202020)).child(std::move(caret)).child("text");
    });
    TestWindow& platform = t.test_window(w);
    const int whole = platform.presented_;
    // An unset damage rectangle means that the whole window was presented, as for the first frame.
    EXPECT_FALSE(platform.damage_);
    // Notifies even when the new value will paint the same. The redraw therefore does take place,
    // and the present count tells whether its result reached the screen.
    auto set = [&](int value) {
        shown.update(app, [&](Shown& s, Context<Shown>& cx) {
            s.value = value;
            cx.notify();
        });
        t.run_until_parked();
    };
    set(2); // drawn again, painted the same
    EXPECT_EQ(platform.presented_, whole);
    set(1);
    EXPECT_EQ(platform.presented_, whole + 1);
    EXPECT_EQ(platform.damage_, (Rect{{49, 19}, {5, 18}}));
    set(3);
    EXPECT_EQ(platform.presented_, whole + 1);
    set(0);
    // Removing the box damages the same pixels as adding it, since what was painted there before
    // has to be covered.
    EXPECT_EQ(platform.presented_, whole + 2);
    EXPECT_EQ(platform.damage_, (Rect{{49, 19}, {5, 18}}));
    platform.size_ = {500, 300}; // a resize repaints everything
    set(1);
    EXPECT_EQ(platform.presented_, whole + 3);
    EXPECT_FALSE(platform.damage_);
}

// A blinking box turns on and off in the frame on screen: no frame is built, only its pixels are
// presented, and the next frame starts from what is shown. It cannot stand for a frame that is due.
TEST(Frames, ABlinkingBoxTurnsOnAndOffWithoutAFrame) {
    TestApp t;
    App& app = t.app();
    auto shown = app.make<Shown>([](Context<Shown>&) { return Shown{}; });
    // Ties the painted box to later calls of show_blinking, which must pass the same number to
    // find it.
    constexpr uint64_t OWNER = 7;
    auto w = open(t, {400, 300}, [shown](Window&, Context<Fn>& cx) -> ElementPtr {
        const bool on = shown.read(cx).value == 0;
        // The canvas takes two functions: the first prepares a value, and the second paints and
        // receives that value by reference. Nothing needs preparing here, so a plain 0 is passed
        // along.
        return div().size_full().bg(rgb(0x202020)).child(canvas(
            [](Rect, Window&, App&) { return 0; },
            [on](Rect, int&, Window& win, App&) {
                BoxPaint box;
                box.bounds = Rect{{50.5f, 20}, {2, 16}};
                box.background = rgb(0xff0000);
                win.paint_blinking_box(box, OWNER, on);
            }));
    });
    TestWindow& platform = t.test_window(w);
    Window& window = t.window(w);
    const uint64_t frames = window.frame_count();
    // The blinking box is painted after the background, so it is the last primitive of the scene.
    // Turning it off leaves it in the scene with opacity 0.
    auto opacity = [&] { return window.last_scene().primitives().back().opacity; };
    EXPECT_EQ(opacity(), 1);
    EXPECT_FALSE(window.show_blinking(OWNER + 1, false)); // not this window's
    const int presented = platform.presented_;
    ASSERT_TRUE(window.show_blinking(OWNER, false));
    EXPECT_EQ(opacity(), 0);
    EXPECT_EQ(platform.presented_, presented + 1);
    EXPECT_EQ(platform.damage_, (Rect{{49, 19}, {5, 18}}));
    ASSERT_TRUE(window.show_blinking(OWNER, true));
    EXPECT_EQ(opacity(), 1);
    EXPECT_EQ(window.frame_count(), frames);
    // A frame that paints it off presents its pixels again: the shown one was compared.
    shown.update(app, [](Shown& s, Context<Shown>& cx) {
        s.value = 1;
        cx.notify();
    });
    // The notify above has made a frame due, so the call is refused and presents nothing.
    EXPECT_FALSE(window.show_blinking(OWNER, true)); // a frame is due
    t.run_until_parked();
    EXPECT_EQ(opacity(), 0);
    // Three presents since the baseline: the box turned off, the box turned on again, and the new
    // frame that paints it off. The refused calls add none.
    EXPECT_EQ(platform.presented_, presented + 3);
    EXPECT_EQ(platform.damage_, (Rect{{49, 19}, {5, 18}}));
}

// Builds just the first 24 bytes of a PNG: the signature, the length and name of the IHDR chunk,
// then width and height. There is no pixel data, so the image tests can rely only on the
// dimensions.
std::vector<std::byte> png_header(uint32_t w, uint32_t h) {
    std::vector<std::byte> b(24);
    const unsigned char sig[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (int i = 0; i < 16; ++i)
        b[i] = std::byte(sig[i]);
    // PNG stores numbers with the high byte first, so the shift goes 24, 16, 8, 0. A width of 300
    // becomes 0, 0, 1, 44.
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = std::byte((w >> (24 - 8 * i)) & 0xff);
        b[20 + i] = std::byte((h >> (24 - 8 * i)) & 0xff);
    }
    return b;
}

TEST(Media, IconsAreTintedMasksAndImagesKeepTheirPixelSize) {
    TestApp t;
    t.app().set_asset_source(
        Assets{[](std::string_view p) -> std::optional<std::vector<std::byte>> {
                   // A single byte is enough for the icon to be drawn, so the test does not depend
                   // on real SVG content. Any other path is reported as not found.
                   if (p == "icons/file.svg")
                       return std::vector<std::byte>{std::byte('<')};
                   return std::nullopt;
               },
               nullptr});
    auto bytes = png_header(40, 20);
    auto w = open(t, {300, 100}, [bytes](Window&, Context<Fn>&) -> ElementPtr {
        // The row places the first icon at 0 with its default side of 14, then the missing icon,
        // which draws nothing but still takes its 20 px. The image therefore starts at 14 + 20 =
        // 34. Its 40 x 20 is halved to 20 x 10 to meet the maximum width, keeping the proportions.
        // The row's text colour becomes the icon's tint.
        return div()
            .flex_row()
            .items_start()
            .text_color(rgb(0x123456))
            .child(icon("icons/file.svg"))
            .child(icon("icons/missing.svg").size(px(20)))
            .child(image(bytes).max_width(px(20)));
    });
    auto sprites = t.scene(w).all<MonoSprite>();
    ASSERT_EQ(sprites.size(), 1u); // the missing icon draws nothing
    EXPECT_EQ(sprites[0]->bounds, (Rect{{0, 0}, {14, 14}}));
    EXPECT_EQ(sprites[0]->color, rgb(0x123456));
    auto images = t.scene(w).all<ImagePrim>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->bounds, (Rect{{34, 0}, {20, 10}})); // scaled to the max width
}

TEST(Media, AnImageByPathIsReadThroughThePlatformBackend) {
    // The core has no file access of its own: the test platform reads the file when it starts.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("gui-image-" + std::to_string(std::random_device{}()));
    // The random number in the name keeps test runs that overlap from sharing a directory.
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.png").string();
    {
        auto bytes = png_header(40, 20);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the app looks for it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    TestApp t;
    auto w = open(t, {300, 100}, [path, dir](Window&, Context<Fn>&) -> ElementPtr {
        return div().flex_row().child(image(path)).child(image((dir / "missing.png").string()));
    });
    // The image is not there in the first frame: the file is read in the background and a later
    // frame shows it. The time limit turns a read that never arrives into a failure instead of a
    // hang.
    ASSERT_TRUE(t.run_until([&] { return !t.scene(w).all<ImagePrim>().empty(); },
                            std::chrono::seconds(5)));
    auto images = t.scene(w).all<ImagePrim>();
    ASSERT_EQ(images.size(), 1u); // the missing file draws nothing
    EXPECT_EQ(images[0]->bounds, (Rect{{0, 0}, {40, 20}}));
    std::filesystem::remove_all(dir);
}

TEST(RichText, RunsAndHighlightsStyleTheGlyphsAndRangesClick) {
    std::vector<size_t> clicked;
    TestApp t;
    auto w = open(t, {300, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // The run lengths add up to the whole text, 4 + 7 = 11. The highlight over 4 to 7 covers
        // only the start of the second run and so splits it, which makes three glyph runs out of
        // two. Setting just a background leaves the green text colour as it was.
        std::vector<TextRun> runs = {TextRun{4, Font{}, rgb(0xff0000)},
                                     TextRun{7, Font{}, rgb(0x00ff00)}};
        HighlightStyle h;
        h.background = rgb(0x0000ff);
        auto rich = rich_text("see details", runs, {{Range{4, 7}, h}});
        return div().child(
            clickable_text("link", std::move(rich), {Range{4, 11}},
                           [&](size_t i, const MouseUp&, Window&, App&) { clicked.push_back(i); }));
    });
    auto runs = t.scene(w).all<GlyphRun>();
    ASSERT_EQ(runs.size(), 3u); // "see ", "det" highlighted, "ails"
    EXPECT_EQ(runs[0]->text, "see ");
    EXPECT_EQ(runs[0]->color, rgb(0xff0000));
    EXPECT_EQ(runs[1]->text, "det");
    EXPECT_EQ(runs[2]->color, rgb(0x00ff00));
    auto quads = t.scene(w).all<Quad>();
    ASSERT_EQ(quads.size(), 1u);   // the highlight background
    // Glyphs are taken to be 9.6 px wide, so x = 59.6 falls on character 6, within the range 4 to
    // 11. The next click, at 11.6, falls on character 1 and reports nothing. The logged 0 is the
    // index of the range, not of the character.
    t.click(w, {9.6f * 6 + 2, 8}); // inside "details"
    t.click(w, {9.6f * 1 + 2, 8}); // inside "see": not a range
    EXPECT_EQ(clicked, std::vector<size_t>{0});
}

TEST(Canvas, MeshesSkipElementOpacityAndBoxesApplyIt) {
    TestApp t;
    auto w = open(t, {100, 100}, [](Window&, Context<Fn>&) -> ElementPtr {
        // The first function returns the width as a float and the second gets it back by
        // reference. The check on the mesh's second vertex, x = 100, shows that the value made the
        // trip.
        return div().size_full().opacity(0.5f).child(
            canvas([](Rect b, Window&, App&) { return b.size.width; },
                   [](Rect b, float& width, Window& w, App&) {
                       Point v[3] = {{0, 0}, {width, 0}, {0, b.size.height}};
                       uint16_t idx[3] = {0, 1, 2};
                       // A mesh is recorded with opacity 1 whatever the element's own, so the
                       // painter fades the colour itself and alpha becomes 0.5. The box below is
                       // painted with its plain colour, and the 0.5 is recorded on its primitive
                       // instead. Fading that colour too would apply the opacity twice.
                       w.paint_mesh(v, idx, rgb(0xff0000).faded(w.current_opacity()));
                       w.paint_box(BoxPaint{b, {}, rgb(0x00ff00)});
                   }));
    });
    auto& prims = t.scene(w).primitives();
    ASSERT_EQ(prims.size(), 2u);
    ASSERT_TRUE(prims[0].as<Mesh>());
    EXPECT_FLOAT_EQ(prims[0].opacity, 1);
    EXPECT_FLOAT_EQ(prims[0].as<Mesh>()->color.a, 0.5f);
    EXPECT_EQ(prims[0].as<Mesh>()->vertices[1].x, 100);
    EXPECT_FLOAT_EQ(prims[1].opacity, 0.5f);
}

TEST(Groups, HoverInGroupAndChildrenPlaced) {
    std::vector<Rect> placed;
    TestApp t;
    auto w = open(t, {300, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // The small box finds its group by the name "row", which must match the name given to an
        // ancestor. Only the small box has a background, so it is the last quad in the scene.
        return div()
            .flex_row()
            .child(div().group("row").size(px(100)).child(
                div()
                    .size(px(10))
                    .bg(rgb(0x111111))
                    .hover_in_group("row", [](Style& s) { s.background = rgb(0x999999); })))
            .on_children_placed(
                [&](std::span<const Rect> r, Window&, App&) { placed.assign(r.begin(), r.end()); });
    });
    // Outside the 100 x 100 group, so the box keeps its normal colour.
    t.mouse_move(w, {200, 50});
    EXPECT_EQ(t.scene(w).all<Quad>().back()->background, rgb(0x111111));
    t.mouse_move(w, {50, 50}); // inside the group, outside the small box
    EXPECT_EQ(t.scene(w).all<Quad>().back()->background, rgb(0x999999));
    // Only the direct child is reported, not the small box nested inside it.
    EXPECT_EQ(placed, std::vector<Rect>{(Rect{{0, 0}, {100, 100}})});
}

} // namespace

namespace {

TEST(Windowless, RunsTasksTimersAndPoolJobsOnTheRealClock) {
    auto app = App::windowless();
    int result = 0;
    // Blocks until the task calls quit, which makes run return 0. The locals captured by reference
    // stay alive throughout.
    int code = app->platform().run([&] {
        app->update([&](App& a) {
            a.spawn([&](AppRef ref) -> Task<void> {
                 co_await timer(Duration(5));
                 // The update yields a wrapped result, and value() takes out the background job,
                 // which is then awaited. The job's 41 comes back to the coroutine, which adds 1
                 // and stores the sum before it quits.
                 int v = co_await ref.update([](App& b) { return b.background([] { return 41; }); })
                             .value();
                 result = v + 1;
                 (void)ref.update([](App& b) { b.platform().quit(); });
             }).detach();
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, 42);
}

// A due timer fires even while the main queue never empties (a producer outpacing the loop).
TEST(Windowless, DueTimersFireWhileTheMainQueueStaysBusy) {
    auto app = App::windowless();
    int posts = 0;
    bool fired_during_flood = false;
    constexpr int flood = 5'000'000; // far longer than the timer's 5 ms
    // Queues itself again on every run, so the main queue always holds another entry until the
    // limit is reached. It refers to itself by reference and must therefore outlive the run below.
    std::function<void()> repost = [&] {
        if (++posts < flood)
            app->platform().dispatch_main(repost);
    };
    app->platform().run([&] {
        app->update([&](App& a) {
            a.spawn([&](AppRef ref) -> Task<void> {
                 co_await timer(Duration(5));
                 // Taken before quitting. If the flood held the timer back, posts would already
                 // have reached the limit and this would be false, so the test fails rather than
                 // hangs.
                 fired_during_flood = posts < flood;
                 (void)ref.update([](App& b) { b.platform().quit(); });
             }).detach();
            a.platform().dispatch_main(repost);
        });
    });
    EXPECT_TRUE(fired_during_flood) << posts;
}

TEST(ThreadPoolTest, RunsEveryJobOnWorkers) {
    std::atomic<int> done{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    {
        // The inner scope destroys the pool before the set of thread ids is read without the lock.
        ThreadPool pool(3);
        EXPECT_EQ(pool.size(), 3u);
        for (int i = 0; i < 50; ++i)
            pool.submit([&] {
                {
                    std::lock_guard l(m);
                    threads.insert(std::this_thread::get_id());
                }
                // Counted only after the id is stored, so once done reaches 50 all the ids are in
                // the set.
                ++done;
            });
        while (done < 50)
            std::this_thread::yield();
    }
    EXPECT_EQ(done, 50);
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

// Destruction runs what was queued before it, in order, once the running job is done.
TEST(ThreadPoolTest, DestructionRunsTheJobsStillQueued) {
    std::vector<int> order; // only the one worker writes it
    auto owner = std::make_unique<ThreadPool>(1);
    // The job below goes through this reference and not through owner, because reset() clears the
    // pointer before it destroys the pool.
    ThreadPool& pool = *owner;
    EXPECT_TRUE(pool.submit([&] {
        // Holds the worker until destruction has begun, which refuses new jobs.
        while (pool.submit([] {}))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        order.push_back(0);
    }));
    // Queued while the only worker is still held by the first job, so none of these can run before
    // destruction begins. The empty jobs submitted as probes may land between them but leave no
    // trace in order.
    for (int i = 1; i <= 3; ++i)
        pool.submit([&order, i] { order.push_back(i); });
    // Returns only when the queued jobs have run, so order can then be read without a lock.
    owner.reset();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// The app's end asks its running jobs to stop and drops the queued ones it cancels without
// running them; a detached job queued behind them still runs before the pool is gone.
TEST(Windowless, TheEndStopsCancelledJobsAndRunsDetachedOnes) {
    // Must equal the number of pool threads. With fewer threads the wait for started would never
    // end, and with more a free one could run the job that is meant to be dropped. The lower bound
    // also covers hardware_concurrency() returning 0.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    // These flags are declared outside the app's scope because jobs still write to them while the
    // app is being destroyed.
    std::atomic<unsigned> started{0};
    std::atomic<bool> stopped_on_request{true};
    std::atomic<bool> read_ran{false};
    std::atomic<bool> written{false};
    // Keeps the task handles without detaching them, so their jobs are cancelled when the app
    // drops this global.
    struct Held {
        std::vector<BackgroundTask<void>> jobs;
    };
    {
        auto app = App::windowless();
        app->update([&](App& a) {
            Held held;
            for (unsigned i = 0; i < workers; ++i)
                held.jobs.push_back(a.background([&](std::stop_token stop) {
                    ++started;
                    // The limit lets the job end even if no stop request comes; the flag then
                    // records the failure.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!stop.stop_requested() && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (!stop.stop_requested())
                        stopped_on_request = false;
                }));
            // Both this job and the detached one below wait behind the blocking jobs. They differ
            // only in whether a handle is kept, and that decides which of them runs at the end.
            held.jobs.push_back(a.background([&] { read_ran = true; }));
            a.background([&] { written = true; }).detach();
            a.set_global(std::move(held)); // dropped with the app
        });
        // Once all the blocking jobs have started, no worker is free, so the app ends with the
        // last two jobs still queued.
        while (started < workers)
            std::this_thread::yield();
    }
    EXPECT_TRUE(stopped_on_request);
    EXPECT_FALSE(read_ran);
    EXPECT_TRUE(written);
}

TEST(Dispatch, DeliverActionRunsAlongTheFocusPathAtTheFlush) {
    std::vector<std::string> log;
    TestApp t;
    auto w = open(t, {100, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().on_action<test_misc::Close>(
            [&](const test_misc::Close&, Window&, App&) { log.push_back("closed"); });
    });
    // The outer update holds back the flush, so the action is still pending when the log is
    // checked inside it. It is delivered as the update ends, and the root's handler gets it
    // although no element has asked for focus.
    t.app().update([&](App&) {
        t.window(w).deliver_action(std::make_unique<test_misc::Close>());
        EXPECT_TRUE(log.empty());
    });
    EXPECT_EQ(log, std::vector<std::string>{"closed"});
}

} // namespace
