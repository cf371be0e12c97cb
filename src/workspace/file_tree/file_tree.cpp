/*
 * Keeps a folder tree as a flat list of visible rows, built from folder listings that are read in
 * the background. Changes to the root, the open folders or the listings end in rebuild, which
 * walks the open folders, starts reads for those with a missing or stale listing, and carries the
 * selection over by path. A finished read comes back through listing_arrived, which stores it and
 * rebuilds again, so the tree fills in level by level. `generation` grows with each refresh and
 * `root_epoch` with each new root; together they decide whether a late read still counts. Opening
 * a file and the file commands leave the tree as events.
 */
#include "workspace/file_tree/file_tree.h"

#include "base/utf8.h"
#include "project/walk.h"
#include "sys/file_primitives.h"
#include "text/case.h"
#include "workspace/services/normalize.h"

#include <gui/platform.h>

#include <algorithm>

namespace kiv::workspace::file_tree {

namespace fs = std::filesystem;
using gui::App;
using gui::AppRef;
using gui::Context;
using gui::Task;
using gui::WeakEntity;

namespace {

// The path with its parent normalised and its last component kept as written.
fs::path normalized_target(const fs::path& path) {
    // A bare name has no parent to normalise, and the filesystem root is its own parent; both are
    // returned as they are.
    if (!path.has_parent_path() || path.parent_path() == path)
        return path;
    fs::path name = path.filename();
    if (name == "." || name == "..")
        name.clear();
    return normalize(path.parent_path()) / name;
}

std::string display(const fs::path& p) {
    return text::utf8::sanitize(p.native());
}

// The entries that the ignore rules keep, in byte order of their names.
std::vector<DirEntry> visible_entries(const fs::path& dir) {
    std::vector<DirEntry> out;
    project::walk(dir, project::WalkOptions{.max_depth = 1}, [&](const project::WalkEntry& e) {
        // The walk reports the starting folder too, which is not one of its own entries.
        if (e.path == dir)
            return project::WalkStep::Continue;
        std::string raw = e.path.filename().native();
        if (raw == ".git")
            return project::WalkStep::Skip;
        out.push_back(
            {text::utf8::sanitize(raw), e.path, e.type == project::EntryType::Directory, false});
        return project::WalkStep::Continue;
    });
    return out;
}

} // namespace

// Folders come first, then names compared in lower case: the files "b.txt" and "a.txt" with the
// folder "Z" become "Z", "a.txt", "b.txt". The sort is stable, so names that differ only in case
// keep their incoming order. Each key is computed once, not at every comparison.
void sort_listing(std::vector<DirEntry>& entries) {
    if (entries.size() < 2)
        return;
    std::vector<std::pair<std::string, DirEntry>> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries)
        keyed.emplace_back(text::lower_case(e.name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.is_dir != b.second.is_dir)
            return a.second.is_dir;
        return a.first < b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].second);
}

// Runs on a background thread by way of start_read, so it must not touch the tree's state. Entries
// the ignore rules exclude are kept but flagged as ignored, and sorted in among the rest.
std::vector<DirEntry> read_listing(const fs::path& dir) {
    std::vector<DirEntry> out = visible_entries(dir);
    std::set<fs::path> seen;
    for (const auto& e : out)
        seen.insert(e.path);
    // What the plain listing adds are the entries the ignore rules excluded.
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing: a failed open yields no
    // further entries, and a failed step ends the loop with what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string raw = it->path().filename().native();
        fs::path path = dir / raw;
        if (raw == ".git" || seen.contains(path))
            continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so an ignored link to a folder is listed as a
        // plain entry that cannot be expanded. An entry whose type cannot be read is treated the
        // same way.
        bool is_dir = it->symlink_status(type_ec).type() == fs::file_type::directory;
        out.push_back({text::utf8::sanitize(raw), std::move(path), is_dir && !type_ec, true});
    }
    sort_listing(out);
    return out;
}

FileTree FileTree::create(std::optional<fs::path> root, Context<FileTree>& cx, Reader reader) {
    FileTree tree;
    tree.focus_handle = cx->new_focus_handle();
    tree.reader = std::move(reader);
    if (root) {
        tree.root = normalize(*root);
        tree.expanded.insert(*tree.root);
    }
    tree.rebuild(cx);
    return tree;
}

