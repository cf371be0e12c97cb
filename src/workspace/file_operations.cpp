/*
 * Carries out a confirmed create, rename or trash request from the file tree prompt, then brings
 * every workspace window up to date. Control enters at run_confirmed, which reads still-loading
 * files on the background executor and comes back to the main thread for perform. There the name
 * is checked, the disk changed and the windows refreshed. complete then either reopens the prompt
 * with the error or reveals the result. The window and workspace are looked up again after the
 * read, since both can go away while it runs.
 */
#include "workspace/file_operations.h"

#include "base/path.h"
#include "base/utf8.h"
#include "sys/files.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <gui/task.h>

#include <fmt/format.h>

namespace kiv::workspace::file_operations {

using sys::file_primitives::at_or_below;

namespace fs = std::filesystem;
using gui::App;
using gui::Context;
using gui::Window;

namespace {

constexpr std::string_view NAME_RULE = "Enter one file or folder name without path separators";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

bool is_dot_component(const fs::path& name) {
    return name == "." || name == "..";
}

// The request path without separators at its end (but a lone root kept).
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    // The size test stops at one character, so "/" and "//" both end as "/" and never as an empty
    // path, while "/p/src//" becomes "/p/src".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The error as the user reads it: every link of its chain.
Error as_shown(const Error& error) {
    // complete() shows only message(), so the whole chain is flattened into that one message here.
    return Error(error.alternate());
}

} // namespace

std::string_view label(FileOperationKind kind) {
    switch (kind) {
    case FileOperationKind::NewFile:
        return "New file";
    case FileOperationKind::NewFolder:
        return "New folder";
    case FileOperationKind::Rename:
        return "Rename";
    case FileOperationKind::Trash:
        return "Move to Trash";
    }
    return "";
}

std::vector<WindowEntry> window_list(App& app) {
    std::vector<WindowEntry> out;
    for (const gui::AnyWindowRef& any : app.windows()) {
        auto window = any.downcast<Workspace>(app);
        // Windows whose root is some other view are passed over, as are those whose root is no
        // longer available.
        if (!window)
            continue;
        auto root = window->root(app);
        if (!root)
            continue;
        const Workspace& ws = root->read(app);
        out.push_back({*window, ws.project_root() ? std::optional(normalize(*ws.project_root()))
                                                  : std::nullopt});
    }
    return out;
}

// Only the parent goes through normalize; the last component keeps its exact spelling, because it
// names the entry to be moved. "/p/src/a.txt/" gives normalize("/p/src") / "a.txt".
fs::path source_of(const fs::path& request) {
    const fs::path path = without_trailing_separators(request);
    const fs::path name = path.filename();
    // "." and ".." name a folder through its parents: the whole path says which.
    if (is_dot_component(name))
        return normalize(path);
    // A root such as "/" has no file name, and a bare "a.txt" has no parent to normalise, so both
    // are returned as they are.
    if (name.empty() || !path.has_parent_path() || path.parent_path() == path)
        return path;
    return normalize(path.parent_path()) / name;
}

// Files that a trash request would take away while tabs are still loading them, gathered over all
// workspace windows. Trashing "/p/src" picks up a tab loading "/p/src/a.cpp". The set keeps one
// entry for a file loading in several tabs. Other kinds of request give an empty set.
std::set<fs::path> pending_trash_files(const FileOperation& request, const App& app) {
    std::set<fs::path> out;
    if (request.kind != FileOperationKind::Trash)
        return out;
    const fs::path target = source_of(request.path);
    for (const gui::AnyWindowRef& any : app.windows()) {
        auto window = any.downcast<Workspace>(app);
        auto root = window ? window->root(app) : std::nullopt;
        if (!root)
            continue;
        for (const auto& pane : root->read(app).root().panes())
            for (const auto& tab : pane.read(app).items)
                if (auto loading = tab.item.as<LoadingFile>()) {
                    const LoadingFile& l = loading->read(app);
                    if (!l.pending_snapshot() && at_or_below(l.path(), target))
                        out.insert(l.path());
                }
    }
    return out;
}

Status check_name(std::string_view name) {
    // The explicit length 5 keeps the trailing NUL in the set of refused characters; built from
    // the literal alone, the view would stop before it. Names made only of blanks are refused too,
    // but a name with blanks around it passes untrimmed.
    const bool refused = text::utf8::trim(name).empty() || name == "." || name == ".." ||
                         name.find_first_of(std::string_view("/\\\n\r\0", 5)) != name.npos;
    if (refused)
        return fail(std::string(NAME_RULE));
    return ok();
}

// Runs on the main thread and returns the normalised path of the created or renamed entry, or an
// empty optional for Trash. Every failure returns before the windows are refreshed.
Result<std::optional<fs::path>> perform(const FileOperation& request, const std::string& name,
                                        const Preloaded& preloaded, App& app) {
    const fs::path source = source_of(request.path);
    std::optional<fs::path> target;
    switch (request.kind) {
    case FileOperationKind::Trash:
        break;
    case FileOperationKind::Rename: {
        const fs::path last = source.filename();
        const std::string& bytes = last.native();
        bool unchanged_odd_name = false;
        // Applies only when the current name is not valid UTF-8. For the bytes "a\xFF" the prompt
        // shows "a" and U+FFFD: that text back means no change, while any other name containing
        // U+FFFD is refused, since it would put the replacement character on disk.
        if (!last.empty() && !is_dot_component(last) && !text::utf8::is_valid(bytes)) {
            // The prompt showed U+FFFD for the bad bytes: the text as shown means "keep it".
            if (name == text::utf8::sanitize(bytes))
                unchanged_odd_name = true;
            else if (name.find(REPLACEMENT) != std::string::npos)
                return fail(fmt::format("This name contains characters that cannot be displayed. "
                                        "Enter a complete new name without {}",
                                        REPLACEMENT));
        }
        if (unchanged_odd_name) {
            // Leaves the switch before check_name, so the original bytes are kept and the
            // comparison with source below ends the operation.
            target = source;
            break;
        }
        TRY(check_name(name));
        if (!source.has_parent_path() || source.parent_path() == source)
            return fail("Cannot rename a filesystem root");
        target = source.parent_path() / name;
        break;
    }
    case FileOperationKind::NewFile:
    case FileOperationKind::NewFolder:
        TRY(check_name(name));
        // For a new entry the request path is the folder that receives it: "/p/src" with "a.txt"
        // gives "/p/src/a.txt".
        target = source / name;
        break;
    }

    // Taken before the disk is touched; the same list serves relocate and the refresh at the end.
    const std::vector<WindowEntry> windows = window_list(app);
    switch (request.kind) {
    case FileOperationKind::NewFile:
        if (Status created = sys::create_empty_file(*target); !created)
            return fail(as_shown(created.error()));
        break;
    case FileOperationKind::NewFolder:
        if (Status created = sys::create_directory(*target); !created)
            return fail(as_shown(created.error()));
        break;
    case FileOperationKind::Rename:
    case FileOperationKind::Trash:
        // A name confirmed unchanged: nothing to move; the asking window still reveals it.
        if (target && same_normal_path(*target, source))
            return std::optional(normalize(*target));
        // Checked before relocate, so an entry that has disappeared since the prompt opened is
        // reported and nothing is moved.
        if (auto found = sys::link_status(source); !found)
            return fail(as_shown(found.error()));
        if (Status moved = relocate(source, target, preloaded, windows, app); !moved)
            return fail(as_shown(moved.error()));
        break;
    }

    // The result is ignored on purpose: a window that can't be updated must not turn a finished
    // disk operation into a failure.
    for (const WindowEntry& entry : windows)
        (void)entry.window.update(app, [](Workspace& ws, Window&, Context<Workspace>& cx) {
            window_services::refresh(ws, cx);
        });
    if (!target)
        return std::optional<fs::path>();
    return std::optional(normalize(*target));
}

namespace {

// The prompt's answer back in the window: a toast and the prompt again, or the result revealed.
void complete(const FileOperation& request, const std::string& name,
              const Result<std::optional<fs::path>>& result, Window& window, Workspace& ws,
              Context<Workspace>& cx) {
    if (!result) {
        const std::string& message = result.error().message();
        ws.toast(fmt::format("{} failed: {}", label(request.kind), message), true, cx);
        // The prompt comes back with the name as typed, so the user can correct it, and with the
        // message cut to one line.
        ws.show_file_operation(
            request, Retry{name, text::utf8::one_line(message, text::utf8::SHOWN_LINE_LIMIT)},
            window, cx);
        return;
    }
    ws.cancel_refocus();
    window_services::refresh_and_reveal(ws, *result, cx);
    // The inner optional is tested as well, since a successful result can hold no path.
    if (request.kind == FileOperationKind::NewFile && *result)
        ws.open_file_with(**result, OpenTarget{}, std::nullopt, window, cx);
    else
        window_services::focus_tree(ws, window, cx);
    cx.notify();
}

} // namespace

void run_confirmed(FileOperation request, std::string name, gui::WeakEntity<Workspace> workspace,
                   std::uint64_t window_id, App& app) {
    std::vector<fs::path> reads;
    for (const fs::path& path : pending_trash_files(request, app))
        reads.push_back(path);
    // Read the way a tab reads: never blocking on a path that became a FIFO or a device.
    auto read = app.background([reads = std::move(reads)]() -> Result<Preloaded> {
        Preloaded out;
        for (const fs::path& path : reads) {
            LoadRequest load{path, true};
            // One failed load ends the whole read with its error, and then perform is not called:
            // nothing is trashed. An outcome other than a text buffer is merely left out of the
            // map.
            LoadOutcome outcome = TRY(load_document(load));
            if (auto* buffer = std::get_if<text::Buffer>(&outcome))
                out.emplace(path, std::move(*buffer));
        }
        return out;
    });
    app.spawn([request = std::move(request), name = std::move(name), workspace, window_id,
               read = std::move(read)](gui::AppRef ref) mutable -> gui::Task<void> {
           Result<Preloaded> preloaded = co_await std::move(read);
           (void)ref.update([&](App& a) {
               auto window = gui::AnyWindowRef(window_id).downcast<Workspace>(a);
               auto ws = workspace.lock();
               // The window must still hold the same workspace that asked; the id comparison
               // catches one whose root was replaced during the read.
               if (!window || !ws || window->root(a)->id() != ws->id())
                   return; // the window closed meanwhile: nothing is done, nothing said
               Result<std::optional<fs::path>> result =
                   preloaded ? perform(request, name, *preloaded, a)
                             : Result<std::optional<fs::path>>(fail(as_shown(preloaded.error())));
               (void)window->update(a, [&](Workspace& w, Window& win, Context<Workspace>& cx) {
                   complete(request, name, result, win, w, cx);
               });
           });
       })
        .detach();
}

} // namespace kiv::workspace::file_operations
