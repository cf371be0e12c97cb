// In-process checks of the Qt backend on the offscreen platform.
#include "gui/qt/qt_testing.h"
#include "sample_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
// Before any QApplication exists: CI has no display.
const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_SCALE_FACTOR");
    return true;
}();
} // namespace

using namespace gui;
namespace qtt = gui::qt::testing;

GUI_ACTION(qt_test, Save)

namespace {

// Qt key codes used below (printable keys are their upper-case character).
constexpr int key_tab = 0x01000001, key_backtab = 0x01000002, key_control = 0x01000021,
              key_f5 = 0x01000034;

// Two texts side by side in one font, black on white.
struct TextColumns {
    static constexpr int size = 40;
    static constexpr float top = 20, line_height = 80, columns[2] = {20, 120};
    std::array<std::string, 2> texts;
    Font font;
    ElementPtr render(Window&, Context<TextColumns>&) {
        return canvas([](Rect, Window&, App&) { return 0; },
                      [texts = texts, font = font](Rect, int&, Window& w, App& a) {
                          w.paint_box(BoxPaint{{{0, 0}, {400, 200}}, {}, rgb(0xffffff)});
                          for (int k = 0; k < 2; ++k) {
                              TextRun run{texts[k].size(), font, rgb(0x000000)};
                              auto line = a.text_system().shape_line(SharedText(texts[k]), size,
                                                                     std::span(&run, 1));
                              (void)line.paint({columns[k], top}, line_height, w);
                          }
                      });
    }
};

class QtPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = gui::qt::make_platform();
        gui::qt::set_assets(*p, qt_test::sample_assets());
        app = std::make_unique<App>(std::move(p));
    }
    void TearDown() override {
        app.reset();
        qtt::process_events(5);
    }
    WindowRef<qt_test::SampleView> open_sample() {
        WindowOptions o;
        o.size = {640, 480};
        auto w = app->open_window<qt_test::SampleView>(o, [](Window&, App& a) {
            return a.make<qt_test::SampleView>([](Context<qt_test::SampleView>& cx) {
                qt_test::SampleView v;
                v.focus = cx->new_focus_handle();
                return v;
            });
        });
        EXPECT_TRUE(w.has_value());
        qtt::process_events(20);
        return *w;
    }
    Window& win(WindowRef<qt_test::SampleView> w) { return *w.get(*app); }
    qt_test::SampleView* view_ptr(WindowRef<qt_test::SampleView> w) {
        qt_test::SampleView* out = nullptr;
        (void)w.update(*app, [&](qt_test::SampleView& v, Window&, auto&) { out = &v; });
        return out;
    }
    std::shared_ptr<qt_test::FieldState> field(WindowRef<qt_test::SampleView> w) {
        std::shared_ptr<qt_test::FieldState> f;
        (void)w.update(*app, [&](qt_test::SampleView& v, Window&, auto&) { f = v.field; });
        return f;
    }
    // A window showing `texts` in `font`, drawn.
    Window& open_columns(std::array<std::string, 2> texts, Font font) {
        WindowOptions o;
        o.size = {400, 200};
        auto w = app->open_window<TextColumns>(o, [&](Window&, App& a) {
            return a.make<TextColumns>([&](auto&) { return TextColumns{texts, font}; });
        });
        if (!w)
            throw std::runtime_error("could not open the window");
        qtt::process_events(10);
        return *w->get(*app);
    }
    // The window's current frame as pixels.
    static Result<Image> capture(Window& window, const std::string& name) {
        auto path = (std::filesystem::temp_directory_path() /
                     ("qt-" + name + "-" + std::to_string(getpid()) + ".png"))
                        .string();
        if (!gui::qt::capture_png(window, path))
            return fail("could not capture " + name);
        auto img = qtt::read_png(path);
        std::filesystem::remove(path);
        return img;
    }
    std::unique_ptr<App> app;
};

std::vector<size_t> indices(const ShapedLine& line) {
    std::vector<size_t> out;
    for (auto& r : line.runs())
        for (auto& g : r.glyphs)
            out.push_back(g.index);
    return out;
}

TEST_F(QtPlatformTest, TheAppIconIsSetFromItsHeaderAndDrawnFromItsImage) {
    // A 2 x 2 PNG: the icon offers its size at once and draws scaled down, never up.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD,
        0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
        0xCF, 0xC0, 0x00, 0x44, 0x0C, 0x10, 0x0A, 0x00, 0x1F, 0xEE, 0x03, 0xFD, 0x8B, 0x5F, 0x14,
        0xD4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const std::string garbage = "not an image";
    app->set_app_icon(std::as_bytes(std::span(garbage)));
    EXPECT_TRUE(qtt::app_icon_sizes().empty());
    app->set_app_icon(std::as_bytes(std::span(png)));
    EXPECT_EQ(qtt::app_icon_sizes(), (std::vector<Size>{{2, 2}}));
    EXPECT_EQ(qtt::app_icon_pixmap_size(64), (Size{2, 2}));
    EXPECT_EQ(qtt::app_icon_pixmap_size(1), (Size{1, 1}));
}

