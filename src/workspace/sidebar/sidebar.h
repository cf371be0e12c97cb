// The window's sidebar: the file tree of the project folder, the sidebar's width and whether it
// shows, and the subscriptions that turn the tree's opens and file operations into window work.
// What the window and the file operations ask of the tree (a new root, a refresh, the git
// status, revealing or relocating a path, the focus) goes through here; the tree's own rows and
// painting live in file_tree.h.
#pragma once

#include "git/repository.h"
#include "workspace/file_tree/file_tree.h"

#include <gui/window.h>

#include <filesystem>
#include <map>
#include <optional>

namespace kiv::workspace {

// The file tree's status map of a repository's changes: every changed path by its letter, and
// every folder strictly between one and the project root 'M' unless it has a letter already.
std::map<std::filesystem::path, char>
file_tree_status(const git::RepoInfo& repo,
                 const std::optional<std::filesystem::path>& project_root);

class Sidebar {
public:
    const gui::Entity<file_tree::FileTree>& tree() const { return tree_; }
    // Installs the window's tree with the subscription to its opens.
    void set_tree(gui::Entity<file_tree::FileTree> tree, gui::Subscription opens);
    // Takes up the tree's file operation requests through `requests`.
    void listen_for_operations(gui::Subscription requests) { operations_ = std::move(requests); }

    // ---- The tree's contents.
    void set_root(const std::filesystem::path& root, gui::App& app);
    // Reads every shown folder again; with `reveal`, that path is opened down to afterwards.
    void refresh(gui::App& app, const std::optional<std::filesystem::path>& reveal = std::nullopt);
    // Hands the tree the status of `repo` (none: no repository), redrawing it only on a change.
    void show_status(const std::optional<git::RepoInfo>& repo, gui::App& app);
    // The rows follow a rename, a move or a move to the Trash (no `to`) of `from`.
    void relocate(const std::filesystem::path& from, const std::optional<std::filesystem::path>& to,
                  gui::App& app);
    // Shows the sidebar with the focus on the tree.
    void focus(gui::Window& window, gui::App& app);
    // Shows the sidebar with `path` opened down to in the tree, and the focus there.
    void reveal(const std::filesystem::path& path, gui::Window& window, gui::App& app);

    // ---- Width and visibility.
    float width() const { return width_; }
    void set_width(float width) { width_ = width; }
    // The width a divider drag to window x `x` leaves, within the bounds a drag may reach.
    void drag_to(float x);

    bool visible() const { return visible_; }
    void set_visible(bool visible) { visible_ = visible; }
    void toggle() { visible_ = !visible_; }

private:
    gui::Entity<file_tree::FileTree> tree_;
    gui::Subscription opens_;
    gui::Subscription operations_;
    float width_ = 240;
    bool visible_ = true;
};

} // namespace kiv::workspace
