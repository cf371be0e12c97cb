/*
 * Shows the embedded catalogue in a two-pane window: a searchable project list on the left, the
 * selected project's details and licence texts on the right. open activates an existing window or
 * makes one through Licenses::create, which subscribes to the search editor. A text change runs
 * filter and a row click runs select; both update the view's state and notify, and render builds
 * the elements from that state. `filtered` and `selected` hold positions in projects(), which does
 * not change once built, so they stay valid.
 */
#include "licenses/licenses_window.h"

#include "base/utf8.h"
#include "config/actions.h"
#include "config/theme.h"
#include "editor/view.h"
#include "settings/settings.h"
#include "text/case.h"
#include "ui/views/theme_colors.h"

#include <gui/window.h>

namespace kiv::licenses {

using namespace gui;
using ui::to_color;

namespace {

constexpr std::string_view TITLE = "Licenses & Attribution";

// Needs a project with at least one component, which group ensures by adding one as soon as it
// creates a project. The project must have been grouped from this same catalogue.
const Component& lead(const Catalog& catalog, const Project& project) {
    return catalog.components[project.components.front()];
}

// The handler owns its copy of the address, as it outlives this call. The address is tested on the
// click, so one that is not a web address is still drawn as a link but opens nothing.
Div link(std::string label, std::string url, const theme::Theme& t) {
    Div d;
    d.text_color(to_color(t.text_accent))
        .cursor(CursorStyle::PointingHand)
        .hover([](Style& st) { st.text.underline = UnderlineStyle{}; })
        .on_mouse_down(MouseButton::Left,
                       [url = std::move(url)](const MouseDown&, Window&, App& app) {
                           if (is_web_address(url))
                               app.open_url(url);
                       })
        .child(SharedText(std::move(label)));
    return d;
}

// Takes the name, description and links from the lead component alone, while the notices and
// licences are those merged from every component of the project. Licence positions are used
// unchecked, on the strength of the check in decode.
Div document(const Catalog& catalog, const Project& project, const theme::Theme& t) {
    const Component& c = lead(catalog, project);
    Div doc;
    doc.flex_col().padding(rem(1.5f));
    Div name;
    name.text_size(rem(1.5f)).font_weight(700).child(SharedText(c.name));
    doc.child(std::move(name));
    Div description;
    description.margin_top(rem(0.5f))
        .text_color(to_color(t.text_muted))
        .child(SharedText(c.description));
    doc.child(std::move(description));
    Div links;
    links.flex_row()
        .gap(rem(1))
        .margin_top(rem(0.75f))
        .child(link("Project website", c.website, t))
        .child(link("Source", c.source, t));
    doc.child(std::move(links));
    for (const std::string& notice : project.notices) {
        Div block;
        block.margin_top(rem(1)).child(SharedText(notice));
        doc.child(std::move(block));
    }
    for (const LicenseReference& reference : project.licenses) {
        Div section;
        section.flex_col().margin_top(rem(1.5f));
        Div heading;
        heading.text_size(rem(1.125f))
            .font_weight(600)
            .child(SharedText(catalog.licenses[reference.license].name));
        section.child(std::move(heading));
        Div body;
        body.flex_col().gap(rem(0.75f)).margin_top(rem(0.75f)).line_height_multiple(1.45f);
        // paragraphs returns strings of its own, so they do not depend on the temporary licence
        // text and can be moved into the elements.
        for (std::string& paragraph : paragraphs(reference.text(catalog)))
            body.child(SharedText(std::move(paragraph)));
        section.child(std::move(body));
        doc.child(std::move(section));
    }
    return doc;
}

WindowOptions window_options() {
    WindowOptions o;
    o.title = std::string(TITLE);
    o.size = Size{1000, 740};
    o.centered = true;
    // The list pane is fixed at 240 wide, so the narrowest window still leaves about 480 for the
    // document.
    o.min_size = Size{720, 400};
    o.menu_bar = false;
    o.app_id = "kiv";
    return o;
}

} // namespace

bool is_web_address(std::string_view url) {
    auto lower = text::lower_case(url.substr(0, 8));
    return (lower.starts_with("https://") && url.size() > 8) ||
           (lower.starts_with("http://") && url.size() > 7);
}

// Builds the plain text for the clipboard: the lead's details once, then the version and source of
// each component, then the merged notices and licences. Every block ends in a blank line, the last
// one included.
std::string notices_text(const Catalog& catalog, const Project& project) {
    const Component& c = lead(catalog, project);
    std::string out = c.name + "\n\n" + c.description + "\n\n" + c.website + "\n\n";
    for (std::size_t i : project.components) {
        const Component& each = catalog.components[i];
        // A component without a version loses only this line; its source is still listed.
        if (!each.version.empty())
            out += "Version " + each.version + "\n";
        out += each.source + "\n\n";
    }
    for (const std::string& notice : project.notices)
        out += notice + "\n\n";
    for (const LicenseReference& reference : project.licenses)
        out += catalog.licenses[reference.license].name + "\n\n" + reference.text(catalog) + "\n\n";
    return out;
}

std::vector<std::size_t> matching_projects(const Catalog& catalog,
                                           const std::vector<Project>& projects,
                                           std::string_view query) {
    // Trimming comes first, so a query of blanks alone becomes empty and matches every project.
    const std::string needle = text::lower_case(text::utf8::trim(query));
    std::vector<std::size_t> out;
    // Collects positions in `projects`, not copies, in ascending order, so a filtered list keeps
    // the order of the full one. Testing the lead's name is enough, since grouped components share
    // one name.
    for (std::size_t i = 0; i < projects.size(); ++i)
        if (needle.empty() ||
            text::lower_case(lead(catalog, projects[i]).name).find(needle) != std::string::npos)
            out.push_back(i);
    return out;
}

Licenses Licenses::create(Window& window, Context<Licenses>& cx) {
    Licenses me;
    me.search = editor::Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::PlainText,
                                       editor::EditorMode::single_line(), &window);
    me.search.update(cx.app(), [](editor::Editor& e, Context<editor::Editor>&) {
        e.set_placeholder("Find a project\u2026");
    });
    // Typing refilters the list, and cancelling in the search field closes the whole window
    // instead of just clearing the query.
    me.search_subscription = cx.template subscribe_with_window<editor::EditorEvent>(
        me.search, window,
        [](Licenses& view, const Entity<editor::Editor>&, const editor::EditorEvent& ev, Window& w,
           Context<Licenses>& c) {
            if (ev.kind == editor::EditorEvent::TextChanged)
                view.filter(w, c);
            else if (ev.kind == editor::EditorEvent::Cancelled)
                view.close(w, c);
        });
    me.focus_handle = cx.app().new_focus_handle();
    // No text change has arrived yet, so this first call fills the list and selects the first
    // project. It reads the query from `search`, which must exist by now.
    me.filter(window, cx);
    window.focus(me.search.read(cx.app()).focus_handle);
    return me;
}

