// The window's pickers: each action that opens one (branches, command palette, go to line,
// languages, themes) and what the window does with the choice. Their rows and parsing live in
// pickers/, which knows nothing of the window.
#include "workspace/workspace.h"

#include "assets/assets.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"
#include "workspace/panes/settings_link.h"
#include "workspace/pickers/branch_picker.h"
#include "workspace/pickers/command_palette.h"
#include "workspace/pickers/go_to_line.h"
#include "workspace/pickers/language_picker.h"
#include "workspace/pickers/picker.h"
#include "workspace/pickers/theme_picker.h"
#include "workspace/services/trust.h"
#include "workspace/worktrees/worktrees_view.h"

#include <fmt/format.h>
#include <gui/task.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kiv::workspace {

namespace fs = std::filesystem;
using namespace gui;

namespace {


// Makes a worktree the window's folder, trusted as the repository was.
void switch_to_worktree(Workspace& ws, const fs::path& path, Context<Workspace>& cx) {
    ws.set_project_root_with_trust_scope(path, false, normalize(path), false, cx);
}

// A new worktree opens in a window of its own: switching this one would strand its tabs, some
// maybe unsaved, on files of the tree it leaves.
void open_worktree_window(Workspace& ws, const fs::path& dir, Context<Workspace>& cx) {
    fs::path path = normalize(dir);
    const bool trusted = ws.trusts_worktree(path);
    cx.app().defer([path, trusted](App& a) {
        if (worktrees::open_window)
            worktrees::open_window(path, trusted, a);
    });
}

// Runs `job` in the background and hands its outcome to `done` in the window, if it still
// exists; nothing waits for it.
template <class Job, class Done>
void run_detached(Window& window, Context<Workspace>& cx, Job job, Done done) {
    WindowRef<Workspace> wref(&cx.app(), window.id());
    auto task = cx->background(std::move(job));
    cx.spawn([wref, task = std::move(task),
              done = std::move(done)](WeakEntity<Workspace>, AppRef app) mutable -> Task<void> {
          auto outcome = co_await std::move(task);
          (void)app.update([&](App& a) {
              (void)wref.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                  done(ws, std::move(outcome), win, c);
              });
          });
      }).detach();
}

void confirm_choice(const BranchChoice& choice, const fs::path& top, std::string query,
                    Window& window, Context<Workspace>& cx) {
    switch (choice.kind) {
    case BranchChoice::Kind::Worktree: {
        // After the confirming event is handled: the picker is still being updated now.
        fs::path path = choice.payload;
        cx.defer([path](Workspace& w, Context<Workspace>& c) { switch_to_worktree(w, path, c); });
        return;
    }
    case BranchChoice::Kind::Branch: {
        std::string name = choice.payload;
        run_detached(
            window, cx, [top, name] { return git::checkout(top, name); },
            [name](Workspace& w, Status done, Window&, Context<Workspace>& c) {
                if (!done) {
                    w.toast(done.error().alternate(), true, c);
                    return;
                }
                w.toast(fmt::format("Switched to {}", name), false, c);
                w.reload_open_files(c);
                w.refresh_git(c);
            });
        return;
    }
    case BranchChoice::Kind::CreateBranch: {
        std::string name(text::utf8::trim(query));
        if (name.empty())
            return;
        // The creation task: waits for the job and hands its result to the window.
        run_detached(
            window, cx,
            [top, name]() -> Result<std::string> {
                TRY(git::create_branch(top, name));
                return name;
            },
            [](Workspace& w, Result<std::string> created, Window&, Context<Workspace>& c) {
                if (!created)
                    w.toast(created.error().alternate(), true, c);
                else
                    w.toast(fmt::format("Created branch {}", *created), false, c);
                w.refresh_git(c);
            });
        return;
    }
    case BranchChoice::Kind::CreateWorktree: {
        std::string name(text::utf8::trim(choice.payload.empty() ? query : choice.payload));
        if (name.empty())
            return;
        fs::path dir = new_worktree_directory(top, name);
        run_detached(
            window, cx, [top, name, dir] { return git::add_worktree(top, name, dir); },
            [dir](Workspace& w, Status done, Window&, Context<Workspace>& c) {
                if (!done) {
                    w.toast(done.error().alternate(), true, c);
                    return;
                }
                w.toast(fmt::format("Worktree created at {}", dir.string()), false, c);
                open_worktree_window(w, dir, c);
            });
        return;
    }
    }
}


// The editor's primary selection and scroll position, to put back.
struct SavedPlace {
    text::Selection selection;
    std::size_t scroll_line = 0, scroll_row = 0;
    float scroll_offset = 0;
};

void go_to(const Entity<editor::Editor>& editor, const LineCol& at, App& app) {
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& c) {
        e.go_to_line(at.first, at.second, c);
    });
}

