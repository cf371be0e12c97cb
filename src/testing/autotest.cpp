#include "testing/autotest.h"

#include "app/app_actions.h"
#include "app/workspace_windows.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "sys/files.h"
#include "sys/log.h"
#include "workspace/workspace.h"

#include <gui/input.h>
#include <gui/layout_check.h>
#include <gui/task.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace kiv::autotest {

std::vector<gui::Keystroke> keystrokes_for_text(std::string_view text) {
    std::vector<gui::Keystroke> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = std::min(text::utf8::sequence_length(static_cast<unsigned char>(text[i])),
                                 text.size() - i);
        std::string ch(text.substr(i, n));
        i += n;
        gui::Keystroke k;
        k.key = ch == " " ? "space" : ch;
        k.typed_text = ch;
        out.push_back(std::move(k));
    }
    return out;
}

namespace {

nlohmann::json rect_json(gui::Rect r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// The layout faults of the window's last frame, as JSON, into `path`.
void write_layout_check(const gui::Window& window, const std::string& path) {
    static constexpr const char* KINDS[] = {"text box too small", "text clip too small",
                                            "outside window", "outside clip"};
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& p : gui::check_layout(window.last_scene(), window.content_size()))
        problems.push_back({{"kind", KINDS[static_cast<int>(p.kind)]},
                            {"content", p.content},
                            {"box", rect_json(p.box)},
                            {"clip", rect_json(p.clip)},
                            {"text", gui::describe(p)}});
    // What the frame drew, for a check that a view shows its content: each text run once.
    nlohmann::json texts = nlohmann::json::array();
    std::set<std::string_view> seen;
    for (const auto& p : window.last_scene().primitives())
        if (const auto* run = p.as<gui::GlyphRun>(); run && seen.insert(run->text).second)
            texts.push_back(run->text);
    nlohmann::json out = {{"size", {window.content_size().width, window.content_size().height}},
                          {"problems", std::move(problems)},
                          {"texts", std::move(texts)}};
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file << out.dump(2);
}

// Just above the baseline of the first glyph of the first run drawing `text`, in the window's
// last frame.
std::optional<gui::Point> point_on_text(const gui::Window& w, std::string_view text) {
    for (const auto& p : w.last_scene().primitives())
        if (const auto* run = p.as<gui::GlyphRun>(); run && run->text == text)
            return gui::Point{run->origin.x + 1, run->origin.y - run->size / 3};
    return std::nullopt;
}

} // namespace

namespace {

// Runs a step that acts on the app at once, with nothing to wait for; `target` is the window the
// steps act on, which a "window:" step moves. A window that is gone makes the step do nothing.
void act(const Step& step, gui::App& a, std::uint64_t first_window, std::uint64_t& target) {
    auto log = sys::logger("kiv");
    gui::Window* w = a.window(target);
    switch (step.kind) {
    case Step::Kind::Resize:
        if (w && step.size)
            w->resize_content(*step.size);
        break;
    case Step::Kind::Paste: {
        // Only the clipboard changes; a "keys:" step pastes it where the focus is.
        auto read = sys::read_file(step.text, sys::ANY_FILE);
        if (!read) {
            log->error("autotest: cannot read {}: {}", step.text, read.error().message());
            break;
        }
        a.write_clipboard(gui::ClipboardContent{{gui::ClipboardText{std::move(read->bytes), {}}}});
        break;
    }
    case Step::Kind::Click:
    case Step::Kind::Wheel: {
        if (!w)
            break;
        const bool wheel = step.kind == Step::Kind::Wheel;
        if (wheel && !step.delta) {
            log->error("autotest: a wheel step needs DX,DY");
            break;
        }
        const auto at = point_on_text(*w, step.text);
        if (!at) {
            log->error("autotest: no text {} to {}", step.text,
                       wheel ? "turn the wheel over" : "click");
            break;
        }
        if (wheel) {
            w->handle_input(
                gui::ScrollWheel{*at, gui::PixelDelta{step.delta->x, step.delta->y}, step.mods});
        } else {
            w->handle_input(gui::MouseDown{gui::MouseButton::Left, *at, {}, 1});
            w->handle_input(gui::MouseUp{gui::MouseButton::Left, *at, {}, 1});
        }
        break;
    }
    case Step::Kind::Dump:
        if (auto ws = gui::AnyWindowRef(target).downcast<workspace::Workspace>(a))
            (void)ws->update(a, [&](workspace::Workspace& space, gui::Window& win,
                                    gui::Context<workspace::Workspace>& c) {
                space.debug_dump_to(step.text, win, c);
            });
        break;
    case Step::Kind::Layout:
        if (w)
            write_layout_check(*w, step.text);
        break;
    case Step::Kind::Shot:
        // The frame as it was last shown, so a picture never shows a half-drawn one.
        if (w)
            if (auto r = w->capture_png(step.text); !r)
                log->error("autotest: {}", r.error().message);
        break;
    case Step::Kind::Window: {
        const auto all = a.windows();
        if (step.text == "first")
            target = first_window;
        else if (!all.empty())
            target = all.back().id();
        break;
    }
    case Step::Kind::Activate:
        if (w)
            w->activate();
        a.activate(true);
        break;
    case Step::Kind::Quit:
        app_actions::quit_application(a);
        break;
    case Step::Kind::Unknown:
        log->error("autotest: unknown step {}", step.text);
        break;
    case Step::Kind::Wait:
    case Step::Kind::Until:
    case Step::Kind::Type:
    case Step::Kind::Keys:
        break; // they wait between their parts: run_autotest takes them
    }
}

} // namespace

