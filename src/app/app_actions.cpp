#include "app/app_actions.h"

#include "app/about.h"
#include "licenses/licenses_window.h"

#include "app/open_paths_windows.h"
#include "app/workspace_windows.h"
#include "config/actions.h"
#include "instance/instance.h"
#include "review/progress.h"
#include "sys/environment.h"
#include "sys/log.h"
#include "sys/process.h"
#include "sys/signals.h"
#include "workspace/workspace.h"

#include <gui/task.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace kiv::app_actions {

using workspace::Workspace;

namespace {

template <class A> void on(gui::App& app, std::function<void(gui::App&)> f) {
    app.on_action<A>([f = std::move(f)](const A&, gui::App& a) { f(a); }).detach();
}

// What a menu item of a part this build lacks says, so choosing it is never silent.
void not_available(gui::App& app, std::string_view what) {
    toast_in_front_window(app, fmt::format("{} is not available in this build", what), false);
}

// Whether the signals are watched: the "kiv-signals" thread reads them from the signal pipe
// and hands each to the main thread.
bool watching_signals = false;

// How long the main thread may take to try to keep the unsaved work once the system asked the
// program to end, and how long the whole quit may take after that (a hand-off of waiting
// launches takes up to a minute). Past either, the program ends without waiting further.
constexpr auto END_ATTEMPT_LIMIT = std::chrono::seconds(10);
constexpr auto END_LIMIT = std::chrono::seconds(75);

// Set once the one attempt to keep the unsaved work is over.
std::atomic<bool> end_attempted{false};

// Ends the process if the main thread does not get through its attempt and its quit in time: an
// end requested by the system is never refused or left hanging.
void start_end_watchdog(int number) {
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    std::thread([number] {
        sys::name_this_thread("kiv-end-watch");
        const auto began = std::chrono::steady_clock::now();
        while (!end_attempted.load()) {
            if (std::chrono::steady_clock::now() - began >= END_ATTEMPT_LIMIT) {
                sys::logger("kiv")->error(
                    "Could not save recovery data within {} s of the request to end; ending "
                    "without it",
                    END_ATTEMPT_LIMIT.count());
                std::_Exit(128 + number);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_until(began + END_LIMIT);
        sys::logger("kiv")->error("Kiv did not finish quitting within {} s; ending now",
                                  END_LIMIT.count());
        std::_Exit(128 + number);
    }).detach();
}

// The system asked the program to end (SIGTERM, SIGINT): one attempt to write the recovery
// snapshots of every window, then the quit, whatever came of the attempt. Nobody may be there
// to answer a question.
void end_on_request(gui::App& app) {
    for (const auto& window : app.windows()) {
        auto ws = window.downcast<Workspace>(app);
        if (!ws)
            continue;
        auto written = ws->update(app, [](Workspace& w, gui::Window&, gui::Context<Workspace>& cx) {
            return w.flush_snapshots(cx);
        });
        if (written && *written)
            sys::logger("kiv")->error("Could not save recovery data before ending: {}", **written);
    }
    end_attempted.store(true);
    quit_application(app);
}

void on_signal_received(int number, gui::App& app) {
    if (app.is_quitting())
        return;
    if (number != SIGUSR1) {
        end_on_request(app);
        return;
    }
    auto windows = open_paths::workspaces(app);
    if (windows.empty())
        return;
    if (gui::Window* window = app.window(windows.front().id()))
        window->deliver_action(std::make_unique<kiv::actions::app::DebugDump>());
}

} // namespace

void toast_in_front_window(gui::App& app, std::string text, bool error) {
    std::optional<WorkspaceWindow> target;
    if (auto active = app.active_window())
        target = active->downcast<Workspace>(app);
    if (!target)
        for (const auto& w : app.windows())
            if ((target = w.downcast<Workspace>(app)))
                break;
    if (!target) {
        sys::logger("kiv")->warn("{}", text);
        return;
    }
    (void)target->update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.toast(std::move(text), error, cx);
    });
}

void quit_application(gui::App& app) {
    instance::quit();
    app.quit();
}