TEST_F(QtPlatformTest, FontNamesOfTheOtherDesktopResolveToTheUiAndMonospaceFaces) {
    auto& ts = app->text_system();
    std::string ui = ts.resolved_family(Font{});
    EXPECT_FALSE(ui.empty());
    Font menlo;
    menlo.family = "Menlo";
    std::string mono = ts.resolved_family(menlo);
    EXPECT_NE(mono, ui);
    FontId m = ts.resolve(menlo);
    EXPECT_FLOAT_EQ(ts.advance(m, 14, U'i').value(), ts.advance(m, 14, U'W').value());
    Font missing;
    missing.family = "No Such Family";
    missing.fallbacks = {"Menlo"};
    EXPECT_EQ(ts.resolved_family(missing), mono);
    auto metrics = ts.metrics(m, 14);
    EXPECT_GT(metrics.ascent, 8);
    EXPECT_GT(metrics.descent, 1);
    EXPECT_GT(metrics.underline_thickness, 0);
}

TEST_F(QtPlatformTest, DesktopFamiliesResolvedAfterTheProgramsFontsAreTheDesktopsOwn) {
    // Asked directly before any font of the program is added, as the text system once did.
    const auto plain = qtt::desktop_families();
    std::ifstream in(FIGTREE_FONT, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    auto font = std::as_bytes(std::span(bytes));
    auto& ts = app->text_system();
    ASSERT_TRUE(ts.add_fonts(std::span(&font, 1)).has_value());
    EXPECT_EQ(qtt::desktop_families(), plain);
    EXPECT_EQ(ts.resolved_family(Font{}), plain.first);
    Font menlo;
    menlo.family = "Menlo";
    EXPECT_EQ(ts.resolved_family(menlo), plain.second);
    Font added;
    added.family = "Figtree";
    EXPECT_EQ(ts.resolved_family(added), "Figtree");
}

TEST_F(QtPlatformTest, ShapedGlyphsCarryTheirUtf8SourceIndexInVisualOrder) {
    auto& ts = app->text_system();
    TextRun run;
    struct Case {
        std::string text;
        std::vector<size_t> visual;
    } cases[] = {
        {"a\xc3\xa9\xe2\x82\xac"
         "b",
         {0, 1, 3, 6}},                                                    // a é € b
        {"ab \xd7\x90\xd7\x91\xd7\x92 cd", {0, 1, 2, 7, 5, 3, 9, 10, 11}}, // Hebrew runs RTL
        {"x\xe2\x80\xae"
         "bc\xe2\x80\xac"
         "d",
         {0, 5, 4, 9}}, // RLO ... PDF
    };
    for (auto& c : cases) {
        run.len = c.text.size();
        auto line = ts.shape_line(SharedText(c.text), 16, std::span(&run, 1));
        auto got = indices(line);
        // Bidi controls may leave zero-width glyphs of their own; compare the visible ones.
        std::vector<size_t> visible;
        for (size_t i : got)
            if (std::find(c.visual.begin(), c.visual.end(), i) != c.visual.end())
                visible.push_back(i);
        EXPECT_EQ(visible, c.visual) << c.text;
        float last = -1;
        for (auto& r : line.runs())
            for (auto& g : r.glyphs) {
                EXPECT_GE(g.x, last) << c.text;
                last = g.x;
            }
        EXPECT_GT(line.width(), 0);
    }
    // A combining mark stays with its base: no glyph claims a byte inside a cluster, and the
    // plain letters around it keep their order.
    std::string comb = "ab e\xcc\x81x cd";
    run.len = comb.size();
    auto line = ts.shape_line(SharedText(comb), 16, std::span(&run, 1));
    std::vector<size_t> got = indices(line);
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, (std::vector<size_t>{0, 1, 2, 3, 6, 7, 8, 9}));
    EXPECT_GT(line.x_of_index(6), line.x_of_index(3));
}

TEST_F(QtPlatformTest, StyledRunsShapeWithTheirOwnFacesAndAdvancesAgree) {
    auto& ts = app->text_system();
    std::vector<TextRun> runs(2);
    runs[0].len = 4;
    runs[0].font.weight = 700;
    runs[1].len = 6;
    runs[1].font.italic = true;
    auto line = ts.shape_line(SharedText("Boldplainy"), 20, runs);
    ASSERT_GE(line.runs().size(), 2u);
    EXPECT_NE(line.runs()[0].font, line.runs()[1].font);
    // Unstyled text: the shaped width matches the sum of advances the wrapper uses.
    TextRun plain;
    std::string s = "Wrapping uses advances";
    plain.len = s.size();
    auto l2 = ts.shape_line(SharedText(s), 15, std::span(&plain, 1));
    FontId f = ts.resolve(Font{});
    float sum = 0;
    for (char c : s)
        sum += ts.advance(f, 15, char32_t(c)).value();
    EXPECT_NEAR(l2.width(), sum, 1.5);
}

// A code span in a monospace font is wider than the body text around it: the wrap measures it
// in its own font, so every row fits the width once shaped.
TEST_F(QtPlatformTest, WrappingMeasuresEachRunInItsOwnFont) {
    auto& ts = app->text_system();
    const std::string text = "some words then iiiiiiiiiiiiiiii monospace iiiiiiiiii and more words";
    std::vector<TextRun> runs(3);
    runs[0].len = 16;
    runs[1].len = 38;
    runs[1].font.family = "DejaVu Sans Mono";
    runs[2].len = text.size() - 54;
    const float width = 200;
    auto lines = ts.shape_wrapped(SharedText(text), 15.0f, std::span<const TextRun>(runs),
                                  std::optional<float>(width), std::nullopt);
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_LE(line.width(), width + 0.5f);
    // Measured in the first run's font alone, the rows are fewer and too wide.
    EXPECT_LT(ts.wrap(text, runs.front().font, 15, width).size() + 1, lines.size());
}