void run_autotest(std::string script, std::uint64_t window_id, gui::App& app) {
    app.spawn([steps = parse_script(script), window_id](gui::AppRef cx) -> gui::Task<void> {
           auto log = sys::logger("kiv");
           // The window the steps act on; a "window:" step moves it to another of the app's.
           std::uint64_t target = window_id;
           auto press = [&](const gui::Keystroke& k) {
               // A window or application that is gone makes the step do nothing.
               (void)cx.update([&](gui::App& a) { (void)deliver_keystroke(a, target, k); });
           };
           for (const auto& step : steps) {
               switch (step.kind) {
               case Step::Kind::Wait: {
                   auto pause = gui::timer(gui::Duration(step.wait_ms));
                   co_await pause;
                   break;
               }
               case Step::Kind::Until: {
                   // Waits for the window's state rather than for a guess at the machine's speed.
                   bool met = false;
                   for (std::uint64_t waited = 0; !met && waited < UNTIL_LIMIT_MS;
                        waited += UNTIL_POLL_MS) {
                       (void)cx.update([&](gui::App& a) {
                           auto ws = gui::AnyWindowRef(target).downcast<workspace::Workspace>(a);
                           if (ws)
                               (void)ws->update(a, [&](workspace::Workspace& w, gui::Window& win,
                                                       gui::Context<workspace::Workspace>& c) {
                                   met = until_met(w.debug_dump(win, c), step);
                               });
                       });
                       if (!met) {
                           auto poll = gui::timer(gui::Duration(UNTIL_POLL_MS));
                           co_await poll;
                       }
                   }
                   if (!met)
                       log->error("autotest: gave up waiting for {}", step.text);
                   break;
               }
               case Step::Kind::Type:
                   for (const auto& k : keystrokes_for_text(step.text)) {
                       press(k);
                       auto pause = gui::timer(gui::Duration(TYPE_PAUSE_MS));
                       co_await pause;
                   }
                   break;
               case Step::Kind::Keys:
                   for (const auto& token : step.keys) {
                       auto k = gui::Keystroke::parse(token);
                       if (!k) {
                           log->error("autotest: bad keystroke {}", token);
                           continue;
                       }
                       press(*k);
                       auto pause = gui::timer(gui::Duration(KEYS_PAUSE_MS));
                       co_await pause;
                   }
                   break;
               default: {
                   (void)cx.update([&](gui::App& a) { act(step, a, window_id, target); });
                   // A pointer step leaves the window time to answer, as a key does.
                   if (step.kind == Step::Kind::Click || step.kind == Step::Kind::Wheel) {
                       auto pause = gui::timer(gui::Duration(KEYS_PAUSE_MS));
                       co_await pause;
                   }
                   break;
               }
               }
           }
       })
        .detach();
}

} // namespace kiv::autotest
