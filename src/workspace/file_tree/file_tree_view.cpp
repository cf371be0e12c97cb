// The drawing of the file tree in the sidebar: a header with the folder's name and the four
// operation buttons, then the rows (or the empty state of a window without a folder), and the
// tree's keyboard actions and mouse gestures.
#include "workspace/file_tree/file_tree.h"

#include "base/utf8.h"
#include "config/actions.h"
#include "config/theme.h"
#include "text/case.h"
#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"
#include "ui/views/tooltip.h"
#include "ui/views/truncated_text.h"

#include <fmt/format.h>

#include <memory>

namespace kiv::workspace::file_tree {

namespace fs = std::filesystem;
using namespace gui;
using ui::to_color;

namespace {

constexpr float HEADER_HEIGHT = 32;
constexpr float ROW_HEIGHT = 24;
constexpr float BUTTON_SIZE = 20;
// A button with nothing to act on is faded, not removed, so the others keep their places.
constexpr float DISABLED_OPACITY = 0.35f;

// The header's title: the root's last component upper-cased, or the whole root when it has no
// normal last component.
std::string header_title(const std::optional<fs::path>& root) {
    if (!root)
        return {};
    // The last component of "/srv/notes" gives "NOTES"; for "/" it is empty, so the whole root is
    // shown instead.
    fs::path name = root->filename();
    std::string shown = name.empty() || name == "." || name == ".."
                            ? text::utf8::sanitize(root->native())
                            : text::utf8::sanitize(name.native());
    return text::upper_case(shown);
}

// One header button. The action name just feeds the tooltip: a click goes straight to
// request_operation with kind.
struct OperationButton {
    const char* icon;
    const char* label;
    const char* action;
    FileOperationKind kind;
    const char* id;
};

// In the order the header shows them, left to right.
constexpr OperationButton OPERATION_BUTTONS[] = {
    {"plus", "New file", "filetree::NewFileHere", FileOperationKind::NewFile, "tree-new-file"},
    {"folder", "New folder", "filetree::NewFolderHere", FileOperationKind::NewFolder,
     "tree-new-folder"},
    {"pencil", "Rename", "filetree::Rename", FileOperationKind::Rename, "tree-rename"},
    {"trash-2", "Move to Trash", "filetree::Trash", FileOperationKind::Trash, "tree-trash"},
};

// A disabled button keeps its icon and tooltip but gets no pointer cursor, hover colour or click
// handler, so nothing has to check enabled at the click.
Div operation_button(const OperationButton& b, bool enabled, const theme::Theme& t,
                     const WeakEntity<FileTree>& me) {
    Div button;
    button.id(ElementId(b.id))
        .size(px(BUTTON_SIZE))
        .flex_none()
        .flex_row()
        .items_center()
        .justify_center()
        .rounded(4)
        .opacity(enabled ? 1.0f : DISABLED_OPACITY)
        .tooltip(ui::tooltip(SharedText(b.label), std::string(b.action)))
        .child(ui::icon_sized(b.icon, to_color(t.text_muted), 14));
    if (enabled)
        button.cursor(CursorStyle::PointingHand)
            .hover([c = to_color(t.element_hover)](Style& st) { st.background = c; })
            .on_mouse_down(MouseButton::Left,
                           [me, kind = b.kind](const MouseDown&, Window&, App& a) {
                               (void)me.update(a, [&](FileTree& tree, Context<FileTree>& c) {
                                   // The handler holds its own copy of kind and a weak handle to
                                   // the tree, so it does not keep the tree alive.
                                   tree.request_operation(kind, c);
                               });
                           });
    return button;
}

// A cell that takes the room left in its row and cuts its one line of text with an ellipsis.
Div truncated_cell(std::string text) {
    Div cell;
    // The zero basis and zero minimum width let the cell take its size from the room left, not
    // from its text; a long name is then cut instead of pushing its neighbours out.
    cell.grow(1).shrink(1).basis(px(0)).min_width(px(0)).overflow_hidden().child(
        ui::truncated_text(SharedText(std::move(text))));
    return cell;
}

Div header(const FileTree& tree, const theme::Theme& t, const WeakEntity<FileTree>& me) {
    Div title = truncated_cell(header_title(tree.root));
    Div bar;
    bar.id("tree-header")
        .flex_row()
        .items_center()
        .gap(rem(0.25f))
        .height(px(HEADER_HEIGHT))
        .padding_x(rem(0.75f))
        .flex_none()
        .text_size(TextSize::XSmall())
        .text_color(to_color(t.text_muted))
        .child(std::move(title));
    if (tree.root) {
        const bool has_selection = tree.selected_row() != nullptr;
        for (const OperationButton& b : OPERATION_BUTTONS) {
            // Creating can fall back to the root, while Rename and Trash need an entry and so
            // follow the selection. An index that names no row counts as no selection.
            bool enabled = b.kind == FileOperationKind::NewFile ||
                           b.kind == FileOperationKind::NewFolder || has_selection;
            bar.child(operation_button(b, enabled, t, me));
        }
    }
    return bar;
}

Div empty_state(const theme::Theme& t) {
    Div body;
    body.flex_col()
        .gap(rem(0.25f))
        .padding_x(rem(0.75f))
        .padding_y(rem(0.5f))
        .text_color(to_color(t.text_muted))
        .child(SharedText("No folder open"))
        .child(std::move(
            ui::list_panel::note(fmt::format("{} to open one", ui::pretty_keys("secondary-o")),
                                 to_color(t.text_muted))
                .text_size(TextSize::XSmall())));
    return body;
}

// The colour of a row's name: dimmed when ignored, else by its git status letter.
Color name_color(const Row& row, const FileTree& tree, const theme::Theme& t) {
    // Being ignored wins over any git status the same path may have.
    if (row.ignored)
        return to_color(t.ignored);
    // The match is on the exact path, so a directory is coloured when the map holds the directory
    // itself, not because a file inside it changed.
    auto it = tree.git_status.find(row.path);
    if (it == tree.git_status.end())
        return to_color(t.text);
    switch (it->second) {
    case '?':
    case 'A':
        return to_color(t.created);
    case 'M':
        return to_color(t.modified);
    case 'D':
        return to_color(t.deleted);
    case 'U':
        return to_color(t.conflict);
    default:
        return to_color(t.text);
    }
}

// Draws row i, which must exist. The mouse handlers keep the index and a weak handle, not a
// reference to the Row, because the rows can be rebuilt between drawing and click.
Div tree_row(std::size_t i, const FileTree& tree, bool focused, const theme::Theme& t,
             const WeakEntity<FileTree>& me) {
    const Row& row = tree.rows[i];
    Div el = ui::list_panel::row(i, ROW_HEIGHT);
    // Each level indents by 14 pixels from a base of 8: depth 0 starts at 8, depth 2 at 36.
    el.gap(rem(0.25f))
        .padding_left(px(8 + 14 * float(row.depth)))
        .padding_right(rem(0.5f))
        .cursor(CursorStyle::PointingHand)
        .hover([c = to_color(t.ghost_element_hover)](Style& st) { st.background = c; });
    // An empty selection equals no index. Without focus the selected row gets the hover colour
    // instead of the stronger selection colour.
    if (tree.selected == i)
        el.bg(focused ? to_color(t.element_selected) : to_color(t.element_hover));
    const Color muted = to_color(t.text_muted);
    // A file gets this cell too, left empty, so that its icon lines up with those of directories
    // at the same depth.
    Div chevron;
    chevron.width(px(12)).flex_none().flex_row().items_center();
    if (row.is_dir)
        chevron.child(ui::icon_sized(row.expanded ? "chevron-down" : "chevron-right", muted, 12));
    el.child(std::move(chevron));
    const Color color = name_color(row, tree, t);
    if (row.is_dir)
        el.child(ui::icon_sized(row.expanded ? "folder-open" : "folder", muted, 14));
    else
        el.child(ui::icon_sized(ui::icon_for_path(row.path), color.faded(0.8f), 14));
    el.child(truncated_cell(row.name).text_color(color));
    el.on_mouse_down(MouseButton::Left, [me, i](const MouseDown& ev, Window& w, App& a) {
        (void)me.update(a, [&](FileTree& tree, Context<FileTree>& c) {
            tree.select(i);
            tree.focus_handle.focus(w);
            // There may be fewer rows now than when this one was drawn. select accepts an index
            // that names no row, but rows[i] must not be read with one.
            if (i < tree.rows.size()) {
                // A press anywhere on a directory row toggles it, not just on the chevron.
                // Toggling can change rows, so rows[i] is not read afterwards.
                if (tree.rows[i].is_dir)
                    tree.toggle(i, c);
                else
                    c.emit(FileTreeEvent{ev.mods.primary() ? FileTreeEvent::Kind::OpenInSplit
                                                           : FileTreeEvent::Kind::Open,
                                         tree.rows[i].path,
                                         {}});
            }
            // select takes no context and cannot ask for a redraw itself, so the handler does.
            c.notify();
        });
    });
    // The right button just moves the selection: this handler toggles and opens nothing and leaves
    // the focus alone.
    el.on_mouse_down(MouseButton::Right, [me, i](const MouseDown&, Window&, App& a) {
        (void)me.update(a, [&](FileTree& tree, Context<FileTree>& c) {
            tree.select(i);
            c.notify();
        });
    });
    return el;
}

// Binds the actions to the root element of the current render; as render builds a new root each
// time, it has to call this each time.
void register_tree_actions(Div& root, Context<FileTree>& cx) {
    namespace ft = kiv::actions::filetree;
    using ui::list_panel::bind;
    using T = FileTree;
    using C = Context<FileTree>;
    bind<ft::OpenSelected>(root, cx, [](T& t, Window&, C& c) { t.open_selected(c); });
    bind<ft::Expand>(root, cx, [](T& t, Window&, C& c) { t.expand(c); });
    bind<ft::Collapse>(root, cx, [](T& t, Window&, C& c) { t.collapse(c); });
    bind<ft::CollapseAll>(root, cx, [](T& t, Window&, C& c) { t.collapse_all(c); });
    ui::list_panel::bind_stepping(root, cx);
    bind<ft::CopyPath>(root, cx, [](T& t, Window&, C& c) { t.copy_path(c); });
    bind<ft::CopyRelativePath>(root, cx, [](T& t, Window&, C& c) { t.copy_relative_path(c); });
    // With no row selected this does nothing.
    bind<ft::RevealInFinder>(root, cx, [](T& t, Window&, C& c) {
        if (const Row* row = t.selected_row())
            c->show_in_file_manager(row->path.native());
    });
    bind<ft::NewFileHere>(
        root, cx, [](T& t, Window&, C& c) { t.request_operation(FileOperationKind::NewFile, c); });
    bind<ft::NewFolderHere>(root, cx, [](T& t, Window&, C& c) {
        t.request_operation(FileOperationKind::NewFolder, c);
    });
    // Rename and Trash stay bound when nothing is selected, unlike their header buttons, so that
    // case is left to request_operation.
    bind<ft::Rename>(
        root, cx, [](T& t, Window&, C& c) { t.request_operation(FileOperationKind::Rename, c); });
    bind<ft::Trash>(root, cx,
                    [](T& t, Window&, C& c) { t.request_operation(FileOperationKind::Trash, c); });
}

} // namespace

ElementPtr FileTree::render(Window& window, Context<FileTree>& cx) {
    const ui::list_panel::Style st = ui::list_panel::style(cx.app());
    // The row callback below captures this handle by value, not the reference t, so the theme it
    // reads does not depend on a local of this call.
    const auto th = st.theme;
    const theme::Theme& t = *th;

    Div root_el = ui::list_panel::root("FileTree", focus_handle, st, &theme::Theme::surface);
    register_tree_actions(root_el, cx);
    root_el.child(header(*this, t, cx.weak()));
    if (!root) {
        root_el.child(empty_state(t));
        return root_el;
    }
    // The list asks for rows by index through the second callback, and the first lets it read the
    // current row count from the tree. Focus is sampled here, so the highlight follows a focus
    // change at the next render. The scroll handle belongs to the tree and so carries the position
    // from one render to the next. The zero minimum height lets the list be smaller than its rows
    // and scroll.
    root_el.child(
        ui::list_panel::fixed_rows(
            ElementId("file-tree"), rows.size(), cx.weak(),
            [](const FileTree& ft) { return ft.rows.size(); },
            [th, me = cx.weak(), focused = focus_handle.is_focused(window)](
                const FileTree& ft, std::size_t i) { return tree_row(i, ft, focused, *th, me); })
            .track(scroll_handle)
            .flex_1()
            .min_height(px(0)));
    return root_el;
}

} // namespace kiv::workspace::file_tree
