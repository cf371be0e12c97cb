// One short synchronous step inside a workspace window, run from a driver task between its
// awaits; what the benchmark and diagnostics drivers look into the window with.
#pragma once

#include "base/result.h"
#include "workspace/workspace.h"

#include <gui/app.h>
#include <gui/window.h>

#include <type_traits>

namespace kiv::testing_modes {

template <class T> struct StepValue { using type = T; };
template <class T> struct StepValue<Result<T>> { using type = T; };

// Runs `f(Workspace&, gui::Window&, gui::Context<Workspace>&)` in the window and flattens the
// two levels: "app was released" and "window not found" when the step could not run, else the
// step's own value or failure. `f` may return a plain value or a Result.
template <class F>
auto window_step(const gui::AppRef& app, const gui::WindowRef<workspace::Workspace>& window,
                 F&& f) {
    using Raw = decltype(f(std::declval<workspace::Workspace&>(), std::declval<gui::Window&>(),
                           std::declval<gui::Context<workspace::Workspace>&>()));
    using T = typename StepValue<Raw>::type;
    Result<T> out = fail("app was released");
    (void)app.update([&](gui::App& a) {
        auto ran = window.update(a,
                                 [&](workspace::Workspace& ws, gui::Window& w,
                                     gui::Context<workspace::Workspace>& cx) -> Result<T> {
                                     if constexpr (std::is_same_v<Raw, Result<T>>)
                                         return f(ws, w, cx);
                                     else if constexpr (std::is_void_v<T>) {
                                         f(ws, w, cx);
                                         return ok();
                                     } else
                                         return f(ws, w, cx);
                                 });
        if (!ran)
            out = fail("window not found");
        else
            out = std::move(*ran);
    });
    return out;
}

} // namespace kiv::testing_modes
