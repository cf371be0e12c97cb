// The workspace action that installs the terminal command: cheap checks here, the file and
// process work off the main thread, the outcome as a toast.
#include "workspace/workspace.h"

#include "terminal_install/terminal_install.h"

#include <gui/task.h>

namespace kiv::workspace {

// Preparation runs here, and its failure is reported at once without starting any work. On success
// the prepared install is moved into the background job, which owns it from then on.
void Workspace::install_terminal_command(gui::Context<Workspace>& cx) {
    auto prepared = terminal_install::prepare();
    if (!prepared) {
        toast(prepared.error().alternate(), true, cx);
        return;
    }
    auto job = cx.app().background([install = std::move(*prepared)] { return install.run(); });
    // The task waits for the job without blocking and holds the workspace weakly, so a running
    // install does not keep it alive. The results of both updates are discarded: if either cannot
    // run, the outcome goes unreported.
    cx.spawn([job = std::move(job)](gui::WeakEntity<Workspace> me,
                                    gui::AppRef app) mutable -> gui::Task<void> {
          auto installed = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              (void)me.update(a, [&](Workspace& ws, gui::Context<Workspace>& c) {
                  // `installed` is tested before it is dereferenced. Advice about the path, when
                  // there is any, takes the place of the hint to open a new terminal.
                  if (installed && installed->path_advice)
                      ws.toast("Installed " + installed->link.string() + ". " +
                                   *installed->path_advice,
                               false, c);
                  else if (installed)
                      ws.toast("Installed " + installed->link.string() +
                                   ". Open a new terminal to use the kiv command",
                               false, c);
                  else
                      ws.toast("Cannot install terminal command: " + installed.error().alternate(),
                               true, c);
              });
          });
      }).detach();
}

} // namespace kiv::workspace
