/*
 * Runs the update cycle: detects how the program is installed, checks for a release about once a
 * day or on request, prepares it in the background and hands it to the install hook. The state
 * sits in one Updater global, and the hooks do the blocking work. start() sets both globals, waits
 * for detection and then ticks; check_with_intent() opens a check by filling `pending`, and
 * check_task() carries it through lookup and preparation. Each later step compares its generation
 * with `pending` before it touches the record, and the intent is read late because a restart
 * request may change it midway.
 */
#include "update/updater.h"

#include "config/actions.h"
#include "settings/settings.h"
#include "sys/log.h"
#include "sys/process.h"
#include "update/build_settings.h"
#include "update/staged.h"

#include <gui/task.h>
#include <gui/window.h>

#include <climits>

namespace kiv::updater {

namespace fs = std::filesystem;
using release::Release;
using release::Version;
using Kind = UpdateState::Kind;

namespace {

// Leads the failure text, with the reason in parentheses after it: a reason of "timed out" gives
// "Could not check for updates. Try again later. (timed out)".
constexpr std::string_view CHECK_FAILED = "Could not check for updates. Try again later.";

auto log() {
    return sys::logger("kiv::updater");
}

// The hooks in force; kept beside the global, which holds only state.
struct HookSet {
    // Shared so that background jobs and coroutines can hold their own reference to the hooks
    // while they run.
    std::shared_ptr<const Hooks> hooks;
};

// Needs the HookSet global that start() sets; callers here first make sure that the Updater global
// exists.
const Hooks& hooks_of(gui::App& app) {
    return *app.global<HookSet>().hooks;
}

// True while the check numbered `generation` is the one recorded in `pending`. Once `pending` is
// cleared or holds another number, results of the older check must leave the record alone.
bool is_current(gui::App& app, std::uint64_t generation) {
    const Updater* u = app.find_global<Updater>();
    return u && u->pending && u->pending->first == generation;
}

// Runs blocking work off the main thread with nothing waiting for its end.
template <class F> void run_off_main(gui::App& app, F f) {
    // The result is there to give the task a value; the coroutine below awaits it and discards it.
    auto job = app.background([f = std::move(f)]() mutable {
        f();
        return true;
    });
    app.spawn([job = std::move(job)](gui::AppRef) mutable -> gui::Task<void> {
           co_await std::move(job);
       })
        .detach();
}

// A replaced prepared update deletes its folder tree: never on the main thread.
void drop_in_background(gui::App& app, std::shared_ptr<install::Staged> staged) {
    if (!staged)
        return;
    run_off_main(app, [staged = std::move(staged)]() mutable { staged.reset(); });
}

bool restart_intended(gui::App& app) {
    const Updater* u = app.find_global<Updater>();
    return u && u->pending && u->pending->second == Intent::Restart;
}

// Runs the install hook if the finished check was meant to end in a restart and a prepared update
// exists. The hook may be empty, in which case the update stays staged. Takes the intent as an
// argument because `pending`, which held it, is already cleared by then.
void install_if_restart(gui::App& app, Intent intent) {
    const Updater* u = app.find_global<Updater>();
    if (intent == Intent::Restart && u && u->staged)
        if (const auto& install = hooks_of(app).install)
            install(app);
}

// The end of a check that found nothing to prepare; `failed` holds the reason of a check that
// failed, which the message keeps.
void finish(gui::App& app, std::uint64_t generation, Intent intent,
            std::optional<std::string> failed) {
    if (!is_current(app, generation))
        return;
    // A staged update outranks the outcome of the check: even after a failed lookup the state
    // returns to Ready with the staged version, since that copy can still be installed. The
    // failure or UpToDate is shown when nothing is staged.
    app.modify_global<Updater>([&](Updater& u, gui::App&) {
        u.pending.reset();
        if (u.staged)
            u.state = {Kind::Ready, u.staged->version.text()};
        else if (failed)
            u.state = {Kind::Failed, fmt::format("{} ({})", CHECK_FAILED, *failed)};
        else
            u.state = {Kind::UpToDate, {}};
    });
    refresh(app);
    install_if_restart(app, intent);
}

// Reads the intent as it stands now, not as it was when the check began, because
// restart_to_update() can raise Check to Restart while the task is waiting. Call it before
// `pending` is reset, or it returns the fallback.
Intent intent_of(gui::App& app, Intent fallback) {
    const Updater* u = app.find_global<Updater>();
    return u && u->pending ? u->pending->second : fallback;
}

// One check from lookup to staged update. The blocking hooks run as background jobs, and the
// record is touched inside cx.update() between the awaits. Every path that finds the check still
// current clears `pending`; a path that forgot to would block all later checks, as
// check_with_intent() refuses to start while it is set.
gui::Task<void> check_task(gui::AppRef cx, std::shared_ptr<const Hooks> hooks,
                           Installation installation, Version current, std::uint64_t generation) {
    auto checking = cx.update([&](gui::App& a) {
        return a.background([hooks, current]() -> Result<std::optional<Release>> {
            return hooks->fetch_latest(current);
        });
    });
    if (!checking)
        co_return;
    auto checked = co_await std::move(*checking);
    if (!checked) {
        log()->warn("Update check failed: {}", checked.error().alternate());
        (void)cx.update([&](gui::App& app) {
            finish(app, generation, intent_of(app, Intent::Check), checked.error().alternate());
        });
        co_return;
    }
    if (!*checked) {
        (void)cx.update([&](gui::App& app) {
            finish(app, generation, intent_of(app, Intent::Check), std::nullopt);
        });
        co_return;
    }
    Release found = std::move(**checked);
    // Just a Bundle has a folder that can be swapped, so other kinds stop here with the version to
    // show, and activate() then opens the website.
    if (installation.kind != Installation::Kind::Bundle) {
        (void)cx.update([&](gui::App& app) {
            if (!is_current(app, generation))
                return;
            app.modify_global<Updater>([&](Updater& u, gui::App&) {
                u.pending.reset();
                u.state = {Kind::Available, found.version.text()};
            });
            refresh(app);
        });
        co_return;
    }
    // Stays false if the check is no longer current or the update call does not run, so no
    // download starts for a result nobody awaits.
    bool go_on = false;
    (void)cx.update([&](gui::App& app) {
        if (!is_current(app, generation))
            return;
        go_on = true;
        const Updater& u = app.global<Updater>();
        // With an update already staged, a plain check downloads silently and leaves Ready on
        // show. A restart request shows the progress, since the user is waiting for it.
        if (!u.staged || u.pending->second == Intent::Restart) {
            app.modify_global<Updater>([&](Updater& v, gui::App&) {
                v.state = {Kind::Downloading, found.version.text()};
            });
            refresh(app);
        }
    });
    if (!go_on)
        co_return;
    auto preparing = cx.update([&](gui::App& a) {
        return a.background(
            [hooks, found,
             target = installation.path]() mutable -> Result<std::shared_ptr<install::Staged>> {
                return hooks->prepare(std::move(found), target);
            });
    });
    if (!preparing)
        co_return;
    auto prepared = co_await std::move(*preparing);
    (void)cx.update([&](gui::App& app) {
        // A superseded preparation still owns an unpacked folder, so it is handed to the
        // background for deletion instead of being dropped here.
        if (!is_current(app, generation)) {
            if (prepared)
                drop_in_background(app, std::move(*prepared));
            return;
        }
        // Must come before the reset of `pending` below, which would lose a Restart intent.
        const Intent intent = intent_of(app, Intent::Check);
        app.modify_global<Updater>([&](Updater& u, gui::App& a) {
            u.pending.reset();
            if (!prepared) {
                log()->warn("Update download failed: {}", prepared.error().alternate());
                // A failed download leaves an older staged update usable. With intent Restart,
                // that older one is then installed by the last call of this block.
                if (u.staged)
                    u.state = {Kind::Ready, u.staged->version.text()};
                else
                    u.state = {Kind::Failed, prepared.error().alternate()};
                return;
            }
            // The new update takes its place before the old one is dropped, so the line below
            // reads the new version. A prepare hook that reports success must therefore return a
            // non-null pointer.
            drop_in_background(a, std::exchange(u.staged, std::move(*prepared)));
            u.state = {Kind::Ready, u.staged->version.text()};
        });
        refresh(app);
        install_if_restart(app, intent);
    });
}

void tick(gui::App& app) {
    const Updater* u = app.find_global<Updater>();
    if (!u || !hooks_of(app).automatic)
        return;
    const auto* s = app.find_global<settings::Settings>();
    // Without a settings global, automatic updates count as on.
    const bool auto_update = !s || s->config.auto_update;
    if (check_due(*u, auto_update, std::chrono::system_clock::now()))
        check_with_intent(app, Intent::Check);
}

std::optional<std::string> executable_path() {
    auto path = sys::executable_path();
    if (!path)
        return std::nullopt;
    return path->string();
}

// Compares whole path components, not characters: "/app" is a prefix of "/app/bin/kiv" but not of
// "/apple/bin/kiv".
bool begins_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
        if (p == path.end() || *p != *q)
            return false;
    return true;
}

// Stale staging folders of earlier runs are deleted off the main thread.
void sweep_later(gui::App& app, fs::path target) {
    run_off_main(app, [target = std::move(target)] { install::sweep_stale(target); });
}

// Runs the detection and records its outcome; a success starts a check when asked.
gui::Task<void> detect(gui::AppRef cx, std::shared_ptr<const Hooks> hooks, bool then_check) {
    auto detecting =
        cx.update([&](gui::App& a) { return a.background([hooks] { return hooks->detect(); }); });
    if (!detecting)
        co_return;
    auto detected = co_await std::move(*detecting);
    (void)cx.update([&](gui::App& a) {
        a.modify_global<Updater>([&](Updater& u, gui::App&) {
            if (detected) {
                u.installation = *detected;
                if (detected->kind == Installation::Kind::Bundle)
                    sweep_later(a, detected->path);
            } else {
                u.state = {Kind::Failed,
                           sys::shown_line(detected.error().alternate(), "kiv::updater")};
            }
        });
        refresh(a);
        // Comes after the installation is recorded, because check_with_intent() returns at once
        // without one.
        if (detected && then_check)
            check_with_intent(a, Intent::Check);
    });
}

void retry_detection(gui::App& app) {
    auto hooks = app.global<HookSet>().hooks;
    app.spawn([hooks](gui::AppRef cx) { return detect(cx, hooks, true); }).detach();
}

} // namespace