// Lines put together from runs shaped before give exactly what shaping the whole line gives:
// the same glyphs, positions, byte indices, faces and width, whatever line a run was first
// shaped in, and for text the reuse does not take (tabs, marks, ligatures, non-ASCII).
TEST_F(QtPlatformTest, ReusedRunsShapeLinesExactlyAsShapingThemWhole) {
    auto& ts = app->text_system();
    auto& platform = app->platform().text();
    Font mono;
    mono.family = "Menlo";
    Font bold = mono, italic = mono, medium = mono;
    bold.weight = 700;
    italic.italic = true;
    medium.weight = 500;
    const std::vector<FontId> faces = {ts.resolve(mono), ts.resolve(bold), ts.resolve(italic),
                                       ts.resolve(Font{}), ts.resolve(medium)};
    struct Line {
        std::string text;
        std::vector<size_t> cuts;  // run ends before the last
        std::vector<size_t> faces; // per run, cycled
    };
    const std::vector<Line> lines = {
        {"pub fn item_0000001(x: u64) -> u64 { x.wrapping_mul(1) }",
         {3, 4, 6, 7, 19, 20, 21, 22, 23, 26, 27, 31, 34, 35, 36, 37, 38},
         {0}},
        {"pub fn item_0000002(x: u64) -> u64 { x.wrapping_mul(2) }",
         {3, 4, 6, 7, 19, 20, 21, 22, 23, 26, 27, 31, 34, 35, 36, 37, 38},
         {1, 0}},
        {"    }", {4}, {0}},           // no letters: punctuation keeps its script
        {"();", {1, 2}, {0}},          // the same punctuation in a letterless line
        {"x(); y", {1, 2, 3, 4}, {0}}, // ... and in one with letters
        {"if (a != b && c >= d) { return ffi_office(); }   ", {2, 3, 4, 5, 7, 8, 10, 22}, {3}},
        {"x->y != z ffi fl", {1, 3, 4, 5, 7, 8, 9}, {3, 0}}, // ligature-prone in both faces
        {"fn main", {2}, {0}},
        {"fn main", {1}, {0}},    // the same text cut elsewhere
        {"fn main", {2}, {0, 4}}, // a weight the family may draw with the regular face
        {"\tint x; // tab", {1, 4, 5, 7}, {0}},
        {"e\xcc\x81t\xc3\xa9 caf\xc3\xa9 -> x", {3, 7, 8}, {0, 2}},
        {"naive \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d x", {6, 14}, {0}},
        {"tail   ", {4}, {1, 0}}, // trailing spaces keep their advance
        {"a", {}, {2}},
    };
    auto runs_of = [&](const Line& l) {
        std::vector<PlatformRun> runs;
        size_t at = 0, k = 0;
        for (size_t cut : l.cuts) {
            runs.push_back({cut - at, faces[l.faces[k++ % l.faces.size()]]});
            at = cut;
        }
        runs.push_back({l.text.size() - at, faces[l.faces[k % l.faces.size()]]});
        runs.insert(runs.begin() + 1, PlatformRun{0, faces[0]}); // an empty run changes nothing
        return runs;
    };
    auto same = [](const PlatformShaped& a, const PlatformShaped& b) {
        if (a.width != b.width || a.runs.size() != b.runs.size())
            return false;
        for (size_t r = 0; r < a.runs.size(); ++r) {
            const auto &x = a.runs[r], &y = b.runs[r];
            if (x.font != y.font || x.glyphs.size() != y.glyphs.size())
                return false;
            for (size_t g = 0; g < x.glyphs.size(); ++g)
                if (x.glyphs[g].id != y.glyphs[g].id || x.glyphs[g].x != y.glyphs[g].x ||
                    x.glyphs[g].index != y.glyphs[g].index || x.glyphs[g].y != y.glyphs[g].y)
                    return false;
        }
        return true;
    };
    for (float size : {13.f, 15.5f}) {
        qtt::set_run_cache(platform, false);
        std::vector<PlatformShaped> whole;
        std::vector<std::vector<PlatformRun>> runs;
        std::vector<PlatformText::Ahead> ahead;
        for (auto& l : lines) {
            runs.push_back(runs_of(l));
            whole.push_back(platform.shape(l.text, size, runs.back()));
        }
        for (size_t i = 0; i < lines.size(); ++i)
            ahead.push_back({lines[i].text, runs[i]});
        // Runs shaped as each line first needs them, or all lines' runs shaped ahead together;
        // then found again, backwards.
        for (bool together : {false, true}) {
            qtt::set_run_cache(platform, true);
            if (together)
                platform.shape_ahead(ahead, size);
            for (int pass = 0; pass < 2; ++pass)
                for (size_t n = 0; n < lines.size(); ++n) {
                    size_t i = pass == 0 ? n : lines.size() - 1 - n;
                    auto got = platform.shape(lines[i].text, size, runs[i]);
                    EXPECT_TRUE(same(got, whole[i]))
                        << lines[i].text << " at " << size << (together ? " ahead" : "") << " pass "
                        << pass << ": width " << got.width << " vs " << whole[i].width;
                }
        }
    }
}

