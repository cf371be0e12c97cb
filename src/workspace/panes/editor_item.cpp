/*
 * Adapts the text editor to the generic tab interface of the panes. Each ItemTraits function reads
 * the editor's current state and turns it into something the window understands: an icon, status
 * bar values, a debug dump, a notice or the element to draw. None of them stores anything, so each
 * call reflects the editor at that moment.
 */
#include "workspace/panes/editor_item.h"

#include "editor/view.h"

#include "base/utf8.h"
#include "syntax/language.h"
#include "ui/views/icons.h"
#include "workspace/panes/settings_link.h"

namespace kiv::workspace {

using namespace gui;

// Maps a language to an icon name. The switch has no default, so a compiler can warn about a
// language that is not listed; the return after it covers such a value at run time.
std::string_view language_icon(syntax::LanguageId id) {
    using L = syntax::LanguageId;
    switch (id) {
    case L::PlainText:
        return "lang-txt";
    case L::Rust:
        return "lang-rs";
    case L::Go:
        return "lang-go";
    case L::Ruby:
        return "lang-rb";
    case L::Corvane:
        return "lang-corv";
    case L::Python:
        return "lang-py";
    case L::Php:
    // Variants of one language share its icon, as with the two Markdown ids below.
    case L::PhpOnly:
        return "lang-php";
    case L::JavaScript:
        return "lang-js";
    case L::TypeScript:
        return "lang-ts";
    case L::Tsx:
        return "lang-tsx";
    case L::Markdown:
    case L::MarkdownInline:
        return "lang-md";
    case L::Json:
        return "lang-json";
    case L::Sql:
        return "lang-sql";
    case L::Toml:
        return "lang-toml";
    case L::Yaml:
        return "lang-yaml";
    case L::Bash:
        return "lang-sh";
    case L::Html:
        return "lang-html";
    case L::Css:
        return "lang-css";
    case L::C:
        return "lang-c";
    case L::Cpp:
        return "lang-cpp";
    case L::Swift:
        return "lang-swift";
    case L::Java:
        return "lang-java";
    case L::Diff:
        return "lang-diff";
    }
    return "lang-txt";
}

std::optional<std::string> ItemTraits<editor::Editor>::icon(const editor::Editor& e, const App&) {
    // The path decides when there is one; an unsaved buffer falls back on its language.
    if (e.buffer().path)
        return std::string(ui::icon_for_path(*e.buffer().path));
    return std::string(language_icon(e.language()));
}

std::optional<EditorStatus> ItemTraits<editor::Editor>::editor_status(const editor::Editor& e,
                                                                      const App&) {
    EditorStatus s;
    auto primary = e.selections.primary();
    auto counts = e.caret_counts();
    s.line = counts.line + 1;
    s.column = counts.column;
    s.cursors = e.selections.size();
    // A selected length is reported for a single, non-empty selection; with several cursors or a
    // bare caret the field keeps its default.
    if (s.cursors == 1 && !primary.is_caret())
        s.selected = counts.range_chars;
    s.crlf = e.buffer().had_crlf;
    s.soft_wrap = e.soft_wrap;
    s.has_path = bool(e.buffer().path);
    // PhpOnly is reported under the plain text name, although language_icon gives it the PHP icon.
    auto lang =
        e.language() == syntax::LanguageId::PhpOnly ? syntax::LanguageId::PlainText : e.language();
    s.language = std::string(syntax::language(lang).name);
    if (e.highlighter().too_large())
        s.language += " (not highlighted: too large)";
    return s;
}

std::optional<nlohmann::json> ItemTraits<editor::Editor>::debug_state(const editor::Editor& e,
                                                                      const App&) {
    // Selections keep their direction: a head before its anchor means the text was selected
    // backwards.
    nlohmann::json sel = nlohmann::json::array();
    for (auto& s : e.selections.selections)
        sel.push_back({{"anchor", s.anchor}, {"head", s.head}});
    nlohmann::json out;
    out["text"] = e.buffer().text_in(0, e.buffer().len());
    out["selections"] = sel;
    out["scroll_line"] = e.scroll_line;
    out["dirty"] = e.buffer().is_modified();
    out["search"] = e.search.query;
    out["matches"] = e.search.matches.size();
    // The JSON library throws when it dumps a string that is not valid UTF-8, and a native path
    // may hold such bytes, so it is sanitized first. A buffer without a path gives null, which
    // keeps the key present.
    if (e.buffer().path)
        out["path"] = text::utf8::sanitize(e.buffer().path->native());
    else
        out["path"] = nullptr;
    return out;
}

// Narrows editor events to the notices a pane knows. Reconciled and TitleChanged both become
// FileState, and an event without a counterpart yields nullopt.
std::optional<ItemNotice> ItemTraits<editor::Editor>::notice(const editor::EditorEvent& ev) {
    switch (ev.kind) {
    case editor::EditorEvent::TextChanged:
        return ItemNotice::Changed;
    case editor::EditorEvent::SelectionsChanged:
        return ItemNotice::Selection;
    case editor::EditorEvent::Saved:
        return ItemNotice::Saved;
    case editor::EditorEvent::Reconciled:
    case editor::EditorEvent::TitleChanged:
        return ItemNotice::FileState;
    default:
        return std::nullopt;
    }
}

ElementPtr ItemTraits<editor::Editor>::element(const Entity<editor::Editor>& e, App&) {
    return editor::editor_view(e);
}

} // namespace kiv::workspace