void restore(const Entity<editor::Editor>& editor, const SavedPlace& place, App& app) {
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& c) {
        e.selections.set_single(place.selection);
        e.selection_changed(c);
        // The saved scroll position stands, not one scrolled to the caret.
        e.autoscroll = false;
        e.scroll_line = place.scroll_line;
        e.scroll_row = place.scroll_row;
        e.scroll_offset = place.scroll_offset;
        c.notify();
    });
}

std::optional<std::filesystem::path> themes_directory() {
    auto dir = Config::dir();
    if (!dir)
        return std::nullopt;
    return *dir / "themes";
}

// The configuration's word for a theme's appearance: dark unless the theme says light.
Appearance config_appearance(theme::Appearance a) {
    return a == theme::Appearance::Light ? Appearance::Light : Appearance::Dark;
}

void put_theme_in_force(App& app, std::shared_ptr<const theme::Theme> theme) {
    modify_settings(app, [&](Settings& s) { s.replace_theme(std::move(theme)); });
    app.refresh_all_windows();
}

} // namespace

void Workspace::toggle_branch_picker_action(Window& window, Context<Workspace>& cx,
                                            BranchPickerMode mode) {
    // A press while the picker is on its way (or while any modal shows) closes, opens nothing.
    const bool was_pending = repository_.cancel_branch_listing();
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    if (!was_pending)
        open_branch_picker(window, cx, mode);
}

void Workspace::open_branch_picker(Window& window, Context<Workspace>& cx, BranchPickerMode mode) {
    if (wait_for_repository(PendingGitAction::ToggleBranchPicker, cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    if (!covers(trust_scope(), repo()->root)) {
        prompt_for_git_trust(repo()->root, PendingGitAction::ToggleBranchPicker, window, cx);
        return;
    }
    const std::uint64_t generation = repository_.start_branch_listing();
    fs::path top = repo()->root;
    run_detached(
        window, cx,
        [top] {
            // A failed listing still opens the picker, without branch rows.
            return git::list_branches(top).value_or(std::vector<git::Branch>{});
        },
        [generation, top, mode](Workspace& ws, std::vector<git::Branch> branches, Window& win,
                                Context<Workspace>& c) {
            if (!ws.repository_.finish_branch_listing(generation))
                return; // cancelled or superseded
            // Another modal opened meanwhile, or the window moved to another repository.
            if (ws.modal() || !ws.repo() || ws.repo()->root != top)
                return;
            gui::Color accent = color(settings(c.app()).theme->text_accent);
            BranchPickerRows rows =
                branch_picker_rows(ws.repo()->worktrees, branches, accent, mode);
            auto choices =
                std::make_shared<const std::vector<BranchChoice>>(std::move(rows.choices));
            WindowRef<Workspace> wref(&c.app(), win.id());
            auto picker = Picker::make(
                c.app(), win,
                mode == BranchPickerMode::NewWorktree ? "New worktree for branch"
                                                      : "Switch branch or worktree",
                std::move(rows.items),
                [choices, top, wref](std::size_t item, bool, const std::string& query, Window&,
                                     App& app) {
                    if (item >= choices->size())
                        return;
                    (void)wref.update(app, [&](Workspace&, Window& w_win, Context<Workspace>& cc) {
                        confirm_choice((*choices)[item], top, query, w_win, cc);
                    });
                });
            ws.show_picker(picker, win, c);
        });
}

void Workspace::toggle_command_palette(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    auto actions = std::make_shared<std::vector<std::unique_ptr<Action>>>();
    std::vector<PickerItem> rows;
    for (const std::string& name : palette_names(ActionRegistry::names())) {
        auto built = ActionRegistry::build(name);
        if (!built)
            continue; // an action that needs data cannot run from here
        PickerItem row;
        row.label = command_label(name);
        // Matched, so that a query finds a row by its action name, but not drawn: the label
        // says what the command does.
        row.detail = name;
        row.detail_shown = false;
        // The key contexts are those of the focus before the palette takes it.
        auto bindings = window.bindings_for(**built);
        if (!bindings.empty())
            row.keystrokes = bindings.front()->keystrokes_text();
        rows.push_back(std::move(row));
        actions->push_back(std::move(*built));
    }
    WindowRef<Workspace> wref(&cx.app(), window.id());
    // Where the user was: the action goes there, be it an editor, the file tree or a list.
    std::optional<FocusHandle> before = window.focused();
    auto picker = Picker::make(
        cx.app(), window, "Run a command", std::move(rows),
        [actions, wref, before](std::size_t i, bool, const std::string&, Window&, App& app) {
            if (i >= actions->size())
                return;
            std::shared_ptr<Action> action((*actions)[i]->clone());
            // After the picker closed: the action starts where the user was, as its key would.
            app.defer([wref, action, before](App& a) {
                (void)wref.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                    if (before)
                        before->focus(win);
                    else
                        ws.focus_editor(win, c);
                    // The focus is back where the command runs; a modal it opens takes it.
                    ws.overlays_.cancel_refocus();
                    win.deliver_action(action->clone());
                });
            });
        });
    show_picker(picker, window, cx);
}

