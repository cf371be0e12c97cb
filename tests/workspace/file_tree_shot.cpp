// Opens a workspace window on a small git project on the Qt platform, reveals a file in the
// sidebar's tree once the listings and the repository status are in, writes the frame as PNG
// and a JSON report of the sidebar, then quits.
#include "shot_support.h"

#include "ui/views/icons.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace gui;
using namespace kiv::workspace;
using kiv::workspace::shots::write;
namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;

namespace {

int git(const fs::path& dir, const std::string& args) {
    std::string cmd =
        "git -C '" + dir.string() +
        "' -c user.name=Shot -c user.email=shot@example.com -c init.defaultBranch=main "
        "-c core.hooksPath=/dev/null " +
        args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// The fixture: folders, an ignored build folder, a modified and an untracked file.
bool make_fixture(const fs::path& root) {
    fs::remove_all(root);
    write(root / ".gitignore", "build/\n");
    write(root / "README.md", "# Demo\n");
    write(root / "Cargo.toml", "[package]\n");
    write(root / "src" / "main.rs", "fn main() {}\n");
    write(root / "src" / "lib.rs", "pub fn f() {}\n");
    write(root / "src" / "util" / "mod.rs", "\n");
    write(root / "docs" / "guide.md", "guide\n");
    write(root / "build" / "out.bin", "x");
    if (git(root, "init -q") || git(root, "add -A") || git(root, "commit -q -m first"))
        return false;
    write(root / "src" / "main.rs", "fn main() { changed(); }\n");
    write(root / "src" / "notes.txt", "new\n");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_tree_shot OUT.png OUT.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    const fs::path root = shots::fixture_root_beside(png);
    if (!make_fixture(root)) {
        std::fprintf(stderr, "could not make the fixture repository\n");
        return 2;
    }
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        qtt::after(30000, [] { std::_Exit(3); });
        shots::install_shot_settings(app);
        auto w = shots::open_workspace(app, root, {480, 360});
        if (!w) {
            app.quit();
            return;
        }
        auto ref = *w;
        auto tree_ready = [&app, ref] {
            bool ready = false;
            (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
                const auto& tree = ws.file_tree().read(cx.app());
                ready = !tree.loading() && !tree.git_status.empty() && tree.rows.size() >= 8;
            });
            return ready;
        };
        qtt::after(50, [&app, ref, png, report, root, tree_ready, &status] {
            (void)ref.update(app, [&](Workspace& ws, Window& win, Context<Workspace>& cx) {
                ws.file_tree().update(cx.app(),
                                      [&](file_tree::FileTree& t, Context<file_tree::FileTree>& c) {
                                          t.reveal(root / "src" / "util" / "mod.rs", c);
                                          t.focus_handle.focus(win);
                                      });
            });
            bool ready = qtt::run_until(tree_ready, 20000);
            qtt::process_events(200);
            Window* win = ref.get(app);
            if (!win)
                return;
            nlohmann::json j;
            j["ready"] = ready;
            if (auto b = win->element_bounds(GlobalId{ElementId("sidebar")}))
                j["sidebar"] = shots::rect(*b);
            status = shots::capture(*win, png, j, report) && ready ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