// Package manager locations are tested first, so a copy there is left to its manager even if it
// has the layout of a bundle. Otherwise the folder two levels up must hold the executable at
// bin/kiv and the metadata file: /opt/kiv/bin/kiv with /opt/kiv/install.json gives a Bundle at
// /opt/kiv. File system errors go to `ec` instead of throwing and end as Unsupported.
Installation classify(const fs::path& executable) {
    for (const char* prefix :
         {"/usr/bin", "/usr/lib", "/usr/local/Cellar", "/snap", "/var/lib/flatpak", "/app",
          "/nix/store", "/home/linuxbrew/.linuxbrew"})
        if (begins_with(executable, prefix))
            return {Installation::Kind::PackageManager, {}};
    const fs::path folder = executable.parent_path().parent_path();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return {Installation::Kind::Unsupported, {}};
    // Rebuilding the path rejects other layouts: /opt/kiv/sbin/kiv also yields the folder
    // /opt/kiv, but does not equal /opt/kiv/bin/kiv.
    if (folder / install::EXECUTABLE != executable ||
        !fs::is_regular_file(folder / install::METADATA, ec))
        return {Installation::Kind::Unsupported, {}};
    return {Installation::Kind::Bundle, folder};
}

Result<Installation> detect_installation() {
    if (build::DEVELOPMENT_BUILD)
        return Installation{Installation::Kind::Development, {}};
    auto link = executable_path();
    if (!link)
        return fail(Error::os(errno).context("Cannot find the running executable"));
    std::error_code ec;
    // Links are resolved first because classify() judges by the path alone; a link in
    // /usr/local/bin to /opt/kiv/bin/kiv must be judged by its target.
    fs::path resolved = fs::canonical(*link, ec);
    if (ec)
        return fail(Error::os(ec.value()).context("Cannot resolve the running executable"));
    return classify(resolved);
}

