#include "startup.h"

#include "app/about.h"
#include "app/app_actions.h"
#include "app/menus.h"
#include "app/open_paths_windows.h"
#include "app/update_session.h"
#include "app/workspace_windows.h"
#include "assets/assets.h"
#include "assets/fonts.h"
#include "base/path.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/config_watcher.h"
#include "config/keymap.h"
#include "diagnostics/driver.h"
#include "instrument/diagnostics_probe.h"
#include "instrument/trace.h"
#include "settings/settings.h"
#include "syntax/cache.h"
#include "sys/environment.h"
#include "sys/log.h"
#include "testing/autotest.h"
#include "testing/benchmark_run.h"
#include "testing/corvane_visible.h"
#include "ui/key_caption.h"
#include "update/build_settings.h"
#include "update/updater.h"
#include "workspace/workspace.h"

#include <gui/input.h>
#include <gui/task.h>

#include <cstdlib>
#include <system_error>

namespace kiv::startup {

namespace fs = std::filesystem;
using syntax::LanguageId;
using workspace::GitTrustScope;
using workspace::Workspace;

namespace {

auto log() {
    return sys::logger("kiv");
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// The parent the partition uses: none when the last component is not a name, ".", or "..".
std::optional<fs::path> name_parent(const fs::path& p) {
    if (!p.has_filename())
        return std::nullopt;
    return p.parent_path();
}

fs::path current_dir_or_dot() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

bool under_any(const fs::path& file, const std::optional<fs::path>& root,
               const std::vector<fs::path>& dirs) {
    if (root && open_paths::contains(*root, file))
        return true;
    return std::any_of(dirs.begin(), dirs.end(),
                       [&](const fs::path& d) { return open_paths::contains(d, file); });
}

void set_dock_icon(gui::App& app) {
    // On Linux the application icon is the windows' icon; there is no bundle that could
    // declare one of its own.
    if (auto png = Assets::get("app-icons/png/macos-1024.png"))
        app.set_app_icon(std::as_bytes(*png));
}

void install_settings(gui::App& app) {
    auto [config, load_error, refused] = Config::settle(Config::load(), nullptr);
    app.set_global(settings::Settings(config, load_error, true));
    for (const auto& warning : keymap::install(config, app))
        log()->warn("keymap: {}", warning);
}

void start_grammar_warmup(const std::vector<fs::path>& paths) {
    auto languages = warmup_languages(paths);
    syntax::cache::warm_grammars(languages);
}

// The first window: an update-session restore, else the window of the root and outside files.
std::optional<WorkspaceWindow> open_first_window(const StartupInputs& inputs,
                                                 const PathPartition& parts, gui::App& app) {
    auto fallback = [&](const std::string& reason) -> std::optional<WorkspaceWindow> {
        log()->error("Could not restore the update session: {}", reason);
        auto opened =
            open_workspace_window_with_focus(std::nullopt, {}, GitTrustScope{}, true, app);
        if (!opened) {
            report_window_failure(opened.error(), app);
            return std::nullopt;
        }
        (void)opened->update(app, [](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            ws.toast("Could not reopen the update session. Recovery files have been kept.", true,
                     cx);
        });
        return *opened;
    };
    if (!inputs.modes.visible_tests) {
        auto session = launch::requested_session_path(inputs.args);
        if (!session)
            return fallback(session.error().alternate());
        if (*session) {
            auto restored = update_session::restore_path(**session, false, app, window_opener());
            if (!restored)
                return fallback(restored.error().alternate());
            if (auto window = restored->downcast<Workspace>(app))
                return *window;
            return std::nullopt;
        }
    }
    GitTrustScope trust;
    if (inputs.from_desktop) {
        trust.required = true;
    } else if (parts.root) {
        trust.root = workspace::normalize(*parts.root);
    }
    auto opened =
        open_workspace_window_with_focus(parts.root, parts.outside_files, trust, true, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return std::nullopt;
    }
    return *opened;
}

// The program's test runs never reach the update server: no check starts by itself and a
// requested one is refused. A program stamped for a test's own channel (it names the
// certificates to trust) is the exception in an autotest run: the update tests drive it against
// their loopback server.
void start_updater(const StartupInputs& inputs, gui::App& app) {
    auto hooks =
        updater::default_hooks([](gui::App& a) { about::open(a); },
                               [](gui::App& a) { update_session::install_and_restart(a); });
    const bool measured = inputs.modes.visible_tests || inputs.modes.diagnostics;
    const bool autotest = sys::env_present("KIV_AUTOTEST");
    if (measured || autotest)
        hooks.automatic = false;
    if (measured || (autotest && build::UPDATE_CA_FILE.empty())) {
        hooks.fetch_latest = [](const updater::release::Version&)
            -> Result<std::optional<updater::release::Release>> {
            return fail("Update checks are off in test runs");
        };
    }
    updater::start(app, std::move(hooks));
}

} // namespace

void install_menu_bar(gui::App& app) {
    // Menus write their keys the way hints and the palette do.
    app.set_key_captions([](std::string_view keys) { return ui::pretty_keys(keys); });
    app.set_menu_bar(application_menus());
}

std::vector<fs::path> PathPartition::beside() const {
    std::vector<fs::path> out = extra_directories;
    out.insert(out.end(), inside_files.begin(), inside_files.end());
    out.insert(out.end(), missing.begin(), missing.end());
    return out;
}

PathPartition partition_paths(const std::vector<fs::path>& paths) {
    PathPartition out;
    auto is_dir = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_directory(p, ec);
    };
    auto first_dir = std::find_if(paths.begin(), paths.end(), is_dir);
    if (first_dir != paths.end()) {
        out.root = open_paths::canonical_or_same(*first_dir);
    } else if (!paths.empty()) {
        auto first = open_paths::canonical_or_same(paths.front());
        auto parent = name_parent(first);
        out.root = open_paths::canonical_or_same(parent && !parent->empty() ? *parent
                                                                            : current_dir_or_dot());
    }
    for (auto it = paths.begin(); it != paths.end(); ++it)
        if (it != first_dir && is_dir(*it))
            out.extra_directories.push_back(open_paths::canonical_or_same(*it));
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            auto canonical = open_paths::canonical_or_same(p);
            (under_any(canonical, out.root, out.extra_directories) ? out.inside_files
                                                                   : out.outside_files)
                .push_back(p);
        } else if (!path_exists(p)) {
            std::optional<fs::path> parent;
            if (!p.empty() && p != p.root_path())
                parent = p.parent_path();
            if (parent ? !out.root || !same_path(open_paths::canonical_or_same(*parent), *out.root)
                       : out.root.has_value())
                out.missing.push_back(p);
        }
    }
    return out;
}