std::optional<Entity<editor::Editor>> Workspace::active_tab_editor(const App& app) const {
    const ItemView* tab = active_pane().read(app).active_item();
    return tab ? tab->item.as<editor::Editor>() : std::nullopt;
}

void Workspace::go_to_line(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    App& app = cx.app();
    std::optional<Entity<editor::Editor>> found = active_tab_editor(app);
    if (!found)
        return;
    Entity<editor::Editor> editor = *found;
    const editor::Editor& e = editor.read(app);
    const text::Point caret = e.buffer().offset_to_point(e.selections.primary().head);
    const std::size_t lines = e.buffer().line_count();
    SavedPlace place{e.selections.primary(), e.scroll_line, e.scroll_row, e.scroll_offset};

    auto picker =
        Picker::make(app, window, fmt::format("Go to line (1\u2013{}) or line:column", lines), {},
                     [](std::size_t, bool, const std::string&, Window&, App&) {});
    picker.update(app, [&](Picker& p, Context<Picker>&) {
        p.with_query_change([editor](const std::string& query, Window&, App& a) {
             if (auto at = parse_line_col(query))
                 go_to(editor, *at, a);
         }).with_confirm_text([editor, place](const std::string& query, Window&, App& a) {
            if (auto at = parse_line_col(query))
                go_to(editor, *at, a);
            else
                restore(editor, place, a);
        });
        p.set_title(fmt::format("Line {}, column {}", caret.line + 1, caret.column + 1));
    });
    show_picker(picker, window, cx);
}

void Workspace::language_picker(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    App& app = cx.app();
    std::optional<Entity<editor::Editor>> editor = active_tab_editor(app);
    if (!editor)
        return;
    auto ids = std::make_shared<const std::vector<syntax::LanguageId>>(picker_languages());
    auto rows =
        language_rows(*ids, editor->read(app).language(), color(settings(app).theme->text_accent));
    auto picker =
        Picker::make(app, window, "Select language", std::move(rows),
                     [ids, editor = *editor](std::size_t i, bool, const std::string&, Window&,
                                             App& a) { apply_language(editor, *ids, i, a); });
    show_picker(picker, window, cx);
}

void Workspace::toggle_theme_picker(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    App& app = cx.app();
    const auto dir = themes_directory();
    const auto themes = theme::Theme::available(dir, Assets{});
    const auto starting = std::make_shared<const theme::Theme>(*settings(app).theme);
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& entry : themes)
        names->push_back(entry.id);
    auto confirmed = std::make_shared<bool>(false);

    WeakEntity<Workspace> me = cx.weak();
    auto picker = Picker::make(
        app, window, "Theme", theme_rows(themes, *starting),
        [names, dir, confirmed, me](std::size_t i, bool, const std::string&, Window&, App& a) {
            if (i >= names->size())
                return;
            auto loaded = theme::Theme::load((*names)[i], dir, Assets{});
            // Not applied nor saved: the starting theme comes back when the picker closes.
            if (!loaded)
                return;
            *confirmed = true;
            const std::string& name = (*names)[i];
            const Appearance appearance = config_appearance(loaded->appearance);
            const std::string display = loaded->name;
            modify_settings(a, [&](Settings& s) {
                record_theme(s.config, name, appearance);
                s.replace_theme(std::make_shared<const theme::Theme>(std::move(*loaded)));
            });
            Status saved = Config::write_theme(name, appearance);
            (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                if (saved)
                    ws.toast(fmt::format("Theme: {}", display), false, c);
                else
                    ws.toast(fmt::format("Theme applied, but saving it failed: {}",
                                         saved.error().alternate()),
                             true, c);
            });
            a.refresh_all_windows();
        });
    picker.update(app, [&](Picker& p, Context<Picker>&) {
        p.with_select_change([names, dir](std::size_t i, App& a) {
            if (i >= names->size())
                return;
            // A theme that cannot be loaded leaves the last preview in force.
            if (auto loaded = theme::Theme::load((*names)[i], dir, Assets{}))
                put_theme_in_force(a, std::make_shared<const theme::Theme>(std::move(*loaded)));
        });
    });
    auto restore = cx.template subscribe<PickerEvent>(
        picker, [starting, confirmed](Workspace&, const Entity<Picker>&, const PickerEvent&,
                                      Context<Workspace>& c) {
            if (!*confirmed)
                put_theme_in_force(c.app(), std::make_shared<const theme::Theme>(*starting));
        });
    // The restoring subscription lives as long as the picker.
    picker.update(app, [&](Picker& p, Context<Picker>&) { p.hold(std::move(restore)); });
    show_picker(picker, window, cx);
}

} // namespace kiv::workspace
