/*
 * Turns short icon names, file paths and languages into tinted square icons drawn from the
 * program's embedded SVG files. A path or language is first mapped to an icon name, the name goes
 * through the alias table to an asset path, and an element holding that path paints it. So
 * "photo.png" gives "image", then "file-image", then "icons/file-image.svg". The last function
 * offers the embedded files to the UI framework under such paths. Nothing here keeps state between
 * calls; the tables are constants.
 */
#include "ui/views/icons.h"

#include "assets/assets.h"
#include "base/utf8.h"
#include "syntax/language.h"
#include "sys/environment.h"

#include <gui/window.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kiv::ui {

namespace {

// Short names on the left, file names without folder or ".svg" on the right. The table is searched
// once per name and a result is not looked up again, so an alias has to name its file directly.
// Several aliases may share a file, as "markdown" and "text" do.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"approved", "circle-check"},
    {"branch", "git-branch"},
    {"case", "case-sensitive"},
    {"changes", "circle-x"},
    {"check", "check"},
    {"clock", "clock"},
    {"close", "x"},
    {"code", "file-code"},
    {"comment", "message-square"},
    {"comment-add", "message-square-plus"},
    {"commit", "git-commit-vertical"},
    {"diff", "file-diff"},
    {"dot", "circle-dot"},
    {"error", "circle-alert"},
    {"external", "external-link"},
    {"eye", "eye"},
    {"eye-off", "eye-off"},
    {"file", "file"},
    {"filter", "filter"},
    {"folder", "folder"},
    {"folder-open", "folder-open"},
    {"image", "file-image"},
    {"info", "info"},
    {"json", "file-json"},
    {"keymap", "keyboard"},
    {"lock", "lock"},
    {"markdown", "file-text"},
    {"merge", "git-merge"},
    {"minus", "minus"},
    {"moon", "moon"},
    {"plus", "plus"},
    {"pr", "git-pull-request"},
    {"preview", "book-open"},
    {"refresh", "refresh-cw"},
    {"regex", "regex"},
    {"rust", "file-code"},
    {"search", "search"},
    {"settings", "settings"},
    {"shell", "file-terminal"},
    {"sidebar", "panel-left"},
    {"split", "square-split-horizontal"},
    {"split-v", "square-split-vertical"},
    {"sun", "sun"},
    {"tag", "tag"},
    {"text", "file-text"},
    {"tree", "list-tree"},
    {"user", "user"},
    {"warning", "triangle-alert"},
    {"word", "whole-word"},
    {"wrap", "wrap-text"},
    {"zoom", "maximize-2"},
};

// One tinted icon, a fixed square that does not shrink in a row.
class IconElement final : public gui::Element {
public:
    IconElement(std::string path, gui::Color tint, float size, float opacity)
        : path_(std::move(path)), tint_(tint), size_(size), opacity_(opacity) {}

    gui::LayoutNode request_layout(gui::Window& window, gui::App&) override {
        gui::Style style;
        style.width = style.height = gui::px(size_);
        style.shrink = 0;
        return window.request_layout(style, {});
    }
    void prepaint(gui::Rect, gui::Window&, gui::App&) override {}
    void paint(gui::Rect bounds, gui::Window& window, gui::App&) override {
        // A name without an embedded file paints nothing.
        window.with_opacity(opacity_, [&] { (void)window.paint_icon(bounds, path_, tint_); });
    }

private:
    // Owned by the element, since the path is built for the call that makes it and is needed again
    // at paint time.
    std::string path_;
    gui::Color tint_;
    float size_;
    float opacity_;
};

// The lower-cased extension of a file name; none for ".gitignore", "Makefile" or bad UTF-8.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    // The last dot counts, so "a.tar.gz" gives "gz". A dot in first place only marks a hidden
    // file, but ".config.json" still gives "json".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    // A name that ends in a dot gives an empty extension, not none; it matches no entry of the
    // tables that use it.
    std::string extension = name.substr(dot + 1);
    if (!text::utf8::is_valid(extension))
        return std::nullopt;
    // Only A to Z are changed, so the bytes of other characters stay whole and the locale plays no
    // part.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return extension;
}

} // namespace

std::string_view icon_file(std::string_view name) {
    for (const auto& [alias, file] : kAliases)
        if (alias == name)
            return file;
    // This is the caller's own view, valid only as long as its text, whereas an alias gives a
    // constant.
    return name;
}

std::string icon_path(std::string_view name) {
    return "icons/" + std::string(icon_file(name)) + ".svg";
}

