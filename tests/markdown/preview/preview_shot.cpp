// Opens a workspace window over a small project on the Qt platform, opens a Markdown file and
// its preview by the preview's key, and writes the frame as PNG with a JSON report holding the
// preview pane's region, then quits.
#include "../../workspace/shot_support.h"

#include "config/keymap.h"
#include "markdown/preview/preview.h"
#include "ui/views/icons.h"
#include "workspace/preview_item.h"

#include <cstdio>
#include <filesystem>

using namespace gui;
using namespace kiv::workspace;
using kiv::markdown::preview::MarkdownPreview;
namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;

namespace {

// Draws a fixed document in a real workspace window and saves the frame for a comparison
// elsewhere. The text is written to a project folder beside the output image, opened through the
// workspace and previewed by a keystroke. Each stage waits for the state the next one needs, and
// the report records whether all of them were reached. The exit status is 0 on success, 1 on a
// failed stage or capture, 2 for missing arguments and 3 when the time limit ends the run.
constexpr const char* DOCUMENT = R"(# Release plan

Ship the **preview** with *care* and `tests`.

## Steps

1. Parse in the background
2. Render the blocks
   - nested point

- [x] headings and lists
- [ ] tables and code

| Part | State | Owner |
|:-----|:-----:|------:|
| parse | done | ana |
| render | open | bo |

```cpp
int main() { return 0; }
```

```mermaid
graph LR
  Draft --> Ship[Ship it]
```

> [!tip]
> Keep the reading position across edits.

---
)";

// The preview's first block and the pane below the tab strip, once it shows them.
std::optional<Rect> preview_region(App& app, const WindowRef<Workspace>& ref) {
    // Stays empty until a pane with known bounds and tabs has a preview with parsed blocks as its
    // active item, so callers can poll it.
    std::optional<Rect> region;
    (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
        for (const auto& pane : ws.root().panes()) {
            const Pane& p = pane.read(cx.app());
            const ItemView* tab = p.active_item();
            if (!tab || !tab->item.as<MarkdownPreview>() || !p.bounds() || p.tab_bounds().empty())
                continue;
            if (tab->item.as<MarkdownPreview>()->read(cx.app()).doc()->blocks.empty())
                continue;
            Rect b = *p.bounds();
            Rect t = p.tab_bounds().front();
            // The strip's lower edge comes from the first tab, plus one unit. With a pane at y 10
            // of height 800 and a top of 41, the region is 769 high.
            const float top = t.origin.y + t.size.height + 1;
            region = Rect{{b.origin.x, top}, {b.size.width, b.origin.y + b.size.height - top}};
        }
    });
    return region;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_shot OUT.png OUT.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    const fs::path root = shots::fixture_root_beside(png);
    // Clears what an earlier run left, so that the project holds only the files written now.
    fs::remove_all(root);
    shots::write(root / "plan.md", DOCUMENT);
    // Failure is assumed until the capture succeeds, so an early return reports 1.
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        // Ends the process at once, without unwinding, if a wait or the event loop hangs.
        qtt::after(30000, [] { std::_Exit(3); });
        shots::install_shot_settings(app);
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, app);
        auto w = shots::open_workspace(app, root, {1000, 860});
        if (!w) {
            app.quit();
            return;
        }
        auto ref = *w;
        qtt::after(50, [&app, ref, png, report, root, &status] {
            (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
                ws.documents().queue_open(root / "plan.md");
                cx.notify();
            });
            // The preview key acts on the active editor, and opening is only queued above, so the
            // key has to wait for that editor.
            auto opened = [&app, ref] {
                bool ready = false;
                (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
                    ready = ws.active_tab_editor(cx.app()).has_value();
                });
                return ready;
            };
            bool ready = qtt::run_until(opened, 20000);
            Window* win = ref.get(app);
            if (!win)
                return;
            // Once a stage fails, the short circuit skips the later key and wait, but the frame is
            // still captured for diagnosis.
            ready = ready && qtt::send_keystroke(*win, "ctrl-shift-m").has_value();
            ready = ready &&
                    qtt::run_until([&] { return preview_region(app, ref).has_value(); }, 20000);
            // Lets remaining events through before the repaint, so the frame shows the settled
            // layout.
            qtt::process_events(300);
            qtt::repaint_now(*win);
            nlohmann::json j;
            j["ready"] = ready;
            auto region = preview_region(app, ref);
            if (region)
                j["region"] = shots::rect(*region);
            // The capture stands first in the condition so that image and report are written even
            // when a stage failed.
            status = shots::capture(*win, png, j, report) && ready && region ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