// The selection is cleared before rebuild, which would otherwise remember a path from the old
// rows. Raising the epoch makes listing_arrived drop reads still running for the old root.
void FileTree::set_root(fs::path new_root, Context<FileTree>& cx) {
    root = normalize(new_root);
    expanded = {*root};
    listings.clear();
    listed_at.clear();
    stale.clear();
    reading.clear();
    ++generation;
    ++root_epoch;
    selected.reset();
    pending_selection.reset();
    rebuild(cx);
    cx.notify();
}

void FileTree::refresh(Context<FileTree>& cx) {
    // The old listings stay on screen until their new reads arrive, so a refresh never blanks
    // the tree or loses the selection on the way.
    for (const auto& [dir, entries] : listings)
        stale.insert(dir);
    // This has to precede rebuild: start_read skips a folder already being read at the current
    // generation, so without it a read begun before the change would pass for the new one. Closed
    // folders are only marked stale and are read again when next opened.
    ++generation;
    rebuild(cx);
    cx.notify();
}

// Returns what is known now, possibly stale, and starts a read if needed; null means that no
// listing has arrived yet.
const std::vector<DirEntry>* FileTree::list_dir(const fs::path& dir, Context<FileTree>& cx) {
    auto it = listings.find(dir);
    if (it == listings.end() || stale.contains(dir))
        start_read(dir, cx);
    return it == listings.end() ? nullptr : &it->second;
}

void FileTree::start_read(const fs::path& dir, Context<FileTree>& cx) {
    // At most one read per folder and generation. A read from an older generation does not block a
    // new one, and may still arrive before or after it.
    if (auto r = reading.find(dir); r != reading.end() && r->second == generation)
        return;
    reading[dir] = generation;
    App& app = cx.app();
    auto job = reader ? reader(app, dir) : app.background([dir] { return read_listing(dir); });
    // The generation and epoch are those at the start of the read, not at its arrival. The weak
    // handle lets the tree go away while a read is running; the result is then dropped.
    cx.spawn([dir, gen = generation, epoch = root_epoch,
              job = std::move(job)](WeakEntity<FileTree> me, AppRef ref) mutable -> Task<void> {
          std::vector<DirEntry> entries = co_await std::move(job);
          (void)ref.update([&](App& a) {
              (void)me.update(a, [&](FileTree& t, Context<FileTree>& c) {
                  t.listing_arrived(dir, gen, epoch, std::move(entries), c);
              });
          });
      }).detach();
}

// Suppose a folder is read at generation 3 and again at 5. If 3 lands first, it is shown and
// marked stale until 5 replaces it; if 5 lands first, 3 is discarded by the `listed_at` check.
void FileTree::listing_arrived(const fs::path& dir, std::uint64_t gen, std::uint64_t epoch,
                               std::vector<DirEntry> entries, Context<FileTree>& cx) {
    if (epoch != root_epoch)
        return; // read under an earlier root
    // Only the read that made the entry may clear it; an overtaken read leaves the newer one's
    // entry in place.
    if (auto r = reading.find(dir); r != reading.end() && r->second == gen)
        reading.erase(r);
    if (auto at = listed_at.find(dir); at != listed_at.end() && at->second >= gen)
        return; // a newer read landed first
    // A read that a later refresh overtook is still newer than what is shown: it is shown,
    // and stays stale until the newer read lands, so that a slow folder under steady changes
    // is never left at its oldest listing.
    listings[dir] = std::move(entries);
    listed_at[dir] = gen;
    if (gen == generation)
        stale.erase(dir);
    else
        stale.insert(dir);
    // Besides showing the entries, this starts reads for open subfolders that have just become
    // visible.
    rebuild(cx);
    cx.notify();
}

// Adds the rows depth first, each folder directly before its children. A folder without a listing
// adds none for now; the rebuild on its arrival fills them in.
void FileTree::push_children(const fs::path& dir, std::size_t depth, std::vector<Row>& out,
                             Context<FileTree>& cx) {
    const std::vector<DirEntry>* entries = list_dir(dir, cx);
    if (!entries)
        return;
    for (const DirEntry& e : *entries) {
        bool open = e.is_dir && expanded.contains(e.path);
        out.push_back(Row{e.name, e.path, e.is_dir, depth, open, e.ignored});
        if (open)
            push_children(e.path, depth + 1, out, cx);
    }
}