bool check_due(const Updater& u, bool auto_update, std::chrono::system_clock::time_point now) {
    if (!auto_update || !u.installation ||
        u.installation->kind == Installation::Kind::Development || u.pending ||
        u.state.kind == Kind::Installing)
        return false;
    // Due if no check has run yet or 24 hours have passed since the last one began, whether it
    // succeeded or not. A clock set back to before `last_check` also makes it due, as the wait
    // could otherwise last far longer than a day.
    return !u.last_check || now < *u.last_check || now - *u.last_check >= std::chrono::hours(24);
}

Hooks default_hooks(std::function<void(gui::App&)> open_about,
                    std::function<void(gui::App&)> install_step) {
    Hooks h;
    h.open_about = std::move(open_about);
    h.install = std::move(install_step);
    h.fetch_latest = [](const Version& current) {
        return release::fetch_latest(release::Channel::built_in(), current);
    };
    h.prepare = [](Release r, fs::path target) -> Result<std::shared_ptr<install::Staged>> {
        auto staged = TRY(install::Staged::prepare(release::Channel::built_in(), std::move(r),
                                                   std::move(target)));
        return std::make_shared<install::Staged>(std::move(staged));
    };
    h.detect = [] { return detect_installation(); };
    return h;
}

void start(gui::App& app, Hooks given) {
    auto hooks = std::make_shared<const Hooks>(std::move(given));
    app.set_global(Updater{});
    app.set_global(HookSet{hooks});
    app.on_action<actions::app::CheckForUpdates>(
           [](const actions::app::CheckForUpdates&, gui::App& a) { check_for_updates(a); })
        .detach();
    app.on_action<actions::app::RestartToUpdate>(
           [](const actions::app::RestartToUpdate&, gui::App& a) { restart_to_update(a); })
        .detach();
    // A prepared update that was not installed goes with the process; its folder is deleted
    // off the main thread, and one left behind by a quit cut short is swept at a later start.
    app.on_quit([](gui::AppRef cx) -> gui::Task<void> {
        // Takes the staged update out of the record, then awaits its deletion so that the quit
        // hook does not finish before the folder is gone. The outer optional tells whether the
        // update call ran, the inner one whether there was anything to delete.
        auto deleting = cx.update([](gui::App& a) -> std::optional<gui::BackgroundTask<bool>> {
            if (!a.find_global<Updater>())
                return std::nullopt;
            std::shared_ptr<install::Staged> staged;
            a.modify_global<Updater>([&](Updater& u, gui::App&) { staged = std::move(u.staged); });
            if (!staged)
                return std::nullopt;
            return a.background([staged = std::move(staged)]() mutable {
                staged.reset();
                return true;
            });
        });
        if (deleting && *deleting)
            co_await std::move(**deleting);
    });
    app.spawn([hooks](gui::AppRef cx) -> gui::Task<void> {
           // Detection is awaited before the first tick, which would otherwise find no
           // installation and put the first check off by a whole period.
           auto first_check = detect(cx, hooks, false);
           co_await std::move(first_check);
           for (;;) {
               if (!cx.update([](gui::App& a) { tick(a); }))
                   co_return;
               auto pause = gui::timer(gui::Duration(hooks->tick.count()));
               co_await pause;
           }
       })
        .detach();
}

