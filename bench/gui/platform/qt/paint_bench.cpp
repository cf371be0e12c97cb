// One frame of a window full of shaped text (60 lines x 120 or 240 columns) on the Qt backend, with
// and without the shaped-line cache, and the heap allocations a steady-state frame makes.
#include "gui/qt/qt_testing.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

// Every heap allocation of the process goes through these, Qt's included.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
static std::atomic<uint64_t> allocations{0};
extern "C" void* malloc(size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    __libc_free(p);
}

using namespace gui;
namespace qtt = gui::qt::testing;

namespace {

const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}();

constexpr int rows = 60;
constexpr float font_px = 13, line_px = 15;

// A code-like screen: every line has four coloured runs in the monospace face.
// public data: a bench window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct TextScreen {
    std::vector<std::vector<std::string>> variants; // three texts per line
    int variant = 0;
    ElementPtr render(Window&, Context<TextScreen>&) {
        auto* self = this;
        return canvas(
            [](Rect, Window&, App&) { return 0; },
            [self](Rect b, int&, Window& w, App&) {
                auto& ts = w.text_system();
                Font mono;
                mono.family = "Menlo";
                for (int i = 0; i < rows; ++i) {
                    const std::string& s = self->variants[size_t(i)][size_t(self->variant)];
                    std::vector<TextRun> runs(4);
                    size_t q = s.size() / 4;
                    uint32_t colors[] = {0x202020, 0xa03070, 0x2060c0, 0x308030};
                    for (size_t k = 0; k < 4; ++k) {
                        runs[k].len = k < 3 ? q : s.size() - 3 * q;
                        runs[k].font = mono;
                        runs[k].color = rgb(colors[k]);
                    }
                    auto line = ts.shape_line(SharedText(s), font_px, runs);
                    (void)line.paint({b.origin.x + 8, b.origin.y + i * line_px}, line_px, w);
                }
            });
    }
};

std::vector<std::vector<std::string>> make_lines(size_t columns) {
    const std::string words[] = {"auto", "const", "return", "value", "std::vector<int>",
                                 "if",   "(x)",   "{",      "}",     "for",
                                 "=",    "+=",    "items",  "//",    "note"};
    std::vector<std::vector<std::string>> out(rows);
    for (int i = 0; i < rows; ++i)
        for (int v = 0; v < 3; ++v) {
            // Unique per line and variant, so only the cache makes lines repeat.
            std::string s = std::to_string(i) + "/" + std::to_string(v) + " ";
            size_t k = size_t(i * 7 + v * 3);
            while (s.size() < columns) {
                s += words[k++ % std::size(words)];
                s += ' ';
            }
            s.resize(columns);
            out[size_t(i)].push_back(s);
        }
    return out;
}

// public data: a bench fixture: the bench drives the app, window or sandbox it holds directly, and
// its members are the steps each run repeats
struct Fixture {
    std::unique_ptr<App> app;
    WindowRef<TextScreen> window;
    explicit Fixture(size_t columns) {
        app = std::make_unique<App>(gui::qt::make_platform());
        WindowOptions o;
        o.size = {float(columns) * 8 + 40, rows * line_px + 16};
        auto w = app->open_window<TextScreen>(o, [columns](Window&, App& a) {
            return a.make<TextScreen>([columns](Context<TextScreen>&) {
                TextScreen t;
                t.variants = make_lines(columns);
                return t;
            });
        });
        window = *w;
        qtt::process_events(50);
    }
    Window& win() { return *window.get(*app); }
    void set_variant(int v) {
        (void)window.update(*app, [&](TextScreen& t, Window& w, auto&) {
            t.variant = v;
            w.refresh();
        });
    }
};

// One window per line length, kept for the whole run (never destroyed: Qt's own statics may
// be gone by the time ours would be).
Fixture& fixture(size_t columns) {
    static auto* all = new std::map<size_t, std::unique_ptr<Fixture>>;
    auto& f = (*all)[columns];
    if (!f)
        f = std::make_unique<Fixture>(columns);
    return *f;
}

size_t runs_in(const Scene& s) {
    return s.all<GlyphRun>().size();
}

size_t glyphs_in(const Scene& s) {
    size_t n = 0;
    for (auto* g : s.all<GlyphRun>())
        n += g->glyphs.size();
    return n;
}

// A new frame each iteration whose lines were shaped in the previous frame (cache hits).
void BM_FrameWithLineCache(benchmark::State& state) {
    auto& f = fixture(size_t(state.range(0)));
    f.set_variant(0);
    qtt::repaint_now(f.win());
    uint64_t allocs = 0;
    for (auto _ : state) {
        f.win().refresh();
        uint64_t before = allocations.load();
        qtt::repaint_now(f.win());
        allocs += allocations.load() - before;
    }
    size_t glyphs = glyphs_in(f.win().last_scene());
    state.counters["glyphs"] = double(glyphs);
    state.counters["runs"] = double(runs_in(f.win().last_scene()));
    state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
    state.counters["allocs_per_glyph"] =
        double(allocs) / double(state.iterations()) / double(std::max<size_t>(1, glyphs));
}
// Twice the columns, same allocations: nothing is allocated per glyph.
BENCHMARK(BM_FrameWithLineCache)->Arg(120)->Arg(240)->Unit(benchmark::kMicrosecond);

