// Notes export: the drafts of a view as Markdown on the clipboard.
#include "review/notes.h"
#include "review/diff_view.h"

namespace kiv::review::diff_view {

void DiffView::export_notes(gui::Context<DiffView>& cx) {
    if (drafts().empty()) {
        cx.emit(DiffViewEvent(Notice{std::string(NO_NOTES), true}));
        return;
    }
    cx.app().write_clipboard(gui::ClipboardContent::plain(
        notes_markdown(notes_title(source()), drafts(), loaded().get())));
    const std::size_t n = drafts().size();
    cx.emit(DiffViewEvent(Notice{
        "Copied " + std::to_string(n) + " note" + (n == 1 ? "" : "s") + " as Markdown", false}));
}

} // namespace kiv::review::diff_view