// Text no installed face may cover, shaped with families that do not exist before or after the
// desktop's: shaping falls back to a face that exists and draws a missing glyph, never crashes.
TEST_F(QtPlatformTest, TextNoFaceCoversShapesIntoGlyphsOfFacesThatExist) {
    auto& ts = app->text_system();
    const std::string texts[] = {
        "x = \xdc\x9e",                   // Syriac
        "\xde\x80\xde\xa6",               // Thaana
        "\xe1\x9e\x80\xe1\x9e\xb6",       // Khmer
        "\xe0\xb4\x85\xe0\xb4\x95",       // Malayalam
        "a \xf4\x8f\xbf\xbd",             // a private-use code point no font has
        "\xff\xfe\x80 \xc3\x28 \x01\x7f", // bytes that are not UTF-8, control characters
    };
    const Font fonts[] = {
        Font{"Kiv No Such Family"},
        Font{"DejaVu Sans", {}, {"Kiv No Such Fallback"}},
        Font{"Kiv No Such Family", {}, {"Kiv Nor This One"}, 700, true},
        Font{},
    };
    for (auto& font : fonts)
        for (auto& text : texts) {
            TextRun run{text.size(), font, rgb(0)};
            auto line = ts.shape_line(SharedText(text), 14, std::span(&run, 1));
            EXPECT_GT(line.width(), 0) << text;
            size_t glyphs = 0;
            for (auto& r : line.runs()) {
                EXPECT_GT(ts.metrics(r.font, 14).ascent, 0) << text;
                glyphs += r.glyphs.size();
                for (auto& g : r.glyphs)
                    EXPECT_LT(g.index, text.size()) << text;
            }
            EXPECT_GT(glyphs, 0u) << text;
            for (char32_t c : {U'\u071e', U'\U0010fffd'})
                (void)ts.advance(ts.resolve(font), 14, c);
        }

    // Painted, each shows ink: the letter in a face that has it, else the missing-glyph box.
    Window& window = open_columns({"\xdc\x9e", "\xf4\x8f\xbf\xbd"}, Font{"Kiv No Such Family"});
    auto img = capture(window, "uncovered");
    ASSERT_TRUE(img);
    for (float x0 : TextColumns::columns) {
        size_t inked = 0, from = size_t(x0 * window.scale_factor()),
               to = from + size_t(90 * window.scale_factor());
        for (size_t y = 0; y < img->height; ++y)
            for (size_t x = from; x < to && x < img->width; ++x)
                inked += img->rgba[(y * img->width + x) * 4] < 128;
        EXPECT_GT(inked, 20u) << "column at " << x0;
    }
}

TEST_F(QtPlatformTest, NativeKeyEventsBecomeKeystrokes) {
    auto w = open_sample();
    auto f = field(w);
    Window& window = win(w);
    struct Case {
        int key;
        Modifiers mods;
        std::string text, stroke;
    } cases[] = {
        {'A', {.shift = true}, "A", "shift-a"},
        {0x7d, {.shift = true}, "}", "shift-}"},
        {'S', {.control = true}, "\x13", "ctrl-s"},
        {key_tab, {}, "\t", "tab"},
        {key_backtab, {.shift = true}, "", "shift-tab"},
        {key_f5, {}, "", "f5"},
        {0xc9, {}, "\xc3\xa9", "\xc3\xa9"},
    };
    for (auto& c : cases) {
        f->keys.clear();
        qtt::send_key_event(window, c.key, c.mods, c.text);
        qtt::send_key_event(window, c.key, c.mods, c.text, true);
        qtt::process_events(2);
        EXPECT_EQ(f->keys, (std::vector<std::string>{c.stroke, "up " + c.stroke})) << c.stroke;
    }
    // Printable presses type; a bare modifier press is no keystroke.
    EXPECT_EQ(f->text, "A}\xc3\xa9");
    f->keys.clear();
    qtt::send_key_event(window, key_control, {.control = true}, "");
    qtt::process_events(2);
    EXPECT_TRUE(f->keys.empty());
    // Auto-repeat: repeated presses, no releases until the real one.
    qtt::send_key_event(window, 'X', {}, "x");
    qtt::send_key_event(window, 'X', {}, "x", true, true);
    qtt::send_key_event(window, 'X', {}, "x", false, true);
    qtt::send_key_event(window, 'X', {}, "x", true);
    qtt::process_events(2);
    EXPECT_EQ(f->keys, (std::vector<std::string>{"x", "x repeat", "up x"}));
}

TEST_F(QtPlatformTest, InputMethodPreeditIsMarkedTextAndCommitReplacesIt) {
    auto w = open_sample();
    auto f = field(w);
    Window& window = win(w);
    qtt::type_text(window, "ab");
    qtt::send_preedit(window, "ni", 1);
    qtt::process_events(2);
    EXPECT_EQ(f->text, "abni");
    ASSERT_TRUE(f->marked);
    EXPECT_EQ(*f->marked, (Utf16Range{2, 4}));
    EXPECT_EQ(f->selection, (Utf16Range{3, 3}));
    qtt::send_preedit(window, "nih", 3);
    EXPECT_EQ(f->text, "abnih");
    qtt::send_commit(window, "\xe4\xbd\xa0");
    EXPECT_EQ(f->text, "ab\xe4\xbd\xa0");
    EXPECT_FALSE(f->marked);
    // An emptied composition removes the composed text.
    qtt::send_preedit(window, "x", 1);
    EXPECT_EQ(f->text, "ab\xe4\xbd\xa0x");
    qtt::send_preedit(window, "", 0);
    EXPECT_EQ(f->text, "ab\xe4\xbd\xa0");
    EXPECT_FALSE(f->marked);
    // A commit may replace text before the caret.
    qtt::send_commit(window, "Z", -1, 1);
    EXPECT_EQ(f->text, "abZ");
}