void Licenses::filter(Window&, Context<Licenses>& cx) {
    const std::string query = search.read(cx.app()).text();
    filtered = matching_projects(catalog(), projects(), query);
    // A new query selects its first match, even if the project selected before still matches. With
    // no match the selection is cleared, which also removes the copy button and empties the
    // document pane.
    selected = filtered.empty() ? std::nullopt : std::optional(filtered.front());
    list_scroll.scroll_to_top();
    // Replaced, not kept, so that the newly selected document does not open at the offset reached
    // in the previous one.
    document_scroll = ScrollControl();
    // The "Copied" label speaks of the earlier selection, so it must not carry over.
    copied = false;
    cx.notify();
}

// `project` is a position in projects(), not a row of the filtered list. The list keeps its scroll
// position here, unlike in filter, so the clicked row stays where it is.
void Licenses::select(std::size_t project, Window&, Context<Licenses>& cx) {
    selected = project;
    document_scroll = ScrollControl();
    copied = false;
    cx.notify();
}

// Does nothing without a valid selection. The flag set here changes the button's label until the
// next filter or select.
void Licenses::copy(Window&, Context<Licenses>& cx) {
    if (!selected || *selected >= projects().size())
        return;
    ClipboardContent content;
    content.entries.push_back(ClipboardText{notices_text(catalog(), projects()[*selected]), {}});
    cx.app().write_clipboard(content);
    copied = true;
    cx.notify();
}