// Starts a check unless one is pending, an install is running or detection has not succeeded. The
// check runs in a detached task, so this returns at once and the outcome arrives through the
// Updater global.
void check_with_intent(gui::App& app, Intent intent) {
    Updater* u = app.find_global<Updater>();
    if (!u || u->pending || u->state.kind == Kind::Installing || !u->installation)
        return;
    if (u->installation->kind == Installation::Kind::Development) {
        app.modify_global<Updater>([](Updater& v, gui::App&) {
            v.state = {
                Kind::Failed,
                fmt::format(
                    "Development builds do not update automatically. Install a release from {}.",
                    build::WEBSITE_HOST)};
        });
        refresh(app);
        return;
    }
    // A staged version stands in for the running one, so the lookup compares against what is
    // already prepared. build::VERSION must parse, as the result is dereferenced unchecked.
    Version current = u->staged ? u->staged->version : *Version::parse(build::VERSION);
    log()->info("Checking for Kiv updates");
    std::uint64_t generation = 0;
    bool shown = false;
    Installation installation = *u->installation;
    app.modify_global<Updater>([&](Updater& v, gui::App&) {
        v.last_check = std::chrono::system_clock::now();
        // The number goes into `pending` and to the task, which is how is_current() matches the
        // two.
        generation = ++v.checks_started;
        v.pending = std::pair(generation, intent);
        if (intent == Intent::Restart || !v.staged) {
            v.state = {Kind::Checking, {}};
            shown = true;
        }
    });
    if (shown)
        refresh(app);
    auto hooks = app.global<HookSet>().hooks;
    app.spawn([hooks, installation, current, generation](gui::AppRef cx) {
           return check_task(cx, hooks, installation, current, generation);
       })
        .detach();
}

void check_for_updates(gui::App& app) {
    if (const auto* set = app.find_global<HookSet>(); set && set->hooks->open_about)
        set->hooks->open_about(app);
    check_with_intent(app, Intent::Check);
}

void activate(gui::App& app) {
    const Updater* u = app.find_global<Updater>();
    if (!u)
        return;
    // A staged update goes first, whatever the state says, so the button leads to the restart even
    // while a plain check is pending.
    if (u->staged) {
        restart_to_update(app);
    } else if (u->state.kind == Kind::Available) {
        app.open_url(build::WEBSITE_URL);
    } else if (u->state.kind == Kind::Failed && !u->installation) {
        // A detection that failed is tried again, so the "Retry update check" button retries.
        retry_detection(app);
    } else {
        check_with_intent(app, Intent::Check);
    }
}

void restart_to_update(gui::App& app) {
    const Updater* u = app.find_global<Updater>();
    if (!u || !u->staged || u->state.kind == Kind::Installing || restart_intended(app))
        return;
    // A restart looks for a newer release before installing, so the user does not restart into an
    // outdated one. If no check is running, one starts with that intent; otherwise the running one
    // is raised to Restart below and installs when it ends.
    if (!u->pending) {
        check_with_intent(app, Intent::Restart);
        return;
    }
    app.modify_global<Updater>([](Updater& v, gui::App&) {
        v.pending->second = Intent::Restart;
        v.state = {Kind::Checking, {}};
    });
    refresh(app);
}

} // namespace kiv::updater