TEST_F(QtPlatformTest, MouseButtonsCountClicksAndWheelDeltasKeepTheirUnits) {
    auto w = open_sample();
    Window& window = win(w);
    auto box = window.element_bounds(GlobalId{ElementId("box")});
    ASSERT_TRUE(box);
    Point c = box->center();
    qtt::send_mouse_move(window, c);
    qtt::send_mouse_down(window, c);
    qtt::send_mouse_up(window, c);
    qtt::send_mouse_down(window, c, MouseButton::Left, true);
    qtt::send_mouse_up(window, c);
    qtt::send_wheel(window, c, {0, 120}, false);
    qtt::send_wheel(window, c, {0, -10}, true);
    qtt::process_events(5);
    auto mouse = *view_ptr(w)->mouse;
    ASSERT_EQ(mouse.size(), 4u);
    EXPECT_EQ(mouse[0], "down 1");
    EXPECT_EQ(mouse[1], "down 2");
    EXPECT_EQ(mouse[2], "lines 0,60"); // 3 lines of 20 px
    EXPECT_EQ(mouse[3], "pixels 0,-10");
    // The box asks for the pointing hand; elsewhere it is the arrow.
    EXPECT_EQ(qtt::cursor(window), CursorStyle::PointingHand);
    qtt::send_mouse_move(window, {600, 460});
    qtt::process_events(5);
    EXPECT_EQ(qtt::cursor(window), CursorStyle::Arrow);
}

TEST_F(QtPlatformTest, FramesAreDrawnOnlyWhenAskedAndFollowResizes) {
    auto w = open_sample();
    Window& window = win(w);
    qtt::process_events(30);
    uint64_t frames = window.frame_count();
    qtt::process_events(60);
    EXPECT_EQ(window.frame_count(), frames); // nothing changed, nothing drawn
    window.resize_content({500, 400});
    EXPECT_TRUE(qtt::run_until([&] { return window.content_size() == Size{500, 400}; }, 2000));
    qtt::process_events(20);
    EXPECT_GT(window.frame_count(), frames);
    window.refresh();
    uint64_t before = window.frame_count();
    qtt::process_events(20);
    EXPECT_EQ(window.frame_count(), before + 1);
}

TEST_F(QtPlatformTest, ClipboardKeepsEntriesAndMetadataOnlyForItsOwnText) {
    ClipboardContent c;
    c.entries.push_back(ClipboardText{"one\n", std::string(R"({"cursor":1})")});
    c.entries.push_back(ClipboardText{"two", std::nullopt});
    app->write_clipboard(c);
    auto back = app->read_clipboard();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    qtt::set_foreign_clipboard_text("from elsewhere");
    back = app->read_clipboard();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ClipboardContent::plain("from elsewhere"));
}

TEST_F(QtPlatformTest, MenuItemsShowTheirKeysAndDispatchTheirActions) {
    app->add_key_bindings({KeyBinding::make("ctrl-s", std::make_unique<qt_test::Save>()).value()});
    int saved = 0;
    auto sub = app->on_action<qt_test::Save>([&](const qt_test::Save&, App&) { ++saved; });
    app->set_menu_bar({Menu{"File", {MenuItem::item("Save & Close", qt_test::Save{})}}});
    WindowOptions o;
    o.size = {300, 200};
    struct Empty {
        ElementPtr render(Window&, Context<Empty>&) { return div().size_full(); }
    };
    auto w = app->open_window<Empty>(
        o, [](Window&, App& a) { return a.make<Empty>([](Context<Empty>&) { return Empty{}; }); });
    ASSERT_TRUE(w);
    qtt::process_events(10);
    Window& window = *w->get(*app);
    EXPECT_EQ(qtt::menu_items(window), std::vector<std::string>{"File/Save & Close\tCtrl+S"});
    // Items are made when a menu first opens, once.
    EXPECT_EQ(qtt::menu_items(window), std::vector<std::string>{"File/Save & Close\tCtrl+S"});
    EXPECT_EQ(window.content_size(), (Size{300, 200}));
    ASSERT_TRUE(qtt::trigger_menu_item(window, "File", "Save & Close"));
    EXPECT_TRUE(qtt::run_until([&] { return saved == 1; }, 2000));
}

