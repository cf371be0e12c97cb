// The window's project file index and the file finder over it.
#include "workspace/workspace.h"

#include "ui/views/icons.h"
#include "workspace/pickers/picker.h"

#include <gui/task.h>

#include <fmt/format.h>

namespace kiv::workspace {

namespace fs = std::filesystem;
using gui::App;
using gui::AppRef;
using gui::Context;
using gui::Task;
using gui::WeakEntity;
using gui::Window;

namespace {

// An index older than this many whole seconds is rebuilt when the finder opens.
constexpr long STALE_INDEX_SECONDS = 10;

// 200000 as "200,000".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// One finder row per path, in list order: the path and its file-type icon.
std::vector<PickerItem> finder_rows(const std::vector<std::string>& files) {
    std::vector<PickerItem> rows;
    rows.reserve(files.size());
    for (const std::string& file : files) {
        PickerItem row;
        row.label = file;
        row.icon = std::string(ui::icon_for_path(file));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Gives the finder `weak` the rows of `files` (built off the UI thread when they are many) and
// makes `listed`, which its confirm reads, that list.
void fill_finder(const WeakEntity<Picker>& weak, project::FileList files,
                 const std::shared_ptr<project::FileList>& listed, Context<Workspace>& cx) {
    if (!weak.lock())
        return; // closed meanwhile
    auto apply = [weak, files, listed](std::vector<PickerItem> rows, App& a) {
        (void)weak.update(a, [&](Picker& p, Context<Picker>& c) {
            *listed = files;
            p.fill(std::move(rows), c);
        });
    };
    if (files->size() <= BACKGROUND_FILTER_ITEMS) {
        apply(finder_rows(*files), cx.app());
        return;
    }
    auto job = cx->background([files] { return finder_rows(*files); });
    cx.spawn([apply, job = std::move(job)](WeakEntity<Workspace>,
                                           AppRef app) mutable -> Task<void> {
          std::vector<PickerItem> rows = co_await std::move(job);
          (void)app.update([&](App& a) { apply(std::move(rows), a); });
      }).detach();
}

} // namespace

void Workspace::rebuild_index(Context<Workspace>& cx) {
    const std::uint64_t generation = ++index_generation_;
    std::optional<fs::path> root = project_root_;
    auto job = cx->background([root = std::move(root)] {
        return root ? project::build_index(*root) : project::IndexWalk{};
    });
    cx.spawn([generation, job = std::move(job)](WeakEntity<Workspace> me,
                                                AppRef app) mutable -> Task<void> {
          project::IndexWalk walked = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                  if (ws.index_generation_ != generation)
                      return; // a later rebuild was requested: only its walk counts
                  ws.project_index_ = project::ProjectIndex{
                      std::make_shared<const std::vector<std::string>>(std::move(walked.files)),
                      std::chrono::steady_clock::now(), walked.truncated};
                  ws.index_listed = true;
                  if (auto fill = std::exchange(ws.fill_waiting_finder, {}))
                      fill(ws.project_index_.files, c);
                  ws.update_project_views(c);
                  c.notify();
              });
          });
      }).detach();
}

void Workspace::toggle_file_finder(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    auto age = std::chrono::steady_clock::now() - project_index_.built_at;
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > STALE_INDEX_SECONDS)
        rebuild_index(cx); // the finder shows the list it has meanwhile
    project::FileList files = project_index_.files;
    if (!project_root_) {
        toast("Open a folder to find files in", true, cx);
        return;
    }
    // Rows for a large list are built off the UI thread, and a folder not listed yet gives its
    // rows once its walk is stored: the finder opens at once and shows them when they are ready.
    const bool build_later = files->size() > BACKGROUND_FILTER_ITEMS || !index_listed;
    // The list the rows stand for, which a later fill replaces.
    auto listed = std::make_shared<project::FileList>(files);
    gui::WindowRef<Workspace> wref(&cx.app(), window.id());
    auto picker = Picker::make(
        cx.app(), window, "Search files by name",
        build_later ? std::vector<PickerItem>{} : finder_rows(*files),
        [root = *project_root_, listed, wref](std::size_t item, bool secondary, const std::string&,
                                              Window&, App& app) {
            const project::FileList files = *listed;
            if (item >= files->size())
                return;
            fs::path path = root / (*files)[item];
            (void)wref.update(app, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                if (secondary)
                    ws.split(ws.active_pane(), SplitDirection::Right, win, c);
                ws.open_file_with(std::move(path), OpenTarget{}, std::nullopt, win, c);
            });
        });
    show_picker(picker, window, cx);
    if (build_later) {
        picker.update(cx.app(), [](Picker& p, Context<Picker>&) {
            p.wait_for_rows("Listing files\xE2\x80\xA6");
        });
        if (index_listed)
            fill_finder(picker.weak(), files, listed, cx);
        else
            fill_waiting_finder = [weak = picker.weak(), listed](const project::FileList& walked,
                                                                 Context<Workspace>& c) {
                fill_finder(weak, walked, listed, c);
            };
    }
    if (project_index_.truncated)
        toast(fmt::format("Only the first {} files of this folder are listed",
                          grouped(project::MAX_INDEX_FILES)),
              false, cx);
}

} // namespace kiv::workspace
