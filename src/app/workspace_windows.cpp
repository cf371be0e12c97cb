/*
 * Opens workspace windows and loads the settings they run with. The opening functions differ in
 * the folder, files and git trust they pass, and all end in open_workspace_window_choosing, which
 * loads the settings, builds the workspace and queues its files. reload_settings keeps one
 * Settings global up to date for new windows, appearance changes and explicit reloads, and
 * toast_settings reports from that global. The install functions fill hooks through which
 * workspace code opens windows, so they have to run before those hooks are used.
 */
#include "app/workspace_windows.h"
#include "sys/environment.h"

#include "base/utf8.h"
#include "config/config.h"
#include "config/config_watcher.h"
#include "config/keymap.h"
#include "instrument/trace.h"
#include "settings/settings.h"
#include "sys/log.h"
#include "workspace/documents.h"
#include "workspace/worktrees/worktrees_view.h"

#include <gui/input.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace kiv {

using workspace::GitTrustScope;
using workspace::Workspace;

namespace {

// A float as a standard parser reads it: decimal, exponent, inf and nan forms, the whole text.
std::optional<float> parse_float(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::string_view body = s;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars accepts a leading minus but no plus, so the sign is taken off by hand. A second
    // sign is refused here, or "+-5" would pass as -5.
    if (body.empty() || body.front() == '+' || body.front() == '-')
        return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large for a float: infinity, as a standard parser rounds it.
        value = std::numeric_limits<float>::infinity();
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool is_dark(gui::Appearance a) {
    return a == gui::Appearance::Dark || a == gui::Appearance::VibrantDark;
}

} // namespace

// There are three outcomes. "1200x800" gives that size; text without an x or with a part that is
// no number, such as "1200" or "800pxx600", keeps the default silently; numbers that cannot be a
// size, such as "0x800", keep the default and fill `refused` for the caller to log.
WindowSize parse_window_size(const std::optional<std::string>& value) {
    WindowSize out;
    if (!value)
        return out;
    auto x = value->find('x');
    if (x == std::string::npos)
        return out;
    auto width = parse_float(text::utf8::trim(std::string_view(*value).substr(0, x)));
    auto height = parse_float(text::utf8::trim(std::string_view(*value).substr(x + 1)));
    if (!width || !height)
        return out;
    if (!std::isfinite(*width) || !std::isfinite(*height) || *width <= 0 || *height <= 0) {
        out.refused = fmt::format("KIV_WINDOW_SIZE {:?} is not a window size (width and height "
                                  "must be finite and above 0); using {}x{}",
                                  *value, DEFAULT_WINDOW_SIZE.width, DEFAULT_WINDOW_SIZE.height);
        return out;
    }
    out.size = gui::Size{*width, *height};
    return out;
}

gui::WindowOptions workspace_window_options(gui::Size size, bool focus) {
    gui::WindowOptions o;
    o.size = size;
    o.centered = true;
    o.min_size = MIN_WINDOW_SIZE;
    o.title = "Kiv";
    o.transparent_titlebar = true;
    o.controls_position = gui::Point{9, 10};
    // The window is shown either way; only taking the focus is left to the caller.
    o.focus = focus;
    o.show = true;
    o.movable = o.resizable = o.minimizable = o.opaque = true;
    o.kind = gui::WindowKind::Normal;
    // The desktop entry's name, which identifies the application on Linux.
    o.app_id = "kiv";
    o.tab_group = std::nullopt;
    return o;
}

bool is_workspace_window(const gui::App& app, const gui::AnyWindowRef& window) {
    return window.downcast<Workspace>(app).has_value();
}

void reload_settings(gui::Window& window, gui::App& app) {
    // Points into the Settings global, so it is used up by settle before set_config below replaces
    // that configuration. It is null on the first load, when there is no earlier configuration to
    // offer.
    const Config* last_good =
        app.has_global<settings::Settings>() ? &settings::Settings::get(app).config : nullptr;
    auto [config, load_error, refused] = Config::settle(Config::load(), last_good);
    const bool dark = is_dark(window.appearance());
    // Needs `config` before it is moved into the global. Its problems are joined with the load
    // error, so one text covers both.
    auto problems = keymap::install(config, app);
    for (const auto& problem : problems)
        sys::logger("kiv")->warn("keymap: {}", problem);
    auto error = reload_error(load_error, problems);
    // The first call creates the global and later calls update it in place. Since opening a window
    // comes through here before its workspace is made, code running in a workspace can rely on
    // Settings being there.
    if (app.has_global<settings::Settings>()) {
        app.modify_global<settings::Settings>([&](settings::Settings& s, gui::App&) {
            s.set_config(std::move(config), std::move(error), dark);
        });
    } else {
        app.set_global(settings::Settings(std::move(config), std::move(error), dark));
    }
    window.refresh();
}

namespace {

void toast_settings(Workspace& ws, bool themes_changed, gui::Context<Workspace>& cx) {
    const auto& s = settings::Settings::get(cx.app());
    // The error text covers a theme that failed to load as well as a bad configuration.
    auto toast = reload_toast(s.error_text(), themes_changed, s.theme ? s.theme->name : "");
    if (!toast)
        return;
    // Saving config.toml in the editor reloads at once and the watcher sees the same write: a
    // problem still on screen is not said a second time.
    if (ws.shows_toast(toast->text))
        return;
    ws.toast(toast->text, toast->is_error, cx);
}

} // namespace

// The reload has to come first: the toast is built from the error and theme that it leaves in the
// global.
void reload_workspace_settings(Workspace& ws, bool themes_changed, gui::Window& window,
                               gui::Context<Workspace>& cx) {
    reload_settings(window, cx.app());
    toast_settings(ws, themes_changed, cx);
}

void show_settings_error(const WorkspaceWindow& window, gui::App& app) {
    (void)window.update(app, [](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        toast_settings(ws, false, cx);
    });
}

// Each workspace window is flushed in turn, and a save that fails is logged without keeping the
// remaining windows from theirs.
void report_window_failure(const Error& error, gui::App& app) {
    auto log = sys::logger("kiv");
    log->error("{}", error.alternate());
    // The process goes on with the windows it has; their unsaved text is made safe first.
    for (const auto& w : app.windows())
        if (auto ws = w.downcast<Workspace>(app))
            (void)ws->update(app,
                             [&](Workspace& workspace, gui::Window&, gui::Context<Workspace>& cx) {
                                 if (auto failed = workspace.flush_snapshots(cx))
                                     log->error("Could not save recovery data: {}", *failed);
                             });
}

// The null chooser leaves the recovery snapshots as the workspace loaded them.
Result<WorkspaceWindow> open_workspace_window_with_focus(std::optional<std::filesystem::path> root,
                                                         std::vector<std::filesystem::path> files,
                                                         GitTrustScope trust, bool focus,
                                                         gui::App& app) {
    return open_workspace_window_choosing(std::move(root), std::move(files), trust, focus, nullptr,
                                          app);
}

Result<WorkspaceWindow> open_workspace_window_choosing(std::optional<std::filesystem::path> root,
                                                       std::vector<std::filesystem::path> files,
                                                       GitTrustScope trust, bool focus,
                                                       const update_session::PendingChooser& choose,
                                                       gui::App& app) {
    auto size = parse_window_size(sys::env_text("KIV_WINDOW_SIZE"));
    if (size.refused)
        sys::logger("kiv")->warn("{}", *size.refused);
    auto options = workspace_window_options(size.size, focus);

    auto opened = app.open_window<Workspace>(options, [&](gui::Window& window, gui::App& a) {
        // Comes before the workspace is made, because its constructor and the appearance callback
        // may read the Settings global, which does not exist before the first window.
        reload_settings(window, a);
        return a.make<Workspace>([&](gui::Context<Workspace>& cx) {
            // Follows light and dark for the window's whole life.
            cx.on_appearance_changed(window, [](Workspace&, gui::Window& w,
                                                gui::Context<Workspace>& c) {
                  if (reloads_on_appearance_change(settings::Settings::get(c.app()).config))
                      reload_settings(w, c.app());
              }).detach();
            // Every constructor of the workspace ends in this one; the scope is kept as given.
            Workspace ws = Workspace::with_recovery_scope(root, trust, window, cx);
            // Opened when the workspace first renders, in order; a file that cannot be
            // opened is reported inside the window.
            ws.documents().replace_opens(std::move(files));
            // Takes the loaded snapshots out, lets the chooser drop or add some, and puts the
            // result back before the first render. An update restart uses this to prefer the
            // session's own drafts.
            if (choose)
                ws.documents().replace_recovery(choose(ws.documents().take_recovery()));
            return ws;
        });
    });
    if (!opened)
        return fail(fmt::format("open window: {}", opened.error().message));

    // The active tab is focused inside the window even when `focus` is false, so that typing lands
    // there once the window is active. Bringing the application forward is separate, and is left
    // out in scripted runs.
    auto handle = *opened;
    (void)handle.update(app, [](Workspace& ws, gui::Window& window, gui::Context<Workspace>& cx) {
        ws.active_pane().update(cx.app(),
                                [&](workspace::Pane& p, gui::Context<workspace::Pane>& c) {
                                    p.focus_active(window, c);
                                });
    });
    if (focus && !sys::env_present("KIV_AUTOTEST"))
        app.activate(true);
    return handle;
}

// Adapts the opener to the type restore_path expects: windows are opened with focus and the typed
// handle becomes a general one.
update_session::OpenWindow window_opener() {
    return [](std::optional<std::filesystem::path> root, std::vector<std::filesystem::path> files,
              workspace::GitTrustScope trust, update_session::PendingChooser choose,
              gui::App& app) -> Result<gui::AnyWindowRef> {
        return gui::AnyWindowRef(TRY(open_workspace_window_choosing(
            std::move(root), std::move(files), trust, true, choose, app)));
    };
}

Result<WorkspaceWindow> open_workspace_window(std::optional<std::filesystem::path> root,
                                              std::vector<std::filesystem::path> files,
                                              gui::App& app) {
    GitTrustScope trust;
    // Opening a folder this way makes it the trusted git root. The path is normalized here, before
    // `root` is moved away below.
    if (root)
        trust.root = workspace::normalize(*root);
    return open_workspace_window_with_focus(std::move(root), std::move(files), std::move(trust),
                                            true, app);
}

// The new window takes over the active window's folder together with its trust scope, so it
// neither gains nor loses trust. When the active window is no workspace, or there is none, it
// opens without a folder and with a default scope.
Result<WorkspaceWindow> open_new_window(gui::App& app) {
    std::optional<std::filesystem::path> root;
    GitTrustScope trust;
    if (auto active = app.active_window())
        if (auto ws = active->downcast<Workspace>(app))
            if (auto entity = ws->root(app)) {
                const Workspace& w = entity->read(app);
                root = w.project_root();
                trust = w.trust_scope();
            }
    return open_workspace_window_with_focus(std::move(root), {}, std::move(trust), true, app);
}

void install_snapshot_windows() {
    workspace::documents::open_snapshot_window = [](std::optional<std::filesystem::path> root,
                                                    recovery::Snapshot snapshot,
                                                    GitTrustScope trust, bool focus,
                                                    gui::App& app) {
        auto opened =
            open_workspace_window_with_focus(std::move(root), {}, std::move(trust), focus, app);
        if (!opened) {
            report_window_failure(opened.error(), app);
            return;
        }
        // The snapshot is the window's to restore at its next frame.
        (void)opened->update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            // Adding the snapshot draws nothing by itself; notify asks for the frame in which it
            // is restored.
            ws.documents().add_recovery(std::move(snapshot));
            cx.notify();
        });
    };
}

void install_worktree_windows() {
    // A trusted worktree gets its own normalized path as the trusted root. An untrusted one still
    // opens its folder, but its scope names no root.
    workspace::worktrees::open_window = [](const std::filesystem::path& root, bool trusted,
                                           gui::App& app) {
        GitTrustScope scope = trusted ? GitTrustScope{workspace::normalize(root), false, true}
                                      : GitTrustScope{std::nullopt, true, false};
        auto opened = open_workspace_window_with_focus(root, {}, std::move(scope), true, app);
        if (!opened)
            report_window_failure(opened.error(), app);
    };
}

// The id is looked up at delivery, so a window closed in the meantime gives an error. The span
// lives until the return and so covers the whole dispatch.
Status deliver_keystroke(gui::App& app, std::uint64_t window_id, const gui::Keystroke& keystroke) {
    gui::Window* window = app.window(window_id);
    if (!window)
        return fail("window not found");
    // Timed in diagnostics runs only; the span is inert otherwise.
    instrument::trace::Span dispatch("input.dispatch", 0);
    window->deliver_keystroke(keystroke);
    return ok();
}

} // namespace kiv