TEST_F(QtPlatformTest, AltAndAMenusLetterOrF10OpenTheMenusAndKeysStillReachTheKeymap) {
    app->add_key_bindings({KeyBinding::make("ctrl-s", std::make_unique<qt_test::Save>()).value()});
    int saved = 0;
    auto sub = app->on_action<qt_test::Save>([&](const qt_test::Save&, App&) { ++saved; });
    // Two titles starting with one letter: the second takes its next free letter.
    app->set_menu_bar({Menu{"File", {MenuItem::item("Save & Close", qt_test::Save{})}},
                       Menu{"Edit", {MenuItem::item("Save", qt_test::Save{})}},
                       Menu{"Find", {MenuItem::item("Save", qt_test::Save{})}}});
    struct Empty {
        ElementPtr render(Window&, Context<Empty>&) { return div().size_full(); }
    };
    auto make = [](Window&, App& a) {
        return a.make<Empty>([](Context<Empty>&) { return Empty{}; });
    };
    WindowOptions o;
    o.size = {300, 200};
    auto w = app->open_window<Empty>(o, make);
    ASSERT_TRUE(w);
    qtt::process_events(10);
    Window& window = *w->get(*app);
    EXPECT_EQ(qtt::menu_mnemonics(window), (std::vector<std::string>{"Alt+F", "Alt+E", "Alt+I"}));
    const std::pair<const char*, const char*> opens[] = {
        {"alt-f", "File"}, {"alt-e", "Edit"}, {"alt-i", "Find"}, {"f10", "File"}};
    for (const auto& [keys, title] : opens) {
        ASSERT_TRUE(qtt::send_keystroke(window, keys));
        EXPECT_TRUE(qtt::run_until([&] { return qtt::open_menu() == title; }, 2000)) << keys;
        qtt::close_menus();
        // Typing goes on in the content, not in the bar.
        EXPECT_TRUE(qtt::run_until([&] { return qtt::content_has_focus(window); }, 2000)) << keys;
    }
    // Other Alt keys and the commands' keys still go to the keymap.
    ASSERT_TRUE(qtt::send_keystroke(window, "alt-x"));
    ASSERT_TRUE(qtt::send_keystroke(window, "ctrl-s"));
    EXPECT_TRUE(qtt::run_until([&] { return saved == 1; }, 2000));
    EXPECT_EQ(qtt::open_menu(), "");
    // A window without the bar: no menus, and the keys stay the keymap's.
    WindowOptions bare = o;
    bare.menu_bar = false;
    auto d = app->open_window<Empty>(bare, make);
    ASSERT_TRUE(d);
    qtt::process_events(10);
    Window& dialog = *d->get(*app);
    EXPECT_EQ(qtt::menu_items(dialog), std::vector<std::string>{});
    app->set_menu_bar({Menu{"File", {MenuItem::item("Save", qt_test::Save{})}}});
    qtt::process_events(10);
    EXPECT_EQ(qtt::menu_items(dialog), std::vector<std::string>{});
    EXPECT_EQ(qtt::menu_items(window), std::vector<std::string>{"File/Save\tCtrl+S"});
    ASSERT_TRUE(qtt::send_keystroke(dialog, "f10"));
    qtt::process_events(50);
    EXPECT_EQ(qtt::open_menu(), "");
}

TEST_F(QtPlatformTest, TimersAndBackgroundJobsRunOnTheLoopAndThePool) {
    auto main_id = std::this_thread::get_id();
    std::thread::id job_thread, resumed_thread;
    bool done = false;
    auto start = app->now();
    Instant woke;
    auto task = app->spawn([&](AppRef ref) -> Task<void> {
        co_await timer(Duration(30));
        woke = ref.update([](App& a) { return a.now(); }).value();
        job_thread = co_await ref
                         .update([](App& a) {
                             return a.background([] { return std::this_thread::get_id(); });
                         })
                         .value();
        resumed_thread = std::this_thread::get_id();
        done = true;
    });
    ASSERT_TRUE(qtt::run_until([&] { return done; }, 3000));
    EXPECT_GE((woke - start).count(), 30);
    EXPECT_TRUE(job_thread != main_id);
    EXPECT_TRUE(resumed_thread == main_id);
}

} // namespace

