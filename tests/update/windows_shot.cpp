// Opens the About window or the Licenses & Attribution window from the application menu of a
// workspace window on the Qt platform, as a user would, and writes the window's frame and a JSON
// report. The licences scenario searches for a project and presses "Copy notices" first.
#include "../workspace/shot_support.h"

#include "app/about.h"
#include "app/app_actions.h"
#include "config/keymap.h"
#include "licenses/licenses_window.h"
#include "startup.h"
#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "update/updater.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace gui;
using kiv::workspace::shots::write;
namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;
namespace shots = kiv::workspace::shots;

namespace {

// Returns the first open window whose view is a V, or nothing. It is polled after the menu item is
// pressed, until the window turns up.
template <class V> std::optional<AnyWindowRef> find_window(App& app) {
    for (const auto& w : app.windows())
        if (w.downcast<V>(app))
            return w;
    return std::nullopt;
}

// The updater with a channel that never has anything newer, so the window reads a settled state.
void start_quiet_updater(App& app) {
    // The prepare and install hooks stay unset: no release is ever offered, so there is nothing to
    // download or install.
    kiv::updater::Hooks hooks;
    hooks.open_about = [](App& a) { kiv::about::open(a); };
    hooks.detect = [] {
        return kiv::Result<kiv::updater::Installation>(kiv::updater::Installation{});
    };
    hooks.fetch_latest = [](const kiv::updater::release::Version&) {
        return kiv::Result<std::optional<kiv::updater::release::Release>>(std::nullopt);
    };
    kiv::updater::start(app, std::move(hooks));
}

} // namespace

// The exit status tells what happened: 0 for a captured window that reached the expected state, 1
// for a step that failed, 2 for wrong arguments and 3 when the time ran out.
int main(int argc, char** argv) {
    if (argc < 4 ||
        (std::string_view(argv[3]) != "about" && std::string_view(argv[3]) != "licenses")) {
        std::fprintf(stderr, "usage: windows_shot OUT.png OUT.json about|licenses\n");
        return 2;
    }
    const std::string png = argv[1], report = argv[2];
    const bool about = std::string_view(argv[3]) == "about";
    const fs::path root = shots::fixture_root_beside(png);
    write(root / "README.md", "# Demo\n");
    // Starts as a failure, so the early returns below need not set it. Only a finished capture
    // turns it into 0.
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        // A last resort that ends the process without any cleanup. Its 30 seconds leave room for
        // both waits below, of up to 10 seconds each.
        qtt::after(30000, [] { std::_Exit(3); });
        shots::install_shot_settings(app);
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, app);
        kiv::app_actions::register_handlers(app);
        start_quiet_updater(app);
        app.set_menu_bar(kiv::startup::application_menus());
        auto w = shots::open_workspace(app, root, {900, 560});
        if (!w) {
            app.quit();
            return;
        }
        auto ref = *w;
        // The steps run later from the event loop, when the enclosing callback has returned. Its
        // local values are therefore copied, while status may be a reference because it lives in
        // main until the loop ends.
        qtt::after(50, [&app, ref, png, report, about, &status] {
            // Linux keeps About in the Help menu, macOS in the application menu.
            const char* about_menu =
                kiv::ui::native_key_platform == kiv::ui::KeyPlatform::Linux ? "Help" : "Kiv";
            nlohmann::json j;
            Window* main = ref.get(app);
            // Each step is joined to ready with &&, so after one failure the later waits are
            // skipped at once, but the report is still written.
            bool ready = main && qtt::trigger_menu_item(*main, about ? about_menu : "Help",
                                                        about ? "About Kiv"
                                                              : "Licenses & Attribution\u2026");
            j["menu"] = ready;
            std::optional<AnyWindowRef> shown;
            // The window may open only after the menu press has been handled, so it is looked for
            // repeatedly instead of once.
            ready = ready && qtt::run_until(
                                 [&] {
                                     shown = about ? find_window<kiv::about::About>(app)
                                                   : find_window<kiv::licenses::Licenses>(app);
                                     return shown.has_value();
                                 },
                                 10000);
            Window* win = shown ? shown->get(app) : nullptr;
            // Without a window there is nothing to capture. The report then holds only the menu
            // result, and the status stays 1.
            if (!win) {
                std::ofstream(report) << j.dump(2);
                // The loop has to be ended here as well, or the program would sit until the time
                // limit and exit with 3.
                app.update([](App& a) { a.quit(); });
                return;
            }
            if (about) {
                // The check does not finish at once, so the capture waits for its final sentence;
                // a frame taken earlier could show another state.
                ready = ready && qtt::run_until(
                                     [&] {
                                         return kiv::updater::presentation(app).detail ==
                                                "Kiv is up to date.";
                                     },
                                     10000);
            } else {
                qtt::process_events(100);
                qtt::type_text(*win, "lucide");
                // Reads the view inside an update call. If the window has gone, the answer stays
                // false and the wait runs to its limit.
                auto filtered = [&] {
                    auto l = shown->downcast<kiv::licenses::Licenses>(app);
                    bool one = false;
                    if (l)
                        (void)l->update(app, [&](kiv::licenses::Licenses& v, Window&,
                                                 Context<kiv::licenses::Licenses>&) {
                            one = v.filtered.size() == 1;
                        });
                    return one;
                };
                ready = ready && qtt::run_until(filtered, 10000);
                // Painted again so that the button's bounds come from a frame that shows the
                // filtered list.
                qtt::repaint_now(*win);
                auto button = win->element_bounds(GlobalId{ElementId("copy-license-notices")});
                // If the button is not found, nothing is pressed, and the clipboard text in the
                // report shows that.
                if (button) {
                    // A button at x 100 that is 80 wide is pressed at x 140.
                    Point centre{button->origin.x + button->size.width / 2,
                                 button->origin.y + button->size.height / 2};
                    qtt::send_mouse_down(*win, centre);
                    qtt::send_mouse_up(*win, centre);
                }
                // The click has to be handled before the clipboard is read.
                qtt::process_events(100);
                auto copied = app.read_clipboard();
                // The key is there even when nothing was copied, so a reader of the report finds
                // an empty text and not a missing entry.
                j["clipboard"] = copied && copied->text() ? *copied->text() : "";
            }
            // Gives the window time to show the result of the last step, such as the "Copied"
            // caption, before the final frame.
            qtt::process_events(200);
            qtt::repaint_now(*win);
            j["ready"] = ready;
            j["title"] = qtt::native_title(*win);
            j["region"] = shots::rect(Rect{{0, 0}, win->content_size()});
            // The capture stands first in the condition, so the image and the report are written
            // even when an earlier step failed, which helps to see why.
            status = shots::capture(*win, png, j, report) && ready ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
