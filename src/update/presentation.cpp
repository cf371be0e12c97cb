/*
 * Turns the updater's state into the texts and the flag that the interface shows for it.
 * presentation only reads the globals of the app and changes nothing, so it can be called on any
 * redraw. refresh asks all windows to redraw, which brings a changed state onto the screen.
 */
#include "update/build_settings.h"
#include "update/updater.h"

#include "base/utf8.h"
#include "settings/settings.h"

#include <fmt/format.h>

namespace kiv::updater {

Presentation presentation(gui::App& app) {
    const Updater* u = app.find_global<Updater>();
    // Without an updater the result is neutral: no message, the usual button text and a false
    // flag.
    if (!u)
        return {"", "Check for updates", false};
    using Kind = UpdateState::Kind;
    const std::string& text = u->state.text;
    switch (u->state.kind) {
    case Kind::Idle: {
        // A development build is told so before the settings are looked at, since the automatic
        // setting makes no difference to its message.
        if (u->installation && u->installation->kind == Installation::Kind::Development)
            return {"Development builds do not check for updates.", "Check for updates", false};
        const auto* s = app.find_global<settings::Settings>();
        // Missing settings count as automatic checks being on.
        if (!s || s->config.auto_update)
            return {"Checks at launch and every 24 hours.", "Check for updates", false};
        return {"Automatic update checks are off.", "Check for updates", false};
    }
    case Kind::Checking:
        return {"Checking for updates\u2026", "Checking\u2026", false};
    case Kind::UpToDate:
        return {"Kiv is up to date.", "Check for updates", false};
    case Kind::Downloading:
        return {fmt::format("Downloading Kiv {}\u2026", text), "Downloading\u2026", true};
    case Kind::Ready:
        return {fmt::format("Kiv {} is ready. Your workspaces will reopen after the update.", text),
                "Restart to update", true};
    case Kind::Available: {
        // An installation that is not known gets the website hint, like every kind but
        // PackageManager.
        const bool package_manager =
            u->installation && u->installation->kind == Installation::Kind::PackageManager;
        std::string hint = package_manager
                               ? std::string("Update Kiv with your package manager.")
                               : fmt::format("Install the new app from {}.", build::WEBSITE_HOST);
        return {fmt::format("Kiv {} is available. {}", text, hint), "View download options", true};
    }
    // With an update already staged, the button offers the restart rather than another check.
    case Kind::Failed:
        // A failure may quote a server's answer; the updater logged it whole.
        return {text::utf8::one_line(text, text::utf8::SHOWN_LINE_LIMIT),
                u->staged ? "Restart to update" : "Retry update check", false};
    case Kind::Installing:
        return {"Installing update\u2026", "Installing\u2026", true};
    }
    // Reached only if the kind holds a value outside the cases above.
    return {"", "Check for updates", false};
}

void refresh(gui::App& app) {
    app.refresh_all_windows();
}

} // namespace kiv::updater