// Every frame shows text the cache has not seen in the last two frames: all lines reshape.
void BM_FrameWithoutLineCache(benchmark::State& state) {
    auto& f = fixture(size_t(state.range(0)));
    int v = 0;
    for (auto _ : state) {
        v = (v + 1) % 3;
        f.set_variant(v);
        qtt::repaint_now(f.win());
    }
    state.counters["glyphs"] = double(glyphs_in(f.win().last_scene()));
}
BENCHMARK(BM_FrameWithoutLineCache)->Arg(120)->Unit(benchmark::kMicrosecond);

// Replaying the same scene with QPainter (no new frame): the backend's part alone.
void BM_ReplayScene(benchmark::State& state) {
    auto& f = fixture(size_t(state.range(0)));
    f.set_variant(0);
    qtt::repaint_now(f.win());
    qtt::repaint_now(f.win());
    uint64_t allocs = 0;
    for (auto _ : state) {
        uint64_t before = allocations.load();
        qtt::repaint_now(f.win());
        allocs += allocations.load() - before;
    }
    size_t glyphs = glyphs_in(f.win().last_scene());
    state.counters["glyphs"] = double(glyphs);
    state.counters["runs"] = double(runs_in(f.win().last_scene()));
    state.counters["allocs_per_frame"] = double(allocs) / double(state.iterations());
}
BENCHMARK(BM_ReplayScene)->Arg(120)->Arg(240)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// Shaping one 120-column line without the cache: plain ASCII (0), with combining marks (1) and
// with marks and Hebrew (2); the last two find their clusters the slow way on Qt 6.4.
void BM_ShapeLine(benchmark::State& state) {
    auto& f = fixture(120);
    auto& ts = f.app->text_system();
    std::string s;
    while (s.size() < 120)
        s += state.range(0) == 0   ? "if (x) return value; "
             : state.range(0) == 1 ? "if (x) e\xcc\x81 caf\xc3\xa9; "
                                   : "if (x) e\xcc\x81 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d; ";
    TextRun run;
    run.len = s.size();
    run.font.family = "Menlo";
    FontId font = ts.resolve(run.font);
    PlatformRun pr{s.size(), font};
    auto& platform = f.app->platform().text();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform.shape(s, font_px, std::span(&pr, 1)));
}
BENCHMARK(BM_ShapeLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// Shaping one row of source code as the editor does: about 40 columns in 17 styled runs of one
// face, the runs cut where the highlighting changes colour.
void BM_ShapeCodeRow(benchmark::State& state) {
    auto& f = fixture(120);
    auto& ts = f.app->text_system();
    const std::string s = "pub fn item_0000001(x: u64) -> u64 { x.wrapping_mul(1) }";
    const std::size_t cuts[] = {3, 4, 6, 7, 19, 20, 21, 22, 23, 26, 27, 31, 34, 35, 36, 37, 38};
    Font mono;
    mono.family = "Menlo";
    FontId font = ts.resolve(mono);
    std::vector<PlatformRun> runs;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        runs.push_back({cut - at, font});
        at = cut;
    }
    runs.push_back({s.size() - at, font});
    auto& platform = f.app->platform().text();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform.shape(s, font_px, runs));
}
BENCHMARK(BM_ShapeCodeRow)->Unit(benchmark::kMicrosecond);

// Shaping rows met for the first time, as a page down does: each row's identifier and number
// are new, its keywords and punctuation are not. Without (0) and with (1) the reuse of runs.
void BM_ShapeNewCodeRows(benchmark::State& state) {
    auto& f = fixture(120);
    auto& ts = f.app->text_system();
    Font mono;
    mono.family = "Menlo";
    FontId font = ts.resolve(mono);
    auto& platform = f.app->platform().text();
    qtt::set_run_cache(platform, state.range(0) == 1);
    const std::size_t cuts[] = {3, 4, 6, 7, 19, 20, 21, 22, 23, 26, 27, 31, 34, 35, 36, 37, 38};
    std::vector<PlatformRun> runs;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        runs.push_back({cut - at, font});
        at = cut;
    }
    runs.push_back({0, font});
    int i = 0;
    for (auto _ : state) {
        char s[96];
        int n = std::snprintf(s, sizeof s, "pub fn item_%07d(x: u64) -> u64 { x.wrapping_mul(%d) }",
                              i, i % 97);
        ++i;
        runs.back().len = std::size_t(n) - at;
        benchmark::DoNotOptimize(
            platform.shape(std::string_view(s, std::size_t(n)), font_px, runs));
    }
    qtt::set_run_cache(platform, true);
}
BENCHMARK(BM_ShapeNewCodeRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
