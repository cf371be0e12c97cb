// The prompt of a file command: a name field, or the Trash confirmation, as the window's modal.
#include "workspace/file_operations.h"

#include "base/utf8.h"
#include "workspace/workspace.h"
#include "workspace/pickers/picker.h"

#include <fmt/format.h>

namespace kiv::workspace {

namespace fs = std::filesystem;
using file_operations::FileOperation;
using file_operations::FileOperationKind;
using gui::App;
using gui::Context;
using gui::Window;

namespace {

// The order of the Trash rows is a contract with show_file_operation, whose confirm handler takes
// item 0 as "Cancel" and anything else as consent. The naming commands have a single row, whose
// detail line shows the message of the failed attempt when there was one.
std::vector<PickerItem> prompt_rows(FileOperationKind kind,
                                    const std::optional<file_operations::Retry>& retry) {
    auto row = [](std::string label, std::optional<std::string> detail) {
        PickerItem item;
        item.label = std::move(label);
        item.detail = std::move(detail);
        item.always_shown = true;
        return item;
    };
    if (kind == FileOperationKind::Trash)
        return {row("Cancel", std::nullopt),
                row("Move to Trash", "Open files will remain as unsaved drafts.")};
    return {row(std::string(file_operations::label(kind)),
                retry ? retry->message : "Enter a name, then press Enter")};
}

// A retry wins over the kind of command, so that the user corrects the name just typed instead of
// starting over. Otherwise only Rename has a name to begin with; the other kinds open an empty
// field.
std::string prefilled_name(const FileOperation& request,
                           const std::optional<file_operations::Retry>& retry) {
    if (retry)
        return retry->name;
    if (request.kind != FileOperationKind::Rename)
        return {};
    // A path that ends in a separator has an empty last component, and "." or ".." is no name that
    // check_name would accept, so the field then starts empty.
    const fs::path name = request.path.filename();
    if (name.empty() || name == "." || name == "..")
        return {};
    return text::utf8::sanitize(name.native());
}

} // namespace

// Builds the modal for a first attempt, or for a repeated one when `retry` is set. Nothing on disk
// changes here: the confirmed request goes on to run_confirmed.
void Workspace::show_file_operation(const FileOperation& request,
                                    std::optional<file_operations::Retry> retry, Window& window,
                                    Context<Workspace>& cx) {
    App& app = cx.app();
    const std::string name = prefilled_name(request, retry);
    const std::string title = fmt::format("{}: {}", file_operations::label(request.kind),
                                          text::utf8::sanitize(request.path.native()));
    // The handler runs after this call has returned, so it holds the request by value and names
    // the workspace by a weak handle and the window by its id; run_confirmed copes with either
    // having gone away.
    auto picker =
        Picker::make(app, window, "Name", prompt_rows(request.kind, retry),
                     [request, me = cx.weak(), window_id = window.id()](
                         std::size_t item, bool, const std::string& query, Window&, App& a) {
                         if (request.kind == FileOperationKind::Trash && item == 0)
                             return; // "Cancel": the closed prompt gives the focus back to the tab
                         // After the update that confirmed, so that the prompt has closed.
                         a.defer([request, query, me, window_id](App& later) {
                             file_operations::run_confirmed(request, query, me, window_id, later);
                         });
                     });
    picker.update(app, [&](Picker& p, Context<Picker>& pc) {
        p.set_title(title);
        // The name goes in wholly selected, so that typing replaces it.
        p.prefill_query(name, pc);
    });
    cancel_refocus();
    show_picker(picker, window, cx);
}

// The sidebar is handed the subscription. Only Operation events are dealt with here; the tree's
// other events pass through untouched.
void Workspace::subscribe_file_operations(Window& window, Context<Workspace>& cx) {
    sidebar_.listen_for_operations(cx.template subscribe_with_window<file_tree::FileTreeEvent>(
        file_tree(), window,
        [](Workspace&, const gui::Entity<file_tree::FileTree>&, const file_tree::FileTreeEvent& e,
           Window& win, Context<Workspace>& c) {
            if (e.kind != file_tree::FileTreeEvent::Kind::Operation)
                return;
            // The prompt opens after the update that delivered the event. The event is only
            // borrowed, so its operation is copied into the deferred call.
            c.defer_with_window(
                win, [request = e.operation](Workspace& ws, Window& w, Context<Workspace>& wc) {
                    ws.show_file_operation(request, std::nullopt, w, wc);
                });
        }));
}

} // namespace kiv::workspace