void FileTree::rebuild(Context<FileTree>& cx) {
    std::optional<fs::path> remembered = pending_selection;
    // Must run before `rows` is replaced, since the selected index refers to the old rows. An
    // actual selection takes precedence over a pending one.
    if (const Row* row = selected_row())
        remembered = row->path;
    std::vector<Row> next;
    if (root)
        push_children(*root, 0, next, cx);
    rows = std::move(next);
    selected.reset();
    pending_selection.reset();
    if (!remembered)
        return;
    if (auto ix = row_of(*remembered)) {
        selected = ix;
        // The scroll request is used up here, so later rebuilds keep the selection without moving
        // the view.
        if (std::exchange(pending_scroll, false))
            bring_into_view(*ix);
        return;
    }
    // The row may only be waiting for a listing of one of its folders.
    for (const auto& [dir, gen] : reading)
        if (gen == generation && remembered->has_parent_path() &&
            sys::file_primitives::at_or_below(remembered->parent_path(), dir)) {
            // With "/p/a/b.txt" remembered and "/p" still being read, the row may yet appear, so
            // the path waits for the next rebuild. Once no current read covers its parent folder,
            // the selection is given up.
            pending_selection = remembered;
            return;
        }
    pending_scroll = false;
}

std::optional<std::size_t> FileTree::row_of(const fs::path& path) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].path == path)
            return i;
    return std::nullopt;
}

// The pointer refers into `rows` and is good only until the next rebuild.
const Row* FileTree::selected_row() const {
    return selected && *selected < rows.size() ? &rows[*selected] : nullptr;
}

// An explicit choice cancels a reveal that is still waiting, so a late listing cannot move the
// selection away.
void FileTree::select(std::optional<std::size_t> index) {
    selected = index;
    pending_selection.reset();
    pending_scroll = false;
}

void FileTree::bring_into_view(std::size_t index) {
    scroll_handle.bring_into_view(index, gui::ScrollAlign::Center, false);
}

void FileTree::toggle(std::size_t index, Context<FileTree>& cx) {
    if (index >= rows.size() || !rows[index].is_dir)
        return;
    const fs::path& path = rows[index].path;
    // `path` refers into `rows`, so it must be used before rebuild replaces them. Open folders
    // below a closed one stay in `expanded` and reappear open with it.
    if (!expanded.erase(path))
        expanded.insert(path);
    rebuild(cx);
    cx.notify();
}

// An open folder is closed first; otherwise the selection moves to the parent's row. The root has
// no row of its own, so a closed top-level entry stays selected.
void FileTree::collapse(Context<FileTree>& cx) {
    const Row* row = selected_row();
    if (!row)
        return;
    if (row->is_dir && row->expanded) {
        toggle(*selected, cx);
        return;
    }
    if (!row->path.has_parent_path())
        return;
    if (auto ix = row_of(row->path.parent_path())) {
        select(ix);
        bring_into_view(*ix);
        cx.notify();
    }
}

void FileTree::collapse_all(Context<FileTree>& cx) {
    expanded.clear();
    if (root)
        expanded.insert(*root);
    rebuild(cx);
    cx.notify();
}

// Opens each folder from the target's parent up to the root: with root "/p", the path "/p/a/b.txt"
// opens "/p/a" and "/p". The folders are gathered before any is opened, so a path outside the
// root, or the root itself, changes nothing.
void FileTree::reveal(const fs::path& path, Context<FileTree>& cx) {
    if (!root)
        return;
    fs::path target = normalized_target(path);
    std::vector<fs::path> opened;
    for (fs::path dir = target.parent_path();; dir = dir.parent_path()) {
        if (!sys::file_primitives::at_or_below(dir, *root))
            return; // outside the root: nothing changes
        opened.push_back(dir);
        if (dir == *root || !dir.has_parent_path() || dir.parent_path() == dir)
            break;
    }
    expanded.insert(opened.begin(), opened.end());
    selected.reset();
    // The target is left pending because its folders may not be listed yet; rebuild selects it at
    // once if its row exists, or after the reads that bring it in.
    pending_selection = target;
    pending_scroll = true;
    rebuild(cx);
    cx.notify();
}