namespace {

TEST_F(QtPlatformTest, DesktopPaletteChangesTheAppearanceAndRedraws) {
    auto w = open_sample();
    Window& window = win(w);
    EXPECT_EQ(window.appearance(), Appearance::Light);
    uint64_t frames = window.frame_count();
    qtt::set_desktop_dark(true);
    EXPECT_TRUE(qtt::run_until([&] { return window.appearance() == Appearance::Dark; }, 2000));
    qtt::process_events(20);
    EXPECT_GT(window.frame_count(), frames);
    qtt::set_desktop_dark(false);
    EXPECT_TRUE(qtt::run_until([&] { return window.appearance() == Appearance::Light; }, 2000));
}

TEST_F(QtPlatformTest, PathPromptsAnswerLaterWithTheChoiceOrNothing) {
    auto dir = std::filesystem::temp_directory_path() / ("qt-prompt-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "sub");
    auto w = open_sample();
    (void)w;
    using Answer = Result<std::optional<std::vector<std::string>>>;
    std::vector<Answer> answers;
    auto ask = [&](PathRequest r) {
        auto rx = app->ask_for_paths(r);
        return app->spawn([&answers, rx = std::move(rx)](AppRef) mutable -> Task<void> {
            auto a = co_await rx;
            answers.push_back(a ? *a : Answer(std::unexpected(a.error())));
        });
    };
    PathRequest folders;
    folders.files = false;
    folders.directories = true;
    auto t1 = ask(folders);
    ASSERT_TRUE(qtt::run_until([] { return qtt::answer_file_dialog(std::nullopt); }, 2000));
    ASSERT_TRUE(qtt::run_until([&] { return answers.size() == 1; }, 2000));
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_FALSE(answers[0]->has_value()); // cancelled
    PathRequest both;
    both.directories = true;
    auto t2 = ask(both);
    std::string sub = (dir / "sub").string();
    ASSERT_TRUE(qtt::run_until([&] { return qtt::answer_file_dialog({{sub}}); }, 2000));
    ASSERT_TRUE(qtt::run_until([&] { return answers.size() == 2; }, 2000));
    ASSERT_TRUE(answers[1].has_value() && answers[1]->has_value());
    EXPECT_EQ(**answers[1], std::vector<std::string>{sub});
    std::filesystem::remove_all(dir);
}

// Enter on a folder typed into the name field goes into it; opening the folder is the Open
// button's job.
TEST_F(QtPlatformTest, EnterOnAFolderGoesIntoItAndOpenOpensIt) {
    auto dir = std::filesystem::temp_directory_path() / ("qt-enter-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "sub" / "inner");
    const std::string sub = std::filesystem::canonical(dir / "sub").string();
    auto w = open_sample();
    (void)w;
    using Answer = Result<std::optional<std::vector<std::string>>>;
    std::vector<Answer> answers;
    PathRequest both;
    both.directories = true;
    auto rx = app->ask_for_paths(both);
    auto task = app->spawn([&answers, rx = std::move(rx)](AppRef) mutable -> Task<void> {
        auto a = co_await rx;
        answers.push_back(a ? *a : Answer(std::unexpected(a.error())));
    });
    ASSERT_TRUE(qtt::run_until([&] { return qtt::type_and_enter_in_file_dialog(sub); }, 2000));
    (void)qtt::run_until([] { return false; }, 200);
    EXPECT_TRUE(answers.empty()) << "Enter opened the folder";
    EXPECT_EQ(qtt::file_dialog_folder(), std::optional<std::string>(sub));
    ASSERT_TRUE(qtt::answer_file_dialog({{sub + "/inner"}}));
    ASSERT_TRUE(qtt::run_until([&] { return answers.size() == 1; }, 2000));
    ASSERT_TRUE(answers[0].has_value() && answers[0]->has_value());
    EXPECT_EQ(**answers[0], std::vector<std::string>{sub + "/inner"});
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

TEST_F(QtPlatformTest, TitleAndCloseButtonGoThroughTheApp) {
    int closed = 0;
    app->after_window_closed([&](App&) { ++closed; });
    auto w = open_sample();
    Window& window = win(w);
    window.set_title("Renamed");
    EXPECT_EQ(qtt::native_title(window), "Renamed");
    EXPECT_TRUE(qtt::run_until([&] { return window.is_active(); }, 2000));
    qtt::send_close_request(window);
    EXPECT_TRUE(qtt::run_until([&] { return app->windows().empty() && closed == 1; }, 2000));
}

} // namespace

namespace {

// Paints one of each primitive at known places.
struct Primitives {
    ElementPtr render(Window&, Context<Primitives>&) {
        return canvas(
            [](Rect, Window&, App&) { return 0; },
            [](Rect, int&, Window& w, App&) {
                w.paint_box(BoxPaint{{{0, 0}, {400, 300}}, {}, rgb(0xffffff)});
                // A half-transparent red box over white.
                w.with_opacity(0.5f, [&] {
                    w.paint_box(BoxPaint{{{10, 10}, {40, 40}}, {}, rgb(0xff0000)});
                });
                // A box clipped to its left half.
                w.with_clip(Rect{{60, 10}, {20, 40}}, [&] {
                    w.paint_box(BoxPaint{{{60, 10}, {40, 40}}, {}, rgb(0x0000ff)});
                });
                // A triangle mesh: two triangles making a square, wound both ways.
                Point v[] = {{120, 10}, {160, 10}, {160, 50}, {120, 50}};
                uint16_t idx[] = {0, 1, 2, 0, 3, 2};
                w.paint_mesh(v, idx, rgb(0x00a000));
                // A bitmap.
                auto img = std::make_shared<Image>();
                img->width = img->height = 4;
                for (int i = 0; i < 16; ++i)
                    img->rgba.insert(img->rgba.end(), {0x80, 0x40, 0x00, 0xff});
                (void)w.paint_image(Rect{{180, 10}, {40, 40}}, {}, img);
                // A shadow below a box: dark outside the box, none under it.
                Shadow s{{0, 12}, 6, 0, rgba(0x000000c0)};
                w.paint_shadow(Rect{{240, 10}, {40, 40}}, Corners<float>::all(4), std::span(&s, 1));
                w.paint_box(BoxPaint{{{240, 10}, {40, 40}}, Corners<float>::all(4), rgb(0xffff00)});
            });
    }
};

TEST_F(QtPlatformTest, PrimitivesPaintWithOpacityClipsMeshesImagesAndShadows) {
    WindowOptions o;
    o.size = {400, 300};
    auto w = app->open_window<Primitives>(
        o, [](Window&, App& a) { return a.make<Primitives>([](auto&) { return Primitives{}; }); });
    ASSERT_TRUE(w);
    qtt::process_events(10);
    Window& window = *w->get(*app);
    auto img = capture(window, "prims");
    ASSERT_TRUE(img);
    float scale = window.scale_factor();
    auto px = [&](float x, float y) {
        size_t i = (size_t(y * scale) * img->width + size_t(x * scale)) * 4;
        return std::array<int, 3>{img->rgba[i], img->rgba[i + 1], img->rgba[i + 2]};
    };
    auto near = [](std::array<int, 3> a, std::array<int, 3> b, int tol = 6) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[size_t(k)] - b[size_t(k)]) > tol)
                return false;
        return true;
    };
    EXPECT_TRUE(near(px(30, 30), {255, 128, 128}, 3)); // opacity
    EXPECT_TRUE(near(px(70, 30), {0, 0, 255}));        // inside the clip
    EXPECT_TRUE(near(px(90, 30), {255, 255, 255}));    // clipped away
    EXPECT_TRUE(near(px(130, 20), {0, 0xa0, 0}));      // both triangles filled
    EXPECT_TRUE(near(px(150, 40), {0, 0xa0, 0}));
    EXPECT_TRUE(near(px(140, 30), {0, 0xa0, 0}));       // no seam on the diagonal
    EXPECT_TRUE(near(px(200, 30), {0x80, 0x40, 0x00})); // image
    EXPECT_TRUE(near(px(260, 30), {255, 255, 0}));      // the box over its shadow
    auto below = px(260, 56);
    EXPECT_LT(below[0], 200);                        // the shadow shows below it
    EXPECT_TRUE(near(px(320, 30), {255, 255, 255})); // and nowhere far off
}

// A rounded box with a border on its left side only, as callouts are drawn.
struct LeftBorderBox {
    ElementPtr render(Window&, Context<LeftBorderBox>&) {
        return canvas([](Rect, Window&, App&) { return 0; },
                      [](Rect, int&, Window& w, App&) {
                          w.paint_box(BoxPaint{{{0, 0}, {200, 100}}, {}, rgb(0xffffff)});
                          w.paint_box(BoxPaint{{{20, 20}, {120, 50}},
                                               Corners<float>::all(6),
                                               rgb(0xffffff),
                                               {0, 0, 0, 3},
                                               rgb(0xff0000)});
                      });
    }
};

TEST_F(QtPlatformTest, ABorderOnOneSideLeavesNoTraceOnTheOthers) {
    WindowOptions o;
    o.size = {200, 100};
    auto w = app->open_window<LeftBorderBox>(o, [](Window&, App& a) {
        return a.make<LeftBorderBox>([](auto&) { return LeftBorderBox{}; });
    });
    ASSERT_TRUE(w);
    qtt::process_events(10);
    Window& window = *w->get(*app);
    auto img = capture(window, "left-border");
    ASSERT_TRUE(img);
    const int scale = int(window.scale_factor() + 0.5f);
    // Every pixel right of the border's reach stays white (or the antialiased white edge of
    // the box): no red shows at the right corners or along the top and bottom edges.
    int reddish = 0;
    for (size_t y = 0; y < img->height; ++y)
        for (size_t x = size_t(30 * scale); x < img->width; ++x) {
            size_t i = (y * img->width + x) * 4;
            if (img->rgba[i] - std::min(img->rgba[i + 1], img->rgba[i + 2]) > 8)
                ++reddish;
        }
    EXPECT_EQ(reddish, 0);
    // The border itself is drawn.
    size_t i = (size_t(45 * scale) * img->width + size_t(21 * scale)) * 4;
    EXPECT_GT(img->rgba[i], 200);
    EXPECT_LT(img->rgba[i + 1], 60);
}

TEST_F(QtPlatformTest, StackedMarksFollowQtsVerticalPositionsAndPaintAboveTheBase) {
    auto& ts = app->text_system();
    const std::string family = "DejaVu Sans";
    // The font raises a circumflex over a capital.
    const std::string capital_with_circumflex = "Q\xcc\x82";
    ASSERT_EQ(ts.resolved_family(Font{family}), family);
    // Ours against a plain QTextLayout, relative to the base letter (which sits on the baseline).
    // Qt may compose a base with its first mark ("á"); ours follow whatever it places.
    for (std::string text : {"a\xcc\x81\xcc\x81", "x\xcc\x82\xcc\xa3", "Q\xcc\x82"}) {
        TextRun run{text.size(), Font{family}, rgb(0)};
        auto line = ts.shape_line(SharedText(text), TextColumns::size, std::span(&run, 1));
        std::vector<Point> ours;
        for (auto& r : line.runs())
            for (auto& g : r.glyphs)
                ours.push_back({g.x, g.y});
        auto ref = qtt::reference_glyph_positions(text, family, TextColumns::size);
        ASSERT_EQ(ours.size(), ref.size()) << text;
        ASSERT_GE(ours.size(), 2u) << text;
        EXPECT_FLOAT_EQ(ours[0].y, 0) << text;
        float ref_base = ref[0].y;
        auto by_x = [](std::vector<Point> v) {
            std::stable_sort(v.begin(), v.end(), [](Point a, Point b) { return a.x < b.x; });
            return v;
        };
        ours = by_x(ours);
        ref = by_x(ref);
        for (size_t k = 0; k < ours.size(); ++k) {
            EXPECT_NEAR(ours[k].x, ref[k].x, 0.6) << text << " glyph " << k;
            EXPECT_NEAR(ours[k].y, ref[k].y - ref_base, 0.6) << text << " glyph " << k;
        }
    }
    // The font raises the circumflex over the capital: off the baseline.
    {
        const std::string& text = capital_with_circumflex;
        TextRun run{text.size(), Font{family}, rgb(0)};
        auto line = ts.shape_line(SharedText(text), TextColumns::size, std::span(&run, 1));
        ASSERT_EQ(line.runs().size(), 1u);
        auto& glyphs = line.runs()[0].glyphs;
        ASSERT_EQ(glyphs.size(), 2u);
        EXPECT_FLOAT_EQ(glyphs[0].y, 0);
        EXPECT_LT(glyphs[1].y, -2);
    }

    // A capital alone and with the circumflex.
    Window& window = open_columns({"Q", capital_with_circumflex}, Font{family});
    auto img = capture(window, "marks");
    ASSERT_TRUE(img);
    // The topmost inked row of each column, in device pixels.
    auto top_ink = [&](float x0) {
        size_t from = size_t(x0 * window.scale_factor()),
               to = from + size_t(90 * window.scale_factor());
        for (size_t y = 0; y < img->height; ++y)
            for (size_t x = from; x < to && x < img->width; ++x)
                if (img->rgba[(y * img->width + x) * 4] < 128)
                    return int(y);
        return -1;
    };
    int base = top_ink(TextColumns::columns[0]), marked = top_ink(TextColumns::columns[1]);
    ASSERT_GE(base, 0);
    ASSERT_GE(marked, 0);
    // Left on the baseline, the circumflex would graze the capital's top.
    EXPECT_LT(marked, base - 4 * int(window.scale_factor()));
}

} // namespace