gui::ElementPtr icon_sized(std::string_view name, gui::Color tint, float size) {
    // Decided by the name asked for, before aliases are resolved.
    const float opacity = name.size() >= 5 && name.starts_with("lang-") ? 0.75f : 1.0f;
    return std::make_unique<IconElement>(icon_path(name), tint, size, opacity);
}

// Three sources are asked in turn: the table of extensions, the language of the path, then a few
// plain text extensions. The order matters, as an extension in the table wins whatever language
// the path has. The views returned are constants and do not depend on `path`.
std::string_view icon_for_path(const std::filesystem::path& path) {
    const auto extension = extension_of(path);
    if (extension) {
        static constexpr std::pair<std::string_view, std::string_view> own[] = {
            {"png", "image"},    {"jpg", "image"},     {"jpeg", "image"},     {"gif", "image"},
            {"svg", "image"},    {"ico", "image"},     {"bmp", "image"},      {"webp", "image"},
            {"heic", "image"},   {"kt", "lang-kt"},    {"kts", "lang-kt"},    {"cr", "lang-cr"},
            {"cs", "lang-cs"},   {"ex", "lang-ex"},    {"exs", "lang-ex"},    {"zig", "lang-zig"},
            {"nim", "lang-nim"}, {"nims", "lang-nim"}, {"lua", "lang-lua"},   {"xml", "lang-xml"},
            {"xsd", "lang-xml"}, {"xsl", "lang-xml"},  {"plist", "lang-xml"},
        };
        // The extension is already in lower case, so "PHOTO.PNG" matches "png"; new entries have
        // to be in lower case too.
        for (const auto& [ext, icon] : own)
            if (ext == *extension)
                return icon;
    }
    // The whole path is passed, also when it has no extension, so a file can be recognised by its
    // name.
    const syntax::LanguageId language = syntax::language_for_path(path);
    // Plain Text is held back here because `icon_for_language` would answer "lang-txt" for it, and
    // every file of no known language would then look like a text file instead of getting
    // "lang-default".
    if (language != syntax::LanguageId::PlainText)
        return icon_for_language(language);
    if (extension && (*extension == "txt" || *extension == "log" || *extension == "text"))
        return "lang-txt";
    return "lang-default";
}

std::string_view icon_for_language(syntax::LanguageId language) {
    using syntax::LanguageId;
    // There is no default label, so a compiler that checks switches over enums can point out a
    // language added without an icon. The return after the switch takes values that no case names.
    switch (language) {
    case LanguageId::PlainText:
        return "lang-txt";
    case LanguageId::Rust:
        return "lang-rs";
    case LanguageId::Go:
        return "lang-go";
    case LanguageId::Ruby:
        return "lang-rb";
    case LanguageId::Corvane:
        return "lang-corv";
    case LanguageId::Python:
        return "lang-py";
    case LanguageId::Php:
    case LanguageId::PhpOnly:
        return "lang-php";
    case LanguageId::JavaScript:
        return "lang-js";
    case LanguageId::TypeScript:
        return "lang-ts";
    case LanguageId::Tsx:
        return "lang-tsx";
    case LanguageId::Markdown:
    case LanguageId::MarkdownInline:
        return "lang-md";
    case LanguageId::Json:
        return "lang-json";
    case LanguageId::Sql:
        return "lang-sql";
    case LanguageId::Toml:
        return "lang-toml";
    case LanguageId::Yaml:
        return "lang-yaml";
    case LanguageId::Bash:
        return "lang-sh";
    case LanguageId::Html:
        return "lang-html";
    case LanguageId::Css:
        return "lang-css";
    case LanguageId::C:
        return "lang-c";
    case LanguageId::Cpp:
        return "lang-cpp";
    case LanguageId::Swift:
        return "lang-swift";
    case LanguageId::Java:
        return "lang-java";
    case LanguageId::Diff:
        return "lang-diff";
    }
    return "lang-default";
}

// The callbacks capture nothing, so the returned source does not depend on this call. A path with
// no embedded file loads as none.
gui::Assets asset_source() {
    gui::Assets source;
    source.load = [](std::string_view path) -> std::optional<std::vector<std::byte>> {
        auto bytes = Assets::get(path);
        if (!bytes)
            return std::nullopt;
        // The bytes are copied into a vector that the caller owns.
        const auto* data = reinterpret_cast<const std::byte*>(bytes->data());
        return std::vector<std::byte>(data, data + bytes->size());
    };
    source.list = [](std::string_view prefix) {
        std::vector<std::string> paths;
        for (auto path : Assets{}.list(prefix))
            paths.emplace_back(path);
        return paths;
    };
    return source;
}

} // namespace kiv::ui
