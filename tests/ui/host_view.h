// A test view that renders whatever element a test builds, in a test-platform window.
#pragma once

#include "settings/settings.h"
#include "ui/views/icons.h"

#include <gui/test_app.h>

#include <functional>

namespace kiv::testing {

// public data: a test window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct HostView {
    std::function<gui::ElementPtr(gui::Window&, gui::App&)> build;
    gui::ElementPtr render(gui::Window& window, gui::Context<HostView>& cx) {
        return build(window, cx.app());
    }
};

// A test app serving the embedded assets, with the settings global in place.
// public data: a test fixture: tests drive the test app it holds directly, and its members are the
// steps each test repeats
struct HostApp {
    gui::TestApp t;
    HostApp() {
        t.app().set_asset_source(ui::asset_source());
        t.app().set_global(settings::Settings(Config{}, std::nullopt, true));
    }
    gui::WindowRef<HostView> open(gui::Size size,
                                  std::function<gui::ElementPtr(gui::Window&, gui::App&)> build) {
        return t.open_window<HostView>(size, [&](gui::Window&, gui::App& app) {
            return app.make<HostView>([&](gui::Context<HostView>&) { return HostView{build}; });
        });
    }
    const settings::Settings& settings() { return settings::Settings::get(t.app()); }
};

} // namespace kiv::testing