// Renaming "/p/a" to "/p/b" turns an open "/p/a/x" into "/p/b/x"; with no `to`, open folders that
// went to the Trash are dropped. `root` is not rewritten here, as set_root does that. The followed
// path is worked out before refresh replaces the rows.
void FileTree::relocate(const fs::path& from, const std::optional<fs::path>& to,
                        Context<FileTree>& cx) {
    std::optional<fs::path> follow;
    if (const Row* row = selected_row())
        follow = sys::file_primitives::moved_path(row->path, from, to);
    std::set<fs::path> next;
    for (const auto& p : expanded)
        if (auto moved = sys::file_primitives::moved_path(p, from, to))
            next.insert(std::move(*moved));
    expanded = std::move(next);
    refresh(cx);
    if (follow)
        reveal(*follow, cx);
}

void FileTree::open_selected(Context<FileTree>& cx) {
    const Row* row = selected_row();
    if (!row)
        return;
    if (row->is_dir) {
        toggle(*selected, cx);
        return;
    }
    cx.emit(FileTreeEvent{FileTreeEvent::Kind::Open, row->path, {}});
}

// Rename and Trash need a selected row and act on it. The other kinds want a folder: with
// "/p/a/x.txt" selected they get "/p/a", with a folder that folder, and with no selection the
// root. Without a target no event is sent.
void FileTree::request_operation(FileOperationKind kind, Context<FileTree>& cx) {
    const Row* row = selected_row();
    std::optional<fs::path> target;
    if (kind == FileOperationKind::Rename || kind == FileOperationKind::Trash) {
        if (row)
            target = row->path;
    } else if (row) {
        if (row->is_dir)
            target = row->path;
        else if (row->path.has_parent_path())
            target = row->path.parent_path();
    } else {
        target = root;
    }
    if (!target)
        return;
    FileOperation op{*target, kind};
    cx.emit(FileTreeEvent{FileTreeEvent::Kind::Operation, op.path, op});
}

namespace {
void write_text(App& app, std::string text) {
    gui::ClipboardContent content;
    content.entries.push_back(gui::ClipboardText{std::move(text), std::nullopt});
    app.write_clipboard(content);
}
} // namespace

void FileTree::copy_path(Context<FileTree>& cx) {
    if (const Row* row = selected_row())
        write_text(cx.app(), display(row->path));
}

void FileTree::copy_relative_path(Context<FileTree>& cx) {
    const Row* row = selected_row();
    if (!row)
        return;
    fs::path shown = row->path;
    // With root "/p", "/p/a/x" is copied as "a/x". The root itself would come out as ".", so it
    // keeps its full path, as does a row when no root is set.
    if (root && sys::file_primitives::at_or_below(row->path, *root) && row->path != *root)
        shown = row->path.lexically_relative(*root);
    write_text(cx.app(), display(shown));
}

void FileTree::select_next(Context<FileTree>& cx) {
    step(ui::list_panel::Direction::Next, cx);
}

void FileTree::select_previous(Context<FileTree>& cx) {
    step(ui::list_panel::Direction::Previous, cx);
}

void FileTree::step(ui::list_panel::Direction dir, Context<FileTree>& cx) {
    auto ix = ui::list_panel::step(selected, rows.size(), dir, ui::list_panel::Wrap::Clamp);
    if (!ix)
        return;
    select(*ix);
    bring_into_view(*ix);
    cx.notify();
}

// The counterpart of collapse: a closed folder opens, and an open one passes the selection to the
// next row, which is its first child if any are listed.
void FileTree::expand(Context<FileTree>& cx) {
    const Row* row = selected_row();
    if (!row || !row->is_dir)
        return;
    if (!row->expanded) {
        toggle(*selected, cx);
        return;
    }
    if (*selected + 1 < rows.size()) {
        select(*selected + 1);
        cx.notify();
    }
}

} // namespace kiv::workspace::file_tree