bool quit_procedure(gui::App& app) {
    bool failed = false;
    for (const auto& window : app.windows()) {
        auto ws = window.downcast<Workspace>(app);
        if (!ws)
            continue;
        auto written = ws->update(app,
                                  [&](Workspace& w, gui::Window&,
                                      gui::Context<Workspace>& cx) -> std::optional<std::string> {
                                      return w.flush_snapshots(cx);
                                  });
        if (!written) {
            // Gone meanwhile: nothing of it can be lost any more, so it does not hold the
            // quit back.
            sys::logger("kiv")->warn("A workspace closed before quitting: {}",
                                     written.error().message);
            continue;
        }
        if (*written) {
            const std::string& error = **written;
            sys::logger("kiv")->error("Could not save recovery data before quitting: {}", error);
            (void)ws->update(app, [&](Workspace& w, gui::Window&, gui::Context<Workspace>& cx) {
                w.toast(fmt::format("Could not save recovery data: {}. Save your changes before "
                                    "quitting.",
                                    error),
                        true, cx);
            });
            failed = true;
        }
    }
    if (failed)
        return false;
    quit_application(app);
    return true;
}

void register_handlers(gui::App& app) {
    using namespace kiv::actions;
    on<app::Quit>(app, [](gui::App& a) { a.defer([](gui::App& b) { quit_procedure(b); }); });
    on<app::About>(app, [](gui::App& a) { kiv::about::open(a); });
    on<app::UserGuide>(app, [](gui::App& a) { not_available(a, "The user guide"); });
    on<app::Licenses>(app, [](gui::App& a) { kiv::licenses::open(a); });
    on<app::Hide>(app, [](gui::App& a) { a.hide(); });
    on<app::HideOthers>(app, [](gui::App& a) { a.hide_others(); });
    on<app::ShowAll>(app, [](gui::App& a) { a.show_all(); });
}

void register_new_window(gui::App& app) {
    on<kiv::actions::workspace::NewWindow>(app, [](gui::App& a) {
        a.defer([](gui::App& b) {
            if (auto opened = open_new_window(b); !opened)
                report_window_failure(opened.error(), b);
        });
    });
}

void install_last_window_hook(gui::App& app) {
    app.after_window_closed([](gui::App& a) {
        if (a.windows().empty() && !a.is_quitting())
            quit_application(a);
    });
}

void handle_signals(gui::App& app) {
    if (watching_signals)
        return;
    auto pipe = sys::open_signal_pipe();
    if (!pipe) {
        sys::logger("kiv")->warn("Could not watch for signals: {}", pipe.error().message());
        return;
    }
    watching_signals = true;
    auto [sender, receiver] = gui::channel<int>();
    std::thread([sender = std::move(sender), fd = *pipe]() mutable {
        sys::name_this_thread("kiv-signals");
        while (auto number = sys::next_signal(fd)) {
            if (*number != SIGUSR1)
                start_end_watchdog(*number);
            if (!sender.send(*number))
                return;
        }
    }).detach();
    app.spawn([receiver = std::move(receiver)](gui::AppRef cx) mutable -> gui::Task<void> {
           for (;;) {
               auto next = receiver.recv();
               auto number = co_await next;
               if (!number || !cx.update([&](gui::App& a) { on_signal_received(*number, a); }))
                   co_return;
           }
       })
        .detach();

    for (int number : {SIGTERM, SIGINT})
        sys::forward_signal(number);
    // Only a run that asked for debug dumps gives SIGUSR1 a meaning; otherwise it keeps its own.
    if (sys::env_present("KIV_DEBUG_DUMP"))
        sys::forward_signal(SIGUSR1);
}

void install_instance_quit_hook(gui::App& app) {
    app.on_quit([](gui::AppRef) -> gui::Task<void> {
        // Review marks saved in the background must be on disk before the app ends: its end
        // cancels the save jobs still queued.
        for (const std::string& failure : review::progress::write_all_queued())
            sys::logger("kiv")->error("Could not save review progress before quitting: {}",
                                      failure);
        instance::quit();
        co_return;
    });
}

} // namespace kiv::app_actions
