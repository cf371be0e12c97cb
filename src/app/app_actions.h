// The actions of the application as a whole (quit, new window, hide, about...) and the ways
// the program ends: the quit procedure, the last-window hook and the platform's quit hook.
#pragma once

#include <gui/app.h>

#include <string>

namespace kiv::app_actions {

// Registers the application-level handlers of app::Quit, app::About, app::UserGuide,
// app::Licenses, app::Hide, app::HideOthers and app::ShowAll, in that order.
void register_handlers(gui::App& app);

// Registers the handler of workspace::NewWindow (deferred to the end of the update).
void register_new_window(gui::App& app);

// Quits once no window of any kind is left.
void install_last_window_hook(gui::App& app);

// Writes the queued review saves and drops the running instance when the platform quits,
// whatever asked for it.
void install_instance_quit_hook(gui::App& app);

// Takes the system's requests to end the program (SIGTERM, SIGINT) as a quit that always ends
// it: one attempt to write the recovery snapshots (at most 10 s; a failure is logged), then the
// quit with waiting launches handed on (at most 75 s in all). With KIV_DEBUG_DUMP set at start,
// SIGUSR1 runs app::DebugDump in the front workspace window. Once per process.
void handle_signals(gui::App& app);

// The quit procedure of app::Quit: writes the recovery snapshots of every workspace window and
// quits only when all of them succeeded (windows already gone are skipped). True when it quit.
bool quit_procedure(gui::App& app);

// Tears the running instance down, then quits the application.
void quit_application(gui::App& app);

// Shows `text` in the active workspace window (or the first one), as an error when `error`.
void toast_in_front_window(gui::App& app, std::string text, bool error);

} // namespace kiv::app_actions