void Licenses::focus_search(Window& window, Context<Licenses>& cx) {
    window.focus(search.read(cx.app()).focus_handle);
}

void Licenses::close(Window& window, Context<Licenses>&) {
    window.close();
}

ElementPtr Licenses::render(Window&, Context<Licenses>& cx) {
    App& app = cx.app();
    auto th = settings::Settings::theme_or_default(app);
    // `t` refers into what `th` holds, so `th` has to stay in scope for as long as `t` is used.
    const theme::Theme& t = *th;
    const Catalog& cat = catalog();
    const std::vector<Project>& all = projects();

    Div root;
    root.key_context("Licenses")
        .track_focus(focus_handle)
        .size_full()
        .flex_row()
        .bg(to_color(t.background))
        .text_size(px(13))
        .text_color(to_color(t.text));
    // Without installed settings the font family is simply left unset.
    if (const auto* s = app.find_global<settings::Settings>())
        root.font_family(s->ui_font().family);
    root.on_action<actions::licenses::FocusSearch>(
        cx.handler([](Licenses& v, const actions::licenses::FocusSearch&, Window& w,
                      Context<Licenses>& c) { v.focus_search(w, c); }));
    root.on_action<actions::licenses::Close>(
        cx.handler([](Licenses& v, const actions::licenses::Close&, Window& w,
                      Context<Licenses>& c) { v.close(w, c); }));

    Div left;
    left.flex_col()
        .width(px(240))
        .shrink(0)
        .h_full()
        .border_sides(Sides<float>{0, 1, 0, 0})
        .border_color(to_color(t.border));
    Div heading;
    heading.padding_x(rem(0.75f))
        .padding_top(rem(0.75f))
        .padding_bottom(rem(0.5f))
        .text_size(rem(0.875f))
        .font_weight(600)
        .child(SharedText("Third-party projects"));
    left.child(std::move(heading));
    Div search_box;
    search_box.margin_x(rem(0.75f))
        .margin_bottom(rem(0.5f))
        .height(px(32))
        .padding_x(rem(0.5f))
        .rounded(6)
        .bg(to_color(t.editor_background))
        .flex_row()
        .items_center()
        .child(editor::editor_view(search));
    left.child(std::move(search_box));
    if (filtered.empty()) {
        Div empty;
        empty.padding_x(rem(0.75f))
            .text_color(to_color(t.text_muted))
            .child(SharedText("No matching projects"));
        left.child(std::move(empty));
    }
    // Captures `th` itself and a weak handle, so it depends neither on render's locals nor keeps
    // the view alive. Once the view is gone it yields no rows.
    auto rows = [me = cx.weak(), th](Range range, Window&, App& a) {
        std::vector<ElementPtr> out;
        auto view = me.lock();
        if (!view)
            return out;
        const Licenses& v = view->read(a);
        // The second bound guards against a range longer than the current matches: for rows 0 to
        // 20 with 5 matches, 5 are built.
        for (std::size_t i = range.start; i < range.end && i < v.filtered.size(); ++i) {
            // Row and project numbers differ under a query: with matches {3, 7}, row 1 shows
            // project 7. The element id follows the row, while the highlight and the click follow
            // the project.
            const std::size_t project = v.filtered[i];
            Div row;
            row.id(ElementId(static_cast<std::uint64_t>(i)))
                .w_full()
                .height(px(LICENSE_ROW_HEIGHT))
                .padding_x(rem(0.75f))
                .flex_row()
                .items_center()
                .overflow_hidden()
                .whitespace_nowrap()
                .text_ellipsis()
                .cursor(CursorStyle::PointingHand)
                .hover([c = to_color(th->element_hover)](Style& st) { st.background = c; });
            if (v.selected == project)
                row.bg(to_color(th->element_selected));
            // Holds the project, not the row, so a click selects what was drawn even if `filtered`
            // has changed since.
            row.on_mouse_down(MouseButton::Left,
                              [me, project](const MouseDown&, Window& w, App& app2) {
                                  (void)me.update(app2, [&](Licenses& l, Context<Licenses>& c) {
                                      l.select(project, w, c);
                                  });
                              });
            row.child(SharedText(lead(catalog(), projects()[project]).name));
            out.push_back(std::move(row));
        }
        return out;
    };
    // The zero basis and minimum height let the list shrink to the space the other parts leave, so
    // a long list scrolls instead of pushing the footer out.
    left.child(fixed_row_list(ElementId("license-projects"), filtered.size(), std::move(rows))
                   .track(list_scroll)
                   .grow(1)
                   .basis(px(0))
                   .min_height(px(0)));
    Div footer;
    footer.padding_x(rem(0.75f))
        .padding_y(rem(0.375f))
        .text_size(rem(0.75f))
        .text_color(to_color(t.text_muted))
        .border_sides(Sides<float>{1, 0, 0, 0})
        .border_color(to_color(t.border))
        .child(SharedText(std::to_string(filtered.size()) + " projects"));
    left.child(std::move(footer));
    root.child(std::move(left));

    Div right;
    right.flex_col().grow(1).basis(px(0)).min_width(px(0)).h_full();
    Div header;
    header.height(px(42))
        .shrink(0)
        .padding_x(rem(1))
        .flex_row()
        .items_center()
        .justify_between()
        .border_sides(Sides<float>{0, 0, 1, 0})
        .border_color(to_color(t.border));
    Div pane_title;
    pane_title.text_size(rem(0.75f))
        .text_color(to_color(t.text_muted))
        .child(SharedText(std::string(TITLE)));
    header.child(std::move(pane_title));
    if (selected) {
        Div button;
        button.id(ElementId("copy-license-notices"))
            .padding_x(rem(0.5f))
            .padding_y(rem(0.25f))
            .rounded(6)
            .text_color(to_color(t.text_accent))
            .cursor(CursorStyle::PointingHand)
            .hover([c = to_color(t.element_hover)](Style& st) { st.background = c; })
            .on_mouse_down(MouseButton::Left,
                           cx.handler([](Licenses& v, const MouseDown&, Window& w,
                                         Context<Licenses>& c) { v.copy(w, c); }))
            .child(SharedText(copied ? "Copied" : "Copy notices"));
        header.child(std::move(button));
    }
    right.child(std::move(header));
    Div pane;
    pane.id(ElementId("license-document"))
        .grow(1)
        .basis(px(0))
        .min_height(px(0))
        .overflow_y_scroll()
        .track_scroll(document_scroll);
    // The bounds test protects the index; without a selection the pane stays empty.
    if (selected && *selected < all.size())
        pane.child(document(cat, all[*selected], t));
    right.child(std::move(pane));
    root.child(std::move(right));
    return root;
}

void open(App& app) {
    app.activate(true);
    // Keeps to one window: the first one that holds a Licenses view is brought forward, with its
    // query and selection as they were, and nothing new is opened.
    for (const auto& w : app.windows())
        if (w.downcast<Licenses>(app)) {
            if (Window* window = w.get(app))
                window->activate();
            return;
        }
    (void)app.open_window<Licenses>(window_options(), [](Window& window, App& a) {
        return a.make<Licenses>(
            [&](Context<Licenses>& cx) { return Licenses::create(window, cx); });
    });
}

} // namespace kiv::licenses