std::vector<LanguageId> warmup_languages(const std::vector<fs::path>& paths) {
    std::vector<LanguageId> out;
    for (const auto& p : paths)
        out.push_back(syntax::language_for_path(p));
    for (auto id :
         {LanguageId::Markdown, LanguageId::MarkdownInline, LanguageId::Rust, LanguageId::Go,
          LanguageId::TypeScript, LanguageId::JavaScript, LanguageId::Python, LanguageId::Ruby,
          LanguageId::Json, LanguageId::Toml, LanguageId::Yaml})
        out.push_back(id);
    return out;
}

std::vector<gui::Menu> application_menus() {
    std::vector<gui::Menu> out;
    for (const auto& menu : menus()) {
        gui::Menu m{menu.title, {}};
        for (const auto& item : menu.items) {
            switch (item.kind) {
            case MenuItem::Kind::Separator:
                m.items.push_back(gui::MenuItem::separator());
                break;
            case MenuItem::Kind::Services: {
                gui::MenuItem services;
                services.kind = gui::MenuItem::Kind::Services;
                services.label = item.label;
                m.items.push_back(std::move(services));
                break;
            }
            case MenuItem::Kind::Action:
                if (auto action = gui::ActionRegistry::build(item.action))
                    m.items.push_back(gui::MenuItem::item(item.label, **action));
                else
                    log()->error("menu item {}: {}", item.label, action.error().message);
                break;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

void start_config_watcher(gui::App& app) {
    auto dir = Config::dir();
    if (!dir)
        return;
    auto started = ConfigWatcher::start(*dir);
    if (!started || !*started)
        return;
    auto watcher = std::make_shared<ConfigWatcher>(std::move(**started));
    // Kept for the whole run; the task holds it and never ends.
    app.set_global(watcher);
    app.spawn([watcher](gui::AppRef cx) -> gui::Task<void> {
           for (;;) {
               auto pause = gui::timer(gui::Duration(CONFIG_WATCH_PERIOD.count()));
               co_await pause;
               auto change = watcher->drain();
               if (!change)
                   continue;
               bool themes = change->themes_changed;
               auto alive = cx.update([&](gui::App& a) {
                   for (const auto& w : a.windows()) {
                       auto ws = w.downcast<Workspace>(a);
                       if (!ws)
                           continue;
                       (void)ws->update(a, [&](Workspace& workspace, gui::Window& window,
                                               gui::Context<Workspace>& c) {
                           reload_workspace_settings(workspace, themes, window, c);
                       });
                   }
               });
               if (!alive)
                   co_return;
           }
       })
        .detach();
}

void run(StartupInputs inputs, gui::App& app) {
    // A diagnostics run records its trace from the start and watches every paint.
    std::optional<gui::OneshotReceiver<instrument::diagnostics::Instant>> workspace_painted;
    if (const auto& diag = inputs.modes.diagnostics) {
        std::vector<instrument::trace::Binding> bindings;
        bindings.push_back({open_paths::canonical_or_same(diag->workload.fixture), "primary"});
        if (diag->workload.secondary)
            bindings.push_back(
                {open_paths::canonical_or_same(*diag->workload.secondary), "secondary"});
        instrument::trace::install(std::move(bindings), inputs.launched_at);
        workspace_painted = instrument::diagnostics::install_probe(app);
    }
    // 1. The running instance, dropped when the platform quits.
    instance::install(std::move(inputs.instance));
    app_actions::install_instance_quit_hook(app);
    // 2. The diagram fonts.
    if (auto added = fonts::register_diagram_fonts(app); !added)
        log()->warn("could not load diagram fonts: {}", added.error().message());
    // The stages are timed in diagnostics runs only, where the trace is installed; otherwise
    // the spans stay inert.
    using instrument::trace::Span;
    Span callback("startup.callback", 0);
    // 3. The benchmark's probe, its start-up sample pending from the launch instant.
    std::optional<gui::OneshotReceiver<instrument::benchmark::Observation>> benchmark_startup;
    if (inputs.modes.benchmark)
        benchmark_startup = instrument::benchmark::install(inputs.launched_at, app);
    // 7. Configuration, settings and key bindings.
    {
        Span settings("startup.settings", 0);
        install_settings(app);
    }
    install_snapshot_windows();
    install_worktree_windows();
    // 9. The configuration watcher.
    start_config_watcher(app);
    // 10, 11. Application actions and the menu bar.
    app_actions::register_handlers(app);
    app_actions::handle_signals(app);
    install_menu_bar(app);
    // 12, 13. The paths and the first window.
    auto parts = partition_paths(inputs.paths);
    std::optional<WorkspaceWindow> first;
    {
        Span workspace("startup.workspace", 0);
        first = open_first_window(inputs, parts, app);
    }
    // 8. Grammars compile on their own thread, the requested files' languages first; it starts
    // once the first window has drawn, since its allocations would otherwise hold up that frame.
    // An editor that needs its grammar sooner compiles it on first use.
    start_grammar_warmup(inputs.paths);
    // 6. The application icon, once the first window has painted: on Linux it is the windows'
    // icon, which Qt hands to every window already open, and reading the image would otherwise
    // hold up the first frame.
    {
        Span dock("startup.dock", 0);
        set_dock_icon(app);
    }
    // A configuration that was rejected at launch is reported as a later change would be.
    if (first)
        show_settings_error(*first, app);
    // 14. The rest of the paths go where they belong.
    if (!inputs.modes.visible_tests) {
        auto beside = parts.beside();
        if (!beside.empty())
            open_paths::open_beside(parts.root, beside, !inputs.from_desktop, app);
    }
    // 15. Later launches may now be handed to this process.
    instance::ready();
    Span tail("startup.tail", 0);
    // The updater, except in a release benchmark, which has none.
    if (!inputs.modes.benchmark)
        start_updater(inputs, app);
    // 18. New windows, and the quit after the last window closes.
    app_actions::register_new_window(app);
    app_actions::install_last_window_hook(app);
    // 19. Desktop events and later launches.
    if (inputs.url_receiver)
        open_paths::listen(std::move(*inputs.url_receiver), app);
    if (inputs.request_receiver)
        open_paths::listen_cli(std::move(*inputs.request_receiver), app);
    // The visible Corvane tests, in place of the other test modes.
    if (inputs.modes.visible_tests)
        corvane_visible::start(*inputs.modes.visible_tests, first, app);
    // Without any window there is nothing to work in or to close: end here.
    if (app.windows().empty()) {
        log()->error("Kiv could not open a window");
        app_actions::quit_application(app);
        return;
    }
    if (inputs.modes.visible_tests)
        return;
    if (inputs.modes.diagnostics) {
        if (first)
            diagnostics::driver::run(*inputs.modes.diagnostics, inputs.launched_at, *first,
                                     std::move(*workspace_painted), app);
        else
            log()->error("diagnostics: no window to drive");
        return;
    }
    // The release benchmark drives the window that opened its fixture.
    if (inputs.modes.benchmark) {
        if (first)
            benchmark::run(*first, *inputs.modes.benchmark, std::move(*benchmark_startup), app);
        else
            log()->error("benchmark: no window to drive");
        return;
    }
    // 20. The scripted autotest.
    if (auto script = sys::env_text("KIV_AUTOTEST")) {
        if (first)
            autotest::run_autotest(std::move(*script), first->id(), app);
        else
            log()->error("autotest: no window to drive");
    }
}

} // namespace kiv::startup
